// The run sequence as a program (tests/setup_driver: tundrel-setup with the
// translator, compiler and game faked): a run killed at a named point leaves
// no process behind and the next run ends correct and recorded, with the
// images, settings and saves untouched; a game file held open stops a rebuild
// and keeps the build; a second run on a cache in use is refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/json.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "common/util.h"
#include "tests/run_program.h"

namespace {

const std::string DRIVER = host_path(SETUP_DRIVER_EXE);
const std::string PROBE = host_path(CHILD_PROBE_EXE);
const std::string SETUP = host_path(TUNDREL_SETUP_EXE);
const std::string DISC1 = path_join(host_path(TUNDREL_ISO_FIXTURES), "maker/gdi/d2 (Disc 1)");
const char* const TRACKS[] = {"d2 (Disc 1).gdi", "track01.bin", "track02.raw", "track03.bin"};
constexpr int KILLED = 86;

bool alive(int64_t pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    // A killed process that its new parent has not reaped yet is gone too.
    auto stat = read_all(xprintf("/proc/%lld/stat", (long long)pid));
    if (!stat) return false;
    size_t close = stat->rfind(')');
    char state = close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : 'X';
    return state != 'Z' && state != 'X';
#endif
}

template <class F>
bool wait_until(F f, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string sha_of(const std::string& path) {
    std::string hex;
    return sha256_file(path, hex) == 0 ? hex : "(unreadable)";
}

struct DriverRun : ::testing::Test {
    std::string base, setup_dir, driver, images, image, game, cache, toolchain, sig;

    void SetUp() override {
        base = test_temp_dir("driver");
        setup_dir = path_join(base, "setup");
        images = path_join(base, "images");
        game = path_join(base, "game");
        cache = path_join(base, "cache");
        toolchain = path_join(base, "toolchain");
        sig = path_join(base, "signals");
        for (const std::string& d : {setup_dir, images, sig, path_join(toolchain, "bin"), path_join(setup_dir, "defaults")})
            ASSERT_EQ(mkdir_p(d), 0) << d;
        // The driver reads its release from its own folder, as setup does.
        driver = path_join(setup_dir, exe_name("tundrel-setup"));
        ASSERT_EQ(copy_file_u(DRIVER, driver), 0);
        for (const char* t : TRACKS) ASSERT_EQ(copy_file_u(path_join(DISC1, t), path_join(images, t)), 0) << t;
        image = path_join(images, TRACKS[0]);
        put(path_join(path_join(toolchain, "bin"), exe_name("x86_64-w64-mingw32-clang")), "cc");
        put(path_join(path_join(setup_dir, "defaults"), "tundrel.ini"), "[Tundrel]\r\nscale = 2\r\n");
        release("1.0");
    }
    void TearDown() override { rm_rf(base); }

    static void put(const std::string& path, const std::string& text) {
        ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
    }
    // The release's manifest, from the image by the program's own
    // --make-manifest, under this version.
    void release(const std::string& version) {
        static std::string manifest;
        if (manifest.empty()) {
            run_result m = run_program(driver, {"--make-manifest", image});
            ASSERT_EQ(m.code, 0) << m.err;
            ASSERT_EQ(m.out.rfind("{\n", 0), 0u) << m.out;
            manifest = m.out.substr(2);
        }
        put(path_join(setup_dir, "expected.json"), "{\n  \"version\": \"" + version + "\",\n" + manifest);
    }
    std::vector<std::string> args(const std::string& out) const {
        return {"--disc", image, "--out", out, "--cache", cache, "--toolchain", toolchain, "--install-data",
                "--keep-cache", "--update-check", "off"};
    }
    run_result go(const std::string& exe, const std::string& out,
                  std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
        run_options o;
        o.args = args(out);
        o.env = std::move(env);
        o.env.emplace_back("TUNDREL_DRIVER_DIR", sig);
        o.env.emplace_back("TUNDREL_DRIVER_CHILD", PROBE);
        return run_program(exe, o);
    }
    std::string recorded_version() const {
        std::unique_ptr<json> b = json_parse(read_all(path_join(game, "build.json")).value_or(""));
        const char* v = b ? json_str(b.get(), "version") : nullptr;
        return v ? v : "(none)";
    }
    std::string exe() const { return path_join(game, "Tundrel.exe"); }
    std::vector<std::string> replaced() const {
        const std::string data = path_join(game, "data");
        return {exe(), path_join(path_join(data, "files"), "1ST_READ.BIN"), path_join(data, "disc_image.txt")};
    }
    void expect_no_leftovers() const {
        for (const std::string& p : replaced()) {
            EXPECT_FALSE(path_exists(p + ".old")) << p;
            EXPECT_FALSE(path_exists(p + ".new")) << p;
        }
    }
    // What no run may change: the images, the player's settings and saves.
    std::vector<std::string> untouched() const {
        std::vector<std::string> v;
        for (const char* t : TRACKS) v.push_back(sha_of(path_join(images, t)));
        v.push_back(read_all(path_join(game, "tundrel.ini")).value_or("(no settings)"));
        v.push_back(read_all(path_join(path_join(game, "saves"), "card-1.vmu")).value_or("(no save)"));
        return v;
    }
    // A first build, then the player's own settings and a save.
    void first_build() {
        run_result r = go(driver, game);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        ASSERT_NE(r.out.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos) << r.out;
        const std::string ini = path_join(game, "tundrel.ini");
        ASSERT_EQ(read_all(ini).value_or(""), "[Tundrel]\r\nscale = 2\r\nupdate_check = 0\r\n");
        put(ini, "[Tundrel]\r\nscale = 3\r\nupdate_check = 0\r\nfullscreen = 1\r\n");
        put(path_join(path_join(game, "saves"), "card-1.vmu"), std::string(4096, '\x5a') + "a save");
    }
};

TEST_F(DriverRun, AKilledRunIsHealedByTheNext) {
    first_build();
    const std::vector<std::string> kept = untouched();
#ifdef _WIN32
    // Under Wine the last point only: each start costs time there.
    const char* const points[] = {"exe moved"};
#else
    const char* const points[] = {"game data", "compile", "exe moved"};
#endif
    int release_no = 0;
    for (const char* point : points) {
        SCOPED_TRACE(point);
        const std::string before = recorded_version();
        const std::string version = xprintf("1.%d", ++release_no);
        release(version);
        remove_file_u(path_join(sig, "compiler.pid"));
        run_result killed = go(driver, game, {{"TUNDREL_DRIVER_KILL", point}});
        ASSERT_EQ(killed.code, KILLED) << killed.out << killed.err;
        EXPECT_EQ(killed.out.find("progress 1.000"), std::string::npos) << killed.out;
        EXPECT_EQ(recorded_version(), before);
        // The earlier build's copies stand beside the new game; the next run clears them.
        if (std::string(point) == "exe moved") {
            EXPECT_TRUE(path_exists(exe() + ".old"));
        }
        if (std::string(point) == "compile") {
            auto pid = read_all(path_join(sig, "compiler.pid"));
            ASSERT_TRUE(pid) << "the compiler stand-in never started";
            const int64_t p = strtoll(pid->c_str(), nullptr, 10);
            EXPECT_TRUE(wait_until([&] { return !alive(p); }, 5000)) << "the compiler outlived the killed run";
        }

        run_result again = go(driver, game);
        ASSERT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos) << again.out;
        EXPECT_EQ(recorded_version(), version);
        EXPECT_EQ(read_all(exe()).value_or("").rfind("a game of release " + version + " from ", 0), 0u);
        expect_no_leftovers();
        EXPECT_EQ(untouched(), kept);
    }
}

#ifdef _WIN32
// The game running (its file open without delete sharing) while a rebuild
// installs: the close-Tundrel error, and the build stays as it was.
TEST_F(DriverRun, AGameHeldOpenStopsTheRebuildAndKeepsTheBuild) {
    first_build();
    const std::string exe_before = read_all(exe()).value_or("");
    const std::string record = read_all(path_join(game, "build.json")).value_or("");
    release("1.1");
    HANDLE h = CreateFileW(u2w(exe()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    run_result r = go(driver, game);
    CloseHandle(h);
    EXPECT_EQ(r.code, 1);
    const std::string error = "error: cannot replace " + exe() + ": close Tundrel if it is running and try again\n";
    ASSERT_GE(r.out.size(), error.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - error.size()), error) << r.out;
    EXPECT_EQ(read_all(exe()).value_or(""), exe_before);
    EXPECT_EQ(read_all(path_join(game, "build.json")).value_or(""), record);
    expect_no_leftovers();
    // The game that was never replaced is not moved back over either.
    const std::string log = read_all(path_join(path_join(game, "logs"), "setup.log")).value_or("");
    EXPECT_EQ(log.find("cannot put back"), std::string::npos) << log;
}
#endif

// A second run on a cache in use stops before it touches its game folder;
// the first goes on to the end.
TEST_F(DriverRun, ASecondRunOnABusyCacheIsRefusedAtOnce) {
    run_result first;
    std::thread t([&] { first = go(driver, game, {{"TUNDREL_DRIVER_HOLD", "game data"}}); });
    const bool held = wait_until([&] { return path_exists(path_join(sig, "held")); }, 60000);
    // A build and a clearing of the cache, each for a game folder of its own.
    const std::string other = path_join(base, "other-game");
    const std::vector<std::string> seconds[] = {
        args(other), {"--clear-cache-only", "--out", other, "--cache", cache}};
    for (const std::vector<std::string>& a : seconds) {
        if (!held) break;
        SCOPED_TRACE(a[0]);
        const auto t0 = std::chrono::steady_clock::now();
        run_result second = run_program(SETUP, a);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10)
            << "it waited for the lock";
        EXPECT_EQ(second.code, 1);
        EXPECT_EQ(second.out, "error: another tundrel-setup is using the build cache " + cache +
                                  "; wait for it to finish, then try again (or pass another --cache folder)\n");
        EXPECT_FALSE(path_exists(other));
    }
    put(path_join(sig, "go"), "");
    t.join();
    ASSERT_TRUE(held) << first.out << first.err;
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("progress 1.000 Done: Tundrel is ready\n"), std::string::npos) << first.out;
    EXPECT_EQ(recorded_version(), "1.0");
}

}  // namespace
