// The reader against the maker's images in every form: every sector equals
// the source track files, and a CHD reads exactly like the .gdi or .cue it
// was made from.
#include <algorithm>
#include <cstring>
#include <map>

#include "disc/discdata.h"
#include "disc/discimg_int.h"
#include "disc/discimg_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct source_track {
    discimg_track t;
    std::string raw;   // the .gdi's track file
};

// The disc as its .gdi describes it, with the bytes of each track file.
std::vector<source_track> source_of(const fixture_set& set) {
    std::vector<source_track> out;
    discimg_ptr img = open_image(set.gdi());
    if (!img) return out;
    for (int i = 0; i < discimg_track_count(img.get()); i++) {
        const discimg_track& t = *discimg_track_at(img.get(), i);
        out.push_back({t, get_file(*discimg_file_path(img.get(), t.file))});
    }
    return out;
}

// extended: tracks may be longer than the source's (see forms()).
void expect_same_table(const discimg* img, const std::vector<source_track>& src, bool extended = false) {
    ASSERT_EQ(discimg_track_count(img), int(src.size()));
    for (size_t i = 0; i < src.size(); i++) {
        const discimg_track& a = *discimg_track_at(img, int(i));
        const discimg_track& b = src[i].t;
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.start, b.start) << "track " << b.number;
        if (extended) {
            EXPECT_GE(a.length, b.length) << "track " << b.number;
        } else {
            EXPECT_EQ(a.length, b.length) << "track " << b.number;
        }
        EXPECT_EQ(a.is_data, b.is_data) << "track " << b.number;
        EXPECT_EQ(a.sector_size, b.sector_size) << "track " << b.number;
    }
}

// Every sector of every track, raw and as user data.
void expect_same_sectors(discimg* img, const std::vector<source_track>& src) {
    for (const source_track& s : src) {
        discimg_track t = *discimg_track_at(img, discimg_track_index(img, s.t.start));
        t.length = std::min(t.length, s.t.length);
        std::string raw = read_track(img, t, true, 100);
        ASSERT_EQ(raw.size(), s.raw.size()) << "track " << t.number;
        EXPECT_TRUE(raw == s.raw) << "raw sectors of track " << t.number << " differ";
        if (t.is_data) {
            EXPECT_TRUE(read_track(img, t, false, 77) == user_data(s.raw)) << "user data of track " << t.number;
        } else {
            std::string one(2048, '\0');
            EXPECT_EQ(discimg_read(img, t.start, 1, one.data(), false), -1);
            EXPECT_EQ(discimg_last_error(img), DISCIMG_ERR_RANGE);
        }
    }
}

struct form {
    std::string set, source_set, path, kind;
    bool extended = false;
};

std::vector<form> forms() {
    std::vector<form> out;
    fixture_set a = fixture("a"), multi = fixture("multi");
    out.push_back({"a", "a", a.gdi(), "gdi"});
    out.push_back({"a", "a", a.cue(), "cue"});
    for (const char* c : {"default", "cdlz", "cdzl", "cdfl", "none", "lzma", "zlib", "huff", "flac", "cdzs", "zstd"})
        out.push_back({"a", "a", a.chd(c), "chd"});
    out.push_back({"a-cue", "a", fixture("a-cue").chd(), "chd"});
    out.push_back({"multi", "multi", multi.gdi(), "gdi"});
    out.push_back({"multi", "multi", multi.cue(), "cue"});
    out.push_back({"multi", "multi", multi.chd(), "chd"});
    // From a .cue with audio tracks in the high-density area, chdman 0.251
    // stores the next track's pregap (zeros, or a data track's pregap
    // sectors) as frames of the track before it, without PAD: such tracks
    // are longer than the .gdi says, though every track starts at the same
    // address and holds the same sectors.
    out.push_back({"multi-cue", "multi", fixture("multi-cue").chd(), "chd", true});
    return out;
}

TEST(DiscImage, EveryFormReadsTheSourceSectorsAndWritesTheSameGameData) {
    if (fixture_dir().empty()) return;
    std::string tmp = test_temp_dir("discimg");
    std::map<std::string, std::vector<source_track>> sources;
    std::map<std::string, std::string> digest_of_set;
    int n = 0;
    for (const form& f : forms()) {
        SCOPED_TRACE(f.path);
        auto& src = sources[f.source_set];
        if (src.empty()) src = source_of(fixture(f.source_set));
        ASSERT_FALSE(src.empty());
        discimg_ptr img = open_image(f.path);
        ASSERT_TRUE(img);
        EXPECT_STREQ(discimg_kind(img.get()), f.kind.c_str());
        expect_same_table(img.get(), src, f.extended);
        expect_same_sectors(img.get(), src);

        // The game data file of each form: same size, same digest, and it
        // reads back as the same disc.
        std::string out = path_join(tmp, xprintf("%d.gwd", n++)), digest, err;
        ASSERT_EQ(discdata_write(img.get(), out, nullptr, &digest, err), 0) << err;
        EXPECT_EQ(file_size_u(out), int64_t(discdata_size_for(img.get())));
        auto [it, first] = digest_of_set.emplace(f.source_set, digest);
        if (!first && !f.extended) {
            EXPECT_EQ(digest, it->second) << "game data digest differs from the .gdi's";
        }
        std::string again;
        EXPECT_EQ(discdata_verify(out, nullptr, &again, err), 0) << err;
        EXPECT_EQ(again, digest);
        discimg_ptr data = open_image(out);
        ASSERT_TRUE(data);
        EXPECT_STREQ(discimg_kind(data.get()), "data");
        expect_same_table(data.get(), src, f.extended);
        expect_same_sectors(data.get(), src);
        data.reset();
        remove_file_u(out);
    }
    rm_rf(tmp);
}

// The gap after track 1 holds PAD frames in a CHD and nothing in the track
// files: neither form reads it.
TEST(DiscImage, GapsBetweenTracksAreNotOnTheDisc) {
    if (fixture_dir().empty()) return;
    fixture_set a = fixture("a");
    for (const std::string& path : {a.gdi(), a.cue(), a.chd(), a.chd("none"), fixture("a-cue").chd()}) {
        SCOPED_TRACE(path);
        discimg_ptr img = open_image(path);
        ASSERT_TRUE(img);
        const discimg_track& t1 = *discimg_track_at(img.get(), 0);
        const discimg_track& t2 = *discimg_track_at(img.get(), 1);
        const discimg_track& t3 = *discimg_track_at(img.get(), 2);
        EXPECT_EQ(t3.start, 45150u);
        std::string buf(2352 * 4, '\0');
        uint64_t gap = uint64_t(t1.start) + t1.length;
        EXPECT_LT(gap, t2.start);
        EXPECT_EQ(discimg_track_index(img.get(), gap), -1);
        EXPECT_EQ(discimg_read(img.get(), gap, 1, buf.data(), true), -1);
        EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_RANGE);
        // A read that runs off the end of track 2 into the gap fails there.
        uint64_t end2 = uint64_t(t2.start) + t2.length;
        EXPECT_EQ(discimg_read(img.get(), end2 - 2, 4, buf.data(), true), -1);
        EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_RANGE);
        EXPECT_EQ(discimg_read(img.get(), end2 - 2, 2, buf.data(), true), 0);
        EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_OK);
        EXPECT_EQ(discimg_read(img.get(), 45149, 1, buf.data(), true), -1);
        EXPECT_EQ(discimg_read(img.get(), uint64_t(t3.start) + t3.length, 1, buf.data(), true), -1);
        EXPECT_EQ(discimg_read(img.get(), (uint64_t(1) << 32) + t3.start, 1, buf.data(), true), -1);
    }
}

TEST(DiscImage, ChdMetadataIsCheckedEntryByEntry) {
    if (fixture_dir().empty()) return;
    const std::string meta = path_join(fixture_dir(), "meta");
    const std::string T2 = "TRACK:2 TYPE:AUDIO SUBTYPE:NONE ";
    const std::string HUGE = " TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1000000 PAD:0 PREGAP:1000000 PGTYPE:MODE1 "
                             "PGSUB:NONE POSTGAP:1000000";
    struct {
        const char* name;
        std::string message;   // after "<path>: "
    } cases[] = {
        {"chgt", "a CHD without CD or GD-ROM tracks"},
        {"frames", "bad track metadata: " + T2 +
                       "FRAMES:1000001 PAD:0 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        {"negative", "bad track metadata: " + T2 +
                         "FRAMES:44550 PAD:44250 PREGAP:-150 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"},
        // Two such entries take the running LBA to 6,000,000 before the third.
        {"lba", "bad track metadata: TRACK:3" + HUGE},
        {"type", "unsupported track type MODE2_FORM2"},
        {"raw", "not a CD/GD-ROM CHD (hunk size 4096)"},
    };
    for (const auto& c : cases) {
        std::string path = path_join(meta, std::string(c.name) + ".chd");
        EXPECT_EQ(open_error(path), path + ": " + c.message);
    }
    // GD-ROM entries win over CD entries in the same file.
    discimg_ptr both = open_image(path_join(meta, "both.chd"));
    ASSERT_TRUE(both);
    expect_same_table(both.get(), source_of(fixture("a")));
}

TEST(DiscImage, TheFormIsChosenByContentThenByName) {
    if (fixture_dir().empty()) return;
    std::string tmp = test_temp_dir("discimg-open");
    fixture_set a = fixture("a");
    std::string chd = get_file(a.chd());
    put_file(path_join(tmp, "disc.gdi"), chd);
    put_file(path_join(tmp, "disc.bin"), chd);
    put_file(path_join(tmp, "disc.iso"), get_file(a.gdi_track("track01.bin")));
    put_file(path_join(tmp, "text.CHD"), "3\n");
    put_file(path_join(tmp, "short.GWD"), "GRWL");
    put_file(path_join(tmp, "short.cue"), "REM");
    discimg_ptr src = open_image(a.gdi());
    std::string err;
    ASSERT_EQ(discdata_write(src.get(), path_join(tmp, "data.gdi"), nullptr, nullptr, err), 0) << err;
    ASSERT_EQ(discdata_write(src.get(), path_join(tmp, "data.chd"), nullptr, nullptr, err), 0) << err;

    struct {
        const char* name;
        const char* kind;      // opens as this kind, or
        std::string message;   // fails with this message
    } cases[] = {
        {"disc.gdi", "chd", ""},
        {"disc.bin", "chd", ""},
        {"data.gdi", "data", ""},
        {"missing.gdi", nullptr, "cannot open $"},
        {"disc.iso", nullptr, "$: not a .gdi, .cue or .chd disc image"},
        {"text.CHD", nullptr, "$: not a readable CHD ("},
        {"data.chd", nullptr, "$: not a readable CHD ("},   // a .chd name is never looked into
        {"short.GWD", nullptr, "$ is damaged: it is shorter than its header"},
        {"short.cue", nullptr, "$: no tracks"},
    };
    for (const auto& c : cases) {
        std::string path = path_join(tmp, c.name);
        SCOPED_TRACE(path);
        err = "stale";
        discimg_ptr img = discimg_open(path, err);
        if (c.kind) {
            ASSERT_TRUE(img) << err;
            EXPECT_STREQ(discimg_kind(img.get()), c.kind);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(img);
            std::string want = c.message;
            want.replace(want.find('$'), 1, path);
            EXPECT_EQ(err.substr(0, want.size()), want);
            if (want.back() != '(') {
                EXPECT_EQ(err, want);
            }
        }
    }
    EXPECT_FALSE(discimg_open("", err));
    EXPECT_EQ(err, "no disc image given");

    // Null images are allowed everywhere.
    EXPECT_STREQ(discimg_kind(nullptr), "");
    EXPECT_EQ(discimg_track_count(nullptr), 0);
    EXPECT_EQ(discimg_track_at(nullptr, 0), nullptr);
    EXPECT_EQ(discimg_track_index(nullptr, 150), -1);
    EXPECT_EQ(discimg_file_count(nullptr), 0);
    EXPECT_EQ(discimg_file_path(nullptr, 0), nullptr);
    EXPECT_EQ(discimg_last_error(nullptr), 1);

    // A CHD is its own only file.
    discimg_ptr c = open_image(a.chd());
    ASSERT_TRUE(c);
    EXPECT_EQ(discimg_file_count(c.get()), 1);
    EXPECT_EQ(*discimg_file_path(c.get(), 0), a.chd());
    EXPECT_EQ(discimg_file_path(c.get(), 1), nullptr);
    EXPECT_EQ(discimg_track_at(c.get(), 3), nullptr);
    EXPECT_EQ(discimg_track_at(c.get(), -1), nullptr);
    rm_rf(tmp);
}

TEST(DiscImage, StatisticsCountRequestsAndReset) {
    if (fixture_dir().empty()) return;
    for (const std::string& path : {fixture("a").gdi(), fixture("a").chd()}) {
        discimg_ptr img = open_image(path);
        ASSERT_TRUE(img);
        discimg_times_take(nullptr);
        std::string buf(2352 * 200, '\0');
        ASSERT_EQ(discimg_read(img.get(), 45150, 200, buf.data(), true), 0);
        ASSERT_EQ(discimg_read(img.get(), 45150, 0, buf.data(), true), 0);
        discimg_times t;
        discimg_times_take(&t);
        EXPECT_EQ(t.requests, 2u);
        EXPECT_GT(t.read_ticks, 0u);
        discimg_times_take(&t);
        EXPECT_EQ(t.requests, 0u);
        EXPECT_EQ(t.read_ticks, 0u);
    }
}

}  // namespace

namespace {

TEST(DiscImage, NamesAreConvertedStrictly) {
    struct {
        const char* bytes;
        std::u16string units;   // empty: not valid UTF-8
    } cases[] = {
        {"track01.bin", u"track01.bin"},
        {"Spiel \xC3\xA9\xE2\x82\xAC", u"Spiel \u00E9\u20AC"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"\xC0\xAF", u""},              // overlong '/'
        {"\xE0\x80\xAF", u""},          // overlong, three bytes
        {"\xED\xA0\x80", u""},          // a surrogate
        {"\xF4\x90\x80\x80", u""},      // past U+10FFFF
        {"caf\xE9", u""},               // Latin-1
        {"\xE2\x82", u""},              // cut short
        {"\x80", u""},
    };
    for (const auto& c : cases) {
        std::u16string out;
        bool ok = discimg_utf8_to_utf16(c.bytes, out);
        EXPECT_EQ(ok, !c.units.empty()) << c.bytes;
        if (ok) {
            EXPECT_TRUE(out == c.units) << c.bytes;
        }
    }
}

TEST(DiscImage, FilesOpenByTheirUtf8Names) {
    const std::string dir = test_temp_dir("discimg-names");
    const std::string name = path_join(dir, "D2 \xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF.gdi");
    put_file(name, "x");
    EXPECT_TRUE(discimg_fopen(name, "rb"));
    EXPECT_FALSE(discimg_fopen(path_join(dir, "none.gdi"), "rb"));
    EXPECT_FALSE(discimg_fopen("", "rb"));
    // A long name with a non-ASCII letter in 250-byte folders.
    std::string deep = dir;
    const std::string part = "\xC3\xA9" + std::string(248, 'd');
    while (deep.size() < 1100) {
        deep = path_join(deep, part);
        ASSERT_EQ(mkdir_p(deep), 0);
    }
    std::string longest = path_join(deep, "t.bin");
    file_ptr made(ufopen(longest, "wb"));
    ASSERT_TRUE(made);
    made.reset();
#ifdef _WIN32
    // Past the 1,024 units of the wide call it fails rather than falling
    // back to a name in the system's code page.
    EXPECT_FALSE(discimg_fopen(longest, "rb"));
    put_file(path_join(path_join(dir, part), "t.bin"), "x");
    EXPECT_TRUE(discimg_fopen(path_join(path_join(dir, part), "t.bin"), "rb"));
    // Names past MAX_PATH go to the system in the long-path form
    // (path_long_form); Wine has no such limit, so this shows only that
    // ASCII names take that way too and come to no harm.
    const std::string ascii = path_join(path_join(dir, std::string(150, 'a') + "/" + std::string(150, 'b')), "t.bin");
    ASSERT_EQ(mkdir_p(path_dir(ascii)), 0);
    put_file(ascii, "x");
    EXPECT_TRUE(discimg_fopen(ascii, "rb"));
#else
    // Names are bytes here: any length the system takes, and bytes that are
    // not UTF-8 (an old image's Latin-1 name).
    EXPECT_TRUE(discimg_fopen(longest, "rb"));
    const std::string latin1 = path_join(dir, "caf\xE9.bin");
    put_file(latin1, "x");
    EXPECT_TRUE(discimg_fopen(latin1, "rb"));
#endif
    rm_rf(dir);
}

// A sheet is a few KB; past 1 MiB the file is no sheet, whatever it holds.
TEST(DiscImage, SheetsPastOneMebibyteAreRefused) {
    const std::string dir = test_temp_dir("discimg-big");
    put_file(path_join(dir, "t1.bin"), sector_bytes(4, 1));
    const std::string gdi = "1\n1 0 4 2352 t1.bin 0\n";
    const std::string cue = "FILE t1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
    struct {
        const char* name;
        std::string text;
        bool opens;
    } cases[] = {
        {"at.gdi", gdi + std::string((1 << 20) - gdi.size(), '\n'), true},
        {"past.gdi", gdi + std::string((1 << 20) - gdi.size() + 1, '\n'), false},
        {"at.cue", cue + std::string((1 << 20) - cue.size(), '\n'), true},
        {"past.cue", std::string((1 << 20) + 1, '\n') + cue, false},
    };
    for (const auto& c : cases) {
        const std::string path = path_join(dir, c.name);
        put_file(path, c.text);
        std::string err;
        discimg_ptr img = discimg_open(path, err);
        EXPECT_EQ(bool(img), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(err, path + ": not a .gdi, .cue or .chd disc image");
        }
    }
    rm_rf(dir);
}

#ifndef _WIN32
// What is no regular file ends in one sentence at once: an open of a FIFO
// would wait for a writer for ever, and a device never ends.
TEST(DiscImage, FifosDevicesAndFoldersAreRefusedAtOnce) {
    const std::string dir = test_temp_dir("discimg-special");
    const std::string base = dir + "/";
    put_file(base + "t1.bin", sector_bytes(4, 1));
    ASSERT_EQ(mkfifo((base + "fifo.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkdir_p(base + "folder.bin"), 0);
    ASSERT_EQ(symlink("/dev/zero", (base + "zero.bin").c_str()), 0);
    struct {
        const char* name;
        const char* made;      // "fifo", "dir", a link to this target, or else the sheet's text
        std::string message;   // "$" stands for the image's path
    } cases[] = {
        {"fifo.gdi", "fifo", "cannot open $"},
        {"fifo.cue", "fifo", "cannot open $"},
        {"fifo.chd", "fifo", "$: not a readable CHD (the file cannot be opened)"},
        {"fifo.gwd", "fifo", "cannot open $"},
        {"folder.gdi", "dir", "cannot open $"},
        {"folder.cue", "dir", "cannot open $"},
        {"zero.gdi", "/dev/zero", "cannot open $"},
        {"random.cue", "/dev/urandom", "cannot open $"},
        {"null.gdi", "/dev/null", "cannot open $"},
        // Regular to fstat, but no read succeeds.
        {"mem.gdi", "/proc/self/mem", "cannot read $"},
        {"mem.gwd", "/proc/self/mem", "cannot read $"},
        // Regular and of size 0 to fstat, yet 8 bytes for every page of the
        // address space: reading stops at 1 MiB.
        {"pagemap.cue", "/proc/self/pagemap", "$: not a .gdi, .cue or .chd disc image"},
        {"fifo-track.gdi", "1\n1 0 4 2352 fifo.bin 0\n", "cannot open track 1 file " + base + "fifo.bin"},
        {"folder-track.gdi", "1\n1 0 4 2352 folder.bin 0\n", "cannot open track 1 file " + base + "folder.bin"},
        {"zero-track.gdi", "1\n1 0 4 2352 zero.bin 0\n", "cannot open track 1 file " + base + "zero.bin"},
        {"fifo-track.cue", "FILE t1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                           "FILE fifo.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         "cannot open track 2 file " + base + "fifo.bin"},
        {"folder-track.cue", "FILE folder.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
         "cannot open track 1 file " + base + "folder.bin"},
    };
    for (const auto& c : cases) {
        const std::string path = base + c.name, how = c.made;
        if (how == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (how == "dir") {
            ASSERT_EQ(mkdir_p(path), 0);
        } else if (how[0] == '/') {
            ASSERT_EQ(symlink(how.c_str(), path.c_str()), 0);
        } else {
            put_file(path, how);
        }
        std::string want = c.message;
        if (size_t at = want.find('$'); at != std::string::npos) want.replace(at, 1, path);
        EXPECT_EQ(open_error(path), want);
    }
    rm_rf(dir);
}

// A read that fails is a failure, never the end of the sheet. (A stream
// opened for writing fails every read here; the C runtime of Windows reads
// nothing from it without marking an error.)
TEST(DiscImage, ASheetThatCannotBeReadSaysSo) {
    const std::string dir = test_temp_dir("discimg-sheet");
    const std::string path = path_join(dir, "d.cue");
    put_file(path, "REM\n");
    discimg_sheet s;
    s.path = path;
    s.f = file_ptr(ufopen(path, "wb"));   // opened for writing: every read fails
    ASSERT_TRUE(s.f);
    std::string line, err;
    EXPECT_FALSE(discimg_sheet_line(s, line, err));
    EXPECT_EQ(err, "cannot read " + path);
    s.f.reset();
    rm_rf(dir);
}
#endif

}  // namespace
