// The .cue sheet: commands as real tools write them, track placement, and
// the refusals.
#include "disc/discimg_test_util.h"

namespace {

// Checks the sheet reader by writing small sheets and track files to a temporary folder, opening
// them, and comparing the tracks or the exact refusal. Most sheets are rows of one table; limits
// that need a special file or a generated sheet have tests of their own. Expected addresses and
// lengths rest on the sector counts of the files made in cue_folder, so changing a count breaks
// the rows that use that file. Each test makes the folder at its start and removes it at its end.
std::string cue_folder() {
    std::string dir = test_temp_dir("cue");
    put_file(path_join(dir, "t1.bin"), sector_bytes(10, 1));
    put_file(path_join(dir, "t2.bin"), sector_bytes(15, 2));
    put_file(path_join(dir, "t3.bin"), sector_bytes(20, 3));
    put_file(path_join(dir, "one.bin"), sector_bytes(40, 4));
    put_file(path_join(dir, "cooked.iso"), sector_bytes(6, 5, 2048));
    put_file(path_join(dir, "form2.bin"), sector_bytes(6, 6, 2336));
    return dir;
}

// An expected track lists number, start, length, data flag, sector size, byte offset and file
// index. Starts include the 150 sectors added to an LBA, so LBA 0 shows as 150.
TEST(Cue, SheetsAsToolsWriteThem) {
    const std::string dir = cue_folder();
    const std::string base = dir + PATH_SEP;
    // Track 2 begins after the 10 sectors of t1.bin and skips 5 of its own: 10 + 5 + 150 = 165,
    // with 15 - 5 = 10 sectors left. The high-density mark puts track 3 at 45000 + 150. The lines
    // end in CR LF, which must not end up in a token.
    const std::string redump =
        "REM SINGLE-DENSITY AREA\r\n"
        "FILE \"t1.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
        "FILE \"t2.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:05\r\n"
        "REM HIGH-DENSITY AREA\r\n"
        "FILE \"t3.bin\" BINARY\r\n  TRACK 03 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    // Track 1 stops at INDEX 00 of track 2, so it has 10 sectors, and sectors 10 and 11 belong to
    // no track. Track 3 has no INDEX 00, so track 2 runs from 12 to 30, 18 sectors. Track 3 takes
    // the last 10 of the 40.
    const std::string one_file =
        "FILE \"one.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 00 00:00:10\n    INDEX 01 00:00:12\n"
        "  TRACK 03 AUDIO\n    INDEX 01 00:00:30\n";
    // "$" in a message stands for the sheet's path; an empty message: it opens.
    const std::vector<sheet_case> cases = {
        {"Redump GD-ROM, one file per track", redump, "",
         {{1, 150, 10, 1, 2352, 0, 0}, {2, 165, 10, 0, 2352, 5 * 2352, 1}, {3, 45150, 20, 1, 2352, 0, 2}}},
        {"one file, a track ends at the next INDEX 00", one_file, "",
         {{1, 150, 10, 1, 2352, 0, 0}, {2, 162, 18, 0, 2352, 12 * 2352, 0}, {3, 180, 10, 0, 2352, 30 * 2352, 0}}},
        {"lower case, no file type, MOTOROLA, a byte-order mark",
         "\xEF\xBB\xBF" "file t1.bin\ntrack 1 mode1/2352\nindex 1 00:00:00\n"
         "File \"t2.bin\" motorola\n\tTrack 2 Audio\n\tIndex 01 00:00:00\n",
         "", {{1, 150, 10, 1, 2352, 0, 0}, {2, 160, 15, 0, 2352, 0, 1}}},
        {"other commands and index numbers are ignored",
         "CATALOG 0000000000000\nPERFORMER \"x\"\nFILE \"one.bin\" BINARY\n TRACK 01 MODE1/2352\n FLAGS DCP\n"
         " ISRC ABCDE1234567\n INDEX 01 00:00:00\n INDEX 02 00:00:05\n",
         "", {{1, 150, 40, 1, 2352, 0, 0}}},
        {"PREGAP and POSTGAP take addresses but no sectors",
         "FILE \"one.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n POSTGAP 00:00:05\n"
         " TRACK 02 AUDIO\n PREGAP 00:02:00\n INDEX 01 00:00:10\n"
         "FILE \"t1.bin\" BINARY\n TRACK 03 AUDIO\n INDEX 01 00:00:00\n",
         "", {{1, 150, 10, 1, 2352, 0, 0}, {2, 315, 30, 0, 2352, 10 * 2352, 0}, {3, 345, 10, 0, 2352, 0, 1}}},
        {"cooked and Mode 2 tracks",
         "FILE cooked.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
         "FILE form2.bin BINARY\nTRACK 02 MODE2/2336\nINDEX 01 00:00:01\n"
         "FILE t1.bin BINARY\nTRACK 03 MODE2/2352\nINDEX 01 00:00:00\n",
         "", {{1, 150, 6, 1, 2048, 0, 0}, {2, 157, 5, 1, 2336, 2336, 1}, {3, 162, 10, 1, 2352, 0, 2}}},
        {"a high-density first track", "REM HIGH-DENSITY AREA\nFILE t3.bin BINARY\nTRACK 03 MODE1/2352\nINDEX 01 00:00:00\n",
         "", {{3, 45150, 20, 1, 2352, 0, 0}}},
        {"WAVE file", "FILE \"t1.wav\" WAVE\n", "$: unsupported file type WAVE (BINARY only)", {}},
        {"CD+G mode", "FILE t1.bin BINARY\nTRACK 01 CDG\n", "$: unsupported track mode CDG", {}},
        {"no tracks", "REM nothing here\nFILE t1.bin BINARY\n", "$: no tracks", {}},
        {"no INDEX 01", "FILE t1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:04\n",
         "$: track 2 has no INDEX 01", {}},
        {"shared file, two sector sizes",
         "FILE one.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:09\n",
         "$: tracks 1 and 2 share a file with different sector sizes", {}},
        {"missing file", "FILE t1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                         "FILE \"gone.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         "cannot open track 2 file " + base + "gone.bin", {}},
        {"the gaps of the single-density area pass LBA 45000",
         "FILE t1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nPOSTGAP 10:00:00\n"
         "REM HIGH-DENSITY AREA\nFILE t3.bin BINARY\nTRACK 03 MODE1/2352\nINDEX 01 00:00:00\n",
         "$: the single-density area runs past LBA 45000", {}},
        {"TRACK before FILE", "TRACK 01 MODE1/2352\n", "$: cannot read line 1: TRACK 01 MODE1/2352", {}},
        {"INDEX before TRACK", "FILE t1.bin BINARY\n  INDEX 01 00:00:00\n",
         "$: cannot read line 2:   INDEX 01 00:00:00", {}},
        {"seconds 60", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n",
         "$: cannot read line 3: INDEX 01 00:60:00", {}},
        {"frames 75", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n",
         "$: cannot read line 3: INDEX 01 00:00:75", {}},
        {"negative PREGAP", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nPREGAP -00:02:00\n",
         "$: cannot read line 3: PREGAP -00:02:00", {}},
        {"two-part time", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:02\n",
         "$: cannot read line 3: INDEX 01 00:02", {}},
        {"INDEX without a time", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01\n", "$: cannot read line 3: INDEX 01", {}},
        {"absurd minutes", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 99999999999:00:00\n",
         "$: cannot read line 3: INDEX 01 99999999999:00:00", {}},
        {"a start past 2^32", "FILE t1.bin BINARY\nTRACK 01 AUDIO\nPREGAP 00:20:00\nINDEX 01 954437:00:00\n",
         "$: cannot read line 4: INDEX 01 954437:00:00", {}},
        {"TRACK 00", "FILE t1.bin BINARY\nTRACK 00 AUDIO\n", "$: cannot read line 2: TRACK 00 AUDIO", {}},
        {"TRACK 100", "FILE t1.bin BINARY\nTRACK 100 AUDIO\n", "$: cannot read line 2: TRACK 100 AUDIO", {}},
        {"TRACK without a mode", "FILE t1.bin BINARY\nTRACK 01\n", "$: cannot read line 2: TRACK 01", {}},
        {"FILE without a name", "FILE\n", "$: cannot read line 1: FILE", {}},
    };
    // In the gap row, track 2 starts at 10 + 5 + 150 + 150 = 315, and t1.bin follows 40 sectors
    // and 155 gap sectors, at 345. In the row past 2^32, 954437 minutes are 4,294,966,500 sectors
    // and pass parse_time alone; the 1500 of PREGAP and the added 150 push the start over, so the
    // second pass refuses it and names the INDEX line.
    expect_sheet_cases(dir, "cue", cases);
    rm_rf(dir);
}

TEST(Cue, TheSingleDensityAreaEndsBeforeLba45000) {
    const std::string dir = cue_folder();
    // Track files of 45,001 sectors in all before the high-density mark (a
    // sparse file, so it costs no space).
    {
        // The inner block closes the file before the sheet is opened, so the last byte is written
        // out by then.
        file_ptr f(ufopen(path_join(dir, "big.bin"), "wb"));
        ASSERT_TRUE(f);
        // One byte written at the last position gives the file exactly 44991 * 2352 bytes, 44991
        // sectors. The 10 of t1.bin come on top.
        ASSERT_EQ(fseek(f.get(), long(44991) * 2352 - 1, SEEK_SET), 0);
        ASSERT_EQ(fputc(0, f.get()), 0);
    }
    std::string sheet = "FILE t1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                        "FILE big.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                        "REM HIGH-DENSITY AREA\nFILE t3.bin BINARY\nTRACK 03 MODE1/2352\nINDEX 01 00:00:00\n";
    std::string path = path_join(dir, "big.cue");
    put_file(path, sheet);
    EXPECT_EQ(open_error(path), path + ": the single-density area runs past LBA 45000");
    // One sector less fits exactly.
    put_file(path_join(dir, "t1.bin"), sector_bytes(9, 1));
    // 9 + 44991 = 45000, and the reader refuses only a larger sum.
    discimg_ptr img = open_image(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(discimg_track_at(img.get(), 1)->length, 44991u);
    EXPECT_EQ(discimg_track_at(img.get(), 2)->start, 45150u);
    rm_rf(dir);
}

TEST(Cue, ANinetyNinthTrackIsTheLast) {
    const std::string dir = cue_folder();
    std::string sheet = "FILE one.bin BINARY\n";
    // i % 40 stays within the 40 sectors of one.bin. Where it falls from 39 to 0, the track before
    // gets length 0, which is no refusal.
    for (int i = 1; i <= 99; i++) sheet += xprintf("TRACK %02d AUDIO\nINDEX 01 00:00:%02d\n", i, i % 40);
    std::string path = path_join(dir, "many.cue");
    put_file(path, sheet);
    discimg_ptr img = open_image(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(discimg_track_count(img.get()), 99);
    put_file(path, sheet + "TRACK 99 AUDIO\n");
    EXPECT_EQ(open_error(path), path + ": cannot read line 200: TRACK 99 AUDIO");
    rm_rf(dir);
}

#ifndef _WIN32
// The sheet says T1.BIN and the folder holds t1.bin. Where case tells file names apart, opening
// the written name alone would fail.
TEST(Cue, FileNamesAreFoundWithoutCase) {
    const std::string dir = cue_folder();
    std::string path = path_join(dir, "x.cue");
    put_file(path, "FILE \"T1.BIN\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    discimg_ptr img = open_image(path);
    ASSERT_TRUE(img);
    // The path kept is that of the file found, not the spelling in the sheet.
    EXPECT_EQ(*discimg_file_path(img.get(), 0), path_join(dir, "t1.bin"));
    EXPECT_EQ(discimg_track_at(img.get(), 0)->length, 10u);
    rm_rf(dir);
}
#endif

}  // namespace
