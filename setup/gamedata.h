// The game data policy: when setup writes the discs' game data files into
// the game folder, when it reuses the copy there, how it judges free space,
// how it repairs a damaged copy without rebuilding the game, and what
// data/disc_image.txt tells the game about where its discs are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disc/discdata.h"
#include "disc/discimg.h"
#include "setup/outcome.h"
#include "setup/record.h"

// Free space kept on the drive above what the game data needs.
inline constexpr int64_t DATA_MARGIN = 64000000;

struct run;

// 1 when the other discs' installed data stays in use, so that a failure to
// install disc 1 fails the run instead of falling back to reading in place.
// Written by set_keep_set only.
extern int g_keep_set;

// Progress of a game data write or check: a line at 0.25 with the message
// and the percentage, at most every 0.5 s. Never cancels.
discdata_progress data_progress(const std::string& message);

// Where the game reads disc 1 from after install_data.
struct data_result {
    bool installed = false;   // the installed file; else the image in place
    std::string sha;          // the installed file's SHA-256
    int64_t size = 0;         // the installed file's size
};

// Installs, reuses or checks disc 1's game data (data_file_path(1)) for the
// run r: r.same says the open image is that file, r.prev holds its recorded
// SHA-256. Fails only where the run must end (an update that would lose
// verified data, or damage with nothing to repair from).
outcome install_data(discimg* img, const run& r, data_result& out);

// g_keep_set for the run.
void set_keep_set(const run& r);

// The free-space rule of a set before anything is written (the image of
// disc 1 is open, r.same as for install_data). May turn r.install off, with
// a note, when the set can be read in place instead.
outcome set_space_rule(discimg* img, run& r);

// Installs the game data of discs 2..N once disc 1's is installed (checking
// each image), refreshing g_setrec. all: every other disc is installed.
outcome set_install(bool& all);

// The game data step of a build: disc 1, then the rest of a set, or the
// set's in-place checks. game_disc is where the game reads disc 1 from.
struct data_step {
    bool in_place = false;
    std::string game_disc;
    std::string sha;
    int64_t size = 0;
};
// Fills r.data.
outcome game_data_step(discimg* img, run& r);

// Rerun checks of installed data. Disc 1: nothing when the file is good,
// else the reason it cannot be used.
std::optional<std::string> data_check_disc1(const BuildInfo& b);
// Discs 2..N: how many cannot be used (bad[n] set, each said); refreshed
// counts the records renewed by a full check.
int set_check_installed(bool bad[SET_MAX + 1], int& refreshed);
// True when an installed file of a set is unchanged since it was checked
// (its record rec); else false with the reason a full check is needed.
bool data_quick_ok(const std::string& path, const SetRec& rec, std::string& reason);

// The repair paths. Each ends the run: success means exit 0 after it.
outcome repair_data(const BuildInfo& b, const std::string& reason);
outcome repair_set_only(const BuildInfo& b, const bool bad[SET_MAX + 1]);
outcome set_repair(int n);

// Reading a set in place: the first other disc whose image is missing or
// not beside disc 1's (disc1_image), or 0; and its wrong-disc line.
int set_inplace_bad(const std::string& disc1_image);
outcome set_inplace_fail(const std::string& disc1_image, int n, const std::string& prefix);

// The text of data/disc_image.txt, and writing it atomically.
std::string disc_image_txt(bool installed, const std::string& image);
outcome write_disc_image_txt(bool installed, const std::string& image);
