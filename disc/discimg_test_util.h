// Helpers shared by the disc image reader's tests: small files in a temp
// folder, and the maker's images that the fixture step put in the build
// folder (disc/disc_reader_tests.cmake).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/util.h"
#include "disc/discimg.h"
#include "tests/run_program.h"

// Written in place (an open image sees the new bytes) and not flushed to
// disk, which would make the many small files of the tests slow.
inline void put_file(const std::string& path, const std::string& bytes) {
    file_ptr f(ufopen(path, "wb"));
    ASSERT_TRUE(f) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size()) << path;
    ASSERT_EQ(fclose(f.release()), 0) << path;
}

inline std::string get_file(const std::string& path) {
    auto s = read_all(path);
    EXPECT_TRUE(s.has_value()) << path;
    return s ? *s : std::string();
}

// n sectors of bytes that differ from sector to sector and from seed to seed.
inline std::string sector_bytes(uint32_t n, uint32_t seed, uint32_t size = 2352) {
    std::string s(size_t(n) * size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return s;
}

// The folder of the maker's images; empty (and a failure) outside ctest.
inline std::string fixture_dir() {
    const char* d = getenv("TUNDREL_DISC_FIXTURES");
    if (!d || !*d) {
        ADD_FAILURE() << "TUNDREL_DISC_FIXTURES is not set: run the disc tests through ctest";
        return std::string();
    }
    return host_path(d);
}

inline const char* const FIXTURE_STEM = "d2 (Disc 1)";

// Paths of one maker output folder ("a", "multi", ...).
struct fixture_set {
    std::string dir;
    std::string gdi() const { return path_join(path_join(dir, "gdi/d2 (Disc 1)"), "d2 (Disc 1).gdi"); }
    std::string gdi_track(const char* name) const { return path_join(path_join(dir, "gdi/d2 (Disc 1)"), name); }
    std::string cue() const { return path_join(dir, "cue/d2 (Disc 1).cue"); }
    std::string chd(const std::string& codec = "default") const {
        return path_join(path_join(dir, codec == "default" ? "chd" : "chd-" + codec), "d2 (Disc 1).chd");
    }
};

inline fixture_set fixture(const std::string& name) { return fixture_set{path_join(fixture_dir(), name)}; }

inline discimg_ptr open_image(const std::string& path) {
    std::string err;
    discimg_ptr img = discimg_open(path, err);
    EXPECT_TRUE(img) << err;
    return img;
}

inline std::string open_error(const std::string& path) {
    std::string err;
    discimg_ptr img = discimg_open(path, err);
    EXPECT_FALSE(img) << path;
    return err;
}

// Reads a whole track in pieces of `step` sectors (so reads cross the
// reader's chunk boundaries).
inline std::string read_track(discimg* img, const discimg_track& t, bool raw, uint32_t step = 100) {
    const size_t size = raw ? 2352 : 2048;
    std::string out(size_t(t.length) * size, '\0');
    for (uint32_t at = 0; at < t.length; at += step) {
        uint32_t n = std::min(step, t.length - at);
        if (discimg_read(img, t.start + at, n, out.data() + size_t(at) * size, raw) != 0) {
            ADD_FAILURE() << "read of track " << t.number << " at FAD " << t.start + at << " failed with "
                          << discimg_last_error(img);
            return std::string();
        }
    }
    return out;
}

// The 2,048 user bytes of each Mode 1 sector of raw.
inline std::string user_data(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i + 2352 <= raw.size(); i += 2352) out.append(raw, i + 16, 2048);
    return out;
}

// A sheet (.gdi or .cue) as a test case: it opens with these tracks, or is
// refused with this message ("$" stands for the sheet's path; empty: it opens).
struct expect_track {
    int number;
    uint32_t start, length;
    int is_data, sector_size;
    uint64_t file_offset;
    int file = -1;   // the file entry holding the track; -1: not checked
};
struct sheet_case {
    const char* what;
    std::string text;
    std::string message;
    std::vector<expect_track> tracks;
};

// Writes each case's sheet into dir as case<N>.<ext> and checks what opens.
inline void expect_sheet_cases(const std::string& dir, const char* ext, const std::vector<sheet_case>& cases) {
    int n = 0;
    for (const sheet_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = path_join(dir, xprintf("case%d.%s", n++, ext));
        put_file(path, c.text);
        std::string err;
        discimg_ptr img = discimg_open(path, err);
        if (!c.message.empty()) {
            std::string want = c.message;
            if (size_t at = want.find('$'); at != std::string::npos) want.replace(at, 1, path);
            EXPECT_FALSE(img);
            EXPECT_EQ(err, want);
            continue;
        }
        ASSERT_TRUE(img) << err;
        EXPECT_STREQ(discimg_kind(img.get()), ext);
        ASSERT_EQ(discimg_track_count(img.get()), int(c.tracks.size()));
        for (size_t i = 0; i < c.tracks.size(); i++) {
            const discimg_track& t = *discimg_track_at(img.get(), int(i));
            const expect_track& e = c.tracks[i];
            EXPECT_EQ(t.number, e.number);
            EXPECT_EQ(t.start, e.start) << "track " << e.number;
            EXPECT_EQ(t.length, e.length) << "track " << e.number;
            EXPECT_EQ(t.is_data, e.is_data) << "track " << e.number;
            EXPECT_EQ(t.sector_size, e.sector_size) << "track " << e.number;
            EXPECT_EQ(t.stride, e.sector_size) << "track " << e.number;
            EXPECT_EQ(t.file_offset, e.file_offset) << "track " << e.number;
            if (e.file >= 0) {
                EXPECT_EQ(t.file, e.file) << "track " << e.number;
            }
        }
    }
}
