// Start-up steps: the double-click path, the cache folder, the run log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/sys.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/setup.h"
#include "tests/run_program.h"

namespace {

struct StartupTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        G = RunSettings{};
        G.t0 = now_seconds();
        g_given.clear();
        dir = test_temp_dir("startup");
        G.out = path_join(dir, "game");
        ASSERT_EQ(mkdir_p(G.out), 0);
    }
    void TearDown() override {
        if (G.log) fclose(G.log);
        G.log = nullptr;
        g_fail_write_path.clear();
        rm_rf(dir);
    }
    std::string logs(const char* name) { return path_join(path_join(G.out, "logs"), name); }
    void put(const std::string& path, const std::string& text) {
        mkdir_p(path_dir(path));
        ASSERT_EQ(write_all(path, text.data(), text.size()), 0);
    }
    std::string get(const std::string& path) { return read_all(path).value_or("(missing)"); }
};

TEST_F(StartupTest, RotationKeepsTheLastRunsLog) {
    put(logs("setup.log"), "[    0.1] first run\n");
    put(logs("setup.prev.log"), "older run\n");
    open_run_log();
    ASSERT_TRUE(G.log);
    logf_("second run");
    EXPECT_EQ(get(logs("setup.prev.log")), "[    0.1] first run\n");
    EXPECT_NE(get(logs("setup.log")).find("] second run\n"), std::string::npos);
    EXPECT_EQ(get(logs("setup.log")).find("first run"), std::string::npos);
}

TEST_F(StartupTest, NoLogMeansNoPreviousLog) {
    put(logs("setup.prev.log"), "stale\n");
    open_run_log();
    EXPECT_FALSE(path_exists(logs("setup.prev.log")));
    EXPECT_TRUE(path_exists(logs("setup.log")));
}

TEST_F(StartupTest, FailedRotationKeepsAppendingToTheOldLog) {
    put(logs("setup.log"), "precious\n");
    g_fail_write_path = "setup.prev.log";
    open_run_log();
    g_fail_write_path.clear();
    logf_("next run");
    std::string log = get(logs("setup.log"));
    EXPECT_EQ(log.rfind("precious\n", 0), 0u) << log;
    EXPECT_NE(log.find("] next run\n"), std::string::npos);
    EXPECT_FALSE(path_exists(logs("setup.prev.log.tmp")));
}

TEST_F(StartupTest, LeftoversOfAnEarlierRunAreRemoved) {
    for (const char* n : {"child-output.tmp", "compile-0.log", "compile-63.log", "compile-64.log"})
        put(logs(n), "x");
    open_run_log();
    EXPECT_FALSE(path_exists(logs("child-output.tmp")));
    EXPECT_FALSE(path_exists(logs("compile-0.log")));
    EXPECT_FALSE(path_exists(logs("compile-63.log")));
    EXPECT_TRUE(path_exists(logs("compile-64.log")));
}

TEST_F(StartupTest, OutputFunctionsCutAndStamp) {
    open_run_log();
    std::string sink_path = path_join(dir, "stdout.txt");
    FILE* sink = ufopen(sink_path, "wb").release();
    ASSERT_TRUE(sink);
    g_stdout = sink;
    std::string long_text(600, 'a');
    long_text[509] = '\xC3';   // a two-byte letter straddling the 511-byte cut
    long_text[510] = '\xA9';
    long_text[511] = '\xC3';
    long_text[512] = '\xA9';
    progress(7.5, "%s", long_text.c_str());
    progress(0.2, "held");   // never below what the run showed
    G.progress_max = 0;      // as a new run
    progress(-1, "low");
    say("%s", std::string(3000, 'b').c_str());
    say("a\nb\rc\x01" "d\x7f" "e\tf");   // one line to whoever reads it
    g_stdout = stdout;
    fclose(sink);
    std::string out = get(sink_path);
    std::string first = out.substr(0, out.find('\n'));
    EXPECT_EQ(first, "progress 1.000 " + long_text.substr(0, 511));
    EXPECT_NE(out.find("\nprogress 1.000 held\nprogress 0.000 low\n"), std::string::npos) << out.substr(0, 700);
    EXPECT_NE(out.find("\n" + std::string(2047, 'b') + "\n"), std::string::npos);
    EXPECT_NE(out.find("\na?b?c?d?e\tf\n"), std::string::npos);
    std::string log = get(logs("setup.log"));
    EXPECT_NE(log.find("] progress 0.000 low\n"), std::string::npos);
    EXPECT_NE(log.find("] a?b?c?d?e\tf\n"), std::string::npos);
    EXPECT_EQ(log.substr(0, 10).find("[    0."), 0u) << log.substr(0, 20);
}

static void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

TEST_F(StartupTest, CacheFolderChoice) {
    auto old = env_get("HARBORMAST_DATA");
    set_env("HARBORMAST_DATA", path_join(dir, "hm"));
    choose_cache();
    EXPECT_EQ(G.cache, path_join(dir, "hm"));

    set_env("HARBORMAST_DATA", "");   // empty counts as unset
    choose_cache();
    auto local = local_appdata();
    EXPECT_EQ(G.cache, local ? path_join(*local, CACHE_LEAF) : path_join(dir, "cache"));

    G.has_cache = true;
    G.cache = "given";
    choose_cache();
    EXPECT_EQ(G.cache, "given");
    set_env("HARBORMAST_DATA", old.value_or(""));
}

TEST_F(StartupTest, DoubleClickStartsTheFrontEnd) {
    auto old = g_console_process_count;
    g_console_process_count = [] { return 1; };
    G.exe_dir = path_join(dir, "setup");
    ASSERT_EQ(mkdir_p(G.exe_dir), 0);
    EXPECT_TRUE(started_by_double_click({}));
    EXPECT_FALSE(started_by_double_click({"--help"}));
    EXPECT_FALSE(launch_front_end());   // not there yet: the usage path follows

    ASSERT_EQ(copy_file_u(host_path(FAKE_FRONTEND_EXE), path_join(dir, exe_name("Tundrel"))), 0);
#ifndef _WIN32
    ASSERT_EQ(system(("chmod +x '" + path_join(dir, "Tundrel") + "'").c_str()), 0);
#endif
    EXPECT_TRUE(launch_front_end());
    // It runs in its own folder, so that is where its mark appears.
    std::string mark = path_join(dir, "front-end-started.txt");
    for (int i = 0; i < 100 && !path_exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(path_exists(mark));

    g_console_process_count = [] { return 2; };   // a console shared with a shell
    EXPECT_FALSE(started_by_double_click({}));
    g_console_process_count = old;
}

#ifndef _WIN32
TEST(ConsoleLine, LongAnswerDoesNotAnswerTheNextQuestion) {
    std::string path = test_temp_dir("console") + "/in.txt";
    std::string text = std::string(100, 'y') + "\nn\n";
    ASSERT_EQ(write_all(path, text.data(), text.size()), 0);
    ASSERT_TRUE(freopen(path.c_str(), "rb", stdin));
    std::string line;
    ASSERT_TRUE(console_read_line(line, 63));
    EXPECT_EQ(line, std::string(63, 'y'));
    ASSERT_TRUE(console_read_line(line, 63));
    EXPECT_EQ(line, "n");
    EXPECT_FALSE(console_read_line(line, 63));
    rm_rf(path_dir(path));
}
#endif

}  // namespace
