// PNG and .ico writing: the PNG read back by its own chunks and zlib's
// inflate, the bitmap and the container by their byte layout.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "disc/ico.h"

namespace {

// The cast to uint8_t keeps bytes of 0x80 and above from being sign-extended over the higher bits.
uint32_t be32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++) v = v << 8 | uint8_t(s[at + i]);
    return v;
}
uint32_t le16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// The i / 5 term matters: i * 7 alone repeats after 256 bytes, so the 512-byte rows of a 128-pixel
// picture would be identical and a misplaced row would go unseen.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 7 + i / 5);
    return px;
}

// The last three numbers start at 9, so a PNG whose IHDR is absent or has the wrong length can't
// pass the later check for 0.
struct png_read {
    std::vector<std::string> types;
    uint32_t w = 0, h = 0;
    uint8_t depth = 0, colour = 0, compression = 9, filter = 9, interlace = 9;
    std::string idat;
};

// Walks the chunks, checking each CRC.
png_read read_png(const std::string& png) {
    png_read r;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    size_t at = 8;
    // 12 bytes is the smallest chunk: length, type and CRC around no data.
    while (at + 12 <= png.size()) {
        uint32_t n = be32(png, at);
        // A length that runs past the end stops the walk, and the check after the loop then
        // reports the bytes left over.
        if (at + 12 + n > png.size()) break;
        std::string type = png.substr(at + 4, 4), body = png.substr(at + 8, n);
        // The CRC covers the 4 type bytes and the n data bytes, not the length before them.
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), uInt(4 + n));
        EXPECT_EQ(be32(png, at + 8 + n), uint32_t(crc)) << "CRC of " << type;
        r.types.push_back(type);
        // 13 is two 4-byte sizes and five single bytes, so the reads below stay inside the body.
        if (type == "IHDR" && n == 13) {
            r.w = be32(body, 0);
            r.h = be32(body, 4);
            r.depth = uint8_t(body[8]);
            r.colour = uint8_t(body[9]);
            r.compression = uint8_t(body[10]);
            r.filter = uint8_t(body[11]);
            r.interlace = uint8_t(body[12]);
        }
        if (type == "IDAT") r.idat += body;
        at += 12 + n;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return r;
}

// Inflates a complete zlib stream held in memory. The input is handed over once and the output is
// collected in pieces of up to 16,384 bytes.
std::string inflate_all(const std::string& z) {
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = uInt(z.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    // Z_OK means there is more to do. The loop ends at Z_STREAM_END or on an error, and a stream
    // cut short ends it too, since inflate returns Z_BUF_ERROR when it can make no progress.
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        // avail_out is the room left unused, so the difference is what this pass produced.
        out.append(buf, sizeof buf - s.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&s);
    return out;
}

TEST(Png, ReadsBackAsTheRgbaRows) {
    // The sizes cover a single pixel, unequal sides and a picture of 128 x 513 = 65,664 raw bytes,
    // which takes inflate_all more than one pass.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 2}, {128, 128}, {5, 300}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::vector<uint8_t> px = pattern(w, h);
        std::optional<std::string> png = png_encode_rgba(px.data(), w, h, 9);
        ASSERT_TRUE(png);
        png_read r = read_png(*png);
        EXPECT_EQ(r.types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(r.w, w);
        EXPECT_EQ(r.h, h);
        EXPECT_EQ(r.depth, 8);
        EXPECT_EQ(r.colour, 6);
        // The three values are unsigned, so a sum of 0 means that each of them is 0.
        EXPECT_EQ(r.compression + r.filter + r.interlace, 0);
        std::string raw = inflate_all(r.idat);
        // One filter byte per row: 3 x 2 pixels give 2 x 13 = 26 bytes.
        ASSERT_EQ(raw.size(), size_t(h) * (w * 4 + 1));
        for (uint32_t y = 0; y < h; y++) {
            const char* row = raw.data() + size_t(y) * (w * 4 + 1);
            ASSERT_EQ(row[0], 0) << "filter of row " << y;
            ASSERT_EQ(std::string(row + 1, w * 4),
                      std::string(reinterpret_cast<const char*>(px.data()) + size_t(y) * w * 4, w * 4))
                << "row " << y;
        }
    }
}

TEST(Png, RefusesEmptyAndHugePictures) {
    uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(png_encode_rgba(px, 0, 1, 9));
    EXPECT_FALSE(png_encode_rgba(px, 1, 0, 9));
    // px holds one pixel only, so the size has to be refused before any pixel is read.
    EXPECT_FALSE(png_encode_rgba(px, 1u << 20, 1u << 20, 9));
    EXPECT_FALSE(png_encode_rgba(nullptr, 1, 1, 9));
}

TEST(IcoDib, HeaderColoursBottomUpAndMask) {
    // 33 pixels wide: the mask rows need two 32-bit words.
    for (int s : {1, 24, 33}) {
        SCOPED_TRACE(s);
        std::vector<uint8_t> px = pattern(uint32_t(s), uint32_t(s));
        // Alpha is made 0 for each third pixel, starting with the first, and odd for the others.
        // That gives the mask both values and keeps the pattern from adding transparent pixels of
        // its own.
        for (size_t i = 3; i < px.size(); i += 4) px[i] = (i / 4) % 3 == 0 ? 0 : px[i] | 1;
        std::string d = ico_dib_rgba(px.data(), s);
        size_t mask_row = s > 32 ? 8 : 4;
        ASSERT_EQ(d.size(), 40 + size_t(s) * s * 4 + size_t(s) * mask_row);
        EXPECT_EQ(d.size(), ico_dib_bytes(s));
        EXPECT_EQ(le32(d, 0), 40u);
        EXPECT_EQ(le32(d, 4), uint32_t(s));
        EXPECT_EQ(le32(d, 8), uint32_t(2 * s));
        EXPECT_EQ(le16(d, 12), 1u);
        EXPECT_EQ(le16(d, 14), 32u);
        EXPECT_EQ(le32(d, 16), 0u);
        EXPECT_EQ(le32(d, 20), uint32_t(d.size() - 40));
        EXPECT_EQ(d.substr(24, 16), std::string(16, '\0'));
        for (int y = 0; y < s; y++) {
            // The picture's row y is stored at s - 1 - y, in the colours and in the mask alike.
            size_t file_row = size_t(s - 1 - y);   // bottom row first
            for (int x = 0; x < s; x++) {
                const uint8_t* p = px.data() + (size_t(y) * s + x) * 4;
                size_t at = 40 + (file_row * s + x) * 4;
                ASSERT_EQ(uint8_t(d[at]), p[2]);
                ASSERT_EQ(uint8_t(d[at + 1]), p[1]);
                ASSERT_EQ(uint8_t(d[at + 2]), p[0]);
                ASSERT_EQ(uint8_t(d[at + 3]), p[3]);
                size_t m = 40 + size_t(s) * s * 4 + file_row * mask_row + x / 8;
                // Shifting by 7 - x % 8 picks the pixel's bit, as the leftmost pixel of a byte is
                // bit 7.
                ASSERT_EQ((uint8_t(d[m]) >> (7 - x % 8)) & 1, p[3] == 0 ? 1 : 0) << x << "," << y;
            }
            // Bytes after the last one that holds pixels must be 0: byte 3 for s = 24, bytes 5 to
            // 7 for s = 33.
            for (size_t pad = (size_t(s) + 7) / 8; pad < mask_row; pad++)
                ASSERT_EQ(d[40 + size_t(s) * s * 4 + file_row * mask_row + pad], 0);
        }
    }
    uint8_t one[4] = {};
    EXPECT_EQ(ico_dib_rgba(one, 0), "");
    EXPECT_EQ(ico_dib_rgba(one, 257), "");
}

TEST(IcoPack, DirectoryPointsAtEachImageInOrder) {
    // The contents are plain letters, since ico_pack doesn't look into them. Their different
    // lengths, 4, 8 and 3, make a wrong offset show.
    std::vector<ico_image> ims = {{16, "aaaa"}, {256, "bbbbbbbb"}, {48, std::string(3, 'c')}};
    std::optional<std::string> ico = ico_pack(ims);
    ASSERT_TRUE(ico);
    EXPECT_EQ(le16(*ico, 0), 0u);
    EXPECT_EQ(le16(*ico, 2), 1u);
    EXPECT_EQ(le16(*ico, 4), 3u);
    // The expected offsets are 54, 58 and 66, and the file ends at 69.
    uint32_t at = 6 + 16 * 3;
    for (size_t i = 0; i < ims.size(); i++) {
        size_t e = 6 + 16 * i;
        uint8_t side = ims[i].size == 256 ? 0 : uint8_t(ims[i].size);
        EXPECT_EQ(uint8_t((*ico)[e]), side);
        EXPECT_EQ(uint8_t((*ico)[e + 1]), side);
        EXPECT_EQ(le16(*ico, e + 2), 0u);   // colour count, reserved
        EXPECT_EQ(le16(*ico, e + 4), 1u);
        EXPECT_EQ(le16(*ico, e + 6), 32u);
        EXPECT_EQ(le32(*ico, e + 8), ims[i].bytes.size());
        EXPECT_EQ(le32(*ico, e + 12), at);
        EXPECT_EQ(ico->substr(at, ims[i].bytes.size()), ims[i].bytes);
        at += uint32_t(ims[i].bytes.size());
    }
    EXPECT_EQ(ico->size(), at);

    EXPECT_FALSE(ico_pack({}));
    EXPECT_FALSE(ico_pack({{0, "x"}}));
    EXPECT_FALSE(ico_pack({{257, "x"}}));
}

}  // namespace
