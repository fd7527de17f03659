// tundrel-setup --make-manifest, run as a program: the same document for
// every form of an image, matching what xorriso and sha256sum see, and the
// reader's message with exit code 2 for a damaged image.
#include <gtest/gtest.h>

#include "common/util.h"
#include "tests/run_program.h"

namespace {

const std::string SETUP = host_path(TUNDREL_SETUP_EXE);
const std::string ISO = host_path(TUNDREL_ISO_FIXTURES);

std::string fixture(const std::string& rel) {
    std::string p = path_join(ISO, rel);
    EXPECT_TRUE(path_exists(p)) << p << " is missing: the fixture step (disc_iso_images) makes it";
    return p;
}

TEST(MakeManifest, SameDocumentForEveryFormOfTheImage) {
    run_result gdi = run_program(SETUP, {"--make-manifest", fixture("maker/gdi/d2 (Disc 1)/d2 (Disc 1).gdi")});
    ASSERT_EQ(gdi.code, 0) << gdi.err;
    EXPECT_EQ(gdi.err, "");
    for (const char* p : {"maker/cue/d2 (Disc 1).cue", "maker/chd/d2 (Disc 1).chd", "maker/chd-cdzl/d2 (Disc 1).chd"}) {
        run_result r = run_program(SETUP, {"--out", "ignored", "--make-manifest", fixture(p), "--bogus"});
        EXPECT_EQ(r.code, 0) << p << ": " << r.err;
        EXPECT_EQ(r.out, gdi.out) << p;
    }
    // Every line of xorriso's view appears as a file line, in its order.
    auto oracle = read_all(fixture("maker/oracle.txt"));
    ASSERT_TRUE(oracle);
    std::string want;
    size_t at = 0;
    int files = 0;
    while (at < oracle->size()) {
        size_t nl = oracle->find('\n', at);
        std::string line = oracle->substr(at, nl - at);
        at = nl + 1;
        size_t a = line.find('|'), b = line.rfind('|');
        want += "    {\"path\": \"" + line.substr(0, a) + "\", \"size\": " + line.substr(a + 1, b - a - 1) +
                ", \"sha256\": \"" + line.substr(b + 1) + "\"}";
        want += at < oracle->size() ? ",\n" : "\n";
        ++files;
    }
    ASSERT_GT(files, 50);
    size_t list = gdi.out.find("  \"files\": [\n");
    ASSERT_NE(list, std::string::npos) << gdi.out;
    EXPECT_EQ(gdi.out.substr(list), "  \"files\": [\n" + want + "  ]\n}\n");
    EXPECT_EQ(gdi.out.rfind("{\n  \"disc\": {\"product\": \"MK-51036\", \"version\": \"V1.000\", ", 0), 0u);
}

TEST(MakeManifest, DamagedImagesExitWithTwo) {
    std::string dir = test_temp_dir("manifest");
    std::string src = fixture("direct/plain");
    for (const char* t : {"track01.bin", "track02.raw", "disc.gdi"})
        ASSERT_EQ(copy_file_u(path_join(src, t), path_join(dir, t)), 0);
    std::string gdi = path_join(dir, "disc.gdi");

    // No track 3 file at all, then one whose file system is cut off.
    run_result r = run_program(SETUP, {"--make-manifest", gdi});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("track03.iso"), std::string::npos) << r.err;

    auto t3 = read_all(path_join(src, "track03.iso"));
    ASSERT_TRUE(t3);
    ASSERT_EQ(write_all(path_join(dir, "track03.iso"), t3->data(), 17 * 2048), 0);
    r = run_program(SETUP, {"--make-manifest", gdi});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The image's file system could not be read (a damaged or incomplete image).\n");

    r = run_program(SETUP, {"--make-manifest", path_join(dir, "none.chd")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    rm_rf(dir);
}

}  // namespace
