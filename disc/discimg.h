// One open disc image, whatever its form on disk: a .gdi track list with its
// track files, a .cue sheet with its BINARY files, a CHD, or a game data file
// (.gwd) that setup wrote itself. Callers see a table of tracks and one read
// that returns whole 2,352-byte sectors or 2,048-byte user data.
//
// Every address is a frame address (FAD = LBA + 150); a GD-ROM's
// high-density area starts at LBA 45000, so IP.BIN is FAD 45150. Offsets and
// addresses are computed in 64 bits, and a track whose end would not fit the
// 32-bit FAD of the table is refused when the image is opened.
//
// An image is used by one thread at a time; the read statistics are shared
// by all images and only meaningful with one reading thread. A CHD read
// sequentially decodes hunks ahead on worker threads of its own
// (disc/chd_ahead.h); the statistics count the reading thread's time only,
// its waits for those workers included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/util.h"
#include "disc/chd.h"
#include "disc/chd_ahead.h"

inline constexpr int DISCIMG_MAX_TRACKS = 99;
inline constexpr int DISCIMG_MAX_FILES = 99;
inline constexpr uint32_t DISCIMG_RAW_BYTES = 2352;
inline constexpr uint32_t DISCIMG_USER_BYTES = 2048;
inline constexpr uint32_t DISCIMG_HD_LBA = 45000;   // first LBA of the high-density area
inline constexpr uint32_t DISCIMG_CHUNK = 64;       // sectors fetched with one system read

// Read error codes (discimg_last_error).
enum : int {
    DISCIMG_OK = 0,
    DISCIMG_ERR_RANGE = 1,     // not on the disc: no track, audio read as user data, block past the table
    DISCIMG_ERR_IO = 2,        // could not be read: open, seek or read failure
    DISCIMG_ERR_DAMAGED = 3,   // damaged: checksum mismatch, or a CHD hunk that does not decode
};

struct discimg_track {
    int32_t number = 0;         // 1-99 as the image gives it
    uint32_t start = 0;         // FAD of the first readable sector (its INDEX 01)
    uint32_t length = 0;        // readable sectors from start
    int32_t is_data = 0;        // 1 data, 0 audio
    int32_t sector_size = 0;    // bytes of sector content: 2352, 2336 or 2048
    int32_t file = 0;           // file entry holding the track (not used for CHD)
    uint64_t file_offset = 0;   // byte offset of the first readable sector in that file
    int32_t stride = 0;         // bytes per sector in the file (2352 in a game data file)
    uint64_t data_sector = 0;   // first stored sector of the track in a game data file
    uint32_t chd_frame = 0;     // CHD frame of the first readable sector
    int32_t swap_audio = 0;     // 1: 16-bit words are byte-swapped on reading (CHD audio)
};

// Process-wide read statistics, in discimg_ticks_per_second() units.
struct discimg_times {
    uint64_t block_read_ticks = 0;    // reading game-data blocks
    uint64_t block_check_ticks = 0;   // checksumming them
    uint64_t read_ticks = 0;          // reading sectors from image files or CHD hunks
                                      //   (for a CHD: decoding, or waiting for a worker's hunk)
    uint64_t convert_ticks = 0;       // converting sectors into the caller's buffer
    uint64_t blocks_read = 0;         // game-data blocks read
    uint64_t requests = 0;            // discimg_read calls
};

// One file of a .gdi or .cue (or the game data file), opened on first read.
struct discimg_file {
    std::string path;     // as opened: the image's folder followed by the name
    std::string written;  // as the image names it (path differs when found without case)
    int64_t size = 0;     // bytes, taken when the image was opened
    file_ptr stream;
    uint64_t pos = 0;     // the stream's position when pos_known
    bool pos_known = false;
};

// The form an image has on disk; callers see it as text (discimg_kind).
enum class discimg_form : uint8_t { none, gdi, cue, chd, data };

// The fields below are the readers' own (disc/discimg_int.h holds their
// shared helpers); callers use the functions.
struct discimg {
    discimg_form kind = discimg_form::none;
    std::vector<discimg_track> tracks;
    std::vector<discimg_file> files;

    // CHD
    std::string chd_path;
    chd_ptr chd;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    std::vector<uint8_t> hunk;
    int64_t hunk_held = -1;   // number of the hunk in `hunk`, -1 none
    chd_ahead_ptr ahead;      // decode-ahead workers; stopped when the image closes

    std::vector<uint8_t> buf;   // read buffer, kept at its largest size

    // Game data file
    std::vector<uint32_t> block_crc;
    std::vector<uint8_t> verified;   // one per block
    uint32_t blocks = 0;
    uint64_t data_offset = 0;
    uint64_t data_sectors = 0;

    int io_reports = 0;    // "[disc]" open/read failure lines printed
    int crc_reports = 0;   // "[disc]" checksum lines printed
    int last_error = 0;
};
using discimg_ptr = std::unique_ptr<discimg>;

// Opens an image; on failure returns null with one message in err (err is
// emptied first). The form is chosen by content first ("GRWLDATA" game data
// file, "MComprHD" CHD), then by the name: .gwd, .chd, .cue, .gdi.
discimg_ptr discimg_open(const std::string& path, std::string& err);

// "gdi", "cue", "chd" or "data"; "" for null.
const char* discimg_kind(const discimg* img);
int discimg_track_count(const discimg* img);
// Null when index is out of range.
const discimg_track* discimg_track_at(const discimg* img, int index);
// Index of the track whose [start, start + length) holds fad (the last such
// track in table order), or -1.
int discimg_track_index(const discimg* img, uint64_t fad);
// 1 for a CHD, else the number of file entries; 0 for null.
int discimg_file_count(const discimg* img);
// The CHD's path (index 0) or a file entry's path; null when out of range.
const std::string* discimg_file_path(const discimg* img, int index);

// Reads count sectors from fad into dst: 2,352 bytes each when raw, else
// 2,048 bytes of user data (audio tracks have none). 0, or -1 with the
// error code in discimg_last_error. A failed read leaves the image usable.
int discimg_read(discimg* img, uint64_t fad, uint64_t count, void* dst, bool raw);
// The code of the most recent read; 1 for null.
int discimg_last_error(const discimg* img);

// Copies the statistics to out (when given) and resets them to zero.
void discimg_times_take(discimg_times* out);
uint64_t discimg_ticks_per_second();

// Where the "[disc]" lines about a damaged or missing game data file go
// (each whole line, ending in "\n"). They hold the user's paths, so setup
// points this at its redacting writer. Null restores the default, standard
// error.
using discimg_sink = std::function<void(std::string_view line)>;
void discimg_set_sink(discimg_sink sink);

// Opens a file by a UTF-8 name. On Windows, valid UTF-8 goes to the wide
// call in the file layer's long-path form, so names past MAX_PATH open; a
// name with a letter outside ASCII that is longer than 1,024 UTF-16 units
// fails instead; bytes that are not valid UTF-8 go to the narrow call as they
// are (names in the system's code page). Elsewhere names are bytes and are
// opened as given. For reading ("rb") only a regular file opens, and at
// once: a folder, a FIFO or a device is refused.
file_ptr discimg_fopen(const std::string& path, const char* mode);
inline constexpr size_t DISCIMG_WIDE_MAX = 1024;
