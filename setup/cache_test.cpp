// What a run says about the build cache at its end.
#include <gtest/gtest.h>

#include "common/cache_clear.h"
#include "setup/discid_test_util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/setup.h"
#include "tests/run_program.h"

namespace {

// A cache refused because it is the game folder: a build keeps it and says
// so with its size; asked to clear it, the run says why not; either way
// nothing goes.
TEST(FinishCache, RefusedCacheIsKeptWithItsSizeOrExplained) {
    const std::string dir = test_temp_dir("finish_cache");
    G = RunSettings{};
    G.out = path_join(dir, "game");
    G.cache = G.out;
    G.exe_dir = path_join(dir, "setup");
    const std::string gen = path_join(path_join(G.cache, "work"), "gen");
    ASSERT_EQ(cc_work_prepare(G.cache), 0);
    ASSERT_EQ(mkdir_p(gen), 0);
    const std::string code(4000, 'c');
    ASSERT_EQ(write_all(path_join(gen, "f1.c"), code.data(), code.size()), 0);
    const std::string why = *cc_refusal_env(G.cache, {G.out});

    struct {
        int choice;
        std::string said;
    } cases[] = {
        {0, "Setup files kept: " + cc_format_size(4000) + " in " + G.cache +
                " (the game does not need them; tundrel-setup --clear-cache-only --out <game folder> removes them)\n"},
        {2, "Setup files kept: " + cc_format_size(4000) + " in " + G.cache +
                " (the game does not need them; tundrel-setup --clear-cache-only --out <game folder> removes them)\n"},
        {1, "note: the setup files in " + G.cache + " were not removed: " + why + "\n"},
    };
    for (const auto& c : cases) {
        captured_stdout out;
        G.cache_choice = c.choice;
        finish_cache();
        EXPECT_EQ(out.text(), c.said) << c.choice;
        EXPECT_TRUE(path_exists(path_join(gen, "f1.c")));
    }
    // Nothing of setup's there: a build says nothing.
    rm_rf(path_join(G.cache, "work"));
    captured_stdout out;
    G.cache_choice = 0;
    finish_cache();
    EXPECT_EQ(out.text(), "");
    G = RunSettings{};
    rm_rf(dir);
}

}  // namespace
