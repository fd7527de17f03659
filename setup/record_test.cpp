// The build record (build.json) and the update_check key of tundrel.ini.
#include "setup/record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "setup/discid_test_util.h"
#include "setup/settings.h"
#include "tests/run_program.h"

using namespace std::string_literals;

namespace {

// These stand-alone hashes all differ, so a record that puts one in another's field fails the
// comparison. EXE is lower case and contains letters, which the capitals test needs: upper(EXE)
// must be a different text with the same value.
const std::string EXE = "3b1f0c5a9e2d4f6a8b7c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c";
const std::string BOOT = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";
const std::string FP = "f00df00df00df00df00df00df00df00df00df00df00df00df00df00df00df00d";
const std::string MAN = "9999888877776666555544443333222211110000aaaabbbbccccddddeeeeffff";
// Passing this as data_sha to built() makes the record that of an installed disc; an empty text
// there makes it one that reads the image in place.
const std::string DATA = "d47ad47ad47ad47ad47ad47ad47ad47ad47ad47ad47ad47ad47ad47ad47ad47a";
// SingleDiscInPlace spells this name out again in its expected-hash JSON. If only one of the two
// changes, that test still passes, but no longer shows that the fast entry is ignored for an lto
// build.
const std::string TC = "llvm-mingw-20240606";
// A disc path that needs escaping: backslashes, quotes and a non-ASCII letter.
const std::string ODD_DISC = R"(D:\discs\Dusk "1" é.gdi)";

// Works on ASCII letters, which is enough for hex digits. The cast to uint8_t matters because
// toupper is undefined for negative values, which a signed char can hold.
std::string upper(std::string s) {
    for (char& c : s) c = char(toupper(uint8_t(c)));
    return s;
}

// Replaces each $NAME of the expected text by its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
    // Each search starts again from the beginning of the text, so a value must not contain its own
    // name or the loop would not end. Pairs apply in order, and a name that is the start of
    // another also matches inside the longer one: "$T" would hit "$TC" and "$TIME".
    for (const auto& [name, value] : vars)
        for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}
// Names outside this list stay as they are. That is why "$TIME" survives to match what record()
// puts in, and why "$EXE0" becomes the exe hash followed by a 0.
std::string fill(const std::string& text) {
    return fill(text, {{"$EXE", EXE}, {"$BOOT", BOOT}, {"$FP", FP}, {"$MAN", MAN}, {"$DATA", DATA}, {"$TC", TC}});
}

// Civil date of a time, worked out without the C library's calendar, so a
// record stamped in local time instead of UTC shows up.
std::string utc_text(time_t t) {
    // Holds for times from 1970 on: division truncates toward zero, so a negative t would give
    // negative seconds.
    int64_t days = int64_t(t) / 86400, secs = int64_t(t) % 86400;
    // Counts days from 1 March of year 0, so a leap day falls at the end of its counting year. An
    // era is 400 years, 146097 days. For t = 0: z = 719468, era = 4, doe = 135080.
    int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // Year within the era, 0 to 399; the divisions take out the leap days before dividing by 365.
    // For t = 0: (135080 - 92 + 3 - 0) / 365 = 369.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day of the year and month, both counted from March. For t = 0: doy = 135080 - 134774 = 306
    // and mp = 1532 / 153 = 10, which is January.
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    // January and February belong to the next civil year, hence the added 1 when m <= 2. For t =
    // 0: d = 306 - 306 + 1 = 1, m = 10 - 9 = 1, y = 369 + 1600 + 1 = 1970.
    int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    return xprintf("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)y, (long long)m, (long long)d,
                   (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60));
}

// A null value removes the variable, so a caller can restore a TZ that was not set before. The
// tzset call makes the C library take up the new zone at once.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" have the same effect here.
    _putenv_s(name, value ? value : "");
    _tzset();
#else
    if (value) setenv(name, value, 1); else unsetenv(name);
    tzset();
#endif
}

// The disc set and its records are globals that outlive a test. Without this, a four-disc test
// would leave its entries and its total of 4 to whichever test runs next.
void reset_set() {
    g_set_total = 1;
    for (std::string& s : g_set) s.clear();
    for (SetRec& r : g_setrec) r = SetRec{};
}

// The record of a build of these test values, as this run's settings make it.
BuildInfo built(const std::string& disc, const std::string& kind, const std::string& data_sha, int64_t size) {
    // Version, mode and game_data are left unset on purpose of the checks: the written record must
    // take the first two from G and work out the data file name from whether data_sha is empty.
    // Toolchain and launcher are copied from G now, so G has to be set up before the call.
    BuildInfo b;
    b.toolchain = G.toolchain_name;
    b.launcher = G.launcher;
    b.exe_sha256 = EXE;
    b.disc = disc;
    b.disc_fingerprint = FP;
    b.manifest = MAN;
    b.boot_sha256 = BOOT;
    b.boot_check = "booted";
    b.disc_kind = kind;
    b.game_data_sha256 = data_sha;
    b.game_data_size = size;
    return b;
}

// Gives each test its own game folder and run log, and puts the globals that setup works on (G,
// g_set, g_setrec, g_fail_write_path) back to a known state before and after.
struct RecordTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // Has to come first: the assignment wipes all of G, including the out, version,
        // toolchain_name and log set below.
        G = RunSettings{};
        dir = test_temp_dir("record");
        G.out = path_join(dir, "game");
        ASSERT_EQ(mkdir_p(G.out), 0);
        G.version = "1.4.0";
        G.toolchain_name = TC;
        // An unnamed temporary file that the system deletes on close. It is open for reading and
        // writing, which lets log_text() read back what setup logged.
        G.log = tmpfile();
        g_fail_write_path.clear();
        reset_set();
    }
    void TearDown() override {
        if (G.log) fclose(G.log);
        // G outlives the fixture, so the closed handle must not stay in it.
        G.log = nullptr;
        g_fail_write_path.clear();
        reset_set();
        rm_rf(dir);
    }
    // Returns the whole log so far. Tests that want just the lines of one step note its size()
    // before the step and take the substring from there.
    std::string log_text() {
        fflush(G.log);
        rewind(G.log);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, G.log)) > 0) s.append(buf, n);
        // C requires a positioning call between reading and writing the same stream, and moving to
        // the end makes later log lines append instead of overwriting.
        fseek(G.log, 0, SEEK_END);
        return s;
    }
    void put(const std::string& path, const std::string& text) {
        // A failed ASSERT leaves put() alone; the calling test carries on with the failure
        // recorded.
        ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
    }
    std::optional<std::string> get(const std::string& path) { return read_all(path); }
    // A later run: new settings, the same game folder and run log.
    void next_run() {
        // The log handle is carried across the reset, since log_text() and TearDown need it.
        // Everything else falls back to defaults, so version and toolchain_name are empty until
        // the test sets them again.
        FILE* log = G.log;
        G = RunSettings{};
        G.out = path_join(dir, "game");
        G.log = log;
    }

    // The record with its time replaced by "$TIME"; the time must be a UTC
    // stamp of this moment.
    std::string record(time_t before, time_t after) {
        std::string text = read_all(build_json_path()).value_or("(missing)");
        const std::string key = "\"built\": \"";
        // Searches from the end because the time is the last member of the record.
        size_t at = text.rfind(key);
        if (at == std::string::npos) {
            ADD_FAILURE() << text;
            return text;
        }
        at += key.size();
        size_t end = text.find('"', at);
        std::string t = text.substr(at, end - at);
        EXPECT_EQ(t.size(), 20u) << t;
        for (size_t i = 0; i < t.size(); ++i) {
            // The expected shape, character by character: 'd' stands for a digit, anything else
            // for itself.
            char want = "dddd-dd-ddTdd:dd:ddZ"[i];
            if (want == 'd') {
                EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << t;
            } else {
                EXPECT_EQ(t[i], want) << t;
            }
        }
        // Comparing as text is the same as comparing times here, because the fields run from year
        // to second and have fixed widths with leading zeros. Equality is allowed, as a write
        // often starts and ends within one second.
        EXPECT_LE(utc_text(before), t);
        EXPECT_GE(utc_text(after), t);
        return text.replace(at, end - at, "$TIME");
    }
    std::string write_and_read(const std::string& disc, const std::string& kind, const std::string& data_sha,
                               int64_t size) {
        // The two clock readings enclose the write, so the recorded time must lie between them
        // however slow the run is.
        time_t before = time(nullptr);
        outcome oc = write_build(built(disc, kind, data_sha, size));
        time_t after = time(nullptr);
        EXPECT_TRUE(oc.ok()) << oc.msg;
        return record(before, after);
    }
};

// Covers a build that reads the disc image where it lies: the data file name and hash are empty,
// and the size is recorded as 0 although 5 is passed in. G.fast is unset, so the mode is "lto".
TEST_F(RecordTest, SingleDiscInPlace) {
    EXPECT_EQ(build_json_path(), G.out + PATH_SEP + "build.json");
    EXPECT_EQ(data_file_path(3), G.out + PATH_SEP + "data" + PATH_SEP + "d2-disc3.gwd");
    // Only the fast build has an official hash: the lto record has none.
    use_expected(R"({"exe_sha256": {"llvm-mingw-20240606/fast": "0000"}})");
    // A time zone far from UTC, so a local time stamp would not pass.
    const char* tz = getenv("TZ");
    // Copied into a string because changing the environment may invalidate the pointer that getenv
    // returned.
    std::optional<std::string> saved_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
    // In this notation the sign is reversed: XYZ-7 is seven hours ahead of UTC, so a local stamp
    // would be 25200 seconds late and fail the upper bound in record().
    set_env("TZ", "XYZ-7");
    std::string text = write_and_read(ODD_DISC, "gdi", "", 5);
    set_env("TZ", saved_tz ? saved_tz->c_str() : nullptr);
    EXPECT_EQ(text, fill(R"({
  "format": 1,
  "version": "1.4.0",
  "mode": "lto",
  "toolchain": "$TC",
  "exe_sha256": "$EXE",
  "official_exe_sha256": "",
  "exe_matches_official": null,
  "boot_sha256": "$BOOT",
  "disc": "D:\\discs\\Dusk \"1\" é.gdi",
  "disc_kind": "gdi",
  "disc_fingerprint": "$FP",
  "manifest": "$MAN",
  "boot_check": "booted",
  "game_data": "",
  "game_data_sha256": "",
  "game_data_size": 0,
  "built": "$TIME"
}
)"));

    BuildInfo b;
    read_build(b);
    ASSERT_TRUE(b.doc);
    EXPECT_EQ(b.disc, ODD_DISC);
    EXPECT_EQ(b.mode, "lto");
    // The member is present but empty, which is different from absent; has_game_data keeps the two
    // apart.
    EXPECT_TRUE(b.has_game_data);
    EXPECT_EQ(b.game_data, "");
    EXPECT_EQ(b.game_data_size, 0);
    EXPECT_FALSE(b.launcher);
    // A single-disc record without a launcher leaves these two members out altogether, rather than
    // writing an empty list or false.
    EXPECT_FALSE(json_get(b.doc.get(), "set"));
    EXPECT_FALSE(json_get(b.doc.get(), "launcher"));
}

// Covers an installed data file: a non-empty data hash makes game_data the name "d2-disc1.gwd",
// without any folder. The official hash is compared without regard to case but recorded with the
// letters it came with.
TEST_F(RecordTest, SingleDiscInstalledByALauncherAndReadBack) {
    G.fast = 1;
    G.launcher = 1;
    // The official hash in capitals still matches.
    use_expected(fill(R"({"exe_sha256": {"$TC/fast": "$UPPER", "$TC/lto": "1111"}})", {{"$UPPER", upper(EXE)}, {"$TC", TC}}));
    std::string disc = "/home/ann/Games/Dusk/data/d2-disc1.gwd";
    // The size is well beyond 32 bits, so a narrowing anywhere between writing and reading back
    // would change it.
    std::string text = write_and_read(disc, "gwd", DATA, 1234567890123LL);
    EXPECT_EQ(text, fill(R"({
  "format": 1,
  "version": "1.4.0",
  "mode": "fast",
  "toolchain": "$TC",
  "exe_sha256": "$EXE",
  "official_exe_sha256": "$UPPER",
  "exe_matches_official": true,
  "boot_sha256": "$BOOT",
  "disc": "/home/ann/Games/Dusk/data/d2-disc1.gwd",
  "disc_kind": "gwd",
  "disc_fingerprint": "$FP",
  "manifest": "$MAN",
  "boot_check": "booted",
  "game_data": "d2-disc1.gwd",
  "game_data_sha256": "$DATA",
  "game_data_size": 1234567890123,
  "launcher": true,
  "built": "$TIME"
}
)",
                         {{"$UPPER", upper(EXE)}, {"$EXE", EXE}, {"$BOOT", BOOT}, {"$FP", FP}, {"$MAN", MAN},
                          {"$DATA", DATA}, {"$TC", TC}}));
    EXPECT_NE(log_text().find("build.json written"), std::string::npos);

    BuildInfo b;
    read_build(b);
    ASSERT_TRUE(b.doc);
    EXPECT_EQ(b.version, "1.4.0");
    EXPECT_EQ(b.mode, "fast");
    EXPECT_EQ(b.toolchain, TC);
    EXPECT_EQ(b.exe_sha256, EXE);
    EXPECT_EQ(b.disc, disc);
    EXPECT_EQ(b.disc_fingerprint, FP);
    EXPECT_EQ(b.manifest, MAN);
    EXPECT_EQ(b.boot_sha256, BOOT);
    EXPECT_EQ(b.game_data, "d2-disc1.gwd");
    EXPECT_EQ(b.game_data_sha256, DATA);
    EXPECT_EQ(b.game_data_size, 1234567890123LL);
    EXPECT_EQ(b.boot_check, "booted");
    EXPECT_EQ(b.disc_kind, "gwd");
    EXPECT_TRUE(b.launcher);
    EXPECT_TRUE(b.has_game_data);
    for (int n = 0; n <= SET_MAX; ++n) EXPECT_FALSE(g_setrec[n].recorded) << n;
}

// The result has three values: true and false when a text hash exists for exactly this toolchain
// and mode, null when there is nothing to compare with. A missing or malformed entry must not turn
// into false.
TEST_F(RecordTest, OfficialHashLookup) {
    struct Case {
        const char* name;
        const char* expected;   // null: no release manifest at all
        int fast;
        const char* official;
        const char* matches;
    } cases[] = {
        {"no manifest", nullptr, 0, "", "null"},
        {"no exe_sha256", R"({"files": []})", 0, "", "null"},
        {"exe_sha256 not an object", R"({"exe_sha256": "abc"})", 1, "", "null"},
        {"value not a text", R"({"exe_sha256": {"$TC/lto": 5}})", 0, "", "null"},
        {"only another toolchain", R"({"exe_sha256": {"clang-19/lto": "$EXE"}})", 0, "", "null"},
        {"differs", R"({"exe_sha256": {"$TC/lto": "abcd"}})", 0, "abcd", "false"},
        {"one digit off", R"({"exe_sha256": {"$TC/fast": "$EXE0"}})", 1, "$EXE0", "false"},
        {"equal", R"({"exe_sha256": {"$TC/lto": "$EXE"}})", 0, "$EXE", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's manifest; without this the "no manifest" case would depend
        // on its place in the list.
        G.expected.reset();
        if (c.expected) use_expected(fill(c.expected));
        G.fast = c.fast;
        ASSERT_TRUE(write_build(built("d.gdi", "gdi", "", 0)).ok());
        std::string text = read_all(build_json_path()).value_or("");
        // The names are expanded after formatting, so "$EXE0" in the table becomes the exe hash
        // plus one extra 0: a text that starts with the right hash and must still count as
        // different.
        std::string want = fill(xprintf("  \"official_exe_sha256\": \"%s\",\n  \"exe_matches_official\": %s,\n",
                                        c.official, c.matches));
        EXPECT_NE(text.find(want), std::string::npos) << text;
    }
}

// Follows a set through two runs: write, read back, change some entries, write again. Discs 2 and
// up go into "set", while disc 1 is described by the top-level members.
TEST_F(RecordTest, FourDiscSet) {
    g_set_total = 4;
    g_set[1] = "/discs/d1.gdi";
    g_set[2] = "/discs/d2 (Disc 2).gdi";
    g_set[3] = "/discs/d3.cue";
    g_set[4] = R"(E:\d4 "x".chd)";
    // The initialisers follow the field order of SetRec: sha, size, mtime, fingerprint, manifest,
    // disc, installed, fresh, recorded. The path in g_set wins over the one held here.
    g_setrec[2] = {"a2", 10000000001, "133600000000000000", "f2", "m", "ignored: g_set has a path", true, true, false};
    // Not installed: the disc is still listed, but with an empty game_data and a size of 0.
    g_setrec[3] = {"", 0, "", "f3", "m", "", false, true, false};
    g_setrec[4] = {"a4", 7, "1", "f4", "m", "", true, true, false};
    // Usable in itself, but g_set_total is 4, so it must not be written.
    g_setrec[5] = {"a5", 5, "5", "f5", "m", "past the set's end", true, true, true};
    std::string text = write_and_read("/discs/d1.gdi", "gdi", "", 0);
    // Kept apart because both writes must produce the same opening; just the "set" list differs
    // between them.
    const std::string head = fill(R"({
  "format": 1,
  "version": "1.4.0",
  "mode": "lto",
  "toolchain": "$TC",
  "exe_sha256": "$EXE",
  "official_exe_sha256": "",
  "exe_matches_official": null,
  "boot_sha256": "$BOOT",
  "disc": "/discs/d1.gdi",
  "disc_kind": "gdi",
  "disc_fingerprint": "$FP",
  "manifest": "$MAN",
  "boot_check": "booted",
  "game_data": "",
  "game_data_sha256": "",
  "game_data_size": 0,
)");
    EXPECT_EQ(text, head + R"(  "set": [
    {"number": 2, "disc": "/discs/d2 (Disc 2).gdi", "game_data": "d2-disc2.gwd", "game_data_sha256": "a2", "game_data_size": 10000000001, "game_data_mtime": "133600000000000000", "disc_fingerprint": "f2", "manifest": "m"},
    {"number": 3, "disc": "/discs/d3.cue", "game_data": "", "game_data_sha256": "", "game_data_size": 0, "game_data_mtime": "", "disc_fingerprint": "f3", "manifest": "m"},
    {"number": 4, "disc": "E:\\d4 \"x\".chd", "game_data": "d2-disc4.gwd", "game_data_sha256": "a4", "game_data_size": 7, "game_data_mtime": "1", "disc_fingerprint": "f4", "manifest": "m"}
  ],
  "built": "$TIME"
}
)");

    // The next run reads it back...
    BuildInfo b;
    read_build(b);
    ASSERT_TRUE(b.doc);
    struct Want {
        int n;
        const char* disc;
        bool installed;
        const char* sha;
        int64_t size;
        const char* mtime;
        const char* fp;
    } wants[] = {{2, "/discs/d2 (Disc 2).gdi", true, "a2", 10000000001, "133600000000000000", "f2"},
                 {3, "/discs/d3.cue", false, "", 0, "", "f3"},
                 {4, R"(E:\d4 "x".chd)", true, "a4", 7, "1", "f4"}};
    for (const Want& w : wants) {
        const SetRec& r = g_setrec[w.n];
        SCOPED_TRACE(w.n);
        // Reading marks an entry as recorded but not fresh: its values come from the earlier run
        // and nothing has been checked yet in this one.
        EXPECT_TRUE(r.recorded);
        EXPECT_FALSE(r.fresh);
        EXPECT_EQ(r.disc, w.disc);
        EXPECT_EQ(r.installed, w.installed);
        EXPECT_EQ(r.sha, w.sha);
        EXPECT_EQ(r.size, w.size);
        EXPECT_EQ(r.mtime, w.mtime);
        EXPECT_EQ(r.fingerprint, w.fp);
        EXPECT_EQ(r.manifest, "m");
    }
    for (int n : {0, 1, 5, 6, 7, 8}) EXPECT_FALSE(g_setrec[n].recorded) << n;
    EXPECT_EQ(g_setrec[5].sha, "") << "read_build starts from empty records";

    // ...finds disc 2 nowhere, disc 3 moved, and refreshes disc 4's record.
    g_set[2].clear();
    // The new path replaces the recorded one, while the fingerprint and manifest stay as read.
    g_set[3] = "/moved/d3.cue";
    g_set[4].clear();
    SetRec& r4 = g_setrec[4];
    r4.sha = "b4";
    r4.size = 8;
    r4.mtime = "2";
    r4.fresh = true;
    text = write_and_read("/discs/d1.gdi", "gdi", "", 0);
    EXPECT_EQ(text, head + R"(  "set": [
    {"number": 2, "disc": "/discs/d2 (Disc 2).gdi", "game_data": "d2-disc2.gwd", "game_data_sha256": "a2", "game_data_size": 10000000001, "game_data_mtime": "133600000000000000", "disc_fingerprint": "f2", "manifest": "m"},
    {"number": 3, "disc": "/moved/d3.cue", "game_data": "", "game_data_sha256": "", "game_data_size": 0, "game_data_mtime": "", "disc_fingerprint": "f3", "manifest": "m"},
    {"number": 4, "disc": "E:\\d4 \"x\".chd", "game_data": "d2-disc4.gwd", "game_data_sha256": "b4", "game_data_size": 8, "game_data_mtime": "2", "disc_fingerprint": "f4", "manifest": "m"}
  ],
  "built": "$TIME"
}
)");
}

// Each case must end the same way: an empty BuildInfo, cleared set entries and a log line with the
// reason. A file that is absent, one that cannot be read, one that does not parse and one that is
// not an object give four kinds of reason.
TEST_F(RecordTest, DamagedRecordsGiveTheEmptyRecord) {
    ASSERT_TRUE(write_build(built("d.gdi", "gdi", DATA, 99)).ok());
    const std::string good = read_all(build_json_path()).value_or("");
    ASSERT_GT(good.size(), 100u);
    struct Case {
        const char* name;
        // No value and an empty text are different cases: the first gives "there is none", the
        // second an empty file and thus a JSON error.
        std::optional<std::string> text;   // none: no build.json; "/": a folder of that name
        const char* why;                   // the reason in the log line
    } cases[] = {
        {"missing", std::nullopt, "there is none"},
        {"a folder", "/"s, "it cannot be read"},
        {"empty", ""s, "JSON error"},
        {"cut in half", good.substr(0, good.size() / 2), "JSON error"},
        {"cut before its last brace", good.substr(0, good.rfind('}')), "JSON error"},
        {"NUL first", "\0"s + good, "JSON error"},
        {"not JSON", "version = 1.4.0\n"s, "JSON error"},
        {"an array", R"([{"version": "1.4.0"}])"s, "not a JSON object"},
        {"a text", R"("1.4.0")"s, "not a JSON object"},
        {"null", "null"s, "not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a file or a folder under this name.
        rm_rf(build_json_path());
        if (c.text && *c.text == "/") {
            ASSERT_EQ(mkdir_p(build_json_path()), 0);
        } else if (c.text) {
            put(build_json_path(), *c.text);
        }
        // Filled with leftovers, as b.version is below, to show that read_build clears old values
        // even when it fails.
        for (SetRec& r : g_setrec) r = {"stale", 1, "1", "f", "m", "d", true, true, true};
        size_t log_at = log_text().size();
        BuildInfo b;
        b.version = "stale";
        read_build(b);
        EXPECT_FALSE(b.doc);
        for (const std::string* s : {&b.version, &b.mode, &b.toolchain, &b.exe_sha256, &b.disc, &b.disc_fingerprint,
                                     &b.manifest, &b.boot_sha256, &b.game_data, &b.game_data_sha256, &b.boot_check,
                                     &b.disc_kind})
            EXPECT_EQ(*s, "");
        EXPECT_EQ(b.game_data_size, -1);
        EXPECT_FALSE(b.launcher);
        EXPECT_FALSE(b.has_game_data);
        for (const SetRec& r : g_setrec) EXPECT_FALSE(r.recorded || r.fresh || r.installed || !r.sha.empty());
        std::string log = log_text().substr(log_at);
        EXPECT_NE(log.find("build.json: not used ("), std::string::npos) << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
}

// A record with a field of the wrong type was not written by setup: none of
// it is relied on, and the log says why.
TEST_F(RecordTest, FieldsOfTheWrongTypeMakeTheRecordUnusable) {
    struct {
        const char* member;
        const char* value;
    } cases[] = {{"version", "1"},          {"mode", "null"},          {"toolchain", "[]"},
                 {"exe_sha256", "{}"},      {"disc", "true"},          {"disc_fingerprint", "5"},
                 {"manifest", "false"},     {"boot_sha256", "[\"x\"]"}, {"game_data", "0"},
                 {"game_data_sha256", "null"}, {"game_data_size", "\"12\""}, {"boot_check", "1"},
                 {"disc_kind", "{}"},       {"launcher", "\"true\""},  {"launcher", "1"},
                 {"exe_matches_official", "\"yes\""}, {"set", "{}"}, {"format", "\"1\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // A good record with that one member changed.
        std::string text = "{";
        const std::pair<std::string, std::string> good[] = {{"format", "1"},
                                                            {"version", "\"1.0\""},
                                                            {"exe_sha256", "\"" + std::string(64, 'a') + "\""},
                                                            {"game_data", "\"d2-disc1.gwd\""},
                                                            {c.member, c.value}};
        // Skips the good value of the member under test, so the name appears once, with the bad
        // value. For {"version", "1"} the good "\"1.0\"" is dropped and the last pair supplies 1.
        // Two members of one name would leave the outcome to the parser's handling of duplicates.
        for (const auto& [name, value] : good)
            if (name != c.member || value == c.value) text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
        put(build_json_path(), text + "}");
        size_t log_at = log_text().size();
        BuildInfo b;
        read_build(b);
        EXPECT_FALSE(b.doc);
        for (const std::string* s : {&b.version, &b.exe_sha256, &b.game_data})
            EXPECT_EQ(*s, "");
        EXPECT_EQ(b.game_data_size, -1);
        EXPECT_FALSE(b.launcher);
        EXPECT_FALSE(b.has_game_data);
        EXPECT_NE(log_text().substr(log_at).find(xprintf("build.json: not used (its \"%s\" is not of the right type)", c.member)),
                  std::string::npos);
    }

    BuildInfo b;
    // These are all numbers, but not all are usable sizes: a negative, fractional or too large one
    // reads as -1. 12.0 is whole and counts as 12. The largest size tried that is accepted is 2^53
    // = 9007199254740992, up to which a double holds every whole number exactly; 1e16 lies above
    // it.
    struct Size {
        const char* json;
        int64_t want;
    } sizes[] = {{"12", 12}, {"0", 0}, {"12.0", 12}, {"-1", -1}, {"-12", -1}, {"2.5", -1}, {"1e300", -1},
                 {"9007199254740992", 9007199254740992LL}, {"1e16", -1}};
    for (const Size& s : sizes) {
        put(build_json_path(), xprintf(R"({"game_data_size": %s})", s.json));
        read_build(b);
        EXPECT_EQ(b.game_data_size, s.want) << s.json;
    }
}

// Inside "set" a bad entry is skipped and a bad field counts as absent, while the rest of the
// record stays in use. This is milder than for top-level members, where one wrong type discards
// everything.
TEST_F(RecordTest, OnlyUsableSetEntriesAreKept) {
    put(build_json_path(), R"({"version": "1.4.0", "set": [
        {"number": 1, "disc": "one"}, {"number": 9, "disc": "nine"}, {"number": 2.5, "disc": "half"},
        {"number": "3", "disc": "text"}, {"number": -2, "disc": "minus"}, {"number": 1e300, "disc": "huge"},
        {"disc": "no number"}, 5, "x", [ {"number": 2} ],
        {"number": 4, "disc": "first", "game_data": "d2-disc4.gwd", "game_data_size": 2.5, "game_data_sha256": "s4"},
        {"number": 4, "disc": "second", "game_data": "", "game_data_sha256": "t4"},
        {"number": 6, "game_data": "", "game_data_sha256": 7, "game_data_size": -3, "game_data_mtime": 133},
        {"number": 7.0, "game_data": 1, "disc": "../../elsewhere", "game_data_size": 42, "manifest": "m7"}
    ]})");
    BuildInfo b;
    read_build(b);
    ASSERT_TRUE(b.doc);
    EXPECT_EQ(b.version, "1.4.0");
    // Index 2 stays empty although a {"number": 2} occurs: it sits inside a nested list, which is
    // not searched. 2.5 is not rounded to 2, and the text "3" is not taken as a number.
    for (int n : {0, 1, 2, 3, 5, 8}) EXPECT_FALSE(g_setrec[n].recorded) << n;
    EXPECT_EQ(g_setrec[3].disc, "");

    const SetRec& r4 = g_setrec[4];
    EXPECT_TRUE(r4.recorded);
    EXPECT_EQ(r4.disc, "first") << "a repeated number: the first entry counts";
    // Installed follows from a non-empty game_data text. The first entry wins even though its size
    // is unusable; the second one's hash t4 must not be mixed in.
    EXPECT_TRUE(r4.installed);
    EXPECT_EQ(r4.sha, "s4");
    EXPECT_EQ(r4.size, 0) << "a size that is not a whole number";

    const SetRec& r6 = g_setrec[6];
    EXPECT_TRUE(r6.recorded);
    EXPECT_FALSE(r6.installed);
    EXPECT_EQ(r6.sha, "");
    // An unusable size in a set entry becomes 0, the default of SetRec, and not the -1 that the
    // top-level size uses.
    EXPECT_EQ(r6.size, 0);
    EXPECT_EQ(r6.mtime, "");

    const SetRec& r7 = g_setrec[7];
    // Its number is written as 7.0, which counts as the integer 7.
    EXPECT_TRUE(r7.recorded);
    EXPECT_FALSE(r7.installed) << "game_data that is not a text";
    EXPECT_EQ(r7.size, 42);
    EXPECT_EQ(r7.manifest, "m7");
    EXPECT_EQ(r7.disc, "../../elsewhere");   // kept as text; data paths come from the number

    // "set" that is not a list makes the record unusable: no entries.
    put(build_json_path(), R"({"set": {"number": 2, "disc": "x"}})");
    read_build(b);
    EXPECT_FALSE(b.doc);
    for (const SetRec& r : g_setrec) EXPECT_FALSE(r.recorded);
}

// Rewriting a record without building again keeps what describes the exe and the data, and takes
// version and mode from the present run.
TEST_F(RecordTest, AsBeforeKeepsTheRecordedBuild) {
    G.fast = 1;
    G.launcher = 1;
    ASSERT_TRUE(write_build(built("/discs/d1.chd", "chd", DATA, 4096)).ok());

    // A later run of another release, without --launcher, and no toolchain yet.
    next_run();
    G.version = "1.5.0";
    BuildInfo b;
    read_build(b);
    // The given path must be ignored here, because the record already has one.
    ASSERT_TRUE(write_build_as_before(b, "/given.gdi").ok());
    BuildInfo a;
    read_build(a);
    ASSERT_TRUE(a.doc);
    EXPECT_EQ(a.version, "1.5.0");
    // The first run recorded "fast", but next_run() cleared G.fast, so the rewritten record says
    // "lto".
    EXPECT_EQ(a.mode, "lto");
    EXPECT_EQ(a.toolchain, TC);
    EXPECT_EQ(a.exe_sha256, EXE);
    EXPECT_EQ(a.boot_sha256, BOOT);
    EXPECT_EQ(a.disc, "/discs/d1.chd");
    EXPECT_EQ(a.disc_kind, "chd");
    EXPECT_EQ(a.boot_check, "booted");
    EXPECT_EQ(a.disc_fingerprint, FP);
    EXPECT_EQ(a.manifest, MAN);
    EXPECT_EQ(a.game_data, "d2-disc1.gwd");
    EXPECT_EQ(a.game_data_sha256, DATA);
    EXPECT_EQ(a.game_data_size, 4096);
    // Comes from the record that was read, as G.launcher is unset in this run.
    EXPECT_TRUE(a.launcher);

    // An in-place record without a disc path takes the one given; no launcher
    // mark stays without one.
    next_run();
    G.version = "1.5.0";
    // An empty disc path is the one case in which write_build_as_before uses its second argument.
    ASSERT_TRUE(write_build(built("", "gdi", "", 0)).ok());
    read_build(b);
    ASSERT_TRUE(write_build_as_before(b, "/given.gdi").ok());
    read_build(a);
    EXPECT_EQ(a.disc, "/given.gdi");
    EXPECT_EQ(a.game_data, "");
    EXPECT_EQ(a.game_data_size, 0);
    EXPECT_FALSE(a.launcher);
}

// The second build differs in version, disc and data, so any part of it reaching the old file
// would show. The temporary file must be gone too.
TEST_F(RecordTest, FailedWriteKeepsTheOldRecord) {
    ASSERT_TRUE(write_build(built("/discs/d1.gdi", "gdi", "", 0)).ok());
    const std::string old = read_all(build_json_path()).value_or("");
    ASSERT_FALSE(old.empty());
    G.version = "1.5.0";
    // Makes the write of a matching path fail. It is cleared straight after the call so that no
    // later write is affected.
    g_fail_write_path = "build.json";
    outcome oc = write_build(built("/discs/other.gdi", "gdi", DATA, 10));
    g_fail_write_path.clear();
    EXPECT_EQ(oc.kind, outcome_kind::error);
    EXPECT_EQ(oc.msg, "cannot write " + build_json_path());
    EXPECT_EQ(read_all(build_json_path()).value_or(""), old);
    EXPECT_FALSE(path_exists(build_json_path() + ".tmp"));
}

// ---- tundrel.ini ---------------------------------------------------------------

struct IniTest : RecordTest {
    std::string tini() { return path_join(G.out, "tundrel.ini"); }
    std::string dini() { return path_join(G.out, "duskmoor.ini"); }
    // "/" stands for a folder of that name, which no file read opens.
    void place(const std::string& path, const std::optional<std::string>& text) {
        // No text means that the file is to be absent, which relies on the caller having removed
        // it first.
        if (!text) return;
        if (*text == "/") {
            // The folder gets a child so that it is not empty; the check for "inside" afterwards
            // then shows that it was neither replaced nor removed.
            ASSERT_EQ(mkdir_p(path_join(path, "inside")), 0);
        } else {
            put(path, *text);
        }
    }
};

// tundrel.ini is chosen whenever it exists, even if just duskmoor.ini has the key. With neither
// file the answer is still tundrel.ini, and a missing file has no key.
TEST_F(IniTest, WhichFileAndWhetherItHasTheKey) {
    EXPECT_EQ(ini_to_read(), tini());
    EXPECT_EQ(ini_has(tini()), 0);
    put(dini(), "update_check = 1\r\n");
    EXPECT_EQ(ini_to_read(), dini());
    EXPECT_EQ(ini_has(dini()), 1);
    put(tini(), "volume = 3\r\n");
    EXPECT_EQ(ini_to_read(), tini());

    // The key is matched without regard to case, with blanks or tabs allowed before it and before
    // the "=", which must be on the same line. A longer word such as update_checker, or a line
    // starting with ";", does not count.
    struct Case {
        std::string text;
        int has;
    } cases[] = {
        {"[game]\r\n \tUpdate_Check=1\r\n", 1},
        {"update_check\t =", 1},
        {"a = 1\nUPDATE_CHECK = 0", 1},
        {"update_checker = 1\n", 0},
        {"; update_check = 1\n", 0},
        {"update_check\n= 1\n", 0},
        {"\r\nupdate_check = 1", 1},
        {"", 0},
    };
    for (const Case& c : cases) {
        put(tini(), c.text);
        EXPECT_EQ(ini_has(tini()), c.has) << c.text;
    }
    rm_rf(tini());
    ASSERT_EQ(mkdir_p(tini()), 0);
    // A path that cannot be read as a file counts as having no key, without an error.
    EXPECT_EQ(ini_has(tini()), 0);
}

// The first line with the key is replaced whole, line end included, by "update_check = N" and CR
// LF; later key lines stay. Without such a line one is added at the end, after closing an
// unfinished last line: "volume = 3" with 1 gives "volume = 3\r\nupdate_check = 1\r\n".
TEST_F(IniTest, WritingUpdateCheck) {
    const std::optional<std::string> none;
    const std::string folder = "/";
    struct Case {
        const char* name;
        std::optional<std::string> tundrel, duskmoor;
        // 0 or 1 is written; -1 means no choice was made, and then duskmoor.ini is not copied
        // either.
        int value;
        // "tundrel.ini.new" makes the copy of duskmoor.ini fail, "tundrel.ini" the write of the
        // changed settings. After a failed copy no tundrel.ini may appear: ini_to_read would
        // prefer it, and the settings in duskmoor.ini would no longer be read.
        const char* fail_write;            // the write seam, or null
        std::optional<std::string> want;   // tundrel.ini afterwards; none: absent
        const char* out;                   // standard output; $T and $D the two files
        const char* log;                   // a log line that must be there, or null
    } cases[] = {
        {"key in another case after blanks, = right after it", "[game]\r\n \tUpdate_Check=1\r\nvolume = 3\r\n"s,
         none, 0, nullptr, "[game]\r\nupdate_check = 0\r\nvolume = 3\r\n"s, "", "tundrel.ini: update_check = 0"},
        {"only the first key line, other line ends kept", "a = 1\nupdate_check\t = 1\nupdate_check = 1\n"s, none, 0,
         nullptr, "a = 1\nupdate_check = 0\r\nupdate_check = 1\n"s, "", nullptr},
        {"look-alikes are not the key", "update_checker = 1\r\n; update_check = 1\r\nx\0y\r\n"s, none, 1, nullptr,
         "update_checker = 1\r\n; update_check = 1\r\nx\0y\r\nupdate_check = 1\r\n"s, "",
         "tundrel.ini: update_check = 1"},
        {"no final line feed", "volume = 3"s, none, 1, nullptr, "volume = 3\r\nupdate_check = 1\r\n"s, "", nullptr},
        {"the key on the first line, after a byte-order mark that stays", "\xEF\xBB\xBFupdate_check = 1\r\nv = 3\r\n"s,
         none, 0, nullptr, "\xEF\xBB\xBFupdate_check = 0\r\nv = 3\r\n"s, "", nullptr},
        {"the key on a last line without a line feed", "volume = 3\nupdate_check=0"s, none, 1, nullptr,
         "volume = 3\nupdate_check = 1\r\n"s, "", nullptr},
        {"empty file", ""s, none, 0, nullptr, "update_check = 0\r\n"s, "", nullptr},
        {"no file", none, none, 1, nullptr, "update_check = 1\r\n"s, "", nullptr},
        {"only duskmoor.ini: its copy changes", none, "volume = 3\r\nupdate_check = 1\r\n"s, 0, nullptr,
         "volume = 3\r\nupdate_check = 0\r\n"s, "", "settings: duskmoor.ini copied to tundrel.ini"},
        {"both: tundrel.ini is the one", "update_check = 1\r\n"s, "volume = 3\r\n"s, 0, nullptr,
         "update_check = 0\r\n"s, "", nullptr},
        {"not asked for", none, "volume = 3\r\n"s, -1, nullptr, none, "", nullptr},
        {"tundrel.ini cannot be read", folder, none, 1, nullptr, folder,
         "note: $T cannot be read, so update_check was not written into it; make the file readable and run setup "
         "again to set it\n",
         nullptr},
        {"duskmoor.ini cannot be read", none, folder, 1, nullptr, none,
         "note: the settings in $D could not be copied\nnote: could not write update_check into $T\n", nullptr},
        {"the copy cannot be written", none, "volume = 3\r\n"s, 1, "tundrel.ini.new", none,
         "note: the settings in $D could not be copied\nnote: could not write update_check into $T\n", nullptr},
        {"the new settings cannot be written", "volume = 3\r\n"s, none, 1, "tundrel.ini", "volume = 3\r\n"s,
         "note: could not write update_check into $T\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rm_rf(tini());
        rm_rf(dini());
        place(tini(), c.tundrel);
        place(dini(), c.duskmoor);
        G.update_check = c.value;
        // All cases share one log, so the search further down starts from this point.
        size_t log_at = log_text().size();
        std::string out;
        {
            captured_stdout cap;
            // Set after place() has put the input files down, so that just the writes of
            // write_update_check() can fail.
            g_fail_write_path = c.fail_write ? c.fail_write : "";
            write_update_check();
            g_fail_write_path.clear();
            out = cap.text();
        }
        EXPECT_EQ(out, fill(c.out, {{"$T", tini()}, {"$D", dini()}}));
        if (!c.want) {
            EXPECT_FALSE(path_exists(tini()));
        } else if (*c.want == folder) {
            // An unreadable tundrel.ini must be left alone, not replaced by a new file that holds
            // nothing but the key.
            EXPECT_TRUE(path_is_dir(path_join(tini(), "inside")));
        } else {
            EXPECT_EQ(get(tini()).value_or("(missing)"), *c.want);
        }
        if (c.duskmoor && *c.duskmoor != folder) {
            // duskmoor.ini is read and copied but must itself stay unchanged, whether or not the
            // copy succeeds.
            EXPECT_EQ(get(dini()).value_or("(missing)"), *c.duskmoor);
        }
        // Neither success nor failure may leave a temporary file next to the settings.
        EXPECT_FALSE(path_exists(tini() + ".new"));
        EXPECT_FALSE(path_exists(tini() + ".tmp"));
        if (c.log) {
            EXPECT_NE(log_text().substr(log_at).find(c.log), std::string::npos) << log_text();
        }
    }
}

}  // namespace
