// The uninstall, headless, in-process: what goes and what stays, a file
// that stays held, a running game or a held lock, bad folders, and the
// rules that keep a copy from deleting a folder that is not its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/cache_lock.h"
#include "common/child.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/inst_sys.h"
#include "frontend/reg_test_util.h"
#include "frontend/uninstall.h"
#include "frontend/upd_sys.h"

namespace {

// Runs the complete uninstall inside the test process, through front_main, on a small install
// built anew for each test. It then compares the files, the registry entry, the shortcuts and the
// captured console text with what is expected. SetUp builds the install before it sets the seams,
// run starts the program as if from a chosen folder, and the globals here carry what the seams see
// or should do. The Windows tests at the end start real processes instead, because running
// programs and self-deletion cannot be shown in-process.
std::string g_out;
void capture(std::string_view t) { g_out += t; }
// A global because the seam is a plain function pointer, whose lambda cannot capture the fixture.
std::vector<std::string> g_self_removed;
// The end of a path whose removal is to fail, compared without regard to case; empty lets every
// removal go ahead.
std::string g_held;

class Uninstall : public reg_fixture {
protected:
    // root is the install. prog lies outside it, so a run started from there does the work itself
    // and does not hand over to a temporary copy.
    std::string root, prog;
    void SetUp() override {
        // Must come first: it finds the programs and desktop folders used below and clears away
        // earlier entries and links.
        reg_fixture::SetUp();
        root = path_join(dir, "Tundrel");
        prog = path_join(dir, "elsewhere");
        put_file(path_join(root, "Tundrel.exe"), "front end");
        put_file(path_join(root, P("setup\\expected.json")), R"({"version": "1.0.0"})");
        put_file(path_join(root, "README.md"), "readme");
        put_file(path_join(root, P("game\\Tundrel.exe")), "game");
        std::string sha;
        // build.json gets the true hash of the game file, as a real build would record it.
        sha256_file(path_join(root, P("game\\Tundrel.exe")), sha);
        put_file(path_join(root, P("game\\build.json")),
                 R"({"version": "1.0.0", "game_data": "gd.bin", "exe_sha256": ")" + sha + "\"}");
        // 3,000,000 bytes are what the page four test expects to read as "3.0 MB".
        put_size(path_join(root, P("game\\data\\gd.bin")), 3000000);
        put_file(path_join(root, P("game\\tundrel.ini")), "[video]\n");
        put_file(path_join(root, P("game\\saves\\card1.bin")), "save");
        put_file(path_join(root, P("game\\bugreports\\r1.txt")), "report");
        // Written when the program's files are in place. A file that a test adds later, such as
        // notes.txt, is expected to count as the user's.
        ASSERT_EQ(inst_write_manifest(root, root), 0);
        ASSERT_EQ(inst_reg_write(root, "1.0.0", 1000), 0);
        inst_shortcuts_make(root, true, true, nullptr);
        ASSERT_TRUE(path_exists(path_join(programs, INST_LINK_NAME)));
        mkdir_p(prog);
        // Cleared after the install was made, so that g_out holds the uninstall's output and
        // nothing else.
        g_out.clear();
        g_hout = capture;
        g_self_removed.clear();
        g_held.clear();
        g_un_remove_self_seam = [](const std::string& f, const std::string&) {
            g_self_removed.push_back(f);
            return true;
        };
        g_inst_remove_seam = [](const std::string& p) -> unsigned long {
            // 32 is the Windows error for a sharing violation, the one a file held open gives; 0
            // means no failure, and the file is really removed.
            return !g_held.empty() && ascii_iends_with(p, g_held) ? 32 : 0;
        };
    }
    // The seams go before the base class cleans up, so no later test can meet them still set.
    void TearDown() override {
        g_un_game_running_seam = nullptr;
        g_un_remove_self_seam = nullptr;
        g_inst_remove_seam = nullptr;
        g_hout = nullptr;
        reg_fixture::TearDown();
    }
    // Without a from folder the run starts in prog. The cache is pointed into the test's own
    // folder, so that clearing it does not reach a real one.
    int run(std::vector<std::string> args, const std::string& from = "") {
        front_start(from.empty() ? prog : from);
        args.insert(args.begin(), {"--uninstall", "--headless"});
        args.insert(args.end(), {"--cache", path_join(dir, "cache")});
        return front_main(args);
    }
    // The three files' contents as one text. A missing file reads "(gone)", so a failed comparison
    // shows which one was lost.
    std::string saves() const {
        std::string d;
        for (const char* f : {"game\\tundrel.ini", "game\\saves\\card1.bin", "game\\bugreports\\r1.txt"})
            d += f + std::string(" ") + read_all(path_join(root, P(f))).value_or("(gone)") + "\n";
        return d;
    }
    // True when both the entry and the Start menu link are there. False therefore proves that one
    // of them is gone, not both.
    bool registered() const { return inst_reg_points_to(root) && path_exists(path_join(programs, INST_LINK_NAME)); }
};

TEST_F(Uninstall, KeepsSavesAndTheUsersFilesUnlessAskedAndRemovesTheEntry) {
    // Added after the manifest was written, so it stands for a file that is not Tundrel's.
    put_file(path_join(root, "notes.txt"), "mine");
    const std::string before = saves();
    ASSERT_EQ(run({"--root", root}), 0) << g_out;
    EXPECT_EQ(saves(), before);
    EXPECT_EQ(read_all(path_join(root, "notes.txt")).value_or(""), "mine");
    EXPECT_NE(g_out.find("Your saves and settings are kept in:\r\n" + path_join(root, "game") + "\r\n"),
              std::string::npos)
        << g_out;
    for (const char* gone : {"Tundrel.exe", "setup", "README.md", "game\\Tundrel.exe", "game\\data", INST_MANIFEST})
        EXPECT_FALSE(path_exists(path_join(root, P(gone)))) << gone;
    EXPECT_FALSE(inst_reg_points_to(root));
    EXPECT_FALSE(path_exists(path_join(programs, INST_LINK_NAME)));
    EXPECT_FALSE(path_exists(path_join(desktop, INST_LINK_NAME)));
    // The folder stays because the saves and notes.txt are still in it; the 2 counts the Start
    // menu and the desktop link.
    EXPECT_NE(g_out.find("folder kept; Installed apps entry removed; shortcuts removed 2\n"), std::string::npos)
        << g_out;
}

TEST_F(Uninstall, DeleteSavesRemovesTheFolder) {
    ASSERT_EQ(run({"--root", root, "--delete-saves"}), 0) << g_out;
    EXPECT_FALSE(path_exists(root));
    // This sentence comes from the branch of un_summary for a folder that is gone, so it checks
    // the counters as well as the disk.
    EXPECT_NE(g_out.find("Tundrel was removed from this computer (" + root + ").\r\n"), std::string::npos) << g_out;
    EXPECT_FALSE(registered());
}

TEST_F(Uninstall, AFileHeldPastTheRetriesKeepsWhatARerunNeeds) {
#ifdef _WIN32
    // Held for real: opened without sharing.
    HANDLE h = CreateFileW(u2w(path_join(root, "README.md")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run({"--root", root}), 1) << g_out;
    // Closed after the first run, so that the second run below can remove the file.
    CloseHandle(h);
#else
    // Natively an open file can be deleted, so the seam plays the held file, here a different one
    // from the Windows case.
    g_held = P("game\\data\\gd.bin");
    EXPECT_EQ(run({"--root", root}), 1) << g_out;
#endif
    EXPECT_NE(g_out.find("32"), std::string::npos) << g_out;
    // The 1 shows that the one failure did not stop or spoil the removal of the other files.
    EXPECT_NE(g_out.find("Some files could not be removed (1)"), std::string::npos) << g_out;
    // The program and the manifest are what a second run needs: one to start, the other to
    // recognise the folder.
    for (const char* kept : {"Tundrel.exe", INST_MANIFEST})
        EXPECT_TRUE(path_exists(path_join(root, P(kept)))) << kept;
    EXPECT_TRUE(registered());
    g_held.clear();
    g_out.clear();
    // The second run finishes from what the first one left, with the saves this time, and takes
    // the entry and the links too.
    EXPECT_EQ(run({"--root", root, "--delete-saves"}), 0) << g_out;
    EXPECT_FALSE(path_exists(root));
    EXPECT_FALSE(registered());
}

// The build cache: cleared by default, kept with --keep-cache, and kept
// while a build of another copy holds its lock.
TEST_F(Uninstall, TheBuildCacheIsClearedUnlessKeptOrInUse) {
    const std::string cache = path_join(dir, "cache");
    // A file named like a cached object, 64 characters and ".o". Its 1000 bytes are too few to
    // show, hence "0.0 MB freed" in the first case.
    const std::string obj = path_join(cache, P("obj\\" + std::string(64, 'a') + ".o"));
    struct { bool keep, busy; const char* tail; bool obj_left; } cases[] = {
        {false, false, "\r\nThe build cache: 0.0 MB freed.", false},
        {true, false, "", true},
        {false, true, "\r\nThe build cache was kept: a build of another copy is using it.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // A fresh install for each case.
        TearDown();
        SetUp();
        put_size(obj, 1000);
        // taken tells the test that the lock is held, done tells the thread to let it go. Without
        // the first the uninstall might run before the lock was taken.
        std::promise<void> taken, done;
        std::thread holder;
        if (c.busy) {
            holder = std::thread([&] {
                cache_lock_handle h;
                std::string why;
                EXPECT_EQ(cache_lock(cache, h, why), cache_lock_state::held);
                taken.set_value();
                done.get_future().wait();
            });
            taken.get_future().wait();
        }
        std::vector<std::string> a = {"--root", root, "--delete-saves"};
        if (c.keep) a.push_back("--keep-cache");
        // A cache kept because it is in use is no failure: the install is gone and the exit code
        // is 0 in all three cases.
        EXPECT_EQ(run(a), 0) << g_out;
        if (c.busy) {
            done.set_value();
            holder.join();
        }
        // The text about the cache has to stand directly between the line on the removed folder
        // and the line of counts, so an empty tail also proves that nothing was said about the
        // cache.
        const std::string want = std::string(c.tail) + "\nuninstall: removed";
        EXPECT_NE(g_out.find(").\r\n" + want), std::string::npos) << g_out;
        EXPECT_EQ(path_exists(obj), c.obj_left);
    }
}

TEST_F(Uninstall, NothingGoesWhileTheGameRunsOrTheLockIsHeld) {
    const std::string before = tree_digest(root);
    g_un_game_running_seam = [](const std::string&) { return true; };
    EXPECT_EQ(run({"--root", root}), 3);
    // The whole output is compared, so not a single removal may have been logged before the
    // refusal.
    EXPECT_EQ(g_out, "uninstall: Tundrel is running; close it first\n");
    g_un_game_running_seam = nullptr;
    g_out.clear();
    {
        // Held by another thread: a Windows mutex is its owner thread's again.
        std::promise<void> taken, done;
        std::thread holder([&] {
            inst_lock held = inst_lock_take(root, 0);
            taken.set_value();
            done.get_future().wait();
        });
        // Waits until the other thread really holds the lock; otherwise the uninstall could win
        // the race and remove the install.
        taken.get_future().wait();
        EXPECT_EQ(run({"--root", root}), 3);
        done.set_value();
        holder.join();
    }
    EXPECT_NE(g_out.find(std::string("uninstall: ") + UN_LOCK_BUSY + "\n"), std::string::npos) << g_out;
    // Covers both refusals above: every path and every file's content in the install is as it was.
    EXPECT_EQ(tree_digest(root), before);
    EXPECT_TRUE(registered());
}

TEST_F(Uninstall, BadFoldersAreRefusedUntouched) {
    const std::string other = path_join(dir, "other"), file = path_join(dir, "a.txt"), launcher = path_join(dir, "hm");
    put_file(path_join(other, "x.txt"), "x");
    put_file(file, "x");
    // The manifest makes this folder pass as an install, so it is the launcher mark in build.json
    // that has to stop the uninstall.
    put_file(path_join(launcher, INST_MANIFEST), INST_MANIFEST_HEADER);
    put_file(path_join(launcher, P("game\\build.json")), R"({"launcher": true})");
    struct { std::string folder, says; } cases[] = {
#ifdef _WIN32
        {"C:\\", "uninstall: C:\\ is not a Tundrel folder\n"},
#else
        {"/", "uninstall: / is not a Tundrel folder\n"},
#endif
        {other, "uninstall: " + other + " is not a Tundrel folder\n"},
        {file, "uninstall: " + file + " is not a Tundrel folder\n"},
        {path_join(dir, "missing"), "uninstall: " + path_join(dir, "missing") + " is not a Tundrel folder\n"},
        {launcher, "uninstall: this copy is managed by a launcher; remove it there\n"},
    };
    // Taken over the whole test folder, which also holds the good install, so a refusal that
    // touched anything there would show.
    const std::string before = tree_digest(dir);
    for (const auto& c : cases) {
        g_out.clear();
        EXPECT_EQ(run({"--root", c.folder}), 2) << c.folder;
        EXPECT_EQ(g_out, c.says);
    }
    EXPECT_EQ(tree_digest(dir), before);
}

// Only the copy in <temp>\Tundrel-uninstall-<the --wait-pid value> deletes
// itself.
TEST_F(Uninstall, OnlyTheHandOverCopyDeletesItself) {
    const std::string temp = un_sys_temp_dir();
    const std::string mine = path_join(temp, "Tundrel-uninstall-4242");
    const std::string outside = path_join(dir, "Tundrel-uninstall-4242");
    // Each failing case breaks one rule: another number than in the name, a value that is not a
    // number, no value at all, the right name outside the temporary folder, and a name with more
    // behind the number.
    struct { std::string from, pid; bool removes; } cases[] = {
        {mine, "4242", true},
        {mine, "4243", false},
        {mine, "04242x", false},
        {mine, "", false},
        {outside, "4242", false},
        {path_join(temp, "Tundrel-uninstall-4242-x"), "4242", false},
    };
    for (const auto& c : cases) {
        g_self_removed.clear();
        // The folder does not exist, so each run ends with the first refusal and code 2. It still
        // passes through finish, which is where the copy decides about itself.
        std::vector<std::string> a = {"--root", path_join(dir, "missing")};
        if (!c.pid.empty()) a.insert(a.end(), {"--wait-pid", c.pid});
        EXPECT_EQ(run(a, c.from), 2);
        // The seam only notes the folder it is given, so none of these folders has to exist and
        // nothing is deleted.
        EXPECT_EQ(g_self_removed.size(), c.removes ? 1u : 0u) << c.from << " " << c.pid;
    }
}

TEST_F(Uninstall, PageFourNamesTheInstalledGameData) {
    const std::string t = un_page4_text(root);
    EXPECT_EQ(t, "This removes Tundrel from this computer: the game in the folder below, its shortcuts and its entry "
                 "in Installed apps.\r\n\r\n" + root +
                     "\r\n\r\nThe installed game data (3.0 MB) is removed too: to install again you will need your "
                     "disc image.");
    // An empty name counts as no game data, so the whole paragraph must be missing, although the
    // data folder is still there.
    put_file(path_join(root, P("game\\build.json")), R"({"version": "1.0.0", "game_data": ""})");
    EXPECT_EQ(un_page4_text(root).find("game data"), std::string::npos);
}

#ifdef _WIN32
// The probe opens the game for writing: a read open succeeds on a running
// program under Wine.
TEST_F(Uninstall, ARunningGameIsSeenAndKeepsEverything) {
    const std::string exe = path_join(root, P("game\\Tundrel.exe"));
    // SetUp wrote plain text in this place; a program that can run has to replace it.
    ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), exe), 0);
    EXPECT_FALSE(game_running(root));
    Child c;
    ASSERT_TRUE(child_start(c, {exe}, {.folder = path_join(root, "game")}));
    EXPECT_TRUE(game_running(root));
    // The game has to be still running here, since this run asks the real probe, with no seam set.
    EXPECT_EQ(run({"--root", root}), 3);
    EXPECT_TRUE(registered());
    int code = 0;
    // The program must have ended before the last check, which shows that the probe recovers once
    // the file is free.
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    EXPECT_FALSE(game_running(root));
}

// The command interpreter's line deletes a copy that is still running when
// it starts, once it has ended, with a blank and an ampersand in the path.
TEST_F(Uninstall, TheCopysFolderGoesAfterItEndsSlowly) {
    const std::string folder = path_join(dir, "Tundrel-uninstall a&b"), exe = path_join(folder, "Tundrel.exe");
    ASSERT_EQ(mkdir_p(folder), 0);
    ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), exe), 0);
    Child c;
    // Working elsewhere: the stand-in writes a file into its working folder.
    ASSERT_TRUE(child_start(c, {exe}, {.folder = dir}));
    // Called while the program still runs, so the first attempt to delete it cannot succeed and
    // the line has to keep trying.
    ASSERT_TRUE(un_sys_remove_self(folder, exe));
    int code = 0;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    // The deletion happens in another process, so the test looks again every 100 ms for up to 15
    // seconds after the end.
    const double ended = now_seconds();
    while (path_exists(folder) && now_seconds() - ended < 15) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // On failure the message shows the very line given to the command interpreter, where quoting
    // mistakes would be seen.
    EXPECT_FALSE(path_exists(folder)) << un_remove_self_line(folder, exe);
}

// From the install's own Tundrel.exe: a copy in the temporary folder does
// the work, and its folder is gone soon after it ends.
TEST_F(Uninstall, TheInstallsOwnProgramHandsOverToATemporaryCopy) {
    // The real front end replaces the text file from SetUp. It is started without --root, so it
    // takes its own folder for the install and has to hand over.
    ASSERT_EQ(copy_file_u(host_path(TUNDREL_FRONTEND_EXE), path_join(root, "Tundrel.exe")), 0);
    const std::string temp = un_sys_temp_dir();
    auto r = run_program(path_join(root, "Tundrel.exe"), {"--uninstall", "--headless", "--delete-saves"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    unsigned long pid = 0;
    // run_program returns when the first process ends, and the work is then still going on in the
    // copy. Its number is known only from the line that hand_over prints.
    ASSERT_EQ(sscanf(r.out.c_str(), "uninstall continues in pid %lu", &pid), 1) << r.out;
    // Asserted, because the checks below mean nothing before the copy has ended.
    ASSERT_TRUE(upd_sys_pid_wait(pid, 60000));
    const double ended = now_seconds();
    EXPECT_FALSE(path_exists(root));
    EXPECT_FALSE(registered());
    // The copy's folder is named after the first process, which is gone.
    std::vector<inst_entry> es;
    // Looks for any folder with the prefix that still holds a Tundrel.exe. An empty folder left by
    // something else does not count.
    auto left = [&] {
        es.clear();
        inst_sys_list(temp, es);
        for (const auto& e : es)
            if (e.name.rfind("Tundrel-uninstall-", 0) == 0 && path_exists(path_join(path_join(temp, e.name), "Tundrel.exe")))
                return true;
        return false;
    };
    while (left() && now_seconds() - ended < 15) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(left()) << "a temporary copy is still there after 15 s";
}
#endif

}  // namespace
