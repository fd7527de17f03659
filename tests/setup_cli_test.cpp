// tundrel-setup's command line, run as a program: every argument error,
// the exit codes and the usage text byte for byte.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/cache_clear.h"
#include "common/util.h"
#include "tests/run_program.h"

namespace {

const std::string SETUP = host_path(TUNDREL_SETUP_EXE);

// A missing file gives a placeholder instead of a crash, so the comparisons fail with the reason
// visible in their output.
std::string usage() {
    auto u = read_all(host_path(TUNDREL_SOURCE_DIR "/tests/data/usage.txt"));
    return u ? *u : std::string("(usage.txt missing)");
}

// One command line and what it must give; standard output is expected to stay empty in each case,
// so it has no field here.
struct ArgCase {
    std::vector<std::string> args;
    int code;
    bool with_usage;   // the usage text comes first on standard error
    std::string err;   // the line after it (or the whole of standard error)
};

// Each case runs the program once and compares the whole of standard error, so extra or missing
// text fails too. Pairs of cases pin the order of parsing: -h before --bogus ends with code 0,
// while --bogus before --help ends with code 1 and names the bad argument.
TEST(SetupCommandLine, ArgumentErrorsAndHelp) {
    const std::string out = test_temp_dir("cli");
    const std::vector<ArgCase> cases = {
        {{}, 1, true, ""},
        {{"--help"}, 0, true, ""},
        {{"-h", "--bogus"}, 0, true, ""},
        {{"--bogus", "--help"}, 1, true, "unknown argument --bogus\n"},
        {{"--Out", out}, 1, true, "unknown argument --Out\n"},
        {{"--out"}, 1, true, "unknown argument --out\n"},
        {{"--out", out, "--update-check", "maybe"}, 1, true, "unknown argument --update-check\n"},
        {{"--out", out, "--update-check"}, 1, true, "unknown argument --update-check\n"},
        {{"--out", ""}, 1, true, "--out needs a folder\n"},
        {{"--out", out, "--cache", ""}, 1, true, "--cache needs a folder\n"},
        {{"--out", out, "--disc"}, 1, true, "unknown argument --disc\n"},
        {{"--out", out, "--disc", ""}, 1, true, "--disc needs a disc image\n"},
        {{"--out", out, "--disc="}, 1, true, "--disc= needs a disc image\n"},
        {{"--out", out, "--disc3="}, 1, true, "--disc3= needs a disc image\n"},
        {{"--out", out, "--disc12", "a.gdi"}, 1, true, "--disc12 needs a disc image\n"},
        {{"--out", out, "--disc2"}, 1, true, "--disc2 needs a disc image\n"},
        {{"--out", out, "--disc2", ""}, 1, true, "--disc2 needs a disc image\n"},
        {{"--out", out, "--discs", "a.gdi"}, 1, true, "unknown argument --discs\n"},
        {{"--out", out, "--disc1x"}, 1, true, "unknown argument --disc1x\n"},
        {{"--out", out, "--clear-cache", "--keep-cache"}, 1, true,
         "--clear-cache and --keep-cache contradict each other\n"},
        {{"--out", out, "--disc-in-place", "--install-data"}, 1, true,
         "--install-data and --disc-in-place contradict each other\n"},
        {{"--out", out, "--update", "--launcher"}, 1, true,
         "--update is not for launchers (they update themselves)\n"},
        {{"--jobs", "4", "--fast"}, 1, true, ""},
        {{"--make-manifest"}, 1, true, "unknown argument --make-manifest\n"},
        {{"--bogus", "--make-manifest", "x.gdi"}, 1, true, "unknown argument --bogus\n"},
    };
    const std::string u = usage();
    for (const auto& c : cases) {
        std::string label;
        // The brackets make an empty argument visible in the failure message, as [].
        for (const auto& a : c.args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        run_result r = run_program(SETUP, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, (c.with_usage ? u : "") + c.err);
    }
    rm_rf(out);
}

TEST(SetupCommandLine, ArgumentsSurviveTheCommandLine) {
    // Spaces, quotes, backslashes and non-ASCII letters reach the program
    // unchanged: an unknown argument is echoed back.
    for (std::string a : {"--x y", "--q\"uote", "--tail\\\\", "--Zoë Ωmega", "--a\\\"b"}) {
        run_result r = run_program(SETUP, std::vector<std::string>{a});
        EXPECT_EQ(r.code, 1);
        // On Windows this also exercises win_quote_args: --x y is quoted for its blank, --a\"b
        // needs its backslash doubled and its quote escaped, and the argument ending in two
        // backslashes goes through without quotes, since it has neither blank nor quote.
        EXPECT_EQ(r.err, usage() + "unknown argument " + a + "\n") << a;
    }
}

// Without a disc the run gets far enough to create the game folder and open its log, then stops
// with code 1. That makes it a cheap way to check start-up, paths and logging with no image at
// hand.
TEST(SetupRun, BuildModeStartsThenAsksForTheDisc) {
    // A plain game folder, and one with non-ASCII names deeper than the old
    // 260-character limit.
    const std::string base = test_temp_dir("run");
    std::string deep = path_join(base, "Zoë");
    // The loop counts UTF-8 bytes, not characters. Each round adds 14 bytes but 13 characters, as
    // the Ω takes two bytes; with at most 21 rounds, a path of 300 bytes still has more than 270
    // characters and so passes the 260 mark.
    deep = path_join(deep, "Spiele");
    while (deep.size() < 300) deep = path_join(deep, "Ωmega-folder");
    for (const std::string& out : {path_join(base, "game"), path_join(deep, "game")}) {
        SCOPED_TRACE(out);
        const std::vector<std::string> args = {"--out", out, "--cache", path_join(out, "cache")};
        run_result r = run_program(SETUP, args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, usage());
        // The error belongs to the progress stream on standard output, while standard error
        // carries nothing but the usage text.
        EXPECT_EQ(r.out,
                  "progress 0.000 Tundrel 0.1.0-test setup\n"
                  "error: --disc <image> is required (a .gdi, .cue or .chd of your D2 disc)\n");
        auto log = read_all(path_join(path_join(out, "logs"), "setup.log"));
        ASSERT_TRUE(log);
        EXPECT_NE(log->find("] tundrel-setup in "), std::string::npos);
        EXPECT_NE(log->find("; out " + out + "; cache " + path_join(out, "cache") + "; jobs "), std::string::npos);
        EXPECT_NE(log->find("] progress 0.000 Tundrel 0.1.0-test setup\n"), std::string::npos);
        EXPECT_NE(log->find("] notice: Tundrel is an unofficial fan project"), std::string::npos);
        // Lines must end in a bare newline on Windows too, so the log can't go through text-mode
        // translation.
        EXPECT_EQ(log->find('\r'), std::string::npos);

        // The second run keeps the first run's log as setup.prev.log.
        run_program(SETUP, args);
        auto prev = read_all(path_join(path_join(out, "logs"), "setup.prev.log"));
        ASSERT_TRUE(prev);
        // The log was read into memory before the second run, so this compares the first run's
        // bytes with the file kept under the other name.
        EXPECT_EQ(*prev, *log);
    }
    rm_rf(base);
}

TEST(SetupRun, GameFolderThatCannotBeMade) {
    const std::string dir = test_temp_dir("nomake");
    const std::string file = path_join(dir, "a-file");
    ASSERT_EQ(write_all(file, "x", 1), 0);
    // The parent of this folder is a regular file, so creating it fails whatever rights the test
    // runs with, even as root.
    const std::string out = path_join(file, "game");
    run_result r = run_program(SETUP, std::vector<std::string>{"--out", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "error: cannot create " + out + "\n");
    rm_rf(dir);
}

TEST(SetupRun, ReleaseManifestMissingOrWithoutVersion) {
    // A copy of the program in a folder of its own, with or without a usable
    // expected.json beside it.
    const std::string dir = test_temp_dir("manifest");
    // Keeps just the file name of the program. Both kinds of slash count as separators, and with
    // none at all npos + 1 wraps to 0, which takes the whole string.
    const std::string exe = path_join(dir, path_join("", SETUP.substr(SETUP.find_last_of("\\/") + 1)));
    ASSERT_EQ(copy_file_u(SETUP, exe), 0);
#ifndef _WIN32
    // The copy has to be executable to be started below; the single quotes keep the shell from
    // splitting the path.
    ASSERT_EQ(system(("chmod +x '" + exe + "'").c_str()), 0);
#endif
    const std::string out = path_join(dir, "game");
    const std::string manifest = path_join(dir, "expected.json");
    // A null content means no file at all. JSON that is cut off gives the same message as a
    // missing file, while well-formed JSON whose version is the number 3 instead of a string
    // counts as having no version.
    struct { const char* content; std::string line; } cases[] = {
        {nullptr, "error: " + manifest + " is missing or unreadable\n"},
        {"{\"version\": ", "error: " + manifest + " is missing or unreadable\n"},
        {"{\"version\": 3}", "error: expected.json has no version\n"},
    };
    for (const auto& c : cases) {
        // Starts each case without the previous case's manifest, so the null case really finds
        // none.
        remove_file_u(manifest);
        if (c.content) {
            ASSERT_EQ(write_all(manifest, c.content, strlen(c.content)), 0);
        }
        run_result r = run_program(exe, std::vector<std::string>{"--out", out});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, c.line);
    }
    rm_rf(dir);
}

TEST(SetupRun, ClearCacheOnlyRemovesSetupsFilesAndNothingElse) {
    const std::string base = test_temp_dir("clear");
    const std::string cache = path_join(base, "cache");
    const std::string out = path_join(base, "game");
    const std::string work = path_join(cache, "work");
    ASSERT_EQ(cc_work_prepare(cache), 0);
    ASSERT_EQ(mkdir_p(path_join(work, "gen")), 0);
    const std::string gen(3000, 'c');
    ASSERT_EQ(write_all(path_join(path_join(work, "gen"), "f1.c"), gen.data(), gen.size()), 0);
    // This file sits inside the work folder but isn't setup's, so it must outlive the clearing.
    // Its 4 bytes must not be counted either: the total expected below is 3000, not 3004.
    ASSERT_EQ(write_all(path_join(work, "notes.txt"), "mine", 4), 0);   // the user's

    run_result r = run_program(SETUP, std::vector<std::string>{"--clear-cache-only", "--out", out, "--cache", cache});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Setup files: " + cc_format_size(3000) + " freed in " + cache + "\n");
    EXPECT_FALSE(path_exists(path_join(work, "gen")));
    EXPECT_EQ(read_all(path_join(work, "notes.txt")).value_or(""), "mine");
    auto log = read_all(path_join(path_join(out, "logs"), "setup.log"));
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("] tundrel-setup --clear-cache-only; out " + out + "; cache " + cache + "\n"), std::string::npos);
    EXPECT_NE(log->find("] cache: 3000 bytes freed, "), std::string::npos) << *log;

    // A second run finds nothing of setup's left and says nothing.
    r = run_program(SETUP, std::vector<std::string>{"--clear-cache-only", "--out", out, "--cache", cache});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");

    // A cache setting that names the game folder itself is refused, not cleared.
    ASSERT_EQ(cc_work_prepare(out), 0);
    // Gives the refused run something it could have deleted, so finding the file afterwards shows
    // that the refusal came before any removal.
    ASSERT_EQ(write_all(path_join(path_join(out, "work"), "link.rsp"), "x", 1), 0);
    r = run_program(SETUP, std::vector<std::string>{"--clear-cache-only", "--out", out, "--cache", out});
    // Refusing to clear is reported as a note and not as a failure, so the exit code stays 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("note: the setup files in " + out + " were not removed: ", 0), 0u) << r.out;
    EXPECT_TRUE(path_exists(path_join(path_join(out, "work"), "link.rsp")));
    rm_rf(base);
}

// A cache that is the user's profile (or a link to it) holds setup's files
// but is never cleared: clearing says why, a build says it kept them.
TEST(SetupRun, ProtectedCacheIsNotClearedAndSaysSo) {
    const std::string base = test_temp_dir("protected");
    const std::string home = path_join(base, "home");
    const std::string out = path_join(base, "game");
    const std::string gen = path_join(path_join(home, "work"), "gen");
    ASSERT_EQ(cc_work_prepare(home), 0);
    ASSERT_EQ(mkdir_p(gen), 0);
    ASSERT_EQ(write_all(path_join(gen, "f1.c"), "int x;", 6), 0);
    const std::string why = "it is (or contains) the user profile, LOCALAPPDATA, a system folder or the game folder";
    std::vector<std::string> caches = {home};
#ifndef _WIN32
    const std::string link = path_join(base, "link-to-home");
    // The link's path text differs from the profile's, so a check that only compared strings would
    // let it through and the profile's files would be removed.
    ASSERT_EQ(symlink(home.c_str(), link.c_str()), 0);
    caches.push_back(link);
#endif
    for (const std::string& cache : caches) {
        run_options o;
        o.args = {"--clear-cache-only", "--out", out, "--cache", cache};
#ifdef _WIN32
        o.env = {{"USERPROFILE", home}};
#else
        o.env = {{"HOME", home}};
#endif
        run_result r = run_program(SETUP, o);
        // Only the direct case is rewritten: the link's own path doesn't contain the profile path,
        // so it appears in the note as given.
        EXPECT_EQ(r.code, 0);
        // The profile itself is shown as redaction writes it.
        const std::string shown = cache == home ? "%USERPROFILE%" : cache;
        EXPECT_EQ(r.out, "note: the setup files in " + shown + " were not removed: " + why + "\n");
        EXPECT_TRUE(path_exists(path_join(gen, "f1.c")));
    }
    rm_rf(base);
}

}  // namespace

namespace {

TEST(SetupRun, UserNamesAndProfileAreRedacted) {
    const std::string base = test_temp_dir("redact");
    // The name is both the profile folder's name and the user name set below, and it has a
    // non-ASCII letter, so redaction has to match it in paths as well as on its own.
    const std::string profile = path_join(base, "Søren");
    const std::string out = path_join(profile, "game");
    run_options o;
    o.args = {"--out", out, "--cache", path_join(base, "cache")};
#ifdef _WIN32
    o.env = {{"USERPROFILE", profile}, {"USERNAME", "Søren"}};
#else
    o.env = {{"HOME", profile}, {"USER", "Søren"}, {"LOGNAME", "Søren"}};
#endif
    run_result r = run_program(SETUP, o);
    EXPECT_EQ(r.code, 1);
    auto log = read_all(path_join(path_join(out, "logs"), "setup.log"));
    ASSERT_TRUE(log);
    // Looks through the entire log, not just the line with the paths, so a leak in any later
    // message fails as well.
    EXPECT_EQ(log->find("Søren"), std::string::npos) << *log;
    std::string sep(1, PATH_SEP);
    EXPECT_NE(log->find("; out %USERPROFILE%" + sep + "game; cache "), std::string::npos) << *log;

    // The same text on standard output, where the folder can't be made.
    ASSERT_EQ(write_all(path_join(profile, "file"), "x", 1), 0);
    // Only the arguments are replaced; the environment in o still names the same profile and user,
    // which the redaction in this second run depends on.
    o.args = {"--out", path_join(path_join(profile, "file"), "game")};
    r = run_program(SETUP, o);
    EXPECT_EQ(r.out, "error: cannot create %USERPROFILE%" + sep + "file" + sep + "game\n");
    rm_rf(base);
}

}  // namespace
