// CHD version 5: header, hunk map, metadata chain and hunk reads. The
// codecs are in chd_codecs.cpp.
#include "disc/chd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "disc/chd_codec.h"

namespace {

// A version 5 header has this one length. read_header compares it with the length field and also
// sizes its buffer by it.
constexpr uint32_t HEADER_V5_BYTES = 124;
// Bounds the metadata walk together with the set of visited offsets, so a hostile or broken chain
// ends after 16384 entries at the latest.
constexpr size_t MAX_META_ENTRIES = 16384;
// Limit on the sum of all hashed entries, not on one of them. An entry's length has 24 bits, so at
// most 16777215 bytes; four such entries fit under the 67108864 here, a fifth does not.
constexpr uint64_t MAX_META_HASHED = 64u << 20;
// Longest run of SELF links that resolve_self follows from one hunk. It also ends walks caught in
// a loop that the starting hunk is not part of.
constexpr int MAX_SELF_DEPTH = 16;

// Map entry flags.
constexpr uint8_t HAS_CRC = 1;
constexpr uint8_t SELF_TARGET = 2;   // some SELF hunk copies this one

// What the file says about one hunk. Both map readers fill these, then resolve_self rewrites the
// SELF entries, so the reading code sees SELF offsets that are already final.
struct map_entry {
    uint64_t offset = 0;   // file offset; SELF: the stored hunk it copies; PARENT: unit
    // Bytes stored in the file, which stays 0 for SELF, PARENT and ZERO hunks since they store
    // none.
    uint32_t length = 0;
    // CRC-16 of the decoded hunk, not of its stored bytes; it means something only when HAS_CRC is
    // set.
    uint16_t crc = 0;
    // Types 0 to 3 are also the index into h.compressors and dec. While the compressed map is
    // being read this briefly holds the raw map code, up to 13, until the second pass folds it.
    uint8_t type = 0;
    uint8_t flags = 0;
};

// One link of the metadata chain. The payload stays in the file and is read from data_offset when
// asked for, so opening keeps only these few fields per entry.
struct meta_entry {
    uint32_t tag;
    uint8_t flags;
    uint32_t length;
    uint64_t data_offset;
};

// Reads n bytes as a big-endian number, the byte order of all CHD fields; n may be at most 8. The
// bytes 01 2C with n = 2 give 1 * 256 + 44 = 300.
uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}

// Tells whether a SHA-1 field is blank, which the callers take to mean that no digest, or no
// parent, was recorded.
bool all_zero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Reasons, worded to stand in "not a readable CHD (...)".
const char* const CANNOT_READ = "the file cannot be read: the drive may be busy, disconnected or failing";

// Adds the same advice to each damage reason, so callers pass only the part that differs, without
// a closing full stop.
std::string damaged(const std::string& what) {
    return what + "; the file is damaged or incomplete: copy it again, or make it again from the disc image";
}

}  // namespace

// An open CHD. The header, map and metadata list are settled during opening; later reads still
// change the stream position, inbuf, the cache, the decoders and the counters. Two threads must
// therefore not read through one chd_file at the same time without a lock around it.
struct chd_file {
    file_ptr f;
    // Stream length taken once at opening; the bounds checks on offsets from the file rest on it.
    uint64_t size = 0;
    uint64_t pos = 0;
    // False until the first read and after a failed seek or read, when the stream's position
    // cannot be relied on; the next read_at then seeks whatever pos says.
    bool pos_known = false;

    chd_header h;
    std::vector<map_entry> map;
    std::vector<meta_entry> meta;
    // One decoder per compressor slot, indexed by map_entry::type. Slots the header leaves at 0
    // stay null, and read_compressed_map rejects hunks that name them.
    std::unique_ptr<chd_decoder> dec[4];
    // Sized at opening for the longest compressed hunk in the map, so decode_stored need not
    // allocate or check the length again.
    std::unique_ptr<uint8_t[]> inbuf;      // the stored bytes of one hunk
    std::unique_ptr<uint8_t[]> cache;      // one decoded hunk that SELF hunks copy
    // Signed and wider than a hunk number, so that -1, meaning an empty cache, can equal no real
    // hunk.
    int64_t cache_hunk = -1;
    chd_stats stats;

    // Reads exactly n bytes or fails; a short read counts as failure, and dst may then be partly
    // written. Reads that continue where the last one ended skip the seek, which helps when hunks
    // are read in order.
    bool read_at(uint64_t off, void* dst, size_t n) {
        // Comparing n with size - off, after off is known not to exceed size, avoids the
        // wraparound that off + n could suffer with a huge offset from the file.
        if (off > size || n > size - off) return false;
        if (!pos_known || pos != off) {
            if (!stream_seek(f.get(), off)) {
                pos_known = false;
                return false;
            }
        }
        if (fread(dst, 1, n, f.get()) != n) {
            // The error and end-of-file marks stick to the stream, so they are cleared to let a
            // later read start afresh.
            clearerr(f.get());
            pos_known = false;
            return false;
        }
        pos = off + n;
        pos_known = true;
        return true;
    }
};

void chd_close(chd_file* f) { delete f; }

// Gives the four characters of a tag, highest byte first, so 0x43485432 becomes "CHT2". If one
// byte is a space, a control character or outside ASCII, the whole tag is shown in hex instead,
// which keeps messages printable.
std::string chd_tag_text(uint32_t tag) {
    std::string s;
    for (int i = 3; i >= 0; i--) {
        char c = char(tag >> (8 * i));
        if (c < 0x21 || c > 0x7E) return xprintf("0x%08X", unsigned(tag));
        s += c;
    }
    return s;
}

const chd_header& chd_get_header(const chd_file& f) { return f.h; }
const chd_stats& chd_get_stats(const chd_file& f) { return f.stats; }

// Reports the entry as it stands after resolve_self: for a SELF hunk, offset is the number of the
// stored hunk it finally copies, not a place in the file.
bool chd_hunk_entry(const chd_file& f, uint32_t hunk, chd_hunk_info& info) {
    if (hunk >= f.map.size()) return false;
    const map_entry& e = f.map[hunk];
    info.type = e.type;
    info.offset = e.offset;
    info.length = e.length;
    return true;
}

// ---- open -----------------------------------------------------------------

namespace {

// Fills c.h and refuses what the later steps could not handle. The checks run from the general to
// the particular: signature, version, sizes, then codecs, so that the message names the first
// thing that really stands in the way.
bool read_header(chd_file& c, std::string& err) {
    uint8_t b[HEADER_V5_BYTES] = {};
    // A file shorter than the header is read as far as it goes and the rest of b stays zero. That
    // lets a tiny file of another kind be reported as such, not as a read error.
    size_t have = size_t(std::min<uint64_t>(c.size, sizeof b));
    if (!c.read_at(0, b, have)) {
        err = CANNOT_READ;
        return false;
    }
    if (have < 8 || std::memcmp(b, "MComprHD", 8) != 0) {
        err = "it does not begin with the CHD signature, so it is some other kind of file";
        return false;
    }
    if (have < 16) {
        err = damaged("its header is cut short");
        return false;
    }
    uint32_t length = uint32_t(be(b + 8, 4)), version = uint32_t(be(b + 12, 4));
    // Header length of each older version, indexed by version number. Both must agree before the
    // advice to convert is given; version 0 is excluded by the test below.
    static const uint32_t OLD_LENGTH[5] = {0, 76, 80, 120, 108};
    if (version >= 1 && version <= 4 && length == OLD_LENGTH[version]) {
        err = xprintf("it is a version %u CHD; convert it to version 5 with chdman copy", unsigned(version));
        return false;
    }
    if (version != 5 || length != HEADER_V5_BYTES) {
        err = xprintf("its header is of no known CHD version (version %u, %u bytes); "
                      "if a newer chdman made it, convert it to version 5 with chdman copy",
                      unsigned(version), unsigned(length));
        return false;
    }
    // Checked only after the version, because an older header may be shorter than 124 bytes and
    // still complete.
    if (have < HEADER_V5_BYTES) {
        err = damaged("its header is cut short");
        return false;
    }
    chd_header& h = c.h;
    h.version = version;
    for (int i = 0; i < 4; i++) h.compressors[i] = uint32_t(be(b + 16 + 4 * i, 4));
    h.logical_bytes = be(b + 32, 8);
    h.map_offset = be(b + 40, 8);
    h.meta_offset = be(b + 48, 8);
    h.hunk_bytes = uint32_t(be(b + 56, 4));
    h.unit_bytes = uint32_t(be(b + 60, 4));
    std::memcpy(h.raw_sha1, b + 64, 20);
    std::memcpy(h.sha1, b + 84, 20);
    std::memcpy(h.parent_sha1, b + 104, 20);

    // Zero is ruled out for both sizes before they are used as divisors. Whole units per hunk are
    // needed because the PARENT map codes step by hunk_bytes / unit_bytes.
    if (h.hunk_bytes == 0 || h.hunk_bytes > CHD_MAX_HUNK_BYTES || h.unit_bytes == 0 ||
        h.hunk_bytes % h.unit_bytes) {
        err = damaged(xprintf("its header gives a hunk size of %u bytes with units of %u bytes",
                              unsigned(h.hunk_bytes), unsigned(h.unit_bytes)));
        return false;
    }
    // Rounds up without adding to logical_bytes, which could overflow. With hunks of 19584 bytes,
    // 50000 bytes give 2 full hunks and a remainder, so 3.
    uint64_t hunks = h.logical_bytes / h.hunk_bytes + (h.logical_bytes % h.hunk_bytes != 0);
    // This limit comes before the narrowing to 32 bits and before the map is sized from the count.
    if (hunks > CHD_MAX_HUNKS) {
        err = damaged(xprintf("its header claims %llu bytes of data, more than any disc holds",
                              (unsigned long long)h.logical_bytes));
        return false;
    }
    h.hunk_count = uint32_t(hunks);
    if (h.compressed()) {
        for (uint32_t t : h.compressors) {
            // An empty slot is allowed here; only a hunk that uses it is an error, and the map
            // reader finds that.
            if (t == 0) continue;
            if (!chd_codec_known(t)) {
                err = xprintf("it is compressed with the codec %s, which this program does not decode; "
                              "recompress it with chdman copy -c cdlz,cdzl,cdfl",
                              chd_tag_text(t).c_str());
                return false;
            }
            if (chd_codec_is_cd(t) && h.hunk_bytes % CHD_FRAME_BYTES) {
                err = damaged(xprintf("its codec %s needs whole CD frames but its hunks are %u bytes",
                                      chd_tag_text(t).c_str(), unsigned(h.hunk_bytes)));
                return false;
            }
        }
    }
    return true;
}

// Walks the linked list of metadata entries and notes where each payload lies. Offset 0 ends the
// chain, so a file whose meta_offset is 0 simply has no metadata. The order of the chain is kept,
// and chd_metadata counts its index by it.
bool read_meta_chain(chd_file& c, std::string& err) {
    std::unordered_set<uint64_t> seen;
    for (uint64_t off = c.h.meta_offset; off != 0;) {
        // An offset seen before would send the walk round for ever. The cap on entries covers
        // chains that are merely absurdly long.
        if (c.meta.size() >= MAX_META_ENTRIES || !seen.insert(off).second) {
            err = damaged("its metadata chain runs in a loop");
            return false;
        }
        uint8_t b[16];
        if (off > c.size || c.size - off < 16) {
            err = damaged("its metadata lies past the end of the file");
            return false;
        }
        if (!c.read_at(off, b, 16)) {
            err = CANNOT_READ;
            return false;
        }
        // The 16-byte entry header holds the tag in 4 bytes, flags in 1, the length in 3 and the
        // offset of the next entry in 8; the payload follows directly.
        meta_entry m{uint32_t(be(b, 4)), b[4], uint32_t(be(b + 5, 3)), off + 16};
        if (m.length > c.size - off - 16) {
            err = damaged("its metadata lies past the end of the file");
            return false;
        }
        c.meta.push_back(m);
        off = be(b + 8, 8);
    }
    return true;
}

// The overall SHA-1: the raw SHA-1, then tag and SHA-1 of every hashed
// metadata entry, those 24-byte records sorted.
bool check_overall_sha1(chd_file& c, std::string& err) {
    // A blank digest leaves nothing to compare with, so the file is accepted without this check.
    if (all_zero(c.h.sha1, 20)) return true;
    std::vector<std::array<uint8_t, 24>> recs;
    std::vector<uint8_t> data;
    uint64_t hashed = 0;
    for (const meta_entry& m : c.meta) {
        // Bit 0 of the flags marks entries that take part in the digest; the others may change
        // without affecting it.
        if (!(m.flags & 1)) continue;
        // Added up and tested before the buffer grows, so a false length costs no memory.
        hashed += m.length;
        if (hashed > MAX_META_HASHED) {
            err = damaged("its metadata is far larger than a disc's");
            return false;
        }
        data.resize(m.length);
        if (!c.read_at(m.data_offset, data.data(), m.length)) {
            err = CANNOT_READ;
            return false;
        }
        std::array<uint8_t, 24> r;
        for (int i = 0; i < 4; i++) r[i] = uint8_t(m.tag >> (24 - 8 * i));
        chd_sha1 s;
        s.update(data.data(), data.size());
        s.final(r.data() + 4);
        recs.push_back(r);
    }
    // Byte order puts the records in order of tag, then of digest. The result is thus the same
    // wherever the entries stand in the chain.
    std::sort(recs.begin(), recs.end());
    chd_sha1 s;
    s.update(c.h.raw_sha1, 20);
    for (const auto& r : recs) s.update(r.data(), r.size());
    uint8_t d[20];
    s.final(d);
    if (std::memcmp(d, c.h.sha1, 20) != 0) {
        err = damaged("its header and metadata do not match their SHA-1");
        return false;
    }
    return true;
}

// Reads the map of an uncompressed CHD: one 4-byte number per hunk, giving its place in the file
// counted in hunks. These entries carry no CRC, so HAS_CRC stays clear and decode_stored does not
// check them one by one.
bool read_plain_map(chd_file& c, std::string& err) {
    const chd_header& h = c.h;
    uint64_t bytes = uint64_t(h.hunk_count) * 4;
    if (h.map_offset > c.size || c.size - h.map_offset < bytes) {
        err = damaged("its hunk map lies past the end of the file");
        return false;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (!c.read_at(h.map_offset, raw.data(), raw.size())) {
        err = CANNOT_READ;
        return false;
    }
    c.map.resize(h.hunk_count);
    for (uint32_t i = 0; i < h.hunk_count; i++) {
        map_entry& e = c.map[i];
        uint64_t v = be(&raw[size_t(i) * 4], 4);
        if (v == 0) {
            // Never written: the parent's data, or zeros without a parent.
            e.type = all_zero(h.parent_sha1, 20) ? CHD_HUNK_ZERO : CHD_HUNK_PARENT;
            e.offset = uint64_t(i) * h.hunk_bytes / h.unit_bytes;
            continue;
        }
        e.type = CHD_HUNK_NONE;
        // With hunks of 4096 bytes, the value 3 puts the hunk at byte 12288. Both factors fit in
        // 32 bits, so the 64-bit product cannot overflow.
        e.offset = v * h.hunk_bytes;
        e.length = h.hunk_bytes;
        if (e.offset > c.size || c.size - e.offset < h.hunk_bytes) {
            err = damaged(xprintf("hunk %u lies past the end of the file", unsigned(i)));
            return false;
        }
    }
    return true;
}

// Decodes the packed map in two passes over one bit stream: first the Huffman-coded type of each
// hunk, then the fields those types call for. The fields follow all the codes in the stream, so
// the passes cannot be merged. Offsets and types are checked only after the map's own CRC has
// matched.
bool read_compressed_map(chd_file& c, std::string& err) {
    const chd_header& h = c.h;
    uint8_t mh[16];
    if (h.map_offset > c.size || c.size - h.map_offset < 16) {
        err = damaged("its hunk map lies past the end of the file");
        return false;
    }
    if (!c.read_at(h.map_offset, mh, 16)) {
        err = CANNOT_READ;
        return false;
    }
    // Map header: packed size in 4 bytes, file offset of the first stored hunk in 6, CRC in 2,
    // then the bit widths of the length, SELF and PARENT fields.
    uint64_t map_bytes = be(mh, 4);
    uint64_t cur = be(mh + 4, 6);
    uint16_t map_crc = uint16_t(be(mh + 10, 2));
    int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    if (map_bytes > c.size - h.map_offset - 16) {
        err = damaged("its hunk map lies past the end of the file");
        return false;
    }
    // Every map code takes a bit at least, and one run code of three
    // covers at most 274 hunks: more hunks than that cannot be described.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32 ||
        h.hunk_count > (map_bytes * 8 / 3 + 1) * 274) {
        err = damaged("its hunk map is malformed");
        return false;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(map_bytes));
    if (!c.read_at(h.map_offset + 16, raw.data(), raw.size())) {
        err = CANNOT_READ;
        return false;
    }
    chd_bits bits(raw.data(), raw.size());
    chd_huffman codes(16, 8);
    if (!codes.import_rle(bits)) {
        err = damaged("its hunk map is malformed");
        return false;
    }
    c.map.resize(h.hunk_count);

    // Map codes, with runs of the previous code; the first run may repeat
    // code 0 without a code 0 before it.
    uint32_t last = 0, repeat = 0;
    for (uint32_t i = 0; i < h.hunk_count; i++) {
        // Copies the raw code, not a finished type. A run of code 10 therefore makes each hunk of
        // the run copy the next hunk on from the one before.
        if (repeat) {
            c.map[i].type = uint8_t(last);
            repeat--;
            continue;
        }
        int s = codes.decode(bits);
        // The alphabet has 16 symbols but 14 and 15 have no meaning in the map.
        if (s < 0 || s > 13 || bits.overrun()) {
            err = damaged("its hunk map is malformed");
            return false;
        }
        // Counts codes as they are stored, so a run adds one here however many hunks it covers.
        c.stats.map_codes[s]++;
        if (s == 7 || s == 8) {
            int n1 = codes.decode(bits), n0 = s == 8 && n1 >= 0 ? codes.decode(bits) : 0;
            if (n1 < 0 || n0 < 0) {
                err = damaged("its hunk map is malformed");
                return false;
            }
            // The current hunk takes the repeated code too, so repeat counts only those after it.
            // Code 7 with digit 0 covers 3 hunks in all, and code 8 with digits 1 and 4 covers 1 +
            // 2 + 16 + 16 + 4 = 39. A run reaching past the last hunk is cut off by the loop.
            repeat = s == 7 ? 2 + uint32_t(n1) : 2 + 16 + 16 * uint32_t(n1) + uint32_t(n0);
        } else {
            last = uint32_t(s);
        }
        c.map[i].type = uint8_t(last);
    }

    // Fields per hunk, in order; stored hunks follow each other from
    // first_offset. The CRC covers 12-byte records of the decoded values.
    uint16_t crc = 0xFFFF;
    uint64_t last_self = 0, last_parent = 0;
    // Parent offsets count units, not hunks: hunks of 19584 bytes with units of 2448 make a step
    // of 8.
    const uint64_t units_per_hunk = h.hunk_bytes / h.unit_bytes;
    for (uint32_t i = 0; i < h.hunk_count; i++) {
        map_entry& e = c.map[i];
        switch (e.type) {
        case 0: case 1: case 2: case 3:
            e.length = bits.read(length_bits);
            e.crc = uint16_t(bits.read(16));
            e.offset = cur;
            e.flags = HAS_CRC;
            cur += e.length;
            break;
        case CHD_HUNK_NONE:
            e.length = h.hunk_bytes;
            e.crc = uint16_t(bits.read(16));
            e.offset = cur;
            e.flags = HAS_CRC;
            cur += e.length;
            break;
        case 5:
            // Remembers the target so that codes 9 and 10 need no bits of their own. After a
            // target of 40, code 10 gives 41, and a code 9 following it gives 41 again.
            e.offset = last_self = bits.read(self_bits);
            break;
        case 6:
            e.offset = last_parent = bits.read(parent_bits);
            break;
        case 10:   // SELF_1
            e.type = CHD_HUNK_SELF;
            e.offset = ++last_self;
            break;
        case 9:    // SELF_0
            e.type = CHD_HUNK_SELF;
            e.offset = last_self;
            break;
        case 11:   // PARENT_SELF
            e.type = CHD_HUNK_PARENT;
            e.offset = last_parent = uint64_t(i) * units_per_hunk;
            break;
        case 13:   // PARENT_1
            e.type = CHD_HUNK_PARENT;
            e.offset = last_parent += units_per_hunk;
            break;
        case 12:   // PARENT_0
            e.type = CHD_HUNK_PARENT;
            e.offset = last_parent;
            break;
        default:
            err = damaged("its hunk map is malformed");
            return false;
        }
        // The record is built after the short codes have been turned into plain SELF or PARENT,
        // since the CRC is taken over the final type and offset. Length and CRC are 0 for those
        // types.
        uint8_t r[12] = {e.type,
                         uint8_t(e.length >> 16), uint8_t(e.length >> 8), uint8_t(e.length),
                         uint8_t(e.offset >> 40), uint8_t(e.offset >> 32), uint8_t(e.offset >> 24),
                         uint8_t(e.offset >> 16), uint8_t(e.offset >> 8), uint8_t(e.offset),
                         uint8_t(e.crc >> 8), uint8_t(e.crc)};
        crc = chd_crc16(r, sizeof r, crc);
    }
    // An overrun inside the field pass is caught here, once, instead of after each read.
    if (bits.overrun() || crc != map_crc) {
        err = damaged("its hunk map fails its checksum");
        return false;
    }

    for (uint32_t i = 0; i < h.hunk_count; i++) {
        const map_entry& e = c.map[i];
        if (e.type < 4 && h.compressors[e.type] == 0) {
            err = damaged(xprintf("hunk %u names a codec the header lacks", unsigned(i)));
            return false;
        }
        // Writers store a hunk as it is rather than let it grow, so a
        // longer one is damage (and would cost memory to read).
        if (e.type < 4 && e.length > uint64_t(h.hunk_bytes) * 2) {
            err = damaged(xprintf("hunk %u is larger than a hunk can be", unsigned(i)));
            return false;
        }
        // Covers compressed and uncompressed stored hunks alike. For SELF and PARENT the offset is
        // no file position, so they are left out.
        if (e.type <= CHD_HUNK_NONE && (e.offset > c.size || c.size - e.offset < e.length)) {
            err = damaged(xprintf("hunk %u lies past the end of the file", unsigned(i)));
            return false;
        }
    }
    return true;
}

// Points every SELF hunk at the stored hunk it finally copies.
bool resolve_self(chd_file& c, std::string& err) {
    for (uint32_t i = 0; i < c.map.size(); i++) {
        map_entry& e = c.map[i];
        if (e.type != CHD_HUNK_SELF) continue;
        uint64_t t = e.offset;
        int depth = 0;
        for (;;) {
            if (t >= c.map.size()) {
                err = damaged(xprintf("hunk %u copies a hunk past the end", unsigned(i)));
                return false;
            }
            // Catches loops that come back to the starting hunk; other loops run into the depth
            // limit.
            if (t == i) {
                err = damaged(xprintf("hunk %u is a copy of itself through a loop of copies", unsigned(i)));
                return false;
            }
            if (++depth > MAX_SELF_DEPTH) {
                err = damaged(xprintf("hunk %u ends a chain of copies too long to follow", unsigned(i)));
                return false;
            }
            if (c.map[t].type != CHD_HUNK_SELF) break;
            t = c.map[t].offset;
        }
        if (c.map[t].type == CHD_HUNK_PARENT) {
            // Turns the copy into a PARENT entry itself, so chd_open_stream sees it in its count
            // of parent hunks.
            e = c.map[t];   // needs the parent as much as its target does
            continue;
        }
        e.offset = t;
        // Lets chd_read_hunk keep just those hunks that will be wanted again, instead of copying
        // each decoded hunk into the cache.
        c.map[t].flags |= SELF_TARGET;
    }
    return true;
}

}  // namespace

// Takes over the stream and returns a CHD ready for reading, or null with the reason in err. The
// order matters: the map depends on the header, and the parent test on the resolved map.
chd_ptr chd_open_stream(file_ptr stream, std::string& err) {
    err.clear();
    chd_ptr c(new chd_file);
    c->f = std::move(stream);
    int64_t size = c->f ? stream_size(c->f.get()) : -1;
    if (size < 0) {
        err = CANNOT_READ;
        return nullptr;
    }
    c->size = uint64_t(size);
    chd_header& h = c->h;
    if (!read_header(*c, err) || !read_meta_chain(*c, err)) return nullptr;
    if (!(h.compressed() ? read_compressed_map(*c, err) : read_plain_map(*c, err)) || !resolve_self(*c, err))
        return nullptr;

    uint64_t parent_hunks = 0, max_length = 0;
    for (const map_entry& e : c->map) {
        if (e.type == CHD_HUNK_PARENT) parent_hunks++;
        // Only compressed hunks pass through inbuf; uncompressed ones are read straight into the
        // caller's buffer.
        if (e.type < 4) max_length = std::max<uint64_t>(max_length, e.length);
    }
    // CHDs that need a parent are refused here, so the read functions never meet a PARENT hunk. It
    // comes before the SHA-1 check so that the user is told about the parent first.
    if (parent_hunks) {
        if (all_zero(h.parent_sha1, 20)) {
            err = damaged("its hunk map refers to a parent CHD that its header does not name");
        } else {
            err = "it holds only the differences to a parent CHD; make a stand-alone copy with "
                  "chdman copy -i <this file> -ip <parent file> -o <new file>";
        }
        return nullptr;
    }
    if (!check_overall_sha1(*c, err)) return nullptr;

    for (int i = 0; i < 4 && h.compressed(); i++)
        if (h.compressors[i]) c->dec[i] = chd_make_decoder(h.compressors[i], h.hunk_bytes);
    // The extra byte keeps the size above zero when no hunk is compressed.
    c->inbuf.reset(new uint8_t[size_t(max_length) + 1]);
    c->cache.reset(new uint8_t[h.hunk_bytes]);
    return c;
}

chd_ptr chd_open(const std::string& path, std::string& err) {
    file_ptr f(ufopen(path, "rb"));
    if (!f) {
        err = "the file cannot be opened: check that it exists and that you may read it";
        return nullptr;
    }
    return chd_open_stream(std::move(f), err);
}

// ---- reads ----------------------------------------------------------------

namespace {

// Reads and decodes hunk n, which must have its own data in the file (types 0 to 3 or NONE). It
// fills dst with hunk_bytes bytes; on failure dst may hold part of a hunk.
chd_err decode_stored(chd_file& c, uint32_t n, uint8_t* dst, std::string& err) {
    const map_entry& e = c.map[n];
    if (e.type == CHD_HUNK_NONE) {
        if (!c.read_at(e.offset, dst, c.h.hunk_bytes)) {
            err = xprintf("hunk %u of the CHD cannot be read", unsigned(n));
            return chd_err::io;
        }
    } else {
        if (!c.read_at(e.offset, c.inbuf.get(), e.length)) {
            err = xprintf("hunk %u of the CHD cannot be read", unsigned(n));
            return chd_err::io;
        }
        chd_decoder& d = *c.dec[e.type];
        std::string why;
        bool ok = d.decode(c.inbuf.get(), e.length, dst, why);
        // Collected before ok is tested, so frames counted in a hunk that then fails are included,
        // and reset so that the next hunk does not count them twice.
        c.stats.ecc_frames += d.ecc_frames;
        d.ecc_frames = 0;
        if (!ok) {
            err = xprintf("hunk %u of the CHD is damaged (%s)", unsigned(n), why.c_str());
            return chd_err::damaged;
        }
    }
    if ((e.flags & HAS_CRC) && chd_crc16(dst, c.h.hunk_bytes) != e.crc) {
        err = xprintf("hunk %u of the CHD is damaged (it fails its checksum)", unsigned(n));
        return chd_err::damaged;
    }
    c.stats.decoded[e.type]++;
    return chd_err::none;
}

}  // namespace

// Fills dst with one whole hunk, so dst needs room for hunk_bytes even for the last hunk of an
// image that ends within it.
chd_err chd_read_hunk(chd_file& c, uint32_t hunk, void* dst, std::string& err) {
    if (hunk >= c.map.size()) {
        err = xprintf("hunk %u is past the end of the CHD", unsigned(hunk));
        return chd_err::range;
    }
    uint8_t* out = static_cast<uint8_t*>(dst);
    const map_entry& e = c.map[hunk];
    if (e.type == CHD_HUNK_ZERO) {
        std::memset(out, 0, c.h.hunk_bytes);
        c.stats.decoded[CHD_HUNK_ZERO]++;
        return chd_err::none;
    }
    // resolve_self has left the final hunk number in offset, so no further links need following.
    uint32_t s = e.type == CHD_HUNK_SELF ? uint32_t(e.offset) : hunk;
    // This also serves a direct read of the cached hunk, not just reads of its copies.
    if (int64_t(s) == c.cache_hunk) {
        std::memcpy(out, c.cache.get(), c.h.hunk_bytes);
        c.stats.cache_hits++;
        return chd_err::none;
    }
    chd_err r = decode_stored(c, s, out, err);
    if (r != chd_err::none) return r;
    // Reached only after a successful decode, so a damaged hunk never gets into the cache. Tested
    // on s, so the cache is filled whether the hunk itself or one of its copies was asked for.
    if (c.map[s].flags & SELF_TARGET) {
        std::memcpy(c.cache.get(), out, c.h.hunk_bytes);
        c.cache_hunk = s;
    }
    return chd_err::none;
}

// Finds an entry by its position among those with the same tag: index 2 is the third with that
// tag, whatever lies between. A result of range means there is no such entry and leaves err alone;
// chd_read_tracks uses it as the end of the list.
chd_err chd_metadata(chd_file& c, uint32_t tag, uint32_t index, std::string& data, std::string& err) {
    uint32_t seen = 0;
    for (const meta_entry& m : c.meta) {
        // seen goes up only when the tag matches, because || stops at the first true test.
        if (m.tag != tag || seen++ != index) continue;
        data.resize(m.length);
        if (!c.read_at(m.data_offset, data.data(), m.length)) {
            err = "the CHD's metadata cannot be read";
            return chd_err::io;
        }
        return chd_err::none;
    }
    return chd_err::range;
}

// Reads the whole image in order and compares it with the raw SHA-1. Hunk errors end it at once.
// With a blank raw SHA-1 it still reads each hunk, but the final comparison is left out.
chd_err chd_verify(chd_file& c, std::string& err) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.h.hunk_bytes]);
    chd_sha1 sha;
    uint64_t left = c.h.logical_bytes;
    for (uint32_t i = 0; i < c.h.hunk_count; i++) {
        chd_err r = chd_read_hunk(c, i, buf.get(), err);
        if (r != chd_err::none) return r;
        // The filler after the end of the data in the last hunk is not part of the digest. For
        // 50000 bytes in hunks of 19584, the third hunk adds only 10832.
        size_t n = size_t(std::min<uint64_t>(left, c.h.hunk_bytes));
        sha.update(buf.get(), n);
        left -= n;
    }
    uint8_t d[20];
    sha.final(d);
    if (!all_zero(c.h.raw_sha1, 20) && std::memcmp(d, c.h.raw_sha1, 20) != 0) {
        err = "the CHD's data does not match its SHA-1";
        return chd_err::damaged;
    }
    return chd_err::none;
}

// ---- tracks ---------------------------------------------------------------

namespace {

// Steps through a metadata text from left to right. Each method moves i and sets its result only
// when it succeeds, and i never passes the end of s, which substr requires.
struct text_cursor {
    std::string_view s;
    size_t i = 0;

    bool key(std::string_view k) {
        if (s.substr(i, k.size()) != k) return false;
        i += k.size();
        return true;
    }
    // Accepts 1 to 8 digits and a value from lo to hi. A ninth digit makes it fail, not stop
    // early, so a long number is never read as a shorter one.
    bool number(uint32_t lo, uint32_t hi, uint32_t& v) {
        size_t j = i;
        uint64_t x = 0;
        while (j < s.size() && j - i < 8 && s[j] >= '0' && s[j] <= '9') x = x * 10 + uint64_t(s[j++] - '0');
        if (j == i || (j < s.size() && s[j] >= '0' && s[j] <= '9') || x < lo || x > hi) return false;
        v = uint32_t(x);
        i = j;
        return true;
    }
    // Takes printable characters up to the next space, at most 31 of them; a longer word is
    // refused, not cut.
    bool word(std::string& w) {
        size_t j = i;
        while (j < s.size() && s[j] > 0x20 && s[j] < 0x7F) j++;
        if (j == i || j - i > 31) return false;
        w.assign(s.substr(i, j - i));
        i = j;
        return true;
    }
};

}  // namespace

// Parses the text of one track entry in the strict field order of its tag. On failure t is left as
// it was; on success all of it is replaced except chd_frame, which the caller sets beforehand.
bool chd_parse_track(uint32_t tag, std::string_view text, chd_track& t) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const bool gd = tag == chd_tag("CHGD"), v2 = tag == chd_tag("CHT2");
    if (!gd && !v2 && tag != chd_tag("CHTR")) return false;
    const uint32_t MAX = 1000000;
    chd_track r;
    r.tag = tag;
    uint32_t number = 0;
    text_cursor c{text};
    bool ok = c.key("TRACK:") && c.number(1, 99, number) && c.key(" TYPE:") && c.word(r.type) &&
              c.key(" SUBTYPE:") && c.word(r.subtype) && c.key(" FRAMES:") && c.number(0, MAX, r.frames);
    if (ok && gd) ok = c.key(" PAD:") && c.number(0, MAX, r.pad);
    if (ok && (gd || v2))
        ok = c.key(" PREGAP:") && c.number(0, MAX, r.pregap) && c.key(" PGTYPE:") && c.word(r.pgtype) &&
             c.key(" PGSUB:") && c.word(r.pgsub) && c.key(" POSTGAP:") && c.number(0, MAX, r.postgap);
    // The whole text must be used up, so stray characters after the last field make the entry
    // invalid.
    if (!ok || c.i != text.size()) return false;
    r.number = int(number);
    r.chd_frame = t.chd_frame;
    t = std::move(r);
    return true;
}

// A pregap type that starts with V means the pregap frames are stored in the CHD and counted in
// the track's frames; otherwise they take no room there and the result is 0.
uint32_t chd_track_stored_pregap(const chd_track& t) {
    return !t.pgtype.empty() && t.pgtype[0] == 'V' ? t.pregap : 0;
}

// Frames left once the stored pregap and the pad are taken off: 1000 frames with a stored pregap
// of 150 and no pad leave 850. Added in 64 bits and held at 0, so odd values cannot wrap round.
uint32_t chd_track_readable_frames(const chd_track& t) {
    uint64_t off = uint64_t(chd_track_stored_pregap(t)) + t.pad;
    return t.frames > off ? uint32_t(t.frames - off) : 0;
}

// Data bytes per frame for a track type. The name must match exactly, including case; 0 means the
// type is unknown.
int chd_type_datasize(std::string_view type) {
    static const struct { const char* name; int size; } TYPES[] = {
        {"MODE1", 2048}, {"MODE1_RAW", 2352}, {"MODE2", 2336}, {"MODE2_FORM1", 2048},
        {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352}, {"AUDIO", 2352},
    };
    for (const auto& x : TYPES)
        if (type == x.name) return x.size;
    return 0;
}

// Tries the tags in turn and uses the first one that has entries, so two kinds of entry are never
// mixed. A bad entry ends the search without trying the next tag, and detail then holds its text;
// after a read error it holds the reason.
chd_tracks_status chd_read_tracks(chd_file& f, std::vector<chd_track>& tracks, std::string& detail) {
    static const uint32_t TAGS[] = {chd_tag("CHGD"), chd_tag("CHT2"), chd_tag("CHTR")};
    detail.clear();
    for (uint32_t tag : TAGS) {
        tracks.clear();
        uint64_t frame = 0;
        for (uint32_t index = 0; index < 99; index++) {
            std::string data;
            chd_err r = chd_metadata(f, tag, index, data, detail);
            if (r == chd_err::range) break;
            if (r != chd_err::none) return chd_tracks_status::io;
            size_t nul = data.find('\0');
            if (nul != std::string::npos) data.resize(nul);
            if (data.size() > 255) data.resize(255);
            chd_track t;
            t.chd_frame = frame;
            if (!chd_parse_track(tag, data, t)) {
                detail = data;
                return chd_tracks_status::bad_entry;
            }
            // Each track takes a multiple of 4 frames in the CHD, so one of 301 frames moves the
            // next track's start on by 304. The filler is not added to t.frames.
            frame += (uint64_t(t.frames) + 3) / 4 * 4;
            tracks.push_back(std::move(t));
        }
        if (!tracks.empty()) return chd_tracks_status::ok;
    }
    return chd_tracks_status::none;
}
