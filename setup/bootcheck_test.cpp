// The boot check and the pipelines step, with a fake game that records what
// it was given and does what each case asks.
#include "setup/bootcheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/sys.h"
#include "setup/discid_test_util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/translate.h"
#include "tests/run_program.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A null value removes the variable. On Windows that is done with an empty string, which _putenv_s
// takes as removal.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1); else unsetenv(name);
#endif
}

// Variables that cases set. They are cleared before and after each test, so neither the
// developer's shell nor an earlier case decides what the fake game does. The last two stand for a
// user's own settings.
const char* const FAKE_VARS[] = {"FAKE_GAME_STDERR", "FAKE_GAME_HASH", "FAKE_GAME_SLEEP", "FAKE_GAME_EXIT",
                                 "FAKE_GAME_SUMMARY", "duskmoor_window", "DUSKMOOR_FAST"};

// Gives each test a temporary tree with a setup folder, a work folder, a log and a copy of the
// fake game under the real game's name. Cases steer the fake through FAKE_GAME_ variables and read
// back what it was given from seen.txt.
struct BootCheck : ::testing::Test {
    std::string tmp, log_path, folder, exe;
    captured_stdout* out = nullptr;

    void SetUp() override {
        tmp = test_temp_dir("bootcheck");
        // G is global to the program, so it starts from defaults here and is reset in TearDown;
        // otherwise a flag such as record_reference would carry over into the next test.
        G = RunSettings{};
        G.t0 = now_seconds();
        G.exe_dir = path_join(tmp, "setup");
        G.work = path_join(tmp, "work");
        mkdir_p(G.exe_dir);
        mkdir_p(G.work);
        log_path = path_join(tmp, "setup.log");
        // release() hands the open file to G.log as a plain pointer, so TearDown has to close it.
        G.log = ufopen(log_path, "wb").release();
        folder = path_join(G.work, "bootcheck");
        exe = path_join(path_join(tmp, "game"), exe_name("Tundrel"));
        mkdir_p(path_dir(exe));
        ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), exe), 0);
#ifndef _WIN32
        // The game is a Windows program; here "Wine" runs the fake as it is.
        ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
        const std::string wine = path_join(tmp, "wine.sh");
        put(wine, "#!/bin/sh\nexec \"$@\"\n");
        ASSERT_EQ(chmod(wine.c_str(), 0755), 0);
        set_env("TUNDREL_WINE", wine.c_str());
#endif
        for (const char* v : FAKE_VARS) set_env(v, nullptr);
        // An empty boot_check: no route and no reference hash, with the default limits. Tests that
        // need more replace it.
        manifest("{}");
        out = new captured_stdout;
    }
    void TearDown() override {
        delete out;
        // Closed before G is reset, which would lose the pointer, and before rm_rf, since Windows
        // does not normally delete an open file.
        if (G.log) fclose(G.log);
        G = RunSettings{};
        for (const char* v : FAKE_VARS) set_env(v, nullptr);
        set_env("TUNDREL_WINE", nullptr);
        rm_rf(tmp);
    }
    // A failed ASSERT returns only from this helper; the calling test is marked as failed but runs
    // on.
    void put(const std::string& path, const std::string& text) {
        mkdir_p(path_dir(path));
        ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
    }
    void manifest(const std::string& boot_check) {
        use_expected("{\"version\": \"t\", \"boot_check\": " + boot_check + "}");
    }
    std::string said() { return out->text(); }
    // Flushes first, because the log is still open and its last lines may be sitting in the
    // stream's buffer.
    std::string logged() {
        fflush(G.log);
        return read_all(log_path).value_or("");
    }
    // The boot program and image are bare names, not files that exist. They only need to reach the
    // fake game's arguments unchanged.
    outcome check(std::string& result) { return boot_check(exe, "boot.bin", "disc.gdi", folder, result); }
    // The fake's record lies in the folder it was started in: the check folder for boot_check, the
    // game's own folder for build_pipelines.
    std::string seen(const std::string& dir) { return read_all(path_join(dir, "seen.txt")).value_or(""); }
    std::string err_txt() { return path_join(folder, "stderr.txt"); }
};

// Each row gives a hash file's text, the joined entries and their count. The rows fix the rules
// that a reference text depends on, because a change in this format would make stored references
// stop matching.
TEST(Checkpoints, LinesOfTheHashFile) {
    struct {
        const char* text;
        const char* entries;
        int count;
    } cases[] = {
        {"[hash] title cyc=10 st=ab fb=ff\n", "title cyc=10 st=ab", 1},
        {"[hash] title cyc=10 st=ab\r\n[hash] gate cyc=20 st=cd fb=00\r\n", "title cyc=10 st=ab | gate cyc=20 st=cd", 2},
        {"[hash] title st=ab fb=ff\n", "", 0},                          // no cyc=: not counted
        {"[hash] title fb=ff cyc=10 st=ab\n", "title cyc=10 st=ab", 1},  // fb= before cyc= is kept out
        {"log line\n[hash]  cyc=1\nhash] x cyc=2\n", " cyc=1", 1},     // no label
        {"[hash] title cyc=10", "title cyc=10", 1},                      // no line end
    };
    for (const auto& c : cases) {
        checkpoints cp = checkpoints_of(c.text);
        EXPECT_EQ(cp.text, c.entries) << c.text;
        EXPECT_EQ(cp.count, c.count) << c.text;
        EXPECT_FALSE(cp.too_long);
    }
    std::string many;
    // Each entry is 30 to 32 bytes and 3 more join it to the next, so 200 of them make 6,887
    // bytes, well past the limit of 4,096.
    for (int i = 0; i < 200; ++i) many += xprintf("[hash] p%03d cyc=%d st=0123456789abcdef\n", i, i);
    EXPECT_TRUE(checkpoints_of(many).too_long);
}

TEST_F(BootCheck, PassesOnTheReferenceAndGivesTheGameOnlyItsVariables) {
    // The value holds a backslash and an n, not a line feed. The fake game has to turn them into
    // line ends, or the mark would not stand at a line's start and nothing would be counted.
    set_env("FAKE_GAME_HASH", "noise\\n[hash] title cyc=7 st=0011 snd=22 fb=ff\\n");
    set_env("duskmoor_window", "1");   // the user's: never reach the game
    set_env("DUSKMOOR_FAST", "7");
    // One entry for each way read_plan can treat a variable: passed on, refused in lower case,
    // refused by its exact name, lacking the prefix, and not a string.
    manifest(R"({"hash": "title cyc=7 st=0011 snd=22", "env": {"DUSKMOOR_EXTRA": "x", "duskmoor_gdi": "y",
                 "DUSKMOOR_HASH_OUT": "z", "OTHER": "o", "DUSKMOOR_NUM": 5}})");
    std::string result;
    outcome oc = check(result);
    ASSERT_TRUE(oc.ok()) << oc.msg << logged();
    // The fb= field that the fake wrote is gone, so it plays no part in the comparison.
    EXPECT_EQ(result, "title cyc=7 st=0011 snd=22");
    EXPECT_NE(said().find("progress 0.930 Starting the game once to check it (no window)\n"), std::string::npos);
    const std::string s = seen(folder);
    EXPECT_NE(s.find("arg: boot.bin\narg: disc.gdi\n"), std::string::npos) << s;
    // 365 is the run length without a route, as this manifest names no script.
    for (const std::string& v : std::vector<std::string>{"DUSKMOOR_WINDOW=0", "DUSKMOOR_AUDIO=null", "DUSKMOOR_FAST=1", "DUSKMOOR_INI=none", "DUSKMOOR_RTC=1000000000",
          "DUSKMOOR_HASH_AT=360", "DUSKMOOR_EXIT_AFTER_VBLANKS=365", "DUSKMOOR_GDI=disc.gdi",
          "DUSKMOOR_HASH_OUT=" + path_join(folder, "hash.txt"), "DUSKMOOR_SAVESTATE_DIR=" + folder})
        EXPECT_NE(s.find("env: " + v + "\n"), std::string::npos) << v << "\n" << s;
    // Searched in lower case, so the DUSKMOOR_WINDOW=0 that setup passes does not match.
    EXPECT_EQ(s.find("duskmoor_window"), std::string::npos) << s;
    EXPECT_EQ(s.find("DUSKMOOR_FAST=7"), std::string::npos) << s;
    // The manifest's own variable comes after the built-ins (on Linux the
    // shell standing in for Wine passes them on in an order of its own);
    // those naming one are left out.
    EXPECT_NE(s.find("env: DUSKMOOR_EXTRA=x\n"), std::string::npos);
#ifdef _WIN32
    EXPECT_GT(s.find("env: DUSKMOOR_EXTRA=x\n"), s.find("env: DUSKMOOR_BUGREPORT_DIR="));
#endif
    // y and z are the values of the two refused entries, so finding neither shows that both were
    // left out rather than merely placed earlier.
    EXPECT_EQ(s.find("=y\n"), std::string::npos);
    EXPECT_EQ(s.find("=z\n"), std::string::npos);
    const std::string l = logged();
    EXPECT_NE(l.find("] boot check: env duskmoor_gdi ignored (setup sets it)\n"), std::string::npos) << l;
    EXPECT_NE(l.find("] boot check: env DUSKMOOR_HASH_OUT ignored (setup sets it)\n"), std::string::npos);
    EXPECT_NE(l.find("] boot check: exit 0, "), std::string::npos);
    EXPECT_NE(l.find(" 1 checkpoint(s): title cyc=7 st=0011 snd=22\n"), std::string::npos);
}

// Runs the failures in one table, each with its full sentence, since that sentence is what the
// user gets to read. Two rows have the same hash line and differ only in the reference's last st=
// digit: 0011 passes, 0012 fails.
TEST_F(BootCheck, FailuresAndTheirSentences) {
    const std::string see = err_txt();
    const std::string differ = xprintf("the built game does not behave like the reference build (guest-state hashes "
                                       "differ; see logs%csetup.log)",
                                       PATH_SEP);
    // One complete checkpoint: enough without a route, one short with one.
    const std::string one = "[hash] title cyc=7 st=0011 fb=ff\\n";
    struct {
        const char* what;
        // The body of boot_check. Where the hash is "x", no output could match it, so a row that
        // expects another message also shows that the check failed before the comparison.
        std::string manifest;
        std::function<void()> arrange;
        std::string msg;   // empty: passes
    } cases[] = {
        {"only fb= differs", R"({"hash": "title cyc=7 st=0011"})", [&] { set_env("FAKE_GAME_HASH", one.c_str()); }, ""},
        {"one st= digit differs", R"({"hash": "title cyc=7 st=0012"})", [&] { set_env("FAKE_GAME_HASH", one.c_str()); },
         differ},
        {"a non-zero exit", R"({"hash": "x"})",
         [&] {
             // The checkpoint is there, so only the exit code can cause this failure.
             set_env("FAKE_GAME_HASH", one.c_str());
             set_env("FAKE_GAME_EXIT", "3");
             set_env("FAKE_GAME_STDERR", "boom at frame 12\n");
         },
         "the built game stopped with exit code 3 during the headless check (see " + see + ")"},
        {"no hash file", R"({"hash": "x"})", [] {},
         "the built game did not reach the boot check's checkpoints (0 reached; see " + see + ")"},
        {"a stale hash file", R"({"hash": "x"})",
         [&] { put(path_join(folder, "hash.txt"), "[hash] title cyc=7 st=0011\n"); },
         "the built game did not reach the boot check's checkpoints (0 reached; see " + see + ")"},
        {"a route needs two checkpoints", R"({"hash": "x", "script": "route.txt", "exit_vblanks": 900})",
         [&] {
             // read_plan only asks that the route exists; the fake game's output comes from its
             // variables, so the count stays at 1 whatever the route says.
             put(path_join(G.exe_dir, "route.txt"), "10 checkpoint gate\n");
             set_env("FAKE_GAME_HASH", one.c_str());
         },
         "the built game did not reach the boot check's checkpoints (1 reached; see " + see + ")"},
        {"a missing route", R"({"script": "gone.txt"})", [] {},
         "the boot check's route " + path_join(G.exe_dir, "gone.txt") + " is missing from the setup folder"},
        {"no reference", "{}", [&] { set_env("FAKE_GAME_HASH", one.c_str()); },
         "expected.json has no reference boot hash: this setup cannot check the game it built (a broken release "
         "package)"},
        {"a hang", R"({"timeout_s": 1})", [&] { set_env("FAKE_GAME_SLEEP", "30"); },
         "the built game did not finish its headless check (the title screen) within 1 s (see " + see + ")"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so what the row before set, such as an exit code, has to be
        // cleared first.
        for (const char* v : FAKE_VARS) set_env(v, nullptr);
        manifest(c.manifest);
        // Runs before check(), so the stale hash.txt is in the folder when boot_check starts and
        // has to be gone by the time the results are read.
        c.arrange();
        std::string result;
        outcome oc = check(result);
        EXPECT_EQ(oc.msg, c.msg) << c.what;
        // result must be filled exactly when the row passes; a failure may not hand back text that
        // could be kept as a reference.
        EXPECT_EQ(result.empty(), !c.msg.empty()) << c.what;
    }
    // The log gathers the output of all the rows, so it is searched once after the loop.
    const std::string l = logged();
    EXPECT_NE(l.find("boom at frame 12"), std::string::npos) << l;   // the game's words, in the log
    EXPECT_NE(l.find("] boot check: expected title cyc=7 st=0012\n"), std::string::npos);
}

// The values are below the range, not whole, a string instead of a number, and one above the
// range. read_plan refuses them before any child is started, so the fake game needs no setting up.
TEST_F(BootCheck, NumbersOfTheManifestAreChecked) {
    for (const char* bad : {"0", "1.5", "\"60\"", "1000001"}) {
        manifest(std::string(R"({"exit_vblanks": )") + bad + "}");
        std::string result;
        EXPECT_EQ(check(result).msg, "expected.json: boot_check exit_vblanks must be a whole number from 1 to 1000000 (a "
                                     "broken release package)")
            << bad;
    }
    // The other limit is one day, 86400 seconds; this is one more.
    manifest(R"({"timeout_s": 86401})");
    std::string result;
    EXPECT_EQ(check(result).msg,
              "expected.json: boot_check timeout_s must be a whole number from 1 to 86400 (a broken release package)");
}

// The manifest is still the empty one from SetUp. Without the flag this same run would end with
// the message about a missing reference.
TEST_F(BootCheck, RecordingTheReference) {
    G.record_reference = 1;
    set_env("FAKE_GAME_HASH", "[hash] title cyc=1 st=2\\n");
    std::string result;
    ASSERT_TRUE(check(result).ok()) << logged();
    EXPECT_EQ(result, "title cyc=1 st=2");
    EXPECT_NE(said().find("Recording the reference boot hashes (--record-reference)\n"), std::string::npos);
}

#ifndef _WIN32
TEST_F(BootCheck, WithoutWineItSaysWhatToInstall) {
    set_env("TUNDREL_WINE", nullptr);
    const std::string path = env_get("PATH").value_or("");
    // The temporary folder holds wine.sh but no program named wine, so a search of PATH finds
    // nothing even on a machine that has Wine.
    set_env("PATH", tmp.c_str());
    std::string result;
    outcome oc = check(result);
    // Restored before the expectation, so the tests that follow find their programs again whatever
    // the result.
    set_env("PATH", path.c_str());
    EXPECT_EQ(oc.msg, "the built game is a Windows program and needs Wine here: install Wine (the wine package) or "
                      "set TUNDREL_WINE, then run setup again");
}
#endif

// Three runs in one game folder: a normal one that also takes the old cache over, one with a bad
// exit and no summary, and one that hangs. build_pipelines returns nothing, so its effects are
// read from the files and the log.
TEST_F(BootCheck, PipelinesStepNeverFailsAndTakesTheOldCacheOver) {
    const std::string game = path_dir(exe);
    put(path_join(game, "duskmoor_pipelines.bin"), "old cache");
    build_pipelines(exe);
    EXPECT_EQ(read_all(path_join(game, "duskmoor_pipelines.bin")).value_or(""), "old cache");   // stays
    // The text is the fake game's and not "old cache": the copy was made before the start, and the
    // child then wrote to the same path.
    EXPECT_EQ(read_all(path_join(game, "tundrel_pipelines.bin")).value_or(""), "pipelines\n");
    EXPECT_FALSE(path_exists(path_join(game, "tundrel_pipelines.bin.tmp")));
    // Read from the game's folder, because this step starts the child there and not in the check
    // folder.
    const std::string s = seen(game);
    EXPECT_NE(s.find("arg: --build-pipelines\n"), std::string::npos) << s;
    EXPECT_NE(s.find("env: DUSKMOOR_AA=msaa4\n"), std::string::npos);
    EXPECT_NE(s.find("env: DUSKMOOR_PIPELINE_CACHE=" + path_join(game, "tundrel_pipelines.bin") + "\n"),
              std::string::npos);
    EXPECT_NE(logged().find(": 2 pipelines (2 built, 0 reused) in 0.0 s (msaa4)\n"), std::string::npos) << logged();
    // The capture is deleted at the end of the step, after its summary has been copied to the log.
    EXPECT_FALSE(path_exists(path_join(G.work, "child-output.tmp")));

    set_env("FAKE_GAME_SUMMARY", "none");
    set_env("FAKE_GAME_EXIT", "4");
    build_pipelines(exe);
    // The log still holds the first run's lines, so this looks for the code 4, which only the
    // second run can have written.
    EXPECT_NE(logged().find("] pipelines step: exit 4, "), std::string::npos);
    EXPECT_NE(logged().find(" s (no summary)\n"), std::string::npos);

    set_env("FAKE_GAME_EXIT", nullptr);
    // The sleep of 30 seconds is far longer than the limit of 1000 ms set next, so the step has to
    // kill the child.
    set_env("FAKE_GAME_SLEEP", "30");
    g_pipelines_timeout_ms = 1000;
    const double t0 = now_seconds();
    build_pipelines(exe);
    // The limit is a global, so it is put back at once for later tests.
    g_pipelines_timeout_ms = 120'000;
    // 20 seconds lies between the 1 second limit and the 30 second sleep: staying below it shows
    // the step did not wait for the child to finish, with room for a slow machine.
    EXPECT_LT(now_seconds() - t0, 20);
    // 65535 is RUN_KILLED as logged, which replaces the code of the killed child.
    EXPECT_NE(logged().find("] pipelines step: exit 65535, "), std::string::npos) << logged();
}

}  // namespace
