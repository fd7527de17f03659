// The game data policy: when setup writes the discs' game data files into
// the game folder, when it reuses the copy there, how it judges free space,
// how it repairs a damaged copy without rebuilding the game, and what
// data/disc_image.txt tells the game about where its discs are.
#pragma once

#include <cstdint>
#include <string>

#include "disc/discdata.h"
#include "disc/discimg.h"
#include "setup/outcome.h"
#include "setup/record.h"

// Free space kept on the drive above what the game data needs.
inline constexpr int64_t DATA_MARGIN = 64000000;

// 1 when the other discs' installed data stays in use, so that a failure to
// install disc 1 fails the run instead of falling back to reading in place.
extern int g_keep_set;

// Free bytes of a folder's drive: free_bytes, or a figure a test injects.
extern int64_t (*g_free_bytes)(const std::string& folder);

// Progress of a game data write or check: a line at 0.25 with the message
// and the percentage, at most every 0.5 s. Never cancels.
discdata_progress data_progress(const std::string& message);

// Where the game reads disc 1 from after install_data.
struct data_result {
    int installed = 0;   // 1: the installed file; 0: the image in place
    std::string sha;     // the installed file's SHA-256
    int64_t size = 0;    // the installed file's size
};

// Installs, reuses or checks disc 1's game data at path. same: the open
// image is that file. Fails only where the run must end (an update that
// would lose verified data, or damage with nothing to repair from).
outcome install_data(discimg* img, const std::string& path, int same, std::string recorded_sha,
                     data_result& r);

// g_keep_set for this run.
void set_keep_set(const BuildInfo& b, int same, int install);

// The free-space rule of a set before anything is written (the image of
// disc 1 is open, same as for install_data). May turn install off, with a
// note, when the set can be read in place instead.
outcome set_space_rule(discimg* img, int same, int& install);

// Installs the game data of discs 2..N once disc 1's is installed (checking
// each image), refreshing g_setrec. all = 1 when every other disc is installed.
outcome set_install(int& all);

// The game data step of a build: disc 1, then the rest of a set, or the
// set's in-place checks. game_disc is where the game reads disc 1 from.
struct data_step {
    int in_place = 0;
    std::string game_disc;
    std::string sha;
    int64_t size = 0;
};
outcome game_data_step(discimg* img, int same, int install, const BuildInfo& b, data_step& out);

// Rerun checks of installed data. Disc 1: "" when the file is good, else the
// reason it cannot be used.
std::string data_check_disc1(const BuildInfo& b);
// Discs 2..N: the number whose data cannot be used (bad[n] set, each said);
// refreshed counts the records renewed by a full check.
int set_check_installed(int bad[SET_MAX + 1], int& refreshed);
// 1 when an installed file of a set is unchanged since it was checked (its
// record rec); else 0 with the reason a full check is needed.
int data_quick_ok(const std::string& path, const SetRec& rec, std::string& reason);

// The repair paths. Each ends the run: success means exit 0 after it.
outcome repair_data(const BuildInfo& b, const std::string& reason);
outcome repair_set_only(const BuildInfo& b, const int bad[SET_MAX + 1]);
outcome set_repair(int n);

// Reading a set in place: the first other disc whose image is missing or
// not beside disc 1's (disc1_image), or 0; and its wrong-disc line.
int set_inplace_bad(const std::string& disc1_image);
outcome set_inplace_fail(const std::string& disc1_image, int n, const std::string& prefix);

// The text of data/disc_image.txt, and writing it atomically.
std::string disc_image_txt(int installed, const std::string& image);
outcome write_disc_image_txt(int installed, const std::string& image);
