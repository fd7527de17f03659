// CHD ("MComprHD") version 5 files holding CD and GD-ROM images: the
// header, the hunk map, the metadata chain and the track entries, and hunk
// decoding with every codec CD CHDs use (cdlz, cdzl, cdfl, cdzs and the plain
// lzma, zlib, huff, flac, zstd), uncompressed files included.
//
// A CD CHD stores frames of 2,448 bytes: the 2,352-byte sector, then 96 bytes
// of subcode (zero when the source had none). For tracks whose TYPE stores
// fewer bytes (MODE1 = 2,048), the subcode follows those bytes and the rest of
// the frame is zero. Audio sectors are stored with big-endian 16-bit samples.
//
// Everything in the file is checked before it is used: the map's CRC-16 and
// the overall SHA-1 (header, metadata) at open, every decoded hunk against its
// CRC-16. Offsets are 64-bit; counts and sizes are bounded, so a hostile file
// costs bounded memory and time. A CHD that needs its parent file is refused.
//
// One chd_file is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/util.h"

inline constexpr uint32_t CHD_FRAME_BYTES = 2448;     // one CD frame in a CHD
inline constexpr uint32_t CHD_SECTOR_BYTES = 2352;    // its sector part
inline constexpr uint32_t CHD_SUBCODE_BYTES = 96;     // its subcode part

// Limits past which a file is taken as damaged. They are far beyond any
// CD or GD-ROM (a GD-ROM in 1-frame hunks has 549,150 hunks).
inline constexpr uint32_t CHD_MAX_HUNK_BYTES = 16u << 20;
inline constexpr uint32_t CHD_MAX_HUNKS = 1u << 22;

// A four-character code as the file stores it: chd_tag("CHGD").
constexpr uint32_t chd_tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
// "cdlz", or the code in hexadecimal when it is not printable.
std::string chd_tag_text(uint32_t tag);

// Outcome of a read; the values are the disc reader's error codes.
enum class chd_err : int {
    none = 0,
    range = 1,     // no such hunk or metadata entry
    io = 2,        // the file could not be read
    damaged = 3,   // the data fails its checksum or does not decode
};

struct chd_header {
    uint32_t version = 0;            // always 5 once opened
    uint32_t compressors[4] = {};    // codec of map types 0-3; all 0: uncompressed file
    uint64_t logical_bytes = 0;      // decoded size of the image
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;        // first metadata entry, 0 = none
    uint32_t hunk_bytes = 0;         // decoded size of every hunk
    uint32_t unit_bytes = 0;         // 2448 for CD and GD-ROM
    uint32_t hunk_count = 0;         // ceil(logical_bytes / hunk_bytes)
    uint8_t raw_sha1[20] = {};       // of the logical data (all zero in uncompressed files)
    uint8_t sha1[20] = {};           // of the logical data and the hashed metadata
    uint8_t parent_sha1[20] = {};    // all zero: no parent
    bool compressed() const { return compressors[0] != 0; }
};

// What the map says of one hunk (for diagnostics and tests).
enum chd_hunk_type : uint8_t {
    CHD_HUNK_CODEC0 = 0,   // 0-3: compressed with compressors[type]
    CHD_HUNK_NONE = 4,     // stored as it is
    CHD_HUNK_SELF = 5,     // a copy of an earlier hunk of this file
    CHD_HUNK_PARENT = 6,   // a copy of parent data (such files are refused at open)
    CHD_HUNK_ZERO = 7,     // never written (uncompressed files): all zero bytes
};
struct chd_hunk_info {
    uint8_t type = 0;      // chd_hunk_type
    uint64_t offset = 0;   // file offset; for SELF the hunk it finally copies
    uint32_t length = 0;   // stored bytes
};

struct chd_stats {
    // How often each code occurred in the compressed map (0-3 codecs, 4 NONE,
    // 5 SELF, 6 PARENT, 7/8 runs, 9 SELF_0, 10 SELF_1, 11-13 parent forms).
    uint32_t map_codes[16] = {};
    uint64_t decoded[8] = {};     // hunks decoded, by chd_hunk_type of the stored hunk
    uint64_t cache_hits = 0;      // SELF hunks served from the one-hunk cache
    uint64_t ecc_frames = 0;      // frames whose sync and P/Q parity were rebuilt
};

struct chd_file;
void chd_close(chd_file* f);
struct chd_closer {
    void operator()(chd_file* f) const { chd_close(f); }
};
using chd_ptr = std::unique_ptr<chd_file, chd_closer>;

// Opens a CHD. On failure returns null and sets err to a reason that names
// the next step, worded to stand in "<path>: not a readable CHD (<reason>)".
chd_ptr chd_open(const std::string& path, std::string& err);
// The same on an open stream (binary, positioned anywhere), which it keeps.
chd_ptr chd_open_stream(file_ptr stream, std::string& err);

const chd_header& chd_get_header(const chd_file& f);
const chd_stats& chd_get_stats(const chd_file& f);
// False when hunk is out of range.
bool chd_hunk_entry(const chd_file& f, uint32_t hunk, chd_hunk_info& info);

// Decodes hunk `hunk` into dst, which holds header.hunk_bytes bytes. The bytes
// past the logical size in the last hunk are zero. On failure err says why
// and dst's contents are unspecified. No allocation happens here; the file
// keeps one decoded hunk that SELF copies are served from.
chd_err chd_read_hunk(chd_file& f, uint32_t hunk, void* dst, std::string& err);

// The index-th (from 0) metadata entry with tag, its bytes as stored (text
// entries end in a NUL). chd_err::range when the chain has no such entry.
chd_err chd_metadata(chd_file& f, uint32_t tag, uint32_t index, std::string& data,
                     std::string& err);

// Decodes every hunk and checks the SHA-1 of the logical data against the
// header (uncompressed files have none: their hunks are only read).
chd_err chd_verify(chd_file& f, std::string& err);

// ---- tracks ---------------------------------------------------------------

// One track entry of the metadata, field by field as written:
//   CHGD  TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d PAD:%d PREGAP:%d PGTYPE:%s PGSUB:%s POSTGAP:%d
//   CHT2  TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:%s POSTGAP:%d
//   CHTR  TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d
// Frames of one track in the CHD, in order: PREGAP frames when PGTYPE starts
// with 'V' (stored pregap), then the track's readable frames, then PAD zero
// frames, FRAMES in all. chdman writes PAD for a GD-ROM: the gap up to the
// next track's LBA (up to 45000 before track 3) that the source files do not
// hold. An unstored pregap (PGTYPE without 'V') and POSTGAP take disc
// addresses but no frames. After FRAMES come (4 - FRAMES % 4) % 4 zero frames
// that are on no disc address, so each track starts on a multiple of 4.
struct chd_track {
    uint32_t tag = 0;        // the entry's tag: CHGD, CHT2 or CHTR
    int number = 0;          // TRACK, 1-99
    std::string type;        // TYPE: MODE1 MODE1_RAW MODE2 MODE2_FORM1 MODE2_FORM2
                             //   MODE2_FORM_MIX MODE2_RAW AUDIO (not checked here)
    std::string subtype;     // SUBTYPE: RW, RW_RAW (96 bytes of subcode) or NONE
    uint32_t frames = 0;     // FRAMES: frames in the CHD, stored pregap and PAD included
    uint32_t pad = 0;        // PAD (CHGD only): trailing zero frames not on the disc
    uint32_t pregap = 0;     // PREGAP: pregap frames (stored or not, per PGTYPE)
    std::string pgtype;      // PGTYPE (empty for CHTR)
    std::string pgsub;       // PGSUB (empty for CHTR)
    uint32_t postgap = 0;    // POSTGAP: frames after the track, never stored
    uint64_t chd_frame = 0;  // CHD frame of the track's first frame (its stored pregap, if any)
};

// Parses one entry's text (up to its NUL) in the form of tag. Strict: every
// field present, in order, separated by single spaces; numbers decimal and
// unsigned, TRACK 1-99, the frame counts at most 1,000,000; words of 1-31
// printable characters. chd_frame is left alone.
bool chd_parse_track(uint32_t tag, std::string_view text, chd_track& t);

// Frames of the pregap that are stored at the track's start (PREGAP when
// PGTYPE starts with 'V', else 0).
uint32_t chd_track_stored_pregap(const chd_track& t);
// Readable frames of the track, from chd_frame + stored pregap:
// FRAMES - stored pregap - PAD, or 0 when that is negative. The track's disc
// placement does not change: PAD frames simply belong to no track.
uint32_t chd_track_readable_frames(const chd_track& t);
// Bytes of sector data each frame of a TYPE holds (2048, 2324, 2336 or
// 2352), or 0 for a TYPE that is not known.
int chd_type_datasize(std::string_view type);

enum class chd_tracks_status {
    ok,
    none,          // no CHGD, CHT2 or CHTR entry (a CHGT-only CHD ends here)
    bad_entry,     // detail holds the entry's text (cut at 255 bytes)
    io,            // detail says why
};
// Reads the tracks of the first tag among CHGD, CHT2, CHTR that has at least
// one entry; entries 0-98 of that tag, up to the first missing one, with
// chd_frame set from the FRAMES before them.
chd_tracks_status chd_read_tracks(chd_file& f, std::vector<chd_track>& tracks,
                                  std::string& detail);
