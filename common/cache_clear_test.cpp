/*
 * Exercises cache clearing on real files in a fresh temporary folder: a test builds a tree, asks
 * cc_size what would be freed, runs cc_clear, then compares the report lines, the summary counts
 * and what is left on disk. Expected lines are compared whole and in order, so a change of wording
 * or of walking order in the clearing code shows up here. Further tests check which folders are
 * refused, when the work folder gets its marker, and the rules for the default root, object names
 * and size texts. Where a link or an undeletable file can't be made, the test concerned reports a
 * skip. Environment changes and links are undone when each test ends.
 */
#include "common/cache_clear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/sys.h"
#include "common/util.h"
#include "tests/file_links.h"
#include "tests/run_program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// Stands for the pinned toolchain's name. The marker files below hold this name and a newline, 12
// bytes in all.
const char NAME[] = "llvm-test-1";
// Two valid 64-digit object names, one in lower and one in upper case, so both cases of
// hexadecimal digits are covered.
const std::string HEX_A(64, 'a');
const std::string HEX_F(64, 'F');

// Lets the tests write paths with '/' on both systems; where PATH_SEP is itself '/', the text
// comes back unchanged.
std::string P(std::string s) {
    for (char& c : s)
        if (c == '/') c = PATH_SEP;
    return s;
}

// Path separator of report lines, in place of each '/'.
std::string L(const std::string& s) { return P(s); }

// Creates the parent folders too, so a test can name a deep file directly. A failed ASSERT returns
// from this helper only: the failure is recorded, but the calling test runs on.
void put(const std::string& path, size_t size) {
    ASSERT_EQ(mkdir_p(path_dir(path)), 0) << path;
    std::string data(size, 'x');
    ASSERT_EQ(write_all(path, data.data(), data.size()), 0) << path;
}

// As put, but with exact contents, for markers and for files that are compared byte by byte
// afterwards.
void put_text(const std::string& path, std::string_view text) {
    ASSERT_EQ(mkdir_p(path_dir(path)), 0) << path;
    ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
}

// Collects report lines in the order they arrive. The callback holds a pointer to this object, so
// the object must stay in place and outlive every use of the callback.
struct Lines {
    std::vector<std::string> v;
    cc_callback cb() {
        return [this](const char* t) { v.emplace_back(t); };
    }
};

#ifdef _WIN32
// Sets an environment variable for one scope and puts the old state back in the destructor. The
// member name must stay declared before old, because members are initialised in that order and old
// is read through name. A null value passed to SetEnvironmentVariableW deletes the variable, so
// one that was unset becomes unset again rather than empty.
struct Env {
    std::string name;
    std::optional<std::string> old;
    Env(std::string n, const std::string& v) : name(std::move(n)), old(env_get(name)) {
        SetEnvironmentVariableW(u2w(name).c_str(), u2w(v).c_str());
    }
    ~Env() { SetEnvironmentVariableW(u2w(name).c_str(), old ? u2w(*old).c_str() : nullptr); }
};
const char PROFILE_VAR[] = "USERPROFILE";
#else
// The same scoped change through setenv and unsetenv. Here too name must be declared before old,
// which is looked up by it before the constructor body overwrites the value.
struct Env {
    std::string name;
    std::optional<std::string> old;
    Env(std::string n, const std::string& v) : name(std::move(n)), old(env_get(name)) {
        setenv(name.c_str(), v.c_str(), 1);
    }
    ~Env() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};
const char PROFILE_VAR[] = "HOME";
#endif

// Gives each test its own temporary folder and a record of the links made in it. All relative
// paths go through at(), so the trees the tests build stay below dir.
class CacheClear : public ::testing::Test {
protected:
    std::string dir;
    std::vector<std::string> links;
    void SetUp() override { dir = test_temp_dir("cc"); }
    void TearDown() override {
        // Links are dropped before the recursive delete, so that rm_rf has no link to deal with.
        // The list may still name links that cc_clear has already removed.
        for (const auto& l : links) test_links::drop_link(l);
        EXPECT_EQ(rm_rf(dir), 0);
    }
    std::string at(const std::string& rel) { return path_join(dir, P(rel)); }
    // Target and name are both relative to dir. False means that the system would not make the
    // link, and callers then skip; only links really made are recorded for TearDown. Pass folder
    // as false when the target is a file.
    bool link(const std::string& target, const std::string& name, bool folder = true) {
        if (!test_links::make_link(at(target), at(name), folder)) return false;
        links.push_back(at(name));
        return true;
    }
};

}  // namespace

// ---- clearing -----------------------------------------------------------------

TEST_F(CacheClear, OnlySetupsEntriesGoAndTheRestIsReported) {
    struct Item {
        std::string rel;
        size_t size;
        bool setups;
    };
    // The table names each file with its size and whether setup owns it. Files inside a folder
    // that goes whole, such as gen/sub/b.c, are marked as setup's as well, since they vanish with
    // it and their bytes count.
    const std::string tc = std::string("cache/toolchain/") + NAME;
    std::vector<Item> tree = {
        // toolchain: the pinned name's folder (marked), its unpack leftover
        // (not marked: an interrupted unpack), the archive and its download
        {tc + "/bin/clang", 2000000, true},
        {tc + ".tmp/bin/half-written", 1000000, true},
        {tc + ".zip", 3000000, true},
        {tc + ".zip.part", 500000, true},
        {tc + ".zip.bak", 7, false},
        {"cache/toolchain/other-toolchain/.grimwell-toolchain", 5, false},
        {"cache/work/1ST_READ.BIN", 200000, true},
        {"cache/work/Tundrel.exe.tmp4f2", 10, true},
        {"cache/work/compile-12.log", 20, true},
        {"cache/work/compile-x.log", 21, false},
        {"cache/work/gen/a.c", 1000000, true},
        {"cache/work/gen/sub/b.c", 500000, true},
        {"cache/work/gen.stamp", 30, true},
        {"cache/work/notes.txt", 40, false},
        {"cache/work/saves/slot1", 50, false},
        {"cache/obj/aaaa.o", 300000, true},
        {"cache/obj/aaaa.o.17.tmp", 100000, true},
        {"cache/obj/FFFF.o", 200000, true},
        {"cache/obj/aaaa.obj", 60, false},
        {"cache/obj/readme.txt", 70, false},
        {"cache/mine.txt", 80, false},
    };
    std::vector<std::string> paths;
    int64_t setups_bytes = 0;
    for (auto& it : tree) {
        std::string rel = it.rel;
        // The table's short aaaa and FFFF stand for full 64-digit names: "cache/obj/aaaa.o.17.tmp"
        // becomes 64 times 'a' followed by ".o.17.tmp". Only the four matched characters are
        // replaced, so the suffix under test is kept.
        for (auto [from, to] : {std::pair{"aaaa", HEX_A}, std::pair{"FFFF", HEX_F}}) {
            size_t i = rel.find(from);
            if (i != std::string::npos) rel.replace(i, 4, to);
        }
        paths.push_back(at(rel));
        put(paths.back(), it.size);
        if (it.setups) setups_bytes += int64_t(it.size);
    }
    // The toolchain marker's 12 bytes count because its folder goes whole, which brings the
    // expected total to 8,800,072. The work marker written next is not added: user files remain in
    // work/, so that marker stays and frees nothing.
    std::string marker = std::string(NAME) + "\n";
    put_text(at(tc + "/.grimwell-toolchain"), marker);
    setups_bytes += int64_t(marker.size());
    put_text(at("cache/work/.grimwell-work"), CC_WORK_MARKER_TEXT);

    std::string cache = at("cache");
    // Taken before clearing, so that the forecast and the bytes really freed are both checked
    // against the same sum.
    EXPECT_EQ(cc_size(cache, NAME), setups_bytes);

    Lines log;
    cc_summary s;
    EXPECT_EQ(cc_clear(cache, NAME, true, log.cb(), &s), 0);
    std::string t = std::string("toolchain/") + NAME;
    // The order is toolchain, work, obj, then the root, with names inside a folder in byte order:
    // "Tundrel.exe.tmp4f2" precedes "compile-12.log" because capitals sort first. Object files
    // share one line, which follows the lines for what was left in obj/. The file mine.txt gets no
    // line of its own; it only shows in the root being kept.
    std::vector<std::string> want = {
        L("removed " + t + " (2.0 MB)"),
        L("removed " + t + ".tmp (1.0 MB)"),
        L("removed " + t + ".zip (3.0 MB)"),
        L("left " + t + ".zip.bak in place (not created by setup)"),
        L("removed " + t + ".zip.part (0.5 MB)"),
        L("left toolchain/other-toolchain in place (not created by setup)"),
        L("kept the folder toolchain/ (not empty)"),
        L("removed work/1ST_READ.BIN (0.2 MB)"),
        L("removed work/Tundrel.exe.tmp4f2 (0.0 MB)"),
        L("removed work/compile-12.log (0.0 MB)"),
        L("left work/compile-x.log in place (not created by setup)"),
        L("removed work/gen (1.5 MB)"),
        L("removed work/gen.stamp (0.0 MB)"),
        L("left work/notes.txt in place (not created by setup)"),
        L("left work/saves in place (not created by setup)"),
        L("kept the folder work/ (not empty)"),
        L("left obj/" + HEX_A + ".obj in place (not created by setup)"),
        L("left obj/readme.txt in place (not created by setup)"),
        L("removed 3 object file(s) from obj/ (0.6 MB)"),
        L("kept the folder obj/ (not empty)"),
        "kept the cache folder (not empty)",
    };
    EXPECT_EQ(log.v, want);
    EXPECT_EQ(s.freed, setups_bytes);
    // Counts entries directly in the three folders, not the files below them: 4 in toolchain/, 5
    // in work/ and 3 in obj/. The folder gen is one entry although it held two files.
    EXPECT_EQ(s.removed, 12);
    EXPECT_EQ(s.failed, 0);
    // Two in toolchain/, three in work/ and two in obj/. The file mine.txt beside those folders is
    // not counted.
    EXPECT_EQ(s.not_ours, 7);
    EXPECT_EQ(s.left_bytes, 0);
    EXPECT_FALSE(s.left);

    // paths runs parallel to tree and holds the expanded names, so index i means the same file in
    // both.
    for (size_t i = 0; i < tree.size(); ++i)
        EXPECT_EQ(path_exists(paths[i]), !tree[i].setups) << paths[i];
    EXPECT_FALSE(path_exists(at(tc))) << "the marked toolchain folder goes whole";
    EXPECT_FALSE(path_exists(at("cache/work/gen")));
    // Something of the user's is still in work/, so its marker stays.
    EXPECT_EQ(read_all(at("cache/work/.grimwell-work")).value_or(""), CC_WORK_MARKER_TEXT);
    // The work marker is still on disk but adds nothing, as it would not be removed while the
    // user's files are there.
    EXPECT_EQ(cc_size(cache, NAME), 0);
}

// A toolchain folder that an earlier clear left half-removed (its marker
// gone first, the compiler still there) goes too; one of the pinned name
// holding anything else is the user's.
TEST_F(CacheClear, AHalfRemovedToolchainGoesTooAndAnotherFolderStays) {
    const std::string tc = std::string("cache/toolchain/") + NAME;
    // No marker is written here; the compiler under bin/ is what lets the folder be recognised as
    // a toolchain.
    put(at(tc + "/bin/" + exe_name("x86_64-w64-mingw32-clang")), 10);
    put(at(tc + "/lib/x.a"), 10);
    Lines log;
    cc_summary s;
    EXPECT_EQ(cc_clear(at("cache"), NAME, false, log.cb(), &s), 0);
    EXPECT_FALSE(path_exists(at(tc)));

    // The first clear removed the folder, so this makes it anew with nothing but a user's file in
    // it. With neither marker nor compiler, the matching name alone must not be enough to delete
    // it.
    put(at(tc + "/notes.txt"), 10);
    EXPECT_EQ(cc_clear(at("cache"), NAME, false, log.cb(), &s), 0);
    EXPECT_TRUE(path_exists(at(tc + "/notes.txt")));
}

// Covers both outcomes for the root. With work/ unmarked, the root must stay; once work/ is
// marked, everything goes, the root included. The folders toolchain/ and obj/ disappear without a
// line of their own once they are empty.
TEST_F(CacheClear, AClearedCacheGoesWholeAndAnUnmarkedWorkFolderStays) {
    std::string tc = std::string("cache/toolchain/") + NAME;
    put_text(at(tc + "/.grimwell-toolchain"), std::string(NAME) + "\n");
    put(at("cache/obj/" + HEX_A + ".o"), 10);
    put(at("cache/work/gen.stamp"), 10);   // no marker: not setup's folder
    put(at("cache/work/gen/x.c"), 10);

    Lines log;
    cc_summary s;
    EXPECT_EQ(cc_clear(at("cache"), NAME, true, log.cb(), &s), 0);
    EXPECT_EQ(log.v, (std::vector<std::string>{
                         L("removed toolchain/") + NAME + " (0.0 MB)",
                         L("left work/ in place (setup did not create it: no .grimwell-work in it)"),
                         L("removed 1 object file(s) from obj/ (0.0 MB)"),
                         "kept the cache folder (not empty)",
                     }));
    EXPECT_FALSE(path_exists(at("cache/toolchain")));
    EXPECT_FALSE(path_exists(at("cache/obj")));
    EXPECT_TRUE(path_exists(at("cache/work/gen/x.c")));
    // The unmarked work folder counts as one entry, whatever it holds; its two files are not
    // looked at one by one.
    EXPECT_EQ(s.not_ours, 1);

    // Marked now, the work folder goes with its marker, and then the cache.
    put_text(at("cache/work/.grimwell-work"), CC_WORK_MARKER_TEXT);
    log.v.clear();
    // The toolchain and obj folders went in the first run, and their absence yields neither a line
    // nor an error. The work marker's removal isn't reported either.
    EXPECT_EQ(cc_clear(at("cache"), NAME, true, log.cb(), &s), 0);
    EXPECT_EQ(log.v, (std::vector<std::string>{
                         L("removed work/gen (0.0 MB)"),
                         L("removed work/gen.stamp (0.0 MB)"),
                         "removed the empty cache folder",
                     }));
    EXPECT_FALSE(path_exists(at("cache")));
    EXPECT_EQ(cc_clear(at("cache"), NAME, true, log.cb(), &s), 0) << "a missing cache is nothing to do";
}

TEST_F(CacheClear, LinksAreNeverFollowed) {
    put(at("user/keep.txt"), 1000);
    // This name passes the object-file rule, so if the cache/obj link made below were followed,
    // the user's file would be deleted by name.
    put(at("user/" + HEX_A + ".o"), 1000);
    put_text(at("cache/work/.grimwell-work"), CC_WORK_MARKER_TEXT);
    ASSERT_EQ(mkdir_p(at("cache/toolchain")), 0);
    if (!link("user", "cache/work/gen") || !link("user", "cache/obj") ||
        !link("user", std::string("cache/toolchain/") + NAME + ".tmp"))
        GTEST_SKIP() << "no link to a folder can be made here";
    // Wine's removal calls go through a Unix link to a folder (an empty
    // target would be removed), so there the links stay and are reported.
    const bool followed = link_test(at("cache/work/gen")) == LINK_FOLLOWED;

    // A link frees nothing; the work folder's marker goes with the rest.
    EXPECT_EQ(cc_size(at("cache"), NAME), followed ? 0 : int64_t(sizeof CC_WORK_MARKER_TEXT - 1));
    Lines log;
    cc_summary s;
    EXPECT_EQ(cc_clear(at("cache"), NAME, false, log.cb(), &s), 0);
    // The size is checked as well as the presence, so a file that was emptied through the link
    // would also fail.
    EXPECT_EQ(read_all(at("user/keep.txt")).value_or("").size(), 1000u);
    EXPECT_TRUE(path_exists(at("user/" + HEX_A + ".o")));
    if (!followed) {
        EXPECT_EQ(log.v, (std::vector<std::string>{
                             L("removed toolchain/") + NAME + ".tmp (a link: only the link) (0.0 MB)",
                             L("removed work/gen (a link: only the link) (0.0 MB)"),
                             L("left obj/ in place (not a folder: a link or a file)"),
                         }));
        EXPECT_EQ(cc_sys_kind(at("cache/work/gen")), CCK_NONE);
        EXPECT_FALSE(path_exists(at("cache/work")));
    } else {
        EXPECT_EQ(log.v, (std::vector<std::string>{
                             L("left toolchain/") + NAME + ".tmp in place (a link)",
                             L("kept the folder toolchain/ (not empty)"),
                             L("left work/gen in place (a link)"),
                             L("kept the folder work/ (not empty)"),
                             L("left obj/ in place (not a folder: a link or a file)"),
                         }));
        // The three links: the toolchain leftover, work/gen and obj itself.
        EXPECT_EQ(s.not_ours, 3);
        EXPECT_TRUE(path_exists(at("cache/work/.grimwell-work")));
    }
}

// Links to the user's files where setup's own files go: the boot program,
// an object file and a file in gen/. The links may go, their targets never.
TEST_F(CacheClear, FileLinksNeverCostTheUserAFile) {
    const std::vector<std::string> targets = {"user/game.bin", "user/notes.txt", "user/photo.jpg"};
    const std::vector<std::string> places = {"cache/work/1ST_READ.BIN", "cache/obj/" + HEX_A + ".o",
                                             "cache/work/gen/f2.c"};
    std::vector<std::string> bytes;
    for (size_t i = 0; i < targets.size(); ++i) {
        std::string b;
        // Length and contents both depend on i (5000, 5777 and 6554 bytes, each starting one value
        // higher), so a file that was cut short or swapped with another is noticed.
        for (size_t k = 0; k < 5000 + i * 777; ++k) b.push_back(char((k * 31 + i) & 0xff));
        put_text(at(targets[i]), b);
        bytes.push_back(b);
    }
    put_text(at("cache/work/.grimwell-work"), CC_WORK_MARKER_TEXT);
    put(at("cache/work/gen/f1.c"), 3000);
    put(at("cache/obj/" + HEX_F + ".o"), 2000);
    for (size_t i = 0; i < places.size(); ++i)
        if (!link(targets[i], places[i], false)) GTEST_SKIP() << "no link to a file can be made here";
    // The first link answers for all three, as they are made the same way on the same file system.
    const bool followed = link_test(at(places[0])) == LINK_FOLLOWED;

    // Only setup's own bytes count, never a link's target.
    EXPECT_EQ(cc_size(at("cache"), NAME), 3000 + 2000 + (followed ? 0 : int64_t(sizeof CC_WORK_MARKER_TEXT - 1)));
    Lines log;
    cc_summary s;
    EXPECT_EQ(cc_clear(at("cache"), NAME, true, log.cb(), &s), 0);
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_TRUE(read_all(at(targets[i])) == bytes[i]) << targets[i] << " changed or is gone";
    EXPECT_FALSE(path_exists(at("cache/work/gen/f1.c")));
    EXPECT_FALSE(path_exists(at("cache/obj/" + HEX_F + ".o")));
    // The marker's bytes count only when work/ empties and the marker goes too. The "- 1" drops
    // the terminating zero that sizeof includes but the file does not hold.
    EXPECT_EQ(s.freed, 3000 + 2000 + (followed ? 0 : int64_t(sizeof CC_WORK_MARKER_TEXT - 1)));
    EXPECT_EQ(s.failed, 0);
    // Where links can be removed as links, the linked object file counts among the 2 in the obj/
    // line, though it frees no bytes, and the cache ends up empty. Otherwise each link stays, is
    // named in a line of its own and keeps the folders above it in place.
    if (!followed) {
        EXPECT_EQ(log.v, (std::vector<std::string>{
                             L("removed work/1ST_READ.BIN (a link: only the link) (0.0 MB)"),
                             L("removed work/gen (0.0 MB)"),
                             L("removed 2 object file(s) from obj/ (0.0 MB)"),
                             "removed the empty cache folder",
                         }));
        for (const auto& p : places) EXPECT_EQ(cc_sys_kind(at(p)), CCK_NONE) << p;
        return;
    }
    EXPECT_EQ(log.v, (std::vector<std::string>{
                         L("left work/1ST_READ.BIN in place (a link)"),
                         L("removed work/gen (0.0 MB) - partly"),
                         L("left work/gen/f2.c in place (a link)"),
                         L("kept the folder work/ (not empty)"),
                         L("left obj/" + HEX_A + ".o in place (a link)"),
                         L("removed 1 object file(s) from obj/ (0.0 MB)"),
                         L("kept the folder obj/ (not empty)"),
                         "kept the cache folder (not empty)",
                     }));
    EXPECT_EQ(s.not_ours, 3);
    for (const auto& p : places) EXPECT_TRUE(path_exists(at(p))) << p;
    EXPECT_TRUE(path_exists(at("cache/work/.grimwell-work"))) << "kept while anything else is left";
}

TEST_F(CacheClear, AnEntryThatCannotBeRemovedIsReportedAndTheRestGoes) {
    put_text(at("cache/work/.grimwell-work"), CC_WORK_MARKER_TEXT);
    put(at("cache/work/1ST_READ.BIN"), 300000);
    put(at("cache/work/MANATEE.DRV"), 1000);
    put(at("cache/work/gen/a.c"), 2000000);
    put(at("cache/work/gen/stuck.c"), 500000);
    put(at("cache/obj/" + HEX_A + ".o"), 100);

    // One undeletable file lies directly in work/ and the other inside gen/, since a single file
    // and a folder that goes only in part are reported differently.
    std::vector<std::string> stuck = {at("cache/work/1ST_READ.BIN"), at("cache/work/gen/stuck.c")};
#ifdef _WIN32
    // Held open without delete sharing, as a virus scanner or a running
    // program holds a file.
    std::vector<HANDLE> held;
    for (const auto& p : stuck) {
        // Reading and writing stay shared, so the file can still be opened and measured; only
        // deletion is denied while the handle is open.
        HANDLE h = CreateFileW(u2w(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        held.push_back(h);
    }
    // The file fails with the sharing error, whereas gen/ fails because stuck.c is still inside
    // it, so the two lines carry different codes.
    const unsigned long file_err = ERROR_SHARING_VIOLATION, dir_err = ERROR_DIR_NOT_EMPTY;
#else
    // Tests run as root here, who may delete anything a mode forbids; an
    // immutable file can't be deleted even by root.
    auto set_immutable = [](const std::string& p, bool on) {
        int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // The present flags are read first and only the immutable bit is changed, so the file's
        // other attributes survive. If the read fails, ok is false and nothing is written back.
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return ok;
    };
    for (const auto& p : stuck)
        if (!set_immutable(p, true)) GTEST_SKIP() << "cannot make an undeletable file here (needs root on ext4)";
    const unsigned long file_err = EPERM, dir_err = ENOTEMPTY;
#endif

    Lines log;
    cc_summary s;
    int rc = cc_clear(at("cache"), NAME, true, log.cb(), &s);
#ifdef _WIN32
    // The files are released before the checks, so TearDown can delete the tree whatever the
    // checks find.
    for (HANDLE h : held) CloseHandle(h);
#else
    for (const auto& p : stuck) set_immutable(p, false);
#endif
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(log.v, (std::vector<std::string>{
                         L("could not remove work/1ST_READ.BIN (in use or read-only, error ") +
                             std::to_string(file_err) + ")",
                         L("removed work/MANATEE.DRV (0.0 MB)"),
                         L("removed work/gen (2.0 MB) - partly"),
                         L("could not remove work/gen (a folder, error ") + std::to_string(dir_err) + ")",
                         L("kept the folder work/ (not empty)"),
                         L("removed 1 object file(s) from obj/ (0.0 MB)"),
                         "kept the cache folder (not empty)",
                     }));
    // The boot program and gen/. A folder removed in part counts as failed and not as removed,
    // which leaves MANATEE.DRV and the object file as the 2 removed.
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(s.removed, 2);
    // The bytes of gen/a.c count as freed although gen/ itself stayed; stuck.c appears in
    // left_bytes instead.
    EXPECT_EQ(s.freed, 1000 + 2000000 + 100);
    EXPECT_EQ(s.left_bytes, 300000 + 500000);
    EXPECT_TRUE(s.left);
    EXPECT_TRUE(path_exists(stuck[0]));
    EXPECT_TRUE(path_exists(stuck[1]));
    EXPECT_FALSE(path_exists(at("cache/work/gen/a.c")));
    EXPECT_TRUE(path_exists(at("cache/work/.grimwell-work"))) << "kept while anything else is left";
}

// ---- refusal ------------------------------------------------------------------

TEST_F(CacheClear, RefusesDangerousFolders) {
    const char* const NONE = "no cache folder is set";
    const char* const FULL = "it is not a full path";
    const char* const ROOT = "it is a drive or network share root";
    const char* const PROT =
        "it is (or contains) the user profile, LOCALAPPDATA, a system folder or the game folder";

    // A stand-in profile and game folder under the test's own folder; each
    // folder that must be refused holds entries clearing would remove.
    std::string profile = at("Users/ann"), game = at("Games/Tundrel");
    // The object files are bait: each has a name that clearing would accept, so a refusal that
    // came too late would cost one of them, and the check after the loop would find it missing.
    for (const char* f : {"", "Users", "Users/ann", "Games", "Games/Tundrel", "real/bob"})
        put(path_join(at(f), P("obj/" + HEX_A + ".o")), 10);
    std::vector<std::string> extra = {profile, game};
    // This local flag hides the fixture's list of the same name; link() still records each link in
    // that list.
    bool links = link("Users/ann", "to-profile") && link("Games", "to-games") && link("real/bob", "bob-link");
    if (links) extra.push_back(at("bob-link"));   // a protected folder that is itself a link

    // Refusal ignores case on both systems, so this spelling must be refused even on Linux, where
    // it names no existing folder. The cast keeps toupper defined for bytes above 127.
    std::string upper = profile;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    struct Row {
        std::string path;
        const char* why;   // nullptr: allowed
    };
    // A protected folder and its parents are refused, but not folders below it: Users is refused
    // and Users/ann/cache is allowed. Users/annex shows that whole path parts are compared, since
    // it merely begins with the text Users/ann. The spellings with "..", a trailing separator or
    // forward slashes must be normalised before they are compared.
    std::vector<Row> rows = {
        {"", NONE},
        {" \t ", NONE},
        {"cache", FULL},
        {P("relative/cache"), FULL},
#ifdef _WIN32
        {"C:", FULL},
        {"C:\\", ROOT},
        {"c:/", ROOT},
        {"\\\\server", ROOT},
        {"\\\\server\\share", ROOT},
        {"//server/share/", ROOT},
        {"\\\\server\\share\\Tundrel", nullptr},
#else
        {"/", ROOT},
        {"//", ROOT},
        {"/usr/..", ROOT},
#endif
        {profile, PROT},
        {profile + PATH_SEP, PROT},
        {upper, PROT},
        {at("Users/ann/../ann"), PROT},
        {at("Users"), PROT},
        {dir, PROT},
        {game, PROT},
        {at("Games"), PROT},
        {at("Users/ann/cache"), nullptr},
        {at("Users/annex"), nullptr},
        {at("cache"), nullptr},
    };
    // Links are resolved on both sides. to-profile leads to a protected folder, and real/bob is
    // refused because the protected bob-link leads to it. A folder below to-profile is allowed,
    // just as one below the profile itself is.
    if (links) {
        rows.push_back({at("to-profile"), PROT});
        rows.push_back({at("to-games"), PROT});
        rows.push_back({at("real/bob"), PROT});
        rows.push_back({at("to-profile/cache"), nullptr});
    }
    for (const auto& r : rows) {
        auto why = cc_refusal_env(r.path, extra);
        EXPECT_EQ(why.value_or("(allowed)"), r.why ? r.why : "(allowed)") << "[" << r.path << "]";
        // Allowed rows are checked for the verdict only and are not cleared.
        if (!r.why) continue;
        EXPECT_EQ(cc_size(r.path, NAME, extra), 0) << r.path;
        Lines log;
        cc_summary s;
        EXPECT_EQ(cc_clear(r.path, NAME, true, log.cb(), &s, extra), -1) << r.path;
        // The report shows the path as the caller gave it, not normalised; a blank one is shown as
        // "(none)".
        std::string shown = r.path.find_first_not_of(" \t") == std::string::npos ? "(none)" : r.path;
        EXPECT_EQ(log.v, std::vector<std::string>{"not clearing " + shown + ": " + r.why});
        EXPECT_TRUE(s.left);
    }
    for (const char* f : {"", "Users", "Users/ann", "Games", "Games/Tundrel", "real/bob"})
        EXPECT_TRUE(path_exists(path_join(at(f), P("obj/" + HEX_A + ".o")))) << f;
    // Skips only at the end, so the rows that need no link have been checked by then.
    if (!links) GTEST_SKIP() << "no link to a folder can be made here: the link rows did not run";
}

TEST_F(CacheClear, TheSystemsProtectedFoldersComeFromTheEnvironment) {
    // Moves the user profile into the test folder for this test, so the real profile plays no part
    // in the rows below it.
    Env home(PROFILE_VAR, at("home/bob"));
    put(at("home/bob/obj/" + HEX_A + ".o"), 10);
    const char* const PROT =
        "it is (or contains) the user profile, LOCALAPPDATA, a system folder or the game folder";
    EXPECT_EQ(cc_refusal_env(at("home/bob"), {}).value_or("(allowed)"), PROT);
    EXPECT_EQ(cc_refusal_env(at("home"), {}).value_or("(allowed)"), PROT);
    EXPECT_EQ(cc_refusal_env(at("home/bob/tundrel-cache"), {}).value_or("(allowed)"), "(allowed)");
    EXPECT_EQ(cc_refusal(at("home"), {}).value_or("(allowed)"), "(allowed)") << "only the given list";
    Lines log;
    // Also shows that a null summary is accepted.
    EXPECT_EQ(cc_clear(at("home"), NAME, true, log.cb(), nullptr), -1);
    EXPECT_TRUE(path_exists(at("home/bob/obj/" + HEX_A + ".o")));
#ifdef _WIN32
    Env lad("LOCALAPPDATA", at("home/bob/AppData/Local"));
    EXPECT_EQ(cc_refusal_env(at("home/bob/AppData/Local"), {}).value_or("(allowed)"), PROT);
#else
    // The cache folder's default stands in for LOCALAPPDATA.
    Env xdg("XDG_CACHE_HOME", "");
    EXPECT_EQ(cc_refusal_env(at("home/bob/.cache"), {}).value_or("(allowed)"), PROT);
    EXPECT_EQ(cc_refusal_env(at("home/bob/.cache/tundrel"), {}).value_or("(allowed)"), "(allowed)");
    for (const char* sys : {"/usr", "/etc/", "/var", "/opt", "/home"})
        EXPECT_EQ(cc_refusal_env(sys, {}).value_or("(allowed)"), PROT) << sys;
#endif
    // The extra folders count up to the limit only.
    std::vector<std::string> many(CC_MAX_PROTECTED, at("elsewhere"));
    many.push_back(at("game"));
    EXPECT_EQ(cc_refusal_env(at("game"), many).value_or("(allowed)"), "(allowed)");
    EXPECT_EQ(cc_refusal_env(at("game"), {at("game")}).value_or("(allowed)"), PROT);
}

// ---- the work folder, the own root, names and sizes ----------------------------

TEST_F(CacheClear, WorkPrepareMarksOnlySetupsFolder) {
    struct Row {
        const char* name;
        std::vector<const char*> files;   // in work/ before; nullptr entry: work/ absent
        bool marked;
    };
    const Row rows[] = {
        {"new", {nullptr}, true},
        {"empty: nothing of anyone's in it", {}, true},
        {"user's files", {"notes.txt"}, false},
        {"gen.stamp", {"gen.stamp"}, true},
        {"boot program only", {"1ST_READ.BIN"}, false},
        {"boot program and driver", {"1ST_READ.BIN", "MANATEE.DRV"}, true},
    };
    for (const auto& r : rows) {
        // The row's index names its cache (c-0, c-1 and so on), so no row sees another's files.
        std::string cache = at(std::string("c-") + std::to_string(&r - rows));
        std::string work = path_join(cache, "work");
        // The empty test must come first, because files[0] may not be read from an empty vector.
        // An empty list still creates work/, while a leading nullptr leaves it absent.
        if (r.files.empty() || r.files[0]) {
            ASSERT_EQ(mkdir_p(work), 0);
        }
        for (const char* f : r.files)
            if (f) put(path_join(work, f), 1);
        // Success does not mean marked: a folder with the user's files also returns 0 and simply
        // gets no marker.
        EXPECT_EQ(cc_work_prepare(cache), 0) << r.name;
        EXPECT_TRUE(path_is_dir(work)) << r.name;
        auto m = read_all(path_join(work, CC_WORK_MARKER));
        EXPECT_EQ(m.has_value(), r.marked) << r.name;
        if (m) {
            EXPECT_EQ(*m, CC_WORK_MARKER_TEXT) << r.name;
        }
        // A second call must succeed too, with the marker present or still withheld.
        EXPECT_EQ(cc_work_prepare(cache), 0) << r.name << ", again";
    }
    put(at("c-file/work"), 1);   // a file stands where the folder goes
    EXPECT_NE(cc_work_prepare(at("c-file")), 0);
}

TEST(CacheRoot, IsOursOnlyAtTheDefaultPlace) {
#ifdef _WIN32
    const std::string lad = "C:\\Users\\Ann\\AppData\\Local", own = lad + "\\Tundrel";
    const std::string other_case = "c:/users/ann/appdata/local/TUNDREL/";
    const int case_blind = 1;
#else
    const std::string lad = "/home/ann/.cache", own = lad + "/tundrel";
    const std::string other_case = "/home/ann/.cache/Tundrel";
    const int case_blind = 0;   // a different folder on Linux
#endif
    struct Row {
        std::string cache, lad, launcher;
        int launcher_mode, want;
    };
    // The rows pair the accepted place, in several spellings, with each reason to say no: launcher
    // mode, the launcher's data folder being the cache itself, no local data folder, and a path
    // one level too deep or too high. A launcher folder beside the cache does no harm.
    const Row rows[] = {
        {own, lad, "", 0, 1},
        {own + PATH_SEP, lad + PATH_SEP, "", 0, 1},
        {path_join(path_join(lad, "x"), P("../") + CACHE_LEAF), lad, "", 0, 1},
        {other_case, lad, "", 0, case_blind},
        {own, lad, "", 1, 0},
        {own, lad, own, 0, 0},
        {own, lad, path_join(lad, "Harbormast"), 0, 1},
        {own, "", "", 0, 0},
        {path_join(own, "sub"), lad, "", 0, 0},
        {lad, lad, "", 0, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(cc_root_is_ours(r.cache, r.lad, r.launcher, r.launcher_mode), r.want)
            << r.cache << " | " << r.lad << " | " << r.launcher << " | " << r.launcher_mode;
}

TEST(CacheSizes, FormatAsShownToTheUser) {
    // The unit is chosen from the byte count before rounding. So 9,999,999 is still below
    // 10,000,000 and prints as "10.0 MB", one byte more prints "10 MB", and 999,999,999 prints
    // "1000 MB" rather than "1.00 GB".
    const std::pair<int64_t, const char*> rows[] = {
        {0, "0.0 MB"},
        {1234567, "1.2 MB"},
        {9999999, "10.0 MB"},
        {10000000, "10 MB"},
        {86000000, "86 MB"},
        {999999999, "1000 MB"},
        {1000000000, "1.00 GB"},
        {1500000000, "1.50 GB"},
        {123456789012LL, "123.46 GB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(cc_format_size(bytes), text) << bytes;
}

TEST(CacheNames, ObjectFileNames) {
    // Exactly 64 digits in mixed case. The rows below try 63 and 65 digits, one letter outside the
    // hexadecimal range, and temporary suffixes whose number is missing, not all digits or
    // followed by more text. The ".O" row shows that the suffix is matched by exact case on both
    // systems.
    const std::string h = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
    std::string not_hex = h;
    not_hex[0] = 'g';
    const std::pair<std::string, bool> rows[] = {
        {h + ".o", true},
        {h + ".o.7.tmp", true},
        {h + ".o.123456.tmp", true},
        {h + ".o.tmp", false},
        {h + ".o..tmp", false},
        {h + ".o.1a.tmp", false},
        {h + ".o.1.tmp.x", false},
        {h + ".obj", false},
        {h + ".O", false},
        {h.substr(1) + ".o", false},
        {h + "0.o", false},
        {not_hex + ".o", false},
        {"", false},
    };
    for (const auto& [name, ok] : rows) EXPECT_EQ(cc_is_obj_name(name), ok) << name;
}
