// The CHD reader against CHDs that chdman made from known track files (and
// zstd/cdzs files made from those by tools/make_zstd_chd.py), and against
// damaged and hostile variants of them. The fixtures come from
// disc/chd_fixtures.py, which ctest runs first (disc/disc_tests.cmake).
#include "disc/chd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "disc/chd_codec.h"
#include "tests/run_program.h"

namespace {

std::string fixture(const std::string& name) {
    return path_join(host_path(CHD_FIXTURE_DIR), name);
}

// Reads a fixture once and keeps its bytes for the rest of the run. An unreadable file is cached
// as an empty string, so callers test for emptiness or size before they index into it. References
// stay valid as more files are cached, because a std::map does not move its elements; a test that
// damages a file must work on a copy.
const std::string& file_bytes(const std::string& name) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        std::optional<std::string> d = read_all(fixture(name));
        it = cache.emplace(name, d ? std::move(*d) : std::string()).first;
    }
    return it->second;
}

// What disc/chd_fixtures.py wrote: where each track's frames come from, and
// where the .gdi or .cue places the track.
struct source_track {
    int number;
    // A name in the fixture folder, read through file_bytes.
    std::string file;
    // All in sectors. The track's data is sectors first to first + stored - 1 of the file; lba and
    // length are what placement() must give for the track, and pregap is what
    // chd_track_stored_pregap must give.
    uint64_t first, stored, pregap, lba, length;
};

struct manifest {
    // Set name to its tracks, in the order of the manifest lines. The tests pair entry i with
    // track i of the CHD, so that order matters.
    std::map<std::string, std::vector<source_track>> sets;
    // CHD file name to the name of the raw extract it must match.
    std::map<std::string, std::string> oracles;
};

// Parses fixtures.txt on first use. Fields are split at white space, so a set or file name cannot
// contain a space. If the file is missing, file_bytes gives an empty string, the loop ends at once
// and sets stays empty, which is what have_fixtures looks for.
const manifest& fixtures() {
    static manifest m = [] {
        manifest r;
        std::istringstream in(file_bytes("fixtures.txt"));
        std::string kind;
        while (in >> kind) {
            if (kind == "track") {
                std::string set;
                source_track t;
                in >> set >> t.number >> t.file >> t.first >> t.stored >> t.pregap >> t.lba >> t.length;
                r.sets[set].push_back(t);
            } else if (kind == "oracle") {
                std::string chd, bin;
                in >> chd >> bin;
                r.oracles[chd] = bin;
            }
        }
        return r;
    }();
    return m;
}

// Missing fixtures count as a failure, not a skip. The caller must return when this gives false,
// since the lookups that follow would find nothing.
bool have_fixtures() {
    if (!fixtures().sets.empty()) return true;
    ADD_FAILURE() << "no CHD fixtures in " << fixture("")
                  << ": run the tests through ctest, whose disc_chd_fixtures step makes them";
    return false;
}

// Packs four characters with the first in the top byte: "cdlz" gives 0x63646C7A. It does so
// without chd_tag, so a comparison against it does not depend on the reader's own packing. The
// casts through uint8_t stop a negative char from spreading its sign over the higher bytes.
uint32_t tag_of(const char* s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// Reads n bytes, at most 8, with the highest first: 01 02 gives 258. There is no bounds check, so
// off + n must lie within d.
uint64_t be_at(const std::string& d, size_t off, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | uint8_t(d[off + i]);
    return v;
}

// The reverse of be_at. It fills from the last byte backwards and drops bits that do not fit in n
// bytes; 2048 in 4 bytes becomes 00 00 08 00. The string is overwritten in place and never grows.
void put_be(std::string& d, size_t off, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, v >>= 8) d[off + i] = char(v & 0xFF);
}

// A scratch folder for altered copies, removed afterwards.
struct scratch {
    std::string dir = test_temp_dir("chd");
    // Declare a scratch before the chd_ptr that opens a file in it. Locals are destroyed in
    // reverse order, so the CHD is released before its folder is removed.
    ~scratch() { rm_rf(dir); }
    std::string put(const std::string& name, const std::string& bytes) const {
        std::string p = path_join(dir, name);
        EXPECT_EQ(write_all(p, bytes.data(), bytes.size()), 0) << p;
        return p;
    }
};

// Disc placement of the tracks: LBA and readable length, the way the disc
// reader places them (the high-density area of a GD-ROM from LBA 45000).
std::vector<std::pair<uint64_t, uint64_t>> placement(const std::vector<chd_track>& tracks) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    uint64_t lba = 0;
    for (const chd_track& t : tracks) {
        // A pregap that is stored in the CHD is already counted in FRAMES, so it moves only this
        // track's start; one that is not stored has to be added to the running LBA. With a pregap
        // of 150 and 1203 sectors of data, FRAMES is 1353 in the first case and 1203 in the
        // second, and both ways the data starts 150 in and the next track 1353 on.
        uint32_t stored = chd_track_stored_pregap(t);
        if (!stored) lba += t.pregap;
        // std::max leaves the LBA alone if the earlier tracks already reach past 45000.
        if (t.tag == chd_tag("CHGD") && t.number == 3) lba = std::max<uint64_t>(lba, 45000);
        out.emplace_back(lba + stored, chd_track_readable_frames(t));
        // FRAMES includes the PAD frames, so they advance the LBA although
        // chd_track_readable_frames leaves them out.
        lba += uint64_t(t.frames) + t.postgap;
    }
    return out;
}

// Reads frames of an open CHD, one hunk held at a time.
struct frame_reader {
    // Held by reference: the CHD must outlive the reader.
    chd_file& c;
    // Frames in a hunk: 19584 / 2448 = 8.
    uint32_t per_hunk;
    std::vector<uint8_t> buf;
    // Number of the hunk in buf, or -1 before the first read. It is wider than a hunk number, so
    // -1 cannot equal one.
    int64_t held = -1;
    explicit frame_reader(chd_file& f)
        : c(f), per_hunk(chd_get_header(f).hunk_bytes / CHD_FRAME_BYTES), buf(chd_get_header(f).hunk_bytes) {}
    // Returns frame n of the whole CHD, or null after recording a failure if its hunk cannot be
    // read. With 8 frames per hunk, frame 20 is frame 4 of hunk 2, at byte 9792 of buf. The
    // pointer goes into buf, so it holds good only until a call that loads another hunk. Going
    // through frames in order decodes a hunk once rather than once per frame.
    const uint8_t* frame(uint64_t n) {
        uint32_t h = uint32_t(n / per_hunk);
        if (h != held) {
            std::string err;
            chd_err r = chd_read_hunk(c, h, buf.data(), err);
            if (r != chd_err::none) {
                ADD_FAILURE() << "hunk " << h << ": " << err;
                return nullptr;
            }
            held = h;
        }
        return buf.data() + (n % per_hunk) * CHD_FRAME_BYTES;
    }
};

// ---- every frame of every fixture ------------------------------------------

struct image_case {
    const char* file;
    // Key into manifest::sets. Several images share a set, so the same source tracks check
    // different codecs and hunk sizes.
    const char* set;
    // In header slot order; the slots left over must be zero.
    std::vector<const char*> codecs;   // empty: uncompressed
    uint32_t hunk_bytes;
    const char* tag;
    bool ecc;                          // some frames have their sync and parity rebuilt
    // Indexes into chd_stats::decoded. Without this check an image could pass while the decoder it
    // is meant to exercise never ran.
    std::vector<int> decoded;          // hunk types that must occur
    // Indexes into chd_stats::map_codes, checked the same way.
    std::vector<int> map_codes;        // map codes that must occur
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; without it a failure
// would print the struct's raw bytes.
void PrintTo(const image_case& c, std::ostream* os) { *os << c.file; }

// One test is made from each row. The hunk sizes stand for 1, 8 and 32 frames: 2448, 19584 and
// 78336 bytes. To add an image, its set must be in fixtures.txt and its file name must suit the
// test name made from it below.
const std::vector<image_case> IMAGES = {
    {"cd_default.chd", "cd", {"cdlz", "cdzl", "cdfl"}, 19584, "CHT2", true, {0, 2}, {5, 7, 8, 9, 10}},
    {"cd_cdlz.chd", "cd", {"cdlz"}, 19584, "CHT2", true, {0, 4}, {}},
    {"cd_cdzl.chd", "cd", {"cdzl"}, 19584, "CHT2", true, {0, 4}, {}},
    {"cd_cdfl.chd", "cd", {"cdfl"}, 19584, "CHT2", false, {0}, {}},
    {"cd_plain.chd", "cd", {"lzma", "zlib", "huff", "flac"}, 19584, "CHT2", false, {0, 1, 3}, {}},
    {"cd_huff.chd", "cd", {"huff"}, 19584, "CHT2", false, {0}, {}},
    {"cd_none.chd", "cd", {}, 19584, "CHT2", false, {CHD_HUNK_NONE, CHD_HUNK_ZERO}, {}},
    {"cd_hs1.chd", "cd", {"cdlz", "cdzl"}, 2448, "CHT2", true, {0, 1, 4}, {7, 8}},
    {"cd_hs32.chd", "cd", {"cdzl"}, 78336, "CHT2", true, {0, 4}, {}},
    {"cd_zstd.chd", "cd", {"zstd"}, 19584, "CHT2", false, {0}, {}},
    {"cd_cdzs.chd", "cd", {"cdzs"}, 19584, "CHT2", true, {0}, {}},
    {"cd_cdzs_zstd.chd", "cd", {"cdzs", "zstd"}, 19584, "CHT2", true, {0, 1}, {}},
    {"cd_hs32_cdzs.chd", "cd", {"cdzs"}, 78336, "CHT2", true, {0}, {}},
    {"h_relinked.chd", "cd", {"cdzl"}, 19584, "CHT2", true, {0, 4}, {}},
    {"c2_default.chd", "c2", {"cdlz", "cdzl", "cdfl"}, 19584, "CHT2", false, {0}, {}},
    {"c2_chtr.chd", "c2", {"cdlz", "cdzl", "cdfl"}, 19584, "CHTR", false, {0}, {}},
    {"gd_default.chd", "gd", {"cdlz", "cdzl", "cdfl"}, 19584, "CHGD", true, {0, 1, 2}, {8, 9}},
    {"gd_cdlz_cdzl.chd", "gd", {"cdlz", "cdzl"}, 19584, "CHGD", true, {0, 1, 4}, {}},
    {"gd_cdzl.chd", "gd", {"cdzl"}, 19584, "CHGD", true, {0, 4}, {}},
    {"gd_none.chd", "gd", {}, 19584, "CHGD", false, {CHD_HUNK_NONE, CHD_HUNK_ZERO}, {}},
    {"gd_hs1.chd", "gd", {"cdlz", "cdzl"}, 2448, "CHGD", true, {0, 1, 4}, {8}},
    {"gd_cdzs.chd", "gd", {"cdzs"}, 19584, "CHGD", true, {0}, {}},
    {"gd_cue.chd", "gdcue", {"cdlz", "cdzl", "cdfl"}, 19584, "CHGD", true, {0, 1, 2}, {}},
    {"gd_both.chd", "gd", {"cdlz", "cdzl", "cdfl"}, 19584, "CHGD", true, {0}, {}},
};

class ChdImage : public ::testing::TestWithParam<image_case> {};

// Works from the outside in: header, track table, each frame against the source file, then the
// counters and the full verify. The counters come after the frame loops because those loops are
// what read the hunks.
TEST_P(ChdImage, EveryFrameMatchesItsSourceTrackFile) {
    const image_case& ic = GetParam();
    if (!have_fixtures()) return;
    std::string err;
    chd_ptr c = chd_open(fixture(ic.file), err);
    ASSERT_TRUE(c) << err;
    const chd_header& h = chd_get_header(*c);
    EXPECT_EQ(h.hunk_bytes, ic.hunk_bytes);
    EXPECT_EQ(h.unit_bytes, CHD_FRAME_BYTES);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(h.compressors[i], i < ic.codecs.size() ? tag_of(ic.codecs[i]) : 0u)
            << "slot " << i;

    std::vector<chd_track> tracks;
    ASSERT_EQ(chd_read_tracks(*c, tracks, err), chd_tracks_status::ok) << err;
    const std::vector<source_track>& src = fixtures().sets.at(ic.set);
    // Fatal, because the loops below index src and placed with the CHD's track number.
    ASSERT_EQ(tracks.size(), src.size());

    // The track table is the one the .gdi or .cue gives.
    auto placed = placement(tracks);
    for (size_t i = 0; i < tracks.size(); i++) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        EXPECT_EQ(tracks[i].tag, tag_of(ic.tag));
        EXPECT_EQ(tracks[i].number, int(i + 1));
        // A CHTR entry ends at FRAMES and has no pregap fields, so there is nothing to compare.
        if (tracks[i].tag != chd_tag("CHTR")) {
            EXPECT_EQ(chd_track_stored_pregap(tracks[i]), src[i].pregap);
        }
        EXPECT_EQ(placed[i].first, src[i].lba);
        EXPECT_EQ(placed[i].second, src[i].length);
    }

    // Frame by frame: stored frames equal the source sectors (audio turned
    // big-endian), PAD and alignment frames are zero, and so is everything
    // past the last track.
    frame_reader fr(*c);
    std::vector<uint8_t> want(CHD_FRAME_BYTES);
    // The CHD frame at which the next track must start. Tracks are rounded up to a multiple of 4
    // frames: one of 450 frames takes (450 + 3) / 4 * 4 = 452, the last two being alignment.
    uint64_t next = 0;
    for (size_t i = 0; i < tracks.size(); i++) {
        const chd_track& t = tracks[i];
        const source_track& s = src[i];
        const std::string& data = file_bytes(s.file);
        int datasize = chd_type_datasize(t.type);
        // A size of 0 would leave the expected frames blank, and a negative one would wrap in the
        // unsigned sums below.
        ASSERT_GT(datasize, 0) << t.type;
        EXPECT_EQ(t.chd_frame, next) << "track " << t.number;
        EXPECT_EQ(uint64_t(t.frames) - t.pad, s.stored) << "track " << t.number;
        // Keeps the pointer into data below from running past the end of the source file.
        ASSERT_GE(data.size(), (s.first + s.stored) * datasize) << s.file;
        bool audio = t.type == "AUDIO";
        for (uint64_t k = 0; k < (uint64_t(t.frames) + 3) / 4 * 4; k++) {
            std::fill(want.begin(), want.end(), 0);
            if (k < s.stored) {
                const char* p = data.data() + (s.first + k) * datasize;
                // b ^ 1 swaps the two bytes of a sample: want[0] comes from p[1] and want[1] from
                // p[0]. Bytes from datasize up to the end of the frame stay zero in want, so the
                // CHD must hold zeros there too.
                for (int b = 0; b < datasize; b++) want[b] = uint8_t(p[audio ? b ^ 1 : b]);
            }
            const uint8_t* got = fr.frame(t.chd_frame + k);
            ASSERT_TRUE(got);
            ASSERT_EQ(std::memcmp(got, want.data(), CHD_FRAME_BYTES), 0)
                << "track " << t.number << ", frame " << k << (k < s.stored ? "" : " (a zero frame)");
        }
        next = t.chd_frame + (uint64_t(t.frames) + 3) / 4 * 4;
    }
    // The last hunk is stored whole even if the tracks end inside it, so the check runs to the end
    // of the last hunk rather than the last track.
    for (uint64_t f = next; f < uint64_t(h.hunk_count) * fr.per_hunk; f++) {
        const uint8_t* got = fr.frame(f);
        ASSERT_TRUE(got);
        ASSERT_TRUE(std::all_of(got, got + CHD_FRAME_BYTES, [](uint8_t b) { return b == 0; })) << "frame " << f;
    }

    const chd_stats& st = chd_get_stats(*c);
    // Checked both ways: an image marked false must not have a single frame rebuilt.
    EXPECT_EQ(st.ecc_frames > 0, ic.ecc) << st.ecc_frames << " frames rebuilt";
    for (int t : ic.decoded) EXPECT_GT(st.decoded[t], 0u) << "no hunk of type " << t;
    for (int m : ic.map_codes) EXPECT_GT(st.map_codes[m], 0u) << "no map code " << m;

    EXPECT_EQ(chd_verify(*c, err), chd_err::none) << err;
    // hunk_count is one past the last hunk and must be refused as out of range. The reader's
    // buffer is borrowed as the destination, which is fine here because no frame is fetched
    // afterwards.
    EXPECT_EQ(chd_read_hunk(*c, h.hunk_count, fr.buf.data(), err), chd_err::range);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ChdImage, ::testing::ValuesIn(IMAGES),
                         [](const ::testing::TestParamInfo<image_case>& i) {
                             // Cuts the four characters of ".chd", as GoogleTest allows no dot in
                             // a test name: cd_hs1.chd becomes cd_hs1.
                             std::string n = i.param.file;
                             return n.substr(0, n.size() - 4);
                         });

// chdman 0.251 cannot read zstd/cdzs: those files are checked against what
// `chdman extractcd` made of the cdzl file they were made from (the tracks
// one after another, FRAMES - PAD frames each, audio little-endian).
TEST(ChdZstd, FilesMatchChdmanExtractOfTheirSource) {
    if (!have_fixtures()) return;
    // The exact count makes a manifest that lost its oracle lines fail instead of looping over
    // nothing.
    EXPECT_EQ(fixtures().oracles.size(), 5u);
    for (const auto& [file, oracle] : fixtures().oracles) {
        SCOPED_TRACE(file);
        const std::string& bin = file_bytes(oracle);
        std::string err;
        chd_ptr c = chd_open(fixture(file), err);
        ASSERT_TRUE(c) << err;
        uint32_t codec = chd_get_header(*c).compressors[0];
        // Makes sure that the file really uses one of the two codecs this test is about.
        EXPECT_TRUE(codec == chd_tag("zstd") || codec == chd_tag("cdzs")) << chd_tag_text(codec);
        std::vector<chd_track> tracks;
        ASSERT_EQ(chd_read_tracks(*c, tracks, err), chd_tracks_status::ok) << err;
        frame_reader fr(*c);
        // Byte position in the extract, carried on from track to track. PAD and alignment frames
        // are not in the extract, so they do not advance it.
        uint64_t at = 0;
        for (const chd_track& t : tracks) {
            int datasize = chd_type_datasize(t.type);
            // Here the swap is on the CHD's side: its audio is big-endian, the extract's
            // little-endian.
            bool audio = t.type == "AUDIO";
            for (uint64_t k = 0; k < uint64_t(t.frames) - t.pad; k++, at += datasize) {
                ASSERT_LE(at + datasize, bin.size());
                const uint8_t* got = fr.frame(t.chd_frame + k);
                ASSERT_TRUE(got);
                for (int b = 0; b < datasize; b++)
                    ASSERT_EQ(got[audio ? b ^ 1 : b], uint8_t(bin[at + b])) << "track " << t.number << ", frame " << k;
            }
        }
        // The extract must be used up exactly; bytes left over would mean that the track table is
        // too short.
        EXPECT_EQ(at, bin.size());
    }
}
// Compares the placed tables, not the raw entries. In the .gdi image track 2 has FRAMES 44550 and
// PAD 44249: it is placed at 450, 301 of its sectors are readable, and 450 + 44550 brings track 3
// to 45000.
TEST(ChdTracks, GdiAndRedumpCueOfOneDiscGiveOneTrackTable) {
    if (!have_fixtures()) return;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> tables;
    for (const char* f : {"gd_default.chd", "gd_cue.chd"}) {
        std::string err;
        chd_ptr c = chd_open(fixture(f), err);
        ASSERT_TRUE(c) << err;
        std::vector<chd_track> t;
        ASSERT_EQ(chd_read_tracks(*c, t, err), chd_tracks_status::ok);
        tables.push_back(placement(t));
    }
    // Track 1 at LBA 0 with 300 sectors, not the 450 frames before track 2.
    std::vector<std::pair<uint64_t, uint64_t>> gdi = {{0, 300}, {450, 301}, {45000, 603}};
    EXPECT_EQ(tables[0], gdi);
    EXPECT_EQ(tables[1], gdi);
}

// The index counts entries of the given tag, not of the whole chain: index 2 is the third CHGD
// entry, and index 3 is out of range although the file holds CHT2 entries as well. A tag that does
// not occur gives the same range error.
TEST(ChdTracks, MetadataIsFoundByTagAndIndex) {
    if (!have_fixtures()) return;
    std::string err, d;
    chd_ptr c = chd_open(fixture("gd_both.chd"), err);
    ASSERT_TRUE(c) << err;
    ASSERT_EQ(chd_metadata(*c, chd_tag("CHGD"), 2, d, err), chd_err::none) << err;
    // The data includes the terminating NUL: 95 characters of text and one more. The length is
    // given because a plain C string would stop before the NUL.
    EXPECT_EQ(d, std::string("TRACK:3 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:603 PAD:0 PREGAP:0 PGTYPE:MODE1 "
                             "PGSUB:NONE POSTGAP:0\0", 96));
    ASSERT_EQ(chd_metadata(*c, chd_tag("CHT2"), 0, d, err), chd_err::none) << err;
    // rfind limited to position 0 is a test for a prefix.
    EXPECT_EQ(d.rfind("TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PREGAP:0 ", 0), 0u) << d;
    EXPECT_EQ(chd_metadata(*c, chd_tag("CHGD"), 3, d, err), chd_err::range);
    EXPECT_EQ(chd_metadata(*c, chd_tag("CHGT"), 0, d, err), chd_err::range);
}

// Having no usable track entries is a status of its own, not an error: the file opens and its CHGT
// entry can still be fetched by tag.
TEST(ChdTracks, OnlyTheOldGdRomTagMeansNoTracks) {
    if (!have_fixtures()) return;
    std::string err;
    chd_ptr c = chd_open(fixture("gd_chgt.chd"), err);
    ASSERT_TRUE(c) << err;
    std::string d;
    EXPECT_EQ(chd_metadata(*c, chd_tag("CHGT"), 0, d, err), chd_err::none);
    std::vector<chd_track> t;
    EXPECT_EQ(chd_read_tracks(*c, t, err), chd_tracks_status::none);
    EXPECT_TRUE(t.empty());
}

TEST(ChdTracks, AMalformedEntryIsReportedWithItsText) {
    if (!have_fixtures()) return;
    std::string b = file_bytes("gd_default.chd");
    // The header keeps the offset of the first metadata entry at byte 48; an entry keeps the
    // offset of the next at its byte 8.
    uint64_t meta = be_at(b, 48, 8);
    // Second entry: FRAMES:44550 becomes FRAMES:-4550. The overall SHA-1 is
    // cleared so that the change is not refused as damage first.
    uint64_t second = be_at(b, size_t(meta) + 8, 8);
    size_t at = b.find("FRAMES:44550", size_t(second));
    ASSERT_NE(at, std::string::npos);
    // Seven characters of "FRAMES:" lead to the first digit. The text keeps its length, so the
    // entry's length field still fits.
    b[at + 7] = '-';
    std::fill(b.begin() + 84, b.begin() + 104, '\0');
    scratch s;
    std::string err;
    chd_ptr c = chd_open(s.put("bad.chd", b), err);
    ASSERT_TRUE(c) << err;
    std::vector<chd_track> t;
    std::string detail;
    EXPECT_EQ(chd_read_tracks(*c, t, detail), chd_tracks_status::bad_entry);
    // Compared with a plain C string, so the detail must come without the entry's terminating NUL.
    EXPECT_EQ(detail, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:-4550 PAD:44249 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE "
                      "POSTGAP:0");
}

// ---- track text ---------------------------------------------------------------

TEST(ChdTrackText, EachFormParsesFieldByField) {
    // One chd_track is reused for the three parses, so they also show that old values are cleared:
    // pad falls from 43945 to 0, and pgtype is empty after the CHTR entry although the one before
    // set it. The text is accepted with or without a terminating NUL.
    chd_track t;
    ASSERT_TRUE(chd_parse_track(chd_tag("CHGD"),
                                std::string("TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:44548 PAD:43945 PREGAP:0 "
                                            "PGTYPE:MODE1 PGSUB:NONE POSTGAP:0") + '\0', t));
    EXPECT_EQ(t.number, 2);
    EXPECT_EQ(t.type, "AUDIO");
    EXPECT_EQ(t.subtype, "NONE");
    EXPECT_EQ(t.frames, 44548u);
    EXPECT_EQ(t.pad, 43945u);
    EXPECT_EQ(t.pgtype, "MODE1");
    // 44548 - 43945 = 603.
    EXPECT_EQ(chd_track_readable_frames(t), 603u);

    // 1000000 is the largest FRAMES accepted, as 1000001 is refused in the next test; in the same
    // way 99 is the last track number.
    ASSERT_TRUE(chd_parse_track(chd_tag("CHT2"), "TRACK:12 TYPE:MODE2_FORM_MIX SUBTYPE:RW_RAW FRAMES:1000000 "
                                                 "PREGAP:150 PGTYPE:VAUDIO PGSUB:RW POSTGAP:75", t));
    EXPECT_EQ(t.number, 12);
    EXPECT_EQ(t.subtype, "RW_RAW");
    EXPECT_EQ(t.pad, 0u);
    EXPECT_EQ(t.pregap, 150u);
    EXPECT_EQ(t.pgsub, "RW");
    EXPECT_EQ(t.postgap, 75u);
    // The V at the front of PGTYPE marks the pregap as stored in the CHD.
    EXPECT_EQ(chd_track_stored_pregap(t), 150u);

    ASSERT_TRUE(chd_parse_track(chd_tag("CHTR"), "TRACK:99 TYPE:MODE1 SUBTYPE:NONE FRAMES:40", t));
    EXPECT_EQ(t.number, 99);
    EXPECT_EQ(t.frames, 40u);
    EXPECT_TRUE(t.pgtype.empty());
}

TEST(ChdTrackText, MalformedEntriesAreRefused) {
    // Valid as a CHT2 entry; several cases below are this text with one thing changed.
    const std::string ok = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    // The parser takes one exact form: single spaces, fixed order, nothing after the last number.
    // 4294967746 is 2^32 + 450 and would pass as 450 if the number were cut to 32 bits before its
    // range check. Cutting 10 characters off ok removes " POSTGAP:0".
    const struct { uint32_t tag; std::string text; } cases[] = {
        {chd_tag("CHT2"), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHGD"), ok},                                       // PAD missing
        {chd_tag("CHGT"), ok},                                       // not a tag read here
        {chd_tag("CHT2"), ok.substr(0, ok.size() - 10)},             // POSTGAP missing
        {chd_tag("CHT2"), ok + " "},
        {chd_tag("CHT2"), ok + "0 EXTRA:1"},
        {chd_tag("CHT2"), "TRACK:1  TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:0 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:100 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:450 PREGAP:-1 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:+450 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000001 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:4294967746 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:1 TYPE: SUBTYPE:NONE FRAMES:450 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHT2"), "TRACK:1 TYPE:" + std::string(32, 'M') + " SUBTYPE:NONE FRAMES:450 PREGAP:0 PGTYPE:MODE1 "
                          "PGSUB:NONE POSTGAP:0"},
        {chd_tag("CHTR"), "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:"},
        {chd_tag("CHTR"), ""},
    };
    for (const auto& c : cases) {
        chd_track t;
        EXPECT_FALSE(chd_parse_track(c.tag, c.text, t)) << chd_tag_text(c.tag) << " " << c.text;
    }
}

TEST(ChdTrackText, ReadableFramesLeaveStoredPregapAndPadOut) {
    // The result is FRAMES less PAD less a stored pregap, held at zero: 1353 - 150 = 1203, while
    // 100 - 80 - 50 must give 0 and not wrap round to a huge unsigned count.
    const struct { uint32_t frames, pad, pregap; const char* pgtype; uint32_t readable; } cases[] = {
        {452, 150, 0, "MODE1", 302},     // GD-ROM track 1 before the gap
        {1353, 0, 150, "VAUDIO", 1203},  // pregap stored at the start
        {1203, 0, 150, "AUDIO", 1203},   // pregap not stored: not in FRAMES
        {100, 80, 50, "VMODE1", 0},      // more left out than there is
    };
    for (const auto& c : cases) {
        chd_track t;
        t.frames = c.frames;
        t.pad = c.pad;
        t.pregap = c.pregap;
        t.pgtype = c.pgtype;
        EXPECT_EQ(chd_track_readable_frames(t), c.readable) << c.frames << " " << c.pgtype;
    }
}

// ---- refusals and damage --------------------------------------------------------

struct patch_case {
    const char* name;
    const char* file;
    std::function<void(std::string&)> patch;   // null: the file as it is
    std::vector<const char*> reason;           // pieces the reason must hold
};

// Passes when chd_open gives no CHD and its reason holds the given pieces, in whatever order. With
// a patch, an altered copy in a scratch folder is opened; without one, the fixture itself. A fatal
// check in here returns only from this function, so the caller's loop goes on to its next case.
void expect_refused(const patch_case& pc) {
    SCOPED_TRACE(pc.name);
    std::string path = fixture(pc.file);
    scratch s;
    if (pc.patch) {
        std::string b = file_bytes(pc.file);
        // Patches index straight into the bytes, so a fixture that could not be read has to stop
        // here.
        ASSERT_FALSE(b.empty()) << pc.file;
        pc.patch(b);
        path = s.put("x.chd", b);
    }
    std::string err;
    chd_ptr c = chd_open(path, err);
    ASSERT_FALSE(c);
    for (const char* r : pc.reason) EXPECT_NE(err.find(r), std::string::npos) << "reason: " << err;
}

// Must match the reader's wording exactly. Cases where the file is sound but unsupported, such as
// an old version, do not ask for it.
const char* const DAMAGED = "the file is damaged or incomplete: copy it again, or make it again from the disc image";

TEST(ChdRefusals, EachSaysWhyAndWhatToDo) {
    if (!have_fixtures()) return;
    // Rewrites the header length at byte 8 and the version at byte 12. The two are judged
    // together: version 5 with a length of 108 is refused as unknown.
    auto version = [](uint32_t v, uint32_t len) {
        return [=](std::string& b) { put_be(b, 8, len, 4); put_be(b, 12, v, 4); };
    };
    // Codec names are four bytes each from byte 16, so the patch at 24 hits the third slot.
    // 0x01020304 has no printable characters and is reported in hex, whereas avhu is reported as
    // text.
    const patch_case cases[] = {
        {"needs its parent", "child.chd", nullptr,
         {"differences to a parent CHD", "chdman copy -i <this file> -ip <parent file>"}},
        {"version 1", "cd_default.chd", version(1, 76), {"a version 1 CHD; convert it to version 5 with chdman copy"}},
        {"version 2", "cd_default.chd", version(2, 80), {"a version 2 CHD; convert"}},
        {"version 3", "cd_default.chd", version(3, 120), {"a version 3 CHD; convert"}},
        {"version 4", "cd_default.chd", version(4, 108), {"a version 4 CHD; convert it to version 5 with chdman copy"}},
        {"version 6", "cd_default.chd", version(6, 124), {"no known CHD version (version 6, 124 bytes)"}},
        {"v5 of the wrong length", "cd_default.chd", version(5, 108), {"no known CHD version"}},
        {"laserdisc codec", "cd_default.chd", [](std::string& b) { b.replace(16, 4, "avhu"); },
         {"the codec avhu, which this program does not decode", "chdman copy -c cdlz,cdzl,cdfl"}},
        {"unknown codec", "cd_default.chd", [](std::string& b) { put_be(b, 24, 0x01020304, 4); },
         {"the codec 0x01020304"}},
        {"not a CHD", "cd/cd.cue", nullptr, {"does not begin with the CHD signature"}},
        {"missing", "no-such.chd", nullptr, {"cannot be opened"}},
    };
    for (const auto& c : cases) expect_refused(c);
}

// These fixtures carry their fault already, so no patch is needed. The refusal has to come from
// chd_open, before a hunk is asked for.
TEST(ChdDamage, HostileMapsAreRefused) {
    if (!have_fixtures()) return;
    const patch_case cases[] = {
        {"copies in a loop", "h_self_loop.chd", nullptr, {"a copy of itself through a loop of copies", DAMAGED}},
        {"parent reference, no parent named", "h_parent_unnamed.chd", nullptr,
         {"refers to a parent CHD that its header does not name", DAMAGED}},
        {"stored hunks past the end", "h_outside.chd", nullptr, {"lies past the end of the file", DAMAGED}},
    };
    for (const auto& c : cases) expect_refused(c);
}

TEST(ChdDamage, CutFilesAreRefused) {
    if (!have_fixtures()) return;
    for (const char* f : {"cd_default.chd", "cd_none.chd", "gd_default.chd", "gd_hs1.chd"}) {
        const std::string& whole = file_bytes(f);
        // Makes the fixed cut positions real cuts and keeps size() - 17 from wrapping below zero.
        ASSERT_GT(whole.size(), 1000u) << f;
        for (size_t cut : {size_t(0), size_t(7), size_t(12), size_t(100), size_t(124), size_t(300), whole.size() / 3,
                           whole.size() / 2, whole.size() - 17, whole.size() - 1}) {
            // The patch replaces the whole content. A cut below 8 bytes cannot hold the signature
            // and so gets the other reason; from 8 on, the file is known as a CHD and reported as
            // damaged.
            std::string b = whole.substr(0, cut);
            expect_refused({"cut", f, [&](std::string& x) { x = b; },
                            {cut < 8 ? "CHD signature" : DAMAGED}});
        }
    }
}

TEST(ChdDamage, FlippedHeaderMapAndMetadataBytesAreCaughtAtOpen) {
    if (!have_fixtures()) return;
    // The position is a function of the file's bytes because the map and the metadata lie at
    // offsets that the header gives. XOR with a nonzero mask changes the byte whatever it held.
    auto flip = [](std::function<size_t(const std::string&)> at, uint8_t mask) {
        return [=](std::string& b) { b[at(b)] ^= char(mask); };
    };
    auto fixed = [](size_t off) { return [=](const std::string&) { return off; }; };
    auto map_at = [](size_t k) { return [=](const std::string& b) { return size_t(be_at(b, 40, 8)) + k; }; };
    // Picks a byte in the packed map, which follows a 16-byte map header whose first four bytes
    // give its length. The - 1 keeps the position inside even for a fraction of 1: with a length
    // of 101, 0.5 lands on byte 50 of the packed data.
    auto map_bits_at = [](double frac) {
        return [=](const std::string& b) {
            size_t m = size_t(be_at(b, 40, 8));
            return m + 16 + size_t(frac * double(be_at(b, m, 4) - 1));
        };
    };
    // In an entry the tag is at 0, a three-byte length at 5, the offset of the next entry at 8 and
    // the text from 16 on. The patches below use these positions.
    auto meta_at = [](size_t k) { return [=](const std::string& b) { return size_t(be_at(b, 48, 8)) + k; }; };
    // The reasons follow from the bits changed. 0x20 turns the c of cdlz into C. Flipping the low
    // bit of byte 57 adds 65536 to the hunk size: 19584 + 65536 = 85120. In the uncompressed file
    // the map starts right after the 124-byte header with four bytes per hunk, so 124 + 8 is the
    // entry of hunk 2.
    const patch_case cases[] = {
        {"codec name", "cd_default.chd", flip(fixed(16), 0x20), {"the codec Cdlz"}},
        {"logical size", "cd_default.chd", flip(fixed(33), 0x80), {"more than any disc holds", DAMAGED}},
        {"hunk size", "cd_default.chd", flip(fixed(57), 0x01), {"hunk size of 85120 bytes", DAMAGED}},
        {"hunk size zero", "cd_default.chd", [](std::string& b) { put_be(b, 56, 0, 4); }, {"hunk size of 0", DAMAGED}},
        {"huge hunks", "cd_default.chd", [](std::string& b) { put_be(b, 56, 0x7FFFF800, 4); put_be(b, 60, 2048, 4); },
         {"hunk size of", DAMAGED}},
        {"map offset", "cd_default.chd", flip(fixed(46), 0x01), {DAMAGED}},
        {"map offset past the end", "cd_default.chd", flip(fixed(41), 0x10), {"hunk map lies past the end", DAMAGED}},
        {"raw SHA-1", "cd_default.chd", flip(fixed(70), 0x01), {"do not match their SHA-1", DAMAGED}},
        {"map CRC", "cd_default.chd", flip(map_at(10), 0x01), {"hunk map fails its checksum", DAMAGED}},
        {"map first offset", "cd_default.chd", flip(map_at(9), 0x01), {"hunk map fails its checksum", DAMAGED}},
        {"map size", "cd_default.chd", flip(map_at(0), 0x40), {"hunk map lies past the end", DAMAGED}},
        {"map code table", "cd_default.chd", flip(map_bits_at(0), 0x10), {DAMAGED}},
        {"map middle", "cd_default.chd", flip(map_bits_at(0.5), 0x04), {DAMAGED}},
        {"map near its end", "gd_hs1.chd", flip(map_bits_at(0.9), 0x01), {DAMAGED}},
        {"uncompressed map entry", "cd_none.chd", [](std::string& b) { put_be(b, 124 + 8, 0x00FFFFFF, 4); },
         {"hunk 2 lies past the end of the file", DAMAGED}},
        {"metadata text", "cd_default.chd", flip(meta_at(16 + 20), 0x01), {"do not match their SHA-1", DAMAGED}},
        {"metadata tag", "gd_default.chd", flip(meta_at(3), 0x04), {"do not match their SHA-1", DAMAGED}},
        {"metadata length", "cd_default.chd", [](std::string& b) { put_be(b, size_t(be_at(b, 48, 8)) + 5, 0xFFFFFF, 3); },
         {"metadata lies past the end", DAMAGED}},
        {"metadata entry of no bytes", "cd_default.chd",
         [](std::string& b) { put_be(b, size_t(be_at(b, 48, 8)) + 5, 0, 3); }, {"do not match their SHA-1", DAMAGED}},
        {"metadata loop", "gd_default.chd",
         [](std::string& b) {
             // Follows the links to the last entry, whose next offset is zero, and points it back
             // at the first. The loop therefore closes only after the whole chain has been walked,
             // unlike the next case, where the first entry names itself.
             size_t first = size_t(be_at(b, 48, 8)), e = first;
             while (be_at(b, e + 8, 8)) e = size_t(be_at(b, e + 8, 8));
             put_be(b, e + 8, first, 8);
         },
         {"metadata chain runs in a loop", DAMAGED}},
        {"metadata points at itself", "cd_default.chd",
         [](std::string& b) { size_t e = size_t(be_at(b, 48, 8)); put_be(b, e + 8, e, 8); },
         {"metadata chain runs in a loop", DAMAGED}},
        {"metadata past the end", "cd_default.chd", [](std::string& b) { put_be(b, 48, uint64_t(1) << 62, 8); },
         {"metadata lies past the end", DAMAGED}},
    };
    for (const auto& c : cases) expect_refused(c);
}

// A flipped byte in a stored hunk fails that hunk (and the hunks that copy
// it) as damaged, in every codec, while the rest of the file stays readable.
// A flip in bits no decoder reads (the padding after a deflate stream's
// last code) may pass, but only when the hunk then decodes exactly as before:
// wrong data never comes back as good. (Uncompressed CHDs carry no CRCs:
// their damage cannot be seen.)
TEST(ChdDamage, AFlippedHunkFailsOnlyThatHunkAndItsCopies) {
    if (!have_fixtures()) return;
    int caught = 0, harmless = 0;
    for (const char* f : {"cd_default.chd", "cd_cdzl.chd", "cd_plain.chd", "cd_huff.chd", "cd_zstd.chd",
                          "cd_cdzs.chd", "cd_hs32_cdzs.chd", "gd_cdlz_cdzl.chd"}) {
        std::string err;
        chd_ptr c = chd_open(fixture(f), err);
        ASSERT_TRUE(c) << f << ": " << err;
        const chd_header& h = chd_get_header(*c);
        // What the intact file decodes to, hunk by hunk; the damaged copies are measured against
        // it.
        std::vector<std::vector<uint8_t>> good(h.hunk_count, std::vector<uint8_t>(h.hunk_bytes));
        for (uint32_t i = 0; i < h.hunk_count; i++) ASSERT_EQ(chd_read_hunk(*c, i, good[i].data(), err), chd_err::none);
        // Per stored type: a hunk that others copy, if there is one.
        std::map<int, uint32_t> pick;
        // Source hunk to the hunks that copy it. For a copy, info.offset is a hunk number and not
        // a file position.
        std::map<uint32_t, std::vector<uint32_t>> copies;
        chd_hunk_info info;
        for (uint32_t i = 0; i < h.hunk_count; i++)
            if (chd_hunk_entry(*c, i, info) && info.type == CHD_HUNK_SELF) copies[uint32_t(info.offset)].push_back(i);
        // Picks one victim per stored type: the first hunk of the type, given up for the first one
        // that has copies. If hunks 3 and 9 share a type and only 9 is copied, 9 is taken. Types
        // above CHD_HUNK_NONE, such as copies, are passed over, since they have no bytes of their
        // own to flip.
        for (uint32_t i = 0; i < h.hunk_count; i++) {
            chd_hunk_entry(*c, i, info);
            if (info.type > CHD_HUNK_NONE) continue;
            if (!pick.count(info.type) || (copies.count(i) && !copies.count(pick[info.type]))) pick[info.type] = i;
        }
        ASSERT_FALSE(pick.empty()) << f;
        for (auto [type, victim] : pick) {
            SCOPED_TRACE(std::string(f) + ", hunk " + std::to_string(victim) + " of type " + std::to_string(type));
            chd_hunk_entry(*c, victim, info);
            std::string b = file_bytes(f);
            // Inverts the middle byte of the stored data: at offset 1000 with length 300 that is
            // byte 1150.
            b[size_t(info.offset + info.length / 2)] ^= char(0xFF);
            scratch s;
            chd_ptr d = chd_open(s.put("x.chd", b), err);
            // The copy must still open, because damage inside a hunk is to be reported when that
            // hunk is read.
            ASSERT_TRUE(d) << err;
            std::vector<uint8_t> buf(h.hunk_bytes);
            chd_err first = chd_read_hunk(*d, victim, buf.data(), err);
            if (first == chd_err::none) {
                ASSERT_EQ(buf, good[victim]) << "wrong data without an error";
                harmless++;
                continue;
            }
            ASSERT_EQ(first, chd_err::damaged) << err;
            EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
            caught++;
            // For a victim without copies this makes an empty list, and then only the victim may
            // fail.
            const auto& cp = copies[victim];
            // Reads the whole damaged file, the victim a second time included, so a failed hunk
            // must fail again and must not spoil the ones read after it.
            for (uint32_t i = 0; i < h.hunk_count; i++) {
                bool bad = i == victim || std::find(cp.begin(), cp.end(), i) != cp.end();
                chd_err r = chd_read_hunk(*d, i, buf.data(), err);
                ASSERT_EQ(r, bad ? chd_err::damaged : chd_err::none) << "hunk " << i << ": " << err;
                if (!bad) {
                    ASSERT_EQ(buf, good[i]) << "hunk " << i;
                }
            }
            EXPECT_EQ(chd_verify(*d, err), chd_err::damaged);
        }
    }
    // A floor on the flips that were detected, so that the harmless branch cannot swallow the
    // whole test.
    EXPECT_GE(caught, 12) << harmless << " flips were harmless";
}

TEST(ChdChecks, Crc16CheckValue) {
    // The published check value of the CRC-16 with polynomial 0x1021 and start value 0xFFFF. The
    // call passes no start value, so this also pins the default.
    EXPECT_EQ(chd_crc16("123456789", 9), 0x29B1);
    // The eight-byte path and the byte path agree.
    std::string s(1000, '\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = char(i * 131 + 7);
    // Has to equal the default start value, or the two results could not agree. Each call then
    // takes the last result as its start, which shows that a CRC can be carried on over pieces.
    uint16_t bytewise = 0xFFFF;
    for (char ch : s) bytewise = chd_crc16(&ch, 1, bytewise);
    EXPECT_EQ(chd_crc16(s.data(), s.size()), bytewise);
}

}  // namespace
