// Times the front end's two heavy steps, best of several runs:
//   frontend_bench ready <release folder> [runs]   build_ready (hashes the game)
//   frontend_bench copy <release folder> <target> [runs]   inst_copy_package
// bench/run-frontend.sh compares the times with peers'.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/inst.h"

int main(int argc, char** argv) {
    sys_init_process();
    std::vector<std::string> a = sys_args(argc, argv);
    if (a.size() < 2 || (a[0] == "copy" && a.size() < 3)) {
        fprintf(stderr, "usage: frontend_bench ready <release> [runs] | copy <release> <target> [runs]\n");
        return 2;
    }
    const bool copy = a[0] == "copy";
    const size_t runs_at = copy ? 3 : 2;
    int runs = a.size() > runs_at ? atoi(a[runs_at].c_str()) : 3;
    if (runs < 1) runs = 1;
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (copy) rm_rf(a[2]);
        else front_start(a[1]);
        double t0 = now_seconds();
        bool ok = copy ? inst_copy_package(a[1], a[2], nullptr, {}) == 0 : build_ready();
        double t = now_seconds() - t0;
        if (!ok) {
            fprintf(stderr, "frontend_bench: run %d failed\n", i + 1);
            return 1;
        }
        if (t < best) best = t;
    }
    printf("%.6f\n", best);
    return 0;
}
