// The build sequence on the tiny disc, with the steps that start other
// programs faked: what a run says, writes and records, and what a rerun
// skips.
#include "setup/sequence.h"

#include <gtest/gtest.h>

#include "common/cache_clear.h"
#include "common/sys.h"
#include "setup/discid_test_util.h"
#include "setup/output.h"
#include "setup/record.h"
#include "setup/settings.h"
#include "tests/run_program.h"

namespace {

int g_compiles = 0;

outcome fake_translate(const std::string&, const std::string&) { return outcome::success(); }
outcome fake_compile(const std::string& exe, const toolchain_result&) {
    ++g_compiles;
    const std::string text = "a game of release " + G.version + " built from " +
                             (read_all(path_join(G.work, "1ST_READ.BIN")).value_or("")).substr(0, 64);
    return write_all(exe, text.data(), text.size()) == 0 ? outcome::success() : oc_error("cannot link");
}
outcome fake_boot(const std::string&, const std::string&, const std::string& image, const std::string&,
                  std::string& result) {
    result = path_exists(image) ? "title cyc=1 st=2" : "";
    return result.empty() ? oc_error("no image") : outcome::success();
}
void fake_pipelines(const std::string&) {}

struct Sequence : ::testing::Test {
    std::string tmp, log_path;
    captured_stdout* out = nullptr;
    pipeline_steps saved = g_pipeline;

    void SetUp() override {
        tmp = test_temp_dir("sequence");
        g_pipeline = {fake_translate, fake_compile, fake_boot, fake_pipelines};
        g_compiles = 0;
        fresh_run();
        out = new captured_stdout;
    }
    void TearDown() override {
        delete out;
        if (G.log) fclose(G.log);
        G = RunSettings{};
        g_pipeline = saved;
        g_given.clear();
        rm_rf(tmp);
    }
    // The settings of a new run of the same game folder and cache.
    void fresh_run() {
        if (G.log) fclose(G.log);
        G = RunSettings{};
        G.t0 = now_seconds();
        G.exe_dir = path_join(tmp, "setup");
        G.out = path_join(tmp, "game");
        G.cache = path_join(tmp, "cache");
        G.cache_choice = 2;
        G.update_check = -1;
        G.jobs = 2;
        G.version = "1.0";
        G.toolchain = path_join(tmp, "toolchain");
        G.has_toolchain = true;
        mkdir_p(path_join(G.out, "logs"));
        log_path = path_join(path_join(G.out, "logs"), "setup.log");
        G.log = ufopen(log_path, "ab").release();
        mkdir_p(path_join(G.toolchain, "bin"));
        write_all(path_join(path_join(G.toolchain, "bin"), exe_name("x86_64-w64-mingw32-clang")), "cc", 2);
        g_given = {disc1_gdi()};
        G.disc = disc1_gdi();
        use_expected(expected_for({disc1_gdi()}, R"(, "boot_check": {"hash": "title cyc=1 st=2"})"));
        game_profile(G.expected.get());
    }
    std::string said() { return out->text(); }
    outcome go() {
        run r;
        return build_sequence(r);
    }
};

TEST_F(Sequence, FirstBuildThenAlreadyBuilt) {
    G.data_choice = 1;
    outcome oc = go();
    ASSERT_TRUE(oc.ok()) << oc.msg << "\n" << said();
    std::string s = said();
    for (const char* line :
         {"progress 0.010 Reading the disc image\n", "progress 0.250 Disc checked: every file matches the original\n",
          "progress 0.260 Preparing the compiler\n", "progress 0.970 Installing\n",
          "progress 1.000 Done: Tundrel is ready\n"})
        EXPECT_NE(s.find(line), std::string::npos) << line << s;
    EXPECT_NE(s.find("No official SHA-256 for custom-"), std::string::npos) << s;
    EXPECT_GT(s.find("; the game no longer needs your disc image (you can move or delete it)\n"),
              s.find("progress 1.000 Done: Tundrel is ready\n"));
    EXPECT_TRUE(path_exists(path_join(G.out, "Tundrel.exe")));
    EXPECT_TRUE(path_exists(data_file_path(1)));
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), "d2-disc1.gwd\n");
    BuildInfo b;
    read_build(b);
    EXPECT_EQ(b.version, "1.0");
    EXPECT_EQ(b.boot_check, "title cyc=1 st=2");
    EXPECT_EQ(b.game_data, "d2-disc1.gwd");
    EXPECT_EQ(b.disc, disc1_gdi());
    EXPECT_EQ(g_compiles, 1);

    // Nothing changed: the next run skips everything.
    fresh_run();
    const size_t from = said().size();
    ASSERT_TRUE(go().ok());
    // Only the installed game data is checked.
    EXPECT_EQ(said().substr(from), "progress 0.250 Checking the installed game data\nprogress 1.000 Already built\n");
    EXPECT_EQ(g_compiles, 1);

    // The disc list, deleted, is written again by the skip.
    remove_file_u(path_join(data_dir(), "disc_image.txt"));
    fresh_run();
    ASSERT_TRUE(go().ok());
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), "d2-disc1.gwd\n");
}

// A rebuild that fails while installing leaves the earlier build as it was.
TEST_F(Sequence, AFailedInstallPutsTheEarlierBuildBack) {
    G.data_choice = 1;
    ASSERT_TRUE(go().ok()) << said();
    const std::string exe = path_join(G.out, "Tundrel.exe");
    const std::string before = read_all(exe).value_or("");
    const std::string record = read_all(build_json_path()).value_or("");
    fresh_run();
    G.version = "1.1";   // a new release: everything is built again
    G.data_choice = 1;
    g_fail_write_path = "build.json";
    outcome oc = go();
    g_fail_write_path.clear();
    EXPECT_EQ(oc.msg, "cannot write " + build_json_path());
    EXPECT_EQ(read_all(exe).value_or(""), before);
    EXPECT_EQ(read_all(build_json_path()).value_or(""), record);
    for (const std::string& p : {exe, path_join(path_join(data_dir(), "files"), "1ST_READ.BIN"),
                                 path_join(data_dir(), "disc_image.txt")}) {
        EXPECT_FALSE(path_exists(p + ".old")) << p;
        EXPECT_FALSE(path_exists(p + ".new")) << p;
    }
    // The next run of the earlier release finds its build as it left it.
    fresh_run();
    const size_t from = said().size();
    ASSERT_TRUE(go().ok());
    EXPECT_NE(said().substr(from).find("progress 1.000 Already built\n"), std::string::npos) << said().substr(from);
}

TEST_F(Sequence, InPlaceAfterInstalledRemovesTheData) {
    G.data_choice = 1;
    ASSERT_TRUE(go().ok()) << said();
    fresh_run();
    G.data_choice = 2;
    const size_t from = said().size();
    outcome oc = go();
    ASSERT_TRUE(oc.ok()) << oc.msg;
    const std::string s = said().substr(from);
    EXPECT_NE(s.find("Game data: removed the earlier installed copy (the game reads your disc image where it is)\n"),
              std::string::npos)
        << s;
    EXPECT_FALSE(path_exists(data_file_path(1)));
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), path_abs(disc1_gdi()) + "\n");
    EXPECT_NE(s.find("Game data: not installed; the game reads your disc image where it is: " + disc1_gdi()),
              std::string::npos);
    // A rerun of the in-place build skips too.
    fresh_run();
    G.data_choice = 2;
    const size_t again = said().size();
    ASSERT_TRUE(go().ok());
    EXPECT_EQ(said().substr(again), "progress 1.000 Already built\n");
}

TEST_F(Sequence, ErrorsOfTheRelease) {
    // Without the boot program in the manifest.
    std::string files = manifest_files(disc1_gdi());
    size_t at = files.find("\"1ST_READ.BIN\"");
    ASSERT_NE(at, std::string::npos);
    files.replace(at, 14, "\"1ST_READ.BIM\"");
    use_expected("{\"version\": \"1.0\", \"files\": " + files + "}");
    outcome oc = go();
    EXPECT_EQ(oc.msg, "expected.json does not list 1ST_READ.BIN and AMAZON/MANATEE.DRV");

    // A work folder setup did not make is refused at once.
    fresh_run();
    rm_rf(G.cache);
    mkdir_p(path_join(G.cache, "work"));
    write_all(path_join(path_join(G.cache, "work"), "mine.txt"), "x", 1);
    oc = go();
    EXPECT_EQ(oc.msg, path_join(G.cache, "work") + " holds files that setup did not create: choose another --cache folder");
    EXPECT_TRUE(path_exists(path_join(path_join(G.cache, "work"), "mine.txt")));
}

TEST_F(Sequence, UpdateOfAnInstallWhoseImageIsGone) {
    // Built from a copy of the image, which then goes away.
    const std::string copy = path_join(tmp, "images");
    mkdir_p(copy);
    for (const char* f : {"d2 (Disc 1).gdi", "track01.bin", "track02.raw", "track03.bin"})
        ASSERT_EQ(copy_file_u(path_join(path_dir(disc1_gdi()), f), path_join(copy, f)), 0) << f;
    const std::string image = path_join(copy, "d2 (Disc 1).gdi");
    g_given = {image};
    G.disc = image;
    G.data_choice = 1;
    ASSERT_TRUE(go().ok()) << said();
    rm_rf(copy);

    fresh_run();
    g_given.clear();
    G.disc.clear();
    G.update = 1;
    G.version = "1.1";
    const size_t from = said().size();
    outcome oc = go();
    ASSERT_TRUE(oc.ok()) << oc.msg << said().substr(from);
    const std::string s = said().substr(from);
    EXPECT_NE(s.find("Updating Tundrel 1.0 to 1.1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("The disc image " + image + " is not there any more; using the installed game data\n"),
              std::string::npos);
    EXPECT_NE(s.find("progress 0.020 Checking the installed game data\n"), std::string::npos) << s;
    EXPECT_NE(s.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos);
}

}  // namespace
