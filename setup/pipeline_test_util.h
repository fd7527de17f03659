// A setup folder and build cache for the build pipeline's steps: the kit's
// stand-in Python and translator copied into a new setup folder, a work
// folder of setup's own holding the tiny disc's boot program and driver,
// run settings pointing there, and standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/cache_clear.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/discid_test_util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "tests/run_program.h"

// Everything lives under tmp, and the helpers below build their paths from G, so they are of use
// only between SetUp and TearDown.
struct PipelineTest : ::testing::Test {
    std::string tmp, log_path;
    captured_stdout* out = nullptr;

    // Goes through u8string so that the bytes are taken as UTF-8; on Windows a path made from a
    // plain string is read in the system code page.
    static std::filesystem::path fs_of(const std::string& s) {
        return std::filesystem::path(std::u8string(s.begin(), s.end()));
    }
    static void copy_tree(const std::string& from, const std::string& to) {
        std::filesystem::copy(fs_of(from), fs_of(to), std::filesystem::copy_options::recursive);
    }

    void SetUp() override {
        tmp = test_temp_dir("pipeline");
        G = RunSettings{};
        G.t0 = now_seconds();
        G.exe_dir = path_join(tmp, "setup");
        G.cache = path_join(tmp, "cache");
        G.work = path_join(G.cache, "work");
        G.jobs = 4;
        g_game_config.clear();
        log_path = path_join(tmp, "setup.log");
        G.log = ufopen(log_path, "wb").release();
        // The recursive copies below create their target folder but not its parents, so exe_dir
        // must exist first.
        ASSERT_EQ(mkdir_p(G.exe_dir), 0);
        copy_tree(fixture_env("TUNDREL_KIT_PYTHON"), python_dir());
        copy_tree(fixture_env("TUNDREL_KIT_TRANSLATOR"), translator_dir());
        // Must come before the copies into G.work, the folder it prepares.
        ASSERT_EQ(cc_work_prepare(G.cache), 0);
        const std::string inputs = fixture_env("TUNDREL_PIPELINE_INPUTS");
        for (const char* f : {"1ST_READ.BIN", "MANATEE.DRV"})
            ASSERT_EQ(copy_file_u(path_join(inputs, f), path_join(G.work, f)), 0) << f;
        // Capturing starts last, so a SetUp stopped by an ASSERT leaves out null, which delete
        // accepts in TearDown.
        out = new captured_stdout;
    }
    void TearDown() override {
        delete out;
        if (G.log) fclose(G.log);
        // G is global: a closed log left in it would be written to by the next logging call.
        G.log = nullptr;
        g_game_config.clear();
        G = RunSettings{};
        rm_rf(tmp);
    }

    std::string python_dir() const { return path_join(G.exe_dir, "python"); }
    std::string translator_dir() const { return path_join(G.exe_dir, "translator"); }
    std::string work(const std::string& rel) const { return path_join(G.work, rel); }
    static std::string sha_of(const std::string& path) {
        std::string hex;
        // EXPECT rather than ASSERT, which works only in functions returning void. After a failure
        // the test goes on with whatever hex holds.
        EXPECT_EQ(sha256_file(path, hex), 0) << path;
        return hex;
    }
    std::string said() { return out->text(); }
    std::string logged() {
        fflush(G.log);
        return read_all(log_path).value_or("");
    }
    void put(const std::string& path, const std::string& text) {
        // The result is not checked here: if the folder is missing, the write below fails and
        // names the path.
        mkdir_p(path_dir(path));
        ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
    }
};
