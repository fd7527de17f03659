// The zip reader on archives written by Python's zipfile (TUNDREL_TEST_ZIPS).
#include <gtest/gtest.h>

#include <cstring>

#include "common/sys.h"
#include "common/util.h"
#include "setup/zip.h"
#include "tests/run_program.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <zip.h>
#endif

namespace {

// An empty result means the archive directory is not set; SetUp takes it as the sign to skip.
std::string test_zip(const char* name) {
    auto dir = env_nonempty("TUNDREL_TEST_ZIPS");
    return dir ? path_join(host_path(*dir), std::string(name) + ".zip") : "";
}

std::unique_ptr<zipr> open_zip(const std::string& path, std::string& err) {
    file_ptr f = ufopen(path, "rb");
    EXPECT_TRUE(f) << path;
    // The stream moves into the reader, so callers have only the reader to keep alive.
    return f ? zipr_open(std::move(f), err) : nullptr;
}

struct ZipTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        if (test_zip("good").empty()) GTEST_SKIP() << "needs the test archives (run through ctest)";
        dir = test_temp_dir("zip");
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when dir is still empty and there is nothing
        // to remove.
        if (!dir.empty()) rm_rf(dir);
    }
};

TEST_F(ZipTest, ListsEntriesAndExtractsThem) {
    std::string err;
    auto z = open_zip(test_zip("symlink"), err);
    ASSERT_TRUE(z) << err;
    // The flags start false, so an entry missing from the archive fails the test just like one of
    // the wrong kind.
    bool saw_dir = false, saw_link = false, saw_lld = false;
    zip_entry e;
    for (uint64_t i = 0; i < zipr_count(*z); ++i) {
        ASSERT_EQ(zipr_stat(*z, i, e), 0);
        if (e.name == "llvm-mingw-x64/bin/") saw_dir = e.is_dir && !e.is_link;
        if (e.name == "llvm-mingw-x64/bin/link") saw_link = e.is_link && !e.is_dir;
        if (e.name == "llvm-mingw-x64/bin/lld") {
            saw_lld = !e.is_dir && !e.is_link;
            std::string out = path_join(dir, "lld");
            file_ptr f = ufopen(out, "wb");
            ASSERT_TRUE(f);
            EXPECT_EQ(zipr_extract(*z, i, f.get()), 0);
            // zipr_extract neither flushes nor closes its output, so the file is closed here
            // before it is read back.
            f.reset();
            std::string want;
            for (int k = 0; k < 50; ++k) want += "program lld\n";
            EXPECT_EQ(read_all(out).value_or(""), want);
            // The declared size must agree with the real data: 50 lines of 12 bytes, 600 in all.
            EXPECT_EQ(e.size, want.size());
        }
    }
    EXPECT_TRUE(saw_dir);
    EXPECT_TRUE(saw_link);
    EXPECT_TRUE(saw_lld);
    // Valid indexes end at the count minus one, so the count itself must be refused.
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
    // Opening reads the directory, not the entries' data, so a bad checksum shows only when the
    // entry is extracted.
    ASSERT_TRUE(z) << err;
    zip_entry e;
    int failed = 0, good = 0;
    for (uint64_t i = 0; i < zipr_count(*z); ++i) {
        ASSERT_EQ(zipr_stat(*z, i, e), 0);
        if (e.is_dir) continue;
        // Each entry reuses the same file name; opening with "wb" empties it first.
        file_ptr f = ufopen(path_join(dir, "x"), "wb");
        ASSERT_TRUE(f);
        int rc = zipr_extract(*z, i, f.get());
        f.reset();
        if (e.name == "llvm-mingw-x64/bin/lld") failed += rc != 0;
        else good += rc == 0;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_GT(good, 5);
}

#ifndef _WIN32
// Unix zip tools store each file's mode; the compiler's wrappers only run
// when the unpack keeps their run bit. Written with libzip itself, since the
// mode of every entry is the point here.
TEST_F(ZipTest, KeepsOwnerExecuteOnly) {
    // Only the owner's execute bit of a Unix entry counts. Mode 0654 lets the group execute but
    // not the owner, so it gives 0644; 04755 loses its setuid bit and gives 0755. The DOS entry's
    // mode bits are ignored, so it gives 0644.
    struct mode_case {
        const char* name;
        zip_uint8_t os;
        unsigned mode;   // as stored
        unsigned want;   // on disk
    } cases[] = {
        {"llvm-mingw-x64/bin/x86_64-w64-mingw32-clang", ZIP_OPSYS_UNIX, 0100755, 0755},
        {"llvm-mingw-x64/bin/owner-only", ZIP_OPSYS_UNIX, 0100700, 0755},
        {"llvm-mingw-x64/bin/everyone-writes", ZIP_OPSYS_UNIX, 0100777, 0755},
        {"llvm-mingw-x64/README.md", ZIP_OPSYS_UNIX, 0100644, 0644},
        {"llvm-mingw-x64/group-exec", ZIP_OPSYS_UNIX, 0100654, 0644},
        {"llvm-mingw-x64/setuid", ZIP_OPSYS_UNIX, 0104755, 0755},
        {"llvm-mingw-x64/from-dos", ZIP_OPSYS_DOS, 0100755, 0644},
    };
    std::string archive = path_join(dir, "modes.zip");
    int zerr = 0;
    zip_t* w = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    ASSERT_TRUE(w) << zerr;
    for (const mode_case& c : cases) {
        // Each entry contains its own name, which lets the loop below check the data as well.
        // libzip does not copy this buffer and reads it in zip_close; the names are literals, so
        // they live long enough.
        zip_source_t* src = zip_source_buffer(w, c.name, strlen(c.name), 0);
        zip_int64_t i = zip_file_add(w, c.name, src, 0);
        ASSERT_GE(i, 0) << c.name;
        // The Unix mode belongs in the upper 16 bits: 0100755 is 0x81ED and is stored as
        // 0x81ED0000.
        ASSERT_EQ(zip_file_set_external_attributes(w, zip_uint64_t(i), 0, c.os, zip_uint32_t(c.mode) << 16), 0);
    }
    ASSERT_EQ(zip_close(w), 0);

    // A restrictive umask must not matter: the mode is set, not masked.
    struct umask_guard {
        // Under this mask a new file starts without group and other rights, so 0755 or 0644 can
        // only come from setting the mode explicitly. The destructor restores the old mask even
        // when an ASSERT leaves the test early.
        mode_t old = umask(077);
        ~umask_guard() { umask(old); }
    } guard;
    std::string err;
    auto z = open_zip(archive, err);
    ASSERT_TRUE(z) << err;
    zip_entry e;
    // Entries keep the order in which they were added, so index i also selects the matching case.
    for (uint64_t i = 0; i < zipr_count(*z); ++i) {
        ASSERT_EQ(zipr_stat(*z, i, e), 0);
        std::string out = path_join(dir, "file" + std::to_string(i));
        file_ptr f = ufopen(out, "wb");
        ASSERT_TRUE(f);
        EXPECT_EQ(zipr_extract(*z, i, f.get()), 0);
        f.reset();
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        // The mask 07777 includes the setuid, setgid and sticky bits, so one carried over from the
        // archive would fail here.
        EXPECT_EQ(st.st_mode & 07777, cases[i].want) << e.name;
        EXPECT_EQ(read_all(out).value_or(""), e.name);
    }
}
#endif

}  // namespace
