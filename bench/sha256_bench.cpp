// Times sha256_file on one file: a warm run first, then the best of
// several. bench/run-sha256.sh compares the time with a peer's.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "common/sys.h"
#include "common/util.h"

// The digest of the untimed first run is the reference for every timed run, and the result line is
// printed only when all of them match it.
int main(int argc, char** argv) {
    sys_init_process();
    std::vector<std::string> args = sys_args(argc, argv);
    if (args.empty()) {
        fprintf(stderr, "usage: sha256_bench <file> [runs]\n");
        return 2;
    }
    int runs = args.size() > 1 ? atoi(args[1].c_str()) : 3;
    // atoi gives 0 for text that is not a number; at least one timed run is needed, or best would
    // print as its 1e30 start value.
    if (runs < 1) runs = 1;
    std::string hex, first;
    if (sha256_file(args[0], first) != 0) {
        fprintf(stderr, "sha256_bench: could not hash %s\n", args[0].c_str());
        return 1;
    }
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = now_seconds();
        int rc = sha256_file(args[0], hex);
        double t = now_seconds() - t0;
        if (rc != 0 || hex != first) {
            fprintf(stderr, "sha256_bench: run %d gave a different result\n", i + 1);
            return 1;
        }
        if (t < best) best = t;
    }
    // Looked up after the loop, so it adds nothing to the measured times.
    int64_t size = file_size_u(args[0]);
    printf("%s %.6f %lld\n", first.c_str(), best, (long long)size);
    return 0;
}
