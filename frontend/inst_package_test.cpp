// The release package: what is copied, cancelled and killed copies that the
// next run completes, the manifest, and removal that takes only the
// program's entries.
#include "frontend/inst.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/child.h"
#include "common/sys.h"
#include "frontend/inst_sys.h"
#include "frontend/test_util.h"
#include "tests/run_program.h"

namespace {

// Runs the package functions on real folders below a temporary directory. InstPackage builds a
// release tree and a digest of what a complete copy must look like; InstRemove builds an install
// with user files mixed in. The global seams cancel a copy at a chosen entry, fake the free space
// or hold a file, and TearDown resets them for the next test. The killed copy runs in a child
// process: AKilledCopyIsCompletedByTheNextRun starts the test program again, filtered to
// InstCopyChild, which skips itself in an ordinary run.
struct Lines {
    std::vector<std::string> v;
    // The returned log holds a pointer to this object, so the object must outlive the call that
    // logs into it.
    inst_log cb() {
        return [this](const char* t) { v.emplace_back(t); };
    }
    bool has(const std::string& line) const { return std::find(v.begin(), v.end(), line) != v.end(); }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Sorted so that the tests do not depend on the order in which the system lists a folder.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<inst_entry> es;
    inst_sys_list(dir, es);
    std::vector<std::string> v;
    for (const auto& e : es) v.push_back(e.name);
    return sorted(v);
}

class InstPackage : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so dir has to stand before src,
    // which is built from it.
    std::string dir = test_temp_dir("inst-pkg");
    std::string src = path_join(dir, "release");
    std::string at(const std::string& rel) const { return path_join(dir, P(rel)); }
    void TearDown() override {
        // The seams are globals and outlive the test: a left-over free space of 10000 bytes, for
        // instance, would make the next test's copy fail.
        g_inst_copy_seam = nullptr;
        g_inst_remove_seam = nullptr;
        g_free_bytes_seam = nullptr;
        rm_rf(dir);
    }

    // A release as it is unpacked: the program, setup with its file list
    // (one further folder, and lines that must not name anything), the
    // documents, and what must never be copied.
    void make_release() {
        // With setup's program this gives at least 120000 bytes, well above the 10000 that the
        // space test offers.
        put_size(path_join(src, "Tundrel.exe"), 70000);
        put_size(path_join(src, P("setup\\" + exe_name("tundrel-setup"))), 50000);
        put_file(path_join(src, P("setup\\expected.json")), "{\"version\": \"1.0\"}");
        // Covers the reader's cases: CRLF ends, a comment, a blank line, a repeated name, and five
        // lines that acceptable_name must refuse. "linked" is named here but not created, so a
        // test can put a link under a listed name.
        put_file(path_join(src, P("setup\\package-files.txt")),
                 "# the release's top-level entries\r\n"
                 "Tundrel.exe\r\nsetup\r\nREADME.md\r\nextra\r\n\r\n"
                 "..\r\n.\r\n..\\Windows\r\nsub/dir\r\nC:evil\r\nlinked\r\nLICENSE\r\nextra\r\n");
        put_file(path_join(src, "README.md"), "read me");
        put_file(path_join(src, "LICENSE"), "license");
        // "extra" is the program's only through the file list, since no built-in name covers it.
        // It is nested and has an empty folder, so the recursion is put to work.
        put_size(path_join(src, P("extra\\deep\\er\\data.bin")), 3000);
        put_file(path_join(src, P("extra\\empty-next\\x.txt")), "x");
        ASSERT_EQ(mkdir_p(path_join(src, P("extra\\empty"))), 0);
        // game, update and cache are built-in package names, yet the release list filters them
        // out; the user's notes are in no list at all.
        put_file(path_join(src, P("game\\build.json")), "{}");
        put_file(path_join(src, P("update\\staging\\x")), "x");
        put_file(path_join(src, P("cache\\x")), "x");
        put_file(path_join(src, "notes-of-the-user.txt"), "mine");
        put_file(at("outside\\keep.txt"), "outside");
    }
    // The tree a complete copy must give.
    std::string reference() {
        std::string ref = at("reference");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot stand in a function that returns a string.
        EXPECT_EQ(mkdir_p(ref), 0);
        for (const char* n : {"Tundrel.exe", "README.md", "LICENSE"})
            EXPECT_EQ(copy_file_u(path_join(src, n), path_join(ref, n)), 0);
        // copy_tree is used directly, so the reference does not depend on how inst_copy_package
        // chooses its entries.
        EXPECT_EQ(copy_tree(path_join(src, "setup"), path_join(ref, "setup"), nullptr, {}), 0);
        EXPECT_EQ(copy_tree(path_join(src, "extra"), path_join(ref, "extra"), nullptr, {}), 0);
        return tree_digest(ref);
    }
};

TEST_F(InstPackage, ReleaseNamesComeFromTheFileListAndTheBuiltInNames) {
    make_release();
    // The file's names come first in their own order, then the built-in ones not yet listed.
    // "linked" appears although nothing of that name exists: the list is not checked against the
    // disk.
    EXPECT_EQ(inst_release_names(src),
              "Tundrel.exe\nsetup\nREADME.md\nextra\nlinked\nLICENSE\nCHANGELOG.md\nDISCLAIMER.md\n"
              "THIRD_PARTY_NOTICES.md\nharbormast.json\n");
    EXPECT_TRUE(inst_is_release_name(src, "readme.MD"));
    EXPECT_FALSE(inst_is_release_name(src, "game"));
    EXPECT_FALSE(inst_is_release_name(src, ".."));
    // Without a file list only the built-in names count.
    EXPECT_EQ(inst_release_names(at("nothing")),
              "Tundrel.exe\nsetup\nREADME.md\nCHANGELOG.md\nDISCLAIMER.md\nTHIRD_PARTY_NOTICES.md\nLICENSE\n"
              "harbormast.json\n");
    // A file list far larger than any real one is not read.
    put_size(at("big\\setup\\package-files.txt"), (1 << 20) + 1);
    // One byte over the limit of 1048576 makes names_read refuse the file, which leaves the same
    // names as having no file.
    EXPECT_EQ(inst_release_names(at("big")), inst_release_names(at("nothing")));
}

TEST_F(InstPackage, CopyTakesTheReleaseEntriesAndSkipsLinks) {
    make_release();
    // The link has a listed name, so only the check for its kind can keep it out of the copy.
    if (!make_dir_link(at("outside"), path_join(src, "linked"))) GTEST_SKIP() << "no link could be made";
    const std::string ref = reference();
    Lines log;
    std::string target = at("install\\Tundrel");
    ASSERT_EQ(inst_copy_package(src, target, nullptr, log.cb()), 0);
    EXPECT_EQ(names_in(target), sorted({"LICENSE", "README.md", "Tundrel.exe", "extra", "setup"}));
    EXPECT_EQ(tree_digest(target), ref);
    EXPECT_EQ(sorted(log.v), sorted({"copied Tundrel.exe", "copied setup", "copied README.md", "copied LICENSE",
                                     "copied extra"}));
    // Holds because this target has no manifest: the size worked out beforehand must equal what
    // really arrived.
    EXPECT_EQ(inst_package_size(src), inst_dir_size(target));
    // Taken away here so that the clean-up in TearDown does not meet a link that leads to another
    // folder.
    drop_link(path_join(src, "linked"));
}

TEST_F(InstPackage, TooLittleSpaceFailsBeforeAnythingIsCopied) {
    make_release();
    // 10000 bytes round to 0.0 MB and the package to 0.1 MB, which are the figures in the message
    // below.
    g_free_bytes_seam = [](const std::string&) -> int64_t { return 10000; };
    Lines log;
    std::string target = at("install\\Tundrel");
    EXPECT_EQ(inst_copy_package(src, target, nullptr, log.cb()), -1);
    EXPECT_EQ(log.v, std::vector<std::string>{"error: there is not enough free space for Tundrel in " + target +
                                              " (0.0 MB free, 0.1 MB needed); free some space or choose another folder"});
    // Not even the empty folder may appear, since the check runs before the target is created.
    EXPECT_FALSE(path_exists(target));
}

// Every point a copy can be cancelled at: the manifest written before the
// copy lets the interrupted copy be removed exactly, and a second run
// completes it.
TEST_F(InstPackage, ACancelledCopyIsCompletedByTheNextRunOrRemovedExactly) {
    make_release();
    const std::string ref = reference();
    // Static because the seam is a plain function pointer: its lambda cannot capture, so it
    // reaches only variables of static storage.
    static std::atomic<bool> cancel;
    static int stop_after, seen;
    g_inst_copy_seam = [](const std::string&) {
        if (++seen == stop_after) cancel = true;
    };
    inst_env env;
    inst_env_from_process(env, at("cache"), src);
    // The release has five entries that are copied, so these are all the points between entries.
    // At 5 everything is already there and the result is still -2.
    for (stop_after = 1; stop_after <= 5; ++stop_after) {
        std::string target = at(xprintf("install%d\\Tundrel", stop_after));
        ASSERT_EQ(mkdir_p(target), 0);
        // The copy does not write the manifest itself; without this call the removal below would
        // leave "extra" behind as not the program's.
        ASSERT_EQ(inst_write_manifest(target, src), 0);
        cancel = false;
        seen = 0;
        EXPECT_EQ(inst_copy_package(src, target, &cancel, {}), -2) << stop_after;
        // Stopping after the first entry, for example, leaves setup and the manifest, which makes
        // two names.
        EXPECT_EQ(int(names_in(target).size()), stop_after + 1) << stop_after;   // and the manifest

        std::string again = at(xprintf("again%d\\Tundrel", stop_after));
        // The interrupted state is needed twice, once to be completed and once to be removed, so
        // the second run works on a duplicate.
        ASSERT_EQ(copy_tree(target, again, nullptr, {}), 0);
        cancel = false;
        // Five calls take the count from -100 to -95, which matches no stop_after, so this run is
        // not cancelled.
        seen = -100;
        ASSERT_EQ(inst_copy_package(src, again, &cancel, {}), 0);
        // The reference has no manifest, so it must go before the digests are compared.
        rm_rf(path_join(again, INST_MANIFEST));
        EXPECT_EQ(tree_digest(again), ref) << stop_after;

        // A file in neither list: it must survive, and it is the one entry that left counts.
        put_file(path_join(target, "users-own.txt"), "mine");
        Lines log;
        inst_counters n;
        EXPECT_EQ(inst_remove_files(target, true, log.cb(), n, env), 0);
        EXPECT_EQ(names_in(target), std::vector<std::string>{"users-own.txt"}) << stop_after;
        EXPECT_EQ(n.left, 1);
        EXPECT_EQ(n.failed, 0);
    }
}

TEST_F(InstPackage, AFolderThatCannotBeClearedFailsTheCopy) {
#ifndef _WIN32
    GTEST_SKIP() << "an open file keeps its folder only on Windows";
#else
    make_release();
    std::string target = at("install");
    put_file(path_join(target, P("setup\\old-file.txt")), "old");
    // Opened without FILE_SHARE_DELETE, so Windows refuses to delete the file. rm_rf then leaves
    // setup standing, and the copy has to stop at it.
    HANDLE h = CreateFileW(u2w(path_join(target, P("setup\\old-file.txt"))).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Lines log;
    EXPECT_EQ(inst_copy_package(src, target, nullptr, log.cb()), -1);
    CloseHandle(h);
    EXPECT_TRUE(log.has("error: the folder setup in " + target + " cannot be cleared (is a file in it open?)"));
    // No new file went into the old folder.
    EXPECT_FALSE(path_exists(path_join(target, P("setup\\expected.json"))));
#endif
}

// The copy as a process of its own that is killed between two entries.
TEST(InstCopyChild, CopyUntilKilled) {
    // The variable carries three paths as source|target|marker. It is set only by the parent test,
    // so the ordinary run of all tests skips this one.
    auto job = env_nonempty("TUNDREL_COPY_CHILD");
    if (!job) GTEST_SKIP() << "run by KilledCopy";
    size_t a = job->find('|'), b = job->rfind('|');
    static std::string marker;
    // The first and last bars are the cuts. For "S|T|M" they are at 1 and 3, so the target starts
    // at 2 and is 3 - 1 - 1 = 1 character long.
    std::string src = job->substr(0, a), target = job->substr(a + 1, b - a - 1);
    marker = job->substr(b + 1);
    g_inst_copy_seam = [](const std::string&) {
        // The first entry passes. The second writes the marker and then sleeps, which holds the
        // copy between two entries while the parent kills it. The 60 seconds outlast the parent's
        // wait of 20, yet let the child end by itself if nothing kills it.
        static int n = 0;
        if (++n < 2) return;
        put_file(marker, "copying");
        std::this_thread::sleep_for(std::chrono::seconds(60));
    };
    // The folder must exist before the manifest can be written into it, and both come before the
    // copy.
    ASSERT_EQ(mkdir_p(target), 0);
    ASSERT_EQ(inst_write_manifest(target, src), 0);
    inst_copy_package(src, target, nullptr, {});
}

TEST_F(InstPackage, AKilledCopyIsCompletedByTheNextRun) {
    make_release();
    const std::string ref = reference();
    const std::string target = at("install"), marker = at("copying.txt");
    Child c;
    ASSERT_TRUE(child_start(c, {path_join(exe_dir(), exe_name("frontend_tests")), "--gtest_filter=InstCopyChild.*"},
                            {.extra_env = {"TUNDREL_COPY_CHILD=" + src + "|" + target + "|" + marker}}));
    // Waits up to 1000 times 20 ms, that is 20 seconds, for the child to report that it has copied
    // two entries.
    for (int i = 0; i < 1000 && !path_exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(path_exists(marker));
    child_kill(c);
    int code = 0;
    // Waits for the process to end, so that it no longer holds anything in the target when the
    // checks begin.
    child_wait(c, 10000, &code);
    child_close(c);

    EXPECT_TRUE(path_exists(path_join(target, INST_MANIFEST)));
    EXPECT_EQ(names_in(target).size(), 3u);   // two entries and the manifest
    std::string copy = at("copy");
    // Duplicated before the removal below empties the target, so the same interrupted state can
    // also be completed.
    ASSERT_EQ(copy_tree(target, copy, nullptr, {}), 0);
    // Removal takes exactly the package ...
    inst_env env;
    inst_env_from_process(env, at("cache"), src);
    inst_counters n;
    EXPECT_EQ(inst_remove_files(target, true, {}, n, env), 0);
    // Nothing but the program's entries was in there, so the folder itself goes as well.
    EXPECT_FALSE(path_exists(target));
    // ... and a second run completes the copy.
    ASSERT_EQ(inst_copy_package(src, copy, nullptr, {}), 0);
    rm_rf(path_join(copy, INST_MANIFEST));
    EXPECT_EQ(tree_digest(copy), ref);
}

TEST_F(InstPackage, TheManifestKeepsItsOrderAndNamesOnlyTheRelease) {
    make_release();
    std::string inst = at("install");
    // Only the earlier manifest exists, so it is the one read. old-tool.exe is in no release list,
    // ".." and the line with a separator are no acceptable names, and README.md stands twice.
    put_file(path_join(inst, INST_MANIFEST_OLD),
             "# old\nREADME.md\nold-tool.exe\nLICENSE\n..\nsetup\\x\nextra\nREADME.md\n");
    ASSERT_EQ(inst_write_manifest(inst, src), 0);
    // The first three keep the old manifest's order; Tundrel.exe and setup follow from the
    // source's list. "linked" and the further documents are listed too, but the source does not
    // have them.
    EXPECT_EQ(read_all(path_join(inst, INST_MANIFEST)).value_or(""),
              std::string(INST_MANIFEST_HEADER) + "README.md\nLICENSE\nextra\nTundrel.exe\nsetup\n");
    // This install has no package-files.txt, so the name is accepted as a built-in one.
    EXPECT_EQ(inst_manifest_add(inst, "CHANGELOG.md"), 0);
    // Already there in another case: that is a success, and no second line may be added.
    EXPECT_EQ(inst_manifest_add(inst, "changelog.md"), 0);
    // A package name for removal, but filtered out of the release list, so it is refused.
    EXPECT_NE(inst_manifest_add(inst, "game"), 0);
    EXPECT_NE(inst_manifest_add(inst, "notes.txt"), 0);
    EXPECT_EQ(read_all(path_join(inst, INST_MANIFEST)).value_or(""),
              std::string(INST_MANIFEST_HEADER) + "README.md\nLICENSE\nextra\nTundrel.exe\nsetup\nCHANGELOG.md\n");
}

// An install with the user's files mixed in.
class InstRemove : public InstPackage {
protected:
    std::string inst = at("Tundrel");
    inst_env env;
    void SetUp() override {
        // Overrides only SetUp; the folders and the resetting of the seams come from InstPackage.
        // make_release is not called, since removal needs an install and not a source.
        inst_env_from_process(env, at("cache"), at("release"));
        put_size(path_join(inst, "Tundrel.exe"), 1000);
        put_size(path_join(inst, P("setup\\" + exe_name("tundrel-setup"))), 1000);
        put_file(path_join(inst, P("setup\\package-files.txt")), "Tundrel.exe\nsetup\nextra\n");
        put_file(path_join(inst, "README.md"), "r");
        put_file(path_join(inst, P("extra\\a.txt")), "a");
        // In the manifest below but not in package-files.txt, so only one of the two required
        // lists names it and it must stay.
        put_file(path_join(inst, "Listed-not-release.txt"), "l");
        // The game folder mixes both kinds: its program and data must go, while the saves and the
        // settings count as the user's.
        put_file(path_join(inst, P("game\\Tundrel.exe")), "game");
        put_file(path_join(inst, P("game\\data\\d2-disc1.gwd")), "data");
        put_file(path_join(inst, P("game\\saves\\slot1.vmu")), "save");
        put_file(path_join(inst, P("game\\tundrel.ini")), "update_check = 1\r\n");
        put_file(path_join(inst, "my-notes.txt"), "mine");
        put_file(path_join(inst, INST_MANIFEST),
                 std::string(INST_MANIFEST_HEADER) + "Tundrel.exe\nsetup\nREADME.md\nextra\nListed-not-release.txt\n");
    }
};

TEST_F(InstRemove, KeepsUserDataAndTheUsersFiles) {
    Lines log;
    inst_counters n;
    EXPECT_EQ(inst_remove_files(inst, true, log.cb(), n, env), 0);
    EXPECT_EQ(names_in(inst), sorted({"Listed-not-release.txt", "game", "my-notes.txt"}));
    EXPECT_EQ(names_in(path_join(inst, "game")), sorted({"saves", "tundrel.ini"}));
    EXPECT_EQ(read_all(path_join(inst, P("game\\saves\\slot1.vmu"))).value_or(""), "save");
    // The saves and tundrel.ini. The game folder stays because of them, but it counts neither as
    // kept nor as failed.
    EXPECT_EQ(n.kept, 2);
    EXPECT_EQ(n.left, 2);
    EXPECT_EQ(n.failed, 0);
    EXPECT_FALSE(n.folder_removed);
    EXPECT_EQ(sorted(log.v), sorted({"left Listed-not-release.txt (not Tundrel's)", "left my-notes.txt (not Tundrel's)"}));
}

TEST_F(InstRemove, WithoutKeepingUserDataAnEmptiedFolderGoesToo) {
    // These two are not the program's and would keep the folder from becoming empty.
    rm_rf(path_join(inst, "my-notes.txt"));
    rm_rf(path_join(inst, "Listed-not-release.txt"));
    inst_counters n;
    EXPECT_EQ(inst_remove_files(inst, false, {}, n, env), 0);
    EXPECT_FALSE(path_exists(inst));
    EXPECT_TRUE(n.folder_removed);
    EXPECT_EQ(n.kept, 0);
}

TEST_F(InstRemove, AnEmptiedKnownFolderStays) {
    rm_rf(path_join(inst, "my-notes.txt"));
    rm_rf(path_join(inst, "Listed-not-release.txt"));
    // The folder now counts as a known one of the system's, so it is emptied like any other but
    // not removed itself.
    env.known.push_back(inst);
    inst_counters n;
    EXPECT_EQ(inst_remove_files(inst, false, {}, n, env), 0);
    EXPECT_TRUE(path_is_dir(inst));
    EXPECT_TRUE(names_in(inst).empty());
    EXPECT_FALSE(n.folder_removed);
}

TEST_F(InstRemove, ALinkNamedGameIsRemovedAsALink) {
    // The real game folder gives way to a link whose target looks like user data. As user data is
    // not to be kept, only the treatment of links stands between the removal and the file behind
    // it.
    rm_rf(path_join(inst, "game"));
    put_file(at("elsewhere\\saves\\precious.vmu"), "precious");
    if (!make_dir_link(at("elsewhere"), path_join(inst, "game"))) GTEST_SKIP() << "no link could be made";
    Lines log;
    inst_counters n;
    int rc = inst_remove_files(inst, false, log.cb(), n, env);
    EXPECT_EQ(read_all(at("elsewhere\\saves\\precious.vmu")).value_or(""), "precious");
#ifdef _WIN32
    // Wine follows a Unix link to a folder in every removal call, so there
    // the link may stay; it is reported, never entered.
    if (rc != 0) {
        EXPECT_TRUE(log.has("could not remove game")) << testing::PrintToString(log.v);
        drop_link(path_join(inst, "game"));
        return;
    }
#endif
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(inst_sys_kind(path_join(inst, "game")), IK_NONE);
}

#ifdef _WIN32
// Held open without delete sharing, as a scanner or a running game holds it.
struct held_file {
    HANDLE h;
    explicit held_file(const std::string& p)
        : h(CreateFileW(u2w(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    void release() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Makes a second call harmless: the destructor calls release again after a test has
        // already done so.
        h = INVALID_HANDLE_VALUE;
    }
    ~held_file() { release(); }
};
const unsigned long HELD_ERROR = ERROR_SHARING_VIOLATION;
#else
// Linux removes open files, so the lock is a seam that answers as Windows would.
static std::string g_held;
static double g_held_until;
struct held_file {
    explicit held_file(const std::string& p) {
        g_held = p;
        // A time that is not reached, so the file counts as held until release sets it to 0.
        g_held_until = 1e300;
        g_inst_remove_seam = [](const std::string& path) -> unsigned long {
            // Only the one path is held, compared as exact text, so it must be spelled as
            // remove_sel joins it. Other files get 0 and are really removed.
            return path == g_held && now_seconds() < g_held_until ? EBUSY : 0;
        };
    }
    // The seam stays installed but answers 0 from now on; TearDown takes it out.
    void release() { g_held_until = 0; }
};
const unsigned long HELD_ERROR = EBUSY;
#endif

TEST_F(InstRemove, AFileHeldForAMomentIsStillRemoved) {
    const std::string held_path = path_join(inst, P("extra\\a.txt"));
    held_file held(held_path);
    std::thread later([&] {
        // 1.5 seconds lies inside the 2 seconds of retrying: the early tries fail, and one from
        // about 1500 ms on gets through.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        held.release();
    });
    inst_counters n;
    int rc = inst_remove_files(inst, true, {}, n, env);
    // Joined before the checks: the thread uses held by reference, and a std::thread destroyed
    // while still joinable ends the program.
    later.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(n.failed, 0);
    EXPECT_FALSE(path_exists(path_join(inst, "extra")));
}

TEST_F(InstRemove, AFileHeldThroughoutKeepsTheFrontEndAndTheManifest) {
    const std::string held_path = path_join(inst, P("extra\\a.txt"));
    Lines log;
    inst_counters n;
    {
        held_file held(held_path);
        // Nine tries take about 2 seconds here before the removal gives the file up.
        EXPECT_EQ(inst_remove_files(inst, true, log.cb(), n, env), -1);
        held.release();
    }
    // One failure and not two: the folder extra stays as well, but a folder that is not empty is
    // not counted.
    EXPECT_EQ(n.failed, 1);
    EXPECT_TRUE(log.has(xprintf("could not remove %s (error %lu; is it open?)", P("extra\\a.txt").c_str(), HELD_ERROR)))
        << testing::PrintToString(log.v);
    EXPECT_TRUE(log.has("kept Tundrel.exe, so the uninstall can run again"));
    EXPECT_TRUE(path_exists(path_join(inst, "Tundrel.exe")));
    EXPECT_TRUE(path_exists(path_join(inst, "setup")));
    EXPECT_TRUE(path_exists(path_join(inst, INST_MANIFEST)));
    // A built-in name that does not wait for the end, so it goes in spite of the failure
    // elsewhere.
    EXPECT_FALSE(path_exists(path_join(inst, "README.md")));
    // Run again once the file is free: the rest goes, the user's files stay.
    inst_counters again;
    // Works because the first run kept the manifest and setup: both lists still name extra, so it
    // is recognised as the program's again.
    EXPECT_EQ(inst_remove_files(inst, true, {}, again, env), 0);
    EXPECT_EQ(names_in(inst), sorted({"Listed-not-release.txt", "game", "my-notes.txt"}));
}

}  // namespace
