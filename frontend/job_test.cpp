// The job against the fake setup: a new install, registered; an update
// handed over to a staged front end; one job per folder; the wizard's
// worker posting every line; cancelling; the mode choice; adoption.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>
#include <atomic>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "common/json.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/front.h"
#include "frontend/reg_test_util.h"

namespace {

// Runs the job code against a small scripted program that takes the place of setup and of the
// staged front end, then checks the printed lines, the files, the registry entries and the exit
// code. FrontJob builds a release folder whose scripts say what that program prints and returns;
// run() goes through the whole front end, while the worker and cancel tests call choose_job and
// then job_thread or run_job. These tests share the front end's globals, so TearDown takes the
// output hook and the seams out again. FrontAdopt needs no job: it lays out an earlier install and
// calls inst_old_adopt on it directly.
std::string g_out;
void capture(std::string_view t) { g_out += t; }

// Whether a process still runs (a zombie that no one has reaped yet counts
// as ended).
bool running(int64_t pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return false;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // proves nothing. A wait of zero that times out means it has not ended yet.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
#else
    // Signal 0 delivers nothing and only asks whether the process exists; a zombie still passes,
    // hence the look at its state below.
    if (kill(pid_t(pid), 0) != 0) return false;
    auto stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold blanks or a ')', so the last ')'
    // is the one to search from. In "77 (fake) Z 1" it is at index 8 and the state letter at 10.
    // When the file can't be read, the process counts as running.
    const size_t paren = stat ? stat->rfind(')') : std::string::npos;
    return !(paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z');
#endif
}

// A release whose setup is the fake one; its Tundrel.exe is the fake too,
// standing in for the staged front end of an update.
class FrontJob : public reg_fixture {
protected:
    std::string rel, cache, inst;
    void SetUp() override {
        reg_fixture::SetUp();
        rel = path_join(dir, "release");
        cache = path_join(dir, "cache");
        // The folder name has a letter outside ASCII, so the lock, the registry and the shortcut
        // are all tested with a path that plain ASCII handling would spoil.
        inst = path_join(dir, "Tündrel");
        const std::string fake = host_path(FAKE_SETUP_EXE);
        put_file(path_join(rel, P("setup\\expected.json")), R"({"version": "1.2.0"})");
        put_size(path_join(rel, P("setup\\ready\\Tundrel.exe")), 5000);
        // The build record has to carry the hash of the very file written above, so it is computed
        // here and not written as a constant.
        std::string sha;
        sha256_file(path_join(rel, P("setup\\ready\\Tundrel.exe")), sha);
        put_file(path_join(rel, P("setup\\ready\\build.json")),
                 "{\"version\": \"1.2.0\", \"exe_sha256\": \"" + sha + "\", \"game_data\": \"\", \"disc\": \"d.gdi\"}");
        ASSERT_EQ(copy_file_u(fake, path_join(rel, P("setup\\" + exe_name("tundrel-setup")))), 0);
        ASSERT_EQ(copy_file_u(fake, path_join(rel, "Tundrel.exe")), 0);
        // Naming the script here makes it part of the package: the copy takes it along, and the
        // staged program finds its orders in the staging folder.
        put_file(path_join(rel, P("setup\\package-files.txt")), "fake-setup.txt\n");
        // Setup's own script. Its 0.5 is scaled into the share left after the copy: 0.03 + 0.5 *
        // 0.97 = 0.515, shown as 52%.
        setup_script("out progress 0.5 Building\ncopy Tundrel.exe\ncopy build.json\nexit 0\n");
        // The script for the program as Tundrel.exe, the one an update starts; "args" makes it
        // write its arguments to args.txt. Its 42% becomes 0.03 + 0.42 * 0.97 = 0.437, shown as
        // 44%.
        put_file(path_join(rel, "fake-setup.txt"), "args\nout [ 42%] Applying\nexit 0\n");
        g_out.clear();
        g_hout = capture;
    }
    void TearDown() override {
        g_hout = nullptr;
        g_inst_copy_seam = nullptr;
        g_job_handover_seam = nullptr;
        // A test that stops half-way could leave this set, and job_cancel would then refuse in the
        // tests after it.
        g_update_running = false;
        reg_fixture::TearDown();
    }
    void setup_script(const std::string& s) { put_file(path_join(rel, P("setup\\fake-setup.txt")), s); }
    // Runs the front end inside this process, so a seam set by a test takes effect and the globals
    // can be read afterwards. The cache path given here is also the one an update must pass on to
    // the staged front end.
    int run(std::vector<std::string> args) {
        front_start(rel);
        args.insert(args.end(), {"--cache", cache, "--no-launch"});
        return front_main(args);
    }
    // Only the end of the line is anchored: "ready" would also match a line that ends in
    // "already".
    bool has(const std::string& line) const { return g_out.find(line + "\n") != std::string::npos; }
};

TEST_F(FrontJob, ANewInstallIsCopiedBuiltAndRegisteredThenUpdated) {
    ASSERT_EQ(run({"--headless", "--install-dir", inst, "--disc", "d.gdi", "--shortcuts", "start desktop"}), 0) << g_out;
    for (const std::string& l : {"install folder " + inst + " (a new install)", "[  1%] Copying Tundrel to " + inst,
                                 std::string("[ 52%] Building"), std::string("setup exit code 0"),
                                 std::string("Added Tundrel to Installed apps (Settings > Apps > Installed apps)"),
                                 std::string("ready")})
        EXPECT_TRUE(has(l)) << l << "\n" << g_out;
    // The shortcut lines name the user's folders, which headless output redacts.
    EXPECT_EQ(std::count(g_out.begin(), g_out.end(), '\n') > 0 && g_out.find("shortcut: ") != std::string::npos, true);
    EXPECT_TRUE(path_exists(path_join(programs, INST_LINK_NAME)));
    EXPECT_TRUE(path_exists(path_join(inst, P("game\\build.json"))));
    // The line break in front makes this a whole entry; the script of the same name in the setup
    // folder has a separator before it and can't match.
    EXPECT_NE(read_all(path_join(inst, INST_MANIFEST)).value_or("").find("\nfake-setup.txt\n"), std::string::npos);
    EXPECT_EQ(inst_reg_get("InstallLocation").value_or(""), inst);
    EXPECT_EQ(inst_reg_get("DisplayVersion").value_or(""), "1.2.0");
    EXPECT_EQ(inst_shortcut_target(path_join(desktop, INST_LINK_NAME)).value_or(""), path_join(inst, "Tundrel.exe"));

    // Into the same folder again: an update, handed to the staged front end.
    put_file(path_join(inst, "Brinehold.exe"), "earlier front end");
    // The first run printed "ready" too; without clearing, the update could pass on the old text.
    g_out.clear();
    ASSERT_EQ(run({"--headless", "--install-dir", inst}), 0) << g_out;
    const std::string staging = path_join(inst, P("update\\staging"));
    for (const std::string& l : {"install folder " + inst + " (an update of the install there)",
                                 std::string("[  1%] Copying the new version next to the installed one"),
                                 std::string("[ 44%] Applying"), std::string("removed Brinehold.exe (its new name is in place)"),
                                 std::string("ready")})
        EXPECT_TRUE(has(l)) << l << "\n" << g_out;
    // The exact list also proves that --toolchain and --jobs are left out when they are not set.
    EXPECT_EQ(read_all(path_join(staging, "args.txt")).value_or(""),
              "--apply-update\n--root\n" + inst + "\n--headless\n--no-launch\n--cache\n" + cache + "\n");
    EXPECT_EQ(read_all(path_join(staging, ".grimwell-update")).value_or(""), "1.2.0\n");
    // The old program goes only after the staged front end has returned 0, since hand_over adopts
    // the folder after that and not before.
    EXPECT_FALSE(path_exists(path_join(inst, "Brinehold.exe")));
}

TEST_F(FrontJob, OneJobPerFolder) {
    ASSERT_EQ(mkdir_p(inst), 0);
    // Another job holds the folder, on a thread of its own (a Windows mutex
    // is its holder thread's to take again).
    std::atomic<int> stage{0};
    std::thread other([&] {
        // Taken with a trailing separator, while the checks below leave it out: both spellings
        // must give the same lock.
        inst_lock held = inst_lock_take(inst + P("\\"), 0);
        // 1 means held and -1 not obtained; the test sets 2 to let the thread end, which releases
        // the lock.
        stage = held ? 1 : -1;
        while (stage == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (stage == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(stage, 1);
    EXPECT_FALSE(inst_lock_take(inst, 0));
    EXPECT_EQ(run({"--headless", "--install-dir", inst, "--disc", "d.gdi"}), 1);
    EXPECT_TRUE(has("error: " + std::string(INST_LOCK_BUSY))) << g_out;
    // The reason is the last error as note_error recorded it, with the "error: " in front cut off.
    EXPECT_TRUE(has("setup stopped: " + std::string(INST_LOCK_BUSY))) << g_out;
    stage = 2;
    other.join();
    EXPECT_TRUE(inst_lock_take(inst, 0));
    // The name other releases look for: case and trailing separators aside, one folder.
#ifdef _WIN32
    const std::string up = "C:\\GAMES\\TÜNDREL";
#else
    // Outside Windows only ASCII letters are upper-cased, so the ü stays small here.
    const std::string up = "C:/GAMES/TüNDREL";
#endif
    // The hash covers the upper-cased path without its trailing separator. A change in either step
    // gives another name, and two releases could then work on one folder at once.
    EXPECT_EQ(inst_lock_name(P("C:\\Games\\Tündrel\\")), "Local\\Tundrel-install-" + sha256_mem(up.data(), up.size()));
}

// The wizard's worker against hostile, partial, overlong and many lines.
struct posted {
    std::vector<std::string> lines;
    // No exit code has come yet; the Windows message loop runs for as long as this is negative.
    int code = -1;
};

#ifdef _WIN32
// A window procedure gets no pointer of ours, so the result is kept in a global and reset at the
// start of each run.
posted g_posted;
LRESULT CALLBACK test_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // job_msg_line takes over the string the worker allocated and frees it at the end of this
    // statement, so a message may be unpacked only once.
    if (m == JOB_MSG_LINE) g_posted.lines.push_back(*job_msg_line(lp));
    else if (m == JOB_MSG_END) g_posted.code = int(wp);
    else return DefWindowProcW(w, m, wp, lp);
    return 0;
}
posted run_worker() {
    g_posted = {};
    WNDCLASSW wc{};
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = L"TundrelJobTest";
    // A hidden window on this thread: the worker fills its queue.
    wc.hInstance = GetModuleHandleW(nullptr);
    // The second run finds the class already registered and the call fails; that does no harm, as
    // the first registration still serves.
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"TundrelJobTest", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!w) return g_posted;
    std::thread t(job_thread, static_cast<void*>(w));
    MSG m;
    while (g_posted.code < 0 && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    // The worker has to be finished before the window goes, because a post to a missing window is
    // given up and its line lost.
    t.join();
    DestroyWindow(w);
    return g_posted;
}
#else
posted run_worker() {
    post_queue pq;
    posted p;
    std::thread t(job_thread, static_cast<void*>(&pq));
    for (;;) {
        post_msg m = post_queue_get(pq);
        // The worker posts its code after run_job has returned, so no line can follow this
        // message.
        if (m.msg == JOB_MSG_END) {
            p.code = int(m.wparam);
            break;
        }
        p.lines.push_back(*job_msg_line(m.lparam));
    }
    // The queue lives on this stack frame, so the thread must end before the function returns.
    t.join();
    return p;
}
#endif

TEST_F(FrontJob, TheWorkerPostsEveryLineOnceInOrderThenTheCode) {
    // Many more than a Windows message queue holds by default, so the worker must wait and retry
    // without losing or repeating a line.
    const int kLines = 100000;
    // The literal is split after \x01 because the c would otherwise be read as another hex digit.
    // The last output, "half", has no line break.
    setup_script("out a\tb\x01" "c\nlong 10000000\nlines " + std::to_string(kLines) + "\nraw half\nexit 3\n");
    front_start(rel);
    // Choosing the release's own folder means a build in place, so there is no copy and no
    // progress line of the job's own among the posted ones. A returned value would be a refusal.
    ASSERT_FALSE(choose_job(rel));
    posted p = run_worker();
    EXPECT_EQ(p.code, 3);
    // One line with control bytes, one overlong line, the numbered ones and the unfinished one:
    // 100000 + 3.
    ASSERT_EQ(p.lines.size(), size_t(kLines) + 3);
    EXPECT_EQ(p.lines[0], "a\tb?c");
    // The rest of the overlong line is dropped up to its line break and does not turn up as a
    // second line.
    EXPECT_EQ(p.lines[1], std::string(PUMP_MAX_LINE, 'x'));
    for (size_t i = 1; i <= size_t(kLines); ++i)
        if (p.lines[i + 1] != "line " + std::to_string(i)) FAIL() << i << ": " << p.lines[i + 1];
    EXPECT_EQ(p.lines.back(), "half");
    setup_script("out error: broken\nexit 0\n");
    p = run_worker();
    // An error line does not change the result; the code is the child's alone.
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.lines, std::vector<std::string>{"error: broken"});
    EXPECT_EQ(job_last_error(), "broken");
}

std::vector<std::string> g_seen;
std::mutex g_seen_mutex;
// Called on the job's thread while the test polls the list from its own, hence the lock.
void seen(const std::string& l) {
    std::lock_guard<std::mutex> g(g_seen_mutex);
    g_seen.push_back(l);
}

TEST_F(FrontJob, Cancelling) {
    // During the copy: the copy can be removed by its manifest.
    g_inst_copy_seam = [](const std::string&) { g_cancel = true; };
    // run_job clears the cancel flag when it starts, so a cancel set beforehand would be lost; the
    // seam sets it while the copy is under way.
    EXPECT_EQ(run({"--headless", "--install-dir", inst, "--disc", "d.gdi"}), 1);
    EXPECT_TRUE(has("error: cancelled") && has("setup stopped: cancelled")) << g_out;
    g_inst_copy_seam = nullptr;
    inst_counters n;
    inst_env env;
    // Works because the manifest is written before the first file is copied.
    EXPECT_EQ(inst_remove_files(inst, false, nullptr, n, env), 0);
    EXPECT_FALSE(path_exists(inst));

    // During setup: setup and the program it started end at once.
    setup_script("spawn 30000\nout started\nsleep 30000\nexit 0\n");
    front_start(rel);
    ASSERT_FALSE(choose_job(rel));
    g_seen.clear();
    J.sink = seen;
    int code = -1;
    std::thread t([&] { code = run_job(); });
    // Waits up to 500 * 20 ms = 10 s for the first line. Cancelling earlier could come before
    // run_job clears the flag, and the job would run on.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> g(g_seen_mutex);
            if (!g_seen.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double t0 = now_seconds();
    EXPECT_TRUE(job_cancel());
    t.join();
    EXPECT_LT(now_seconds() - t0, 4.0);
    EXPECT_NE(code, 0);
    // The second line comes from run_build, which adds it when the child fails and the cancel flag
    // is set.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"started", "error: cancelled"}));
    const int64_t grandchild = strtoll(read_all(path_join(rel, P("setup\\grandchild.txt"))).value_or("0").c_str(), nullptr, 10);
    // A missing file reads as 0, which is no process to ask about: kill would take it as the
    // caller's own process group.
    ASSERT_GT(grandchild, 0);
    while (running(grandchild) && now_seconds() - t0 < 4.0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(grandchild));

    // While an update runs, nothing stops.
    g_update_running = true;
    // The cancel above left the flag set; cleared here, it shows below that a refused cancel
    // doesn't touch it.
    g_cancel = false;
    EXPECT_FALSE(job_cancel());
    EXPECT_FALSE(g_cancel);
    g_update_running = false;

    // At the hand-over: a Cancel that came just before update-running was
    // set ends the job before the staged front end starts.
    setup_script("copy Tundrel.exe\ncopy build.json\nexit 0\n");
    g_hout = capture;
    // An install has to be there first, or the next run would be a new install and never reach the
    // hand-over.
    ASSERT_EQ(run({"--headless", "--install-dir", inst, "--disc", "d.gdi", "--no-register"}), 0) << g_out;
    // The seam runs after update-running is set and sets the flag itself, because job_cancel would
    // already refuse at that point.
    g_job_handover_seam = [] { g_cancel = true; };
    g_out.clear();
    EXPECT_EQ(run({"--headless", "--install-dir", inst}), 1);
    EXPECT_TRUE(has("error: cancelled")) << g_out;
    // The staged program writes this file as its first act, so its absence shows that it was never
    // started.
    EXPECT_FALSE(path_exists(path_join(inst, P("update\\staging\\args.txt"))));
    EXPECT_FALSE(g_update_running);
}

TEST_F(FrontJob, ModeTable) {
    // The least these cases need to pass for an install: the program and a build record, whose
    // text the caller chooses.
    auto make_install = [&](const std::string& d, const std::string& record) {
        put_size(path_join(d, "Tundrel.exe"), 10);
        put_file(path_join(d, P("game\\build.json")), record);
    };
    const std::string a = path_join(dir, "a"), b = path_join(dir, "b"), c = path_join(dir, "c");
    make_install(a, R"({"version": "1.1.0"})");
    make_install(b, R"({"launcher": true})");
    make_install(c, R"({})");
    put_file(path_join(dir, P("empty\\x")), "x");
    struct {
        const char* what;
        std::string now, old;   // InstallLocation of the entry and of the earlier one
        int mode;
        std::string loc, version;
        // True when the location is expected from the earlier product's entry.
        bool earlier;
    } cases[] = {
        {"no entry", "", "", 0, "", "", false},
        {"the entry at the source", rel, "", 0, "", "", false},
        {"an entry at a launcher install", b, "", 0, "", "", false},
        {"an entry at no install", path_join(dir, "empty"), "", 0, "", "", false},
        {"an install elsewhere", a + P("\\"), "", 1, a, "1.1.0", false},
        {"a record without a version", c, "", 1, c, "0.9", false},
        {"only the earlier entry", "", a, 1, a, "1.1.0", true},
        {"the earlier entry when the entry names none", path_join(dir, "empty"), c, 1, c, "0.8", true},
    };
    for (const auto& t : cases) {
        clean();
        bool created;
        // The two entries carry different versions, so the result tells its source: 1.1.0 comes
        // from the build record, and 0.9 or 0.8 from the entry used when the record has none.
        for (const auto& [key, loc, ver] : {std::tuple{inst_reg_key(), t.now, "0.9"}, std::tuple{inst_old_reg_key(), t.old, "0.8"}}) {
            // No location means no entry at all, which is not the same as an entry with an empty
            // one.
            if (loc.empty()) continue;
            reg_sys_create(key, created);
            reg_sys_set(key, {"InstallLocation", false, loc, 0});
            reg_sys_set(key, {"DisplayVersion", false, ver, 0});
        }
        front_start(rel);
        pick_mode();
        EXPECT_EQ(S.mode, t.mode) << t.what;
        EXPECT_EQ(S.installed_location, t.loc) << t.what;
        EXPECT_EQ(S.installed_version, t.version) << t.what;
        EXPECT_EQ(S.earlier_name, t.earlier) << t.what;
    }
    // Done last, since it turns the release folder itself into an install. The entry of the last
    // case is still there, so this also shows that an install at the source wins over it.
    make_install(rel, "{}");
    front_start(rel);
    pick_mode();
    EXPECT_EQ(S.mode, 2);
}

// An earlier install with its entry and its Start-menu shortcut.
class FrontAdopt : public reg_fixture {
protected:
    std::string games, old_dir, new_dir;
    std::vector<std::string> said;
    inst_log log = [this](const char* l) { said.push_back(l); };
    void SetUp() override {
        reg_fixture::SetUp();
        games = path_join(dir, "Games");
        old_dir = path_join(games, "Brinehold");
        new_dir = path_join(games, "Tundrel");
        for (const char* f : {"Brinehold.exe", "Tundrel.exe", "game\\Brinehold.exe", "game\\Tundrel.exe",
                              ".brinehold-install"})
            put_size(path_join(old_dir, P(f)), 10);
        // No disc path is recorded, so nothing inside the folder keeps it from being renamed.
        put_file(path_join(old_dir, P("game\\build.json")), R"({"version": "1.2.0", "game_data": "x.gwd"})");
        bool created;
        reg_sys_create(inst_old_reg_key(), created);
        reg_sys_set(inst_old_reg_key(), {"InstallLocation", false, old_dir, 0});
        ASSERT_EQ(mkdir_p(programs), 0);
        ASSERT_EQ(inst_shortcut_create(path_join(programs, INST_OLD_LINK_NAME), path_join(old_dir, "Brinehold.exe"),
                                       old_dir, "Play", ""), 0);
    }
};

TEST_F(FrontAdopt, TheEarlierInstallTakesTheCurrentName) {
    EXPECT_EQ(inst_old_adopt(old_dir, "1.2.0", log), new_dir);
    const std::string link = path_join(programs, INST_LINK_NAME);
    // The whole list is compared, so the order counts: files, folder, entry, then shortcuts. The
    // new shortcut is made before the old one is removed.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "removed Brinehold.exe (its new name is in place)",
                        "removed " + P("game\\Brinehold.exe") + " (its new name is in place)",
                        "removed .brinehold-install (its new name is in place)",
                        "the install folder is now " + new_dir, "Installed apps: Tundrel in place of Brinehold",
                        "shortcut: " + link, "removed the shortcut " + path_join(programs, INST_OLD_LINK_NAME)}));
    EXPECT_EQ(inst_reg_get("InstallLocation").value_or(""), new_dir);
    EXPECT_FALSE(reg_sys_exists(inst_old_reg_key()));
    EXPECT_EQ(inst_shortcut_target(link).value_or(""), path_join(new_dir, "Tundrel.exe"));
    EXPECT_FALSE(path_exists(path_join(programs, INST_OLD_LINK_NAME)));
    EXPECT_TRUE(path_exists(path_join(new_dir, INST_MANIFEST)));
    EXPECT_FALSE(path_exists(path_join(new_dir, INST_MANIFEST_OLD)));
}

TEST_F(FrontAdopt, TheNameStaysWhenItMust) {
    struct {
        const char* what;
        std::function<void()> arrange;
        std::string message;   // empty: none about the name
    } cases[] = {
        {"the new name is taken", [&] { put_file(path_join(new_dir, "x"), "x"); }, ""},
        {"a disc image read in place inside it",
         [&] {
             // The game data is empty and the disc lies inside the install, so a rename would
             // break the recorded path. json_esc adds the quotes and escapes the backslashes.
             put_file(path_join(old_dir, P("game\\build.json")),
                      "{\"game_data\": \"\", \"disc\": " + json_esc(path_join(old_dir, P("discs\\d2.gdi"))) + "}");
         },
         "the install folder keeps its name (" + old_dir + "; your disc image is inside it)"},
    };
    for (const auto& c : cases) {
        c.arrange();
        said.clear();
        EXPECT_EQ(inst_old_adopt(old_dir, "1.2.0", log), old_dir) << c.what;
        EXPECT_EQ(std::count(said.begin(), said.end(), c.message), c.message.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(inst_reg_get("InstallLocation").value_or(""), old_dir) << c.what;
        // Keeping the folder name does not stop the adoption: the entry still moves to the current
        // key, with the old location in it.
        EXPECT_FALSE(reg_sys_exists(inst_old_reg_key())) << c.what;
        // Frees the new name again, so that the next case is held back by its own reason and not
        // by this folder.
        rm_rf(new_dir);
        // The adoption removed the earlier entry, so it is put back for the next round.
        reg_sys_create(inst_old_reg_key(), *std::make_unique<bool>());
        reg_sys_set(inst_old_reg_key(), {"InstallLocation", false, old_dir, 0});
    }
    // An earlier front end without its replacement stays.
    put_size(path_join(old_dir, "Brinehold.exe"), 10);
    // With the new program gone, deleting the old one would leave the folder with none to start.
    remove_file_u(path_join(old_dir, "Tundrel.exe"));
    inst_old_adopt(old_dir, "1.2.0", log);
    EXPECT_TRUE(path_exists(path_join(old_dir, "Brinehold.exe")));
#ifdef _WIN32
    // The folder held open, as a console's working folder holds it (Wine
    // renames a folder with a file open in it, which Windows refuses): it
    // cannot be renamed, and the rest is adopted all the same.
    {
        // Takes the disc path out of the record again, so that only the open handle can prevent
        // the rename.
        put_file(path_join(old_dir, P("game\\build.json")), R"({"version": "1.2.0", "game_data": "x.gwd"})");
        // Delete sharing is left out, which is what makes Windows refuse the rename; the backup
        // flag is needed to open a folder at all.
        HANDLE held = CreateFileW(u2w(old_dir).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        said.clear();
        const std::string got = inst_old_adopt(old_dir, "1.2.0", log);
        // Closed before the checks, so that a failed one can't leave the folder held when the test
        // folder is cleared.
        CloseHandle(held);
        EXPECT_EQ(got, old_dir);
        EXPECT_EQ(std::count(said.begin(), said.end(), "the install folder keeps its name (" + old_dir + "; it is in use)"),
                  1);
        EXPECT_EQ(inst_reg_get("InstallLocation").value_or(""), old_dir);
        EXPECT_FALSE(path_exists(new_dir));
    }
#endif
}

}  // namespace
