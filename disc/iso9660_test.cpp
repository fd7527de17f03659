/*
 * Runs the listing, lookup and streaming calls on prepared disc images and compares names, sizes
 * and hashes with recorded text. The hostile tests load one plain track into memory, patch its
 * directory records, write it to a temporary folder beside copies of the other tracks and list the
 * result through the same public calls. An edit must either fail with the exact message and an
 * empty list, or end or shorten a directory without an error.
 */
#include "disc/iso9660.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/sha256.h"
#include "disc/discimg_test_util.h"

static std::string iso_dir() {
    const char* d = getenv("TUNDREL_ISO_FIXTURES");
    if (!d || !*d) {
        // ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on with
        // an empty folder name.
        ADD_FAILURE() << "TUNDREL_ISO_FIXTURES is not set: run the disc tests through ctest";
        return std::string();
    }
    return host_path(d);
}

// The reader's own constant is private to its source file. The hostile tests compare the whole
// sentence, so both copies have to change together.
static const char DAMAGED[] = "The image's file system could not be read (a damaged or incomplete image).";

// Hashes the pieces in the order they arrive. calls counts the callbacks, which tells a stream
// that passed nothing from one that passed an empty piece.
static std::string file_sha(discimg* img, const disc_file& f, int* calls = nullptr) {
    sha256_ctx c;
    EXPECT_EQ(sha256_init(c), 0);
    int rc = disc_stream(img, f, [&](const uint8_t* b, size_t n) {
        if (calls) ++*calls;
        sha256_update(c, b, n);
        return 0;
    });
    EXPECT_EQ(rc, 0) << f.path;
    std::string hex;
    sha256_final(c, hex);
    return hex;
}

// Our listing and hashes, in the oracle's "path|size|sha256" lines.
static std::string listing(const std::string& image) {
    std::string err;
    discimg_ptr img = discimg_open(image, err);
    EXPECT_TRUE(img) << image << ": " << err;
    // EXPECT does not stop the function, and ASSERT can't be used where a value is returned, so a
    // null image has to be turned away by hand.
    if (!img) return {};
    std::vector<disc_file> files;
    EXPECT_EQ(disc_list_files(img.get(), files, err), 0) << image << ": " << err;
    std::string out;
    for (const disc_file& f : files) out += xprintf("%s|%u|%s\n", f.path.c_str(), f.size, file_sha(img.get(), f).c_str());
    return out;
}

// What xorriso lists and sha256sum hashes of the files xorriso extracts
// (the maker's records for the two-track file system).
TEST(Iso9660, ListAndHashesEqualTheOracle) {
    std::string fx = iso_dir();
    struct {
        const char* oracle;
        const char* image;
    } cases[] = {
        {"maker", "maker/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"},
        {"maker", "maker/cue/d2 (Disc 1).cue"},
        {"maker", "maker/chd/d2 (Disc 1).chd"},
        {"maker", "maker/chd-cdzl/d2 (Disc 1).chd"},
        {"multi", "multi/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"},
        {"direct", "direct/plain/disc.gdi"},
        {"direct", "direct/raw/disc.gdi"},
    };
    for (const auto& c : cases) {
        std::string oracle = get_file(path_join(path_join(fx, c.oracle), "oracle.txt"));
        // Guards against an empty or cut-off oracle, with which the comparison below would prove
        // little.
        ASSERT_GT(oracle.size(), 100u);
        // The four maker images share one oracle, so the gdi, cue and both chd forms must give the
        // same text, line order included.
        EXPECT_EQ(listing(path_join(fx, c.image)), oracle) << c.image;
    }
}

TEST(Iso9660, LookupOrderAndStreaming) {
    std::string err;
    discimg_ptr img = discimg_open(path_join(iso_dir(), "direct/plain/disc.gdi"), err);
    ASSERT_TRUE(img) << err;
    std::vector<disc_file> files;
    ASSERT_EQ(disc_list_files(img.get(), files, err), 0) << err;
    // Capitals sort before lower case; names keep quotes, backslashes and
    // control bytes as they are on the disc.
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    std::vector<std::string> want = {"A/lower.txt", "B/EMPTY.BIN", "B/TWO.BIN", "C/D/E/DEEP.BIN", "README",
                                     "back\\slash.txt", "ctl\x01x.txt", "q\"uote.txt"};
    EXPECT_EQ(paths, want);
    ASSERT_TRUE(disc_find(files, "a/LOWER.TXT"));
    EXPECT_EQ(disc_find(files, "a/LOWER.TXT")->path, "A/lower.txt");
    // A lookup has to match the whole path: neither a missing last letter nor the dot that the
    // listing dropped is forgiven.
    EXPECT_FALSE(disc_find(files, "A/lower.tx"));
    EXPECT_FALSE(disc_find(files, "README."));

    const disc_file* empty = disc_find(files, "B/EMPTY.BIN");
    ASSERT_TRUE(empty);
    int calls = 0;
    EXPECT_EQ(file_sha(img.get(), *empty, &calls), sha256_mem("", 0));
    // A size of 0 never enters the streaming loop, so the hash above is that of no bytes at all.
    EXPECT_EQ(calls, 0);

    const disc_file* two = disc_find(files, "B/TWO.BIN");
    ASSERT_TRUE(two);
    // Whatever non-zero value the callback returns, the caller sees -2; the 7 itself is not passed
    // on.
    EXPECT_EQ(disc_stream(img.get(), *two, [](const uint8_t*, size_t) { return 7; }), -2);
    disc_file gone = *two;
    // A copy with an address far beyond the disc, so the very first sector read fails before the
    // callback runs.
    gone.fad = 0x7FFFFF00;
    EXPECT_EQ(disc_stream(img.get(), gone, [](const uint8_t*, size_t) { return 0; }), -1);
}

TEST(Iso9660, LargeFilesStreamIn512KiBPieces) {
    std::string err;
    discimg_ptr img = discimg_open(path_join(iso_dir(), "maker/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"), err);
    ASSERT_TRUE(img) << err;
    std::vector<disc_file> files;
    ASSERT_EQ(disc_list_files(img.get(), files, err), 0) << err;
    const disc_file* big = nullptr;
    // Picks the largest file that takes exactly two pieces: more than 512 KiB, so that a second
    // one is needed, and at most 1 MiB, so that no third one is.
    for (const auto& f : files)
        if (f.size > 524288 && f.size <= 2 * 524288 && (!big || f.size > big->size)) big = &f;
    ASSERT_TRUE(big) << "no file between 512 KiB and 1 MiB";
    std::vector<size_t> sizes;
    disc_stream(img.get(), *big, [&](const uint8_t*, size_t n) {
        sizes.push_back(n);
        return 0;
    });
    EXPECT_EQ(sizes, (std::vector<size_t>{524288, big->size - 524288u}));
}

// ---- hostile file systems: the genisoimage volume with its records altered

namespace {
struct iso_edit {
    std::string bytes;   // the track's user data, from LBA 45000
    uint32_t rd32(size_t at) const {
        uint32_t v;
        memcpy(&v, &bytes[at], 4);
        return v;
    }
    // Both byte orders, as ISO 9660 stores them.
    void wr32(size_t at, uint32_t v) {
        memcpy(&bytes[at], &v, 4);
        // The high byte goes first here: 45000 is 0xAFC8, so the field's eight bytes are C8 AF 00
        // 00 00 00 AF C8.
        for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = char(v >> (24 - 8 * i));
    }
    // The track starts at LBA 45000, so LBA 45016 is at byte 32768. The subtraction is unsigned:
    // lba must not be below 45000.
    size_t off(uint32_t lba) const { return size_t(lba - 45000) * 2048; }
    // The root's record lies inside the volume descriptor, 156 bytes into sector 16, and not in a
    // directory.
    size_t root() const { return 16 * 2048 + 156; }
    // The record named name in the directory at lba; npos when absent.
    size_t record(uint32_t dir_lba, const std::string& name) const {
        // Searches the directory's first sector only and stops at the first zero length byte.
        size_t at = off(dir_lba), end = at + 2048;
        while (at < end && bytes[at]) {
            uint8_t len = bytes[at], nl = bytes[at + 32];
            std::string n = bytes.substr(at + 33, nl);
            // Accepts the name with its version or without it; the dot stays, so "README" alone
            // would not find "README.;1".
            if (n == name || n.substr(0, n.find(';')) == name) return at;
            at += len;
        }
        return std::string::npos;
    }
    uint32_t root_lba() const { return rd32(root() + 2); }
};
}  // namespace

static iso_edit load_direct() {
    iso_edit e;
    e.bytes = get_file(path_join(iso_dir(), "direct/plain/track03.iso"));
    return e;
}

static int list_edited(const iso_edit& e, std::vector<disc_file>& files, std::string& err) {
    std::string dir = test_temp_dir("iso-hostile");
    std::string src = path_join(iso_dir(), "direct/plain");
    for (const char* t : {"track01.bin", "track02.raw", "disc.gdi"})
        EXPECT_EQ(copy_file_u(path_join(src, t), path_join(dir, t)), 0);
    put_file(path_join(dir, "track03.iso"), e.bytes);
    discimg_ptr img = discimg_open(path_join(dir, "disc.gdi"), err);
    EXPECT_TRUE(img) << err;
    // Neither 0 nor -1, so a caller that expects either result fails too.
    if (!img) return 99;
    int rc = disc_list_files(img.get(), files, err);
    rm_rf(dir);
    return rc;
}

TEST(Iso9660, HostileDirectoriesFailTheListing) {
    struct hostile {
        const char* what;
        void (*edit)(iso_edit&);
    } cases[] = {
        {"a directory pointing back at the root",
         [](iso_edit& e) {
             // Goes from the root to C and on to D's record inside it. With D's extent set to the
             // root's, the walk reaches an address that is already in seen.
             size_t d = e.record(e.rd32(e.record(e.root_lba(), "C") + 2), "D");
             e.wr32(d + 2, e.root_lba());
         }},
        {"a directory past the end of the disc",
         [](iso_edit& e) { e.wr32(e.record(e.root_lba(), "B") + 2, 0x7FFFFFF0); }},
        {"a root of a gigabyte", [](iso_edit& e) { e.wr32(e.root() + 10, 1u << 30); }},
        {"a directory just above 4 MiB", [](iso_edit& e) { e.wr32(e.record(e.root_lba(), "A") + 10, (4u << 20) + 1); }},
        {"a name longer than its record",
         [](iso_edit& e) { e.bytes[e.record(e.root_lba(), "README.;1") + 32] = char(200); }},
        {"a file whose address does not fit a frame address",
         [](iso_edit& e) { e.wr32(e.record(e.root_lba(), "README.;1") + 2, 0xFFFFFFF0u); }},
        {"more files than any disc holds",
         [](iso_edit& e) {
             // Two directories of 4 MiB each, packed with the shortest file
             // records, appended to the track.
             std::string rec(34, '\0');
             // The shortest record the walk accepts: 33 fixed bytes and a name of one. The zero
             // flags make it a file.
             rec[0] = 34;
             rec[32] = 1;
             rec[33] = 'X';
             std::string sector;
             while (sector.size() + 34 <= 2048) sector += rec;
             // 60 records take 2,040 bytes and the last 8 are padding. One directory of 2,048 such
             // sectors gives 122,880 files, under the limit of 200,000; two give 245,760.
             sector.resize(2048, '\0');
             for (const char* name : {"A", "B"}) {
                 // Taken before the sectors are appended, so it is the address of the first of
                 // them.
                 uint32_t lba = uint32_t(45000 + e.bytes.size() / 2048);
                 for (int i = 0; i < 2048; ++i) e.bytes += sector;
                 size_t r = e.record(e.root_lba(), name);
                 e.wr32(r + 2, lba);
                 // Exactly 4 MiB still passes the directory size limit, so the file count is what
                 // ends the walk.
                 e.wr32(r + 10, 4u << 20);
             }
         }},
    };
    for (const hostile& h : cases) {
        iso_edit e = load_direct();
        // The edits index straight into the bytes, so an unread fixture has to stop the test
        // first.
        ASSERT_GT(e.bytes.size(), 20u * 2048);
        h.edit(e);
        std::vector<disc_file> files;
        std::string err;
        EXPECT_EQ(list_edited(e, files, err), -1) << h.what;
        EXPECT_EQ(err, DAMAGED) << h.what;
        EXPECT_TRUE(files.empty()) << h.what;
    }
}

// Records the walk reads past without an error: the directory just ends
// early (verification then finds the files missing).
TEST(Iso9660, ShortAndZeroRecordsEndOrPadADirectory) {
    iso_edit e = load_direct();
    size_t a = e.record(e.root_lba(), "A");
    e.bytes[a] = 20;   // too short to be a record: the root ends here
    std::vector<disc_file> files;
    std::string err;
    ASSERT_EQ(list_edited(e, files, err), 0) << err;
    // A comes before the other entries of the root, so nothing had been listed when the walk
    // stopped.
    EXPECT_TRUE(files.empty());

    e = load_direct();
    size_t readme = e.record(e.root_lba(), "README.;1");
    e.bytes[readme] = 0;   // padding: the rest of the sector is skipped
    files.clear();
    ASSERT_EQ(list_edited(e, files, err), 0) << err;
    EXPECT_FALSE(disc_find(files, "README"));
    // A was walked before the README record was reached, so its file stays in the list.
    EXPECT_TRUE(disc_find(files, "A/lower.txt"));
}
