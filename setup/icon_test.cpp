// The icon step: the .ico in the work folder and its log line, and every
// failure costing only the icon, with no stale or partial icon left.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "common/sys.h"
#include "disc/vmuicon.h"
#include "setup/icon.h"
#include "setup/settings.h"
#include "tests/run_program.h"

namespace {

// Each test starts with a work folder that already holds an earlier run's icon, an open run log
// and the fixture boot program in bytes. SetUp does not write that program to disk: a test does so
// with put_boot, changed or not.
struct IconTest : ::testing::Test {
    std::string dir, boot, icon_dir, ico, log_path;
    std::string bytes;
    size_t palette = 0, picture = 0;
    std::vector<size_t> descriptions;

    void SetUp() override {
        G = RunSettings{};
        G.t0 = now_seconds();
        dir = test_temp_dir("icon");
        G.work = path_join(dir, "work");
        ASSERT_EQ(mkdir_p(G.work), 0);
        log_path = path_join(dir, "setup.log");
        G.log = ufopen(log_path, "wb").release();
        ASSERT_TRUE(G.log);
        boot = path_join(G.work, "1ST_READ.BIN");
        icon_dir = path_join(G.work, "icon");
        ico = path_join(icon_dir, "duskmoor.ico");

        std::string fixtures = host_path(ICON_FIXTURE_DIR);
        // An unreadable fixture becomes an empty string. If both were missing, n and bytes.size()
        // would both be 0 and agree, so it is the count of three descriptions below that stops the
        // test.
        bytes = read_all(path_join(fixtures, "1ST_READ.BIN")).value_or("");
        std::istringstream in(read_all(path_join(fixtures, "icon.txt")).value_or(""));
        // icon.txt holds the size of the boot program, the palette and picture offsets, a frame
        // count that is read only to get past it, then the offset of each description.
        size_t n = 0, frames = 0, d = 0;
        in >> n >> palette >> picture >> frames;
        while (in >> d) descriptions.push_back(d);
        ASSERT_EQ(n, bytes.size());
        ASSERT_EQ(descriptions.size(), 3u);

        // What an earlier run left: a .ico and its resource object.
        ASSERT_EQ(mkdir_p(icon_dir), 0);
        ASSERT_EQ(write_all(ico, "stale", 5), 0);
        // Shows that the whole folder goes, not just the .ico that would be overwritten anyway.
        ASSERT_EQ(write_all(path_join(icon_dir, "duskmoor_icon.o"), "old", 3), 0);
    }
    // Also runs when an ASSERT stopped SetUp early, so the log may not be open. It is closed
    // before rm_rf because Windows does not delete an open file, and g_fail_write_path is global,
    // so a name left in it would reach the next test.
    void TearDown() override {
        if (G.log) fclose(G.log);
        G.log = nullptr;
        g_fail_write_path.clear();
        rm_rf(dir);
    }
    void put_boot(const std::string& b) { ASSERT_EQ(write_all(boot, b.data(), b.size()), 0); }
    std::string log_text() {
        fflush(G.log);
        std::string s = read_all(log_path).value_or("");
        // Drop the "[    0.0] " stamps.
        std::string out;
        std::istringstream in(s);
        // The stamp "[    0.1] " has its "] " at index 8, so the text is kept from index 10. Only
        // the first "] " is looked for, so one in the message itself stays.
        for (std::string line; std::getline(in, line);) out += line.substr(line.find("] ") + 2) + "\n";
        return out;
    }
};

TEST_F(IconTest, CutsTheSaveIconIntoTheWorkFolder) {
    put_boot(bytes);
    outcome oc = icon_prepare(boot);
    ASSERT_TRUE(oc.ok()) << oc.msg;

    std::string pal_pic = bytes.substr(palette, 32) + bytes.substr(picture, 512);
    std::optional<std::string> want =
        vmuicon_make_ico(reinterpret_cast<const uint8_t*>(pal_pic.data()), pal_pic.size(), 1);
    ASSERT_TRUE(want);
    EXPECT_EQ(read_all(ico).value_or("(missing)"), *want);
    EXPECT_FALSE(path_exists(path_join(icon_dir, "duskmoor_icon.o"))) << "the old folder was not removed";
    // The hex digits must be uppercase to match the %llX of the log line, and std::dec switches
    // back before the byte count.
    std::ostringstream want_log;
    want_log << "icon: the VMU save icon at 1ST_READ.BIN+0x" << std::uppercase << std::hex << palette
             << " (palette) and +0x" << picture << " (picture), " << ico << " (" << std::dec << want->size()
             << " bytes)\n";
    EXPECT_EQ(log_text(), want_log.str());
}

TEST_F(IconTest, AFailureCostsOnlyTheIcon) {
    struct tcase {
        const char* name;
        std::function<void()> arrange;
        std::string msg;
        bool folder_may_stay;   // the write failed after the folder was made
    };
    // Built inside the test because the expected messages contain paths that SetUp makes.
    std::vector<tcase> cases = {
        {"no boot program", [] {}, "cannot read " + boot, false},
        {"no icon description shared by the save files",
         [&] {
             std::string b = bytes;
             for (size_t d : descriptions) memset(&b[d], 0, 16);
             put_boot(b);
         },
         "no VMS icon description used by two or more save files in the boot file (1 candidate(s))", false},
        {"a palette address below the load address",
         [&] {
             std::string b = bytes;
             for (size_t d : descriptions) {
                 // An address 16 bytes before the start of the loaded program matches no offset in
                 // the file. The loop stores it lowest byte first over the first four bytes of
                 // each description.
                 uint32_t a = VMUICON_LOAD_ADDRESS - 16;
                 for (size_t i = 0; i < 4; i++) b[d + i] = char(a >> (8 * i));
             }
             put_boot(b);
         },
         "no VMS icon description used by two or more save files in the boot file (1 candidate(s))", false},
        {"the icon cannot be written",
         [&] {
             put_boot(bytes);
             g_fail_write_path = "duskmoor.ico";
         },
         "cannot write " + ico, true},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case arranges nothing and relies on this: no case may find the boot program of
        // the one before.
        remove_file_u(boot);
        ASSERT_EQ(mkdir_p(icon_dir), 0);
        ASSERT_EQ(write_all(ico, "stale", 5), 0);
        fclose(G.log);
        // Opening with "wb" empties the log, so the comparison below sees this case's lines alone.
        G.log = ufopen(log_path, "wb").release();
        ASSERT_TRUE(G.log);
        c.arrange();
        outcome oc = icon_prepare(boot);
        // Cleared before the next case writes its stale .ico under the same name.
        g_fail_write_path.clear();
        EXPECT_EQ(oc.kind, outcome_kind::error);
        EXPECT_EQ(oc.msg, c.msg);
        EXPECT_EQ(log_text(), "icon: not used (" + c.msg + "); the game gets the default icon\n");
        EXPECT_FALSE(path_exists(ico)) << "a stale or partial icon would be linked";
        EXPECT_FALSE(path_exists(ico + ".tmp"));
        if (!c.folder_may_stay) {
            EXPECT_FALSE(path_exists(icon_dir));
        }
    }
}

}  // namespace
