// Translation with the kit's stand-in translator and Python, run as setup
// runs them; its stamp, its skips and its failures.
#include "setup/translate.h"

#include <functional>

#include "setup/pipeline_test_util.h"
#include "tests/file_links.h"

namespace {

// Holds the digests of both inputs as SetUp finds them. translate() takes these on trust and does
// not hash the files itself, so a test that changes an input must pass a new digest.
struct Translate : PipelineTest {
    std::string boot, drv;
    void SetUp() override {
        PipelineTest::SetUp();
        boot = sha_of(work("1ST_READ.BIN"));
        drv = sha_of(work("MANATEE.DRV"));
    }
    outcome run_step() { return translate(boot, drv); }
    // Whether the last run started the translator (a command line in the log).
    size_t log_mark = 0;
    // Searches only the log text added since the last call and then moves the mark to the end, so
    // a call whose result is ignored serves as a reset. The name also matches inside
    // "arm7_recomp.py", but that script runs only after recomp.py.
    bool ran_since_mark() {
        std::string l = logged();
        bool ran = l.find("recomp.py", log_mark) != std::string::npos;
        log_mark = l.size();
        return ran;
    }
    std::string stamp() { return read_all(work("gen.stamp")).value_or(""); }
};

TEST_F(Translate, TranslatesOnceAndSkipsWhileNothingChanged) {
    outcome oc = run_step();
    ASSERT_TRUE(oc.ok()) << oc.msg << logged();
    EXPECT_TRUE(ran_since_mark());
    std::string s = said();
    EXPECT_NE(s.find("progress 0.330 Translating the game's program to C\n"), std::string::npos) << s;
    EXPECT_NE(s.find("progress 0.430 Translating the sound driver\n"), std::string::npos) << s;
    EXPECT_TRUE(path_is_dir(work("gen")));
    EXPECT_FALSE(path_exists(work("gen.new")));
    EXPECT_GT(file_size_u(work(path_join("arm7x", "arm7x_driver.c"))), 0);
    // The file holds the bare stamp, with no line end.
    EXPECT_EQ(stamp(), translate_stamp(hash_tree(translator_dir()), boot, drv, ""));
    EXPECT_NE(logged().find("] translate: "), std::string::npos);

    // What may change without a new translation, and what may not.
    struct {
        const char* what;
        std::function<void()> change;
        bool again;
    } cases[] = {
        {"nothing", [] {}, false},
        {"a line end after the stamp", [&] { put(work("gen.stamp"), stamp() + "\r\n"); }, false},
        {"Python's byte-code cache",
         [&] { put(path_join(path_join(translator_dir(), path_join("recomp", "__pycache__")), "x.pyc"), "x"); }, false},
        {"a translator file", [&] { put(path_join(translator_dir(), "notes.txt"), "changed"); }, true},
        {"the driver's output gone", [&] { remove_file_u(work(path_join("arm7x", "arm7x_driver.c"))); }, true},
        {"the stamp gone", [&] { remove_file_u(work("gen.stamp")); }, true},
    };
    // The cases build on each other: each starts from the state the one before left. Those that
    // translate again write a fresh stamp, so the next case begins up to date.
    for (const auto& c : cases) {
        c.change();
        ran_since_mark();
        // Remembers where the progress text ends, so that a skipped run can be held to exactly one
        // new line.
        const size_t from = said().size();
        ASSERT_TRUE(run_step().ok()) << c.what;
        EXPECT_EQ(ran_since_mark(), c.again) << c.what;
        if (!c.again) {
            EXPECT_EQ(said().substr(from), "progress 0.450 Game code already translated\n") << c.what;
        }
    }
}

TEST_F(Translate, AConfigurationIsPassedOnAndStamped) {
    ASSERT_TRUE(run_step().ok());
    const std::string plain = stamp();
    // Inputs, translator and outputs stay as they are, so the configuration alone must make the
    // old stamp fail to match.
    g_game_config = "d2";
    ran_since_mark();
    ASSERT_TRUE(run_step().ok()) << logged();
    EXPECT_TRUE(ran_since_mark());   // another stamp
    EXPECT_EQ(stamp(), translate_stamp(hash_tree(translator_dir()), boot, drv, "d2"));
    EXPECT_NE(stamp(), plain);
    const std::string l = logged();
    // The line feed in the search text shows that the option and its value come last on the logged
    // command line.
    EXPECT_NE(l.find(" --game d2\n"), std::string::npos) << l;
    EXPECT_NE(l.find(path_join(path_join("config", "d2"), "arm7_entries.txt")), std::string::npos) << l;
}

// Covers a bad input, scripts that exit with 0 but write nothing, and a script that exits with 3.
// The driver cases get past the first script, so they also show that its success alone writes no
// stamp.
TEST_F(Translate, FailuresEndTheStepAndLeaveNoStamp) {
    // The fixture is made again for each case: these name its current folder.
    auto recomp = [&] { return path_join(path_join(translator_dir(), "recomp"), "recomp.py"); };
    auto arm7 = [&] { return path_join(path_join(translator_dir(), "recomp"), "arm7_recomp.py"); };
    const std::string game_failed = xprintf("translating the game failed (see logs%csetup.log)", PATH_SEP);
    const std::string driver_failed = xprintf("translating the sound driver failed (see logs%csetup.log)", PATH_SEP);
    struct {
        const char* what;
        std::function<void()> change;
        std::string msg;
    } cases[] = {
        {"a boot program too short", [&] { put(work("1ST_READ.BIN"), std::string(100, 'x')); }, game_failed},
        {"a translator that writes nothing", [&] { put(recomp(), "import sys\nsys.exit(0)\n"); }, game_failed},
        {"a driver translator that writes nothing (an old driver stands there)",
         [&] {
             // Without the removal at the start of translate(), this old file would pass the check
             // for a non-empty driver and hide the failure.
             put(work(path_join("arm7x", "arm7x_driver.c")), "int old;\n");
             put(arm7(), "import sys\nsys.exit(0)\n");
         },
         driver_failed},
        {"a driver translator that fails", [&] { put(arm7(), "import sys\nprint('no driver')\nsys.exit(3)\n"); },
         driver_failed},
    };
    for (const auto& c : cases) {
        // Each case on a fresh copy of the translator and the inputs.
        TearDown();
        SetUp();
        c.change();
        // The first case rewrites the boot program, so its digest is taken again; no case touches
        // the driver input.
        outcome oc = translate(sha_of(work("1ST_READ.BIN")), drv);
        EXPECT_EQ(oc.kind, outcome_kind::error) << c.what;
        EXPECT_EQ(oc.msg, c.msg) << c.what;
        EXPECT_FALSE(path_exists(work("gen.stamp"))) << c.what;
    }
    // Output is copied into the log before the exit code is judged, so a failing script's message
    // is kept.
    EXPECT_NE(logged().find("no driver\n"), std::string::npos) << logged();   // the script's own words

    remove_file_u(path_join(python_dir(), exe_name("python")));
    outcome oc = run_step();
    EXPECT_EQ(oc.msg, "the bundled Python is missing (" + path_join(python_dir(), exe_name("python")) + ")");
}

TEST_F(Translate, AHangingTranslatorIsKilledAtItsLimit) {
    put(path_join(path_join(translator_dir(), "recomp"), "recomp.py"), "import time\ntime.sleep(60)\n");
    // The log gives whole seconds: 1500 / 1000 is 1, hence "killed after 1 s" below.
    g_translate_timeout_ms = 1500;
    const double t0 = now_seconds();
    outcome oc = run_step();
    // Put back at once, because the limit is a global that other tests in the same process share.
    g_translate_timeout_ms = 900'000;
    // Well under the script's 60 s sleep, so passing means it was killed and not waited for.
    EXPECT_LT(now_seconds() - t0, 30);
    EXPECT_EQ(oc.kind, outcome_kind::error);
    EXPECT_NE(logged().find("] killed after 1 s (time limit)\n"), std::string::npos) << logged();
}

TEST_F(Translate, AWorkFolderSetupDidNotMakeIsNotTouched) {
    // Without the marker translate() must give up before its first removal. The fixture has no
    // stamp yet, so the run gets past the skip and reaches that check.
    remove_file_u(work(CC_WORK_MARKER));
    put(work("mine.txt"), "mine");
    outcome oc = run_step();
    EXPECT_EQ(oc.msg, G.work + " holds files that setup did not create: choose another --cache folder");
    EXPECT_EQ(read_all(work("mine.txt")).value_or(""), "mine");
}

// The translator's digest: __pycache__ is left out at any depth, a link to
// a folder counts by its target and is never followed (a loop ends).
TEST_F(Translate, TreeDigestLeavesCachesOutAndFollowsNoLink) {
    const std::string t = translator_dir();
    const std::string before = hash_tree(t);
    put(path_join(path_join(t, path_join("config", "__pycache__")), "y.pyc"), "y");
    EXPECT_EQ(hash_tree(t), before);
    // The link points at the root that holds it, so a walk that followed it would never end.
    ASSERT_TRUE(test_links::make_link(t, path_join(t, "loop"), true));
    const std::string with_loop = hash_tree(t);
    EXPECT_NE(with_loop, before);
    ASSERT_TRUE(test_links::make_link(path_join(t, "config"), path_join(t, "other"), true));
    EXPECT_NE(hash_tree(t), with_loop);
    test_links::drop_link(path_join(t, "loop"));
    test_links::drop_link(path_join(t, "other"));
    // The .pyc file is still there, so the digest returns to its first value only if links and
    // caches leave no other trace.
    EXPECT_EQ(hash_tree(t), before);
}

// A tool's output reaches the log in whole lines; past the limit, its first
// and last part with what was left out between them.
TEST_F(Translate, LongOutputIsLoggedHeadAndTail) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += xprintf("line %04d\n", i);
    const std::string capture = path_join(tmp, "out.txt");
    put(capture, text);
    const size_t at = logged().size();
    log_capture(capture, 1000);
    const std::string l = logged().substr(at);
    EXPECT_EQ(l.rfind("line 0000\n", 0), 0u);
    EXPECT_NE(l.find("\nline 0100\n... ("), std::string::npos) << l.substr(0, 1200);
    EXPECT_NE(l.find(" bytes of output left out) ...\nline 1901\n"), std::string::npos);
    EXPECT_EQ(l.substr(l.size() - 10), "line 1999\n");
    EXPECT_LT(l.size(), 2300u);

    // Far below twice the limit, so it is logged whole, with the missing line feed added.
    put(capture, "short, no line end");
    const size_t at2 = logged().size();
    log_capture(capture, 1000);
    EXPECT_EQ(logged().substr(at2), "short, no line end\n");
}

}  // namespace
