// The front end's core as a native program, for the benchmarks: Tundrel.exe
// is a Windows program, and this runs its command line on Linux as if it
// were started from a folder.
//
//   front_driver <program folder> <Tundrel.exe arguments...>
//
// The one thing natively out of reach is the install's own Tundrel.exe,
// which the update runs as its check: here that check is this program
// again, front_driver <install> --check, so it still costs a process start
// and hashes the game as the real one does.
#include <cstdio>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/sys.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/update.h"

namespace {

int native_check() {
    Child c;
    const std::vector<std::string> args = {path_join(exe_dir(), exe_name("front_driver")), U.root, "--check"};
    if (!child_start(c, args, {.folder = U.root, .want_pipe = true})) return -1;
    pump(c, [](const std::string& l) { hprintf("%s\n", l.c_str()); });
    int code = 1;
    if (!child_wait(c, g_upd.check_wait_ms, &code)) {
        child_kill(c);
        child_wait(c, CHILD_INFINITE, &code);
        code = 1;
    }
    child_close(c);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    sys_init_process();
    std::vector<std::string> a = sys_args(argc, argv);
    if (a.empty()) {
        fprintf(stderr, "usage: front_driver <program folder> <arguments...>\n");
        return 2;
    }
    front_start(path_abs(a[0]));
    g_upd.run_check = native_check;
    return front_main(std::vector<std::string>(a.begin() + 1, a.end()));
}
