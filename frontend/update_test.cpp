// Applying an update by its seams: every step failing leaves the install as
// it was, a run that dies after any move is undone by the next, a rollback
// that cannot finish keeps its journal, and a success puts a new top-level
// entry in place and into the manifest.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <future>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/child.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/inst_sys.h"
#include "frontend/reg_test_util.h"
#include "frontend/update.h"

namespace {

std::string g_out;
void capture(std::string_view t) { g_out += t; }

bool skipped(const std::string& rel, const std::string& name) {
    for (const char* end : {".tmp", ".new", ".restore", ".old"})
        if (ascii_iends_with(name, end)) return true;
    return rel == "update" || rel == P("game\\logs");
}

// Every file below root: path, size and SHA-256, without what an update may
// leave for itself.
void record_into(const std::string& root, const std::string& rel, std::string& out) {
    std::vector<inst_entry> es;
    inst_sys_list(rel.empty() ? root : path_join(root, rel), es);
    std::sort(es.begin(), es.end(), [](const inst_entry& a, const inst_entry& b) { return a.name < b.name; });
    for (const auto& e : es) {
        const std::string r = rel.empty() ? e.name : path_join(rel, e.name);
        if (skipped(r, e.name)) continue;
        if (e.kind == IK_DIR) {
            out += r + "/\n";
            record_into(root, r, out);
        } else {
            std::string h;
            sha256_file(path_join(root, r), h);
            out += r + " " + std::to_string(e.size) + " " + h + "\n";
        }
    }
}

std::string record(const std::string& root) {
    std::string out;
    record_into(root, "", out);
    return out;
}

// What the seams do in one case.
struct plan {
    int setup_code = 0;          // -1: not started
    bool setup_writes = true;    // replaces the game's files before it ends
    int check_code = 0;
    int fail_move = 0;           // the move that fails, 0: none
    std::string fail_from;       // a move from a path ending so fails
    std::function<void(int)> after_move;
};
plan g_plan;
std::string g_root;

int fake_setup_run(const std::vector<std::string>&) {
    if (g_plan.setup_code == -1) return -1;
    if (g_plan.setup_writes) {
        const std::string game = path_join(g_root, "game");
        put_file(path_join(game, "Tundrel.exe"), "new game program");
        put_file(path_join(game, "build.json"), R"({"version": "2.0.0"})");
        put_file(path_join(game, "tundrel_pipelines.bin"), "pipelines");
    }
    return g_plan.setup_code;
}
int fake_check() { return g_plan.check_code; }
int fake_move(int k, const std::string& from, const std::string&) {
    return k == g_plan.fail_move || (!g_plan.fail_from.empty() && ascii_iends_with(from, g_plan.fail_from)) ? 32 : 0;
}
void fake_after(int k) {
    if (g_plan.after_move) g_plan.after_move(k);
}

void set_seams() {
    g_plan = plan{};
    g_upd = upd_seams{};
    g_upd.run_setup = fake_setup_run;
    g_upd.run_check = fake_check;
    g_upd.move_fails = fake_move;
    g_upd.after_move = fake_after;
    g_upd.game_running = [](const std::string&) { return false; };
    g_upd.retries = 0;
}

void point_at(const std::string& root) {
    U = upd_state{};
    U.root = g_root = root;
    U.game = path_join(root, "game");
    U.staging = path_join(root, P("update\\staging"));
    U.backup = path_join(root, P("update\\backup"));
    U.version = "2.0.0";
    U.headless = true;
}

class Update : public reg_fixture {
protected:
    std::string root, staging;
    void SetUp() override {
        reg_fixture::SetUp();
        root = path_join(dir, "Tundrel");
        g_root = root;
        staging = path_join(root, P("update\\staging"));
        // The install: the old release and its game, with the user's files.
        put_file(path_join(root, "Tundrel.exe"), "old front end");
        put_file(path_join(root, P("setup\\expected.json")), R"({"version": "1.0.0"})");
        put_file(path_join(root, "README.md"), "old readme");
        put_file(path_join(root, INST_MANIFEST), std::string(INST_MANIFEST_HEADER) + "Tundrel.exe\nsetup\nREADME.md\n");
        put_file(path_join(root, P("game\\Tundrel.exe")), "old game program");
        put_file(path_join(root, P("game\\build.json")), R"({"version": "1.0.0"})");
        put_file(path_join(root, P("game\\tundrel.ini")), "[video]\nscale=3\n");
        put_file(path_join(root, P("game\\saves\\card1.bin")), "save");
        put_file(path_join(root, "notes.txt"), "the user's");
        // The new release, unpacked beside it; NEWTHING is new at the top.
        put_file(path_join(staging, "Tundrel.exe"), "new front end");
        put_file(path_join(staging, P("setup\\expected.json")), R"({"version": "2.0.0"})");
        put_file(path_join(staging, P("setup\\package-files.txt")), "NEWTHING\n");
        put_file(path_join(staging, "README.md"), "new readme");
        put_file(path_join(staging, P("NEWTHING\\a.txt")), "new entry");
        put_file(path_join(staging, ".grimwell-update"), "2.0.0\n");
        point_at(root);
        set_seams();
        g_out.clear();
        g_hout = capture;
    }
    void TearDown() override {
        g_upd = upd_seams{};
        g_hout = nullptr;
        reg_fixture::TearDown();
    }
    void entry(bool same_pin);
    std::string prog_elsewhere() const {
        const std::string p = path_join(dir, "elsewhere");
        mkdir_p(p);
        return p;
    }
    bool journal() const { return path_exists(upd_journal_path(root)); }
    std::string file(const std::string& rel) const { return read_all(path_join(root, P(rel))).value_or("(none)"); }
};

TEST_F(Update, SucceedsWithANewEntryInPlaceAndInTheManifest) {
    ASSERT_EQ(apply_steps(), 0) << g_out;
    EXPECT_EQ(file("Tundrel.exe"), "new front end");
    EXPECT_EQ(file("README.md"), "new readme");
    EXPECT_EQ(file("NEWTHING\\a.txt"), "new entry");
    EXPECT_EQ(file("game\\Tundrel.exe"), "new game program");
    EXPECT_EQ(file("game\\tundrel.ini"), "[video]\nscale=3\n");
    EXPECT_EQ(file("notes.txt"), "the user's");
    EXPECT_NE(file(INST_MANIFEST).find("\nNEWTHING\n"), std::string::npos) << file(INST_MANIFEST);
    EXPECT_FALSE(journal());
    // The old entries wait in the backup; the staged Tundrel.exe was copied.
    EXPECT_EQ(file("update\\backup\\root\\Tundrel.exe"), "old front end");
    EXPECT_TRUE(path_exists(path_join(staging, "Tundrel.exe")));
}

TEST_F(Update, EveryFailingStepLeavesTheInstallAsBefore) {
    const std::string before = record(root);
    struct step {
        const char* what;
        std::function<void()> arrange;
        const char* failure;
    };
    const step steps[] = {
        {"game never closes", [] { g_upd.game_running = [](const std::string&) { return true; }; g_upd.game_wait_ms = 200; },
         "the game did not close; close it and try again"},
        {"setup not started", [] { g_plan.setup_code = -1; }, "the new release's setup could not be started"},
        {"setup fails before writing", [] { g_plan.setup_code = 1; g_plan.setup_writes = false; },
         "the new version could not be built: see game"},
        {"setup fails after writing", [] { g_plan.setup_code = 3; }, "the new version could not be built: see game"},
        {"check fails", [] { g_plan.check_code = 10; }, "the installed version does not start (Tundrel.exe --check: 10)"},
        {"check times out", [] { g_plan.check_code = 1; }, "the installed version does not start (Tundrel.exe --check: 1)"},
        {"move 1 fails", [] { g_plan.fail_move = 1; }, "cannot "},
        {"move 2 fails", [] { g_plan.fail_move = 2; }, "cannot "},
        {"move 4 fails", [] { g_plan.fail_move = 4; }, "cannot "},
        {"move 6 fails", [] { g_plan.fail_move = 6; }, "cannot "},
        {"move 7 fails", [] { g_plan.fail_move = 7; }, "cannot "},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        g_plan = plan{};
        g_upd.game_running = [](const std::string&) { return false; };
        s.arrange();
        g_out.clear();
        EXPECT_EQ(apply_steps(), -1) << g_out;
        EXPECT_EQ(U.failure.rfind(s.failure, 0), 0u) << U.failure;
        EXPECT_FALSE(U.put_back_failed);
        EXPECT_EQ(record(root), before) << g_out;
        EXPECT_FALSE(journal());
        // The staging folder is whole again for the next try.
        EXPECT_EQ(read_all(path_join(staging, P("NEWTHING\\a.txt"))).value_or(""), "new entry");
    }
    g_plan = plan{};
    EXPECT_EQ(apply_steps(), 0) << g_out;
}

// Without --wait-pid the update waits for a running game to close.
TEST_F(Update, WaitsForARunningGame) {
    static int polls;
    polls = 0;
    g_upd.game_running = [](const std::string&) { return ++polls < 4; };
    EXPECT_EQ(apply_steps(), 0) << g_out;
    EXPECT_GE(polls, 4);
#ifdef _WIN32
    // The real probe, on a game that ends by itself after 1.5 s.
    point_at(root);
    const std::string exe = path_join(root, P("game\\Tundrel.exe"));
    ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), exe), 0);
    g_upd.game_running = nullptr;
    Child c;
    ASSERT_TRUE(child_start(c, {exe}, {.folder = path_join(root, "game")}));
    const double t0 = now_seconds();
    put_file(path_join(staging, "Tundrel.exe"), "newer front end");
    EXPECT_EQ(apply_steps(), 0) << g_out;
    EXPECT_GT(now_seconds() - t0, 0.5);
    int code = 0;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
#endif
}

TEST_F(Update, MoreThan64TopLevelNamesFailBeforeAnyMove) {
    std::string list;
    for (int i = 0; i < 64; ++i) {
        list += "extra" + std::to_string(i) + "\n";
        put_file(path_join(staging, "extra" + std::to_string(i)), "x");
    }
    put_file(path_join(staging, P("setup\\package-files.txt")), list);
    const std::string before = record(root);
    int moves = 0;
    g_plan.after_move = [&](int) { ++moves; };
    EXPECT_EQ(apply_steps(), -1);
    EXPECT_EQ(U.failure, "the release has too many top-level entries");
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(record(root), before);
}

// A rollback that cannot finish says so, keeps its journal, and the next
// run's recovery completes it.
TEST_F(Update, ARollbackThatCannotFinishKeepsItsJournal) {
    const std::string before = record(root);
    g_plan.check_code = 10;
    // The old README.md cannot go back: the rest still does.
    g_plan.fail_from = P("backup\\root\\README.md");
    EXPECT_EQ(apply_steps(), -1);
    EXPECT_EQ(file("Tundrel.exe"), "old front end");
    EXPECT_TRUE(U.put_back_failed);
    EXPECT_NE(U.failure.find("; the previous version could not be put back completely (its files are in "
                             "update\\backup; the next start of Tundrel tries again)"),
              std::string::npos)
        << U.failure;
    EXPECT_TRUE(journal());
    g_plan = plan{};
    EXPECT_EQ(upd_recover(root, "", nullptr), 0) << g_out;
    EXPECT_FALSE(journal());
    EXPECT_EQ(record(root), before) << g_out;
}

TEST_F(Update, AJournalWithAnUnknownLineIsLeftAlone) {
    // An unknown kind, and game lines naming no file the update backs up
    // (one of them outside the install).
    const std::string victim = path_join(path_join(root, ".."), "victim.txt");
    put_file(victim, "a user's file");
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {{"game Tundrel.exe present\nswap README.md\n", "swap README.md"},
                {"game ../../victim.txt absent\n", "game ../../victim.txt absent"},
                {"game saves absent\n", "game saves absent"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        g_out.clear();
        put_file(upd_journal_path(root), r.text);
        const std::string before = record(root);
        EXPECT_EQ(upd_recover(root, "", nullptr), -1);
        EXPECT_NE(g_out.find(r.shown), std::string::npos) << g_out;
        EXPECT_TRUE(journal());
        EXPECT_EQ(record(root), before);
    }
    EXPECT_EQ(read_all(victim).value_or(""), "a user's file");
}

// Recovery at start moves the running program (the new front end) into the
// backup and puts the old one back.
TEST_F(Update, RecoveryMovesTheRunningProgramAside) {
    // Ends the run right after the new Tundrel.exe went in.
    g_plan.after_move = [this](int) {
        if (file("Tundrel.exe") == "new front end") throw 1;
    };
    EXPECT_THROW(apply_steps(), int);
    ASSERT_EQ(file("Tundrel.exe"), "new front end");
    g_plan = plan{};
    bool moved = false;
    EXPECT_EQ(upd_recover(root, path_join(root, "Tundrel.exe"), &moved), 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(file("Tundrel.exe"), "old front end");
    EXPECT_EQ(file("update\\backup\\Tundrel.exe.old"), "new front end");
}

// The whole entry through front_main, the new setup the fake one: checks of
// where it runs from, the toolchain archive passed only for the same pin,
// the result file and the log.
TEST_F(Update, TheEntryRunsTheNewSetupAndWritesTheResult) { entry(false); }
TEST_F(Update, TheInstalledToolchainServesOnlyTheSamePin) { entry(true); }

void Update::entry(bool same_pin) {
    const std::string setup = path_join(staging, P("setup\\" + exe_name("tundrel-setup")));
    ASSERT_EQ(copy_file_u(host_path(FAKE_SETUP_EXE), setup), 0);
    put_file(path_join(staging, P("setup\\ready\\Tundrel.exe")), "new game program");
    put_file(path_join(staging, P("setup\\fake-setup.txt")),
             "args\nout progress 0.5 Building\ncopy Tundrel.exe\nexit 0\n");
    put_file(path_join(root, P("setup\\toolchain.zip")), "zip");
    const std::string cache = path_join(dir, "cache");
    auto go = [&](std::vector<std::string> args, const std::string& from) {
        front_start(from);
        g_out.clear();
        args.insert(args.end(), {"--headless", "--no-launch", "--cache", cache});
        return front_main(args);
    };
    g_upd.run_setup = nullptr;
    EXPECT_EQ(go({"--apply-update"}, staging), 2);
    EXPECT_EQ(g_out, "--apply-update needs --root <install folder>\n");
    EXPECT_EQ(go({"--apply-update", "--root", root}, prog_elsewhere()), 2);
    EXPECT_EQ(g_out, "--apply-update: this is not an unpacked release in " + staging + "\n");
    put_file(path_join(staging, P("setup\\expected.json")), "{}");
    EXPECT_EQ(go({"--apply-update", "--root", root}, staging), 2);   // no version known
    EXPECT_EQ(g_out, "--apply-update: this is not an unpacked release in " + staging + "\n");
    const std::string pin = R"(, "toolchain": {"name": "tc-1", "sha256": "aa"}})";
    put_file(path_join(root, P("setup\\expected.json")), R"({"version": "1.0.0")" + pin);
    put_file(path_join(staging, P("setup\\expected.json")),
             same_pin ? R"({"version": "2.0.0")" + pin : R"({"version": "2.0.0", "toolchain": {"name": "tc-2", "sha256": "bb"}})");
    ASSERT_EQ(go({"--apply-update", "--root", root}, staging), 0) << g_out;
    EXPECT_NE(g_out.find("[ 48%] Building\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("update ok 2.0.0\n"), std::string::npos) << g_out;
    EXPECT_EQ(file("update\\result.txt"), "ok 2.0.0\n");
    EXPECT_EQ(file("game\\Tundrel.exe"), "new game program");
    EXPECT_NE(file("game\\logs\\update.log").find("  setup: progress 0.5 Building\n"), std::string::npos);
    // The setup folder went into the install with its args.txt.
    EXPECT_EQ(file("setup\\args.txt").find("--toolchain\n" + path_join(root, P("setup\\toolchain.zip")) + "\n") !=
                  std::string::npos,
              same_pin)
        << file("setup\\args.txt");
    EXPECT_EQ(file("NEWTHING\\a.txt"), "new entry");
}

// What the entry refuses, before it touches anything, and a failed update as
// its parent sees it: the failure on the last line, exit 1, the result file,
// the log, and the install as it was; the waits for the parent's lock and
// for the process of --wait-pid.
TEST_F(Update, TheEntryRefusesWhatItCannotApplyAndReportsAFailure) {
    const std::string setup = path_join(staging, P("setup\\" + exe_name("tundrel-setup")));
    ASSERT_EQ(copy_file_u(host_path(FAKE_SETUP_EXE), setup), 0);
    put_file(path_join(staging, P("setup\\ready\\Tundrel.exe")), "half-built game program");
    put_file(path_join(staging, P("setup\\fake-setup.txt")),
             "out progress 0.5 Building\ncopy Tundrel.exe\nout error: the compiler stopped\nexit 1\n");
    g_upd.run_setup = nullptr;
    const std::string cache = path_join(dir, "cache");
    auto go = [&](const std::string& from, std::vector<std::string> args) {
        front_start(from);
        g_out.clear();
        args.insert(args.begin(), "--apply-update");
        args.insert(args.end(), {"--headless", "--no-launch", "--cache", cache});
        return front_main(args);
    };
    const std::string before = record(root);
    const std::string other = path_join(dir, "Other");
    put_file(path_join(other, P("game\\build.json")), R"({"version": "1.0.0"})");
    put_file(path_join(other, P("update\\staging\\setup\\expected.json")), R"({"version": "2.0.0"})");
    ASSERT_EQ(copy_file_u(setup, path_join(other, P("update\\staging\\setup\\" + exe_name("tundrel-setup")))), 0);
    const std::string moved = path_join(dir, "moved");
    struct bad {
        const char* what;
        std::string from, take_away;   // the program's folder; a file moved away for the case
    };
    const bad cases[] = {
        {"the update folder above staging", path_join(root, "update"), ""},
        {"a folder below staging", path_join(staging, "setup"), ""},
        {"another install's staging", path_join(other, P("update\\staging")), ""},
        {"no game\\build.json", staging, path_join(root, P("game\\build.json"))},
        {"no setup program", staging, setup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.take_away.empty()) {
            ASSERT_EQ(move_replace(c.take_away, moved, 0), 0);
        }
        EXPECT_EQ(go(c.from, {"--root", root}), 2);
        EXPECT_EQ(g_out, "--apply-update: this is not an unpacked release in " + staging + "\n");
        if (!c.take_away.empty()) {
            ASSERT_EQ(move_replace(moved, c.take_away, 0), 0);
        }
        EXPECT_EQ(record(root), before);
        EXPECT_FALSE(path_exists(path_join(root, P("update\\result.txt"))));
        EXPECT_FALSE(path_exists(path_join(root, P("game\\logs\\update.log"))));
    }

    // The setup fails after it replaced the game program. The parent still
    // holds the install's lock for a moment after starting the update,
    // which waits for it. --wait-pid with no number above 0 is not waited
    // for. Under Windows the root is given in other letter case, which
    // names the same folder.
    std::string given = root;
#ifdef _WIN32
    for (auto& ch : given) ch = char(toupper((unsigned char)ch));
#endif
    std::promise<void> taken;
    std::thread parent([&] {
        inst_lock held = inst_lock_take(root, 0);
        taken.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    taken.get_future().wait();
    const double t0 = now_seconds();
    EXPECT_EQ(go(staging, {"--root", given, "--wait-pid", "0"}), 1) << g_out;
    EXPECT_GT(now_seconds() - t0, 0.4);
    parent.join();
    EXPECT_EQ(g_out.find("Waiting for the game"), std::string::npos) << g_out;
    ASSERT_GE(g_out.size(), 2u);
    const std::string last = g_out.substr(g_out.rfind('\n', g_out.size() - 2) + 1);
    EXPECT_EQ(last, "update failed: the new version could not be built: the compiler stopped\n") << g_out;
    EXPECT_NE(g_out.find("[ 48%] Building\n"), std::string::npos) << g_out;
    EXPECT_EQ(file("update\\result.txt"), "failed 2.0.0\nthe new version could not be built: the compiler stopped\n");
    const std::string log = file("game\\logs\\update.log");
    for (const char* line : {" Tundrel.exe --apply-update: installing Tundrel 2.0.0\n", "   setup: progress 0.5 Building\n",
                             " setup exit code 1\n", " restored game\\Tundrel.exe\n",
                             " the update did not install (the new version could not be built: the compiler stopped); "
                             "the previous version stays\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(record(root), before) << g_out;
    EXPECT_FALSE(journal());
    EXPECT_EQ(file("game\\Tundrel.exe"), "old game program");

    // A --wait-pid of a running process is waited for before anything
    // else: here a stand-in for the game that ends after 1.5 s.
    const std::string game_dir = path_join(dir, "running-game");
    ASSERT_EQ(mkdir_p(game_dir), 0);
    Child g;
    ASSERT_TRUE(child_start(g, {host_path(FAKE_GAME_EXE)}, {.folder = game_dir}));
    const std::string pid = std::to_string(child_pid(g));
    // Reaped as it ends: a process not yet reaped still counts as running.
    std::thread reaper([&] {
        int code = 0;
        child_wait(g, CHILD_INFINITE, &code);
    });
    const double t1 = now_seconds();
    EXPECT_EQ(go(staging, {"--root", root, "--wait-pid", pid}), 1) << g_out;
    EXPECT_GT(now_seconds() - t1, 1.0);
    reaper.join();
    child_close(g);
    EXPECT_NE(g_out.find("[  1%] Waiting for the game to close\n"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("the game (pid " + pid + ") has closed\n"), std::string::npos) << g_out;
    EXPECT_EQ(record(root), before) << g_out;
}

#ifdef _WIN32
// A file opened without sharing: it can be neither moved nor deleted.
struct held_file {
    HANDLE h;
    explicit held_file(const std::string& path)
        : h(CreateFileW(u2w(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~held_file() { release(); }
    void release() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

std::unique_ptr<held_file> g_hold;

// Under Wine with real held files: a held old entry stops the swap, and a
// held new one stops the rollback until it is let go.
TEST_F(Update, HeldFilesStopTheSwapOrTheRollback) {
    const std::string before = record(root);
    g_upd.move_fails = nullptr;
    {
        held_file h(path_join(root, "README.md"));
        ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(apply_steps(), -1);
        EXPECT_EQ(U.failure, "cannot move README.md aside (is a file of it open?)");
        EXPECT_FALSE(journal());
    }
    EXPECT_EQ(record(root), before);
    g_upd.run_check = [] {
        g_hold = std::make_unique<held_file>(path_join(g_root, "README.md"));
        return 10;
    };
    EXPECT_EQ(apply_steps(), -1);
    EXPECT_TRUE(U.put_back_failed) << g_out;
    EXPECT_NE(U.failure.find("could not be put back completely"), std::string::npos) << U.failure;
    EXPECT_TRUE(journal());
    g_hold.reset();
    EXPECT_EQ(upd_recover(root, "", nullptr), 0) << g_out;
    EXPECT_FALSE(journal());
    EXPECT_EQ(record(root), before) << g_out;
}

// The real programs: the staged Tundrel.exe killed while a held top-level
// file stalls its swap, then the install's own Tundrel.exe started, which
// undoes the half-done update; the next update then works.
TEST_F(Update, AKilledStagedFrontEndIsUndoneByTheNextStart) {
    const std::string exe = host_path(TUNDREL_FRONTEND_EXE);
    ASSERT_EQ(copy_file_u(exe, path_join(root, "Tundrel.exe")), 0);
    ASSERT_EQ(copy_file_u(exe, path_join(staging, "Tundrel.exe")), 0);
    ASSERT_EQ(copy_file_u(host_path(FAKE_SETUP_EXE), path_join(staging, P("setup\\tundrel-setup.exe"))), 0);
    put_size(path_join(staging, P("setup\\ready\\Tundrel.exe")), 5000);
    std::string sha;
    sha256_file(path_join(staging, P("setup\\ready\\Tundrel.exe")), sha);
    put_file(path_join(staging, P("setup\\ready\\build.json")),
             R"({"version": "2.0.0", "game_data": "", "exe_sha256": ")" + sha + "\"}");
    put_file(path_join(staging, P("setup\\fake-setup.txt")), "copy Tundrel.exe\ncopy build.json\nexit 0\n");
    const std::string before = record(root);
    const std::vector<std::string> args = {path_join(staging, "Tundrel.exe"), "--apply-update", "--root", root,
                                           "--headless", "--no-launch", "--cache", path_join(dir, "cache")};
    {
        held_file h(path_join(root, "README.md"));
        ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
        Child c;
        ASSERT_TRUE(child_start(c, args, {.folder = staging, .want_pipe = true}));
        const double t0 = now_seconds();
        while (read_all(upd_journal_path(root)).value_or("").find("aside README.md\n") == std::string::npos &&
               now_seconds() - t0 < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        int code = 0;
        EXPECT_FALSE(child_wait(c, 0, &code)) << "the swap did not wait for the held file";
        child_kill(c);
        child_wait(c, CHILD_INFINITE, &code);
        child_close(c);
    }
    ASSERT_TRUE(journal());
    auto r = run_program(path_join(root, "Tundrel.exe"), {"--check"});
    EXPECT_EQ(r.code, 10) << r.out << r.err;
    EXPECT_EQ(r.out, "needs-setup\n");
    EXPECT_FALSE(journal());
    EXPECT_EQ(record(root), before);
    r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("update ok 2.0.0\n"), std::string::npos) << r.out;
    EXPECT_EQ(file("update\\result.txt"), "ok 2.0.0\n");
    EXPECT_EQ(file("NEWTHING\\a.txt"), "new entry");
    EXPECT_FALSE(journal());
}
#endif

// A check that does not end is ended before anything moves back: it holds
// <root>\Tundrel.exe.
TEST_F(Update, ACheckThatHangsIsEnded) {
    ASSERT_EQ(copy_file_u(host_path(FAKE_SETUP_EXE), path_join(root, "Tundrel.exe")), 0);
    put_file(path_join(root, "fake-setup.txt"), "out ready\nsleep 20000\nexit 0\n");
    g_upd.run_check = nullptr;
    g_upd.check_wait_ms = 300;
    const double t0 = now_seconds();
    EXPECT_EQ(check_installed(), 1);
    EXPECT_LT(now_seconds() - t0, 10);
    EXPECT_EQ(remove_file_u(path_join(root, "Tundrel.exe")), 0);
    put_file(path_join(root, "Tundrel.exe"), "not a program");
    EXPECT_EQ(check_installed(), -1);
}

// The install's own Tundrel.exe undoes a half-done update when it starts.
TEST_F(Update, TheInstallsNextStartFinishesTheRollback) {
    const std::string before = record(root);
    g_plan.after_move = [this](int) {
        if (file("README.md") == "new readme") throw 1;
    };
    EXPECT_THROW(apply_steps(), int);
    ASSERT_TRUE(journal());
    g_plan = plan{};
    front_start(root);
    {
        // Not while another job holds the install.
        std::promise<void> taken, done;
        std::thread holder([&] {
            inst_lock held = inst_lock_take(root, 0);
            taken.set_value();
            done.get_future().wait();
        });
        taken.get_future().wait();
        EXPECT_EQ(front_main({"--check"}), 10);
        EXPECT_TRUE(journal());
        done.set_value();
        holder.join();
    }
    g_out.clear();
    const bool self_swapped = file("Tundrel.exe") == "new front end";
    const int rc = front_main({"--check"});
    EXPECT_FALSE(journal()) << g_out;
    // When the running program had been swapped it starts the restored one
    // (here a text file, which does not start).
    EXPECT_EQ(rc, self_swapped ? 1 : 10) << g_out;
    EXPECT_EQ(record(root), before) << g_out;
}

// The child side of the crash test: runs the update on the parent's
// install and ends itself right after move k.
TEST(UpdateCrash, Child) {
    const auto at = env_nonempty("TUNDREL_UPD_CRASH_AT");
    const auto where = env_nonempty("TUNDREL_UPD_ROOT");
    if (!at || !where) GTEST_SKIP() << "run by Update.CrashAfterEveryMoveIsUndone";
    set_seams();
    point_at(*where);
    const int k = atoi(at->c_str());
    g_plan.after_move = [k](int m) {
        if (m == k) {
            fflush(stdout);
            _Exit(7);
        }
    };
    apply_steps();
    _Exit(8);
}

TEST_F(Update, CrashAfterEveryMoveIsUndone) {
    const std::string before = record(root);
    int moves = 0;
    {
        // Count the moves of a whole update on a copy of the fixture.
        g_plan.after_move = [&](int) { ++moves; };
        g_plan.check_code = 10;
        ASSERT_EQ(apply_steps(), -1);
        g_plan = plan{};
        ASSERT_EQ(record(root), before);
    }
    ASSERT_GE(moves, 7);
    const std::string self = path_join(exe_dir(), exe_name("frontend_tests"));
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE("crash after move " + std::to_string(k));
        Child c;
        ASSERT_TRUE(child_start(c, {self, "--gtest_filter=UpdateCrash.Child"},
                                {.extra_env = {"TUNDREL_UPD_CRASH_AT=" + std::to_string(k), "TUNDREL_UPD_ROOT=" + root},
                                 .want_pipe = true}));
        std::string out;
        pump(c, [&](const std::string& l) { out += l + "\n"; });
        int code = 0;
        child_wait(c, CHILD_INFINITE, &code);
        ASSERT_EQ(code, 7) << out;
        EXPECT_TRUE(journal());
        EXPECT_EQ(upd_recover(root, "", nullptr), 0) << g_out;
        EXPECT_FALSE(journal());
        EXPECT_EQ(record(root), before) << g_out;
    }
    EXPECT_EQ(apply_steps(), 0) << g_out;
    EXPECT_EQ(file("NEWTHING\\a.txt"), "new entry");
}

}  // namespace
