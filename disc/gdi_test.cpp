// The .gdi track list, and the reads every file-based image shares.
#include <cstring>

#include "disc/discimg_test_util.h"

namespace {

// Track files of 10, 5 and 20 sectors and one of 8 sectors of 2,048 bytes.
std::string track_folder() {
    // The files differ in size, so the length of a track shows which file it was read from. One
    // name holds a space, for the line that puts its name in quotes.
    std::string dir = test_temp_dir("gdi");
    put_file(path_join(dir, "track 1.bin"), sector_bytes(10, 1));
    put_file(path_join(dir, "t2.raw"), sector_bytes(5, 2));
    put_file(path_join(dir, "t3.bin"), sector_bytes(20, 3));
    put_file(path_join(dir, "cooked.iso"), sector_bytes(8, 4, 2048));
    return dir;
}

// A case holds a name, the text of the sheet, the expected message and the expected tracks, each
// as number, start, length, data flag, sector size and file offset. The start is the line's LBA
// plus 150, so 45000 is expected as 45150. The length has no field in the line and follows from
// the file's size. The third word of a line sets the data flag: 4 gives 1, while 0 and 1 give 0.
TEST(Gdi, TrackLinesAndTheirRefusals) {
    // The declared count limits how many track lines are read, and the message repeats it as
    // parsed: an empty sheet gives -1 and a count too big for int gives 2147483647. A count of 0
    // is refused although a track line follows it.
    const std::string dir = track_folder();
    // The message for a missing track file holds its path, so the folder is kept here with its
    // separator, ready for the name.
    const std::string base = dir + PATH_SEP;
    // Track 2 ends at 160 + 5 = 165 and track 3 starts at 45150, so a gap between tracks has to be
    // accepted.
    const std::string three = "3\n1 0 4 2352 \"track 1.bin\" 0\n2 10 0 2352 t2.raw 0\n3 45000 4 2352 t3.bin 0\n";
    // "$" in a message stands for the sheet's path; an empty message: it opens.
    const std::vector<sheet_case> cases = {
        {"quoted name with spaces", three, "",
         {{1, 150, 10, 1, 2352, 0}, {2, 160, 5, 0, 2352, 0}, {3, 45150, 20, 1, 2352, 0}}},
        {"lines after the last declared track are ignored", three + "4 46000 4 2352 nothing.bin 0\nnonsense\n", "",
         {{1, 150, 10, 1, 2352, 0}, {2, 160, 5, 0, 2352, 0}, {3, 45150, 20, 1, 2352, 0}}},
        {"blank lines, spaces, CR LF, no offset", "\r\n  2 \r\n\r\n\t1 0 4 2352 t3.bin\r\n 2 600 1 2352 t2.raw 0  \r\n",
         "", {{1, 150, 20, 1, 2352, 0}, {2, 750, 5, 0, 2352, 0}}},
        {"offset into the file", "1\n1 0 4 2352 t3.bin 4704\n", "", {{1, 150, 18, 1, 2352, 4704}}},
        {"offset at the end of the file", "1\n1 0 4 2352 t3.bin 47040\n", "", {{1, 150, 0, 1, 2352, 47040}}},
        {"2048-byte sectors", "1\n1 0 4 2048 cooked.iso 0\n", "", {{1, 150, 8, 1, 2048, 0}}},
        {"a byte-order mark, LF", "\xEF\xBB\xBF" "1\n1 0 4 2352 t3.bin 0\n", "", {{1, 150, 20, 1, 2352, 0}}},
        {"a byte-order mark, CR LF", "\xEF\xBB\xBF" "2\r\n1 0 4 2352 t3.bin 0\r\n2 600 0 2352 t2.raw 0\r\n", "",
         {{1, 150, 20, 1, 2352, 0}, {2, 750, 5, 0, 2352, 0}}},
        {"a byte-order mark after the first line", "1\n\xEF\xBB\xBF" "1 0 4 2352 t3.bin 0\n",
         "bad track line in $: \xEF\xBB\xBF" "1 0 4 2352 t3.bin 0", {}},
        {"unterminated quote", "1\n1 0 4 2352 \"track 1.bin 0\n", "bad track line in $: 1 0 4 2352 \"track 1.bin 0",
         {}},
        {"sector size 2340", "1\n1 0 4 2340 t3.bin 0\n", "bad track line in $: 1 0 4 2340 t3.bin 0", {}},
        {"empty quoted name", "1\n1 0 4 2352 \"\" 0\n", "bad track line in $: 1 0 4 2352 \"\" 0", {}},
        {"track number 0", "1\n0 0 4 2352 t3.bin 0\n", "bad track line in $: 0 0 4 2352 t3.bin 0", {}},
        {"track number 100", "1\n100 0 4 2352 t3.bin 0\n", "bad track line in $: 100 0 4 2352 t3.bin 0", {}},
        {"negative LBA", "1\n1 -150 4 2352 t3.bin 0\n", "bad track line in $: 1 -150 4 2352 t3.bin 0", {}},
        {"LBA near 2^32", "1\n1 4294967290 4 2352 t3.bin 0\n", "bad track line in $: 1 4294967290 4 2352 t3.bin 0",
         {}},
        {"track end past 2^32", "1\n1 4294967140 4 2352 t3.bin 0\n",
         "bad track line in $: 1 4294967140 4 2352 t3.bin 0", {}},
        {"LBA past 64 bits", "1\n1 99999999999999999999999 4 2352 t3.bin 0\n",
         "bad track line in $: 1 99999999999999999999999 4 2352 t3.bin 0", {}},
        {"negative offset", "1\n1 0 4 2352 t3.bin -2352\n", "bad track line in $: 1 0 4 2352 t3.bin -2352", {}},
        {"a word after the offset", "1\n1 0 4 2352 t3.bin 0 x\n", "bad track line in $: 1 0 4 2352 t3.bin 0 x", {}},
        {"no file name", "1\n1 0 4 2352\n", "bad track line in $: 1 0 4 2352", {}},
        {"LBA not a number", "1\n1 zero 4 2352 t3.bin 0\n", "bad track line in $: 1 zero 4 2352 t3.bin 0", {}},
        {"missing track file", "2\n1 0 4 2352 t3.bin 0\n2 600 0 2352 gone.raw 0\n",
         "cannot open track 2 file " + base + "gone.raw", {}},
        {"fewer tracks than declared", "3\n1 0 4 2352 t3.bin 0\n2 600 0 2352 t2.raw\n", "$: expected 3 tracks, found 2",
         {}},
        {"empty file", "", "$: expected -1 tracks, found 0", {}},
        {"declared zero", "0\n1 0 4 2352 t3.bin 0\n", "$: expected 0 tracks, found 0", {}},
        {"absurd count", "1000000000\n1 0 4 2352 t3.bin 0\n", "$: expected 1000000000 tracks, found 1", {}},
        {"count past int", "99999999999999\n1 0 4 2352 t3.bin 0\n", "$: expected 2147483647 tracks, found 1", {}},
    };
    // The offset cases count in sectors: 4704 is 2 x 2352 and leaves 18 of the 20 in t3.bin, and
    // 47040 is 20 x 2352 and leaves a track of length 0 that still opens. The range cases include
    // the added 150: 4294967290 + 150 passes 2^32 at once, while 4294967140 + 150 = 4294967290
    // still fits and only the 20 sectors after it go past.
    expect_sheet_cases(dir, "gdi", cases);
    rm_rf(dir);
}

// The limit is tried from both sides: a sheet that declares 100 tracks is refused with 99 found,
// and the same track lines under a count of 99 open.
TEST(Gdi, ReadingStopsAtNinetyNineTracks) {
    const std::string dir = track_folder();
    std::string text = "100\n";
    // The hundredth line repeats number 99, because 100 is a bad track number and would bring a
    // different message. Starts are 10 sectors apart and t2.raw holds 5, so the tracks don't
    // overlap.
    for (int i = 1; i <= 100; i++) text += xprintf("%d %d 0 2352 t2.raw 0\n", i > 99 ? 99 : i, i * 10);
    std::string path = path_join(dir, "many.gdi");
    put_file(path, text);
    EXPECT_EQ(open_error(path), path + ": expected 100 tracks, found 99");
    // All 99 tracks of one file share one file entry.
    put_file(path, "99\n" + text.substr(text.find('\n') + 1));
    // The sheet still has 100 track lines; the last one lies beyond the declared 99 and is
    // ignored.
    discimg_ptr img = open_image(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(discimg_track_count(img.get()), 99);
    EXPECT_EQ(discimg_file_count(img.get()), 1);
    rm_rf(dir);
}

// The last argument of discimg_read picks the form: true gives 2,352 bytes per sector, false the
// 2,048 bytes of user data. A request that can't be met in full returns -1, and discimg_last_error
// then gives the reason.
TEST(Gdi, SectorsComeOutInTheCallersForm) {
    const std::string dir = test_temp_dir("gdi-read");
    // Track 1: Mode 1 and Mode 2 sectors; track 2 (audio) right after it;
    // track 3 of 2,048-byte sectors; track 4 of 2,336-byte sectors.
    std::string t1 = sector_bytes(4, 11);
    // Byte 15 of a raw sector is its mode. It is set by hand for sectors 1 to 3, since the place
    // of the user data depends on it.
    t1[2352 * 1 + 15] = 1;
    t1[2352 * 2 + 15] = 2;
    t1[2352 * 3 + 15] = 2;
    std::string t2 = sector_bytes(3, 12), t3 = sector_bytes(2, 13, 2048), t4 = sector_bytes(2, 14, 2336);
    put_file(path_join(dir, "t1.bin"), t1);
    put_file(path_join(dir, "t2.raw"), t2);
    put_file(path_join(dir, "t3.iso"), t3);
    put_file(path_join(dir, "t4.bin"), t4);
    std::string gdi = path_join(dir, "d.gdi");
    // With 150 added, track 1 covers 150-153, track 2 154-156, track 3 250-251 and track 4
    // 350-351. The reads below use these numbers; 157-249 is a gap.
    put_file(gdi, "4\n1 0 4 2352 t1.bin 0\n2 4 0 2352 t2.raw 0\n3 100 4 2048 t3.iso 0\n4 200 4 2336 t4.bin 0\n");
    discimg_ptr img = open_image(gdi);
    ASSERT_TRUE(img);
    discimg* p = img.get();
    // Room for 16 raw sectors; the longest read below asks for 5.
    std::string buf(2352 * 16, 'x');

    // User data of Mode 1 at 16, of Mode 2 (byte 15 = 2) at 24.
    ASSERT_EQ(discimg_read(p, 150, 4, buf.data(), false), 0);
    // User data is packed 2,048 bytes apart in the buffer, wherever it lay in its sector.
    EXPECT_EQ(buf.substr(0, 2048), t1.substr(16, 2048));
    EXPECT_EQ(buf.substr(2048, 2048), t1.substr(2352 + 16, 2048));
    EXPECT_EQ(buf.substr(4096, 2048), t1.substr(2 * 2352 + 24, 2048));
    // A raw read across the end of track 1 into track 2 returns both.
    ASSERT_EQ(discimg_read(p, 152, 5, buf.data(), true), 0);
    // 152 is sector 2 of track 1, so the last two sectors of t1 come first and the three of t2
    // follow.
    EXPECT_EQ(buf.substr(0, 2 * 2352), t1.substr(2 * 2352));
    EXPECT_EQ(buf.substr(2 * 2352, 3 * 2352), t2);
    // Audio has no user data.
    EXPECT_EQ(discimg_read(p, 152, 3, buf.data(), false), -1);
    // 152-154 is two data sectors and one audio sector, and that one is enough to fail the
    // request.
    EXPECT_EQ(discimg_last_error(p), DISCIMG_ERR_RANGE);
    // 2,048-byte sectors: raw is the content and 304 zero bytes.
    ASSERT_EQ(discimg_read(p, 250, 2, buf.data(), true), 0);
    EXPECT_EQ(buf.substr(0, 2048), t3.substr(0, 2048));
    EXPECT_EQ(buf.substr(2048, 304), std::string(304, '\0'));
    // Raw sectors stand 2,352 bytes apart even though the file holds 2,048 for each, so the second
    // one starts after the zeros.
    EXPECT_EQ(buf.substr(2352, 2048), t3.substr(2048));
    ASSERT_EQ(discimg_read(p, 251, 1, buf.data(), false), 0);
    EXPECT_EQ(buf.substr(0, 2048), t3.substr(2048));
    // 2,336-byte sectors: user data at 8.
    ASSERT_EQ(discimg_read(p, 351, 1, buf.data(), false), 0);
    EXPECT_EQ(buf.substr(0, 2048), t4.substr(2336 + 8, 2048));
    ASSERT_EQ(discimg_read(p, 350, 1, buf.data(), true), 0);
    EXPECT_EQ(buf.substr(0, 2336), t4.substr(0, 2336));
    EXPECT_EQ(buf.substr(2336, 16), std::string(16, '\0'));
    // Nothing is asked: nothing fails, even off the disc.
    EXPECT_EQ(discimg_read(p, 99999, 0, buf.data(), false), 0);
    EXPECT_EQ(discimg_last_error(p), DISCIMG_OK);
    // Not on the disc: in the gap, and before the first track.
    EXPECT_EQ(discimg_read(p, 160, 1, buf.data(), true), -1);
    EXPECT_EQ(discimg_last_error(p), DISCIMG_ERR_RANGE);
    EXPECT_EQ(discimg_read(p, 149, 1, buf.data(), true), -1);
    rm_rf(dir);
}

// A failed read must not spoil the open image: once the file is back, or the range is within what
// is left of it, the same image reads again.
TEST(Gdi, AFileThatGoesAwayFailsTheReadAndComesBack) {
    const std::string dir = test_temp_dir("gdi-gone");
    std::string t1 = sector_bytes(200, 21);
    put_file(path_join(dir, "t1.bin"), t1);
    std::string gdi = path_join(dir, "d.gdi");
    put_file(gdi, "1\n1 0 4 2352 t1.bin 0\n");
    std::string buf(2352 * 200, '\0');

    discimg_ptr img = open_image(gdi);
    ASSERT_TRUE(img);
    // No sector has been read yet. On POSIX systems a handle kept from opening would still read
    // the removed file, so the error expected below needs the path to be opened at read time.
    remove_file_u(path_join(dir, "t1.bin"));
    EXPECT_EQ(discimg_read(img.get(), 150, 1, buf.data(), true), -1);
    EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_IO);
    put_file(path_join(dir, "t1.bin"), t1);
    ASSERT_EQ(discimg_read(img.get(), 150, 200, buf.data(), true), 0);
    EXPECT_TRUE(buf == t1);

    // Cut short under an open image: the read past the new end fails, and
    // the earlier sectors still read.
    img = open_image(gdi);
    ASSERT_TRUE(img);
    // One good read comes first, so that the cut meets an image that has already used its file.
    ASSERT_EQ(discimg_read(img.get(), 150, 1, buf.data(), true), 0);
    put_file(path_join(dir, "t1.bin"), t1.substr(0, 2352 * 100));
    // Sectors 90-109 cross the new end at 100. The ten that still exist don't make this a short
    // success; the request fails as a whole.
    EXPECT_EQ(discimg_read(img.get(), 150 + 90, 20, buf.data(), true), -1);
    EXPECT_EQ(discimg_last_error(img.get()), DISCIMG_ERR_IO);
    ASSERT_EQ(discimg_read(img.get(), 150 + 90, 10, buf.data(), true), 0);
    EXPECT_EQ(buf.substr(0, 2352 * 10), t1.substr(2352 * 90, 2352 * 10));
    rm_rf(dir);
}

#ifndef _WIN32
// Images made on Windows name their files in any case and with '\'.
TEST(Gdi, TrackFilesAreFoundWithoutCase) {
    // Two of the files differ in case only, so the test needs a file system that tells them apart.
    const std::string dir = test_temp_dir("gdi-case");
    ASSERT_EQ(mkdir_p(path_join(dir, "Tracks")), 0);
    put_file(path_join(dir, "Tracks/track01.bin"), sector_bytes(3, 31));
    put_file(path_join(dir, "track02.raw"), sector_bytes(2, 32));
    put_file(path_join(dir, "TRACK02.RAW"), sector_bytes(2, 33));
    std::string gdi = path_join(dir, "d.gdi");
    // The first name has a backslash and the wrong case in both folder and file, the second
    // matches two files but neither exactly, and the third is exact.
    put_file(gdi, "3\n1 0 4 2352 tracks\\TRACK01.BIN 0\n2 10 0 2352 Track02.Raw 0\n3 20 0 2352 track02.raw 0\n");
    discimg_ptr img = open_image(gdi);
    ASSERT_TRUE(img);
    // Length 3 shows that the file in Tracks was found, as the other two hold 2 sectors.
    EXPECT_EQ(discimg_track_at(img.get(), 0)->length, 3u);
    EXPECT_EQ(*discimg_file_path(img.get(), 0), path_join(dir, "Tracks/track01.bin"));
    // Of two matches the first in name order; an exact name is itself.
    EXPECT_EQ(*discimg_file_path(img.get(), 1), path_join(dir, "TRACK02.RAW"));
    // 'T' (0x54) sorts before 't' (0x74), which makes TRACK02.RAW the first match for Track02.Raw;
    // the exact name must not be led there too.
    EXPECT_EQ(*discimg_file_path(img.get(), 2), path_join(dir, "track02.raw"));
    std::string buf(2352 * 3, '\0');
    ASSERT_EQ(discimg_read(img.get(), 150, 3, buf.data(), true), 0);
    EXPECT_EQ(buf, sector_bytes(3, 31));
    put_file(gdi, "1\n1 0 4 2352 Tracks/none.bin 0\n");
    // With no match, the message keeps the name as the sheet spells it.
    EXPECT_EQ(open_error(gdi), "cannot open track 1 file " + dir + "/Tracks/none.bin");
    rm_rf(dir);
}
#endif

}  // namespace
