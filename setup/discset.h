// Telling the game's discs from any other by their boot header, placing the
// images of a multi-disc set by the disc number each header carries, and
// the fingerprint by which a later run recognises an unchanged image.
#pragma once

#include <string>

#include "disc/discimg.h"
#include "setup/outcome.h"

inline constexpr int SET_MAX = 8;
extern int g_set_total;                  // discs of the game, 1 to 8
extern std::string g_set[SET_MAX + 1];   // [1..8]: absolute image path, empty when not found

// The wrong-disc line unless the open image is this release's disc.
outcome identify(discimg* img);
// True when path opens, its boot header reads, and product and version
// equal the release manifest's (absent keys match anything).
bool is_our_disc(const std::string& path);
// The disc number N; 0 when product or version differ; -1 when the device
// text has no "GD-ROM" N/M; -2 when the image does not open or its header
// does not read (the reader's text in *err). M goes to *count when asked.
int set_number_err(const std::string& path, int* count, std::string* err);
// N and M of the first "GD-ROM" in a device text, or 0 when it has none.
int disc_number(const std::string& device, int* count);
// Places every matching image of the folder (not its sub-folders).
void set_scan_dir(const std::string& folder);
// Fills g_set_total and g_set from the discs given, the folders given and
// what lies beside them (g_set[1]: disc 1's image, for G.disc). had_data:
// the earlier build installed the game data, which may stand in for an
// image that cannot be read.
outcome set_find(bool had_data);
// Reports the set (sets only).
void set_say();
// The folder above a folder; empty at a drive root, which has none.
std::string set_parent_folder(std::string folder);
// True when the absolute forms are equal without regard to case.
bool same_path(const std::string& a, const std::string& b);
// 64 hex digits over the path, length and time of the image and its files.
std::string disc_fingerprint(discimg* img, const std::string& path);
