/*
 * Tests the boot header parser on headers built in memory, and the reader on disc images. The
 * in-memory tests need no files. The others take their images from the folder named by
 * TUNDREL_ISO_FIXTURES and open them with discimg_open before calling disc_read_ip. The refusal
 * test writes its own track sheets around copies of those tracks.
 */
#include "disc/ipbin.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disc/discimg_test_util.h"

static std::string iso_fixtures() {
    const char* d = getenv("TUNDREL_ISO_FIXTURES");
    // An unset and an empty variable count the same. The failure is recorded here, but the caller
    // goes on with an empty path.
    if (!d || !*d) {
        ADD_FAILURE() << "TUNDREL_ISO_FIXTURES is not set: run the disc tests through ctest";
        return std::string();
    }
    return host_path(d);
}

// A 256-byte header, the least disc_parse_ip needs, filled with spaces so that fields not set here
// come out empty. hw is copied over the start without its ending NUL.
static std::string header(const char* hw = "SEGA SEGAKATANA ") {
    std::string h(256, ' ');
    memcpy(&h[0], hw, strlen(hw));
    memcpy(&h[0x20], "1A2B GD-ROM2/4  ", 16);
    // These 16 bytes fill two fields: 10 for the product number and 6 for the version.
    memcpy(&h[0x40], "MK-51036  V1.000", 16);
    memcpy(&h[0x50], "19991207        ", 16);
    memcpy(&h[0x60], "1ST_READ.BIN    ", 16);
    return h;
}

TEST(IpBin, FieldsAreCutCleanedAndChecked) {
    disc_ip ip;
    std::string err;
    std::string h = header();
    memcpy(&h[0x80], "D2\x01 TITLE", 9);
    // The other 7 bytes of the area field stay spaces and are trimmed, which leaves "U".
    h[0x30] = 'U';
    ASSERT_EQ(disc_parse_ip(reinterpret_cast<const uint8_t*>(h.data()), ip, err), 0) << err;
    EXPECT_EQ(ip.hardware_id, "SEGA SEGAKATANA");
    EXPECT_EQ(ip.product_number, "MK-51036");
    EXPECT_EQ(ip.version, "V1.000");
    EXPECT_EQ(ip.release_date, "19991207");
    EXPECT_EQ(ip.boot_file, "1ST_READ.BIN");
    EXPECT_EQ(ip.device_info, "1A2B GD-ROM2/4");
    EXPECT_EQ(ip.area_symbols, "U");
    EXPECT_EQ(ip.title, "D2? TITLE");   // a control byte becomes '?'

    h = header("SEGA SEGAKATANA\0");   // NUL padding passes as a space would
    h[0x80] = ' ';
    ASSERT_EQ(disc_parse_ip(reinterpret_cast<const uint8_t*>(h.data()), ip, err), 0) << err;
    EXPECT_EQ(ip.title, "");   // 128 spaces

    // A letter in the 16th place, a missing last letter and lower case: the id must match exactly
    // once trimmed.
    for (const char* hw : {"SEGA SEGAKATANAX", "SEGA SEGAKATAN  ", "sega segakatana "}) {
        err.clear();
        h = header(hw);
        EXPECT_EQ(disc_parse_ip(reinterpret_cast<const uint8_t*>(h.data()), ip, err), -1) << hw;
        EXPECT_EQ(err, "This is not a Dreamcast disc image (no SEGA SEGAKATANA header).");
    }
}

TEST(IpBin, ReadsTheMakersHeader) {
    std::string fx = iso_fixtures();
    std::string err;
    // The same disc as .gdi, .cue and .chd, and a further .gdi image, must give the same main
    // fields.
    for (std::string p : {"maker/gdi/d2 (Disc 1)/d2 (Disc 1).gdi", "maker/cue/d2 (Disc 1).cue",
                          "maker/chd/d2 (Disc 1).chd", "direct/plain/disc.gdi"}) {
        discimg_ptr img = discimg_open(path_join(fx, p), err);
        ASSERT_TRUE(img) << p << ": " << err;
        disc_ip ip;
        ASSERT_EQ(disc_read_ip(img.get(), ip, err), 0) << p << ": " << err;
        EXPECT_EQ(ip.product_number, "MK-51036") << p;
        EXPECT_EQ(ip.version, "V1.000") << p;
        EXPECT_EQ(ip.boot_file, "1ST_READ.BIN") << p;
        // The text before GD-ROM1/4 isn't fixed here, so this looks for the part and not for the
        // whole field.
        EXPECT_NE(ip.device_info.find("GD-ROM1/4"), std::string::npos) << ip.device_info;
        EXPECT_EQ(ip.release_date.size(), 8u);
        EXPECT_FALSE(ip.title.empty());
    }
}

// The high-density track must exist, start at LBA 45000 and hold data; else
// nothing is read.
TEST(IpBin, RefusesImagesWithoutAHighDensityDataTrack) {
    std::string fx = iso_fixtures();
    std::string dir = test_temp_dir("ipbin");
    std::string src = path_join(fx, "maker/gdi/d2 (Disc 1)");
    for (const char* t : {"track01.bin", "track02.raw", "track03.bin"})
        ASSERT_EQ(copy_file_u(path_join(src, t), path_join(dir, t)), 0);
    // In turn: an audio track at 45000, a data track two sectors late at 45002, and no third
    // track.
    const char* sheets[] = {
        "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n3 45000 0 2352 track03.bin 0\n",
        "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n3 45002 4 2352 track03.bin 0\n",
        "2\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n",
    };
    for (const char* sheet : sheets) {
        put_file(path_join(dir, "x.gdi"), sheet);
        std::string err;
        discimg_ptr img = discimg_open(path_join(dir, "x.gdi"), err);
        // The sheets are valid as images, so opening succeeds and the refusal has to come from
        // disc_read_ip.
        ASSERT_TRUE(img) << err;
        // The counters are taken before the call and again after it, so the 0 expected below
        // speaks for disc_read_ip.
        discimg_times_take(nullptr);
        disc_ip ip;
        EXPECT_EQ(disc_read_ip(img.get(), ip, err), -1) << sheet;
        EXPECT_EQ(err, "This image has no GD-ROM high-density data track (LBA 45000): it is not a Dreamcast "
                       "GD-ROM image.");
        discimg_times t;
        discimg_times_take(&t);
        EXPECT_EQ(t.requests, 0u);
    }
}
