// The hunk codecs of CD CHDs and the checks they share. The back ends are
// zlib (raw deflate), liblzma (raw LZMA1), libzstd and libFLAC; MAME's own
// Huffman code is decoded here.
#include "disc/chd_codec.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstring>

#include "disc/chd.h"

// ---- CRC-16 -------------------------------------------------------------

namespace {

// Slicing by eight: T[k][x] is the CRC of byte x followed by k zero bytes.
struct crc16_tables {
    // Entries assume a starting CRC of zero. CRC is linear over XOR, so a running CRC can be mixed
    // into the data bytes before the lookup instead of being tabulated.
    uint16_t t[8][256];
    crc16_tables() {
        for (int x = 0; x < 256; x++) {
            uint16_t c = uint16_t(x << 8);
            for (int b = 0; b < 8; b++) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[0][x] = c;
        }
        // Table k comes from table k - 1 by running one more zero byte through the CRC, so the
        // tables must be filled in rising k and t[0] must be complete first.
        for (int k = 1; k < 8; k++)
            for (int x = 0; x < 256; x++) {
                uint16_t s = t[k - 1][x];
                t[k][x] = uint16_t((s << 8) ^ t[0][s >> 8]);
            }
    }
};
// Filled by a constructor at program start, so chd_crc16 must not be called from a static
// constructor in another source file, which might run before this one.
const crc16_tables CRC16;

}  // namespace

uint16_t chd_crc16(const void* data, size_t n, uint16_t crc) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = CRC16.t;
    // Eight bytes per step: the old CRC folds into the first two bytes, and p[0], with seven bytes
    // after it, uses t[7], down to t[0] for p[7]. With crc 0xFFFF and p[0] = 0x31 the first index
    // is 0xCE. The loop below takes the last 0 to 7 bytes one at a time.
    while (n >= 8) {
        crc = uint16_t(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^
                       t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--) crc = uint16_t((crc << 8) ^ t[0][(crc >> 8) ^ *p++]);
    // No final XOR is applied, so the result can be passed back in as crc to continue over the
    // next piece of data. With n = 0 the crc comes back unchanged.
    return crc;
}

// ---- CD sector parity -----------------------------------------------------

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1: multiplication by 2, branch-free
// so the P loop below vectorises.
inline uint8_t gf_mul2(uint8_t x) { return uint8_t((x << 1) ^ ((x >> 7) * 0x1D)); }

struct ecc_tables {
    // Division by 3 in the field. Multiplying by 3 maps the 256 bytes one to one, so the
    // constructor's loop fills all entries; for x = 1, mul2(1) ^ 1 = 3, hence div3[3] = 1.
    uint8_t div3[256];          // div3[mul2(x) ^ x] = x
    uint16_t q[52][43];         // Q vectors' source indexes, from sector byte 12
    ecc_tables() {
        for (int x = 0; x < 256; x++) div3[gf_mul2(uint8_t(x)) ^ x] = uint8_t(x);
        // The 2,236 bytes form 26 rows of 86: 24 of data and 2 of P. Vectors come in pairs, one
        // for even and one for odd bytes, and each step goes one row down and two bytes right,
        // wrapping at the end. For i = 2, j = 1 the index is 86 + 0 + 88 = 174.
        for (int i = 0; i < 52; i++)
            for (int j = 0; j < 43; j++) q[i][j] = uint16_t((86 * (i >> 1) + (i & 1) + 88 * j) % 2236);
    }
};
const ecc_tables ECC;

const uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

void chd_ecc_rebuild(uint8_t* s) {
    std::memcpy(s, SYNC, 12);
    // Parity covers the 2,236 bytes from the header on; Mode 2 counts its
    // header as zero.
    uint8_t v[2236];
    // Working on a copy lets the header be zeroed for the sums while the header in the sector
    // itself stays as it is.
    std::memcpy(v, s + 12, sizeof v);
    if (s[15] == 2) std::memset(v, 0, 4);

    // P: 86 vectors of 24 bytes, vector i taking bytes i + 86j.
    uint8_t a[86] = {}, b[86] = {};
    // Row by row, a gathers the bytes weighted by rising powers of 2 and b gathers their plain
    // XOR. Going along rows rather than down columns keeps the inner loop on adjacent bytes.
    for (int j = 0; j < 24; j++) {
        const uint8_t* row = v + 86 * j;
        for (int i = 0; i < 86; i++) {
            a[i] = gf_mul2(uint8_t(a[i] ^ row[i]));
            b[i] ^= row[i];
        }
    }
    for (int i = 0; i < 86; i++) {
        // The two parity bytes must bring both the weighted sum and the plain XOR of the vector to
        // zero, which solves to a division by 3. If just the last row holds a 1, then a = 2 and b
        // = 1; mul2(2) ^ 1 = 5 and div3[5] = 3, so the parity is 3 and 1 ^ 3 = 2.
        a[i] = ECC.div3[gf_mul2(a[i]) ^ b[i]];
        b[i] ^= a[i];
    }
    // Q is computed over P as well, so P has to be in v before the Q loop starts. Offset 2064 in v
    // is 0x81C in the sector, 12 bytes further on.
    std::memcpy(v + 2064, a, 86);
    std::memcpy(v + 2150, b, 86);
    std::memcpy(s + 0x81C, a, 86);
    std::memcpy(s + 0x81C + 86, b, 86);

    // Q: 52 vectors of 43 bytes along diagonals, P included.
    for (int i = 0; i < 52; i++) {
        uint8_t qa = 0, qb = 0;
        // The same sums as for P, one vector at a time, because a diagonal's bytes are not
        // adjacent. The results fill the last 104 bytes of the sector, from 0x8C8 to 2,352.
        for (int j = 0; j < 43; j++) {
            uint8_t x = v[ECC.q[i][j]];
            qa = gf_mul2(uint8_t(qa ^ x));
            qb ^= x;
        }
        qa = ECC.div3[gf_mul2(qa) ^ qb];
        qb ^= qa;
        s[0x8C8 + i] = qa;
        s[0x8C8 + 52 + i] = qb;
    }
}

// ---- SHA-1 ----------------------------------------------------------------

namespace {
// n must be 1 to 31: with n = 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into h. The words are assembled byte by byte as big-endian, so neither
// the host's byte order nor the alignment of p matters.
void sha1_block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
        else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
        else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
        else { f = b ^ c ^ d; k = 0xCA62C1D6; }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        // The order matters: each variable takes its neighbour's old value before that neighbour
        // is overwritten, and t was computed while all five were still old.
        e = d; d = c; c = rol(b, 30); b = a; a = t;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}
}  // namespace

chd_sha1::chd_sha1() : h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

// Between calls block holds the used bytes, fewer than 64, that did not fill a block. With used =
// 60 and n = 10, 4 bytes complete the block, it is hashed, and the other 6 are kept.
void chd_sha1::update(const void* data, size_t n) {
    if (n == 0) return;   // data may be null then
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total += n;
    if (used) {
        size_t k = std::min(n, 64 - used);
        std::memcpy(block + used, p, k);
        used += k; p += k; n -= k;
        if (used < 64) return;
        sha1_block(h, block);
        used = 0;
    }
    // Whole blocks are hashed straight from the caller's memory; block is needed just for pieces
    // that straddle calls.
    for (; n >= 64; p += 64, n -= 64) sha1_block(h, p);
    std::memcpy(block, p, n);
    used = n;
}

// Pads through update and leaves h and total changed, so call it once per object; a second call
// would hash the padding too.
void chd_sha1::final(uint8_t out[20]) {
    // Taken before the padding goes in, since update adds the padding to total as well.
    uint64_t bits = total * 8;
    uint8_t pad[72] = {0x80};
    // Leaves room for the 8 length bytes at the end of a block. With used = 55, padn is 1 and 55 +
    // 1 + 8 = 64; with used = 56 it spills into a second block, padn is 64, and 64 + 8 is the full
    // size of pad.
    size_t padn = (used < 56 ? 56 : 120) - used;
    for (int i = 0; i < 8; i++) pad[padn + i] = uint8_t(bits >> (56 - 8 * i));
    update(pad, padn + 8);
    for (int i = 0; i < 20; i++) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
}

// ---- MAME's Huffman code --------------------------------------------------

chd_huffman::chd_huffman(int nsym, int nbits)
    : symbols(nsym), maxbits(nbits), table(new uint32_t[size_t(1) << nbits]) {}

// Called again for each new set of lengths. Length 0 means the symbol has no code; a table with
// all lengths 0 still builds, and decode then returns -1 for whatever bits come.
bool chd_huffman::build() {
    uint32_t count[33] = {};
    for (int s = 0; s < symbols; s++) {
        // This also keeps shift below from going negative and the length within the 5 bits it has
        // in a table entry.
        if (len[s] > maxbits) return false;
        count[len[s]]++;
    }
    // Longest codes take the lowest values; every level but the top one
    // must pair up exactly.
    uint32_t first[33] = {};
    uint32_t start = 0;
    // Walks from the longest length to the shortest; each pair of codes at one level uses up one
    // code at the level above. Lengths 1, 2, 2 give first[2] = 0, then start = 1, so first[1] = 1:
    // the codes are 1, 00 and 01.
    for (int l = 32; l > 0; l--) {
        uint32_t total = start + count[l];
        if (l > 1 && (total & 1)) return false;
        first[l] = start;
        start = total >> 1;
    }
    // The table is reused between builds, so entries from the previous code must go: a prefix
    // without a code has to read as 0 for decode to reject it.
    std::memset(table.get(), 0, sizeof(uint32_t) << maxbits);
    for (int s = 0; s < symbols; s++) {
        int l = len[s];
        if (!l) continue;
        uint32_t c = first[l]++;
        // Catches the top level, which the parity test skips: with three symbols of length 1 the
        // third gets c = 2, and 2 >> 1 is not zero.
        if (c >> l) return false;   // more codes of this length than fit
        int shift = maxbits - l;
        uint32_t e = uint32_t(s) << 5 | uint32_t(l);
        // A code shorter than maxbits owns all entries that begin with it, so one lookup is
        // enough. With maxbits = 3, code 01 of length 2 fills entries 2 and 3. An entry with a
        // code cannot be 0, as l is at least 1.
        for (uint32_t i = c << shift, end = (c + 1) << shift; i < end; i++) table[i] = e;
    }
    return true;
}

bool chd_huffman::import_rle(chd_bits& b) {
    // Width of one field, wide enough for the lengths that maxbits allows: 4 bits for a code of 8
    // to 15 bits.
    int w = maxbits >= 16 ? 5 : maxbits >= 8 ? 4 : 3;
    int next = 0;
    while (next < symbols) {
        uint32_t v = b.read(w);
        // The value 1 is an escape. A second 1 stands for a single length of 1; another value is a
        // length to repeat, followed by a count less 3. With w = 4, the fields 1, 0, 5 give eight
        // lengths of 0.
        if (v != 1) {
            len[next++] = uint8_t(v);
            continue;
        }
        v = b.read(w);
        if (v == 1) {
            len[next++] = 1;
            continue;
        }
        int n = int(b.read(w)) + 3;
        if (next + n > symbols) return false;
        while (n--) len[next++] = uint8_t(v);
    }
    // Reads past the end yield zeros, so the loop still finishes on short input, and the overrun
    // test is what rejects it. build then checks the lengths themselves.
    return !b.overrun() && build();
}

bool chd_huffman::import_tree(chd_bits& b, chd_huffman& small) {
    // The small code's own lengths take 3 bits each. After symbol 0 comes the number of symbols to
    // skip, and a 7 ends the list early. A skip field of 2 makes start 3, so symbols 1 and 2 get
    // length 0. A 7 for symbol 0 is refused by build, since small allows at most 6 bits.
    small.len[0] = uint8_t(b.read(3));
    uint32_t start = b.read(3) + 1;
    uint32_t last = 0;
    for (uint32_t i = 1; i < 24; i++) {
        if (i < start || last == 7) {
            small.len[i] = 0;
        } else {
            last = b.read(3);
            small.len[i] = uint8_t(last == 7 ? 0 : last);
        }
    }
    if (!small.build()) return false;

    int rle_bits = 0;
    // Bits needed to extend a run to the whole table: for 256 symbols, 247 takes 8 bits.
    for (int x = symbols - 9; x > 0; x >>= 1) rle_bits++;
    int next = 0;
    uint8_t prev = 0;
    while (next < symbols) {
        int s = small.decode(b);
        if (s < 0 || b.overrun()) return false;
        // Symbol s above 0 stands for length s - 1, and symbol 0 repeats the last length, which is
        // 0 if none came before. Lengths above maxbits are left for build to refuse.
        if (s != 0) {
            prev = uint8_t(s - 1);
            len[next++] = prev;
            continue;
        }
        // A run is 2 to 8 long as it stands; the field value 7 gives 9 and asks for the extra
        // bits. A run going past the last symbol is cut off here, whereas import_rle rejects it.
        int n = int(b.read(3)) + 2;
        if (n == 9) n += int(b.read(rle_bits));
        for (; n > 0 && next < symbols; n--) len[next++] = prev;
    }
    return !b.overrun() && build();
}

// ---- stream back ends -----------------------------------------------------

namespace {

// Decodes one stream into exactly out_n bytes.
struct stream_codec {
    virtual ~stream_codec() = default;
    // True means out_n bytes were written. Input left over after that is not an error in the
    // codecs below, and after false dst may be partly written.
    virtual bool run(const uint8_t* src, size_t n, uint8_t* dst, size_t out_n) = 0;
};

struct deflate_codec final : stream_codec {
    z_stream z{};
    bool ready = false;
    // A negative window size tells zlib to expect raw deflate, with no zlib header or checksum
    // around it.
    deflate_codec() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
    ~deflate_codec() override {
        if (ready) inflateEnd(&z);
    }
    bool run(const uint8_t* src, size_t n, uint8_t* dst, size_t out_n) override {
        // The reset drops the last stream's state but keeps zlib's memory, which is how decode
        // avoids allocating per hunk.
        if (!ready || inflateReset(&z) != Z_OK) return false;
        z.next_in = const_cast<Bytef*>(src);
        z.avail_in = uInt(n);
        z.next_out = dst;
        z.avail_out = uInt(out_n);
        // All input and output are handed over at once. Z_STREAM_END proves that the stream
        // finished, and avail_out == 0 that it was not too short; a stream with more output than
        // fits does not reach its end.
        return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_out == 0;
    }
};

// Raw LZMA1 as chdman writes it: lc 3, lp 0, pb 2, no end marker, the
// dictionary the encoder advertised for out_n bytes (any size >= out_n
// decodes the same). Output ends when it is full.
struct lzma_codec final : stream_codec {
    lzma_stream s = LZMA_STREAM_INIT;
    // filters[0] points at this member, so the object must stay where it was built; a copy would
    // still refer to the original's options.
    lzma_options_lzma opt{};
    lzma_filter filters[2];
    explicit lzma_codec(size_t out_n) {
        uint32_t dict = 4096;
        // Tries sizes of the form 2^n and 3 * 2^n in rising order and takes the first that holds
        // out_n. For 18,816 bytes, 16,384 is too small and 3 << 13 = 24,576 is chosen.
        for (int i = 11; i < 31; i++) {
            if ((uint64_t(2) << i) >= out_n) { dict = uint32_t(2) << i; break; }
            if ((uint64_t(3) << i) >= out_n) { dict = uint32_t(3) << i; break; }
        }
        opt.dict_size = dict;
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        filters[0] = {LZMA_FILTER_LZMA1, &opt};
        filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    ~lzma_codec() override { lzma_end(&s); }
    bool run(const uint8_t* src, size_t n, uint8_t* dst, size_t out_n) override {
        // Initialising the same stream again keeps its dictionary buffer.
        if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
        s.next_in = src;
        s.avail_in = n;
        s.next_out = dst;
        s.avail_out = out_n;
        for (;;) {
            size_t in0 = s.avail_in, out0 = s.avail_out;
            lzma_ret r = lzma_code(&s, LZMA_RUN);
            // A full output buffer is tested before the return code because, without an end
            // marker, it is the sign of success. A stream that stops short falls to the checks
            // below, and the no-progress test keeps truncated input from looping.
            if (s.avail_out == 0) return true;
            if (r != LZMA_OK) return false;
            if (s.avail_in == in0 && s.avail_out == out0) return false;
        }
    }
};

// One Zstandard frame, decoded in one go: straight into dst, with no window
// buffer whatever size the frame header claims.
struct zstd_codec final : stream_codec {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ~zstd_codec() override { ZSTD_freeDCtx(d); }
    bool run(const uint8_t* src, size_t n, uint8_t* dst, size_t out_n) override {
        if (!d) return false;
        // Zstandard's one-shot call would try to decode bytes after the frame as further frames,
        // so it is given the first frame's length instead of n.
        size_t frame = ZSTD_findFrameCompressedSize(src, n);
        if (ZSTD_isError(frame)) return false;
        size_t r = ZSTD_decompressDCtx(d, dst, out_n, src, frame);
        return !ZSTD_isError(r) && r == out_n;
    }
};

// FLAC frames without a stream header: a STREAMINFO block is made up for
// them (2 channels, 16 bits, 44,100 Hz, the block size the writer used).
struct flac_codec {
    // Kept for the decoder's lifetime and reset between hunks. The init call in run registers this
    // object's address for the callbacks, so the object must not move afterwards.
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    bool inited = false;
    uint8_t head[42] = {};
    const uint8_t* src = nullptr;
    size_t src_n = 0;
    size_t pos = 0;            // in head + src
    uint8_t* out = nullptr;
    uint32_t want = 0;         // stereo samples to produce
    uint32_t got = 0;
    bool big_endian = true;
    bool failed = false;

    ~flac_codec() {
        if (d) FLAC__stream_decoder_delete(d);
    }

    static FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buf[],
                                                 size_t* bytes, void* cd) {
        auto* c = static_cast<flac_codec*>(cd);
        // Presents head and src as one continuous stream, crossing from one to the other within a
        // call if there is room. With 1,000 bytes in src, a request for 8,192 returns 42 + 1,000 =
        // 1,042.
        size_t total = sizeof c->head + c->src_n, n = 0;
        while (n < *bytes && c->pos < total) {
            size_t k;
            if (c->pos < sizeof c->head) {
                k = std::min(*bytes - n, sizeof c->head - c->pos);
                std::memcpy(buf + n, c->head + c->pos, k);
            } else {
                k = std::min(*bytes - n, total - c->pos);
                std::memcpy(buf + n, c->src + (c->pos - sizeof c->head), k);
            }
            n += k;
            c->pos += k;
        }
        *bytes = n;
        return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // Lets libFLAC work out its decode position, which run needs at the end: the library starts
    // from this value and subtracts what it has buffered but not yet decoded.
    static FLAC__StreamDecoderTellStatus on_tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* cd) {
        *at = static_cast<flac_codec*>(cd)->pos;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__bool on_eof(const FLAC__StreamDecoder*, void* cd) {
        auto* c = static_cast<flac_codec*>(cd);
        return c->pos >= sizeof c->head + c->src_n;
    }
    static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* fr,
                                                   const FLAC__int32* const buf[], void* cd) {
        auto* c = static_cast<flac_codec*>(cd);
        uint32_t n = fr->header.blocksize;
        // The size test keeps a frame from writing beyond dst. got stays at or below want, so the
        // subtraction cannot wrap.
        if (fr->header.channels != 2 || fr->header.bits_per_sample != 16 || n > c->want - c->got) {
            c->failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        uint8_t* o = c->out + size_t(c->got) * 4;
        for (uint32_t i = 0; i < n; i++, o += 4) {
            uint16_t l = uint16_t(buf[0][i]), r = uint16_t(buf[1][i]);
            // For a left sample of 0x1234 this writes 12 34; the other branch writes 34 12. Both
            // store left before right, four bytes per stereo sample.
            if (c->big_endian) {
                o[0] = uint8_t(l >> 8); o[1] = uint8_t(l); o[2] = uint8_t(r >> 8); o[3] = uint8_t(r);
            } else {
                o[0] = uint8_t(l); o[1] = uint8_t(l >> 8); o[2] = uint8_t(r); o[3] = uint8_t(r >> 8);
            }
        }
        c->got += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* cd) {
        // libFLAC may look for the next frame and carry on after an error, so the flag is needed
        // for run to turn the hunk down.
        static_cast<flac_codec*>(cd)->failed = true;
    }

    // Decodes samples stereo samples from s[0..n) into dst; *used is set to
    // the bytes of s the frames took.
    bool run(const uint8_t* s, size_t n, uint32_t block, uint8_t* dst, uint32_t samples, bool big,
             size_t* used) {
        if (!d) return false;
        static const uint8_t tmpl[42] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
        std::memcpy(head, tmpl, sizeof head);
        // The smallest and largest block size are both set to block, high byte first. Each field
        // has 16 bits, so callers bring block down to 2,352 or less before the call.
        head[8] = head[10] = uint8_t(block >> 8);
        head[9] = head[11] = uint8_t(block);
        src = s;
        src_n = n;
        // Sends the made-up header through again, as a reset decoder starts over with the
        // metadata. These fields must be set before any decoding call, because the callbacks read
        // them.
        pos = 0;
        out = dst;
        want = samples;
        got = 0;
        big_endian = big;
        failed = false;
        // A decoder that cannot be reset is finished and initialised afresh, so one damaged hunk
        // does not spoil the ones after it.
        if (inited && !FLAC__stream_decoder_reset(d)) {
            FLAC__stream_decoder_finish(d);
            inited = false;
        }
        if (!inited) {
            if (FLAC__stream_decoder_init_stream(d, on_read, nullptr, on_tell, nullptr, on_eof, on_write,
                                                 nullptr, on_error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
                return false;
            inited = true;
        }
        if (!FLAC__stream_decoder_process_until_end_of_metadata(d) || failed) return false;
        // Each call decodes one frame; a frame holds at least one sample.
        for (uint32_t guard = 0; got < want; guard++) {
            if (guard > want || !FLAC__stream_decoder_process_single(d) || failed) return false;
            FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
            if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) return false;
        }
        // pos cannot be used for this, since libFLAC reads ahead of what it decodes. A decode
        // position of 1,042 means the frames took 1,000 bytes of s.
        FLAC__uint64 at = 0;
        if (!FLAC__stream_decoder_get_decode_position(d, &at) || at < sizeof head || at > sizeof head + n)
            return false;
        *used = size_t(at - sizeof head);
        return true;
    }
};

// ---- hunk decoders --------------------------------------------------------

// A plain codec: the whole hunk is one stream.
struct plain_decoder final : chd_decoder {
    std::unique_ptr<stream_codec> codec;
    uint32_t hunk_bytes;
    const char* name;
    plain_decoder(std::unique_ptr<stream_codec> c, uint32_t hb, const char* nm)
        : codec(std::move(c)), hunk_bytes(hb), name(nm) {}
    bool decode(const uint8_t* src, size_t n, uint8_t* dst, std::string& why) override {
        if (codec->run(src, n, dst, hunk_bytes)) return true;
        why = std::string(name) + " data does not decode";
        return false;
    }
};

struct huff_decoder final : chd_decoder {
    // Both codes keep their memory between hunks, while their lengths and tables are read anew
    // from the start of every hunk.
    chd_huffman h{256, 16};
    chd_huffman small{24, 6};
    uint32_t hunk_bytes;
    explicit huff_decoder(uint32_t hb) : hunk_bytes(hb) {}
    bool decode(const uint8_t* src, size_t n, uint8_t* dst, std::string& why) override {
        chd_bits b(src, n);
        if (!h.import_tree(b, small)) {
            why = "huff code table is damaged";
            return false;
        }
        uint32_t i = 0;
        for (; i < hunk_bytes; i++) {
            int s = h.decode(b);
            if (s < 0) break;
            dst[i] = uint8_t(s);
        }
        // Zeros read past the end may form valid codes, so a truncated hunk can still yield all
        // its bytes; the overrun test is what catches it.
        if (i == hunk_bytes && !b.overrun()) return true;
        why = "huff data does not decode";
        return false;
    }
};

struct flac_decoder final : chd_decoder {
    flac_codec f;
    uint32_t hunk_bytes;
    explicit flac_decoder(uint32_t hb) : hunk_bytes(hb) {}
    bool decode(const uint8_t* src, size_t n, uint8_t* dst, std::string& why) override {
        // Must arrive at the block size the writer used: halved until it is at most 2,048, so a
        // 19,584-byte hunk goes 4,896, 2,448, 1,224.
        uint32_t block = hunk_bytes / 4;
        while (block > 2048) block /= 2;
        size_t used = 0;
        // The first byte gives the byte order of the output samples, L for little-endian and B for
        // big-endian, and is not part of the FLAC data.
        if (n >= 1 && (src[0] == 'L' || src[0] == 'B') &&
            f.run(src + 1, n - 1, block, dst, hunk_bytes / 4, src[0] == 'B', &used))
            return true;
        why = "flac data does not decode";
        return false;
    }
};

// Moves the sector parts of frames packed at the start of dst to their
// frame slots and puts the subcode after each.
void spread_frames(uint8_t* dst, const uint8_t* sub, uint32_t frames) {
    // Runs from the last frame to the first: a slot lies at or after its packed sector, so going
    // forwards would overwrite sectors not yet moved. Source and slot can overlap, hence memmove.
    for (uint32_t f = frames; f-- > 0;) {
        std::memmove(dst + size_t(f) * CHD_FRAME_BYTES, dst + size_t(f) * CHD_SECTOR_BYTES, CHD_SECTOR_BYTES);
        std::memcpy(dst + size_t(f) * CHD_FRAME_BYTES + CHD_SECTOR_BYTES, sub + size_t(f) * CHD_SUBCODE_BYTES,
                    CHD_SUBCODE_BYTES);
    }
}

// cdzl, cdlz, cdzs: a bitmap of frames whose sync and parity were taken out,
// the length of the sector stream, the sector stream, the subcode stream.
struct cd_decoder final : chd_decoder {
    std::unique_ptr<stream_codec> base, subc;
    uint32_t frames;
    // Scratch for one hunk's subcode, allocated once here. It also means that a decoder must not
    // be used by two threads at a time.
    std::unique_ptr<uint8_t[]> sub;
    const char* name;
    cd_decoder(std::unique_ptr<stream_codec> b, std::unique_ptr<stream_codec> s, uint32_t hb, const char* nm)
        : base(std::move(b)), subc(std::move(s)), frames(hb / CHD_FRAME_BYTES),
          sub(new uint8_t[size_t(frames) * CHD_SUBCODE_BYTES]), name(nm) {}
    bool decode(const uint8_t* src, size_t n, uint8_t* dst, std::string& why) override {
        // One bit per frame, rounded up to whole bytes: 8 frames take 1 byte and 9 take 2. The
        // length after it is big-endian, so bytes 01 2C mean 300.
        size_t ecc_bytes = (frames + 7) / 8;
        size_t len_bytes = size_t(frames) * CHD_FRAME_BYTES < 65536 ? 2 : 3;
        size_t head = ecc_bytes + len_bytes;
        size_t base_n = 0;
        for (size_t i = 0; n >= head && i < len_bytes; i++) base_n = base_n << 8 | src[ecc_bytes + i];
        // The order of the tests matters: n < head is ruled out before n - head is formed, and
        // base_n is checked before it splits the input. The sectors land packed at the start of
        // dst, as spread_frames expects.
        if (n < head || base_n > n - head || !base->run(src + head, base_n, dst, size_t(frames) * CHD_SECTOR_BYTES) ||
            !subc->run(src + head + base_n, n - head - base_n, sub.get(), size_t(frames) * CHD_SUBCODE_BYTES)) {
            why = std::string(name) + " data does not decode";
            return false;
        }
        spread_frames(dst, sub.get(), frames);
        // Comes after the spreading, because it addresses sectors by their final slots. Bits count
        // from the lowest: frame 10 is bit 2 of src[1].
        for (uint32_t f = 0; f < frames; f++)
            if (src[f / 8] >> (f % 8) & 1) {
                chd_ecc_rebuild(dst + size_t(f) * CHD_FRAME_BYTES);
                ecc_frames++;
            }
        return true;
    }
};

// cdfl: the sectors as FLAC frames (big-endian samples), then the subcode
// as deflate from where the last frame ends.
struct cdfl_decoder final : chd_decoder {
    flac_codec f;
    deflate_codec z;
    uint32_t frames;
    std::unique_ptr<uint8_t[]> sub;
    explicit cdfl_decoder(uint32_t hb)
        : frames(hb / CHD_FRAME_BYTES), sub(new uint8_t[size_t(frames) * CHD_SUBCODE_BYTES]) {}
    bool decode(const uint8_t* src, size_t n, uint8_t* dst, std::string& why) override {
        // Counted in stereo samples, 588 per sector, then halved to at most 2,352: 8 frames give
        // 4,704 and so 2,352.
        uint32_t block = frames * (CHD_SECTOR_BYTES / 4);
        while (block > 2352) block /= 2;
        size_t used = 0;
        // The FLAC part has to run first, as it sets used, the start of the subcode. run keeps
        // used within n, so n - used cannot wrap.
        if (!f.run(src, n, block, dst, frames * (CHD_SECTOR_BYTES / 4), true, &used) ||
            !z.run(src + used, n - used, sub.get(), size_t(frames) * CHD_SUBCODE_BYTES)) {
            why = "cdfl data does not decode";
            return false;
        }
        spread_frames(dst, sub.get(), frames);
        return true;
    }
};

}  // namespace

bool chd_codec_known(uint32_t tag) {
    // Keep this list in step with the switch in chd_make_decoder, and add new CD codecs to
    // chd_codec_is_cd too, or their hunk size goes unchecked.
    switch (tag) {
    case chd_tag("zlib"): case chd_tag("lzma"): case chd_tag("huff"): case chd_tag("flac"):
    case chd_tag("zstd"): case chd_tag("cdzl"): case chd_tag("cdlz"): case chd_tag("cdfl"):
    case chd_tag("cdzs"):
        return true;
    }
    return false;
}

bool chd_codec_is_cd(uint32_t tag) {
    return tag == chd_tag("cdzl") || tag == chd_tag("cdlz") || tag == chd_tag("cdfl") || tag == chd_tag("cdzs");
}

std::unique_ptr<chd_decoder> chd_make_decoder(uint32_t tag, uint32_t hunk_bytes) {
    // Size of the sector stream alone. cdlz needs it because its LZMA dictionary is derived from
    // the sectors, without the subcode.
    uint32_t sectors = hunk_bytes / CHD_FRAME_BYTES * CHD_SECTOR_BYTES;
    // The CD decoders divide the hunk size by the frame size and drop the remainder, so a partial
    // frame or an empty hunk has to be refused here. Callers see the same null as for an unknown
    // tag.
    if (chd_codec_is_cd(tag) && (hunk_bytes == 0 || hunk_bytes % CHD_FRAME_BYTES)) return nullptr;
    switch (tag) {
    case chd_tag("zlib"):
        return std::make_unique<plain_decoder>(std::make_unique<deflate_codec>(), hunk_bytes, "zlib");
    case chd_tag("lzma"):
        return std::make_unique<plain_decoder>(std::make_unique<lzma_codec>(hunk_bytes), hunk_bytes, "lzma");
    case chd_tag("zstd"):
        return std::make_unique<plain_decoder>(std::make_unique<zstd_codec>(), hunk_bytes, "zstd");
    case chd_tag("huff"):
        return std::make_unique<huff_decoder>(hunk_bytes);
    case chd_tag("flac"):
        return std::make_unique<flac_decoder>(hunk_bytes);
    case chd_tag("cdzl"):
        return std::make_unique<cd_decoder>(std::make_unique<deflate_codec>(), std::make_unique<deflate_codec>(),
                                            hunk_bytes, "cdzl");
    case chd_tag("cdlz"):
        return std::make_unique<cd_decoder>(std::make_unique<lzma_codec>(sectors), std::make_unique<deflate_codec>(),
                                            hunk_bytes, "cdlz");
    // Here the subcode is Zstandard as well, while cdzl and cdlz pair their sector codec with
    // deflate.
    case chd_tag("cdzs"):
        return std::make_unique<cd_decoder>(std::make_unique<zstd_codec>(), std::make_unique<zstd_codec>(),
                                            hunk_bytes, "cdzs");
    case chd_tag("cdfl"):
        return std::make_unique<cdfl_decoder>(hunk_bytes);
    }
    return nullptr;
}
