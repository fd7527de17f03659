// The front end's entry: the command line, build readiness, the line
// protocol of setup's output, and headless builds in place against a fake
// setup, byte for byte.
#include "frontend/front.h"

#ifndef _WIN32
#include <csignal>
#endif

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/test_util.h"
#include "tests/run_program.h"

namespace {

// Checks the front end from pure parsing up to whole runs of the program. The first tests call
// front_parse, disc_list, job_line and print_line directly with tables of input and expected text.
// The FrontRelease tests build a temporary release whose manifest, executable and record agree,
// then break one part or script a fake setup, and compare exit codes and output byte for byte. S,
// J, g_hout and g_front_message are shared by the whole process, so tests set what they need and
// put the hooks back afterwards.
TEST(FrontParse, TableOfCommandLines) {
    using V = std::vector<std::string>;
    {
        // "stray" stands between options to show that an unknown word is skipped without
        // disturbing what follows. The two --disc values land in different fields.
        auto o = front_parse(V{"--check", "--fast", "--jobs", "12", "--disc", "a.gdi", "--disc", "b.gdi", "stray",
                               "--no-launch"});
        EXPECT_TRUE(o.check && o.fast && o.no_launch);
        EXPECT_EQ(o.jobs, 12);
        EXPECT_EQ(o.disc.value_or(""), "a.gdi");
        EXPECT_EQ(o.more_discs, V{"b.gdi"});
    }
    {
        // Eight further discs are kept, a tenth --disc is consumed and dropped.
        V args;
        // d1 fills disc, d2 to d9 fill the eight further places and d10 is dropped. The --fast
        // after it shows that d10 was consumed and the parser is still in step.
        for (int i = 1; i <= 10; ++i) args.insert(args.end(), {"--disc", xprintf("d%d", i)});
        args.push_back("--fast");
        auto o = front_parse(args);
        EXPECT_EQ(o.disc.value_or(""), "d1");
        EXPECT_EQ(o.more_discs, (V{"d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"}));
        EXPECT_TRUE(o.fast);
    }
    {
        // An unknown word after --update-check is not consumed.
        auto o = front_parse(V{"--update-check", "maybe", "--fast"});
        EXPECT_EQ(o.update_check, -1);
        EXPECT_TRUE(o.fast);
        EXPECT_EQ(front_parse(V{"--update-check", "off"}).update_check, 0);
        EXPECT_EQ(front_parse(V{"--update-check", "on"}).update_check, 1);
        EXPECT_EQ(front_parse(V{"--update-check", "ON"}).update_check, -1);
    }
    // The range is 72 to 480 with both ends included. One step outside on either side leaves the
    // default 0.
    EXPECT_EQ(front_parse(V{"--ui-dpi", "480"}).ui_dpi, 480);
    EXPECT_EQ(front_parse(V{"--ui-dpi", "481"}).ui_dpi, 0);
    EXPECT_EQ(front_parse(V{"--ui-dpi", "71"}).ui_dpi, 0);
    EXPECT_EQ(front_parse(V{"--ui-dpi", "72"}).ui_dpi, 72);
    // A value option at the end is ignored; options compare with case.
    EXPECT_FALSE(front_parse(V{"--install-dir"}).install_dir);
    EXPECT_FALSE(front_parse(V{"--CHECK", "--Headless"}).check);
    // A value is taken even when it looks like an option.
    auto o = front_parse(V{"--cache", "--fast"});
    EXPECT_EQ(o.cache.value_or(""), "--fast");
    EXPECT_FALSE(o.fast);
    // parse_int stores 0 for a text without digits, which is also the value of jobs when the
    // option is absent.
    EXPECT_EQ(front_parse(V{"--jobs", "x"}).jobs, 0);
    EXPECT_EQ(front_parse(V{"--root", "r"}).root.value_or(""), path_abs("r"));
}

TEST(FrontLines, DiscTextsAndTheirImages) {
    using V = std::vector<std::string>;
    // Quoted texts are split into separate images. Without quotes the whole text is one path, so a
    // space in a folder name does no harm.
    EXPECT_EQ(disc_list("\"C:\\a b\\d1.gdi\" \"D:\\d2.cue\""), (V{"C:\\a b\\d1.gdi", "D:\\d2.cue"}));
    EXPECT_EQ(disc_list("C:\\a b\\d1.gdi"), V{"C:\\a b\\d1.gdi"});
    // Blanks between quoted texts are skipped, an empty pair gives no entry, and a quote left open
    // runs to the end of the text.
    EXPECT_EQ(disc_list(" \t\"x\"\t\"\" \"y"), (V{"x", "y"}));
    // An unquoted word after a quoted one ends the list, so "y" is not reached.
    EXPECT_EQ(disc_list("\"x\" z \"y\""), V{"x"});
    EXPECT_EQ(disc_list(""), V{});
    // Nine texts go in and eight come out: the list has an upper limit.
    EXPECT_EQ(disc_list("\"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\" \"9\"").size(), 8u);
}

// The job's sink is a plain function pointer and cannot carry captured state, so the lines are
// collected in a global.
std::vector<std::string> g_sunk;
void sink_to_list(const std::string& l) { g_sunk.push_back(l); }

TEST(FrontLines, RescalingAndTheLastError) {
    // Progress is rewritten as offset + scale * value with three decimals: 0.03 + 0.97 * 0.42 =
    // 0.4374 gives "0.437". A progress value above 1 is held at 1, while a bracketed percentage
    // outside 0 to 100 passes through unchanged, as do negative, infinite and non-numeric values.
    // In "0,5" the number ends at the comma, so 0 is read and ",5 comma" becomes the text.
    struct {
        const char* in;
        double offset, scale;
        const char* out;
    } cases[] = {
        {"progress 0.5 Translating", 0, 1, "progress 0.500 Translating"},
        {"progress 0.5   \tTranslating", 0.03, 0.97, "progress 0.515 Translating"},
        {"[42%] Copying", 0.03, 0.97, "progress 0.437 Copying"},
        {"[0%]", 0, 1, "progress 0.000 "},
        {"[100%] done", 0, 1, "progress 1.000 done"},
        {"progress 1.7 Too far", 0, 1, "progress 1.000 Too far"},
        {"progress 1e400 Huge", 0, 1, "progress 1e400 Huge"},
        {"progress nan x", 0, 1, "progress nan x"},
        {"progress inf x", 0, 1, "progress inf x"},
        {"progress -0.2 Back", 0, 1, "progress -0.2 Back"},
        {"progress Soon", 0, 1, "progress Soon"},
        {"progress 0,5 comma", 0, 1, "progress 0.000 ,5 comma"},
        {"[101%] over", 0, 1, "[101%] over"},
        {"[-1%] under", 0, 1, "[-1%] under"},
        {"[42] no sign", 0, 1, "[42] no sign"},
        {"[x%] word", 0, 1, "[x%] word"},
        {"progress", 0, 1, "progress"},
        {"Building the game", 0, 1, "Building the game"},
    };
    J.sink = sink_to_list;
    for (const auto& c : cases) {
        // Emptied for each case, so the comparison also proves that one input line produces
        // exactly one output line.
        g_sunk.clear();
        J.offset = c.offset;
        J.scale = c.scale;
        job_line(c.in);
        EXPECT_EQ(g_sunk, std::vector<std::string>{c.out}) << c.in;
    }
    // J outlives this test. Going back to offset 0 and scale 1 keeps later lines from being
    // rescaled, whatever the last row used.
    J.offset = 0;
    J.scale = 1;
    S.last_error.clear();
    job_line("error: the disc image cannot be read");
    // The stored text has lost its "error: " prefix. The next case does the same for "wrong-input
    // disc " and cuts 2000 characters down to the 1023 that last_error may hold.
    EXPECT_EQ(S.last_error, "the disc image cannot be read");
    job_line("wrong-input disc " + std::string(2000, 'w'));
    EXPECT_EQ(S.last_error, std::string(1023, 'w'));
    // The prefix counts at the start of a line. Inside a progress text it leaves the stored error
    // as it was.
    job_line("progress 0.2 error: not an error line");
    EXPECT_EQ(S.last_error, std::string(1023, 'w'));
    std::string text;
    // -1 marks a line that carries no progress. The text still comes back without its prefix, so a
    // window can show it directly.
    EXPECT_EQ(parse_line("wrong-input disc d2.gdi is disc 2", &text), -1);
    EXPECT_EQ(text, "d2.gdi is disc 2");
    // The window thread's classifying leaves the worker's record alone.
    EXPECT_EQ(job_last_error(), std::string(1023, 'w'));
    // Blanks between the number and the text are dropped.
    EXPECT_DOUBLE_EQ(parse_line("progress 0.25  x y", &text), 0.25);
    EXPECT_EQ(text, "x y");
}

// Headless output, captured.
std::string g_out;
// Appends and never clears, so each case has to empty g_out before it runs.
void capture(std::string_view t) { g_out += t; }

TEST(FrontLines, PrintLineFormsPercentages) {
    g_hout = capture;
    // The percentage is rounded and padded to three places: 0.437 prints as " 44%" and 0.995 as
    // "100%". Values over 1 are held at 100. Negative and non-numeric progress is printed as it
    // came, and an empty line still gives its line break.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"progress 0.437 Copying", "[ 44%] Copying\n"},
        {"progress 0.004 Start", "[  0%] Start\n"},
        {"progress 0.995 Nearly", "[100%] Nearly\n"},
        {"progress 1.5 Beyond", "[100%] Beyond\n"},
        {"progress -1 Back", "progress -1 Back\n"},
        {"progress nan x", "progress nan x\n"},
        {"error: broken", "error: broken\n"},
        {"", "\n"},
    };
    for (const auto& c : cases) {
        g_out.clear();
        print_line(c.in);
        EXPECT_EQ(g_out, c.out) << c.in;
    }
    g_hout = nullptr;
}

// A release folder with the fake setup in it, and a build it can put in place.
class FrontRelease : public ::testing::Test {
protected:
    // The members are initialised in the order they are declared, and each path is built from the
    // ones above it, so this order has to stay.
    std::string dir = test_temp_dir("front");
    std::string rel = path_join(dir, "release");
    std::string cache = path_join(dir, "cache");
    std::string game = path_join(rel, "game");
    std::string ready = path_join(rel, P("setup\\ready"));
    // The hash of the executable in the ready folder. write_record puts it into each record, so a
    // test that replaces that executable must compute it again before writing one.
    std::string game_sha;

    // The order matters: the executable has to exist before it is hashed, and the hash has to be
    // known before the record is written. The version and boot check here match those in
    // write_record, so the ready files form a valid build until a test changes something.
    void SetUp() override {
        put_file(path_join(rel, P("setup\\expected.json")),
                 R"({"version": "1.2.0", "boot_check": {"hash": "boot-ok"}, "toolchain": {"name": "tc-9"}})");
        put_size(path_join(ready, "Tundrel.exe"), 5000);
        sha256_file(path_join(ready, "Tundrel.exe"), game_sha);
        write_record(path_join(ready, "build.json"), "\"game_data\": \"\", \"game_data_size\": 0");
        g_out.clear();
        g_hout = capture;
        g_front_message = nullptr;
    }
    void TearDown() override {
        g_hout = nullptr;
        rm_rf(dir);
    }
    // extra must hold at least one member, because a comma follows it and an empty text would not
    // be valid JSON.
    void write_record(const std::string& path, const std::string& extra) {
        // Members given first win over the usual ones (the first of a name counts).
        put_file(path, "{\n  " + extra + ",\n  \"format\": 1,\n  \"version\": \"1.2.0\",\n  \"exe_sha256\": \"" +
                           game_sha + "\",\n  \"disc\": \"D:\\\\Discs\\\\d2.gdi\",\n  \"boot_check\": \"boot-ok\"\n}\n");
    }
    // The fake program takes the name of the real setup, so the front end starts it in the
    // ordinary way. The script beside it decides what it prints, copies and returns. Calling this
    // again replaces the script.
    void install_fake_setup(const std::string& script) {
        ASSERT_EQ(copy_file_u(host_path(FAKE_SETUP_EXE), path_join(rel, P("setup\\" + exe_name("tundrel-setup")))), 0);
        put_file(path_join(rel, P("setup\\fake-setup.txt")), script);
    }
    // The build in place, as the fake setup's "copy" puts it.
    void put_build() {
        ASSERT_EQ(mkdir_p(game), 0);
        ASSERT_EQ(copy_file_u(path_join(ready, "Tundrel.exe"), path_join(game, "Tundrel.exe")), 0);
        ASSERT_EQ(copy_file_u(path_join(ready, "build.json"), path_join(game, "build.json")), 0);
    }
    // front_start runs each time, so a run starts from an emptied S, as a new process would. The
    // cache option is added last and therefore wins over one in args, which keeps the runs inside
    // the temporary folder.
    int run(std::vector<std::string> args) {
        front_start(rel);
        args.insert(args.end(), {"--cache", cache});
        return front_main(args);
    }
};

TEST_F(FrontRelease, BuildReadinessTable) {
    const std::string data_line = "\"game_data\": \"d2-disc1.gwd\", \"game_data_size\": 300";
    const std::string set = ", \"set\": [{\"number\": 2, \"game_data\": \"d2-disc2.gwd\", \"game_data_size\": 20}]";
    struct readiness_case {
        const char* what;
        // A row's members come first in the record and so replace the usual ones. That is how
        // "another boot check" overrides the valid value that write_record adds later in the file.
        std::string record;           // empty: the ready one
        bool ready;
        // When set, this replaces the manifest for one row. The oversized one holds a pad of 1 <<
        // 20 characters, so the file as a whole is past the limit although its JSON is valid and
        // its version matches.
        std::string expected = "";    // empty: the release's own
    } cases[] = {
        {"the build in place", "", true},
        {"game data installed", data_line, true},
        {"game data of another size", "\"game_data\": \"d2-disc1.gwd\", \"game_data_size\": 301", false},
        {"game data without a size", "\"game_data\": \"d2-disc1.gwd\"", false},
        {"game data that is missing", "\"game_data\": \"d2-disc9.gwd\", \"game_data_size\": 300", false},
        {"game data named outside data", "\"game_data\": \"..\\\\build.json\", \"game_data_size\": 300", false},
        {"a set with its data", data_line + set, true},
        {"a set entry whose data is missing",
         data_line + ", \"set\": [{\"number\": 3, \"game_data\": \"d2-disc3.gwd\", \"game_data_size\": 20}]", false},
        {"a set entry reading its disc in place",
         data_line + ", \"set\": [{\"number\": 3, \"game_data\": \"\", \"game_data_size\": 0}]", true},
        {"a set that is not a list", data_line + ", \"set\": 4", false},
        {"game data of the wrong type", "\"game_data\": 7", false},
        {"another boot check", "\"game_data\": \"\", \"boot_check\": \"boot-bad\"", false},
        {"a manifest without a boot check", "\"game_data\": \"\", \"boot_check\": \"anything\"", true,
         R"({"version": "1.2.0"})"},
        {"a manifest boot check that is not an object", "\"game_data\": \"\"", true,
         R"({"version": "1.2.0", "boot_check": "boot-ok"})"},
        {"another release", "\"game_data\": \"\"", false, R"({"version": "1.2.1"})"},
        {"a version of the wrong type", "\"game_data\": \"\"", false, R"({"version": 1.2})"},
        {"a manifest that is not JSON", "\"game_data\": \"\"", false, "{\"version\": \"1.2.0\""},
        {"a manifest over 1 MiB", "\"game_data\": \"\"", false,
         R"({"version": "1.2.0", "pad": ")" + std::string(1 << 20, 'p') + "\"}"},
    };
    // The sizes are those the rows above record: 300 for the first disc and 20 for the second. The
    // row with 301 fails by a single byte, and the files for disc 3 and "disc9" are never created.
    put_size(path_join(game, P("data\\d2-disc1.gwd")), 300);
    put_size(path_join(game, P("data\\d2-disc2.gwd")), 20);
    put_file(path_join(game, "Tundrel.exe"), read_all(path_join(ready, "Tundrel.exe")).value_or(""));
    const std::string expected = read_all(path_join(rel, P("setup\\expected.json"))).value_or("");
    for (const auto& c : cases) {
        write_record(path_join(game, "build.json"), c.record.empty() ? "\"game_data\": \"\"" : c.record);
        put_file(path_join(rel, P("setup\\expected.json")), c.expected.empty() ? expected : c.expected);
        // Clears S.build_disc, so the check below sees what this row's build_ready stored and not
        // the value of the row before.
        front_start(rel);
        EXPECT_EQ(build_ready(), c.ready) << c.what;
        // Expected for the failing rows too: the disc is taken from the record before the version,
        // hash and data are judged.
        EXPECT_EQ(S.build_disc, "D:\\Discs\\d2.gdi") << c.what;
    }
    put_file(path_join(rel, P("setup\\expected.json")), expected);

    // Damaged records, and a game that is not the recorded one.
    const std::string good = read_all(path_join(game, "build.json")).value_or("");
    // Half a record, plain text, an array, an object with just a version, and an empty file. The
    // array is valid JSON but not an object, and the short object lacks the executable's hash.
    for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("not json"), std::string("[1, 2]"),
                                   std::string("{\"version\": \"1.2.0\"}"), std::string()}) {
        put_file(path_join(game, "build.json"), bad);
        front_start(rel);
        EXPECT_FALSE(build_ready()) << bad;
    }
    put_file(path_join(game, "build.json"), good);
    front_start(rel);
    EXPECT_TRUE(build_ready());
    std::string exe = read_all(path_join(game, "Tundrel.exe")).value_or("");
    // Flips one bit and keeps the size, so the hash is what notices the change.
    exe[100] ^= 1;
    put_file(path_join(game, "Tundrel.exe"), exe);
    // No front_start is needed in between: build_ready reads the records and hashes the executable
    // anew on each call.
    EXPECT_FALSE(build_ready());
    rm_rf(path_join(game, "Tundrel.exe"));
    EXPECT_FALSE(build_ready());
}

TEST_F(FrontRelease, ToolchainNameAndSummary) {
    front_start(rel);
    EXPECT_EQ(toolchain_id_at(rel), "tc-9");
    // Without "name" the "id" is used. The manifest after it has a text where an object belongs,
    // and the last folder has no manifest at all; both end at the pinned name.
    put_file(path_join(rel, P("setup\\expected.json")), R"({"toolchain": {"id": "tc-id"}})");
    EXPECT_EQ(toolchain_id_at(rel), "tc-id");
    put_file(path_join(rel, P("setup\\expected.json")), R"({"toolchain": "tc"})");
    EXPECT_EQ(toolchain_id_at(rel), "llvm-mingw-20261202-ucrt-x86_64-trim1");
    EXPECT_EQ(toolchain_id_at(path_join(dir, "nowhere")), "llvm-mingw-20261202-ucrt-x86_64-trim1");

    // No build has been put in place yet, so there is no record and the disc shows as "?".
    EXPECT_EQ(finish_summary(), "The game reads your disc image where it is: ? (keep it there).");
    put_build();
    EXPECT_EQ(finish_summary(), "The game reads your disc image where it is: D:\\Discs\\d2.gdi (keep it there).");
    // The named data file does not exist here: the summary quotes the record and leaves the disk
    // alone. 1234567890 bytes are shown in decimal units as 1.23 GB.
    write_record(path_join(game, "build.json"), "\"game_data\": \"d2-disc1.gwd\", \"game_data_size\": 1234567890");
    EXPECT_EQ(finish_summary(), "The game data is installed (1.23 GB in " + P("game\\data") +
                                    "): your disc image is no longer needed.");
}

// Builds the line a successful headless run prints about the cache. size is the rounded text and
// bytes the exact count, so a test states both.
std::string cache_line(const std::string& cache, const char* size, long long bytes, const char* what) {
    return xprintf("finish: setup files %s (%lld bytes) in %s; %s\n", size, bytes, cache.c_str(), what);
}

TEST_F(FrontRelease, HeadlessBuildsInPlaceAgainstAFakeSetup) {
    const std::string summary = "finish: The game reads your disc image where it is: D:\\Discs\\d2.gdi (keep it there).\n";
    const std::string setup = path_join(rel, P("setup\\" + exe_name("tundrel-setup")));
#ifdef _WIN32
    const std::string crash_code = "3221225477";   // an access violation
#else
    const std::string crash_code = std::to_string(128 + SIGABRT);
#endif
    // Each row scripts one run of the fake setup and gives the full output expected from it.
    // Setup's own code is passed on, except that code 0 with a build that is not ready becomes 1.
    // The overlong line comes out as 4094 characters, and the lines around it survive. In the last
    // row a tab is kept, other control bytes turn into "?" and the carriage return disappears.
    struct headless_case {
        const char* what;
        std::string script;
        // -1 stands for the platform's crash code, which is compared separately below.
        int code;
        std::string out;
    } cases[] = {
        {"a build that gets ready",
         "out progress 0.25 Checking the disc\nout [50%] odd\ncopy Tundrel.exe\ncopy build.json\nexit 0\n", 0,
         "[ 25%] Checking the disc\n[ 50%] odd\nsetup exit code 0\nready\n" + summary +
             cache_line(cache, "0.0 MB", 0, "kept")},
        {"success that is not ready", "out working\nexit 0\n", 1,
         "working\nsetup exit code 0\nsetup finished but the build is not ready\n"},
        {"an error", "out error: the disc cannot be read\nout note after it\nexit 1\n", 1,
         "error: the disc cannot be read\nnote after it\nsetup exit code 1\nsetup stopped: the disc cannot be read\n"},
        {"a wrong disc", "out wrong-input disc d2.gdi is disc 2, not disc 1\nexit 2\n", 2,
         "wrong-input disc d2.gdi is disc 2, not disc 1\nsetup exit code 2\n"
         "setup stopped: d2.gdi is disc 2, not disc 1\n"},
        {"code 3 without an error line", "out stopping\nexit 3\n", 3, "stopping\nsetup exit code 3\n"},
        {"a crash", "out progress 0.1 Translating\ncrash\n", -1,
         "[ 10%] Translating\nsetup exit code " + crash_code + "\n"},
        {"a partial last line", "out first\nraw half a line", 1,
         "first\nhalf a line\nsetup exit code 0\nsetup finished but the build is not ready\n"},
        {"a 10 MB line between two others", "out before\nlong 10000000\nout after\nexit 4\n", 4,
         "before\n" + std::string(4094, 'x') + "\nafter\nsetup exit code 4\n"},
        {"control bytes", "out a\tb\x01" "c\x7f" "d\r\nexit 5\n", 5, "a\tb?c?d\nsetup exit code 5\n"},
    };
    for (const auto& c : cases) {
        // Removes the build the first row leaves behind. It would otherwise make the "not ready"
        // rows find a ready one.
        rm_rf(game);
        install_fake_setup(c.script);
        g_out.clear();
        int code = run({"--headless", "--disc", "D:\\Discs\\d2.gdi", "--no-launch"});
        // The Windows crash code does not fit a positive int, so the comparison goes through
        // unsigned and text. Other codes are compared directly.
        if (c.code >= 0) EXPECT_EQ(code, c.code) << c.what;
        else EXPECT_EQ(std::to_string(unsigned(code)), crash_code) << c.what;
        EXPECT_EQ(g_out, c.out) << c.what;
    }

    // Setup missing: the job says so, and its error is the last one.
    rm_rf(setup);
    g_out.clear();
    // The scripted runs got this far with a program to start. Here none can be started, and the
    // job supplies both the error line and the exit code 1.
    EXPECT_EQ(run({"--headless", "--disc", "d.gdi", "--no-launch"}), 1);
    EXPECT_EQ(g_out, "error: the setup program could not be started (" + setup + ")\nsetup exit code 1\n" +
                         "setup stopped: the setup program could not be started (" + setup + ")\n");
}

TEST_F(FrontRelease, HeadlessPassesItsOptionsToSetup) {
    // "args" makes the fake setup write its arguments to args.txt, one on each line. The code 7 is
    // not one the front end produces here, so seeing it proves that setup ran.
    install_fake_setup("args\nexit 7\n");
    const std::string args_file = path_join(rel, P("setup\\args.txt"));
    const std::string setup = path_join(rel, P("setup\\" + exe_name("tundrel-setup")));
    EXPECT_EQ(run({"--headless", "--disc", "A.gdi", "--disc", "B d.gdi", "--fast", "--jobs", "3", "--update-check",
                   "off", "--disc-in-place", "--setup", "--toolchain", "tc.zip"}),
              7);
    // Pins the order as well as the content. --setup reaches setup as --repair, and
    // --disc-in-place is passed on, where the run below has --install-data in its place.
    EXPECT_EQ(read_all(args_file).value_or(""),
              "--disc\nA.gdi\n--disc\nB d.gdi\n--repair\n--disc-in-place\n--out\n" + game + "\n--cache\n" + cache +
                  "\n--toolchain\ntc.zip\n--fast\n--jobs\n3\n--update-check\noff\n");
    // Without --disc, the disc of the recorded build; "--jobs 0" is not passed.
    put_build();
    EXPECT_EQ(run({"--headless", "--jobs", "0"}), 7);
    EXPECT_EQ(read_all(args_file).value_or(""), "--disc\nD:\\Discs\\d2.gdi\n--install-data\n--out\n" + game +
                                                    "\n--cache\n" + cache + "\n");
    // Neither --disc nor a recorded disc.
    rm_rf(game);
    g_out.clear();
    // With the game folder gone there is no disc to fall back on, so the run ends with code 2
    // before setup is started.
    EXPECT_EQ(run({"--headless"}), 2);
    EXPECT_EQ(g_out, "--headless needs --disc <image>\n");
}

TEST_F(FrontRelease, HeadlessClearsTheCacheAfterAReadyBuild) {
    install_fake_setup("copy Tundrel.exe\ncopy build.json\nexit 0\n");
    // One object file of 1000 bytes gives the cache a known size: "0.0 MB" when rounded, 1000 in
    // the exact count.
    const std::string obj = path_join(cache, P("obj\\" + std::string(64, 'a') + ".o"));
    put_size(obj, 1000);
    // The clearing run reads its own script, so the build and the clearing can behave differently
    // within one front end run.
    put_file(path_join(rel, P("setup\\fake-clear.txt")), "out cache: removed obj\nexit 0\n");
    EXPECT_EQ(run({"--headless", "--disc", "D:\\Discs\\d2.gdi", "--no-launch", "--clear-cache"}), 0);
    // The size is reported before the clearing line. The fake setup prints that it removed
    // something but deletes nothing, so the second run below counts the same 1000 bytes.
    EXPECT_EQ(g_out, std::string("setup exit code 0\nready\n") +
                         "finish: The game reads your disc image where it is: D:\\Discs\\d2.gdi (keep it there).\n" +
                         cache_line(cache, "0.0 MB", 1000, "clearing") + "cache: removed obj\nclear exit code 0; ready yes\n");
    // A clearing run that leaves the build broken fails the run.
    put_file(path_join(ready, "junk"), "not the game");
    // Copies a wrong file over the game. The hash no longer matches when readiness is tested again
    // after clearing, so the run ends with 1 although both setup runs returned 0.
    put_file(path_join(rel, P("setup\\fake-clear.txt")), "out breaking the game\ncopy junk Tundrel.exe\nexit 0\n");
    g_out.clear();
    EXPECT_EQ(run({"--headless", "--disc", "D:\\Discs\\d2.gdi", "--no-launch", "--clear-cache"}), 1);
    EXPECT_EQ(g_out, std::string("setup exit code 0\nready\n") +
                         "finish: The game reads your disc image where it is: D:\\Discs\\d2.gdi (keep it there).\n" +
                         cache_line(cache, "0.0 MB", 1000, "clearing") + "breaking the game\nclear exit code 0; ready NO\n");
}

TEST_F(FrontRelease, ChecksAndPlaceholders) {
    g_out.clear();
    EXPECT_EQ(run({"--check"}), 10);
    put_build();
    EXPECT_EQ(run({"--check"}), 0);
    EXPECT_EQ(g_out, "needs-setup\nready\n");
    // Static, because a lambda used as a plain function pointer cannot capture a local. It is
    // cleared next since it keeps its content if the test is repeated in the same process.
    static std::vector<std::string> boxes;
    boxes.clear();
    g_front_message = [](const std::string& t, bool) { boxes.push_back(t); };
    g_out.clear();
    const std::string missing = path_join(rel, "missing");
    // --uninstall and --apply-update are decided before the headless branch, so --headless just
    // sends their messages to the output and not to a box.
    EXPECT_EQ(run({"--uninstall", "--headless", "--root", missing}), 2);
    EXPECT_EQ(run({"--apply-update", "--headless"}), 2);
    // No screenshot hook is set and --headless is absent, so the sentence goes to the message box
    // and the code is 2.
    EXPECT_EQ(run({"--ui-shot", "shots"}), 2);
    EXPECT_EQ(g_out, "uninstall: " + missing + " is not a Tundrel folder\n--apply-update needs --root <install folder>\n");
    EXPECT_EQ(boxes, (std::vector<std::string>{"--ui-shot: this build of Tundrel.exe cannot write screenshots yet."}));
    // Not ready and no setup: the message box, exit 1; with setup: the wizard's sentence.
    rm_rf(game);
    boxes.clear();
    // With no build and no setup program, the missing file is reported before the wizard is
    // considered. Once the fake setup is there, the same command gets as far as the wizard's
    // sentence.
    EXPECT_EQ(run({}), 1);
    install_fake_setup("exit 0\n");
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         P("setup\\" + exe_name("tundrel-setup")) + " is missing: unpack the whole release again.",
                         "This build of Tundrel.exe cannot show the setup wizard yet: run it with --headless --disc "
                         "<image> from a console."}));
    g_out.clear();
    put_file(path_join(dir, P("other\\x.txt")), "x");
    // The folder holds a file that does not belong to an install, so it is refused with code 2.
    // The expected output has no line from setup.
    EXPECT_EQ(run({"--headless", "--install-dir", path_join(dir, "other"), "--disc", "d.gdi"}), 2);
    EXPECT_EQ(g_out, "--install-dir: That folder already has other files in it. Choose an empty folder or a new one.\n");
    g_front_message = nullptr;
}

TEST_F(FrontRelease, AReadyBuildStartsTheGameWhichOutlivesTheFrontEnd) {
    ASSERT_EQ(mkdir_p(game), 0);
    ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), path_join(ready, "Tundrel.exe")), 0);
    // The executable was just replaced by the fake game, so the hash and then the record have to
    // be renewed before put_build copies them. Otherwise the build would not count as ready and
    // nothing would start.
    sha256_file(path_join(ready, "Tundrel.exe"), game_sha);
    write_record(path_join(ready, "build.json"), "\"game_data\": \"\"");
    put_build();
    const std::string launched = path_join(game, "launched.txt");
#ifdef _WIN32
    // The program itself, at the root of the release, with no arguments.
    ASSERT_EQ(copy_file_u(host_path(TUNDREL_FRONTEND_EXE), path_join(rel, "Tundrel.exe")), 0);
    auto r = run_program(path_join(rel, "Tundrel.exe"), std::vector<std::string>{});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
#else
    // Elsewhere than on Windows the front end runs inside the test process, so what is shown here
    // is that front_main returns while the game is still running.
    EXPECT_EQ(run({}), 0);
#endif
    EXPECT_FALSE(path_exists(launched));   // the game is still waiting
    // Waits up to 500 * 20 ms, ten seconds, and stops as soon as the file appears. The short pause
    // after it gives the game time to finish writing, since a file can exist before its text is
    // complete.
    for (int i = 0; i < 500 && !path_exists(launched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The text shows that the game was started with its own folder as the working folder.
    EXPECT_EQ(read_all(launched).value_or("(not started)"), "folder " + game + "\n");
}

#ifdef _WIN32
// Tundrel.exe itself answers --check and builds headless with its own
// standard output.
TEST_F(FrontRelease, TheProgramChecksAndBuildsHeadless) {
    const std::string exe = path_join(rel, "Tundrel.exe");
    ASSERT_EQ(copy_file_u(host_path(TUNDREL_FRONTEND_EXE), exe), 0);
    // Runs the real executable, so the exit code and the standard output pass through the Windows
    // entry and not through the capture hook.
    auto r = run_program(exe, {"--check"});
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.out, "needs-setup\n");
    install_fake_setup("out progress 0.5 Building\ncopy Tundrel.exe\ncopy build.json\nexit 0\n");
    // run is not used here, so the cache has to be given by hand to stay inside the temporary
    // folder.
    r = run_program(exe, {"--headless", "--disc", "D:\\Discs\\d2.gdi", "--no-launch", "--cache", cache});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "[ 50%] Building\nsetup exit code 0\nready\n"
                     "finish: The game reads your disc image where it is: D:\\Discs\\d2.gdi (keep it there).\n" +
                         cache_line(cache, "0.0 MB", 0, "kept"));
    r = run_program(exe, {"--check"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "ready\n");
    // The first disc's file is created with the right 3 bytes, which leaves the set entry as the
    // reason for failure: its file does not exist and it records no size.
    write_record(path_join(game, "build.json"), "\"game_data\": \"d2-disc1.gwd\", \"game_data_size\": 3, "
                                                "\"set\": [{\"number\": 3, \"game_data\": \"d2-disc3.gwd\"}]");
    put_size(path_join(game, P("data\\d2-disc1.gwd")), 3);
    r = run_program(exe, {"--check"});
    EXPECT_EQ(r.out, "needs-setup\n");
    EXPECT_EQ(r.code, 10);
}
#endif

}  // namespace
