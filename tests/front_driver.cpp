// The front end's whole entry for the whole-program tests, as a console
// program: front_main started from the folder this program lies in, as
// Tundrel.exe starts (a test copies it into a release as its front end), or
// from TUNDREL_TEST_PROGRAM_DIR when that is set (a release whose own
// Tundrel.exe is a stand-in, the staged front end of an update).
//
// The Linux stand-in of the Installed-apps entry lives in this process's
// memory: with TUNDREL_TEST_ENTRY set, the entry left at the end is written
// to that file, one "name=value" a line ("name=#number" for numbers), or
// "none" when there is no entry.
#include <cstdio>
#include <string>
#include <vector>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/front_sys.h"
#include "frontend/inst.h"
#include "frontend/reg_sys.h"

namespace {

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
    const std::vector<std::string> args = sys_args(argc, argv);
    g_front_message = front_sys_message;
    auto dir = env_nonempty("TUNDREL_TEST_PROGRAM_DIR");
    front_start(dir ? *dir : exe_dir());
    const int rc = front_main(args);
    fflush(stdout);
    if (auto f = env_nonempty("TUNDREL_TEST_ENTRY")) write_entry(*f);
    return rc;
}
