// The game data file: its bytes, the header checks, the full check, and
// reading it as a disc image.
#include <cstring>

#include "common/sha256.h"
#include "disc/discdata.h"
#include "disc/discimg_test_util.h"

namespace {

// Bytes are taken from the highest offset down, so the byte at `at` ends up lowest. The cast to
// uint8_t keeps a char above 0x7F from being sign-extended over the bytes already gathered.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}
// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
uint64_t le64(const std::string& s, size_t at) { return le32(s, at) | uint64_t(le32(s, at + 4)) << 32; }
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + size_t(i)] = char(v >> (8 * i));
}
void set64(std::string& s, size_t at, uint64_t v) {
    set32(s, at, uint32_t(v));
    set32(s, at + 4, uint32_t(v >> 32));
}
// A header changed on purpose, with its checksum made to match again.
void reseal(std::string& file) {
    // The field has to be zero before the CRC is taken, because the stored value is defined over
    // the header with this field 0. The string must hold at least 4096 bytes. The table CRC at 60
    // and the digest at 64 are left as they are, so a test can damage those and still pass the
    // header checksum.
    set32(file, 104, 0);
    set32(file, 104, discdata_crc32(0, file.data(), 4096));
}

// The paths of one test disc and the bytes of its tracks. The bytes stay in memory, so a test can
// still compare against them or put a track back after it has changed the files on disk.
struct small_disc {
    std::string dir, gdi, out;
    std::string t1, t2;
};

// A .gdi of a data track of n1 sectors and an audio track of n2.
small_disc make_disc(const char* tag, uint32_t n1, uint32_t n2) {
    small_disc d;
    d.dir = test_temp_dir(tag);
    d.t1 = sector_bytes(n1, 1);
    d.t2 = sector_bytes(n2, 2);
    put_file(path_join(d.dir, "t1.bin"), d.t1);
    // Track 1 starts at 0 in the list, which the game data file records as FAD 150. Type 4 marks
    // it as data, and its sectors are whole 2,352-byte ones.
    std::string text = xprintf("%d\n1 0 4 2352 t1.bin 0\n", n2 ? 2 : 1);
    if (n2) {
        put_file(path_join(d.dir, "t2.raw"), d.t2);
        // Track 2 starts 150 sectors after the end of track 1. That gap takes no room in the game
        // data file: with 40 and 20 sectors, track 2 is listed at 190 (FAD 340), but its first
        // stored sector is 40.
        text += xprintf("2 %u 0 2352 t2.raw 0\n", n1 + 150);
    }
    d.gdi = path_join(d.dir, "d.gdi");
    put_file(d.gdi, text);
    d.out = path_join(d.dir, "d.gwd");
    return d;
}

// Writes the game data file of d and gives back its bytes. A failed write is recorded with EXPECT,
// because the ASSERT macros return without a value and can't be used in a function that returns
// one; the caller then goes on with whatever the file holds.
std::string write_data(const small_disc& d, std::string* digest = nullptr) {
    discimg_ptr img = open_image(d.gdi);
    std::string err;
    EXPECT_EQ(discdata_write(img.get(), d.out, nullptr, digest, err), 0) << err;
    return get_file(d.out);
}

// Expects the header to be refused and gives back the message. A table is passed so that the
// checksum table is checked too, not the header alone.
std::string header_error(const std::string& path) {
    discdata_header h;
    std::vector<uint32_t> table;
    std::string err;
    EXPECT_EQ(discdata_read_header(path, h, &table, err), -1);
    return err;
}

TEST(GameData, TheFileByteByByte) {
    small_disc d = make_disc("gwd-bytes", 7, 0);
    discimg_ptr img = open_image(d.gdi);
    ASSERT_TRUE(img);
    // One block needs one 4-byte entry, so the table ends at 4100 and the data starts at the next
    // multiple of 4096, which is 8192.
    EXPECT_EQ(discdata_size_for(img.get()), 8192u + 7 * 2352);
    std::string digest, err;
    ASSERT_EQ(discdata_write(img.get(), d.out, nullptr, &digest, err), 0) << err;
    std::string f = get_file(d.out);
    ASSERT_EQ(f.size(), 8192u + 7 * 2352);
    EXPECT_EQ(f.substr(0, 8), "GRWLDATA");
    EXPECT_EQ(le32(f, 8), 1u);
    EXPECT_EQ(le32(f, 12), 4096u);
    EXPECT_EQ(le32(f, 16), 1u);
    EXPECT_EQ(le32(f, 20), 16u);
    EXPECT_EQ(le64(f, 24), 8192u);
    EXPECT_EQ(le64(f, 32), 7u * 2352);
    EXPECT_EQ(le64(f, 40), 7u);
    EXPECT_EQ(le64(f, 48), 4096u);
    EXPECT_EQ(le32(f, 56), 1u);
    EXPECT_EQ(le32(f, 60), discdata_crc32(0, f.data() + 4096, 4));
    EXPECT_EQ(digest, sha256_mem(d.t1.data(), d.t1.size()));
    std::string hexed;
    for (int i = 0; i < 32; i++) hexed += xprintf("%02x", uint8_t(f[64 + size_t(i)]));
    EXPECT_EQ(hexed, digest);
    // The length is given explicitly, so the padding NULs are compared; a plain literal would end
    // at the first one.
    EXPECT_EQ(f.substr(96, 8), std::string("gdi\0\0\0\0\0", 8));
    std::string zeroed = f.substr(0, 4096);
    set32(zeroed, 104, 0);
    EXPECT_EQ(le32(f, 104), discdata_crc32(0, zeroed.data(), 4096));
    EXPECT_EQ(f.substr(108, 20), std::string(20, '\0'));
    // The track entry: number, start, length, is_data, sector size, 0, first sector.
    EXPECT_EQ(le32(f, 128), 1u);
    // The track list says 0 and the header stores the FAD, which is 150 higher.
    EXPECT_EQ(le32(f, 132), 150u);
    EXPECT_EQ(le32(f, 136), 7u);
    EXPECT_EQ(le32(f, 140), 1u);
    EXPECT_EQ(le32(f, 144), 2352u);
    EXPECT_EQ(le32(f, 148), 0u);
    EXPECT_EQ(le64(f, 152), 0u);
    // Unused track entries and the rest of the header must be zero, so the same disc gives the
    // same header bytes.
    EXPECT_EQ(f.substr(160, 4096 - 160), std::string(4096 - 160, '\0'));
    // The one block's CRC covers the 7 sectors; zeros up to the data.
    EXPECT_EQ(le32(f, 4096), discdata_crc32(0, d.t1.data(), d.t1.size()));
    EXPECT_EQ(f.substr(4100, 8192 - 4100), std::string(8192 - 4100, '\0'));
    EXPECT_TRUE(f.substr(8192) == d.t1);
    // The CRC is zlib's, and it continues over pieces.
    EXPECT_EQ(discdata_crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(discdata_crc32(discdata_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);

    discdata_header h;
    std::vector<uint32_t> table;
    ASSERT_EQ(discdata_read_header(d.out, h, &table, err), 0) << err;
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.source_kind, "gdi");
    EXPECT_EQ(h.blocks, 1u);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0], le32(f, 4096));
    EXPECT_TRUE(discdata_is(d.out));
    EXPECT_FALSE(discdata_is(d.gdi));
    rm_rf(d.dir);
}

// Bytes the way python3 made the expected values below:
//   x = 2024; per byte: x = (x * 1103515245 + 12345) % 2**32; byte = (x >> 16) & 0xFF
std::vector<uint8_t> lcg_bytes(size_t n) {
    // Unsigned 32-bit arithmetic wraps by itself, which is the % 2**32 of the formula. The first
    // step from 2024 gives x = 131874305; shifted right by 16 that is 2012, whose low byte is
    // 0xDC.
    std::vector<uint8_t> b(n);
    uint32_t x = 2024;
    for (uint8_t& c : b) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return b;
}

// The CRC gives python3's zlib.crc32 values, and the carry-less multiply
// gives the table form's value on every length around its 16- and 64-byte
// steps, at every alignment, from any running value, whole or in pieces.
TEST(GameData, TheCrcOnEveryLengthAndAlignment) {
    // The 64 extra bytes leave room for the offsets: the furthest reads end at 13 + 1048579 =
    // 1048592 here and at 15 + 1048576 in the sweep below.
    const std::vector<uint8_t> b = lcg_bytes((1 << 20) + 64);
    // Fixed answers from another implementation. The lengths 37632 and 301056 are 16 and 128
    // sectors of 2,352 bytes, the size of one checksum block and of one read.
    struct {
        size_t offset, length;
        uint32_t start, crc;   // crc = zlib.crc32(bytes[offset:offset + length], start)
    } const known[] = {
        {0, 0, 0x00000000u, 0x00000000u},         {1, 1, 0x00000000u, 0x82079EB1u},
        {3, 63, 0x00000000u, 0xE29C5F5Fu},        {0, 64, 0x00000000u, 0x931E5AABu},
        {5, 65, 0x12345678u, 0x24CD477Fu},        {15, 127, 0x00000000u, 0x2F19A220u},
        {7, 128, 0xFFFFFFFFu, 0x190FDA86u},       {9, 4095, 0x00000000u, 0xD60A7F59u},
        {2, 37632, 0x00000000u, 0x604EAE9Du},     {11, 301056, 0xDEADBEEFu, 0xC0C14BE5u},
        {13, 1048579, 0x00000000u, 0xF7EEC80Cu},
    };
    // Both forms are held to the fixed answers first, which is what lets the table form serve as
    // the reference in the sweep below.
    for (const auto& k : known) {
        EXPECT_EQ(discdata_crc32(k.start, b.data() + k.offset, k.length), k.crc) << k.offset << "+" << k.length;
        EXPECT_EQ(discdata_crc32_table(k.start, b.data() + k.offset, k.length), k.crc) << k.offset << "+" << k.length;
    }
    // Without the instruction discdata_crc32 is the table form, so the sweep would compare it with
    // itself.
    if (!discdata_crc32_clmul()) GTEST_SKIP() << "this processor has no carry-less multiply";

    std::vector<size_t> lengths;
    // Going up to 300 meets every remainder of 64 after zero, one, two and three full 64-byte
    // steps, and some after four.
    for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
    for (size_t n : {511, 512, 513, 4095, 4096, 4097, 37631, 37632, 37633, 301056, 1 << 20}) lengths.push_back(n);
    int wrong = 0;
    for (size_t n : lengths) {
        // Sixteen neighbouring offsets cover each alignment to 16 bytes, wherever the vector's
        // storage begins.
        for (size_t offset = 0; offset < 16; offset++) {
            const uint8_t* p = b.data() + offset;
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
                const uint32_t want = discdata_crc32_table(start, p, n);
                // The count goes up on every mismatch, but only the first ten are reported, so a
                // broken routine doesn't flood the log. Both checks share the count.
                if (discdata_crc32(start, p, n) != want && wrong++ < 10)
                    ADD_FAILURE() << "length " << n << " at offset " << offset << " from " << start;
                // The cuts fall on and around the 16- and 64-byte steps, so the second piece
                // starts from a running value at an odd place.
                for (size_t cut : {size_t(1), size_t(16), size_t(63), size_t(64), size_t(65), n / 2}) {
                    // A cut past the end would make n - cut wrap to a huge length. For n = 0 only
                    // the n / 2 cut remains, which joins two empty pieces.
                    if (cut > n) continue;
                    if (discdata_crc32(discdata_crc32(start, p, cut), p + cut, n - cut) != want && wrong++ < 10)
                        ADD_FAILURE() << "length " << n << " at offset " << offset << " cut at " << cut;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(GameData, BlockCountsAndTheDataOffset) {
    struct {
        uint32_t sectors;
        uint64_t blocks, data_offset;
    } cases[] = {{16, 1, 8192}, {17, 2, 8192}, {16384, 1024, 8192}, {16385, 1025, 12288}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectors);
        small_disc d = make_disc("gwd-blocks", c.sectors, 0);
        discimg_ptr img = open_image(d.gdi);
        std::string err;
        ASSERT_EQ(discdata_write(img.get(), d.out, nullptr, nullptr, err), 0) << err;
        EXPECT_EQ(file_size_u(d.out), int64_t(c.data_offset + uint64_t(c.sectors) * 2352));
        EXPECT_EQ(file_size_u(d.out), int64_t(discdata_size_for(img.get())));
        discdata_header h;
        std::vector<uint32_t> table;
        ASSERT_EQ(discdata_read_header(d.out, h, &table, err), 0) << err;
        EXPECT_EQ(h.blocks, c.blocks);
        EXPECT_EQ(h.data_offset, c.data_offset);
        // The last block covers what is left.
        uint64_t last = (c.blocks - 1) * 16;
        EXPECT_EQ(table.back(), discdata_crc32(0, d.t1.data() + last * 2352, size_t((c.sectors - last) * 2352)));
        EXPECT_EQ(discdata_verify(d.out, nullptr, nullptr, err), 0) << err;
        rm_rf(d.dir);
    }
}

TEST(GameData, EveryHeaderByteIsChecked) {
    // 60 stored sectors make four blocks: three of 16 and a last one of 12.
    small_disc d = make_disc("gwd-header", 40, 20);
    const std::string good = write_data(d);
    const std::string bad = path_join(d.dir, "bad.gwd");
    // The header alone: its checks come before the file's length is.
    for (size_t at = 0; at < 4096; at++) {
        std::string f = good.substr(0, 4096);
        // Flipping one bit changes every possible byte value, and a CRC-32 notices any single
        // flipped bit. The stored checksum at 104 is covered as well, since it then disagrees with
        // the header.
        f[at] = char(f[at] ^ 0x20);
        put_file(bad, f);
        // The expected message follows the order of the checks: magic, then version, then
        // checksum. A file of another kind or version is therefore named as such and not called
        // damaged by its checksum.
        const char* why = at < 8    ? "it is not a game data file setup wrote"
                          : at < 12 ? "it has an unknown format version"
                                    : "its header is damaged (checksum)";
        ASSERT_EQ(header_error(bad), bad + " is damaged: " + why) << "byte " << at;
    }
    rm_rf(d.dir);
}

// Headers that pass their checksum but not their sense.
TEST(GameData, HeadersThatDoNotAddUp) {
    small_disc d = make_disc("gwd-sense", 40, 20);
    const std::string good = write_data(d);
    const std::string bad = path_join(d.dir, "bad.gwd");
    const std::string adds = "its header does not add up", table = "its track table is damaged";
    // Each change is made to a fresh copy of the good file; `why` is the message after "is
    // damaged: ".
    struct {
        const char* what;
        std::function<void(std::string&)> change;
        std::string why;
    } cases[] = {
        {"no tracks", [](std::string& f) { set32(f, 16, 0); }, adds},
        {"100 tracks", [](std::string& f) { set32(f, 16, 100); }, adds},
        {"8 sectors a block", [](std::string& f) { set32(f, 20, 8); }, adds},
        {"data bytes", [](std::string& f) { set64(f, 32, le64(f, 32) + 1); }, adds},
        {"blocks", [](std::string& f) { set32(f, 56, 3); }, adds},
        {"table offset", [](std::string& f) { set64(f, 48, 8192); }, adds},
        {"data offset inside the table", [](std::string& f) { set64(f, 24, 4096); }, adds},
        {"data offset + data bytes past 2^64",
         [](std::string& f) { set64(f, 24, UINT64_MAX - le64(f, 32) + 4096); }, adds},
        {"sectors x 2352 past 2^64",
         [](std::string& f) {
             // 2^62 x 2352 is 588 x 2^64, which vanishes in 64 bits and leaves 60 x 2352 = 141120,
             // the true size of this file's data.
             uint64_t s = (uint64_t(1) << 62) + 60;   // data bytes would wrap to 60 x 2352
             set64(f, 40, s);
             // The product wraps here on purpose, so a check that only multiplies in 64 bits would
             // find the two fields in agreement.
             set64(f, 32, s * 2352);
         },
         adds},
        {"track number 0", [](std::string& f) { set32(f, 128, 0); }, table},
        {"first stored sector", [](std::string& f) { set64(f, 128 + 32 + 24, 39); }, table},
        {"tracks overlap", [](std::string& f) { set32(f, 128 + 32 + 4, 150 + 39); }, table},
        {"a track past 2^32",
         [](std::string& f) { set32(f, 128 + 32 + 4, UINT32_MAX - 10); }, table},
        {"sector size 2340", [](std::string& f) { set32(f, 128 + 16, 2340); }, table},
        {"lengths and sectors differ",
         [](std::string& f) { set32(f, 128 + 32 + 8, 21); }, "its track table does not match its size"},
        {"a longer file", [](std::string& f) { f += "x"; }, "it is incomplete or has the wrong length (an interrupted install?)"},
        {"cut by one byte", [](std::string& f) { f.pop_back(); },
         "it is incomplete or has the wrong length (an interrupted install?)"},
        {"100 bytes", [](std::string& f) { f.resize(100); }, "it is shorter than its header"},
        {"table", [](std::string& f) { f[4097] ^= 1; }, "its checksum table is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = good;
        c.change(f);
        // The 100-byte file ends before the checksum field at 104, so it can't be resealed. The
        // table lies outside the header, so damaging it leaves the header checksum right.
        if (f.size() >= 4096 && c.why != "its checksum table is damaged") reseal(f);
        put_file(bad, f);
        EXPECT_EQ(header_error(bad), bad + " is damaged: " + c.why);
        std::string err;
        EXPECT_EQ(discdata_verify(bad, nullptr, nullptr, err), -1);
        EXPECT_EQ(err, bad + " is damaged: " + c.why);
        // Reading the header, the full check and opening as a disc image must all refuse the file
        // with the same words.
        EXPECT_EQ(open_error(bad), bad + " is damaged: " + c.why);
    }
    const std::string gone = path_join(d.dir, "gone.gwd");
    // A missing file is reported as one that can't be opened, not as damaged.
    EXPECT_EQ(header_error(gone), "cannot open " + gone);
    std::string err;
    EXPECT_EQ(discdata_verify(gone, nullptr, nullptr, err), -1);
    EXPECT_EQ(err, "cannot open " + gone);
    rm_rf(d.dir);
}

TEST(GameData, ADamagedSectorIsFoundByItsBlock) {
    small_disc d = make_disc("gwd-sector", 40, 20);
    std::string digest;
    std::string f = write_data(d, &digest);
    std::string err, again;
    std::vector<uint64_t> progress;
    ASSERT_EQ(discdata_verify(d.out, [&](uint64_t done, uint64_t total) {
                  EXPECT_EQ(total, 60u * 2352);
                  progress.push_back(done);
                  return 0;
              }, &again, err), 0) << err;
    EXPECT_EQ(again, digest);
    // The last report must reach the total, so a progress display ends at 100 percent.
    EXPECT_EQ(progress.back(), 60u * 2352);

    // Sector 20 (block 1) loses a byte.
    f[8192 + 20 * 2352 + 100] ^= 1;
    put_file(d.out, f);
    discdata_header h;
    // The header is still good, because the changed byte lies among the sectors; with no table
    // asked for, this call looks at the header alone.
    ASSERT_EQ(discdata_read_header(d.out, h, nullptr, err), 0) << err;
    EXPECT_EQ(discdata_verify(d.out, nullptr, nullptr, err), -1);
    // The message names the first sector of the failing block: sector 20 is in block 20 / 16 = 1,
    // which starts at 16.
    EXPECT_EQ(err, d.out + " is damaged: sectors from 16 fail their checksum");

    std::vector<std::string> lines;
    // The sink refers to the local `lines`, so it has to be taken away before the test returns.
    discimg_set_sink([&](std::string_view line) { lines.emplace_back(line); });
    discimg_ptr img = open_image(d.out);
    ASSERT_TRUE(img);
    std::string buf(2352 * 40, '\0');
    // FAD 150 is stored sector 0. These 16 sectors are block 0, which is intact, so a damaged file
    // still opens and reads up to the bad block.
    ASSERT_EQ(discimg_read(img.get(), 150, 16, buf.data(), true), 0);
    EXPECT_EQ(buf.substr(0, 16 * 2352), d.t1.substr(0, 16 * 2352));
    for (int i = 0; i < 2; i++) {
        // Sector 31 itself is unchanged, but it shares block 1 with sector 20, and a block is good
        // or bad as a whole.
        EXPECT_EQ(discimg_read(img.get(), 150 + 31, 1, buf.data(), false), -1);
        EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_DAMAGED);
    }
    // Sector 32 begins block 2. Reading goes on normally there after the failure before it.
    ASSERT_EQ(discimg_read(img.get(), 150 + 32, 8, buf.data(), true), 0);
    EXPECT_EQ(buf.substr(0, 8 * 2352), d.t1.substr(32 * 2352));
    // Both failed reads hit the same block, and the player is told about it once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[disc] " + d.out + " is damaged: sectors 16-31 fail their checksum. Run the game's setup "
                        "again with your disc image (its --setup) to repair the game data.\n");

    // The digest alone differs: only the full check can tell. (The open
    // image would keep the file from being replaced on Windows.)
    img.reset();
    f = write_data(d);
    // Byte 70 lies in the digest field, 64 to 95. The block CRCs still match the sectors, so
    // nothing before the final comparison can object.
    f[70] ^= 1;
    reseal(f);
    put_file(d.out, f);
    EXPECT_EQ(discdata_verify(d.out, nullptr, nullptr, err), -1);
    EXPECT_EQ(err, d.out + " is damaged: its SHA-256 does not match its header");
    discimg_set_sink(nullptr);
    rm_rf(d.dir);
}

TEST(GameData, AMissingOrUnreadableFileIsToldOnce) {
    small_disc d = make_disc("gwd-gone", 40, 20);
    std::string f = write_data(d);
    std::vector<std::string> lines;
    discimg_set_sink([&](std::string_view line) { lines.emplace_back(line); });
    std::string buf(2352 * 40, '\0');

    discimg_ptr img = open_image(d.out);
    ASSERT_TRUE(img);
    EXPECT_EQ(*discimg_file_path(img.get(), 0), d.out);
    // The file goes away after the image was opened but before any sector is read, so the read is
    // where the loss has to show.
    remove_file_u(d.out);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(discimg_read(img.get(), 150, 1, buf.data(), true), -1);
        EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_IO);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[disc] " + d.out + " cannot be opened for reading (it may have been moved, or its drive "
                        "is not connected)\n");
    // Back again: the image reads.
    put_file(d.out, f);
    // The earlier failure must not stick: once the file is back, the same open image reads all of
    // track 1.
    ASSERT_EQ(discimg_read(img.get(), 150, 40, buf.data(), true), 0);
    EXPECT_TRUE(buf == d.t1);

    // Cut short under an open image: blocks 2 and 3 (sectors 32-47 hold
    // the end of track 1 and the start of track 2) can't be read.
    lines.clear();
    img = open_image(d.out);
    ASSERT_TRUE(img);
    // One read succeeds before the cut, so the image has already used the file when it shrinks.
    ASSERT_EQ(discimg_read(img.get(), 150, 1, buf.data(), true), 0);
    // 40 sectors stay: blocks 0 and 1 whole, 8 of block 2's 16 sectors, and nothing of block 3.
    put_file(d.out, f.substr(0, 8192 + 40 * 2352));
    // Sectors 30 to 39 are all still in the file, but block 2 can't be read whole and so can't be
    // checked. The error is one of reading, not of damage.
    EXPECT_EQ(discimg_read(img.get(), 150 + 30, 10, buf.data(), true), -1);
    EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_IO);
    // FAD 340 is the start of track 2, stored sector 40. It lies in block 2 as well, so this
    // second failure adds no second message.
    EXPECT_EQ(discimg_read(img.get(), 150 + 40 + 150, 1, buf.data(), true), -1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[disc] " + d.out + " could not be read at sectors 32-47 (a read error, not a checksum: "
                        "the drive may be busy, disconnected or failing)\n");
    discimg_set_sink(nullptr);
    rm_rf(d.dir);
}

TEST(GameData, AFailedWriteLeavesNothingUnderTheName) {
    small_disc d = make_disc("gwd-fail", 300, 40);
    const std::string old = "an older file";
    // An older file stands under the name throughout; the failures below must leave its bytes
    // alone.
    put_file(d.out, old);
    discimg_ptr img = open_image(d.gdi);
    ASSERT_TRUE(img);
    std::string err;

    // Cancelled from the progress callback.
    int calls = 0;
    // The comparison turns into 0 on the first call, which lets the copy go on, and into 1 on the
    // second, which cancels it.
    EXPECT_EQ(discdata_write(img.get(), d.out, [&](uint64_t, uint64_t) { return ++calls == 2; }, nullptr, err), -2);
    EXPECT_EQ(err, "cancelled");
    EXPECT_EQ(get_file(d.out), old);
    EXPECT_FALSE(path_exists(d.out + ".tmp"));

    // The source goes short while it is copied.
    put_file(path_join(d.dir, "t1.bin"), d.t1.substr(0, 200 * 2352));
    EXPECT_EQ(discdata_write(img.get(), d.out, nullptr, nullptr, err), -1);
    // Sectors are read 128 at a time. The first read fits in the 200 left; the second, sectors 128
    // to 255, does not, and the message names where that read began: 150 + 128 = 278.
    EXPECT_EQ(err, "the disc image cannot be read at FAD 278 (damaged or truncated?)");
    EXPECT_EQ(get_file(d.out), old);
    EXPECT_FALSE(path_exists(d.out + ".tmp"));

    // No folder to write in.
    std::string nowhere = path_join(path_join(d.dir, "no such folder"), "d.gwd");
    EXPECT_EQ(discdata_write(img.get(), nowhere, nullptr, nullptr, err), -1);
    // The message gives the name the caller asked for, without the .tmp ending.
    EXPECT_EQ(err, "cannot write " + nowhere);

    // A null image is refused with the message for one without tracks.
    EXPECT_EQ(discdata_write(nullptr, d.out, nullptr, nullptr, err), -1);
    EXPECT_EQ(err, "the image has no tracks");
#ifndef _WIN32
    // A full disk.
    put_file(path_join(d.dir, "t1.bin"), d.t1);
    // The link stands where the temporary file goes, and /dev/full fails each write with "no space
    // left". Track 1 was put back first, so the source can't be what fails.
    ASSERT_EQ(symlink("/dev/full", (d.out + ".tmp").c_str()), 0);
    EXPECT_EQ(discdata_write(img.get(), d.out, nullptr, nullptr, err), -1);
    EXPECT_EQ(err, "cannot write " + d.out + " (disk full?)");
    EXPECT_EQ(get_file(d.out), old);
    EXPECT_FALSE(path_exists(d.out + ".tmp"));
#endif
    rm_rf(d.dir);
}

// Tracks that overlap or go backwards are refused before anything is
// written (the header reader would refuse the finished file).
TEST(GameData, TracksOutOfOrderAreRefusedFirst) {
    small_disc d = make_disc("gwd-order", 30, 10);
    // In the first list track 1 covers 0 to 29 and track 2 starts on 29, so one sector belongs to
    // both. In the second, track 2 at 0 comes before track 1 at 100.
    struct {
        const char* gdi;
        int track;
    } cases[] = {
        {"2\n1 0 4 2352 t1.bin 0\n2 29 0 2352 t2.raw 0\n", 2},
        {"2\n1 100 4 2352 t1.bin 0\n2 0 0 2352 t2.raw 0\n", 2},
    };
    for (const auto& c : cases) {
        put_file(d.gdi, c.gdi);
        discimg_ptr img = open_image(d.gdi);
        // Such a list still opens as a disc image; it is the writer that turns it down.
        ASSERT_TRUE(img);
        std::string err;
        int calls = 0;
        // The callback counts and answers 0, so a call would show up without cancelling. None may
        // come, since the refusal precedes the copying.
        EXPECT_EQ(discdata_write(img.get(), d.out, [&](uint64_t, uint64_t) { return ++calls, 0; }, nullptr, err), -1);
        EXPECT_EQ(err, xprintf("the disc image's track %d overlaps the track before it or comes before it; make "
                               "the image again from the disc",
                               c.track));
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(path_exists(d.out));
        EXPECT_FALSE(path_exists(d.out + ".tmp"));
    }
    // Touching is fine.
    put_file(d.gdi, "2\n1 0 4 2352 t1.bin 0\n2 30 0 2352 t2.raw 0\n");
    discimg_ptr img = open_image(d.gdi);
    std::string err;
    EXPECT_EQ(discdata_write(img.get(), d.out, nullptr, nullptr, err), 0) << err;
    rm_rf(d.dir);
}

}  // namespace
