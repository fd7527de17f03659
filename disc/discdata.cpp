// Writing, checking and fully verifying game data files.
#include "disc/discdata.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/sha256.h"
#include "disc/discimg_int.h"

namespace {

// Stores a disc image as one file: a header with the track table, a CRC-32 per block of sectors,
// zeros up to a 4096-byte boundary, then the sectors of all tracks back to back. discdata_write
// puts the sectors down first and the header and checksum table last, in a temporary file that
// takes the final name only when complete. Reading goes through read_header_stream, which refuses
// a header that does not agree with itself or with the file's length. discdata_verify then checks
// all the data, while discimg_open_data only sets up the tracks.
constexpr uint32_t VERSION = 1;
// Each stored sector takes this many bytes, even in tracks whose sector_size is 2048 or 2336, so a
// sector's number alone gives its place in the file.
constexpr uint64_t SECTOR = DISCIMG_RAW_BYTES;
constexpr uint64_t TABLE_OFFSET = DISCDATA_HEADER_BYTES;
// The fields end before byte 128; up to 99 entries of 32 bytes follow, to byte 3296. Offsets are
// written out as numbers in both discdata_write and read_header_stream and must change together.
constexpr size_t TRACK_TABLE_AT = 128, TRACK_ENTRY = 32, HEADER_CRC_AT = 104;

// Little-endian byte by byte, so the file does not depend on the machine's byte order.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// Rounds up without adding first, so a count near 2^64 from a bad header cannot wrap. With 16
// sectors a block, 33 sectors need 3 blocks.
uint64_t blocks_for(uint64_t sectors) {
    return sectors / DISCDATA_BLOCK_SECTORS + (sectors % DISCDATA_BLOCK_SECTORS != 0);
}
// Rounds 4096 bytes plus 4 per block up to a multiple of 4096. Adding 4092 more is enough because
// the sum is a multiple of 4. No blocks give 4096, 1 to 1024 blocks give 8192, and 1025 give
// 12288.
uint64_t data_offset_for(uint64_t blocks) { return (4 * blocks + 8188) & ~uint64_t(4095); }

// The checksum lies inside the bytes it covers, so it counts as zero. Working on a copy gives
// writer and reader the same result whatever the field holds.
uint32_t header_crc(const uint8_t* header) {
    uint8_t copy[DISCDATA_HEADER_BYTES];
    memcpy(copy, header, sizeof copy);
    put32(copy + HEADER_CRC_AT, 0);
    return discdata_crc32(0, copy, sizeof copy);
}

// Covers the table as its little-endian bytes, so it equals the single CRC that read_header_stream
// takes over the raw bytes. The pieces only avoid a second full copy.
uint32_t table_crc(const std::vector<uint32_t>& table) {
    uint32_t crc = 0;
    uint8_t piece[4096];
    size_t i = 0;
    while (i < table.size()) {
        size_t n = 0;
        for (; n < sizeof piece / 4 && i < table.size(); n++, i++) put32(piece + 4 * n, table[i]);
        crc = discdata_crc32(crc, piece, 4 * n);
    }
    return crc;
}

// Only the length is tested; the characters must be hex digits already. OR with 0x20 makes a
// letter lower case, so both "A7" and "a7" give 0xa7.
bool hex_to_bytes(const std::string& hex, uint8_t* out) {
    if (hex.size() != 64) return false;
    for (size_t i = 0; i < 32; i++) {
        auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out[i] = uint8_t(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
    }
    return true;
}

bool write_zeros(FILE* f, uint64_t n) {
    static const uint8_t zero[4096] = {};
    while (n) {
        size_t k = size_t(std::min<uint64_t>(n, sizeof zero));
        if (fwrite(zero, 1, k, f) != k) return false;
        n -= k;
    }
    return true;
}

// Needs f at its start. Returns 0, or -1 with err set. h.valid becomes true only after the last
// check, so h may be partly filled after a failure; table may be null and is set only on success.
// The stream is left behind the checksum table, so a caller must seek to the data.
int read_header_stream(FILE* f, const std::string& path, discdata_header& h, std::vector<uint32_t>* table,
                       std::string& err) {
    h = discdata_header{};
    auto damaged = [&](const char* why) {
        err = path + " is damaged: " + why;
        return -1;
    };
    uint8_t b[DISCDATA_HEADER_BYTES];
    if (fread(b, 1, sizeof b, f) != sizeof b) return damaged("it is shorter than its header");
    // Signature and version come before the checksum, so a foreign file or another format is
    // reported as such and not as damage.
    if (memcmp(b, "GRWLDATA", 8) != 0) return damaged("it is not a game data file setup wrote");
    if (get32(b + 8) != VERSION) return damaged("it has an unknown format version");
    if (header_crc(b) != get32(b + HEADER_CRC_AT)) return damaged("its header is damaged (checksum)");

    h.track_count = get32(b + 16);
    h.sectors_per_block = get32(b + 20);
    h.data_offset = get64(b + 24);
    h.data_bytes = get64(b + 32);
    h.sectors = get64(b + 40);
    h.table_offset = get64(b + 48);
    h.blocks = get32(b + 56);
    const uint32_t tcrc = get32(b + 60);
    memcpy(h.digest, b + 64, 32);
    h.source_kind.assign(reinterpret_cast<const char*>(b + 96), strnlen(reinterpret_cast<const char*>(b + 96), 7));
    // Sizes are checked for overflow too: a header could otherwise add up
    // only modulo 2^64 and send the reads below far past the file.
    if (h.track_count < 1 || h.track_count > 99 || h.sectors_per_block != DISCDATA_BLOCK_SECTORS ||
        h.sectors > UINT64_MAX / SECTOR || h.data_bytes != h.sectors * SECTOR || h.blocks != blocks_for(h.sectors) ||
        h.table_offset != TABLE_OFFSET || h.data_offset < TABLE_OFFSET + 4 * uint64_t(h.blocks) ||
        h.data_offset > UINT64_MAX - h.data_bytes)
        return damaged("its header does not add up");

    // Tracks may have gaps between them on the disc but none in the file, so first_sector must
    // equal the sum of the lengths before it. On the disc a track may start exactly at the end of
    // the one before, not earlier.
    uint64_t sum = 0, prev_end = 0;
    for (uint32_t i = 0; i < h.track_count; i++) {
        const uint8_t* e = b + TRACK_TABLE_AT + TRACK_ENTRY * i;
        discdata_track& t = h.tracks[i];
        t.number = get32(e);
        t.start = get32(e + 4);
        t.length = get32(e + 8);
        t.is_data = get32(e + 12);
        t.sector_size = get32(e + 16);
        t.first_sector = get64(e + 24);
        uint64_t end = uint64_t(t.start) + t.length;
        if (t.number < 1 || t.number > 99 || t.first_sector != sum || t.start < prev_end || end > UINT32_MAX ||
            (t.sector_size != 2048 && t.sector_size != 2336 && t.sector_size != 2352))
            return damaged("its track table is damaged");
        sum += t.length;
        prev_end = end;
    }
    if (sum != h.sectors) return damaged("its track table does not match its size");

    int64_t size = stream_size(f);
    // The sum cannot wrap, as tested above. Extra bytes at the end are refused just like missing
    // ones.
    if (size < 0 || uint64_t(size) != h.data_offset + h.data_bytes)
        return damaged("it is incomplete or has the wrong length (an interrupted install?)");

    // Allocated only now: the file is known to be long enough for the table, so a wrong block
    // count cannot ask for more memory than the file's size justifies.
    std::vector<uint32_t> t(h.blocks);
    std::vector<uint8_t> raw(size_t(h.blocks) * 4);
    if (!stream_seek(f, h.table_offset) || fread(raw.data(), 1, raw.size(), f) != raw.size())
        return damaged("its checksum table cannot be read");
    for (size_t i = 0; i < t.size(); i++) t[i] = get32(raw.data() + 4 * i);
    if (discdata_crc32(0, raw.data(), raw.size()) != tcrc) return damaged("its checksum table is damaged");
    h.valid = true;
    if (table) *table = std::move(t);
    return 0;
}

}  // namespace

uint32_t discdata_crc32_table(uint32_t crc, const void* bytes, size_t n) {
    // zlib's own: table-driven, 8 bytes a step, several streams braided.
    return uint32_t(crc32_z(crc, static_cast<const Bytef*>(bytes), n));
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The CRC by carry-less multiplication, about four times the table's speed:
// the input is folded 64 bytes a step in four 128-bit lanes, then the lanes
// into one, and that value and the last bytes (under 16) go through the
// table. Folding a value by d bits multiplies its two halves by x^(d+32) and
// x^(d-32) mod P, bit-reflected in 33 bits. Compiled for PCLMULQDQ on these
// functions alone, so the program still runs where it is missing.
#define CLMUL_TARGET __attribute__((target("pclmul,sse2")))

// Multiplies low half by low constant and high by high. The low half holds the earlier bytes,
// which stand 64 bits further from the end, so its constant has the larger power: x^544 against
// x^480 for 512 bits.
CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

CLMUL_TARGET inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Takes and returns the running value as the table form does, so calls can be chained and mixed.
// Call it only where discdata_crc32_clmul is true. Under 64 bytes the four lanes cannot be filled.
CLMUL_TARGET uint32_t crc32_clmul(uint32_t crc, const uint8_t* p, size_t n) {
    if (n < 64) return discdata_crc32_table(crc, p, n);
    const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);   // x^480, x^544
    const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);   // x^96, x^160
    // The running value enters as the complement, XORed into the first bytes.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(~crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    size_t i = 64;
    // i does not pass n, so the unsigned difference cannot wrap. For n = 200, i goes 64, 128, 192,
    // and the last 8 bytes are left to the table.
    for (; n - i >= 64; i += 64) {
        x0 = _mm_xor_si128(fold(x0, by512), load(p + i));
        x1 = _mm_xor_si128(fold(x1, by512), load(p + i + 16));
        x2 = _mm_xor_si128(fold(x2, by512), load(p + i + 32));
        x3 = _mm_xor_si128(fold(x3, by512), load(p + i + 48));
    }
    // The order matters: x0 holds the earliest bytes and is moved 128 bits on before it meets x1,
    // then the result meets x2 and x3.
    __m128i x = _mm_xor_si128(fold(x0, by128), x1);
    x = _mm_xor_si128(fold(x, by128), x2);
    x = _mm_xor_si128(fold(x, by128), x3);
    for (; n - i >= 16; i += 16) x = _mm_xor_si128(fold(x, by128), load(p + i));
    // What is left stands for a 16-byte input of its own, complement
    // included: the table form started from all ones takes it as such.
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return discdata_crc32_table(discdata_crc32_table(0xFFFFFFFFu, rest, 16), p + i, n - i);
}

bool cpu_has_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

}  // namespace

bool discdata_crc32_clmul() {
    // The processor is asked once, at the first call.
    static const bool has = cpu_has_clmul();
    return has;
}

// Both ways give the same value, so a file written on one processor checks out on another.
uint32_t discdata_crc32(uint32_t crc, const void* bytes, size_t n) {
    if (discdata_crc32_clmul()) return crc32_clmul(crc, static_cast<const uint8_t*>(bytes), n);
    return discdata_crc32_table(crc, bytes, n);
}
#else
bool discdata_crc32_clmul() { return false; }

uint32_t discdata_crc32(uint32_t crc, const void* bytes, size_t n) { return discdata_crc32_table(crc, bytes, n); }
#endif

// Looks at the first 8 bytes only. A missing or shorter file gives false, and true does not mean
// that discdata_read_header will accept the file.
bool discdata_is(const std::string& path) {
    file_ptr f = discimg_fopen(path, "rb");
    char magic[8];
    return f && fread(magic, 1, 8, f.get()) == 8 && memcmp(magic, "GRWLDATA", 8) == 0;
}

// Uses the same helpers as discdata_write, so it is the exact length of the finished file. For 33
// sectors in blocks of 16: 3 blocks, data at 8192, then 33 * SECTOR bytes.
uint64_t discdata_size_for(const discimg* img) {
    uint64_t sectors = 0;
    for (int i = 0; i < discimg_track_count(img); i++) sectors += discimg_track_at(img, i)->length;
    return data_offset_for(blocks_for(sectors)) + sectors * SECTOR;
}

// Sectors written between two starts of the write-back (about 32 MB).
static constexpr uint64_t WRITE_BEHIND_SECTORS = 16384;

// Returns 0, -1 on an error or -2 when progress cancels. A failure after the temporary file is
// opened removes it, and out_path is not touched before the final move. digest may be null and is
// set only on success.
int discdata_write(discimg* img, const std::string& out_path, const discdata_progress& progress,
                   std::string* digest, std::string& err) {
    err.clear();
    const int n = discimg_track_count(img);
    if (n < 1 || n > 99) {
        err = "the image has no tracks";
        return -1;
    }
    // The reader refuses a table whose tracks overlap or go backwards, so
    // such an image is refused here, before anything is written.
    uint64_t sectors = 0, prev_end = 0;
    for (int i = 0; i < n; i++) {
        const discimg_track& t = *discimg_track_at(img, i);
        uint64_t end = uint64_t(t.start) + t.length;
        if (t.start < prev_end || end > UINT32_MAX) {
            err = xprintf("the disc image's track %d overlaps the track before it or comes before it; "
                          "make the image again from the disc",
                          int(t.number));
            return -1;
        }
        prev_end = end;
        sectors += t.length;
    }
    const uint64_t blocks = blocks_for(sectors), data_offset = data_offset_for(blocks);

    uint8_t header[DISCDATA_HEADER_BYTES] = {};
    memcpy(header, "GRWLDATA", 8);
    put32(header + 8, VERSION);
    put32(header + 12, DISCDATA_HEADER_BYTES);
    put32(header + 16, uint32_t(n));
    put32(header + 20, DISCDATA_BLOCK_SECTORS);
    put64(header + 24, data_offset);
    put64(header + 32, sectors * SECTOR);
    put64(header + 40, sectors);
    put64(header + 48, TABLE_OFFSET);
    put32(header + 56, uint32_t(blocks));
    // At most 7 characters into an 8-byte field of zeros, so a zero byte remains at the end.
    strncpy(reinterpret_cast<char*>(header + 96), discimg_kind(img), 7);
    uint64_t first = 0;
    for (int i = 0; i < n; i++) {
        const discimg_track& t = *discimg_track_at(img, i);
        uint8_t* e = header + TRACK_TABLE_AT + TRACK_ENTRY * size_t(i);
        put32(e, uint32_t(t.number));
        put32(e + 4, t.start);
        put32(e + 8, t.length);
        put32(e + 12, t.is_data ? 1 : 0);
        put32(e + 16, uint32_t(t.sector_size));
        put64(e + 24, first);
        first += t.length;
    }

    const std::string tmp = out_path + ".tmp";
    file_ptr f = discimg_fopen(tmp, "wb");
    // Closes before removing, since Windows does not normally delete a file that is open.
    auto fail = [&](std::string msg, int code = -1) {
        f.reset();
        remove_file_u(tmp);
        err = std::move(msg);
        return code;
    };
    if (!f) return fail("cannot write " + out_path);
    // Whole chunks go to the system as they are.
    setvbuf(f.get(), nullptr, _IONBF, 0);
    const std::string full = "cannot write " + out_path + " (disk full?)";
    // Holds the place of the header and table, whose contents are known only after the last
    // sector. Until then the file begins with zeros, and the reader refuses it.
    if (!write_zeros(f.get(), data_offset)) return fail(full);

    std::vector<uint32_t> table(blocks);
    // The digest is computed on a thread of its own while this one reads,
    // checksums and writes.
    sha256_behind sha(size_t(DISCDATA_CHUNK) * SECTOR);
    if (!sha.ok()) return fail("the SHA-256 of the game data cannot be computed");
    // stored counts sectors across tracks, and crc belongs to the block being filled. Both outlive
    // a chunk and a track, because blocks take no notice of where a track ends.
    uint64_t stored = 0;
    uint32_t crc = 0;
    for (int i = 0; i < n; i++) {
        const discimg_track& t = *discimg_track_at(img, i);
        uint64_t fad = t.start, left = t.length;
        while (left) {
            uint32_t k = uint32_t(std::min<uint64_t>(left, DISCDATA_CHUNK));
            uint8_t* const buf = sha.next();
            if (discimg_read(img, fad, k, buf, true) != 0)
                return fail(xprintf("the disc image cannot be read at FAD %llu (damaged or truncated?)",
                                    (unsigned long long)fad));
            const size_t bytes = size_t(k) * SECTOR;
            if (fwrite(buf, 1, bytes, f.get()) != bytes) return fail(full);
            // Runs of sectors within one block are checksummed together.
            for (uint32_t s = 0; s < k;) {
                // Two tracks of 10 and 20 sectors with blocks of 16: the first adds 10 to block 0.
                // The second gives a run of 6 that completes it, then a run of 14. stored is then
                // 30, the total, which closes the short block 1 as table[29 / 16].
                uint64_t in_block = stored % DISCDATA_BLOCK_SECTORS;
                uint32_t run = uint32_t(std::min<uint64_t>(k - s, DISCDATA_BLOCK_SECTORS - in_block));
                crc = discdata_crc32(crc, buf + size_t(s) * SECTOR, size_t(run) * SECTOR);
                s += run;
                stored += run;
                if (stored % DISCDATA_BLOCK_SECTORS == 0 || stored == sectors) {
                    table[(stored - 1) / DISCDATA_BLOCK_SECTORS] = crc;
                    crc = 0;
                }
            }
            // Handed over last, after the write and the checksum have used the buffer, because the
            // other thread works on it from here.
            sha.give(buf, bytes);
            // The final flush to disk would otherwise start only at the end.
            if (stored % WRITE_BEHIND_SECTORS < k) file_write_behind(f.get());
            fad += k;
            left -= k;
            if (progress && progress(stored * SECTOR, sectors * SECTOR)) return fail("cancelled", -2);
        }
    }
    std::string hex;
    // The digest covers the sectors alone, so it can be kept in the header.
    if (sha.finish(hex) != 0 || !hex_to_bytes(hex, header + 64))
        return fail("the SHA-256 of the game data cannot be computed");
    // The header checksum comes last, since it covers the digest and the table's checksum.
    put32(header + 60, table_crc(table));
    put32(header + HEADER_CRC_AT, header_crc(header));

    std::vector<uint8_t> raw(table.size() * 4);
    for (size_t i = 0; i < table.size(); i++) put32(raw.data() + 4 * i, table[i]);
    // Overwrites the zeros at the front. The sync comes before the move, so the final name is not
    // given to data still waiting to be written.
    if (!stream_seek(f.get(), 0) || fwrite(header, 1, sizeof header, f.get()) != sizeof header ||
        fwrite(raw.data(), 1, raw.size(), f.get()) != raw.size() || file_sync(f.get()) != 0)
        return fail(full);
    // Closed by hand because a late write error shows only in the result of fclose. After release,
    // fail has no stream left to close twice.
    if (fclose(f.release()) != 0) return fail(full);
    if (move_replace(tmp, out_path, 20) != 0) return fail("cannot write " + out_path);
    if (digest) *digest = hex;
    return 0;
}

int discdata_read_header(const std::string& path, discdata_header& h, std::vector<uint32_t>* table,
                         std::string& err) {
    err.clear();
    // Cleared before the open too, so a missing file leaves no values from an earlier call.
    h = discdata_header{};
    file_ptr f = discimg_fopen(path, "rb");
    if (!f) {
        err = "cannot open " + path;
        return -1;
    }
    return read_header_stream(f.get(), path, h, table, err);
}

// Reads the data once, front to back, for two checks: block checksums tell where damage lies, the
// SHA-256 covers the whole. Returns 0, -1 for damage or a failed read, or -2 when progress
// cancels.
int discdata_verify(const std::string& path, const discdata_progress& progress, std::string* digest,
                    std::string& err) {
    err.clear();
    if (digest) digest->clear();
    file_ptr f = discimg_fopen(path, "rb");
    if (!f) {
        err = "cannot open " + path;
        return -1;
    }
    setvbuf(f.get(), nullptr, _IONBF, 0);
    discdata_header h;
    std::vector<uint32_t> table;
    if (read_header_stream(f.get(), path, h, &table, err) != 0) return -1;
    const std::string short_read = path + " cannot be read to the end";
    if (!stream_seek(f.get(), h.data_offset)) {
        err = short_read;
        return -1;
    }
    sha256_behind sha(size_t(DISCDATA_CHUNK) * SECTOR);
    if (!sha.ok()) {
        err = "the SHA-256 of " + path + " cannot be computed";
        return -1;
    }
    for (uint64_t s = 0; s < h.sectors;) {
        uint32_t k = uint32_t(std::min<uint64_t>(h.sectors - s, DISCDATA_CHUNK));
        size_t bytes = size_t(k) * SECTOR;
        uint8_t* const buf = sha.next();
        if (fread(buf, 1, bytes, f.get()) != bytes) {
            err = short_read;
            return -1;
        }
        // Chunks start on block boundaries (128 = 8 blocks of 16).
        for (uint32_t b = 0; b < k; b += DISCDATA_BLOCK_SECTORS) {
            // The last block may be short. Each block's checksum starts from 0, as in
            // discdata_write; the sector number reported counts stored sectors, not disc
            // addresses.
            uint32_t m = std::min<uint32_t>(k - b, DISCDATA_BLOCK_SECTORS);
            uint64_t block = (s + b) / DISCDATA_BLOCK_SECTORS;
            if (discdata_crc32(0, buf + size_t(b) * SECTOR, size_t(m) * SECTOR) != table[block]) {
                err = xprintf("%s is damaged: sectors from %llu fail their checksum", path.c_str(),
                              (unsigned long long)(s + b));
                return -1;
            }
        }
        sha.give(buf, bytes);
        s += k;
        if (progress && progress(s * SECTOR, h.data_bytes)) {
            err = "cancelled";
            return -2;
        }
    }
    std::string hex;
    if (sha.finish(hex) != 0) {
        err = "the SHA-256 of " + path + " cannot be computed";
        return -1;
    }
    // Set before the comparison, so on a mismatch the caller still gets the digest of what the
    // file really holds.
    if (digest) *digest = hex;
    if (hex != sha256_hex(h.digest)) {
        err = path + " is damaged: its SHA-256 does not match its header";
        return -1;
    }
    return 0;
}

// Trusts the header checks and reads no sectors. The block checksums go into img with one verified
// mark per block, all 0 at this point.
bool discimg_open_data(discimg& img, const std::string& path, std::string& err) {
    discdata_header h;
    std::vector<uint32_t> table;
    if (discdata_read_header(path, h, &table, err) != 0) return false;
    int fi = discimg_add_file(img, path);
    // Taken from the header, which read_header_stream has already matched to the real length.
    img.files[size_t(fi)].size = int64_t(h.data_offset + h.data_bytes);
    img.block_crc = std::move(table);
    img.verified.assign(h.blocks, 0);
    img.blocks = h.blocks;
    img.data_offset = h.data_offset;
    img.data_sectors = h.sectors;
    for (uint32_t i = 0; i < h.track_count; i++) {
        const discdata_track& e = h.tracks[i];
        discimg_track t;
        t.number = int32_t(e.number);
        t.start = e.start;
        t.length = e.length;
        t.is_data = e.is_data ? 1 : 0;
        t.sector_size = int32_t(e.sector_size);
        t.file = fi;
        // The step between sectors is the raw size, not sector_size, which only tells what the
        // track held in the image.
        t.stride = int32_t(SECTOR);
        t.data_sector = e.first_sector;
        // A track behind one of 10 sectors has first_sector 10 and begins 10 * SECTOR bytes into
        // the data, whatever gap lies between them on the disc.
        t.file_offset = h.data_offset + e.first_sector * SECTOR;
        img.tracks.push_back(t);
    }
    return true;
}
