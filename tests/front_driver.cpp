// The front end's whole entry for the whole-program tests, as a console
// program: front_main started from the folder this program lies in, as
// Tundrel.exe starts (a test copies it into a release as its front end), or
// from TUNDREL_TEST_PROGRAM_DIR when that is set (a release whose own
// Tundrel.exe is a stand-in, the staged front end of an update).
//
// The benchmarks name the program's folder instead, as the first two
// arguments: --program-dir <folder>. Natively an update's check of the
// install is then this program again (--program-dir <install> --check), so
// it still costs a process start and hashes the game as the real one does.
//
// The Linux stand-in of the Installed-apps entry lives in this process's
// memory: with TUNDREL_TEST_ENTRY set, the entry left at the end is written
// to that file, one "name=value" a line ("name=#number" for numbers), or
// "none" when there is no entry.
#include <cstdio>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/sys.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/front_sys.h"
#include "frontend/inst.h"
#include "frontend/reg_sys.h"
#include "frontend/update.h"

namespace {

int native_check() {
    Child c;
    const std::vector<std::string> args = {path_join(exe_dir(), exe_name("front_driver")), "--program-dir", U.root,
                                           "--check"};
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

void write_entry(const std::string& file) {
    std::string t;
    const std::string& key = inst_reg_key();
    if (!reg_sys_exists(key)) {
        t = "none\n";
    } else {
        for (const char* name : {"DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "DisplayIcon",
                                 "UninstallString", "URLInfoAbout", "InstallDate", "NoModify", "NoRepair",
                                 "EstimatedSize"}) {
            if (auto s = reg_sys_get_string(key, name, 4095)) t += std::string(name) + "=" + *s + "\n";
            else if (auto n = reg_sys_get_number(key, name)) t += std::string(name) + "=#" + std::to_string(*n) + "\n";
        }
    }
    write_all(file, t.data(), t.size());
}

}  // namespace

int main(int argc, char** argv) {
    sys_init_process();
    std::vector<std::string> args = sys_args(argc, argv);
    g_front_message = front_sys_message;
    auto dir = env_nonempty("TUNDREL_TEST_PROGRAM_DIR");
    if (args.size() >= 2 && args[0] == "--program-dir") {
        dir = path_abs(args[1]);
        args.erase(args.begin(), args.begin() + 2);
        g_upd.run_check = native_check;
    }
    front_start(dir ? *dir : exe_dir());
    const int rc = front_main(args);
    fflush(stdout);
    if (auto f = env_nonempty("TUNDREL_TEST_ENTRY")) write_entry(*f);
    return rc;
}
