// Disc image reading and game data file speed, for bench/disc_bench.sh.
//
//   disc_bench read <image>          every sector of every track, raw, in
//                                    the order of the track table
//   disc_bench gwd <image> <out>     write the game data file, then verify it
//   disc_bench crc                   the CRC-32 of the blocks of one chunk, 256
//                                    times (74 MiB), by the table form and by
//                                    discdata_crc32
//
// Prints "<seconds> <bytes> <peak resident KiB>" (for gwd: the seconds of
// the write and of the verify before the bytes; for crc: the seconds of the
// table form and of discdata_crc32, best of 5, and whether it multiplies),
// and the reader's own statistics on standard error.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/sys.h"
#include "disc/discdata.h"
#include "disc/discimg.h"

static long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

static void stats() {
    discimg_times t;
    discimg_times_take(&t);
    double s = double(discimg_ticks_per_second());
    fprintf(stderr, "  reader: %llu requests, read %.3f s, convert %.3f s, blocks %llu read %.3f s checked %.3f s\n",
            (unsigned long long)t.requests, double(t.read_ticks) / s, double(t.convert_ticks) / s,
            (unsigned long long)t.blocks_read, double(t.block_read_ticks) / s, double(t.block_check_ticks) / s);
}

// Game data blocks (16 sectors) of one chunk (128 sectors), as the writer
// checksums them right after reading the chunk.
static int crc_bench() {
    std::vector<uint8_t> buf(size_t(DISCDATA_CHUNK) * 2352);
    const int rounds = 256;
    for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t((i * 2654435761u) >> 13);
    const size_t block = size_t(DISCDATA_BLOCK_SECTORS) * 2352;
    double best[2] = {1e30, 1e30};
    uint32_t sums[2] = {};
    for (int run = 0; run < 5; run++) {
        for (int way = 0; way < 2; way++) {
            double t = now_seconds();
            uint32_t sum = 0;
            for (int r = 0; r < rounds; r++) {
                for (size_t at = 0; at < buf.size(); at += block) {
                    const uint8_t* p = buf.data() + at;
                    sum ^= way ? discdata_crc32(uint32_t(r), p, block) : discdata_crc32_table(uint32_t(r), p, block);
                }
            }
            t = now_seconds() - t;
            if (t < best[way]) best[way] = t;
            sums[way] = sum;
        }
    }
    if (sums[0] != sums[1]) {
        fprintf(stderr, "disc_bench: the two CRC forms disagree\n");
        return 1;
    }
    printf("%.4f %.4f %zu %d\n", best[0], best[1], buf.size() * rounds, discdata_crc32_clmul() ? 1 : 0);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && !strcmp(argv[1], "crc")) return crc_bench();
    if (argc < 3 || (strcmp(argv[1], "read") && strcmp(argv[1], "gwd")) || (!strcmp(argv[1], "gwd") && argc < 4)) {
        fprintf(stderr, "usage: disc_bench read <image> | disc_bench gwd <image> <out> | disc_bench crc\n");
        return 2;
    }
    std::string err;
    double t0 = now_seconds();
    discimg_ptr img = discimg_open(argv[2], err);
    if (!img) {
        fprintf(stderr, "disc_bench: %s\n", err.c_str());
        return 1;
    }
    if (!strcmp(argv[1], "read")) {
        const uint32_t CHUNK = 64;
        // Page-aligned, as a caller's large buffer usually is.
        std::vector<uint8_t> space(size_t(CHUNK) * 2352 + 4096);
        uint8_t* buf = space.data() + (4096 - uintptr_t(space.data()) % 4096) % 4096;
        uint64_t bytes = 0;
        uint8_t sum = 0;
        for (int i = 0; i < discimg_track_count(img.get()); i++) {
            const discimg_track& t = *discimg_track_at(img.get(), i);
            for (uint32_t at = 0; at < t.length; at += CHUNK) {
                uint32_t n = std::min(CHUNK, t.length - at);
                if (discimg_read(img.get(), uint64_t(t.start) + at, n, buf, true) != 0) {
                    fprintf(stderr, "disc_bench: read error %d at FAD %u\n", discimg_last_error(img.get()),
                            t.start + at);
                    return 1;
                }
                sum ^= buf[size_t(n) * 2352 - 1];
                bytes += uint64_t(n) * 2352;
            }
        }
        double t1 = now_seconds();
        printf("%.3f %llu %ld\n", t1 - t0, (unsigned long long)bytes, peak_kib());
        stats();
        return sum == 0 && bytes == 1;   // keeps the reads from being dropped
    }
    std::string digest;
    if (discdata_write(img.get(), argv[3], nullptr, &digest, err) != 0) {
        fprintf(stderr, "disc_bench: %s\n", err.c_str());
        return 1;
    }
    double t1 = now_seconds();
    stats();
    std::string again;
    if (discdata_verify(argv[3], nullptr, &again, err) != 0 || again != digest) {
        fprintf(stderr, "disc_bench: %s\n", err.c_str());
        return 1;
    }
    double t2 = now_seconds();
    printf("%.3f %.3f %llu %ld\n", t1 - t0, t2 - t1, (unsigned long long)discdata_size_for(img.get()), peak_kib());
    return 0;
}
