// Translating the game's boot program and its sound driver to C with the
// release's translator scripts and Python, skipped when neither the
// translator nor the two inputs changed since the last translation; and
// run_logged, how the build pipeline runs a tool whose output belongs in the
// run log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "setup/outcome.h"

// Adds the folder relative below root ("" for root itself) to a running
// digest: every file's relative path ('/' between parts) with its NUL and
// its digest in hex, by name in byte order, __pycache__ left out. A link to
// a folder is not followed: it adds its path and the digest of its target
// text. A file that can't be read adds nothing.
void hash_tree_add(sha256_ctx& h, const std::string& root, const std::string& relative);
// The digest of a whole tree, in hex.
std::string hash_tree(const std::string& root);

// The stamp of a translation: the digest of "translator %s|boot %s|drv %s",
// with "|config %s" added when a configuration is set.
std::string translate_stamp(const std::string& tree_sha, const std::string& boot_sha, const std::string& drv_sha,
                            const std::string& config);

// Translates <work>/1ST_READ.BIN into <work>/gen and the sound driver into
// <work>/arm7x/arm7x_driver.c; the two digests are those of the work
// folder's copies.
outcome translate(const std::string& boot_sha, const std::string& drv_sha);

inline constexpr int RUN_KILLED = 65535;   // run_logged's code for a tool killed at its time limit

// Runs one tool (args[0] a full path) in folder with a cleaned environment
// plus extra_env, its output captured into <work>/child-output.tmp and then
// copied into the run log. The exit code, RUN_KILLED, or -1 when it did not
// start.
int run_logged(const std::vector<std::string>& args, const std::string& folder,
               const std::vector<std::string>& extra_env, const std::string& path_prefix, int64_t timeout_ms);

// Copies a tool's captured output into the run log by whole lines: all of
// it up to 2 x limit bytes, else the first and last limit bytes (cut at line
// ends) with a line that says how much was left out.
void log_capture(const std::string& path, int64_t limit = 2 << 20);

// ---- test seams --------------------------------------------------------------

// The time limit of each translator run (15 minutes).
extern int64_t g_translate_timeout_ms;
