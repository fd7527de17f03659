// The zip reader on archives written by Python's zipfile (TUNDREL_TEST_ZIPS).
#include <gtest/gtest.h>

#include "common/sys.h"
#include "common/util.h"
#include "setup/zip.h"
#include "tests/run_program.h"

namespace {

std::string test_zip(const char* name) {
    auto dir = env_nonempty("TUNDREL_TEST_ZIPS");
    return dir ? path_join(host_path(*dir), std::string(name) + ".zip") : "";
}

std::unique_ptr<zipr> open_zip(const std::string& path, std::string& err) {
    FILE* f = ufopen(path, "rb");
    EXPECT_TRUE(f) << path;
    return f ? zipr_open(f, err) : nullptr;
}

struct ZipTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        if (test_zip("good").empty()) GTEST_SKIP() << "needs the test archives (run through ctest)";
        dir = test_temp_dir("zip");
    }
    void TearDown() override {
        if (!dir.empty()) rm_rf(dir);
    }
};

TEST_F(ZipTest, ListsEntriesAndExtractsThem) {
    std::string err;
    auto z = open_zip(test_zip("symlink"), err);
    ASSERT_TRUE(z) << err;
    bool saw_dir = false, saw_link = false, saw_lld = false;
    zip_entry e;
    for (uint64_t i = 0; i < zipr_count(*z); ++i) {
        ASSERT_EQ(zipr_stat(*z, i, e), 0);
        if (e.name == "llvm-mingw-x64/bin/") saw_dir = e.is_dir && !e.is_link;
        if (e.name == "llvm-mingw-x64/bin/link") saw_link = e.is_link && !e.is_dir;
        if (e.name == "llvm-mingw-x64/bin/lld") {
            saw_lld = !e.is_dir && !e.is_link;
            std::string out = path_join(dir, "lld");
            FILE* f = ufopen(out, "wb");
            ASSERT_TRUE(f);
            EXPECT_EQ(zipr_extract(*z, i, f), 0);
            fclose(f);
            std::string want;
            for (int k = 0; k < 50; ++k) want += "program lld\n";
            EXPECT_EQ(read_all(out).value_or(""), want);
            EXPECT_EQ(e.size, want.size());
        }
    }
    EXPECT_TRUE(saw_dir);
    EXPECT_TRUE(saw_link);
    EXPECT_TRUE(saw_lld);
    EXPECT_NE(zipr_stat(*z, zipr_count(*z), e), 0);
}

TEST_F(ZipTest, DamagedArchivesAreRefused) {
    std::string err;
    EXPECT_FALSE(open_zip(test_zip("truncated"), err));
    EXPECT_FALSE(err.empty());

    std::string text = path_join(dir, "not.zip");
    ASSERT_EQ(write_all(text, "just some text, no zip here\n", 28), 0);
    EXPECT_FALSE(open_zip(text, err));

    // The archive opens, but the damaged entry's checksum fails.
    auto z = open_zip(test_zip("badcrc"), err);
    ASSERT_TRUE(z) << err;
    zip_entry e;
    int failed = 0, good = 0;
    for (uint64_t i = 0; i < zipr_count(*z); ++i) {
        ASSERT_EQ(zipr_stat(*z, i, e), 0);
        if (e.is_dir) continue;
        FILE* f = ufopen(path_join(dir, "x"), "wb");
        ASSERT_TRUE(f);
        int rc = zipr_extract(*z, i, f);
        fclose(f);
        if (e.name == "llvm-mingw-x64/bin/lld") failed += rc != 0;
        else good += rc == 0;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_GT(good, 5);
}

}  // namespace
