// The game data policy with real disc images from the maker: installing,
// reusing, the free-space rule, damage found and repaired without a
// rebuild, and sets read in place.
#include "setup/gamedata.h"
#include "setup/run.h"
#include "setup/sequence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/cache_clear.h"
#include "setup/discid_test_util.h"
#include "setup/verify.h"

namespace {

namespace fs = std::filesystem;

// Flips one byte of a game data file in its sector data, keeping its time.
void damage(const std::string& path, uint64_t at = 4096 * 3 + 777) {
    auto t = fs::last_write_time(fs::path(path));
    {
        file_ptr f = ufopen(path, "r+b");
        ASSERT_TRUE(f);
        ASSERT_EQ(fseek(f.get(), long(at), SEEK_SET), 0);
        int c = fgetc(f.get());
        ASSERT_EQ(fseek(f.get(), long(at), SEEK_SET), 0);
        fputc(c ^ 0x5a, f.get());
    }
    fs::last_write_time(fs::path(path), t);
}

int64_t g_injected_free = -1;
int64_t injected_free(const std::string&) { return g_injected_free; }
// Plenty of space for the first g_generous questions, then almost none.
int g_generous = 0;
int64_t space_runs_out(const std::string&) { return g_generous-- > 0 ? int64_t(1) << 40 : 1000; }

// A run whose disc is (or is not) the installed data file, with this
// recorded game data digest.
run with(bool same, const std::string& recorded_sha) {
    run r;
    r.same = same;
    r.prev.game_data_sha256 = recorded_sha;
    return r;
}

// The repair's boot check, as a test sets it: what it was given, and
// whether it passes.
std::string g_checked_image;
bool g_boot_passes = true;
outcome fake_boot_check(const std::string&, const std::string&, const std::string& image, const std::string&,
                        std::string& result) {
    g_checked_image = image;
    result = "title cyc=1";
    return g_boot_passes ? outcome::success() : oc_error("the built game does not behave like the reference build");
}

class GameData : public ::testing::Test {
protected:
    std::string tmp;
    captured_stdout* out = nullptr;
    pipeline_steps saved = g_pipeline;

    void SetUp() override {
        tmp = test_temp_dir("gamedata");
        G = RunSettings{};
        G.out = path_join(tmp, "game");
        G.cache = path_join(tmp, "cache");
        G.cache_choice = 2;
        G.work = path_join(G.cache, "work");
        mkdir_p(G.work);
        g_free_bytes_seam = nullptr;
        g_keep_set = 0;
        g_set_total = 1;
        for (auto& s : g_set) s.clear();
        for (auto& r : g_setrec) r = SetRec{};
        g_given.clear();
        G.log = ufopen(path_join(tmp, "setup.log"), "wb").release();
        g_pipeline.boot_check = fake_boot_check;
        g_checked_image.clear();
        g_boot_passes = true;
        out = new captured_stdout;
    }
    void TearDown() override {
        g_pipeline = saved;
        delete out;
        if (G.log) fclose(G.log);
        G.log = nullptr;
        g_free_bytes_seam = nullptr;
        rm_rf(tmp);
    }
    std::string said() { return out->text(); }
    std::string logged() {
        fflush(G.log);
        return read_all(path_join(tmp, "setup.log")).value_or("");
    }

    discimg_ptr open(const std::string& path) {
        std::string err;
        discimg_ptr img = discimg_open(path, err);
        EXPECT_TRUE(img) << err;
        return img;
    }

    // The four discs copied into one folder each under tmp/images.
    std::string copy_set(const std::string& where = "images") {
        std::string root = path_join(tmp, where);
        mkdir_p(root);
        for (int n = 1; n <= 4; ++n) {
            fs::path from = fs::path(set_gdi(n)).parent_path();
            fs::copy(from, fs::path(root) / from.filename(), fs::copy_options::recursive);
        }
        return root;
    }
    std::string set_image(const std::string& root, int n) {
        std::string stem = xprintf("d2 (Disc %d)", n);
        return path_join(path_join(root, stem), stem + ".gdi");
    }
    void use_set(const std::string& root) {
        std::vector<std::string> discs;
        for (int n = 1; n <= 4; ++n) discs.push_back(set_image(root, n));
        use_expected(expected_for(discs));
        g_given = {discs[0]};
        ASSERT_TRUE(set_find(false).ok());
        G.disc = g_set[1];
        ASSERT_EQ(g_set_total, 4);
    }
};

TEST_F(GameData, InstallThenReuseThenRewriteWhatCannotBeUsed) {
    use_expected(expected_for({disc1_gdi()}));
    discimg_ptr img = open(disc1_gdi());
    const std::string path = data_file_path(1);
    data_result r;
    ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    EXPECT_TRUE(r.installed);
    EXPECT_EQ(r.size, int64_t(discdata_size_for(img.get())));
    EXPECT_EQ(r.size, file_size_u(path));
    EXPECT_FALSE(path_exists(path + ".part"));
    std::string log = said();
    EXPECT_NE(log.find("progress 0.250 Installing the game data ("), std::string::npos) << log;
    EXPECT_NE(log.find("Game data: installed (" + cc_format_size(r.size) + ", SHA-256 " + r.sha.substr(0, 16) + "...) in "),
              std::string::npos)
        << log;

    // A rerun with the recorded digest (in capitals) reuses the file.
    std::string upper = r.sha;
    for (char& c : upper) c = char(toupper(uint8_t(c)));
    data_result again;
    ASSERT_TRUE(install_data(img.get(), with(false, upper), again).ok());
    EXPECT_TRUE(again.installed);
    EXPECT_EQ(again.sha, r.sha);
    EXPECT_NE(said().find("Game data: the installed copy verifies ("), std::string::npos);

    // Damaged: written again from the image, and the same digest comes back.
    damage(path);
    ASSERT_TRUE(install_data(img.get(), with(false, r.sha), again).ok());
    EXPECT_TRUE(again.installed);
    EXPECT_EQ(again.sha, r.sha);
    EXPECT_NE(said().find("Game data: the installed copy cannot be used ("), std::string::npos);

    // Not written by this install: no recorded digest.
    ASSERT_TRUE(install_data(img.get(), with(false, ""), again).ok());
    EXPECT_NE(said().find("Game data: " + path + " was not written by this install (no recorded SHA-256); writing it "
                          "again from your disc image"),
              std::string::npos);
}

TEST_F(GameData, DamageWithNothingToRepairFrom) {
    use_expected(expected_for({disc1_gdi()}));
    discimg_ptr img = open(disc1_gdi());
    const std::string path = data_file_path(1);
    data_result r;
    ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    const std::string sha = r.sha;
    damage(path);
    img.reset();
    {
        discimg_ptr self = open(path);
        outcome oc = install_data(self.get(), with(true, sha), r);
        EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
        EXPECT_EQ(oc.msg.rfind("The installed game data is damaged (", 0), 0u) << oc.msg;
        EXPECT_NE(oc.msg.find("), and the disc image is not available to repair it. Choose your disc image (the .gdi, "
                              ".cue or .chd) and run setup again."),
                  std::string::npos);
    }
    // An update never rewrites verified data it cannot match: damaged, or
    // intact with another digest than recorded.
    G.update = 1;
    img = open(disc1_gdi());
    outcome oc = install_data(img.get(), with(false, sha), r);
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(oc.msg.rfind("The installed game data cannot be used (", 0), 0u) << oc.msg;
    EXPECT_TRUE(path_exists(path));
    G.update = 0;
    ASSERT_TRUE(install_data(img.get(), with(false, sha), r).ok());   // written again
    G.update = 1;
    oc = install_data(img.get(), with(false, std::string(64, 'e')), r);
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(oc.msg, "The installed game data cannot be used (a different SHA-256). This version stays installed: start "
                      "Tundrel.exe and choose your disc image to repair it, then update again.");

    // Verified earlier in this update: taken as it is, not read again.
    img.reset();
    G.verified_data_sha = sha;
    discimg_ptr self = open(path);
    ASSERT_TRUE(install_data(self.get(), with(true, sha), r).ok());
    EXPECT_TRUE(r.installed);
    EXPECT_EQ(r.sha, sha);
    EXPECT_NE(said().find("Game data: the installed copy verifies; reusing it\n"), std::string::npos);
}

TEST_F(GameData, FreeSpaceAndWriteFailuresKeepTheImageInPlace) {
    use_expected(expected_for({disc1_gdi()}));
    discimg_ptr img = open(disc1_gdi());
    const std::string path = data_file_path(1);
    const int64_t size = int64_t(discdata_size_for(img.get()));
    g_free_bytes_seam = injected_free;

    g_injected_free = size + DATA_MARGIN - 1;
    data_result r;
    ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    EXPECT_FALSE(r.installed);
    EXPECT_FALSE(path_exists(path));
    EXPECT_NE(said().find("note: the game data was not installed: it needs " + cc_format_size(size) + " and " +
                          cc_format_size(g_injected_free) +
                          " is free on that drive. The game reads your disc image where it is instead (keep it there)."),
              std::string::npos);

    g_injected_free = size + DATA_MARGIN;
    ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    EXPECT_TRUE(r.installed);

    // The writer cannot make its temporary file: a note, no .part left, and
    // the file already there (recorded with another digest, so it is to be
    // written again) is untouched.
    std::string before;
    ASSERT_EQ(sha256_file(path, before), 0);
    ASSERT_EQ(mkdir_p(path + ".part.tmp"), 0);
    ASSERT_TRUE(install_data(img.get(), with(false, std::string(64, 'e')), r).ok());
    EXPECT_FALSE(r.installed);
    EXPECT_FALSE(path_exists(path + ".part"));
    EXPECT_NE(said().find("note: the game data could not be written ("), std::string::npos);
    std::string after;
    ASSERT_EQ(sha256_file(path, after), 0);
    EXPECT_EQ(after, before);
}

// A repair, from the image of the build or from another form of the same
// disc, records what it wrote, so the next run finds the file as recorded.
TEST_F(GameData, RepairWritesAndRecordsTheNewFile) {
    use_expected(expected_for({disc1_gdi()}));
    const std::string chd = path_join(iso_dir(), "maker/chd/d2 (Disc 1).chd");
    const std::string path = data_file_path(1);
    data_result r;
    {
        discimg_ptr img = open(disc1_gdi());
        ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    }
    std::string fp;
    {
        discimg_ptr img = open(disc1_gdi());
        fp = disc_fingerprint(img.get(), disc1_gdi());
    }
    const std::string key = manifest_key(json_get(G.expected.get(), "files"));
    struct {
        const char* what;
        std::string image;
        bool remove;
        bool recorded_image;   // the record's fingerprint and manifest key are the image's
    } cases[] = {{"damaged, from the .gdi", disc1_gdi(), false, false},
                 {"damaged, from a CHD", chd, false, true},
                 {"deleted, from the .gdi of the record", disc1_gdi(), true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BuildInfo b;
        b.version = "1.0";
        b.disc = disc1_gdi();
        b.game_data = "d2-disc1.gwd";
        b.game_data_sha256 = std::string(64, 'e');   // recorded by an earlier, other file
        b.game_data_size = r.size;
        b.exe_sha256 = std::string(64, 'a');
        if (c.recorded_image) {
            b.disc_fingerprint = fp;
            b.manifest = key;
        }
        const size_t from = said().size();
        if (c.remove) {
            remove_file_u(path);
        } else {
            damage(path);
        }
        std::string why = data_check_disc1(b).value_or("");
        if (c.remove) {
            EXPECT_EQ(why, "it is missing");
        } else {
            EXPECT_FALSE(why.empty());
        }

        G.disc = c.image;
        G.progress_max = 0;   // each repair is a run of its own
        outcome oc = repair_data(b, why);
        ASSERT_TRUE(oc.ok()) << oc.msg;
        std::string log = said().substr(from);
        EXPECT_NE(log.find("Game data: the installed copy cannot be used (" + why +
                           "); repairing it from your disc image (the game itself is unchanged: nothing is rebuilt)"),
                  std::string::npos)
            << log;
        // Only the record's own image is taken as checked (its kept files
        // still are); a CHD of the same disc is another image.
        const bool known = c.recorded_image && c.image == disc1_gdi();
        EXPECT_NE(log.find(known ? "progress 0.250 Disc already checked\n"
                                 : "progress 0.250 Disc checked: every file matches the original\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("progress 1.000 Done: the game data is repaired"), std::string::npos);

        BuildInfo now;
        read_build(now);
        EXPECT_EQ(now.game_data_sha256, r.sha);
        EXPECT_EQ(now.game_data_size, r.size);
        EXPECT_EQ(now.disc, disc1_gdi());   // the record's image stays
        EXPECT_EQ(now.exe_sha256, b.exe_sha256);
        EXPECT_EQ(data_check_disc1(now), std::nullopt);
    }
}

// The repaired data must still start the game: the repair's boot check runs
// on the repaired file, and a failure leaves the record as it was.
TEST_F(GameData, RepairChecksTheGameBoots) {
    use_expected(expected_for({disc1_gdi()}));
    const std::string path = data_file_path(1);
    data_result r;
    {
        discimg_ptr img = open(disc1_gdi());
        ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    }
    BuildInfo b;
    b.disc = disc1_gdi();
    b.game_data = "d2-disc1.gwd";
    b.game_data_sha256 = std::string(64, 'e');   // as if the recorded copy were another
    b.game_data_size = r.size;
    ASSERT_TRUE(write_build_as_before(b, disc1_gdi()).ok());
    const std::string record = read_all(build_json_path()).value_or("");
    G.disc = disc1_gdi();
    g_boot_passes = false;
    outcome oc = repair_data(b, "damaged");
    EXPECT_EQ(oc.msg, "the built game does not behave like the reference build");
    EXPECT_EQ(g_checked_image, path);
    EXPECT_EQ(read_all(build_json_path()).value_or(""), record);
    EXPECT_FALSE(path_exists(path_join(path_join(G.out, "logs"), "bootcheck")));
    g_boot_passes = true;
    ASSERT_TRUE(repair_data(b, "damaged").ok());
    BuildInfo now;
    read_build(now);
    EXPECT_EQ(now.game_data_sha256, r.sha);
}

// When the repair cannot write, the game is pointed at the image before the
// damaged copy goes, and the record says so.
TEST_F(GameData, RepairFallsBackToTheImageInPlace) {
    use_expected(expected_for({disc1_gdi()}));
    const std::string path = data_file_path(1);
    data_result r;
    {
        discimg_ptr img = open(disc1_gdi());
        ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    }
    BuildInfo b;
    b.disc = disc1_gdi();
    b.game_data = "d2-disc1.gwd";
    b.game_data_sha256 = r.sha;
    b.game_data_size = r.size;
    damage(path);
    G.disc = disc1_gdi();
    g_free_bytes_seam = injected_free;
    g_injected_free = 1000;
    outcome oc = repair_data(b, data_check_disc1(b).value_or(""));
    ASSERT_TRUE(oc.ok()) << oc.msg;
    EXPECT_FALSE(path_exists(path));
    EXPECT_EQ(read_all(path_join(data_dir(), "disc_image.txt")).value_or(""), path_abs(disc1_gdi()) + "\n");
    BuildInfo now;
    read_build(now);
    EXPECT_EQ(now.game_data, "");
    EXPECT_EQ(now.game_data_sha256, "");
    EXPECT_EQ(now.disc, disc1_gdi());
    std::string log = said();
    EXPECT_NE(log.find("progress 1.000 Done: the game reads your disc image where it is\nGame data: not installed (see "
                       "above); the game reads your disc image where it is: " +
                       disc1_gdi() + " (keep it there)\n"),
              std::string::npos)
        << log;

    // When the record cannot be written the run fails, and the damaged copy
    // the record still names is not deleted.
    {
        discimg_ptr img = open(disc1_gdi());
        g_free_bytes_seam = nullptr;
        ASSERT_TRUE(install_data(img.get(), with(false, ""), r).ok());
    }
    damage(path);
    g_free_bytes_seam = injected_free;
    g_fail_write_path = "build.json";
    oc = repair_data(b, "damaged");
    g_fail_write_path.clear();
    EXPECT_EQ(oc.kind, outcome_kind::error);
    EXPECT_EQ(oc.msg, "cannot write " + build_json_path());
    EXPECT_TRUE(path_exists(path));

    // With no image at all there is nothing to repair from.
    G.disc.clear();
    oc = repair_data(b, "it is missing");
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(oc.msg, "The installed game data cannot be used (it is missing), and the disc image is not available to "
                      "repair it. Choose your disc image (the .gdi, .cue or .chd) and run setup again.");
}

TEST_F(GameData, SetInstallRerunAndRepairOfOneDisc) {
    const std::string root = copy_set();
    use_set(root);
    run rn;
    const BuildInfo& b = rn.prev;
    const data_step& step = rn.data;
    discimg_ptr img = open(G.disc);
    rn.install = true;
    set_keep_set(rn);
    EXPECT_EQ(g_keep_set, 0);
    ASSERT_TRUE(set_space_rule(img.get(), rn).ok());
    ASSERT_TRUE(rn.install);
    outcome oc = game_data_step(img.get(), rn);
    ASSERT_TRUE(oc.ok()) << oc.msg;
    EXPECT_FALSE(step.in_place);
    EXPECT_EQ(step.game_disc, data_file_path(1));
    std::string log = said();
    for (int n = 2; n <= 4; ++n) {
        EXPECT_NE(log.find(xprintf("progress 0.250 Checking disc %d of 4\n", n)), std::string::npos) << log;
        EXPECT_NE(log.find(xprintf("Disc %d checked: every file matches the original\n", n)), std::string::npos);
        EXPECT_NE(log.find(xprintf("Disc %d: %s (gdi image)\n", n, g_set[n].c_str())), std::string::npos);
        EXPECT_TRUE(g_setrec[n].installed);
        EXPECT_TRUE(path_exists(data_file_path(n)));
        g_setrec[n].recorded = true;   // as the next run reads it back
    }

    // The rerun: unchanged files are not hashed again, so even damage that
    // kept length, time and header goes unseen until --repair.
    damage(data_file_path(3));
    // (Restoring a time through std::filesystem may round it on Windows.)
    g_setrec[3].mtime = xprintf("%lld", (long long)file_mtime_u(data_file_path(3)));
    bool bad[SET_MAX + 1];
    int refreshed = -1;
    EXPECT_EQ(set_check_installed(bad, refreshed), 0);
    EXPECT_EQ(refreshed, 0);
    EXPECT_NE(logged().find("] game data of disc 4: unchanged (length, time and header as recorded): not hashed again"),
              std::string::npos);
    G.repair = 1;
    EXPECT_EQ(set_check_installed(bad, refreshed), 1);
    G.repair = 0;
    EXPECT_TRUE(bad[3]);
    EXPECT_EQ(refreshed, 2);
    EXPECT_NE(said().find("Game data of disc 3: "), std::string::npos);

    // Touching a file forces a full check that renews its recorded time.
    const std::string p2 = data_file_path(2);
    const std::string t2 = g_setrec[2].mtime;
    fs::last_write_time(fs::path(p2), fs::last_write_time(fs::path(p2)) + std::chrono::seconds(5));
    bool bad2[SET_MAX + 1];
    g_setrec[3].mtime.clear();   // disc 3 stays bad either way
    EXPECT_EQ(set_check_installed(bad2, refreshed), 1);
    EXPECT_EQ(refreshed, 1);
    EXPECT_NE(g_setrec[2].mtime, t2);

    // Disc 3 alone is written again from its image; nothing else.
    oc = repair_set_only(b, bad);
    ASSERT_TRUE(oc.ok()) << oc.msg;
    log = said();
    EXPECT_NE(log.find("Game data of disc 3: repairing it from " + g_set[3] +
                       " (the game itself is unchanged: nothing is rebuilt)"),
              std::string::npos)
        << log;
    EXPECT_EQ(set_check_installed(bad, refreshed), 0);
    BuildInfo now;
    read_build(now);
    EXPECT_EQ(g_setrec[3].sha.size(), 64u);
    EXPECT_TRUE(g_setrec[3].installed);
}

// A rerun keeps what is unchanged: images already checked, data files as
// recorded, and the data of a disc whose image is gone when it verifies.
TEST_F(GameData, SetRerunKeepsWhatIsUnchanged) {
    const std::string root = copy_set();
    use_set(root);
    discimg_ptr img = open(G.disc);
    run rn;
    rn.install = true;
    ASSERT_TRUE(game_data_step(img.get(), rn).ok());
    for (int n = 2; n <= 4; ++n) g_setrec[n].recorded = true;
    std::string gone = g_set[4];
    g_set[4].clear();
    const size_t from = said().size();
    bool all = false;
    ASSERT_TRUE(set_install(all).ok());
    EXPECT_TRUE(all);
    std::string log = said().substr(from);
    for (int n = 2; n <= 3; ++n) {
        EXPECT_NE(log.find(xprintf("Disc %d already checked (the same image, unchanged)\n", n)), std::string::npos) << log;
        EXPECT_NE(log.find(xprintf("Disc %d: the installed game data is unchanged since it was checked (length, time and "
                                   "header as recorded); kept\n",
                                   n)),
                  std::string::npos);
    }
    EXPECT_NE(log.find("Disc 4: no image given; the installed game data verifies, kept\n"), std::string::npos);
    EXPECT_EQ(log.find("Installing the game data"), std::string::npos) << log;
}

// Disc 1 installed but another disc not: the whole set is read in place,
// unless disc 1's image is not there to read it from.
TEST_F(GameData, SetThatCannotBeInstalledWhole) {
    const std::string root = copy_set();
    use_set(root);
    run rn;
    rn.install = true;
    const data_step& step = rn.data;
    g_free_bytes_seam = space_runs_out;
    {
        discimg_ptr img = open(G.disc);
        g_generous = 2;   // discs 1 and 2
        ASSERT_TRUE(game_data_step(img.get(), rn).ok());
    }
    EXPECT_TRUE(step.in_place);
    EXPECT_EQ(step.game_disc, G.disc);
    EXPECT_NE(said().find("note: The game data of every disc could not be installed (see above). The game reads all 4 "
                          "disc images where they are instead (keep them there).\n"),
              std::string::npos);
    for (int n = 2; n <= 4; ++n) EXPECT_FALSE(g_setrec[n].installed) << n;

    discimg_ptr self = open(data_file_path(1));
    g_generous = 1;
    rn.same = true;
    outcome oc = game_data_step(self.get(), rn);
    rn.same = false;
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(oc.msg, "The game data of every disc could not be installed (see above). Disc 1's image is not available "
                      "to read the set in place. Free space on the drive of the game folder, choose disc 1's image and "
                      "run setup again.");

    // The other discs' installed data is kept: disc 1 failing ends the run.
    discimg_ptr img = open(G.disc);
    rn.prev.game_data = "d2-disc1.gwd";
    rn.prev.game_data_sha256 = std::string(64, 'e');
    set_keep_set(rn);
    ASSERT_EQ(g_keep_set, 1);
    g_generous = 0;
    oc = game_data_step(img.get(), rn);
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(oc.msg, "The game data of disc 1 could not be written (see above). The game data of the other discs is "
                      "installed and is kept. Free space on the drive of the game folder and run setup again (or choose "
                      "to read the disc images in place).");
}

TEST_F(GameData, SetReadInPlaceNeedsTheImagesTogether) {
    const std::string root = copy_set();
    use_set(root);
    EXPECT_EQ(set_inplace_bad(G.disc), 0);
    discimg_ptr img = open(G.disc);
    run rn;   // install off
    const data_step& step = rn.data;
    ASSERT_TRUE(game_data_step(img.get(), rn).ok());
    EXPECT_TRUE(step.in_place);
    EXPECT_EQ(step.game_disc, G.disc);
    std::string txt = disc_image_txt(false, G.disc);
    EXPECT_EQ(txt, path_abs(G.disc) + "\n" + xprintf("disc2=%s\ndisc3=%s\ndisc4=%s\n", g_set[2].c_str(),
                                                          g_set[3].c_str(), g_set[4].c_str()));
    EXPECT_EQ(disc_image_txt(true, G.disc), "d2-disc1.gwd\n");

    // Disc 3 two levels away, and then missing.
    const std::string far = path_join(path_join(tmp, "far"), "away");
    mkdir_p(far);
    g_set[3] = path_join(far, "d3.gdi");
    ASSERT_EQ(write_all(g_set[3], "x", 1), 0);
    EXPECT_EQ(set_inplace_bad(G.disc), 3);
    outcome oc = set_inplace_fail(G.disc, 3, "");
    EXPECT_EQ(oc.msg, "Disc 3's image (" + g_set[3] + ") is not where D2 looks for the other discs when it reads them in "
                      "place: the folder of disc 1's image (" + path_dir(path_abs(G.disc)) +
                          ") or a folder beside it. Put the images of all 4 discs in one folder (or one folder each, side "
                          "by side) and run setup again.");
    g_set[3].clear();
    oc = game_data_step(img.get(), rn);
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(oc.msg, "The image of disc 3 of D2 is missing, so the set cannot be read in place. Put the images of all 4 "
                      "discs in one folder (or one folder each, side by side) and run setup again.");
}

TEST_F(GameData, SetShortOfSpace) {
    const std::string root = copy_set();
    use_set(root);
    discimg_ptr img = open(G.disc);
    g_free_bytes_seam = injected_free;
    g_injected_free = 5000000;
    run rn;
    rn.install = true;
    ASSERT_TRUE(set_space_rule(img.get(), rn).ok());
    EXPECT_FALSE(rn.install);
    std::string log = said();
    EXPECT_NE(log.find("note: the game data was not installed: The game data of the 4 discs needs "), std::string::npos)
        << log;
    EXPECT_NE(log.find("The game reads your disc images where they are instead (keep them there).\n"), std::string::npos);

    // With the other discs' data installed and kept, it is a wrong disc.
    rn.prev.game_data = "d2-disc1.gwd";
    rn.install = true;
    set_keep_set(rn);
    EXPECT_EQ(g_keep_set, 1);
    outcome oc = set_space_rule(img.get(), rn);
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    EXPECT_NE(oc.msg.find("The game data of the other discs is installed and is kept. Free space on the drive of the "
                          "game folder and run setup again (or choose to read the disc images in place)."),
              std::string::npos);
}

}  // namespace
