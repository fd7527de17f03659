// Sequential read of every hunk of a CHD, as the disc reader reads an image
// from start to end: one warm run, then the best of N.
//
//   chd_bench <file.chd> [runs]
//
// Prints "<best seconds> <hunks> <decoded bytes> <peak resident KiB>".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/sys.h"
#include "disc/chd.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: chd_bench <file.chd> [runs]\n");
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    double best = 0;
    uint32_t hunks = 0;
    uint64_t bytes = 0;
    for (int run = 0; run <= runs; run++) {
        std::string err;
        double t0 = now_seconds();
        chd_ptr c = chd_open(argv[1], err);
        if (!c) {
            fprintf(stderr, "chd_bench: %s: not a readable CHD (%s)\n", argv[1], err.c_str());
            return 1;
        }
        const chd_header& h = chd_get_header(*c);
        std::vector<uint8_t> buf(h.hunk_bytes);
        unsigned sum = 0;
        for (uint32_t i = 0; i < h.hunk_count; i++) {
            if (chd_read_hunk(*c, i, buf.data(), err) != chd_err::none) {
                fprintf(stderr, "chd_bench: %s\n", err.c_str());
                return 1;
            }
            sum += buf[i % h.hunk_bytes];
        }
        double t = now_seconds() - t0;
        if (run > 0 && (best == 0 || t < best)) best = t;
        hunks = h.hunk_count;
        bytes = uint64_t(h.hunk_count) * h.hunk_bytes;
        if (sum == 1) fputc(' ', stderr);   // keeps the reads observable
    }
    long rss = 0;
#ifndef _WIN32
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) rss = ru.ru_maxrss;
#endif
    printf("%.6f %u %llu %ld\n", best, unsigned(hunks), (unsigned long long)bytes, rss);
    return 0;
}
