// The build record (<out>/build.json) that every successful build ends with,
// the per-disc records of a multi-disc set it carries, and the one key of
// the game's settings file (tundrel.ini) that setup writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/json.h"
#include "setup/discset.h"
#include "setup/outcome.h"

// One build's record: what read_build returns and what write_build writes.
// Every text is empty and game_data_size is -1 when build.json is missing,
// not JSON, or not an object; a field of the wrong type counts as absent
// (empty, or -1 for the size).
struct BuildInfo {
    std::shared_ptr<const json> doc;   // the parsed record; null when unusable (copies share it)
    std::string version, mode, toolchain, exe_sha256, disc, disc_fingerprint, manifest, boot_sha256,
        game_data, game_data_sha256;
    int64_t game_data_size = -1;
    std::string boot_check, disc_kind;
    bool launcher = false;       // "launcher": true was recorded
    bool has_game_data = false;  // a "game_data" text was recorded (perhaps empty)
};

// One disc of a set, 2 to SET_MAX: filled from the earlier record's "set"
// entries (read_build), refreshed when this run installs or checks the disc.
struct SetRec {
    std::string sha;          // game data SHA-256, 64 hex digits, or empty
    int64_t size = 0;
    std::string mtime;        // the data file's file_mtime_u as decimal text
    std::string fingerprint;
    std::string manifest;
    std::string disc;         // the recorded image path
    bool installed = false;   // the game reads data/d2-disc<N>.gwd
    bool fresh = false;       // filled in this run (else copied from the record)
    bool recorded = false;    // the earlier record had a usable entry for this disc
};
extern SetRec g_setrec[SET_MAX + 1];

// <out>/build.json and the data file names.
std::string build_json_path();
std::string data_dir();
std::string data_file_path(int disc);   // <out>/data/d2-disc<N>.gwd

// Reads <out>/build.json into b, and its usable "set" entries into g_setrec
// (an entry counts only when "number" is an integer from 2 to SET_MAX; the
// set's own disc count is known only later, and its users stop there).
// A missing file, bad JSON or a record of the wrong shape gives the empty
// BuildInfo and a log line; never a failure.
void read_build(BuildInfo& b);

// Writes the record of a build atomically (flushed to disk before it
// replaces the old one). The version and mode are this run's (G), the set
// entries come from g_setrec, the rest from b; an empty game_data_sha256
// means the game reads the image in place. Failure: the error "cannot write
// <out>/build.json".
outcome write_build(const BuildInfo& b);

// Rewrites the record of an unchanged build (after a repair, or after the
// other discs' records were refreshed): b as it was read, with disc as its
// disc path when it recorded none.
outcome write_build_as_before(BuildInfo b, const std::string& disc);

// ---- the settings file -----------------------------------------------------

std::string ini_to_read();                 // tundrel.ini, else duskmoor.ini, else tundrel.ini
bool ini_has(const std::string& path);     // a line sets update_check
void take_first_ini();                     // copies duskmoor.ini to a missing tundrel.ini
void write_update_check();                 // writes G.update_check unless it is -1

// The text of the settings file with update_check set to value; every other
// line is kept byte for byte.
std::string ini_set_update_check(const std::string& text, int value);
