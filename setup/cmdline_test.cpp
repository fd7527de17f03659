// The parser's effect on the run settings (its messages are checked on the
// whole program in tests/setup_cli_test.cpp).
#include <gtest/gtest.h>

#include "setup/output.h"
#include "setup/settings.h"
#include "setup/setup.h"

namespace {

// parse_args adds to globals, so without this reset the images and flags of one case would leak
// into the next.
parse_result parse(std::vector<std::string> args) {
    G = RunSettings{};
    g_given.clear();
    return parse_args(args);
}

// Covers both rules for G.disc: the first image fills an empty setting, and a form that names disc
// 1 replaces it. g_given keeps the order of the command line in either case.
TEST(ParseArgs, WhichImageIsDiscOne) {
    struct { std::vector<std::string> args; std::string disc; std::vector<std::string> given; } cases[] = {
        {{"--disc2", "a.gdi", "--disc", "b.gdi"}, "b.gdi", {"a.gdi", "b.gdi"}},
        {{"--disc2", "a.gdi", "--disc3", "b.gdi"}, "a.gdi", {"a.gdi", "b.gdi"}},
        {{"--disc2=a.gdi", "--disc1=b.gdi"}, "b.gdi", {"a.gdi", "b.gdi"}},
        {{"--disc3=a.gdi", "--disc=b.gdi"}, "b.gdi", {"a.gdi", "b.gdi"}},
        {{"--disc", "b.gdi", "--disc2", "a.gdi"}, "b.gdi", {"b.gdi", "a.gdi"}},
        {{"--disc1", "a.gdi", "--disc1", "b.gdi"}, "b.gdi", {"a.gdi", "b.gdi"}},
        {{"--disc12=a.gdi"}, "a.gdi", {"a.gdi"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Without --out every case would end as a usage error.
        args.insert(args.end(), {"--out", "game"});
        parse_result r = parse(args);
        EXPECT_EQ(r.action, parse_action::run) << r.msg;
        EXPECT_EQ(G.disc, c.disc) << args[0];
        EXPECT_EQ(g_given, c.given) << args[0];
    }
}

// d10 to d17 all have a 1 as the seventh character, so each replaces G.disc in turn. The last one
// does so although the list is already full at 16.
TEST(ParseArgs, SeventeenthDiscIsNotKept) {
    std::vector<std::string> args = {"--out", "game"};
    for (int i = 1; i <= 17; ++i) args.push_back(xprintf("--disc=d%d.gdi", i));
    ASSERT_EQ(parse(args).action, parse_action::run);
    ASSERT_EQ(g_given.size(), 16u);
    EXPECT_EQ(g_given.back(), "d16.gdi");
    EXPECT_EQ(G.disc, "d17.gdi");   // the "=" form still names disc 1
}

// The doubled --keep-cache shows that a repeat is no contradiction, and "12x" that text after the
// number is ignored.
TEST(ParseArgs, ValuesAndFlags) {
    parse_result r = parse({"--out", "game", "--cache", "c", "--toolchain", "tc.zip", "--toolchain-url",
                            "https://example.invalid/tc.zip", "--jobs", "12x", "--fast", "--repair",
                            "--record-reference", "--update-check", "on", "--keep-cache", "--keep-cache",
                            "--disc-in-place"});
    ASSERT_EQ(r.action, parse_action::run) << r.msg;
    EXPECT_EQ(G.out, path_abs("game"));
    EXPECT_EQ(G.cache, path_abs("c"));
    // The comparisons above would also pass if path_abs handed back its input; this one would not.
    EXPECT_TRUE(G.out.size() > 4 && G.out != "game");
    EXPECT_EQ(G.toolchain, "tc.zip");
    EXPECT_EQ(G.toolchain_url, "https://example.invalid/tc.zip");
    EXPECT_EQ(G.jobs, 12);
    EXPECT_EQ(G.fast + G.repair + G.record_reference, 3);
    EXPECT_EQ(G.update_check, 1);
    EXPECT_EQ(G.cache_choice, 2);
    EXPECT_EQ(G.data_choice, 2);
    EXPECT_EQ(G.launcher, 0);

    parse({"--out", "game", "--jobs", "nope", "--update-check", "off", "--clear-cache", "--install-data"});
    EXPECT_EQ(G.jobs, 0);
    EXPECT_EQ(G.update_check, 0);
    EXPECT_EQ(G.cache_choice, 1);
    EXPECT_EQ(G.data_choice, 1);
}

// --update-check comes after --launcher here and still loses, because the override runs after the
// loop.
TEST(ParseArgs, LauncherNeverWritesTheUpdateSetting) {
    ASSERT_EQ(parse({"--launcher", "--update-check", "on", "--out", "game"}).action, parse_action::run);
    EXPECT_EQ(G.launcher, 1);
    EXPECT_EQ(G.update_check, -1);
}

// The empty --out would be a usage error if it were read, so this result shows that parsing
// stopped before it. --fast came earlier and stays set.
TEST(ParseArgs, MakeManifestActsWhereItStands) {
    parse_result r = parse({"--fast", "--make-manifest", "d.gdi", "--out", ""});
    EXPECT_EQ(r.action, parse_action::make_manifest);
    EXPECT_EQ(r.manifest_image, "d.gdi");
    EXPECT_EQ(G.fast, 1);
    EXPECT_EQ(G.out, "");
}

// "ja" and the empty line run with both defaults, so a fixed answer could not pass for falling
// back to the default.
TEST(Questions, Answers) {
    struct { const char* line; int def; int want; } cases[] = {
        {"  yes", 0, 1}, {"\tn", 1, 0}, {"N", 1, 0}, {"Yep", 0, 1}, {"ja", 0, 0}, {"ja", 1, 1},
        {"", 1, 1}, {"", 0, 0}, {"   ", 0, 0}, {"x y", 1, 1},
    };
    for (auto& c : cases) EXPECT_EQ(answer_yes_no(c.line, c.def), c.want) << '"' << c.line << '"';
}

}  // namespace
