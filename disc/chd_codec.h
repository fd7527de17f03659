// Inside the CHD reader: the hunk codecs and the checks they share. Not for
// use outside disc/chd*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, MSB first), the CRC
// of the map and of every hunk.
uint16_t chd_crc16(const void* data, size_t n, uint16_t crc = 0xFFFF);

// Rebuilds the 12 sync bytes and the P and Q parity of a 2,352-byte Mode 1
// or Mode 2 Form 1 sector whose header, data and EDC are in place.
void chd_ecc_rebuild(uint8_t* sector);

// SHA-1, for the header's digests.
struct chd_sha1 {
    uint32_t h[5];
    uint64_t total = 0;
    uint8_t block[64];
    size_t used = 0;
    chd_sha1();
    void update(const void* data, size_t n);
    void final(uint8_t out[20]);
};

// Bits of a stream, most significant first; past the end it reads zeros and
// overrun() tells.
struct chd_bits {
    const uint8_t* data;
    size_t size;
    size_t next = 0;      // next byte to load
    uint64_t acc = 0;     // loaded bits, top-aligned
    int have = 0;         // bits in acc
    uint64_t used = 0;    // bits consumed

    chd_bits(const uint8_t* d, size_t n) : data(d), size(n) {}
    uint32_t peek(int k) {
        if (k == 0) return 0;
        while (have <= 56) {
            uint64_t b = next < size ? data[next] : 0;
            next++;
            acc |= b << (56 - have);
            have += 8;
        }
        return uint32_t(acc >> (64 - k));
    }
    void skip(int k) {
        acc <<= k;
        have -= k;
        used += uint64_t(k);
    }
    uint32_t read(int k) {   // k <= 32
        uint32_t v = peek(k);
        if (k) skip(k);
        return v;
    }
    bool overrun() const { return used > uint64_t(size) * 8; }
};

// MAME's Huffman code: lengths per symbol, codes assigned longest first.
struct chd_huffman {
    int symbols = 0;
    int maxbits = 0;
    uint8_t len[256] = {};
    // Indexed by the next maxbits bits: symbol << 5 | code length; 0 = no code.
    std::unique_ptr<uint32_t[]> table;

    chd_huffman(int nsym, int nbits);
    // Builds the table from len; false when the lengths are no valid code.
    bool build();
    // The length table in its run-length form (the map's).
    bool import_rle(chd_bits& b);
    // The length table in its two-level form (the huff codec's), read with
    // small, a 24-symbol code of 6 bits at most, as scratch.
    bool import_tree(chd_bits& b, chd_huffman& small);
    // The next symbol, or -1 for bits that are no code.
    int decode(chd_bits& b) {
        uint32_t e = table[b.peek(maxbits)];
        if (e == 0) return -1;
        b.skip(int(e & 31));
        return int(e >> 5);
    }
};

// One codec of the header, ready to decode hunks of a fixed size. Made once
// per open file; decode allocates nothing.
struct chd_decoder {
    virtual ~chd_decoder() = default;
    // Decodes src[0..n) into exactly hunk_bytes bytes at dst. False (with
    // why set) when the data does not decode to exactly that.
    virtual bool decode(const uint8_t* src, size_t n, uint8_t* dst, std::string& why) = 0;
    uint64_t ecc_frames = 0;   // frames rebuilt so far (CD codecs)
};

// True for the four-character codes this reader decodes.
bool chd_codec_known(uint32_t tag);
// True for the CD codecs, which need hunk_bytes to be whole frames.
bool chd_codec_is_cd(uint32_t tag);
// A decoder for tag and hunk size, or null when the tag is not known.
std::unique_ptr<chd_decoder> chd_make_decoder(uint32_t tag, uint32_t hunk_bytes);
