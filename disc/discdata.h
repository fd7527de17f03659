// The game data file (.gwd): every sector of every track of one disc as
// whole 2,352-byte sectors, with a track table so that it opens as a disc
// image of kind "data", a CRC-32 per 16-sector block so that damage is found
// where it is read, and a SHA-256 of all sector bytes for a full check.
//
// Layout (little-endian): a 4,096-byte header, the checksum table at 4096
// (blocks x 4 bytes), zero bytes up to the data offset (the next multiple of
// 4096), the sectors in track order; the file ends after the last sector.
//
// Header: 0 magic "GRWLDATA", 8 version 1, 12 header size 4096, 16 track
// count, 20 sectors per block 16, 24 data offset (u64), 32 data bytes (u64),
// 40 sectors (u64), 48 table offset 4096 (u64), 56 blocks, 60 table CRC,
// 64 data SHA-256 (32 bytes), 96 source kind (8 bytes, NUL-padded), 104
// header CRC (over the header with this field 0), 108 reserved, 128 the
// track table: 32 bytes per track of number, start FAD, length, is_data,
// sector_size, reserved, first stored sector (u64).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/discimg.h"

inline constexpr uint32_t DISCDATA_HEADER_BYTES = 4096;
inline constexpr uint32_t DISCDATA_BLOCK_SECTORS = 16;
inline constexpr uint32_t DISCDATA_CHUNK = 128;   // sectors per read and write

struct discdata_track {
    uint32_t number = 0;
    uint32_t start = 0;   // FAD
    uint32_t length = 0;
    uint32_t is_data = 0;
    uint32_t sector_size = 0;
    uint64_t first_sector = 0;
};

struct discdata_header {
    bool valid = false;
    uint32_t track_count = 0;
    uint32_t sectors_per_block = 0;
    uint64_t data_offset = 0;
    uint64_t data_bytes = 0;
    uint64_t sectors = 0;
    uint64_t table_offset = 0;
    uint32_t blocks = 0;
    uint8_t digest[32] = {};
    std::string source_kind;
    discdata_track tracks[99];
};

// (bytes done, total data bytes); a non-zero answer cancels.
using discdata_progress = std::function<int(uint64_t done, uint64_t total)>;

// True when the file's first 8 bytes are the magic.
bool discdata_is(const std::string& path);
// Size of the file discdata_write makes of img.
uint64_t discdata_size_for(const discimg* img);

// Writes the game data file of img to out_path (through "<out_path>.tmp",
// flushed to disk before it is moved into place). 0; -1 with a message;
// -2 when cancelled. On failure nothing new stands under out_path.
int discdata_write(discimg* img, const std::string& out_path, const discdata_progress& progress,
                   std::string* digest, std::string& err);
// Reads and checks the header and (when table is given) the checksum
// table. 0, or -1 with a message.
int discdata_read_header(const std::string& path, discdata_header& h, std::vector<uint32_t>* table,
                         std::string& err);
// Reads every sector, checks each block's CRC-32 and the SHA-256. 0; -1 with
// a message; -2 when cancelled.
int discdata_verify(const std::string& path, const discdata_progress& progress, std::string* digest,
                    std::string& err);
// CRC-32 as zlib's (reflected 0xEDB88320); start with 0 and pass the running
// value on to continue over more bytes. By carry-less multiplication where
// the processor has it (discdata_crc32_clmul), else by the table form.
uint32_t discdata_crc32(uint32_t crc, const void* bytes, size_t n);
// The table form alone, and whether discdata_crc32 multiplies instead.
uint32_t discdata_crc32_table(uint32_t crc, const void* bytes, size_t n);
bool discdata_crc32_clmul();
