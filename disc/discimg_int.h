// Shared by the readers of the image forms (disc/gdi.cpp, disc/cue.cpp,
// disc/chdimg.cpp, disc/discdata.cpp) and disc/discimg.cpp; not for callers
// of the disc image reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "disc/discimg.h"

bool discimg_open_gdi(discimg& img, const std::string& path, std::string& err);
bool discimg_open_cue(discimg& img, const std::string& path, std::string& err);
bool discimg_open_chd(discimg& img, const std::string& path, std::string& err);
bool discimg_open_data(discimg& img, const std::string& path, std::string& err);

// The folder part of path up to and including its last '\' or '/', or "".
std::string discimg_base_dir(const std::string& path);
// Enters path in the file table (an identical path as written is reused);
// -1 when it would be the 100th distinct file.
int discimg_add_file(discimg& img, const std::string& path);
// Opens a track file named in an image description: as written, else under
// the name path_find_nocase finds, which path then becomes.
file_ptr discimg_open_track_file(std::string& path);
// Opens file entry index (as discimg_open_track_file) to take its size, once.
// False when it can't be opened.
bool discimg_size_file(discimg& img, int index);

// A .gdi or .cue sheet, read line by line. Real sheets are under 10 KB; a
// file larger than DISCIMG_SHEET_MAX is no sheet, and reading stops there
// even when the file said it was smaller (it grows, or it reports no size).
inline constexpr uint64_t DISCIMG_SHEET_MAX = uint64_t(1) << 20;
struct discimg_sheet {
    std::string path;
    file_ptr f;
    uint64_t bytes = 0;   // read so far
};
// False with "cannot open %s", or "%s: not a .gdi, .cue or .chd disc image"
// for a file past DISCIMG_SHEET_MAX bytes.
bool discimg_sheet_open(discimg_sheet& s, const std::string& path, std::string& err);
// The next line as fgets reads it into a 1,200-byte buffer: at most 1,199
// bytes, up to and including a line feed, ending at a NUL byte. A UTF-8
// byte-order mark at the start of the file is skipped. False at the end of
// the file, and on failure with err set: "cannot read %s", or the refusal of
// discimg_sheet_open once more than DISCIMG_SHEET_MAX bytes were read.
bool discimg_sheet_line(discimg_sheet& s, std::string& line, std::string& err);

// Strict UTF-8 to UTF-16 (no overlong forms, surrogates or values past
// U+10FFFF). False when s is not valid UTF-8.
bool discimg_utf8_to_utf16(std::string_view s, std::u16string& out);
