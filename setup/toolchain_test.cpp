// Toolchain provisioning: a given folder, the cached copy, a given archive
// and the download, against the test archives (TUNDREL_TEST_ZIPS) and the
// loopback HTTP server (TUNDREL_TEST_HTTP) of the ctest fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "common/download.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/toolchain.h"
#include "tests/run_program.h"

namespace fs = std::filesystem;

namespace {

const char NAME[] = "tc-test-1";

std::string compiler_rel() { return path_join("bin", exe_name("x86_64-w64-mingw32-clang")); }

// Every entry of the good archive after unpacking, with the marker.
std::set<std::string> good_files() {
    std::set<std::string> s;
    for (const char* p : {"x86_64-w64-mingw32-clang", "clang", "ld.lld", "lld"}) {
        s.insert(std::string("bin/") + p);
        s.insert(std::string("bin/") + p + ".exe");
    }
    s.insert("lib/readme.txt");
    s.insert(TC_MARKER);
    return s;
}

// Every non-folder below root, as relative paths with '/'.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::path(root), ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_directory() && !it->is_symlink()) continue;
        std::string rel = fs::relative(it->path(), fs::path(root)).generic_string();
        out.insert(rel);
    }
    return out;
}

struct ToolchainTest : ::testing::Test {
    std::string dir, target, tcdir, zips;
    int port = 0, closed_port = 0;
    std::string srv_root;
    toolchain_result tc;

    void SetUp() override {
        G = RunSettings{};
        G.t0 = now_seconds();
        g_tc_stall_s = 60;
        g_tc_max_bytes = TC_MAX_DOWNLOAD;
        g_free_bytes_seam = nullptr;
        dir = test_temp_dir("toolchain");
        G.cache = path_join(dir, "cache");
        tcdir = path_join(G.cache, "toolchain");
        target = path_join(tcdir, NAME);
        G.log = ufopen(path_join(dir, "setup.log"), "wb").release();
        g_stdout = ufopen(path_join(dir, "stdout.txt"), "wb").release();
        ASSERT_TRUE(G.log && g_stdout);
        if (auto z = env_nonempty("TUNDREL_TEST_ZIPS")) zips = host_path(*z);
        if (auto info = env_nonempty("TUNDREL_TEST_HTTP")) {
            auto text = read_all(host_path(*info));
            ASSERT_TRUE(text) << "the HTTP server fixture wrote no " << *info;
            char root[4096] = {};
            ASSERT_EQ(sscanf(text->c_str(), "%d\n%4095[^\n]\n%d", &port, root, &closed_port), 3);
            srv_root = host_path(root);
        }
    }
    void TearDown() override {
        if (G.log) fclose(G.log);
        G.log = nullptr;
        if (g_stdout && g_stdout != stdout) fclose(g_stdout);
        g_stdout = stdout;
        g_fail_write_path.clear();
        g_free_bytes_seam = nullptr;
        for (const auto& f : served) remove_file_u(f);
        rm_rf(dir);
    }

    bool need_zips() { return !zips.empty(); }
    bool need_server() { return port > 0 && !zips.empty(); }
    std::string zip(const char* name) { return path_join(zips, std::string(name) + ".zip"); }
    static std::string sha(const std::string& path) {
        std::string h;
        EXPECT_EQ(sha256_file(path, h), 0) << path;
        return h;
    }
    void pin(const std::string& sha256, const std::vector<std::string>& urls) {
        std::string j = xprintf("{\"version\": \"t\", \"toolchain\": {\"name\": \"%s\", \"sha256\": \"%s\", \"urls\": [",
                                NAME, sha256.c_str());
        for (size_t i = 0; i < urls.size(); ++i) j += (i ? ", " : "") + json_esc(urls[i]);
        j += "]}}";
        G.expected = json_parse(j);
        ASSERT_TRUE(G.expected) << j;
    }
    // Puts a test archive on the server under a name of this test's own.
    std::vector<std::string> served;
    std::string serve(const char* zipname) {
        std::string n = xprintf("%s-%s.zip", ::testing::UnitTest::GetInstance()->current_test_info()->name(), zipname);
        std::string to = path_join(srv_root, n);
        EXPECT_EQ(copy_file_u(zip(zipname), to), 0);
        served.push_back(to);
        return n;
    }
    std::string url(const char* kind, const std::string& name) {
        return xprintf("http://127.0.0.1:%d/%s/%s", port, kind, name.c_str());
    }
    std::string given_zip(const char* name) {
        std::string p = path_join(dir, std::string(name) + ".zip");
        EXPECT_EQ(copy_file_u(zip(name), p), 0);
        G.toolchain = p;
        G.has_toolchain = true;
        return p;
    }
    std::string out() {
        fflush(g_stdout);
        return read_all(path_join(dir, "stdout.txt")).value_or("");
    }
    std::string log() {
        fflush(G.log);
        return read_all(path_join(dir, "setup.log")).value_or("");
    }
    static size_t count(const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    }
    void fake_folder(const std::string& folder, const char* marker) {
        for (const char* p : {"x86_64-w64-mingw32-clang", "clang", "ld.lld", "lld"}) {
            std::string f = path_join(path_join(folder, "bin"), exe_name(p));
            mkdir_p(path_dir(f));
            ASSERT_EQ(write_all(f, p, strlen(p)), 0);
        }
        if (marker) {
            ASSERT_EQ(write_all(path_join(folder, TC_MARKER), marker, strlen(marker)), 0);
        }
    }
    // Nothing but the unpacked toolchain came into the cache.
    void expect_cache_holds_only_target() {
        std::set<std::string> want;
        for (const auto& f : files_below(target)) want.insert(std::string("toolchain/") + NAME + "/" + f);
        EXPECT_EQ(files_below(G.cache), want);
    }
};

// ---- a folder of the user's own -------------------------------------------

TEST_F(ToolchainTest, GivenFolderWithoutCompilerFailsBeforeAnyDownload) {
    pin(std::string(64, 'a'), {xprintf("http://127.0.0.1:%d/f/x.zip", closed_port)});
    std::string folder = path_join(dir, "mine");
    mkdir_p(path_join(folder, "bin"));
    G.toolchain = folder;
    G.has_toolchain = true;
    outcome oc = setup_toolchain(tc);
    EXPECT_EQ(oc.msg, "--toolchain " + folder + " has no " + compiler_rel());
    EXPECT_FALSE(path_exists(G.cache));
}

TEST_F(ToolchainTest, GivenFolderIsPinnedByItsMarkerElseCustom) {
    pin("", {});
    std::string folder = path_join(dir, "mine");
    fake_folder(folder, "tc-test-1\n");
    G.toolchain = folder;
    G.has_toolchain = true;
    ASSERT_TRUE(setup_toolchain(tc)) << tc.name;
    EXPECT_EQ(tc.name, NAME);
    EXPECT_EQ(tc.dir, path_abs(folder));
    EXPECT_EQ(out(), "");

    // A marker of another toolchain whose name begins with the pinned one.
    ASSERT_EQ(write_all(path_join(folder, TC_MARKER), "tc-test-1-standin\n", 18), 0);
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(tc.name.rfind("custom-", 0), 0u) << tc.name;

    // Another name in the marker, then none: a custom identity from the
    // four programs' digests, which follows each of them.
    ASSERT_EQ(write_all(path_join(folder, TC_MARKER), "tc-other\n", 9), 0);
    ASSERT_TRUE(setup_toolchain(tc));
    std::string first = tc.name;
    std::string text;
    for (const char* p : {"x86_64-w64-mingw32-clang", "clang", "ld.lld", "lld"})
        text += exe_name(p) + " " + sha256_mem(p, strlen(p)) + "\n";
    EXPECT_EQ(first, "custom-" + sha256_mem(text.data(), text.size()).substr(0, 16));
    EXPECT_NE(out().find("Using the compiler in " + path_abs(folder) +
                         " as given (not the pinned tc-test-1: the exe hash is not compared)\n"),
              std::string::npos)
        << out();

    remove_file_u(path_join(folder, TC_MARKER));
    ASSERT_EQ(write_all(path_join(folder, "lib.txt"), "x", 1), 0);
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(tc.name, first);   // other files don't count
    std::string lld = path_join(path_join(folder, "bin"), exe_name("ld.lld"));
    ASSERT_EQ(write_all(lld, "patched", 7), 0);
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_NE(tc.name, first);
    EXPECT_EQ(tc.name.rfind("custom-", 0), 0u);
    remove_file_u(lld);   // an unreadable program is left out
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(tc.name.size(), 7u + 16u);
}

// ---- the cached copy and the empty release digest -------------------------

TEST_F(ToolchainTest, CachedCopyIsUsedWithoutLookingFurther) {
    // No digest and an address nobody answers: neither may be needed.
    pin("", {xprintf("http://127.0.0.1:%d/f/x.zip", closed_port)});
    fake_folder(target, "anything");
    G.toolchain = path_join(dir, "not-there.zip");   // a given archive isn't looked at
    G.has_toolchain = true;
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(tc.dir, target);
    EXPECT_EQ(tc.name, NAME);
    EXPECT_NE(log().find("compiler: " + target + " (cached)\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("downloading"), std::string::npos);
}

TEST_F(ToolchainTest, WithoutAReleaseDigestNothingIsDownloadedOrUnpacked) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    pin("", {xprintf("http://127.0.0.1:%d/f/x.zip", closed_port)});
    for (bool given : {false, true}) {
        if (given) given_zip("good");
        outcome oc = setup_toolchain(tc);
        EXPECT_FALSE(oc);
        EXPECT_NE(oc.msg.find("pass --toolchain <folder>"), std::string::npos) << oc.msg;
        EXPECT_EQ(files_below(G.cache), std::set<std::string>{});
        EXPECT_EQ(log().find("downloading"), std::string::npos);
    }
}

// ---- a given archive ------------------------------------------------------

TEST_F(ToolchainTest, GivenArchiveIsCheckedUnpackedAndKept) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    // Leftovers of an interrupted run: a target without marker, a .tmp.
    fake_folder(target, nullptr);
    mkdir_p(target + ".tmp");
    ASSERT_EQ(write_all(path_join(target + ".tmp", "junk"), "j", 1), 0);
    std::string archive = given_zip("good");
    pin(sha(archive), {});
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(tc.dir, target);
    EXPECT_EQ(tc.name, NAME);
    EXPECT_EQ(files_below(target), good_files());
    EXPECT_EQ(read_all(path_join(target, TC_MARKER)).value_or(""), "tc-test-1\n");
    EXPECT_TRUE(path_exists(archive));
    expect_cache_holds_only_target();
    EXPECT_EQ(out(), "progress 0.260 Checking the compiler download\n");
}

TEST_F(ToolchainTest, UnpackingReportsEvery200Entries) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    pin(sha(given_zip("many")), {});
    ASSERT_TRUE(setup_toolchain(tc));
    // 451 entries; the first, the top folder, is skipped and not reported.
    EXPECT_EQ(out(), "progress 0.260 Checking the compiler download\n"
                     "progress 0.292 Unpacking the compiler (200 of 451 files)\n"
                     "progress 0.314 Unpacking the compiler (400 of 451 files)\n");
    EXPECT_EQ(files_below(target).size(), good_files().size() + 440);
}

TEST_F(ToolchainTest, GivenArchiveWithAnotherDigestIsLeftInPlace) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    std::string archive = given_zip("good");
    std::string want = std::string(64, 'A');
    pin(want, {});
    outcome oc = setup_toolchain(tc);
    EXPECT_EQ(oc.msg, archive + " is not the pinned compiler tc-test-1 (SHA-256 " + sha(archive) +
                          ", expected " + std::string(64, 'a') + ")");
    EXPECT_TRUE(path_exists(archive));
    EXPECT_FALSE(path_exists(target));

    remove_file_u(archive);
    EXPECT_EQ(setup_toolchain(tc).msg, "cannot read " + archive);
}

TEST_F(ToolchainTest, HostileArchiveEntriesStayInside) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    std::string deep;
    for (int i = 0; i < 60; ++i) deep += "d/";
    deep += "deep.txt";
    struct Case {
        const char* zip;
        const char* error;              // a prefix of the message, or null: success
        std::vector<std::string> extra; // files beyond the good ones
        const char* skipped;            // logged as skipped, or null
    } cases[] = {
        {"dotdot", nullptr, {}, "../../escape-dotdot.txt"},
        {"absolute", nullptr, {}, "/tundrel-zip-escape-abs.txt"},
        {"drive", nullptr, {}, "C:/tundrel-zip-escape-drive.txt"},
        {"colon", nullptr, {}, "bin/clang.exe:stream"},
        {"device", nullptr, {}, "bin/NUL"},
        {"symlink", nullptr, {}, "bin/link"},
        {"emptyname", nullptr, {}, nullptr},
        {"deep", nullptr, {deep}, nullptr},
        {"duplicate", nullptr, {"lib/dup.txt"}, nullptr},
        {"truncated", "is not a readable zip file", {}, nullptr},
        {"badcrc", "cannot unpack bin/lld", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zip);
        rm_rf(G.cache);
        std::string archive = given_zip(c.zip);
        pin(sha(archive), {});
        outcome oc = setup_toolchain(tc);
        if (c.error) {
            EXPECT_FALSE(oc);
            EXPECT_NE(oc.msg.find(c.error), std::string::npos) << oc.msg;
            EXPECT_FALSE(path_exists(target));
            // What was unpacked stays in the .tmp folder, without a marker.
            for (const auto& f : files_below(G.cache))
                EXPECT_EQ(f.rfind(std::string("toolchain/") + NAME + ".tmp/", 0), 0u) << f;
            EXPECT_FALSE(path_exists(path_join(target + ".tmp", TC_MARKER)));
        } else {
            ASSERT_TRUE(oc) << oc.msg;
            std::set<std::string> want = good_files();
            want.insert(c.extra.begin(), c.extra.end());
            EXPECT_EQ(files_below(target), want);
            expect_cache_holds_only_target();
            if (c.skipped) {
                EXPECT_NE(log().find("zip entry skipped: " + std::string(c.skipped) + "\n"), std::string::npos)
                    << log();
            }
        }
        // Nothing beside the test's own files, and nothing at the absolute names.
        std::set<std::string> top;
        for (const auto& f : files_below(dir))
            if (f.rfind("cache/", 0) != 0) top.insert(f);
        EXPECT_EQ(top, (std::set<std::string>{std::string(c.zip) + ".zip", "setup.log", "stdout.txt"}));
        for (const char* abs : {"/tundrel-zip-escape-abs.txt", "/tundrel-zip-escape-abs2.txt", "/escape-abs3.txt",
                                "/tundrel-zip-escape-drive3.txt"})
            EXPECT_FALSE(path_exists(host_path(abs))) << abs;
        remove_file_u(archive);
    }
}

TEST_F(ToolchainTest, DuplicateEntryNamesKeepTheLastOne) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    pin(sha(given_zip("duplicate")), {});
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(read_all(path_join(target, path_join("lib", "dup.txt"))).value_or(""), "second\n");
}

TEST_F(ToolchainTest, FailedMarkerWriteLeavesNoTrustedFolder) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    pin(sha(given_zip("good")), {});
    g_fail_write_path = TC_MARKER;
    outcome oc = setup_toolchain(tc);
    EXPECT_EQ(oc.msg, "cannot write " + path_join(target + ".tmp", TC_MARKER));
    EXPECT_FALSE(path_exists(target));
}

TEST_F(ToolchainTest, ShortFreeSpaceIsToldBeforeWriting) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    g_free_bytes_seam = [](const std::string&) -> int64_t { return 5'000'000; };
    pin(std::string(64, 'a'), {xprintf("http://127.0.0.1:%d/f/x.zip", closed_port)});
    outcome oc = setup_toolchain(tc);
    EXPECT_EQ(oc.msg, "There is not enough free space on the drive of " + tcdir +
                          " to download the compiler (100 MB needed, 5.0 MB free). Free some space there and try again.");
    EXPECT_EQ(log().find("downloading"), std::string::npos);

    g_free_bytes_seam = [](const std::string&) -> int64_t { return 1000; };
    pin(sha(given_zip("good")), {});
    oc = setup_toolchain(tc);
    EXPECT_NE(oc.msg.find(" to unpack the compiler ("), std::string::npos) << oc.msg;
    EXPECT_EQ(files_below(G.cache), std::set<std::string>{});
}

TEST_F(ToolchainTest, ReleaseSettingsAreChecked) {
    tc_pin p;
    ASSERT_TRUE(tc_pin_from(nullptr, p));
    EXPECT_EQ(p.name, TC_DEFAULT_NAME);
    EXPECT_EQ(p.sha256, "");
    ASSERT_EQ(p.urls.size(), 2u);
    EXPECT_NE(p.urls[0].find("/Tundrel/releases/download/llvm-mingw-20261202-ucrt-x86_64-trim1/"
                             "llvm-mingw-20261202-ucrt-x86_64-trim1.zip"), std::string::npos);
    EXPECT_NE(p.urls[1].find("/grimwell-toolchain/releases/download/"), std::string::npos);

    struct { const char* json; bool ok; } cases[] = {
        {R"({"toolchain": {"name": "other-1"}})", true},
        {R"({"toolchain": {"name": "../escape"}})", false},
        {R"({"toolchain": {"name": "a/b"}})", false},
        {R"({"toolchain": {"name": "C:x"}})", false},
        {R"({"toolchain": {"name": ""}})", false},
        {R"({"toolchain": {"sha256": "abc"}})", false},
        {R"({"toolchain": {"urls": ["file:///x.zip"]}})", false},
        {R"({"toolchain": {"urls": "http://h/x.zip"}})", false},
        {R"({"toolchain": 5})", false},
    };
    for (auto& c : cases) {
        auto j = json_parse(c.json);
        ASSERT_TRUE(j);
        EXPECT_EQ(bool(tc_pin_from(j.get(), p)), c.ok) << c.json;
    }
    auto j = json_parse(R"({"toolchain": {"name": "other-1"}})");
    ASSERT_TRUE(tc_pin_from(j.get(), p));
    EXPECT_NE(p.urls[0].find("/download/other-1/other-1.zip"), std::string::npos) << p.urls[0];
}

TEST(ToolchainEntry, NamesAreKeptInside) {
    const std::string S(1, PATH_SEP);
    struct { const char* name; std::string want; } cases[] = {
        {"llvm-mingw-x64/bin/clang.exe", "bin" + S + "clang.exe"},
        {"bin/clang.exe", "bin" + S + "clang.exe"},
        {"llvm-mingw-x64/", ""},
        {"llvm-mingw-x64/lib/", "lib"},
        {"./a//b/./c", "a" + S + "b" + S + "c"},
        {"a\\b", "a" + S + "b"},
        {"", ""},
        {"../x", ""},
        {"a/../../x", ""},
        {"a/..\\x", ""},
        {"x..y", ""},   // ".." anywhere
        {"/etc/x", ""},
        {"\\x", ""},
        {"llvm-mingw-x64//x", ""},
        {"C:/x", ""},
        {"C:x", ""},
        {"a/b:stream", ""},
        {"a/NUL", ""},
        {"con.txt", ""},
        {"lib/com7.dll", ""},
        {"lib/console.txt", "lib" + S + "console.txt"},
        {"a/\x01b", ""},
    };
    for (auto& c : cases) EXPECT_EQ(tc_entry_path(c.name), c.want) << c.name;
}

// ---- the download ---------------------------------------------------------

TEST_F(ToolchainTest, DownloadsUnpacksAndRemovesTheArchive) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    pin(sha(zip("good")), {url("f", serve("good")), xprintf("http://127.0.0.1:%d/f/x.zip", closed_port)});
    ASSERT_TRUE(setup_toolchain(tc)) << log();
    EXPECT_EQ(tc.dir, target);
    EXPECT_EQ(files_below(target), good_files());
    expect_cache_holds_only_target();
    EXPECT_NE(out().find("progress 0.260 Downloading the compiler (about 86 MB, once)\n"), std::string::npos) << out();
    EXPECT_EQ(count(log(), "] downloading http://127.0.0.1:"), 1u) << log();
}

TEST_F(ToolchainTest, SecondLocationAfterA404) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    std::string n = serve("good");
    pin(sha(zip("good")), {url("404", n), url("redirect", n)});
    ASSERT_TRUE(setup_toolchain(tc)) << log();
    EXPECT_EQ(files_below(target), good_files());
    std::string l = log();
    EXPECT_NE(l.find("] downloading " + url("404", n) + "\n"), std::string::npos) << l;
    EXPECT_NE(l.find("] no compiler there (error 0x"), std::string::npos) << l;
    EXPECT_NE(l.find("] downloading " + url("redirect", n) + "\n"), std::string::npos) << l;
}

TEST_F(ToolchainTest, GivenAddressGetsNoSecondTryAndIsShownRedacted) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    pin(sha(zip("good")), {url("f", serve("good"))});
    G.toolchain_url = xprintf("http://user:secret@127.0.0.1:%d/dl/x.zip?token=hidden", closed_port);
    G.has_toolchain_url = true;
    double t = now_seconds();
    outcome oc = setup_toolchain(tc);
    EXPECT_LT(now_seconds() - t, 20.0);
    std::string shown = xprintf("http://127.0.0.1:%d/dl/x.zip", closed_port);
    EXPECT_EQ(oc.msg.rfind("The compiler could not be downloaded from " + shown + " (error 0x", 0), 0u) << oc.msg;
    EXPECT_NE(oc.msg.find("). Check the internet connection and try again, or pass --toolchain <folder or zip> "
                          "with tc-test-1."),
              std::string::npos)
        << oc.msg;
    std::string l = log();
    EXPECT_EQ(count(l, "] downloading "), 1u) << l;
    EXPECT_EQ(l.find("secret"), std::string::npos);
    EXPECT_EQ(l.find("hidden"), std::string::npos);
    EXPECT_FALSE(path_exists(target));

    G.toolchain_url = "file:///x.zip";
    oc = setup_toolchain(tc);
    EXPECT_NE(oc.msg.find("is not an http or https address"), std::string::npos) << oc.msg;
}

TEST_F(ToolchainTest, DownloadedArchiveWithAnotherDigestIsDeleted) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    pin(std::string(64, 'b'), {url("f", serve("good"))});
    outcome oc = setup_toolchain(tc);
    std::string archive = path_join(tcdir, std::string(NAME) + ".zip");
    EXPECT_EQ(oc.msg.rfind(archive + " is not the pinned compiler tc-test-1 (SHA-256 ", 0), 0u) << oc.msg;
    EXPECT_EQ(files_below(G.cache), std::set<std::string>{});
}

TEST_F(ToolchainTest, ArchiveOfAnEarlierRunIsUsedWithoutDownload) {
    if (!need_zips()) GTEST_SKIP() << "needs the test archives (run through ctest)";
    mkdir_p(tcdir);
    ASSERT_EQ(copy_file_u(zip("good"), path_join(tcdir, std::string(NAME) + ".zip")), 0);
    pin(sha(zip("good")), {xprintf("http://127.0.0.1:%d/f/x.zip", closed_port)});
    ASSERT_TRUE(setup_toolchain(tc));
    EXPECT_EQ(log().find("downloading"), std::string::npos);
    expect_cache_holds_only_target();
}

TEST_F(ToolchainTest, BrokenDownloadsLeaveAtMostThePart) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    g_tc_stall_s = 2;
    std::string n = serve("good");
    for (const char* kind : {"cut", "stall"}) {
        SCOPED_TRACE(kind);
        pin(sha(zip("good")), {url(kind, n)});
        double t = now_seconds();
        outcome oc = setup_toolchain(tc);
        EXPECT_LT(now_seconds() - t, 20.0);
        EXPECT_EQ(oc.msg.rfind("The compiler could not be downloaded from " + url(kind, n) + " (error 0x", 0), 0u)
            << oc.msg;
        for (const auto& f : files_below(G.cache))
            EXPECT_EQ(f, std::string("toolchain/") + NAME + ".zip.part");
        EXPECT_FALSE(path_exists(target));
    }
}

TEST_F(ToolchainTest, OversizedDownloadStops) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    g_tc_max_bytes = 500;
    pin(sha(zip("good")), {url("f", serve("good")), url("f", serve("good"))});
    outcome oc = setup_toolchain(tc);
    EXPECT_NE(oc.msg.find("is larger than 0.0 MB, so it is not the compiler"), std::string::npos) << oc.msg;
    EXPECT_EQ(count(log(), "] downloading "), 1u);
    EXPECT_EQ(files_below(G.cache), std::set<std::string>{});
}

TEST_F(ToolchainTest, DownloadShowsPercentages) {
    if (!need_server()) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
    pin(sha(zip("good")), {url("slow", serve("good"))});
    ASSERT_TRUE(setup_toolchain(tc)) << log();
    std::string o = out();
    const std::string line = "progress 0.260 Downloading the compiler (about 86 MB, once) (";
    int last = -1, n = 0;
    for (size_t at = o.find(line); at != std::string::npos; at = o.find(line, at + 1)) {
        int pct = atoi(o.c_str() + at + line.size());
        EXPECT_GE(pct, last);
        EXPECT_LE(pct, 100);
        EXPECT_EQ(o.compare(o.find('%', at + line.size()), 3, "%)\n"), 0);
        last = pct;
        ++n;
    }
    // About 2 s of download, a line at most every 0.5 s.
    EXPECT_GE(n, 1) << o;
    EXPECT_LE(n, 5) << o;
}

}  // namespace
