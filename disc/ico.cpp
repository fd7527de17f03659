// PNG and .ico writing. zlib does the deflating and the chunk CRCs.
#include "disc/ico.h"

#include <zlib.h>

#include <limits>
#include <new>

namespace {

// Low byte first, as .ico and bitmap fields are stored; bits above the 16th are dropped.
void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// High byte first, as PNG stores its numbers: 1 becomes 00 00 00 01.
void put32be(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
}

// length, type, data, CRC of type and data
void png_chunk(std::string& out, const char type[4], const std::string& data) {
    put32be(out, uint32_t(data.size()));
    // The CRC leaves out the length field, so its range starts here, after those four bytes.
    size_t start = out.size();
    out.append(type, 4);
    out += data;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
    put32be(out, uint32_t(crc));
}

}  // namespace

// Puts a filter byte before each row, deflates the whole in one call and wraps the result in
// chunks.
std::optional<std::string> png_encode_rgba(const uint8_t* rgba, uint32_t w, uint32_t h, int level) {
    // Keeps every size below in 32 bits for zlib's one-shot calls.
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || !rgba) return std::nullopt;
    try {
        // The largest picture has 16384 rows of 65536 + 1 bytes, about 1.07 x 10^9 in total, which
        // fits 32 bits.
        size_t row = size_t(w) * 4;
        std::string raw;
        raw.reserve((row + 1) * h);
        for (uint32_t y = 0; y < h; y++) {
            raw += '\0';   // filter type None
            raw.append(reinterpret_cast<const char*>(rgba) + y * row, row);
        }
        // compressBound gives the most room the output can need. compress2 takes zlen as the room
        // available and leaves the size used in it, hence the resize afterwards.
        uLongf zlen = compressBound(uLong(raw.size()));
        std::string z(zlen, '\0');
        if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
                      uLong(raw.size()), level) != Z_OK)
            return std::nullopt;
        z.resize(zlen);

        std::string out("\x89PNG\r\n\x1a\n", 8);
        std::string ihdr;
        put32be(ihdr, w);
        put32be(ihdr, h);
        ihdr += char(8);   // bits per channel
        ihdr += char(6);   // colour type: RGBA
        ihdr += std::string(3, '\0');   // deflate, adaptive filtering, no interlace
        png_chunk(out, "IHDR", ihdr);
        png_chunk(out, "IDAT", z);
        png_chunk(out, "IEND", std::string());
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::string ico_dib_rgba(const uint8_t* rgba, int s) {
    if (s < 1 || s > 256 || !rgba) return {};
    size_t n = size_t(s);
    // One bit per pixel, rounded up to whole 32-bit words: 24 pixels take 4 bytes, 33 take 8.
    size_t mask_row = 4 * ((n + 31) / 32);
    std::string out;
    out.reserve(ico_dib_bytes(s));
    put32(out, 40);
    put32(out, uint32_t(s));
    put32(out, uint32_t(2 * s));   // colours and mask stacked
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    // Colours plus mask, without the header: 4 + 4 = 8 for s = 1.
    put32(out, uint32_t(n * n * 4 + n * mask_row));
    out.append(16, '\0');
    // y is unsigned, so it is tested before it is decremented; the body sees n - 1 down to 0.
    for (size_t y = n; y-- > 0;) {
        for (size_t x = 0; x < n; x++) {
            const uint8_t* p = rgba + (y * n + x) * 4;
            out += char(p[2]);
            out += char(p[1]);
            out += char(p[0]);
            out += char(p[3]);
        }
    }
    for (size_t y = n; y-- > 0;) {
        std::string row(mask_row, '\0');
        // The leftmost pixel is the top bit of its byte: x = 9 sets 0x40 in byte 1.
        for (size_t x = 0; x < n; x++)
            if (rgba[(y * n + x) * 4 + 3] == 0) row[x / 8] = char(uint8_t(row[x / 8]) | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

// Checks the size and length of each image but not its content, which is copied as it is.
std::optional<std::string> ico_pack(const std::vector<ico_image>& images) {
    if (images.empty() || images.size() > 0xFFFF) return std::nullopt;
    try {
        std::string out;
        put16(out, 0);
        put16(out, 1);
        put16(out, uint32_t(images.size()));
        // The first image follows the directory, at 54 when there are three. 64 bits keep the sum
        // from wrapping before it is held against the 32-bit limit.
        uint64_t at = 6 + 16 * uint64_t(images.size());
        for (const ico_image& im : images) {
            if (im.size < 1 || im.size > 256) return std::nullopt;
            if (im.bytes.size() > std::numeric_limits<uint32_t>::max() ||
                at + im.bytes.size() > std::numeric_limits<uint32_t>::max())
                return std::nullopt;
            char side = char(im.size == 256 ? 0 : im.size);
            out += side;
            out += side;
            out += '\0';   // colour count
            out += '\0';   // reserved
            put16(out, 1);
            put16(out, 32);
            put32(out, uint32_t(im.bytes.size()));
            put32(out, uint32_t(at));
            at += im.bytes.size();
        }
        // The order must be that of the directory, whose offsets were summed in it.
        for (const ico_image& im : images) out += im.bytes;
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
