/*
 * Checks the text buffer, UTF-8 cutting, path text and file operations of the layer, the file part
 * against real folders on disk. Tests built on the Files fixture work in a temporary folder that
 * SetUp obtains and TearDown deletes with rm_rf, so that call is checked again after each of them.
 * Test paths are mostly written with '/' and pass through at, which puts them below that folder
 * with the platform's separator. The helpers put and read_or go through write_all and read_all, so
 * a fault in those two shows up in many tests at once. Write failures are provoked through the
 * global g_fail_write_path, which must be empty again before the next test.
 */
#include "common/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "common/sha256.h"
#include "common/sys.h"
#include "tests/file_links.h"
#include "tests/run_program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Our separator in place of every '/' of a test's literal path.
std::string P(std::string s) {
    // A '\' in the literal is left as it is, so tests of mixed separators write them out without
    // this helper.
    for (char& c : s)
        if (c == '/') c = PATH_SEP;
    return s;
}

// A file that can't be read becomes a text that no test writes, so a comparison fails with a
// readable message instead of reading an empty optional.
std::string read_or(const std::string& path, const char* missing = "(missing)") {
    return read_all(path).value_or(missing);
}

// A fatal gtest assertion needs a function that returns void, and it leaves only this helper: the
// calling test records the failure and goes on.
void put(const std::string& path, std::string_view text) {
    ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
}

bool make_read_only(const std::string& path) {
#ifdef _WIN32
    return SetFileAttributesW(u2w(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
    return chmod(path.c_str(), 0444) == 0;
#endif
}

// Sets a file's last-write time given as Unix seconds and nanoseconds.
bool set_mtime(const std::string& path, int64_t sec, long nsec) {
#ifdef _WIN32
    // Test paths are absolute; the prefix lets this one be long too.
    std::wstring w = L"\\\\?\\" + u2w(path);
    // Asks only for the right to change attributes. Without FILE_FLAG_BACKUP_SEMANTICS this opens
    // files, not folders.
    HANDLE h = CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Moves the Unix epoch back to 1601 and counts in 100 ns units; a rest below 100 ns is
    // dropped. For 946684800 s and 500000000 ns this is 12591158400 * 10000000 + 5000000 =
    // 125911584005000000.
    uint64_t t = uint64_t(sec + 11644473600LL) * 10000000ULL + uint64_t(nsec / 100);
    FILETIME ft{DWORD(t), DWORD(t >> 32)};
    bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
    CloseHandle(h);
    return ok;
#else
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    return utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
#endif
}

// Gives each test its folder and clears up after it, also when the test stopped early at a fatal
// assertion.
class Files : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_temp_dir("util");
        // After a fatal failure here gtest does not run the test body, so nothing is written below
        // a folder that isn't there.
        ASSERT_TRUE(path_is_dir(dir));
    }
    void TearDown() override {
        // The seam is global and would outlive a test that stopped before clearing it, making
        // matching writes of later tests fail.
        g_fail_write_path.clear();
        // Only 0 passes, so a test that makes links which rm_rf leaves in place has to drop them
        // itself before it ends.
        EXPECT_EQ(rm_rf(dir), 0);
        EXPECT_FALSE(path_exists(dir));
    }
    std::string at(const std::string& rel) { return path_join(dir, P(rel)); }
};

}  // namespace

// ---- text buffer and formatting ---------------------------------------------

TEST(TextBuffer, GrowsFrom256ByDoubling) {
    sb b;
    // Four characters and the terminator need 5 bytes; sb_grow starts at 128 and doubles at least
    // once, which gives 256.
    EXPECT_EQ(sb_printf(b, "%s-%d", "ab", 7), 4);
    EXPECT_EQ(b.capacity, 256u);
    EXPECT_STREQ(b.buf, "ab-7");

    sb c;
    std::string first(200, 'x'), more(300, 'y');
    sb_add(c, first);
    // 200 bytes and the terminator are 201, still within the first allocation.
    EXPECT_EQ(c.capacity, 256u);
    sb_add(c, more);   // 501 bytes with the terminator: 256 -> 512
    EXPECT_EQ(c.capacity, 512u);
    sb_add(c, std::string(600, 'z'));   // 1101 -> 1024 -> 2048
    EXPECT_EQ(c.capacity, 2048u);
    EXPECT_EQ(c.len, 1100);
    EXPECT_EQ(c.view(), first + more + std::string(600, 'z'));
    EXPECT_EQ(c.buf[c.len], '\0');

    sb d;
    sb_addn(d, "", 0);   // even an empty append leaves a terminated buffer
    ASSERT_NE(d.buf, nullptr);
    EXPECT_EQ(d.capacity, 256u);
    EXPECT_EQ(d.buf[0], '\0');
}

TEST(TextBuffer, HoldsNulsAndMoves) {
    sb b;
    sb_addn(b, "a\0b", 3);
    // vsnprintf counts the NUL written by "%c" as one character, so len goes from 3 to 4, where a
    // length taken with strlen would stop at 1.
    sb_printf(b, "%c", 0);
    EXPECT_EQ(b.len, 4);
    EXPECT_EQ(b.str(), std::string("a\0b\0", 4));
    EXPECT_EQ(b.buf[4], '\0');

    // The move takes over the pointer and leaves b all-zero, a valid empty buffer, so the two
    // destructors don't free the same memory.
    sb m(std::move(b));
    EXPECT_EQ(b.buf, nullptr);
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(m.len, 4);
    sb n;
    // Gives n memory of its own, so the assignment below has to free that before it takes over
    // m's.
    sb_add(n, "old");
    n = std::move(m);
    EXPECT_EQ(n.str(), std::string("a\0b\0", 4));
    sb_free(n);
    EXPECT_EQ(n.buf, nullptr);
    EXPECT_EQ(n.len, 0);
    EXPECT_EQ(n.capacity, 0u);
    sb_add(n, "again");   // usable after sb_free
    EXPECT_EQ(n.str(), "again");
}

TEST(TextBuffer, PrintfLongAndXprintf) {
    std::string big(100000, 'q');
    sb b;
    sb_add(b, "<");
    // The result counts only what this call appends: 100000 + 1 + 5 characters, without the "<"
    // already there. 2.25 is exact in binary and lies midway between 2.2 and 2.3; the even digit
    // is expected.
    EXPECT_EQ(sb_printf(b, "%s>%05.1f", big.c_str(), 2.25), 100006);
    EXPECT_EQ(b.view(), "<" + big + ">002.2");
    EXPECT_EQ(xprintf("%s|%lld|%s", "x", (long long)-5, big.c_str()), "x|-5|" + big);
    // A measured length of 0 takes the early return in xvprintf, the same one a formatting error
    // takes.
    EXPECT_EQ(xprintf("%s", ""), "");
}

TEST(Utf8, PrefixNeverCutsASequence) {
    // max and want count bytes. For two euro signs and max 5, the first ends at 3 and the second
    // would end at 6, so the prefix is 3. In "\xED\xA0\x80x" the second byte is above 0x9F, the
    // limit after 0xED, so the bytes count singly and 2 of them fit.
    struct {
        std::string s;
        size_t max, want;
    } cases[] = {
        {"abc", 10, 3},
        {"abc", 2, 2},
        {"a\xC3\xA9", 2, 1},              // é is two bytes
        {"a\xC3\xA9", 3, 3},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},   // €€
        {"\xF0\x9F\x98\x80!", 3, 0},          // U+1F600
        {"\xF0\x9F\x98\x80!", 4, 4},
        {"\xFF\xFE\xFD", 2, 2},               // invalid bytes count singly
        {"a\xE2\x82", 2, 2},                  // a cut-off sequence is invalid bytes
        {"\xC3(", 1, 1},                      // a lead byte without its follower
        {"\xED\xA0\x80x", 2, 2},              // an encoded surrogate is not a character
        {"", 0, 0},
        {"x", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_prefix_len(c.s, c.max), c.want) << testing::PrintToString(c.s) << " max " << c.max;
        // Cuts a copy, since the cases are const, and checks that utf8_cut keeps just the bytes
        // utf8_prefix_len measured.
        std::string t = c.s;
        utf8_cut(t, c.max);
        EXPECT_EQ(t, c.s.substr(0, c.want));
    }
}

// ---- paths ------------------------------------------------------------------

TEST(Paths, JoinAndDir) {
    const std::string sep(1, PATH_SEP);
    // Only the last character of a decides whether a separator is added, and either kind counts on
    // both platforms: "dir\\" keeps its own even on Linux. An empty b still leaves the separator
    // at the end.
    struct {
        std::string a, b, want;
    } joins[] = {
        {"", "name", "name"},
        {"dir", "name", "dir" + sep + "name"},
        {"dir\\", "name", "dir\\name"},
        {"dir/", "name", "dir/name"},
        {"C:", "x", "C:" + sep + "x"},
        {"a", "", "a" + sep},
    };
    for (const auto& j : joins) EXPECT_EQ(path_join(j.a, j.b), j.want) << j.a << " + " << j.b;

    // The cut is at the last separator of either kind, which goes too. So "a/b/" loses only its
    // end, and "/file" gives an empty text, one of the cases that stop the climb in mkdir_p.
    struct {
        std::string path, want;
    } dirs[] = {
        {"name", ""},
        {"C:\\file", "C:"},
        {"/file", ""},
        {"a\\b/c", "a\\b"},
        {"a/b\\c", "a/b"},
        {"a/b/", "a/b"},
        {"", ""},
    };
    for (const auto& d : dirs) EXPECT_EQ(path_dir(d.path), d.want) << d.path;
}

TEST(Paths, AbsCollapsesDotsAgainstTheCurrentFolder) {
    // The expected results are built on this, so the test does not depend on the folder it is
    // started from.
    std::string cwd = path_abs(".");
    EXPECT_TRUE(path_is_dir(cwd));
    struct {
        std::string in, want;
    } cases[] = {
        {"x", path_join(cwd, "x")},
        {P("a/./b/../c"), path_join(path_join(cwd, "a"), "c")},
        {"a\\b", path_join(path_join(cwd, "a"), "b")},   // both separators on input
        {P("a//b"), path_join(path_join(cwd, "a"), "b")},
    };
    for (const auto& c : cases) EXPECT_EQ(path_abs(c.in), c.want) << c.in;
    EXPECT_EQ(path_abs(path_join(cwd, "..")), path_dir(cwd));
    // An absolute path must come back unchanged when it is made absolute once more.
    EXPECT_EQ(path_abs(path_abs("q")), path_abs("q"));
    EXPECT_EQ(path_abs(""), "");
#ifndef _WIN32
    // The first ".." undoes "a", the second has nothing above the root to go to and stays there,
    // then "b" follows.
    EXPECT_EQ(path_abs("/a/../../b/."), "/b");
    EXPECT_EQ(path_abs("/"), "/");
#endif
}

TEST(Paths, ExeDirHoldsTheTestProgram) {
    std::string d = exe_dir();
    EXPECT_TRUE(path_is_dir(d)) << d;
    // Ties the test to the program's file name: if the test program is renamed, this text has to
    // change with it.
    EXPECT_TRUE(path_exists(path_join(d, exe_name("common_tests")))) << d;
}

// ---- files ------------------------------------------------------------------

// Every file operation, on a non-ASCII folder and on a path longer than
// MAX_PATH.
class FileNames : public Files, public ::testing::WithParamInterface<const char*> {};

// Each step works on the files the step before it left behind, so the order matters: make the
// folder, write, stamp the time, append, replace, copy, move, hash, delete.
TEST_P(FileNames, EveryOperationWorks) {
    std::string top, base;
    if (std::string(GetParam()) == "long") {
        // top is the outermost folder of the chain, so that one rm_rf(top) at the end removes all
        // of it. Each of the six folders adds a separator and 53 characters, 324 in all, and the
        // last part 6 bytes more, which takes base past 330.
        top = base = path_join(dir, "00-" + std::string(50, 'd'));
        for (int i = 1; i < 6; ++i) base = path_join(base, xprintf("%02d-%s", i, std::string(50, 'd').c_str()));
        base = path_join(base, "\xC3\xA9t\xC3\xA9");
        ASSERT_GT(base.size(), 330u);
    } else {
        top = at("Zo\xC3\xAB");
        base = at(GetParam());
    }
    ASSERT_FALSE(path_exists(base));
    ASSERT_EQ(mkdir_p(base), 0) << base;
    EXPECT_TRUE(path_is_dir(base));
    EXPECT_EQ(mkdir_p(base), 0);

    std::string f = path_join(base, "Datei \xE2\x82\xAC.bin");
    std::string data = "first\0second", more(300000, '\x7f');
    // A line end shows up any text-mode translation: on Windows it would land as two bytes, and
    // the size and content checks below would fail.
    data.push_back('\n');
    put(f, data);
    EXPECT_TRUE(path_exists(f));
    EXPECT_FALSE(path_is_dir(f));
    EXPECT_EQ(file_size_u(f), int64_t(data.size()));
    EXPECT_EQ(read_or(f), data);
    ASSERT_TRUE(set_mtime(f, 946684800, 500000000));   // 2000-01-01 00:00:00.5 UTC
    // The half second must survive as 5000000 units of 100 ns, so a time kept in whole seconds
    // fails here.
    EXPECT_EQ(file_mtime_u(f), (946684800LL + 11644473600LL) * 10000000LL + 5000000LL);

    {
        // The inner scope closes the stream before the file is read back and later replaced.
        file_ptr a(ufopen(f, "ab"));
        ASSERT_TRUE(a);
        ASSERT_EQ(fwrite(more.data(), 1, more.size(), a.get()), more.size());
        EXPECT_EQ(file_sync(a.get()), 0);
    }
    EXPECT_EQ(read_or(f), data + more);

    EXPECT_EQ(write_atomic(f, "new", 3), 0);
    EXPECT_EQ(read_or(f), "new");
    EXPECT_FALSE(path_exists(f + ".tmp"));

    std::string g = path_join(base, "\xCE\xA9-copy");
    EXPECT_EQ(copy_file_u(f, g), 0);
    EXPECT_EQ(read_or(g), "new");
    EXPECT_EQ(read_or(f), "new");

    std::string h = path_join(base, "moved");
    put(h, "to be replaced");
    // The target exists already and must be replaced; a retry count of 0 still allows one try.
    EXPECT_EQ(move_replace(g, h, 0), 0);
    EXPECT_FALSE(path_exists(g));
    EXPECT_EQ(read_or(h), "new");

    std::string hex;
    // Hashing takes a file name as well, so it has to cope with the same non-ASCII and long paths.
    EXPECT_EQ(sha256_file(h, hex), 0);
    EXPECT_EQ(hex, sha256_mem("new", 3));

    EXPECT_EQ(remove_file_u(h), 0);
    EXPECT_FALSE(path_exists(h));

    EXPECT_EQ(rm_rf(top), 0);
    EXPECT_FALSE(path_exists(f));
    EXPECT_FALSE(path_exists(top));
}

// The first value is a path relative to the test folder; "long" is only a mark that makes the test
// build its own path.
INSTANTIATE_TEST_SUITE_P(Names, FileNames, ::testing::Values("Zo\xC3\xAB/Spiele/\xCE\xA9mega", "long"));

TEST_F(Files, MkdirP) {
    EXPECT_EQ(mkdir_p(""), 0);
    EXPECT_EQ(mkdir_p(P("/")), 0);
#ifdef _WIN32
    EXPECT_EQ(mkdir_p(path_abs(".").substr(0, 3)), 0);   // the root of the current drive
#endif
    // path_dir of "a/b/c/" is "a/b/c", so mkdir_p lists that folder twice. The second attempt
    // finds it there, which does no harm because only the final path_is_dir check decides the
    // result.
    EXPECT_EQ(mkdir_p(at("a/b/c/")), 0);
    EXPECT_TRUE(path_is_dir(at("a/b/c")));

    put(at("file"), "x");
    EXPECT_EQ(mkdir_p(at("file")), -1);        // a file holds the name
    // None of the folders below a file can be made; the single attempts report nothing, and the
    // check at the end turns that into -1.
    EXPECT_EQ(mkdir_p(at("file/sub/deeper")), -1);
    EXPECT_EQ(read_or(at("file")), "x");
}

TEST_F(Files, ReadAllWriteAllAndSizes) {
    put(at("empty"), "");
    // An empty file gives an empty string, which has to stay distinct from the empty optional of a
    // missing file.
    auto e = read_all(at("empty"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), 0u);
    EXPECT_EQ(e->c_str()[0], '\0');
    EXPECT_EQ(file_size_u(at("empty")), 0);

    EXPECT_FALSE(read_all(at("missing")));
    // A folder must not pass for an empty file, whether the open or the first read is what fails.
    EXPECT_FALSE(read_all(dir));
    EXPECT_EQ(file_size_u(at("missing")), -1);
    EXPECT_EQ(file_mtime_u(at("missing")), -1);
    EXPECT_EQ(write_all(at("no/such/folder/f"), "x", 1), -1);

    // A name with a NUL inside must not reach the system cut short.
    put(at("a"), "1");
    // The explicit length keeps the NUL in the string. Cut at the NUL, the name would be that of
    // the file just written, and both checks below would find it.
    std::string nul = at("a") + std::string("\0b", 2);
    EXPECT_FALSE(path_exists(nul));
    EXPECT_EQ(ufopen(nul, "rb"), nullptr);

    // The modification time is recent and in 100 ns units since 1601.
    int64_t now = (int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count()) +
                   11644473600LL) * 10000000LL;
    int64_t t = file_mtime_u(at("a"));
    // An hour of slack allows for coarse file times, while a wrong epoch or unit would be off by
    // far more.
    EXPECT_LT(std::llabs(t - now), 3600LL * 10000000LL) << t << " vs " << now;
}

// Free space is asked of the nearest folder that exists, so a folder about
// to be made can be measured.
TEST_F(Files, FreeBytesOfTheNearestExistingFolder) {
    EXPECT_GT(free_bytes(dir), 0);
    EXPECT_GT(free_bytes(at("not-yet/deeper")), 0);
    EXPECT_EQ(free_bytes(std::string(1, char(1))), -1);   // no such folder at all
}

TEST_F(Files, FailingWriteLeavesTheOldFileAndNoTemporary) {
    put(at("state.json"), "old");
    // The seam matches any path containing this text, so it also hits "state.json.tmp", which
    // write_atomic writes first, and "other-state.json" below.
    g_fail_write_path = "state.json";
    std::string big(1 << 20, 'n');
    // write_all puts 524288 bytes, half of the data, into the temporary and fails; write_atomic
    // then deletes it without having touched the target.
    EXPECT_EQ(write_atomic(at("state.json"), big.data(), big.size()), -1);
    EXPECT_EQ(read_or(at("state.json")), "old");
    EXPECT_FALSE(path_exists(at("state.json.tmp")));
    EXPECT_EQ(write_all(at("other-state.json"), "x", 1), -1);
    g_fail_write_path.clear();

#ifndef _WIN32
    // A target that can't be replaced: the temporary goes, the folder stays.
    // (Windows reports access denied here, which is retried for half a minute.)
    ASSERT_EQ(mkdir_p(at("busy/inner")), 0);
    EXPECT_EQ(write_atomic(at("busy"), "x", 1), -1);
    EXPECT_TRUE(path_is_dir(at("busy/inner")));
    EXPECT_FALSE(path_exists(at("busy.tmp")));
#endif
    // The temporary can't be created either, as its folder is missing and write_atomic makes none.
    EXPECT_EQ(write_atomic(at("gone/f"), "x", 1), -1);

    // The same call works once the seam is off, so the failure above left nothing behind that
    // blocks a later write.
    EXPECT_EQ(write_atomic(at("state.json"), big.data(), big.size()), 0);
    EXPECT_EQ(read_or(at("state.json")), big);
}

TEST_F(Files, MoveReplace) {
    put(at("a"), "A");
    put(at("b"), "B");
    // With a count of -1 the move fails although nothing stands in its way, and the source stays.
    EXPECT_EQ(move_replace(at("a"), at("b"), -1), -1);
    EXPECT_EQ(read_or(at("a")), "A");
    EXPECT_EQ(move_replace(at("a"), at("b"), 20), 0);
    EXPECT_EQ(read_or(at("b")), "A");
    EXPECT_FALSE(path_exists(at("a")));

    // Errors that no wait can mend fail at once, whatever the retry count.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(move_replace(at("a"), at("c"), 40), -1);
    EXPECT_EQ(move_replace(at("b"), at("no/such/c"), 40), -1);
    // The limit is shorter than the first retry wait of 250 ms, so even a single wait would fail
    // the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(read_or(at("b")), "A");
}

#ifdef _WIN32
// A target held open without delete sharing gives a sharing violation:
// retried with waits of 250, 500, ... ms.
TEST_F(Files, MoveReplaceWaitsOnSharingViolations) {
    put(at("a"), "A");
    put(at("b"), "B");
    // Share mode 0 keeps everyone else from opening, replacing or deleting the file until this
    // handle is closed.
    HANDLE h = CreateFileW(u2w(at("b")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(move_replace(at("a"), at("b"), 0), -1);
    auto one = std::chrono::steady_clock::now() - t0;
    // A count of 2 means three tries, each followed by its wait, the last one too: 250 + 500 + 750
    // = 1500 ms.
    EXPECT_EQ(move_replace(at("a"), at("b"), 2), -1);
    auto three = std::chrono::steady_clock::now() - t0 - one;
    CloseHandle(h);
    // 10 ms of slack covers coarse timers. The upper limit lies below 250 + 500 ms, so a second
    // wait would be noticed.
    EXPECT_GE(one, std::chrono::milliseconds(240));
    EXPECT_LT(one, std::chrono::milliseconds(740));
    EXPECT_GE(three, std::chrono::milliseconds(1490));   // 250 + 500 + 750
    // With the handle closed the same move succeeds, which shows that the open handle caused the
    // failures.
    EXPECT_EQ(move_replace(at("a"), at("b"), 0), 0);
    EXPECT_EQ(read_or(at("b")), "A");
}
#endif

TEST_F(Files, CopyFile) {
    // The 5 extra bytes make the last piece of a copy in blocks a short one.
    std::string data(3 * 1024 * 1024 + 5, '\0');
    // i * 7 alone repeats every 256 bytes; the second term shifts the pattern by one per 4 KiB, so
    // neighbouring blocks differ: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 12));
    put(at("src"), data);
    put(at("dst"), "old and longer than nothing");
    EXPECT_EQ(copy_file_u(at("src"), at("dst")), 0);
    EXPECT_EQ(read_or(at("dst")), data);
    EXPECT_FALSE(path_exists(at("dst.tmp")));

    EXPECT_EQ(copy_file_u(at("missing"), at("dst2")), -1);
    EXPECT_FALSE(path_exists(at("dst2")));
    EXPECT_FALSE(path_exists(at("dst2.tmp")));
    EXPECT_EQ(copy_file_u(at("src"), at("no/such/dst")), -1);
#ifndef _WIN32
    // dst already exists with its own mode, so the mode found below can only come from the source.
    // The mask 07777 drops the file type bits.
    ASSERT_EQ(chmod(at("src").c_str(), 0751), 0);
    EXPECT_EQ(copy_file_u(at("src"), at("dst")), 0);
    struct stat st;
    ASSERT_EQ(stat(at("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
#endif
}

TEST_F(Files, RemoveFile) {
    // Success means that the file is gone afterwards, so one that never existed counts.
    EXPECT_EQ(remove_file_u(at("missing")), 0);
    put(at("ro"), "x");
    ASSERT_TRUE(make_read_only(at("ro")));
    // Windows refuses to delete a file with the read-only attribute, so the attribute must be
    // dealt with first. On Linux the folder's permissions decide, not the file's.
    EXPECT_EQ(remove_file_u(at("ro")), 0);
    EXPECT_FALSE(path_exists(at("ro")));
    ASSERT_EQ(mkdir_p(at("d")), 0);
    EXPECT_EQ(remove_file_u(at("d")), -1);
    EXPECT_TRUE(path_is_dir(at("d")));
}

TEST_F(Files, RmRfRemovesReadOnlyEntries) {
    EXPECT_EQ(rm_rf(at("missing")), 0);
    ASSERT_EQ(mkdir_p(at("t/sub/deep")), 0);
    put(at("t/ro.txt"), "r");
    put(at("t/sub/deep/f"), "f");
    ASSERT_TRUE(make_read_only(at("t/ro.txt")));
    ASSERT_TRUE(make_read_only(at("t/sub/deep/f")));
#ifndef _WIN32
    // On Linux deleting an entry needs write permission on its folder, so rm_rf has to win that
    // back for an ordinary user. This comes after the files are in place, since creating them
    // needs it too.
    ASSERT_EQ(chmod(at("t/sub").c_str(), 0555), 0);
#endif
    EXPECT_EQ(rm_rf(at("t")), 0);
    EXPECT_FALSE(path_exists(at("t")));
    put(at("plain"), "p");
    EXPECT_EQ(rm_rf(at("plain")), 0);
    EXPECT_FALSE(path_exists(at("plain")));
}

// Links to files and folders, at the top and deep in a tree, pointing at the
// user's files (and at an empty folder: Wine's RemoveDirectoryW on a link
// removes an empty target). rm_rf never deletes through one: on Linux the
// links go, under Wine they stay and are named; every user file stays byte
// for byte.
TEST_F(Files, RmRfNeverFollowsLinks) {
    const char raw[] = "user data\r\n\x00\xff end";
    // sizeof keeps the NUL in the middle, where a plain C string would end, and the - 1 drops only
    // the literal's own terminator.
    const std::string user_bytes(raw, sizeof raw - 1);
    ASSERT_EQ(mkdir_p(at("outside/inner")), 0);
    ASSERT_EQ(mkdir_p(at("outside/empty")), 0);
    put(at("outside/keep.txt"), "keep");
    put(at("outside/inner/keep2"), "keep");
    put(at("outside/user.bin"), user_bytes);
    ASSERT_EQ(mkdir_p(at("tree/sub/deep")), 0);
    put(at("tree/sub/f"), "f");
    // target and link are relative to the test folder. folder says what the target is, since
    // Windows has separate kinds of link for files and folders.
    struct Link {
        const char* target;
        const char* link;
        bool folder;
    } links[] = {
        {"outside", "tree/sub/to-outside", true},
        {"outside/empty", "tree/sub/to-empty", true},
        {"outside/keep.txt", "tree/file-link", false},
        {"outside/user.bin", "tree/sub/deep/file-link2", false},
        {"outside/user.bin", "top-file-link", false},
        {"outside", "top-link", true},
    };
    for (const auto& l : links)
        if (!test_links::make_link(at(l.target), at(l.link), l.folder)) GTEST_SKIP() << "no link can be made here";
    // Makes sure the link really leads to its target; otherwise the checks that nothing is deleted
    // through it would prove nothing.
    ASSERT_TRUE(path_is_dir(at("tree/sub/to-outside/inner")));
#ifdef _WIN32
    // Under Wine every delete call goes through these links; Windows itself
    // removes a link as a link.
    const bool followed = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    const bool followed = false;
    // A link to nothing: a removal that looked at the target would take it for absent and then
    // find the folder not empty.
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("tree/dangling").c_str()), 0);
#endif
    const link_kind as_link = followed ? LINK_FOLLOWED : LINK_SHOWN;
    // Looks at the targets under their own names, not through the links, and runs after each
    // removal.
    auto user_files_stay = [&] {
        EXPECT_EQ(read_or(at("outside/keep.txt")), "keep");
        EXPECT_EQ(read_or(at("outside/inner/keep2")), "keep");
        EXPECT_EQ(read_or(at("outside/user.bin")), user_bytes);
        EXPECT_TRUE(path_is_dir(at("outside/empty")));
    };

    const std::pair<const char*, link_kind> kinds[] = {
        {"tree/sub/f", LINK_NONE},       {"tree/sub", LINK_NONE},      {"missing", LINK_NONE},
        {"tree/file-link", as_link},     {"tree/sub/to-outside", as_link},
        {"top-file-link", as_link},      {"tree/sub/to-empty", as_link},
    };
    for (const auto& [rel, kind] : kinds) EXPECT_EQ(link_test(at(rel)), kind) << rel;

    // A link given whole: only the link goes, or nothing.
    std::vector<std::string> kept;
    // Where the link has to stay, 1 says that only kept links remain, and the link is named ""
    // because it is the path itself.
    EXPECT_EQ(rm_rf(at("top-file-link"), kept), followed ? 1 : 0);
    EXPECT_EQ(kept, followed ? std::vector<std::string>{""} : std::vector<std::string>{});
    // Without a list to name the links in, a link left behind is a plain failure.
    EXPECT_EQ(rm_rf(at("top-link")), followed ? -1 : 0);
    EXPECT_EQ(path_exists(at("top-file-link")), followed);
    user_files_stay();

    // Under Wine the list still holds the "" of the earlier call; only the links of the next one
    // are to be compared.
    kept.clear();
    EXPECT_EQ(rm_rf(at("tree"), kept), followed ? 1 : 0);
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> want;
    if (followed) want = {"file-link", P("sub/deep/file-link2"), P("sub/to-empty"), P("sub/to-outside")};
    EXPECT_EQ(kept, want);
    // Kept links must not stop the removal of ordinary files beside them; only the folders that
    // lead to such links stay.
    EXPECT_FALSE(path_exists(at("tree/sub/f")));
    EXPECT_EQ(path_exists(at("tree")), followed);
    user_files_stay();

    // The helper removes the links that rm_rf leaves, so that rm_rf below, and the one in
    // TearDown, can reach 0.
    for (const auto& l : links) test_links::drop_link(at(l.link));
    EXPECT_EQ(rm_rf(at("tree")), 0);
    user_files_stay();
}

// ---- streams and names for reading disc images --------------------------------

TEST(Folders, WhichReparsePointsAreLinks) {
    // Bit 29 of the tag decides: 0xA000000C has it set, 0x9000001A has not. The last row repeats a
    // tag that is no link but marks it as unread, and being unread wins.
    const struct {
        bool known;
        uint32_t tag;
        bool link;
        const char* what;
    } cases[] = {
        {true, 0xA000000Cu, true, "symbolic link"},
        {true, 0xA0000003u, true, "junction"},
        {true, 0x9000001Au, false, "cloud files placeholder"},
        {true, 0x9000101Au, false, "cloud files placeholder (another provider)"},
        {true, 0x80000013u, false, "deduplicated file"},
        {true, 0x80000017u, false, "WOF compressed file"},
        {true, 0x8000001Bu, false, "app execution alias"},
        {true, 0, true, "tag 0 (a Unix link under Wine)"},
        {false, 0x9000001Au, true, "tag that could not be read"},
    };
    for (const auto& c : cases) EXPECT_EQ(reparse_is_link(c.known, c.tag), c.link) << c.what;
}

TEST(Strings, AsciiIendsWith) {
    // An empty suffix fits any name, and a name shorter than the suffix never matches. The two
    // accented letters differ in their second byte, 0xA9 against 0x89, which the ASCII comparison
    // leaves alone.
    struct {
        const char* s;
        const char* suffix;
        bool ends;
    } cases[] = {
        {"Disc.GDI", ".gdi", true}, {"disc.chd", ".CHD", true}, {"x.cue", "", true},
        {".cue", ".cue", true},     {"cue", ".cue", false},     {"x.cue ", ".cue", false},
        {"x.cu\xC3\xA9", ".cu\xC3\x89", false},   // letters outside ASCII keep their case
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iends_with(c.s, c.suffix), c.ends) << c.s << " " << c.suffix;
}

// Offsets past 4 GiB, in a sparse file.
TEST_F(Files, StreamSeekAndSizeIn64Bits) {
    // This is 5368709123; cut to 32 bits it would become 1073741827, and the size checks would
    // fail.
    const uint64_t past_4g = (uint64_t(5) << 30) + 3;
    {
        file_ptr w(ufopen(at("sparse"), "wb"));
        ASSERT_TRUE(w);
        ASSERT_TRUE(stream_seek(w.get(), past_4g));
        ASSERT_EQ(fputc('x', w.get()), 'x');
        // Bytes still buffered for writing count.
        EXPECT_EQ(stream_size(w.get()), int64_t(past_4g + 1));
        EXPECT_EQ(ftell(w.get()), 0);
        // One above the largest signed 64-bit offset must be refused, not wrapped to a negative
        // one.
        EXPECT_FALSE(stream_seek(w.get(), uint64_t(INT64_MAX) + 1));
    }
    file_ptr r(ufopen_regular(at("sparse")));
    ASSERT_TRUE(r);
    EXPECT_EQ(stream_size(r.get()), int64_t(past_4g + 1));
    // Starts one byte before the end of the gap that the seek left: the gap reads as 0, then comes
    // the written byte, then the end.
    ASSERT_TRUE(stream_seek(r.get(), past_4g - 1));
    EXPECT_EQ(fgetc(r.get()), 0);
    EXPECT_EQ(fgetc(r.get()), 'x');
    EXPECT_EQ(fgetc(r.get()), EOF);
    // EOF alone does not tell the end of the file from a read error; the error flag does.
    EXPECT_FALSE(ferror(r.get()));
}

#ifdef _WIN32
TEST_F(Files, OnlyRegularFilesOpenForReading) {
    put(at("f.gdi"), "3\n");
    file_ptr f(ufopen_regular(at("f.gdi")));
    ASSERT_TRUE(f);
    char buf[4] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f.get()), 2u);
    EXPECT_FALSE(ufopen_regular(dir));
    EXPECT_FALSE(ufopen_regular(at("missing")));
    EXPECT_FALSE(ufopen_regular("\\\\.\\NUL"));   // a device
}

TEST_F(Files, LongFormOfANameIsItsFullPathBehindThePrefix) {
    const std::string deep = path_join(dir, std::string(120, 'a') + "\\" + std::string(120, 'b') + "/" +
                                                std::string(60, 'c') + "\xC3\xA9.gdi");
    ASSERT_GT(deep.size(), 300u);
    std::wstring full = u2w(path_abs(deep));
    // Behind the prefix Windows no longer turns '/' into '\', so the long form must hold only
    // backslashes.
    for (wchar_t& c : full)
        if (c == L'/') c = L'\\';
    ASSERT_EQ(full.substr(1, 2), L":\\");
    EXPECT_TRUE(path_long_form(deep) == L"\\\\?\\" + full);
    EXPECT_TRUE(path_long_form("\\\\server\\share\\d.gdi") == L"\\\\?\\UNC\\server\\share\\d.gdi");
    // A name that already carries the prefix must not get a second one.
    EXPECT_TRUE(path_long_form("\\\\?\\C:\\x\\d.gdi") == L"\\\\?\\C:\\x\\d.gdi");
    EXPECT_TRUE(path_long_form("").empty());

    // Such a name opens (Wine has no MAX_PATH limit, so this shows only
    // that the prefix does no harm).
    ASSERT_EQ(mkdir_p(path_dir(deep)), 0);
    put(deep, "1\n");
    EXPECT_TRUE(file_ptr(ufopen_regular(deep)));
}
#else
TEST_F(Files, OnlyRegularFilesOpenForReading) {
    put(at("f.gdi"), "3\n");
    ASSERT_EQ(symlink(at("f.gdi").c_str(), at("link.gdi").c_str()), 0);
    ASSERT_EQ(mkfifo(at("fifo.gdi").c_str(), 0600), 0);
    // An endless device behind an ordinary-looking name: what the link leads to counts, just as
    // link.gdi is accepted for its regular target.
    ASSERT_EQ(symlink("/dev/zero", at("zero.gdi").c_str()), 0);
    for (const char* name : {"f.gdi", "link.gdi"}) {
        file_ptr f(ufopen_regular(at(name)));
        ASSERT_TRUE(f) << name;
        // Blocking again once open: a read waits for its bytes.
        EXPECT_EQ(fcntl(fileno(f.get()), F_GETFL) & O_NONBLOCK, 0);
        // The descriptor must close when another program is executed, so child processes don't
        // inherit it.
        EXPECT_EQ(fcntl(fileno(f.get()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        char buf[4] = {};
        EXPECT_EQ(fread(buf, 1, sizeof buf, f.get()), 2u);
    }
    // The FIFO would block an ordinary open until a writer came.
    for (const std::string& p : {dir, at("fifo.gdi"), at("zero.gdi"), std::string("/dev/null"), at("missing")})
        EXPECT_FALSE(ufopen_regular(p)) << p;
}

TEST_F(Files, NamesAreFoundWithoutCase) {
    ASSERT_EQ(mkdir_p(at("Tracks")), 0);
    put(at("Tracks/track01.bin"), "1");
    put(at("track02.raw"), "2");
    // Needs a file system that tells case apart. Capitals come before small letters in byte order,
    // so this name wins when neither is an exact match.
    put(at("TRACK02.RAW"), "3");
    struct {
        const char* given;
        const char* found;   // empty: nothing matches
    } cases[] = {
        {"Tracks/track01.bin", "Tracks/track01.bin"},
        {"tracks\\TRACK01.BIN", "Tracks/track01.bin"},
        {"TRACKS/./Track01.Bin", "Tracks/./track01.bin"},
        {"Track02.Raw", "TRACK02.RAW"},   // of two matches the first in name order
        {"track02.raw", "track02.raw"},   // an exact name is itself
        {"Tracks/none.bin", ""},
        {"none/track01.bin", ""},
    };
    for (const auto& c : cases) {
        // The folder in front is the same on both sides and exists as written; only the parts
        // after it are matched without case.
        std::string want = *c.found ? path_join(dir, c.found) : std::string();
        EXPECT_EQ(path_find_nocase(path_join(dir, c.given)), want) << c.given;
    }
}
#endif
