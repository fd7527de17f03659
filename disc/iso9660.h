// The ISO 9660 file system of a GD-ROM's high-density area: the sorted list
// of every file with its address and size, lookup, and streaming a file's
// bytes. The directory tree comes from the user's file and may lie, so the
// walk has fixed limits on depth, sizes and counts and refuses loops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/discimg.h"

struct disc_file {
    std::string path;   // components joined with '/', no leading '/', no ";1"
    uint32_t fad = 0;   // first sector: the extent's LBA + 150
    uint32_t size = 0;  // bytes
};

// Walk limits.
inline constexpr int ISO_MAX_DEPTH = 16;
inline constexpr uint32_t ISO_MAX_DIR_BYTES = 4u << 20;
inline constexpr uint64_t ISO_MAX_WALK_BYTES = 32u << 20;
inline constexpr int ISO_MAX_DIRS = 512;
inline constexpr size_t ISO_MAX_FILES = 200000;
inline constexpr uint32_t ISO_STREAM_SECTORS = 256;

// Fills files with the sorted list (cmp_files). 0, or -1 with a sentence in
// err and files empty.
int disc_list_files(discimg* img, std::vector<disc_file>& files, std::string& err);
inline void disc_free_files(std::vector<disc_file>& files) { files.clear(); files.shrink_to_fit(); }
// The first entry whose path equals path without regard to ASCII case.
const disc_file* disc_find(const std::vector<disc_file>& files, std::string_view path);
// Byte-wise path order (capitals before lower case); true when a < b.
bool cmp_files(const disc_file& a, const disc_file& b);

// Receives the file's bytes in order; returns 0 to go on.
using disc_stream_cb = std::function<int(const uint8_t* bytes, size_t n)>;
// Passes the file's bytes to cb in pieces of at most 512 KiB, read into one
// buffer kept for the process (one stream at a time). 0 when all bytes went
// to cb; -1 when a sector read failed; -2 when cb returned non-zero.
int disc_stream(discimg* img, const disc_file& f, const disc_stream_cb& cb);
