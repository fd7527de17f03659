/*
 * Checks how discs are told apart, how a set is assembled from a few given paths, and how the
 * fingerprint reacts to changed files. A test first installs a manifest with use_expected, because
 * identification and the set search compare against it. The set tests then go through
 * run_set_find, which puts the given paths into the globals the search reads, and look at g_set,
 * g_set_total and the captured output afterwards. Those globals outlive a run, so a result has to
 * be checked before the next run replaces it.
 */
#include "setup/discset.h"

#include <gtest/gtest.h>

#include "disc/discimg_test_util.h"
#include "setup/discid_test_util.h"

// Disc 1 is described by the top level and has no entry in the array, so three entries make a set
// of 4. There is no device key, so a disc with this product and version matches whatever its
// number.
static const char SET_MANIFEST[] = R"({"version": "t", "disc": {"product": "MK-51036", "version": "V1.000"},
  "set": [{"number": 2}, {"number": 3}, {"number": 4}]})";

// EXPECT_TRUE records a failure but does not stop, so the image is tested again before use. An
// image that does not open comes back as a plain error, which a case expecting wrong_disc will not
// accept.
static outcome identify_path(const std::string& path) {
    std::string err;
    discimg_ptr img = discimg_open(path, err);
    EXPECT_TRUE(img) << err;
    return img ? identify(img.get()) : outcome::error(err);
}

// With a device key in the manifest, product and version are not enough: the disc number has to
// match as well.
TEST(DiscIdentity, ThisReleaseOnly) {
    use_expected(R"({"version": "t", "disc": {"product": "MK-51036", "version": "V1.000", "device": "GD-ROM1/4"}})");
    {
        // The inner scope ends this capture before the failing cases below run.
        captured_stdout out;
        outcome oc = identify_path(set_gdi(1));
        EXPECT_TRUE(oc.ok()) << oc.msg;
        EXPECT_NE(out.text().find("MK-51036 V1.000 (gdi image)\n"), std::string::npos) << out.text();
    }
    struct {
        std::string image;
        std::string msg;
    } cases[] = {
        {path_join(discid_dir(), "other-release/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"),
         "This is D2 MK-51036 V1.001; Tundrel needs the USA release MK-51036 V1.000."},
        {set_gdi(3), "This is D2 GD-ROM3/4, but the setup needs D2 GD-ROM1/4: choose the image of that disc of the set."},
    };
    // The first case differs in version, the second has the right product and version but is disc
    // 3. They get different messages, since the second user owns the right game and picked the
    // wrong disc.
    for (const auto& c : cases) {
        outcome oc = identify_path(c.image);
        EXPECT_EQ(oc.kind, outcome_kind::wrong_disc) << c.image;
        EXPECT_EQ(oc.msg, c.msg);
    }
    outcome oc = identify_path(path_join(discid_dir(), "other-game/gdi/d2/d2.gdi"));
    EXPECT_EQ(oc.kind, outcome_kind::wrong_disc);
    // Compared from the product number on, so the title in front of it is not pinned.
    EXPECT_EQ(oc.msg.substr(oc.msg.find(" (MK")),
              " (MK-51999 V1.000), not D2 for Dreamcast (USA, MK-51036 V1.000). Tundrel needs an image of the USA disc.");

    // Absent keys are not compared.
    use_expected(R"({"version": "t"})");
    captured_stdout out;
    EXPECT_TRUE(identify_path(set_gdi(3)).ok());
}

TEST(DiscIdentity, DiscNumbers) {
    // The first match wins, so "GD-ROM2/4 GD-ROM3/4" gives 2 of 4. A disc number of 0, a wrong
    // separator or a missing total counts as no match, and the count is then 0 too, even for
    // "GD-ROM0/4".
    struct {
        const char* device;
        int n, m;
    } cases[] = {{"1A2B GD-ROM1/4", 1, 4}, {"GD-ROM9/9", 9, 9}, {"GD-ROM2/4 GD-ROM3/4", 2, 4}, {"GD-ROM0/4", 0, 0},
                 {"GD-ROM1-4", 0, 0},      {"GD-ROM1/", 0, 0},  {"CD-ROM1/1", 0, 0},           {"", 0, 0}};
    for (const auto& c : cases) {
        int m = 0;
        EXPECT_EQ(disc_number(c.device, &m), c.n) << c.device;
        EXPECT_EQ(m, c.m) << c.device;
    }
    use_expected(SET_MANIFEST);
    int m = 0;
    std::string err;
    // The same call shows three results: a disc number for a matching image, 0 for another game,
    // and -2 with a text in err for a path that does not open.
    EXPECT_EQ(set_number_err(set_chd(3), &m, &err), 3);
    EXPECT_EQ(m, 4);
    EXPECT_EQ(set_number_err(path_join(discid_dir(), "other-game/gdi/d2/d2.gdi"), &m, &err), 0);
    EXPECT_EQ(set_number_err(path_join(discid_dir(), "missing.gdi"), &m, &err), -2);
    EXPECT_FALSE(err.empty());
    // Disc 2 passes because the comparison covers product and version, not the disc number.
    EXPECT_EQ(is_our_disc(set_chd(2)), 1);
    EXPECT_EQ(is_our_disc(path_join(discid_dir(), "other-release/gdi/d2 (Disc 1)/d2 (Disc 1).gdi")), 0);
}

TEST(DiscIdentity, ParentFolders) {
    EXPECT_EQ(set_parent_folder("/a/b"), "/a");
    // A trailing slash does not count as a level of its own.
    EXPECT_EQ(set_parent_folder("/a/b/"), "/a");
    EXPECT_EQ(set_parent_folder("/a"), "/");
    EXPECT_EQ(set_parent_folder("/"), "");
    EXPECT_EQ(set_parent_folder("C:\\games\\d2"), "C:\\games");
    // The parent of a first-level folder keeps its backslash, because "C:" alone would not name
    // the root. "D:" without one is still taken as a root and has no parent.
    EXPECT_EQ(set_parent_folder("C:\\games"), "C:\\");
    EXPECT_EQ(set_parent_folder("C:\\"), "");
    EXPECT_EQ(set_parent_folder("D:"), "");
}

// A scratch folder holding chosen discs of the set, inside a folder of its
// own so that the search beside them sees nothing else.
static std::string scratch_set(std::initializer_list<int> discs, const char* sub = "set") {
    // The discs go one level below the temporary folder, so callers remove path_dir of the result
    // to clear both.
    std::string top = test_temp_dir("discset");
    std::string dir = path_join(top, sub);
    mkdir_p(dir);
    for (int n : discs) EXPECT_EQ(copy_file_u(set_chd(n), path_join(dir, xprintf("disc%d.chd", n))), 0);
    return dir;
}

// What one search returned, with everything it and the report printed.
struct set_run {
    outcome oc;
    std::string out;
};
// Performs the steps around set_find in the order they depend on: manifest, given paths, search,
// disc 1 taking over as G.disc, report. The report is made even when the search failed, so callers
// check oc before relying on the text.
static set_run run_set_find(std::vector<std::string> given, const char* manifest = SET_MANIFEST,
                            bool had_data = false) {
    use_expected(manifest);
    g_given = std::move(given);
    // The image given last stands as the run's image until the search has placed disc 1.
    G.disc = g_given.empty() ? std::string() : g_given.back();
    // Capturing starts before the search because set_find can print notes of its own, as the
    // unreadable image case below relies on.
    captured_stdout out;
    set_run r{set_find(had_data), {}};
    if (!g_set[1].empty()) G.disc = g_set[1];
    set_say();
    r.out = out.text();
    return r;
}

TEST(DiscSet, FoundAndPlacedByTheirHeaders) {
    // Disc 3 alone: the others lie in sibling folders, and disc 1 becomes
    // the image of the run.
    set_run r = run_set_find({set_gdi(3)});
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    EXPECT_EQ(g_set_total, 4);
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(same_path(g_set[n], set_gdi(n))) << n << " " << g_set[n];
    EXPECT_TRUE(same_path(G.disc, set_gdi(1)));
    // The whole output is compared, so an extra note from the search would fail here.
    EXPECT_EQ(r.out, "Disc set (4 discs): 1 found, 2 found, 3 found, 4 found\n");

    // Any order, names that say nothing.
    r = run_set_find({set_chd(4), set_chd(2), set_chd(1), set_chd(3)});
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(same_path(g_set[n], set_chd(n))) << n;

    // A folder of all four.
    std::string dir = scratch_set({1, 2, 3, 4});
    r = run_set_find({dir});
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(same_path(g_set[n], path_join(dir, xprintf("disc%d.chd", n)))) << n;

    // Disc 2 given twice: the one given last.
    r = run_set_find({set_gdi(1), set_chd(2), set_gdi(2)});
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    EXPECT_TRUE(same_path(g_set[2], set_gdi(2)));
    // The same two images of disc 2 in the other order, which shows that position decides and not
    // the kind of image.
    r = run_set_find({set_gdi(1), set_gdi(2), set_chd(2)});
    EXPECT_TRUE(same_path(g_set[2], set_chd(2)));
    rm_rf(path_dir(dir));
}

// A gap in the set is no error for the search: the total still comes from the manifest, the slot
// stays empty and the report names it.
TEST(DiscSet, MissingDiscIsReported) {
    std::string dir = scratch_set({1, 2, 4});
    set_run r = run_set_find({path_join(dir, "disc1.chd")});
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    EXPECT_TRUE(g_set[3].empty());
    EXPECT_EQ(r.out, "Disc set (4 discs): 1 found, 2 found, 3 MISSING, 4 found\n");
    rm_rf(path_dir(dir));
}

TEST(DiscSet, WrongDiscsEndTheRun) {
    std::string top = test_temp_dir("discset-bad");
    std::string broken = path_join(top, "broken.gdi");
    // A well-formed sheet whose three track files do not exist, so the path is there but the image
    // cannot be opened.
    put_file(broken, "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n3 45000 4 2352 track03.bin 0\n");
    struct {
        std::string given;
        outcome_kind kind;
        std::string msg;
    } cases[] = {
        {path_join(discid_dir(), "other-game/gdi/d2/d2.gdi"), outcome_kind::wrong_disc,
         " is not a disc of D2 (USA, MK-51036 V1.000, 4 discs): choose the images of your D2 discs."},
        {path_join(discid_dir(), "other-release/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"), outcome_kind::wrong_disc,
         " is not a disc of D2 (USA, MK-51036 V1.000, 4 discs): choose the images of your D2 discs."},
        {broken, outcome_kind::wrong_disc,
         "). If it is a .gdi or .cue sheet, its track files must be beside it (tracks missing?)."},
    };
    for (const auto& c : cases) {
        // A good disc 2 comes first, so the failure can be put down to the second path.
        set_run r = run_set_find({set_gdi(2), c.given});
        EXPECT_EQ(r.oc.kind, c.kind) << c.given;
        // Stops here when the message is shorter than the expected ending; the unsigned
        // subtraction below would otherwise wrap.
        ASSERT_GE(r.oc.msg.size(), c.msg.size()) << r.oc.msg;
        EXPECT_EQ(r.oc.msg.substr(r.oc.msg.size() - c.msg.size()), c.msg);
        EXPECT_NE(r.oc.msg.find(c.given), std::string::npos) << r.oc.msg;
    }
    // With the game data installed, an unreadable image is only reported.
    set_run r = run_set_find({set_gdi(2), broken}, SET_MANIFEST, true);
    // The same broken sheet that ended the run above is accepted when had_data is true, and its
    // note is the first thing printed.
    EXPECT_TRUE(r.oc.ok()) << r.oc.msg;
    EXPECT_EQ(r.out.find("The disc image " + broken + " cannot be read ("), 0u) << r.out;

    // A game on one disc takes one --disc; more than 7 others is no set.
    r = run_set_find({set_gdi(1), set_gdi(2)}, R"({"version": "t", "set": []})");
    EXPECT_EQ(r.oc.kind, outcome_kind::error);
    EXPECT_EQ(r.oc.msg, "D2 is on one disc: give one --disc");
    // Eight entries plus disc 1 make 9, one more than SET_MAX.
    r = run_set_find({set_gdi(1)}, R"({"version": "t", "set": [{},{},{},{},{},{},{},{}]})");
    EXPECT_EQ(r.oc.kind, outcome_kind::error);
    EXPECT_EQ(r.oc.msg, "expected.json: a set of 9 discs");
    rm_rf(top);
}

TEST(DiscSet, FingerprintFollowsTheImageFiles) {
    std::string dir = test_temp_dir("fingerprint");
    // The image is copied because the test rewrites one of its tracks.
    std::string src = path_dir(set_gdi(1));
    for (const char* f : {"d2 (Disc 1).gdi", "track01.bin", "track02.raw", "track03.bin"})
        ASSERT_EQ(copy_file_u(path_join(src, f), path_join(dir, f)), 0);
    std::string gdi = path_join(dir, "d2 (Disc 1).gdi");
    // Opens the image anew for each fingerprint, so a change on disk is seen.
    auto fp = [&] {
        std::string err;
        discimg_ptr img = discimg_open(gdi, err);
        EXPECT_TRUE(img) << err;
        return img ? disc_fingerprint(img.get(), gdi) : std::string();
    };
    std::string a = fp();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(fp(), a);
    // A track file rewritten with the same bytes a moment later.
    std::string t3 = get_file(path_join(dir, "track03.bin"));
    // Bytes and length stay the same, so the time is the one thing that can change the
    // fingerprint. File times may be coarse, hence the rewriting until the time really differs.
    int64_t before = file_mtime_u(path_join(dir, "track03.bin"));
    while (file_mtime_u(path_join(dir, "track03.bin")) == before) put_file(path_join(dir, "track03.bin"), t3);
    EXPECT_NE(fp(), a);
    rm_rf(dir);
}

TEST(DiscSet, SamePath) {
    EXPECT_EQ(same_path("/a/B/c.gdi", "/A/b/C.GDI"), 1);
    EXPECT_EQ(same_path("/a/b/c.gdi", "/a/b/d.gdi"), 0);
}
