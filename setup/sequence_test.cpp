// The build sequence on the tiny disc, with the steps that start other
// programs faked: what a run says, writes and records, and what a rerun
// skips.
#include "setup/sequence.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <map>

#include "common/cache_clear.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/compile.h"
#include "setup/discid_test_util.h"
#include "setup/output.h"
#include "setup/record.h"
#include "setup/settings.h"
#include "tests/run_program.h"

namespace {

// Runs build_sequence on a temporary game folder and cache, and checks what each run prints, logs,
// writes and records. The fixture swaps the steps in g_pipeline for fakes and fills the global G
// as start-up would; a test sets its choices and calls go(). For a rerun it calls fresh_run()
// first, which resets G but leaves the folders, so what one run hands to the next is what stands
// on disk. Captured output grows over the whole test, which is why reruns note said().size() and
// look only at the text after it.
int g_compiles = 0;

outcome fake_translate(const std::string&, const std::string&) { return outcome::success(); }
// The text written as the game holds the release version and the first 64 bytes of the boot
// program in G.work, so a rebuild for release 1.1 gives other bytes than one for 1.0. A boot
// program that cannot be read counts as empty text and does not fail the step.
outcome fake_compile(const std::string& exe, const toolchain_result&) {
    // Counted before the write, and also for compile_not_link, which ends here; an unchanged count
    // after a rerun shows that the build was skipped.
    ++g_compiles;
    const std::string text = "a game of release " + G.version + " built from " +
                             (read_all(path_join(G.work, "1ST_READ.BIN")).value_or("")).substr(0, 64);
    return write_all(exe, text.data(), text.size()) == 0 ? outcome::success() : oc_error("cannot link");
}
// Passes when the image path exists. The text it then gives is the same as the boot_check hash
// that fresh_run puts in the manifest, so the two have to change together.
outcome fake_boot(const std::string&, const std::string&, const std::string& image, const std::string&,
                  std::string& result) {
    result = path_exists(image) ? "title cyc=1 st=2" : "";
    return result.empty() ? oc_error("no image") : outcome::success();
}
void fake_pipelines(const std::string&) {}

// Translation and compilation for real on a game of two sources, with the
// kit's stand-in compiler; only the link is faked.
outcome small_translate(const std::string& boot_sha, const std::string&) {
    // The first six digits of the boot program's hash become a number in the source: a hash
    // starting 1a2b3c gives "return 0x1a2b3c;". The same disc thus gives the same source text
    // wherever the image lies, which the object cache test relies on.
    const std::string src = "int game_main(void) { return 0x" + boot_sha.substr(0, 6) + "; }\n";
    const std::string drv = "int arm7x_driver(void) { return 7; }\n";
    mkdir_p(path_join(G.work, "gen"));
    mkdir_p(path_join(G.work, "arm7x"));
    if (write_all(path_join(path_join(G.work, "gen"), "game.c"), src.data(), src.size()) != 0 ||
        write_all(path_join(path_join(G.work, "arm7x"), "arm7x_driver.c"), drv.data(), drv.size()) != 0)
        return oc_error("cannot translate");
    return outcome::success();
}
// Plans and runs the compile jobs for real, so that the log's counts of cached objects are real
// too, then lets fake_compile write the game in place of a link.
outcome compile_not_link(const std::string& exe, const toolchain_result& tc) {
    std::vector<cjob> jobs;
    TRY(compile_plan(tc, jobs));
    TRY(compile_jobs(jobs, tc));
    return fake_compile(exe, tc);
}

struct Sequence : ::testing::Test {
    std::string tmp, log_path;
    captured_stdout* out = nullptr;
    // Copied when the fixture is constructed, before SetUp puts the fakes in, so TearDown can put
    // the real steps back.
    pipeline_steps saved = g_pipeline;

    void SetUp() override {
        tmp = test_temp_dir("sequence");
        g_pipeline = {fake_translate, fake_compile, fake_boot, fake_pipelines};
        g_compiles = 0;
        fresh_run();
        // Made last, so the capture holds nothing from before the test body.
        out = new captured_stdout;
    }
    void TearDown() override {
        delete out;
        // G holds the only pointer to the log, so it is closed before G is replaced, and before
        // rm_rf, since Windows does not normally delete a file that is open.
        if (G.log) fclose(G.log);
        G = RunSettings{};
        g_pipeline = saved;
        g_given.clear();
        rm_rf(tmp);
    }
    // The settings of a new run of the same game folder and cache.
    void fresh_run() {
        // Closed here because the next line drops the pointer. A test that closes the log itself
        // has to null G.log first, or it would be closed twice.
        if (G.log) fclose(G.log);
        G = RunSettings{};
        G.t0 = now_seconds();
        G.exe_dir = path_join(tmp, "setup");
        G.out = path_join(tmp, "game");
        G.cache = path_join(tmp, "cache");
        // 2 keeps the cache, so that a second run in the same test meets what the first one left
        // there.
        G.cache_choice = 2;
        G.update_check = -1;
        G.jobs = 2;
        G.version = "1.0";
        G.toolchain = path_join(tmp, "toolchain");
        G.has_toolchain = true;
        // go() calls build_sequence directly, past build_mode, so the fixture makes the logs
        // folder and opens the log itself. It opens for appending: the lines of all runs of one
        // test stand in one file, the latest last.
        mkdir_p(path_join(G.out, "logs"));
        log_path = path_join(path_join(G.out, "logs"), "setup.log");
        G.log = ufopen(log_path, "ab").release();
        mkdir_p(path_join(G.toolchain, "bin"));
        // Two bytes under the compiler's name are enough for the faked compile step; the test that
        // compiles for real points G.toolchain at a kit instead.
        write_all(path_join(path_join(G.toolchain, "bin"), exe_name("x86_64-w64-mingw32-clang")), "cc", 2);
        g_given = {disc1_gdi()};
        G.disc = disc1_gdi();
        use_expected(expected_for({disc1_gdi()}, R"(, "boot_check": {"hash": "title cyc=1 st=2"})"));
        // Reads G.expected, so the manifest has to be set before this call.
        game_profile(G.expected.get());
    }
    std::string said() { return out->text(); }
    std::string logged() {
        // The log is read back through its path, so lines still in the stream's buffer would be
        // missing without the flush.
        fflush(G.log);
        return read_all(log_path).value_or("");
    }
    // Each call starts with an empty run record, as a new process would; the settings in G are
    // whatever the test left there.
    outcome go() {
        run r;
        return build_sequence(r);
    }
    // Every file of the game folder but the logs, with its bytes and time.
    std::map<std::string, std::string> game_files() {
        std::map<std::string, std::string> m;
        namespace fs = std::filesystem;
        // Built from a u8string so that the path's bytes are taken as UTF-8; a plain string would
        // be read in the system code page on Windows.
        const fs::path root(std::u8string(G.out.begin(), G.out.end()));
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            // The generic form has '/' between folders on every platform, which the "logs/" test
            // below needs.
            const std::u8string rel = fs::relative(e.path(), root).generic_u8string();
            const std::string name(rel.begin(), rel.end());
            if (!e.is_regular_file() || name.rfind("logs/", 0) == 0) continue;
            const std::string p = path_join(G.out, name);
            // The time stands before the bytes, so a file rewritten with the same content still
            // shows as changed: time 5 and content "abc" give "5 abc".
            m[name] = xprintf("%lld ", (long long)file_mtime_u(p)) + read_all(p).value_or("(unreadable)");
        }
        return m;
    }
};

// The last "disc reader" line of the log.
std::string reader_line(const std::string& log) {
    const std::string key = "] disc reader after the set search: ";
    // Searched from the end, because the log also holds the lines of the earlier runs of the test.
    size_t at = log.rfind(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    // Without a newline after the line, find gives npos and the count is huge; substr then stops
    // at the end of the log.
    return log.substr(at, log.find('\n', at) - at);
}

// Three runs on one game folder: a full build that installs the data, a rerun that must skip, and
// a rerun that must skip but write the deleted disc list again. The reruns leave data_choice at 0,
// and not choosing again must not cause a rebuild.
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
    // For installed data the list holds the bare file name; for an in-place build it holds the
    // image's absolute path.
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), "d2-disc1.gwd\n");
    BuildInfo b;
    read_build(b);
    EXPECT_EQ(b.version, "1.0");
    EXPECT_EQ(b.boot_check, "title cyc=1 st=2");
    EXPECT_EQ(b.game_data, "d2-disc1.gwd");
    EXPECT_EQ(b.disc, disc1_gdi());
    EXPECT_EQ(g_compiles, 1);
    // rfind from position 0 compares only the start of the line, so "120 reads" does not count as
    // "0 reads" and gives npos, as wanted.
    EXPECT_EQ(reader_line(logged()).rfind("0 reads", 0), std::string::npos) << "the disc check reads the disc";

    // Nothing changed: the next run skips everything, reads no sector after
    // the set search and leaves every file but the logs as it was.
    const std::map<std::string, std::string> before = game_files();
    fresh_run();
    const size_t from = said().size();
    ASSERT_TRUE(go().ok());
    // Only the installed game data is checked.
    EXPECT_EQ(said().substr(from), "progress 0.250 Checking the installed game data\nprogress 1.000 Already built\n");
    // Still 1: the second run did not reach the compile step.
    EXPECT_EQ(g_compiles, 1);
    EXPECT_EQ(reader_line(logged()).substr(0, 8), "0 reads ") << reader_line(logged());
    EXPECT_NE(reader_line(logged()).find(", 0 game data blocks "), std::string::npos) << reader_line(logged());
    EXPECT_EQ(game_files(), before);

    // The disc list, deleted, is written again by the skip.
    remove_file_u(path_join(data_dir(), "disc_image.txt"));
    fresh_run();
    ASSERT_TRUE(go().ok());
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), "d2-disc1.gwd\n");
}

// A rebuild that fails while installing leaves the earlier build as it was,
// whichever of its writes fails.
TEST_F(Sequence, AFailedInstallPutsTheEarlierBuildBack) {
    // The data is installed, so that the failing runs have a game, a boot program, a disc list and
    // a record to put back.
    G.data_choice = 1;
    ASSERT_TRUE(go().ok()) << said();
    const std::string exe = path_join(G.out, "Tundrel.exe");
    const std::string boot = path_join(path_join(data_dir(), "files"), "1ST_READ.BIN");
    const std::string list = path_join(data_dir(), "disc_image.txt");
    const std::string before = read_all(exe).value_or("");
    const std::string record = read_all(build_json_path()).value_or("");
    const struct {
        std::string fail;   // the write that fails
        std::string msg;
    } cases[] = {
        {exe, "cannot replace " + exe + ": close Tundrel if it is running and try again"},
        {"disc_image.txt", "cannot write " + list},
        {"build.json", "cannot write " + build_json_path()},
    };
    // Each case starts from the build the previous one put back, so a poor restore would also show
    // in the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        fresh_run();
        G.version = "1.1";   // a new release: everything is built again
        G.data_choice = 1;
        // The setting is global and stays until cleared, so it is cleared right after go(), before
        // the checks and the next run.
        g_fail_write_path = c.fail;
        outcome oc = go();
        g_fail_write_path.clear();
        EXPECT_EQ(oc.msg, c.msg);
        EXPECT_EQ(read_all(exe).value_or(""), before);
        EXPECT_EQ(read_all(build_json_path()).value_or(""), record);
        EXPECT_EQ(read_all(list).value_or(""), "d2-disc1.gwd\n");
        // Neither the set-aside earlier file nor the new one may be left beside the real name
        // after a failed install.
        for (const std::string& p : {exe, boot, list}) {
            EXPECT_FALSE(path_exists(p + ".old")) << p;
            EXPECT_FALSE(path_exists(p + ".new")) << p;
        }
        // The next run of the earlier release finds its build as it left it.
        fresh_run();
        const size_t from = said().size();
        // fresh_run has set the version back to 1.0 and dropped the data choice, so this run
        // matches the restored record and has to skip.
        ASSERT_TRUE(go().ok());
        EXPECT_NE(said().substr(from).find("progress 1.000 Already built\n"), std::string::npos) << said().substr(from);
    }
}

// The official hash of the build's toolchain and flavour, or none: the run
// succeeds either way and records what it found.
TEST_F(Sequence, OfficialHashOfTheFlavour) {
    const std::string name = tc_custom_identity(G.toolchain);
    // 64 letters have the length of a SHA-256 in hex, but not the value of the faked game's hash,
    // so the comparison comes out false.
    const std::string other(64, 'a');
    // The manifest below lists a hash for "<toolchain>/lto" alone. The fast build therefore finds
    // no entry and records null, while the lto build finds one that differs and records false.
    const struct {
        bool fast;
        const char* line;   // the start of what the run says about it
        const char* matches;
    } cases[] = {
        {true, "No official SHA-256 for %s/fast in this release: your build's SHA-256 is ", "null"},
        {false, "warning: your build differs from the official build (SHA-256 ", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fast ? "fast" : "lto");
        if (G.log) fclose(G.log);   // a new game folder
        // Nulled because fresh_run closes any log that is not null.
        G.log = nullptr;
        rm_rf(G.out);
        fresh_run();
        G.fast = c.fast;
        G.data_choice = 2;
        // Comes after fresh_run, which sets a manifest of its own; this one replaces it and has no
        // boot_check entry.
        use_expected(expected_for({disc1_gdi()}, xprintf(R"(, "exe_sha256": {"%s/lto": "%s"})", name.c_str(),
                                                          other.c_str())));
        const size_t from = said().size();
        outcome oc = go();
        ASSERT_TRUE(oc.ok()) << oc.msg;
        const std::string s = said().substr(from);
        // The newline in front makes sure the text starts a line. The lto text has no %s, and
        // printf formatting ignores the spare argument.
        EXPECT_NE(s.find("\n" + xprintf(c.line, name.c_str())), std::string::npos) << s;
        EXPECT_NE(s.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos) << s;
        std::unique_ptr<json> rec = json_parse(read_all(build_json_path()).value_or(""));
        ASSERT_TRUE(rec);
        EXPECT_STREQ(json_str(rec.get(), "mode"), c.fast ? "fast" : "lto");
        EXPECT_STREQ(json_str(rec.get(), "official_exe_sha256"), c.fast ? "" : other.c_str());
        const std::string text = read_all(build_json_path()).value_or("");
        // Looked up in the raw text, where null (nothing to compare with) and false (compared and
        // different) can be told apart.
        EXPECT_NE(text.find(std::string("\"exe_matches_official\": ") + c.matches + ",\n"), std::string::npos) << text;
    }
}

// Changing the data choice from 1 to 2 is enough to make the run do its work again, although disc
// and release are the same. The installed copy goes, and the disc list changes from a bare name to
// the image's path.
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
    // A rerun of the in-place build skips too, and puts a stale disc list right.
    const std::string list = path_join(data_dir(), "disc_image.txt");
    // 13 bytes: the twelve characters of d2-disc1.gwd and the newline. This is the list an
    // installed build would have, wrong for a build that reads the disc in place.
    write_all(list, "d2-disc1.gwd\n", 13);
    fresh_run();
    G.data_choice = 2;
    const size_t again = said().size();
    ASSERT_TRUE(go().ok());
    // Unlike the skip after an installed build, there is no line about checking installed data, as
    // none is installed.
    EXPECT_EQ(said().substr(again), "progress 1.000 Already built\n");
    EXPECT_EQ(read_all(list).value_or(""), path_abs(disc1_gdi()) + "\n");
    EXPECT_FALSE(path_exists(list + ".tmp"));
}

TEST_F(Sequence, AnInstalledCopyThatCannotBeRemovedIsANote) {
    G.data_choice = 1;
    ASSERT_TRUE(go().ok()) << said();
    // What stands at the installed copy's name cannot be deleted as a file:
    // a folder with something in it (as a held file would be on Windows).
    const std::string one = data_file_path(1);
    // The file has to go first, since a folder cannot be made under a name that a file holds.
    ASSERT_EQ(remove_file_u(one), 0);
    mkdir_p(one);
    // With a file inside, the folder cannot be removed as an empty one either.
    write_all(path_join(one, "kept.txt"), "x", 1);
    fresh_run();
    G.data_choice = 2;
    const size_t from = said().size();
    outcome oc = go();
    // The run must still succeed: the leftover only takes up space, and the game reads the disc
    // image.
    ASSERT_TRUE(oc.ok()) << oc.msg;
    const std::string s = said().substr(from);
    EXPECT_NE(s.find("note: the earlier installed copy " + one +
                     " could not be removed (in use?); delete it to free its space\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("Game data: removed the earlier installed copy"), std::string::npos) << s;
    EXPECT_EQ(read_all(path_join(one, "kept.txt")).value_or(""), "x");
}

TEST_F(Sequence, ErrorsOfTheRelease) {
    // Without the boot program in the manifest.
    std::string files = manifest_files(disc1_gdi());
    size_t at = files.find("\"1ST_READ.BIN\"");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of the name with its two quotes. The replacement is as long and differs in
    // one letter, so the manifest stays valid JSON and lacks only the boot program.
    files.replace(at, 14, "\"1ST_READ.BIM\"");
    use_expected("{\"version\": \"1.0\", \"files\": " + files + "}");
    outcome oc = go();
    EXPECT_EQ(oc.msg, "expected.json does not list 1ST_READ.BIN and AMAZON/MANATEE.DRV");

    // A work folder setup did not make is refused at once.
    fresh_run();
    // Cleared so that the work folder made next holds nothing but the test's own file.
    rm_rf(G.cache);
    mkdir_p(path_join(G.cache, "work"));
    write_all(path_join(path_join(G.cache, "work"), "mine.txt"), "x", 1);
    oc = go();
    EXPECT_EQ(oc.msg, path_join(G.cache, "work") + " holds files that setup did not create: choose another --cache folder");
    // The refusal must come before anything in the folder is deleted.
    EXPECT_TRUE(path_exists(path_join(path_join(G.cache, "work"), "mine.txt")));
}

TEST_F(Sequence, UpdateOfAnInstallWhoseImageIsGone) {
    // Built from a copy of the image, which then goes away.
    const std::string copy = path_join(tmp, "images");
    mkdir_p(copy);
    for (const char* f : {"d2 (Disc 1).gdi", "track01.bin", "track02.raw", "track03.bin"})
        ASSERT_EQ(copy_file_u(path_join(path_dir(disc1_gdi()), f), path_join(copy, f)), 0) << f;
    const std::string image = path_join(copy, "d2 (Disc 1).gdi");
    // Both are replaced, because SetUp pointed them at the shared test image, which must stay
    // where it is.
    g_given = {image};
    G.disc = image;
    G.data_choice = 1;
    ASSERT_TRUE(go().ok()) << said();
    rm_rf(copy);

    fresh_run();
    // With no disc given, the image path in the message below can only come from what the first
    // build left behind.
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
    // A skipping rerun shows the same text at 0.250; here it stands at 0.020, because a whole
    // build still follows.
    EXPECT_NE(s.find("progress 0.020 Checking the installed game data\n"), std::string::npos) << s;
    EXPECT_NE(s.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos);
}

// An in-place build whose image moves is built again, and the object cache
// serves every object of it.
TEST_F(Sequence, MovedImageAfterInPlaceIsBuiltAgainFromTheCache) {
    // Set after SetUp has put the plain fakes in; TearDown restores the real steps as for the
    // other tests.
    g_pipeline.translate = small_translate;
    g_pipeline.compile_and_link = compile_not_link;
    const std::string kit = fixture_env("TUNDREL_KIT_TOOLCHAIN");
    // Does one in-place build from the given image and returns only what that build said.
    // Everything is set after fresh_run, which would otherwise reset it.
    const auto build = [&](const std::string& image) {
        fresh_run();
        G.toolchain = kit;
        G.data_choice = 2;
        G.fast = 1;
        g_given = {image};
        G.disc = image;
        // Both builds get the same bytes in these runtime files, so nothing in them gives the
        // second build a reason to compile again.
        for (const auto& [rel, text] : {std::pair<const char*, const char*>{"include/kelvo.h", "#define KELVO 1\n"},
                                        {"kelvo_prebuilt.cmake", "set(KELVO_PREBUILT_SYSLIBS \"bcrypt\")\n"}}) {
            const std::string p = path_join(path_join(G.exe_dir, "runtime"), rel);
            mkdir_p(path_dir(p));
            write_all(p, text, strlen(text));
        }
        const size_t from = said().size();
        outcome oc = go();
        // EXPECT and not ASSERT: ASSERT leaves with a plain return, which does not compile in a
        // lambda that returns a string.
        EXPECT_TRUE(oc.ok()) << oc.msg << logged();
        return said().substr(from);
    };
    const std::string a = path_join(tmp, "images"), b = path_join(tmp, "moved");
    mkdir_p(a);
    for (const char* f : {"d2 (Disc 1).gdi", "track01.bin", "track02.raw", "track03.bin"})
        ASSERT_EQ(copy_file_u(path_join(path_dir(disc1_gdi()), f), path_join(a, f)), 0) << f;
    build(path_join(a, "d2 (Disc 1).gdi"));
    // The two files are the game source and the driver source from small_translate; with a new
    // cache neither object can come from it.
    ASSERT_NE(logged().find("] compile: 2 files (0 from the cache) in "), std::string::npos) << logged();

    ASSERT_EQ(move_replace(a, b, 0), 0);
    const std::string image = path_join(b, "d2 (Disc 1).gdi");
    // The image's path is new, so the run builds instead of skipping. Its content is the same, so
    // small_translate writes the same sources and both objects are found in the cache.
    const std::string s = build(image);
    EXPECT_NE(s.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos) << s;
    // The whole log is searched, but the first build's line says "0 from the cache" and cannot
    // match.
    EXPECT_NE(logged().find("] compile: 2 files (2 from the cache) in "), std::string::npos) << logged();
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), path_abs(image) + "\n");
    BuildInfo rec;
    read_build(rec);
    EXPECT_EQ(rec.disc, image);
}

// Protocol lines keep their point whatever the locale of the process.
TEST_F(Sequence, ProgressInADecimalCommaLocale) {
    // Copied into a string, because a later setlocale call may overwrite the text the pointer
    // leads to.
    const std::string saved = setlocale(LC_ALL, nullptr);
    const char* got = nullptr;
    // The name of the German locale differs between systems; the first one accepted stays set for
    // the run.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "de-DE"})
        if ((got = setlocale(LC_ALL, name))) break;
    if (!got) GTEST_SKIP() << "no German locale here (scripts/install-deps.sh generates de_DE.UTF-8)";
    // If numbers still come out with a point here, the run would pass without testing anything, so
    // the test is skipped.
    if (xprintf("%.3f", 0.25) != "0,250") {
        setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << got << " keeps the point in this C library";
    }
    G.data_choice = 2;
    outcome oc = go();
    // Restored before the first ASSERT, which could leave the test with the German locale still
    // set.
    setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(oc.ok()) << oc.msg;
    const std::string s = said();
    EXPECT_NE(s.find("progress 0.250 Disc checked: every file matches the original\n"), std::string::npos) << s;
    // Every fraction is "0.ddd " or "1.000 ", with a point whatever the locale.
    auto point_form = [](const std::string& f) {
        if (f.size() != 6 || f[1] != '.' || f[5] != ' ') return false;
        if (f[0] == '1') return f.compare(0, 6, "1.000 ") == 0;
        return f[0] == '0' && isdigit((unsigned char)f[2]) && isdigit((unsigned char)f[3]) &&
               isdigit((unsigned char)f[4]);
    };
    size_t at = 0;
    for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string l = s.substr(at, nl - at);
        if (l.rfind("progress ", 0) != 0) continue;
        // "progress " is nine characters long, so the fraction starts at 9. A line that is too
        // short gives fewer than six characters and fails the size test.
        EXPECT_TRUE(point_form(l.substr(9, 6))) << l;
    }
}

// The release's default settings go in only where the player has none, and
// a failed copy costs the build nothing.
TEST_F(Sequence, DefaultSettingsOnlyWhereThereAreNone) {
    // The Windows line ends show whether the file is copied byte for byte.
    const std::string defaults = "[Tundrel]\r\nscale = 2\r\n";
    // The second and third cases leave the player's values in tundrel.ini, in the third taken from
    // the file with the earlier name. In the last no file may be there at all, which nullopt
    // stands for.
    const struct {
        const char* what;
        const char* ini;       // tundrel.ini before the run, or null
        const char* old_ini;   // duskmoor.ini before the run, or null
        bool fail;
        std::optional<std::string> after;
    } cases[] = {
        {"none", nullptr, nullptr, false, defaults},
        {"the player's own", "scale = 4\r\n", nullptr, false, "scale = 4\r\n"},
        {"an earlier name's", nullptr, "scale = 3\r\n", false, "scale = 3\r\n"},
        {"a failed copy", nullptr, nullptr, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (G.log) fclose(G.log);   // a new game folder
        G.log = nullptr;
        rm_rf(G.out);
        fresh_run();
        G.data_choice = 2;
        const std::string ini = path_join(G.out, "tundrel.ini");
        mkdir_p(path_join(G.exe_dir, "defaults"));
        write_all(path_join(path_join(G.exe_dir, "defaults"), "tundrel.ini"), defaults.data(), defaults.size());
        if (c.ini) write_all(ini, c.ini, strlen(c.ini));
        if (c.old_ini) write_all(path_join(G.out, "duskmoor.ini"), c.old_ini, strlen(c.old_ini));
        if (c.fail) g_fail_write_path = "tundrel.ini";
        const size_t from = said().size();
        outcome oc = go();
        g_fail_write_path.clear();
        ASSERT_TRUE(oc.ok()) << oc.msg;
        // Compared as optionals, so a missing file and an empty one are not the same.
        EXPECT_EQ(read_all(ini), c.after);
        const std::string note = "\nnote: the default settings could not be copied to " + ini + "\n";
        // The note has to appear in the failing case and must be absent in the other three.
        EXPECT_EQ(said().substr(from).find(note) != std::string::npos, c.fail) << said().substr(from);
        EXPECT_FALSE(path_exists(ini + ".tmp"));
    }
}

// A launcher's install stays one when a later run does not say so: its
// rebuild is recorded as the launcher's, and an update is left to it.
TEST_F(Sequence, ALauncherInstallStaysOne) {
    G.launcher = 1;
    G.has_cache = true;   // the cache stays this test's own
    G.data_choice = 2;
    ASSERT_TRUE(go().ok()) << said();
    // Resets G.launcher to 0, as in a run whose command line does not name a launcher; the 1
    // expected below has to come from the earlier build's record.
    fresh_run();
    G.has_cache = true;
    G.version = "1.1";
    G.data_choice = 2;
    ASSERT_TRUE(go().ok()) << said();
    EXPECT_EQ(G.launcher, 1);
    BuildInfo b;
    read_build(b);
    EXPECT_EQ(b.version, "1.1");
    EXPECT_TRUE(b.launcher);

    fresh_run();
    G.has_cache = true;
    G.update = 1;
    G.version = "1.2";
    // The launcher setting is 0 again before this call, so the refusal too rests on the record.
    EXPECT_EQ(go().msg, "--update: this install is managed by a launcher; update it there");
}

}  // namespace
