// Decoding CHD hunks ahead on worker threads: reads through the workers
// give the bytes and the errors of the reader's own thread, whatever the
// order of the reads, and an image closes cleanly at any point.
#include <algorithm>

#include "disc/chd_ahead.h"
#include "disc/discimg_test_util.h"

namespace {

// Sets how many workers a pool starts, for one test.
struct workers_override {
    static inline int n = 0;
    int (*old)();
    explicit workers_override(int count) : old(g_chd_ahead_workers) {
        n = count;
        g_chd_ahead_workers = [] { return n; };
    }
    ~workers_override() { g_chd_ahead_workers = old; }
};

// Every sector of every track, raw in steps of 100 sectors, then as user
// data in steps of 7 (the data tracks), read sequentially.
std::string read_disc(discimg* img) {
    std::string out;
    for (int i = 0; i < discimg_track_count(img); i++) out += read_track(img, *discimg_track_at(img, i), true, 100);
    for (int i = 0; i < discimg_track_count(img); i++) {
        const discimg_track& t = *discimg_track_at(img, i);
        if (t.is_data) out += read_track(img, t, false, 7);
    }
    return out;
}

// The image read on the caller's thread alone.
std::string read_alone(const std::string& path) {
    workers_override none(0);
    discimg_ptr img = open_image(path);
    return img ? read_disc(img.get()) : std::string();
}

std::vector<std::string> chd_fixtures() {
    std::vector<std::string> out;
    fixture_set a = fixture("a");
    for (const char* c : {"default", "cdlz", "cdzl", "cdfl", "none", "lzma", "zlib", "huff", "flac", "cdzs", "zstd"})
        out.push_back(a.chd(c));
    for (const char* set : {"a-cue", "multi", "multi-cue"}) out.push_back(fixture(set).chd());
    return out;
}

TEST(ChdAhead, SequentialReadsEqualTheReadsOfOneThread) {
    if (fixture_dir().empty()) return;
    for (const std::string& path : chd_fixtures()) {
        SCOPED_TRACE(path);
        const std::string alone = read_alone(path);
        ASSERT_FALSE(alone.empty());
        // Last, more workers asked for than a pool starts: it starts its most.
        for (int workers : {1, 3, CHD_AHEAD_MAX_WORKERS + 5}) {
            SCOPED_TRACE(workers);
            workers_override w(workers);
            discimg_ptr img = open_image(path);
            ASSERT_TRUE(img);
            EXPECT_TRUE(read_disc(img.get()) == alone) << "sectors differ";
            EXPECT_EQ(chd_ahead_running(img->ahead.get()), std::min(workers, CHD_AHEAD_MAX_WORKERS));
            EXPECT_GT(chd_ahead_served(img->ahead.get()), 0u);
        }
    }
    // A single processor keeps the reads on the caller's thread.
    workers_override none(0);
    discimg_ptr img = open_image(fixture("a").chd());
    ASSERT_TRUE(img);
    read_disc(img.get());
    EXPECT_EQ(chd_ahead_running(img->ahead.get()), 0);
    EXPECT_EQ(chd_ahead_served(img->ahead.get()), 0u);
}

// Reads that run forwards, skip, go back and read the same sectors again
// give the sectors of one sequential read, with or without the workers.
TEST(ChdAhead, SeeksBackAndForthReadTheSameSectors) {
    if (fixture_dir().empty()) return;
    const std::string path = fixture("a").chd();
    for (int workers : {0, 2, 7}) {
        SCOPED_TRACE(workers);
        workers_override w(workers);
        discimg_ptr img = open_image(path);
        ASSERT_TRUE(img);
        const discimg_track t = *discimg_track_at(img.get(), 2);
        const std::string whole = read_track(img.get(), t, true, 64);
        ASSERT_EQ(whole.size(), size_t(t.length) * 2352);
        // (first sector, count) relative to the track start: back to the
        // start, back into the window just read, forwards past it, one hunk
        // again and again, then a pseudo-random walk of short runs.
        std::vector<std::pair<uint32_t, uint32_t>> reads = {
            {0, 800}, {0, 40}, {700, 300}, {600, 10}, {1500, 111}, {16, 8}, {16, 8}, {24, 8}, {8, 8}};
        uint32_t x = 12345;
        for (int i = 0; i < 300; i++) {
            x = x * 1103515245u + 12345u;
            uint32_t at = (x >> 8) % t.length;
            reads.push_back({at, std::min<uint32_t>(1 + (x >> 4) % 90, t.length - at)});
            if (i % 3 == 0) reads.push_back({std::min(at + reads.back().second, t.length - 1), 1});
        }
        std::string buf;
        for (auto [at, n] : reads) {
            buf.assign(size_t(n) * 2352, '\0');
            ASSERT_EQ(discimg_read(img.get(), uint64_t(t.start) + at, n, buf.data(), true), 0) << at << "+" << n;
            ASSERT_TRUE(buf == whole.substr(size_t(at) * 2352, buf.size())) << "sectors " << at << "+" << n;
        }
        EXPECT_EQ(chd_ahead_running(img->ahead.get()), workers);
    }
}

// One copy of a fixture with a flipped byte in a compressed hunk in the
// middle of track 3. Returns the FAD of that hunk's first frame, 0 when no
// flip made a hunk fail (which fails the test).
uint32_t make_damaged_copy(const std::string& from, const std::string& to) {
    std::string err;
    discimg_ptr img = open_image(from);
    if (!img) return 0;
    const discimg_track& t = *discimg_track_at(img.get(), 2);
    const chd_header& h = chd_get_header(*img->chd);
    const uint32_t fph = img->frames_per_hunk;
    const std::string bytes = get_file(from);
    // Hunks whose first frame is at least 200 frames into the track.
    for (uint32_t hunk = (t.chd_frame + 200 + fph - 1) / fph; hunk < h.hunk_count; hunk++) {
        chd_hunk_info info;
        if (!chd_hunk_entry(*img->chd, hunk, info) || info.type > CHD_HUNK_CODEC0 + 3 || info.length < 2) continue;
        std::string b = bytes;
        b[size_t(info.offset + info.length / 2)] ^= char(0xFF);
        put_file(to, b);
        chd_ptr c = chd_open(to, err);
        std::vector<uint8_t> out(h.hunk_bytes);
        if (c && chd_read_hunk(*c, hunk, out.data(), err) == chd_err::damaged) {
            // A hunk that others copy would fail at their addresses too.
            for (uint32_t i = 0; i < h.hunk_count; i++)
                if (chd_hunk_entry(*img->chd, i, info) && info.type == CHD_HUNK_SELF && info.offset == hunk)
                    return 0;
            return t.start + (hunk * fph - t.chd_frame);
        }
    }
    return 0;
}

// A damaged hunk fails the read of its first sector and no sector before
// it, with the workers as without them; the sectors after it still read,
// and so do they when the reader stops just before it, though the workers
// decoded it ahead. No "[disc]" line is written either way.
TEST(ChdAhead, ADamagedHunkFailsAtItsFirstSectorOnly) {
    if (fixture_dir().empty()) return;
    std::string tmp = test_temp_dir("chd-ahead");
    std::vector<std::string> lines;
    discimg_set_sink([&](std::string_view l) { lines.emplace_back(l); });
    for (const char* codec : {"default", "cdzl", "cdfl", "cdzs"}) {
        SCOPED_TRACE(codec);
        const std::string good = fixture("a").chd(codec), bad = path_join(tmp, std::string(codec) + ".chd");
        const uint32_t fad = make_damaged_copy(good, bad);
        ASSERT_NE(fad, 0u) << "no flipped byte damaged a hunk";
        std::string whole;
        {
            workers_override none(0);
            discimg_ptr img = open_image(good);
            ASSERT_TRUE(img);
            whole = read_track(img.get(), *discimg_track_at(img.get(), 2), true, 64);
        }
        for (int workers : {0, 1, 3}) {
            SCOPED_TRACE(workers);
            workers_override w(workers);
            discimg_ptr img = open_image(bad);
            ASSERT_TRUE(img);
            const discimg_track t = *discimg_track_at(img.get(), 2);
            const uint32_t fph = img->frames_per_hunk;
            std::string one(2352, '\0');
            uint32_t first_bad = 0;
            for (uint32_t at = 0; at < t.length; at++) {
                if (discimg_read(img.get(), t.start + at, 1, one.data(), true) != 0) {
                    EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_DAMAGED);
                    if (!first_bad) first_bad = t.start + at;
                    EXPECT_LT(t.start + at, fad + fph) << "a sector after the damaged hunk failed";
                    continue;
                }
                ASSERT_TRUE(one == whole.substr(size_t(at) * 2352, 2352)) << "sector " << t.start + at;
            }
            EXPECT_EQ(first_bad, fad);
            // Again the same hunk, on its own: the same error.
            EXPECT_EQ(discimg_read(img.get(), fad + 1, 1, one.data(), true), -1);
            EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_DAMAGED);

            // Stopped just before the damaged hunk: every read succeeds.
            discimg_ptr again = open_image(bad);
            ASSERT_TRUE(again);
            std::string before(size_t(fad - t.start) * 2352, '\0');
            ASSERT_EQ(discimg_read(again.get(), t.start, fad - t.start, before.data(), true), 0);
            EXPECT_TRUE(before == whole.substr(0, before.size()));
            EXPECT_EQ(discimg_last_error(again.get()), DISCIMG_OK);
            if (workers) {
                EXPECT_GT(chd_ahead_served(again->ahead.get()), 0u);
            }
        }
    }
    discimg_set_sink(nullptr);
    EXPECT_TRUE(lines.empty()) << lines.front();
    rm_rf(tmp);
}

// Tracks whose metadata runs past the CHD's last hunk: the reads past it
// fail as damaged, where they start, with the workers as without them (the
// workers never wait for a hunk the file does not have).
TEST(ChdAhead, ReadsPastTheLastHunkFailWithoutWaiting) {
    if (fixture_dir().empty()) return;
    const std::string path = path_join(path_join(fixture_dir(), "meta"), "long.chd");
    uint32_t first_bad[2] = {};
    for (int pass = 0; pass < 2; pass++) {
        workers_override w(pass ? 3 : 0);
        discimg_ptr img = open_image(path);
        ASSERT_TRUE(img);
        const discimg_track& t = *discimg_track_at(img.get(), 2);
        const uint64_t frames = uint64_t(chd_get_header(*img->chd).hunk_count) * img->frames_per_hunk;
        ASSERT_GT(uint64_t(t.chd_frame) + t.length, frames) << "the fixture's track 3 ends inside the file";
        std::string buf(2352 * 16, '\0');
        for (uint32_t at = 0; at < t.length; at += 16) {
            uint32_t n = std::min(16u, t.length - at);
            if (discimg_read(img.get(), t.start + at, n, buf.data(), true) != 0) {
                EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_DAMAGED);
                if (!first_bad[pass]) first_bad[pass] = t.start + at;
            }
        }
        EXPECT_NE(first_bad[pass], 0u);
        // Past the end, hunk after hunk.
        for (uint32_t at = first_bad[pass] - t.start + 16; at < t.length; at += 8)
            EXPECT_EQ(discimg_read(img.get(), t.start + at, 1, buf.data(), true), -1) << at;
    }
    EXPECT_EQ(first_bad[0], first_bad[1]);
}

// An image closed with the workers busy, waiting, or never used again ends
// at once and leaves nothing behind (the sanitizer build checks leaks).
TEST(ChdAhead, ClosingHalfwayStopsTheWorkers) {
    if (fixture_dir().empty()) return;
    const std::string path = fixture("a").chd();
    workers_override w(7);
    std::string buf(2352 * 64, '\0');
    for (uint32_t stop_after : {1u, 2u, 3u, 17u, 150u, 800u}) {
        for (int round = 0; round < 5; round++) {
            discimg_ptr img = open_image(path);
            ASSERT_TRUE(img);
            const discimg_track& t = *discimg_track_at(img.get(), 2);
            for (uint32_t at = 0; at < stop_after; at += 8) {
                uint32_t n = std::min(8u, stop_after - at);
                ASSERT_EQ(discimg_read(img.get(), t.start + at, n, buf.data(), true), 0);
            }
            if (stop_after > 16) {
                EXPECT_EQ(chd_ahead_running(img->ahead.get()), 7);
            }
            img.reset();
        }
    }
}

}  // namespace
