// Full verification of one image, timed: the manifest is made first (which
// also fills the page cache), then every file is checked against it and the
// two kept files are written, as a first run does. Prints the seconds of the
// check alone (best of the runs) and the peak resident memory in KiB.
//   verify_bench <image> <work folder> [runs]
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/sys.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/verify.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: verify_bench <image> <work folder> [runs]\n");
        return 1;
    }
    std::string image = argv[1], out, err;
    int runs = argc > 3 ? atoi(argv[3]) : 3;
    if (manifest_of(image, out, err) != 0) {
        fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    G.expected = json_parse(out);
    G.work = argv[2];
    mkdir_p(G.work);
    g_stdout = fopen("/dev/null", "wb");
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        discimg_ptr img = discimg_open(image, err);
        double t = now_seconds();
        outcome oc = verify_files(img.get(), 1, 1, nullptr);
        t = now_seconds() - t;
        if (!oc.ok()) {
            fprintf(stderr, "%s\n", oc.msg.c_str());
            return 2;
        }
        if (t < best) best = t;
    }
    long rss = 0;
#ifndef _WIN32
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) == 0) rss = ru.ru_maxrss;
#endif
    printf("%.3f %ld\n", best, rss);
    return 0;
}
