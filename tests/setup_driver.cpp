// tundrel-setup for whole-program tests of its run sequence: the real
// start-up, run lock, job, log and steps, with only the steps that start the
// translator, compiler and game faked, so that a test can stop or end a run
// at a named point of it (sequence.h's g_run_point) and look at what is left.
//
//   TUNDREL_DRIVER_DIR=<folder>    where the files below go
//   TUNDREL_DRIVER_KILL=<point>    end at once there, no clean-up of any kind:
//                                  "game data", "exe moved", or "compile"
//                                  (while a compiler stand-in runs, its pid in
//                                  <folder>/compiler.pid)
//   TUNDREL_DRIVER_HOLD=<point>    write <folder>/held there and wait for
//                                  <folder>/go
//   TUNDREL_DRIVER_CHILD=<program> the compiler stand-in (tests/child_probe)
#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

#include "common/child.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/sequence.h"
#include "setup/settings.h"
#include "setup/setup.h"

namespace {

constexpr int KILLED = 86;   // the code a killed driver ends with

std::string env_or_empty(const char* name) { return env_get(name).value_or(""); }
std::string in_dir(const char* name) { return path_join(env_or_empty("TUNDREL_DRIVER_DIR"), name); }

template <class F>
bool wait_for(F done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// As a kill ends a process: no destructors, no flushing, no exit handlers.
[[noreturn]] void die() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), KILLED);
#endif
    _exit(KILLED);
}

void at_point(const char* name) {
    if (env_or_empty("TUNDREL_DRIVER_KILL") == name) die();
    if (env_or_empty("TUNDREL_DRIVER_HOLD") == name) {
        write_all(in_dir("held"), "", 0);
        wait_for([] { return path_exists(in_dir("go")); }, 120);
    }
}

outcome fake_translate(const std::string&, const std::string&) { return outcome::success(); }

outcome fake_compile(const std::string& exe, const toolchain_result&) {
    if (env_or_empty("TUNDREL_DRIVER_KILL") == "compile") {
        // A compiler that is still running when the run is killed.
        Child c;
        const std::string pid = in_dir("compiler.pid");
        if (!child_start(c, {env_or_empty("TUNDREL_DRIVER_CHILD"), "pidto", pid, "sleep", "60000"}, {}))
            return oc_error("cannot start the compiler stand-in");
        wait_for([&] { return path_exists(pid); }, 30);
        at_point("compile");
    }
    std::string boot;
    sha256_file(path_join(G.work, "1ST_READ.BIN"), boot);
    const std::string text = "a game of release " + G.version + " from " + boot;
    return write_all(exe, text.data(), text.size()) == 0 ? outcome::success() : oc_error("cannot link");
}

outcome fake_boot(const std::string&, const std::string&, const std::string& image, const std::string&,
                  std::string& result) {
    if (!path_exists(image)) return oc_error("the game found no disc at %s", image.c_str());
    result = "title cyc=1 st=2";
    return outcome::success();
}

void fake_pipelines(const std::string&) {}

}  // namespace

int main(int argc, char** argv) {
    sys_init_process();
    g_pipeline = {fake_translate, fake_compile, fake_boot, fake_pipelines};
    g_run_point = at_point;
    // A held game file fails the move in about a second, not a minute and a half.
    g_install_retries = 2;
    int rc = setup_main(sys_args(argc, argv));
    fflush(stdout);
    fflush(stderr);
    return rc;
}
