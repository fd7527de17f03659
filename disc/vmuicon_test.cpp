// The save icon: found in the disc maker's boot program and in altered
// copies of it, and the .ico made of it read back byte by byte. The same
// .ico goes to <fixtures>/out for the icon tools to check (disc_icon_check).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "common/util.h"
#include "disc/ico.h"
#include "disc/vmuicon.h"
#include "tests/run_program.h"

namespace {

// Added to a file offset, this gives the address that a description has to hold.
constexpr uint32_t L = VMUICON_LOAD_ADDRESS;

// The casts matter where char is signed: without them a byte such as 0x90 would be sign-extended
// and spoil the upper bits.
uint32_t le16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }
// Writes the low 16 bits, low byte first; put32 uses it twice, low half first.
void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

std::string fixture_path(const char* name) { return path_join(host_path(ICON_FIXTURE_DIR), name); }

// The maker's boot program and where it says the icon sits.
struct boot_fixture {
    // palette, picture and descriptions are offsets into bytes, not loaded addresses; each
    // description is where one 16-byte icon description starts.
    std::string bytes;
    size_t palette = 0, picture = 0;
    int frames = 0;
    std::vector<size_t> descriptions;
};

const boot_fixture& fixture() {
    // Read once and then shared by the tests, which get a const reference and have to copy bytes
    // before altering them.
    static boot_fixture f = [] {
        boot_fixture b;
        // A file that can't be read leaves the bytes empty instead of throwing; the size
        // assertions in the tests then stop them.
        b.bytes = read_all(fixture_path("1ST_READ.BIN")).value_or("");
        // The text holds the program's size, the palette offset, the picture offset and the frame
        // count, followed by description offsets up to the end.
        std::istringstream in(read_all(fixture_path("icon.txt")).value_or(""));
        size_t n = 0, d = 0;
        in >> n >> b.palette >> b.picture >> b.frames;
        while (in >> d) b.descriptions.push_back(d);
        // A different size means that the recorded offsets belong to some other program file.
        EXPECT_EQ(n, b.bytes.size());
        return b;
    }();
    return f;
}

// Writes 14 of a description's 16 bytes and leaves the last two as they were. The default values
// lie inside the ranges the search accepts.
void describe(std::string& s, size_t at, uint32_t pal, uint32_t pic, uint32_t frames = 2, uint32_t speed = 10,
              uint32_t third = 0) {
    put32(s, at, pal);
    put32(s, at + 4, pic);
    put16(s, at + 8, frames);
    put16(s, at + 10, speed);
    put16(s, at + 12, third);
}

// candidates is the number of distinct address pairs, not of descriptions, and the search never
// reports more than 16.
std::string no_icon(int candidates) {
    return "no VMS icon description used by two or more save files in the boot file (" + std::to_string(candidates) +
           " candidate(s))";
}

TEST(VmuIconLocate, FindsTheIconTheSaveTablesShare) {
    const boot_fixture& f = fixture();
    ASSERT_GE(f.bytes.size(), 16384u);
    // The altered programs below rewrite the third description by its index, so the count is fixed
    // here.
    ASSERT_EQ(f.descriptions.size(), 3u);
    size_t pal = 1, pic = 1;
    std::string err;
    ASSERT_EQ(vmuicon_locate_vms(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size(), L, &pal, &pic, err),
              0)
        << err;
    EXPECT_EQ(pal, f.palette);
    EXPECT_EQ(pic, f.picture);
}

// Altered copies of the boot program: hostile addresses and counts are no
// candidates, and what is left decides.
TEST(VmuIconLocate, AlteredBootPrograms) {
    const boot_fixture& f = fixture();
    ASSERT_EQ(f.descriptions.size(), 3u);
    const uint32_t n = uint32_t(f.bytes.size());
    // The true addresses of the palette and the picture, as a description stores them.
    const uint32_t P = L + uint32_t(f.palette), Q = L + uint32_t(f.picture);
    auto all = [&](std::string& s, uint32_t pal, uint32_t pic, uint32_t frames = 2, uint32_t speed = 10,
                   uint32_t third = 0) {
        // Rewrites each of the maker's descriptions, so none of them is left to name the original
        // pair unless the arguments do.
        for (size_t d : f.descriptions) describe(s, d, pal, pic, frames, speed, third);
    };
    // One alteration and its outcome. palette and picture are the offsets expected on success and
    // are not looked at when err is set.
    struct tcase {
        const char* name;
        std::function<void(std::string&)> alter;
        std::string err;           // empty: found at palette, picture
        size_t palette = 0, picture = 0;
    };
    // Only the maker's decoy, used once, is left as a candidate.
    const std::string decoy_only = no_icon(1);
    // Rows that spoil the maker's descriptions leave the decoy with a count of 1, below the 2 that
    // are needed, so the message tells of one candidate. Rows on a limit come in pairs, such as
    // speed 60 and 61, or a picture ending at the last byte and one ending 4 bytes beyond.
    std::vector<tcase> cases = {
        {"descriptions removed", [&](std::string& s) { for (size_t d : f.descriptions) memset(&s[d], 0, 16); },
         decoy_only},
        {"two pairs used twice each",
         [&](std::string& s) {
             // Turns one of the three descriptions to another picture and adds a second for it,
             // which makes 2 against 2. With the decoy that is three candidates.
             describe(s, f.descriptions[2], P, Q + 32);
             describe(s, 0x100, P, Q + 32);
         },
         no_icon(3)},
        {"a second pair used more often",
         [&](std::string& s) {
             // The same change with one more description at 0x110: the new pair now leads by 3 to
             // 2, so the tie is gone.
             describe(s, f.descriptions[2], P, Q + 32);
             describe(s, 0x100, P, Q + 32);
             describe(s, 0x110, P, Q + 32);
         },
         "", f.palette, f.picture + 32},
        // Below the load address: 32-bit offsets would wrap to just inside.
        {"palette 16 bytes below the load address", [&](std::string& s) { all(s, L - 16, Q); }, decoy_only},
        {"picture 1,024 bytes below the load address", [&](std::string& s) { all(s, P, L - 1024); }, decoy_only},
        {"palette at address 0", [&](std::string& s) { all(s, 0, Q); }, decoy_only},
        {"palette across the end", [&](std::string& s) { all(s, L + n - 16, Q); }, decoy_only},
        {"palette at the end", [&](std::string& s) { all(s, L + n, Q); }, decoy_only},
        {"palette at the top of memory", [&](std::string& s) { all(s, 0xFFFFFFF0u, Q); }, decoy_only},
        {"picture frames across the end", [&](std::string& s) { all(s, P, L + n - 1020); }, decoy_only},
        {"picture frames just inside", [&](std::string& s) { all(s, P, L + n - 1024); }, "", f.palette, n - 1024},
        {"no frames", [&](std::string& s) { all(s, P, Q, 0); }, decoy_only},
        {"four frames", [&](std::string& s) { all(s, P, Q, 4); }, decoy_only},
        {"65535 frames", [&](std::string& s) { all(s, P, Q, 0xFFFF); }, decoy_only},
        {"three frames, speed 60, third value 3", [&](std::string& s) { all(s, P, Q, 3, 60, 3); }, "", f.palette,
         f.picture},
        {"speed 0", [&](std::string& s) { all(s, P, Q, 2, 0); }, decoy_only},
        {"speed 61", [&](std::string& s) { all(s, P, Q, 2, 61); }, decoy_only},
        {"third value 4", [&](std::string& s) { all(s, P, Q, 2, 10, 4); }, decoy_only},
        {"palette and picture the same", [&](std::string& s) { all(s, Q, Q); }, decoy_only},
        {"palette all zero", [&](std::string& s) { memset(&s[f.palette], 0, 32); }, decoy_only},
        {"picture of three colours",
         [&](std::string& s) {
             // The bytes alternate between 0x12 and 0x23, so only the values 1, 2 and 3 occur, one
             // short of the four needed.
             for (size_t i = 0; i < 512; i++) s[f.picture + i] = char(0x12 + (i % 2) * 0x11);   // 1,2 / 2,3
         },
         decoy_only},
        {"picture of four colours",
         [&](std::string& s) {
             // 0x12 and 0x34 hold the values 1, 2, 3 and 4 between them, which is just enough.
             for (size_t i = 0; i < 512; i++) s[f.picture + i] = char(i < 256 ? 0x12 : 0x34);
         },
         "", f.palette, f.picture},
        // Sixteen pairs seen before the save tables fill the table: the
        // icon's own pair, seen later, is not counted.
        {"sixteen other pairs first",
         [&](std::string& s) {
             // Descriptions at 0x100 to 0x1F0, each with its own picture address from Q + 16 to Q
             // + 256. Each pair is used once, so none reaches a count of 2.
             for (uint32_t i = 0; i < 16; i++) describe(s, 0x100 + 16 * i, P, Q + 16 * (i + 1));
         },
         no_icon(16)},
        {"cut before the icon", [&](std::string& s) { s.resize(f.palette); }, no_icon(0)},
        {"cut to 16 bytes", [&](std::string& s) { s.resize(16); }, no_icon(0)},
        {"cut to 15 bytes", [&](std::string& s) { s.resize(15); }, no_icon(0)},
        {"empty", [&](std::string& s) { s.clear(); }, no_icon(0)},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the unaltered program, so the changes don't add up.
        std::string s = f.bytes;
        c.alter(s);
        // An exact-size heap copy, so a read past the end is caught by ASan.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[s.size() + (s.empty() ? 1 : 0)]);
        memcpy(copy.get(), s.data(), s.size());
        // Marker values: a refused search must leave both outputs as they were, which is checked
        // at the end of the loop.
        size_t pal = 7, pic = 7;
        std::string err;
        // The empty case passes a null pointer with a size of 0; the search tests the size before
        // it reads.
        int rc = vmuicon_locate_vms(s.empty() ? nullptr : copy.get(), s.size(), L, &pal, &pic, err);
        if (c.err.empty()) {
            EXPECT_EQ(rc, 0) << err;
            EXPECT_EQ(pal, c.palette);
            EXPECT_EQ(pic, c.picture);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(pal, 7u);
            EXPECT_EQ(pic, 7u);
        }
    }
}

// The colour of pixel (x, y) of the first frame, read from the raw palette
// and picture bytes: {red, green, blue, alpha}.
std::array<uint8_t, 4> raw_colour(const std::string& pal_pic, int x, int y) {
    // Works from the packed bytes without calling the converter, so an error there can't hide in
    // the expected value. Pixel (3, 1) is number 35: byte 32 + 17, low nibble.
    uint8_t b = uint8_t(pal_pic[32 + (y * 32 + x) / 2]);
    int index = x % 2 ? b & 15 : b >> 4;
    uint32_t c = le16(pal_pic, size_t(2 * index));
    // Alpha needs no mask, since le16 returns at most 16 bits and the shift leaves four.
    return {uint8_t(((c >> 8) & 15) * 17), uint8_t(((c >> 4) & 15) * 17), uint8_t((c & 15) * 17),
            uint8_t((c >> 12) * 17)};
}

// The .ico d of pal_pic: seven entries in table order, bitmaps below 128
// pixels that hold the nearest-neighbour picture and its mask, PNGs above.
void check_ico(const std::string& pal_pic, const std::string& d, int& transparent, int& opaque) {
    // The 6-byte header and seven directory entries of 16 bytes come to 118, which is also where
    // the first image starts.
    ASSERT_GE(d.size(), 118u);
    // The header of an .ico: a reserved zero, type 1 for an icon, and the number of images.
    EXPECT_EQ(le16(d, 0), 0u);
    EXPECT_EQ(le16(d, 2), 1u);
    ASSERT_EQ(le16(d, 4), 7u);
    // Moves past each image in turn, so a gap, an overlap or a different order shows up as a wrong
    // offset.
    uint32_t next = 118;
    for (int e = 0; e < 7; e++) {
        int s = vmuicon_sizes[e];
        SCOPED_TRACE(s);
        size_t de = 6 + 16 * size_t(e);
        // The width and height fields are single bytes, so 256 does not fit and is written as 0.
        EXPECT_EQ(uint8_t(d[de]), s == 256 ? 0 : s);
        EXPECT_EQ(uint8_t(d[de + 1]), s == 256 ? 0 : s);
        // Covers two bytes at once, the colour count and a reserved byte. One plane and 32 bits
        // per pixel follow.
        EXPECT_EQ(le16(d, de + 2), 0u);
        EXPECT_EQ(le16(d, de + 4), 1u);
        EXPECT_EQ(le16(d, de + 6), 32u);
        uint32_t bytes = le32(d, de + 8), at = le32(d, de + 12);
        EXPECT_EQ(at, next);
        // Added in 64 bits, so a huge offset and length can't wrap round to a small sum and pass.
        ASSERT_LE(uint64_t(at) + bytes, d.size());
        next = at + bytes;
        if (s >= 128) {
            // The PNG images are checked by their 8-byte signature only; their pixels are not
            // decoded here.
            EXPECT_EQ(d.substr(at, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            continue;
        }
        // The mask has one bit per pixel, with rows padded to 4 bytes: 4 bytes at size 16, 8 at
        // size 48.
        size_t mask_row = 4 * size_t((s + 31) / 32);
        // Header, pixels and mask: at size 16 that is 40 + 1,024 + 64 = 1,128 bytes.
        ASSERT_EQ(bytes, 40 + 4u * s * s + s * mask_row);
        EXPECT_EQ(le32(d, at), 40u);
        // The bitmap header gives twice the height, because it counts the colour rows and the mask
        // rows together.
        EXPECT_EQ(le32(d, at + 8), uint32_t(2 * s));
        EXPECT_EQ(le32(d, at + 20), bytes - 40);
        // Nearest neighbour of the 32 x 32 frame, bottom row first, BGRA,
        // and the mask bit set exactly where alpha is 0.
        for (int y = 0; y < s; y++) {
            for (int x = 0; x < s; x++) {
                std::array<uint8_t, 4> want = raw_colour(pal_pic, x * 32 / s, y * 32 / s);
                // Rows are stored bottom up, so picture row 0 is row s - 1 in the file. The mask
                // uses the same order.
                size_t row = size_t(s - 1 - y);
                size_t p = at + 40 + (row * s + x) * 4;
                ASSERT_EQ(uint8_t(d[p]), want[2]) << x << "," << y;
                ASSERT_EQ(uint8_t(d[p + 1]), want[1]) << x << "," << y;
                ASSERT_EQ(uint8_t(d[p + 2]), want[0]) << x << "," << y;
                ASSERT_EQ(uint8_t(d[p + 3]), want[3]) << x << "," << y;
                // The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1.
                uint8_t m = uint8_t(d[at + 40 + size_t(s) * s * 4 + row * mask_row + x / 8]);
                ASSERT_EQ((m >> (7 - x % 8)) & 1, want[3] == 0) << x << "," << y;
                // Counted at size 32 only, where each source pixel appears exactly once.
                if (s == 32) (want[3] ? opaque : transparent)++;
            }
        }
    }
    // Nothing may follow the last image.
    EXPECT_EQ(next, d.size());
}

TEST(VmuIconIco, TheSaveIconInEverySize) {
    const boot_fixture& f = fixture();
    ASSERT_GT(f.bytes.size(), f.picture + 512);
    std::string palette = f.bytes.substr(f.palette, 32);
    // The maker's icon is symmetric; other bytes of the program as a
    // picture show a flipped or transposed copy too.
    for (size_t picture : {f.picture, size_t(0x1000)}) {
        SCOPED_TRACE(picture);
        std::string pal_pic = palette + f.bytes.substr(picture, 512);
        std::optional<std::string> ico =
            vmuicon_make_ico(reinterpret_cast<const uint8_t*>(pal_pic.data()), pal_pic.size(), 1);
        ASSERT_TRUE(ico);
        int transparent = 0, opaque = 0;
        check_ico(pal_pic, *ico, transparent, opaque);
        // The second picture is arbitrary program data, so the counts below would say nothing
        // about it, and it is not written out.
        if (picture != f.picture) continue;
        // The maker's icon has a transparent field around opaque rings.
        EXPECT_GT(transparent, 0);
        EXPECT_GT(opaque, 0);
        std::string out = fixture_path("out");
        // The output folder has to exist before the icon is written into it.
        ASSERT_EQ(mkdir_p(out), 0);
        ASSERT_EQ(write_atomic(path_join(out, "duskmoor.ico"), ico->data(), ico->size()), 0);
    }
}

TEST(VmuIconIco, RefusesBadSizesAndShortInput) {
    std::vector<uint8_t> rgba(32 * 32 * 4, 0x80);
    // Sixteen sizes is the highest count that is accepted; one more is refused in the table below.
    std::vector<int> sixteen(16, 20);
    struct tcase {
        std::vector<int> sizes;
        bool ok;
    };
    // Each limit is tried from both sides: counts of 0 and 17 against 16, sizes 0 and 257 against
    // 1 and 256. A single bad size refuses the list even when the others are good.
    for (const tcase& c : std::vector<tcase>{{{}, false},
                                             {std::vector<int>(17, 16), false},
                                             {{16, 0}, false},
                                             {{257}, false},
                                             {{-1}, false},
                                             {sixteen, true},
                                             {{1, 256}, true}}) {
        SCOPED_TRACE(testing::Message() << c.sizes.size() << " sizes");
        std::optional<std::string> ico =
            vmuicon_make_ico_rgba(rgba.data(), c.sizes.empty() ? nullptr : c.sizes.data(), int(c.sizes.size()));
        ASSERT_EQ(bool(ico), c.ok);
        if (ico) {
            // The directory must hold one entry for each size asked for, repeated sizes included.
            EXPECT_EQ(le16(*ico, 4), c.sizes.size());
        }
    }
    // Exactly one palette and one frame, 544 bytes. One byte less is refused, and so is a claim of
    // two frames, which would need 1,056.
    std::string pal_pic(32 + 512, '\x21');
    EXPECT_FALSE(vmuicon_make_ico(reinterpret_cast<const uint8_t*>(pal_pic.data()), pal_pic.size() - 1, 1));
    EXPECT_FALSE(vmuicon_make_ico(reinterpret_cast<const uint8_t*>(pal_pic.data()), pal_pic.size(), 2));
    EXPECT_FALSE(vmuicon_make_ico(reinterpret_cast<const uint8_t*>(pal_pic.data()), pal_pic.size(), 0));
    // The same bytes with the right frame count are accepted, so the refusals above come from the
    // length and the count and not from the contents.
    EXPECT_TRUE(vmuicon_make_ico(reinterpret_cast<const uint8_t*>(pal_pic.data()), pal_pic.size(), 1));
}

}  // namespace
