// Shared by the disc image fuzz targets: a private folder holding track
// files under the names the maker's .gdi and .cue sheets use, so that seeds
// from its images open and read, and a read of every track an input opens.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc/discimg.h"

inline void fuzz_put(const std::string& path, const void* bytes, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (n && fwrite(bytes, 1, n, f) != n) abort();
    fclose(f);
}

inline std::string fuzz_sectors(size_t n, size_t size, unsigned seed) {
    std::string s(n * size, '\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = char((i * 131 + seed * 7) >> 3);
    for (size_t k = 0; k < n && size == 2352; k++) s[k * size + 15] = char(k % 3);   // modes 0-2
    return s;
}

// The folder, made once per process.
inline const std::string& fuzz_folder() {
    static const std::string dir = [] {
        const char* t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/disc-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) abort();
        struct file {
            const char* name;
            size_t sectors, size;
        } files[] = {
            {"track01.bin", 40, 2352}, {"track02.raw", 20, 2352}, {"track03.bin", 60, 2352},
            {"track04.raw", 5, 2352},  {"track05.raw", 5, 2352},  {"track06.bin", 30, 2352},
            {"d2 (Disc 1) (Track 1).bin", 40, 2352}, {"d2 (Disc 1) (Track 2).bin", 170, 2352},
            {"d2 (Disc 1) (Track 3).bin", 60, 2352}, {"d2 (Disc 1) (Track 4).bin", 155, 2352},
            {"d2 (Disc 1) (Track 5).bin", 155, 2352}, {"d2 (Disc 1) (Track 6).bin", 255, 2352},
            {"cooked.iso", 8, 2048}, {"form2.bin", 8, 2336},
        };
        unsigned seed = 0;
        for (const file& f : files) {
            std::string bytes = fuzz_sectors(f.sectors, f.size, seed++);
            fuzz_put(tmpl + "/" + f.name, bytes.data(), bytes.size());
        }
        return tmpl;
    }();
    return dir;
}

// Reads the edges of every track, raw and as user data, and across the
// start of each track from the sectors before it.
inline void fuzz_read_all(discimg* img) {
    static uint8_t buf[2352 * 70];
    for (int i = 0; i < discimg_track_count(img); i++) {
        const discimg_track& t = *discimg_track_at(img, i);
        uint64_t end = uint64_t(t.start) + t.length;
        for (bool raw : {true, false}) {
            discimg_read(img, t.start, 2, buf, raw);
            discimg_read(img, end > 66 ? end - 66 : 0, 70, buf, raw);
            discimg_read(img, t.start > 2 ? t.start - 2 : 0, 4, buf, raw);
        }
    }
    discimg_read(img, 45150, 1, buf, false);
}

// Opens path as an image: a refusal must say why, and what opens is read.
inline void fuzz_open_and_read(const std::string& path) {
    std::string err;
    discimg_ptr img = discimg_open(path, err);
    if (!img) {
        if (err.empty()) abort();
        return;
    }
    fuzz_read_all(img.get());
}
