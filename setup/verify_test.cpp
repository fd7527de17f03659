/*
 * Runs the disc check and the manifest writer on small test images. The expected manifest is made
 * from the image under test, so an unedited one matches and a test breaks one thing at a time, in
 * the manifest or in the image. The check reads the global G.expected and G.work, so a test
 * installs its manifest before running the check, and the fixture provides a fresh work directory.
 * The last tests look at the manifest text itself: its form, its escaping and what reaches
 * standard error.
 */
#include "setup/verify.h"

#include <gtest/gtest.h>

#include "disc/discimg_test_util.h"
#include "setup/discid_test_util.h"

static std::string manifest_text(const std::string& image) {
    std::string out, err;
    EXPECT_EQ(manifest_of(image, out, err), 0) << image << ": " << err;
    return out;
}

// A release manifest of the image with its file list edited.
static void use_manifest_of(const std::string& image, const std::function<void(json& files)>& edit = nullptr) {
    // The ASSERT lines below leave only this helper, not the calling test, which would then go on
    // with the earlier G.expected.
    auto doc = json_parse(manifest_text(image));
    ASSERT_TRUE(doc);
    json* files = const_cast<json*>(json_get(doc.get(), "files"));
    ASSERT_TRUE(files && files->kind == JSON_ARRAY);
    // The edit works on the parsed document before it is moved into G.expected; the moved pointer
    // keeps the same tree.
    if (edit) edit(*files);
    G.expected = std::move(doc);
}

static json* entry(json& files, const std::string& path) {
    for (json& e : files.children)
        if (json_str(&e, "path") == path) return &e;
    // The failure is recorded, and the first entry is returned so that the caller has something
    // valid to edit. The list must not be empty.
    ADD_FAILURE() << path;
    return &files.children[0];
}
static json* member(json& e, const char* name) { return const_cast<json*>(json_get(&e, name)); }

struct verify_run {
    outcome oc;
    std::string out;
};
static verify_run run_verify(const std::string& image, int full, int save) {
    std::string err;
    discimg_ptr img = discimg_open(image, err);
    EXPECT_TRUE(img) << err;
    if (!img) return {outcome::error(err), {}};
    // Capturing starts after the image is open, so the text holds only what the check itself
    // prints.
    captured_stdout out;
    verify_run r{verify_files(img.get(), full, save, nullptr), {}};
    r.out = out.text();
    return r;
}

class Verify : public ::testing::Test {
protected:
    void SetUp() override {
        // g_fail_write_path is global, so it is cleared before and after each test; a leftover
        // value would make writes fail in an unrelated one.
        G.work = test_temp_dir("verify");
        g_fail_write_path.clear();
    }
    void TearDown() override {
        g_fail_write_path.clear();
        rm_rf(G.work);
    }
};

TEST_F(Verify, GoodImageAndTheKeptFiles) {
    std::string image = disc1_gdi();
    use_manifest_of(image, [](json& files) {
        // A digest in capitals matches.
        std::string& d = member(*entry(files, "AMAZON/MANATEE.DRV"), "sha256")->string;
        for (char& c : d) c = char(toupper(uint8_t(c)));
    });
    // The first piece always prints, because last_print starts at -1. At 2% done the bar stands at
    // 0.02 + 0.23 * 0.02 = 0.0246, printed as 0.025.
    verify_run r = run_verify(image, 1, 1);
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    // The first piece of the first file: 2 % of the tiny disc.
    EXPECT_EQ(r.out.rfind("progress 0.025 Checking your disc (2%)\n", 0), 0u) << r.out;
    for (int i = 0; i < 2; ++i) {
        std::string hex;
        ASSERT_EQ(sha256_file(path_join(G.work, KEEP_NAMES[i]), hex), 0) << KEEP_NAMES[i];
        const json* e = entry(*const_cast<json*>(json_get(G.expected.get(), "files")), KEEP_FILES[i]);
        std::string want = json_str(e, "sha256");
        // The manifest digest of one kept file was put in capitals above, while sha256_file is
        // expected to give lower case.
        for (char& c : want) c = char(tolower(uint8_t(c)));
        EXPECT_EQ(hex, want);
        // The .part file must be gone, since a successful check renames it to the final name.
        EXPECT_FALSE(path_exists(path_join(G.work, KEEP_NAMES[i] + ".part")));
    }
}

TEST_F(Verify, DifferencesAreWrongDiscs) {
    std::string image = disc1_gdi();
    // msg is the start of the expected message, or a format when it contains %d. The extra file is
    // simulated by removing a manifest entry, and the missing digest by renaming its member.
    struct {
        const char* what;
        void (*edit)(json& files);
        outcome_kind kind;
        std::string msg;
    } cases[] = {
        {"one extra file on the disc", [](json& f) { f.children.erase(f.children.begin() + 3); },
         outcome_kind::wrong_disc, "The image has %d files, the original disc %d: the image is modified or not the original disc."},
        {"wrong size", [](json& f) { member(*entry(f, "AMAZON/MANATEE.DRV"), "size")->number = 24577; },
         outcome_kind::wrong_disc,
         "AMAZON/MANATEE.DRV has the wrong size (24576 bytes, the original has 24577): the image is damaged or modified. "
         "Make a new image of your disc."},
        {"other digest", [](json& f) { member(*entry(f, "1ST_READ.BIN"), "sha256")->string = std::string(64, 'a'); },
         outcome_kind::wrong_disc, "1ST_READ.BIN does not match the original disc (SHA-256 "},
        {"missing on the disc", [](json& f) { member(*entry(f, "1ST_READ.BIN"), "path")->string = "1ST_READ.BIM"; },
         outcome_kind::wrong_disc,
         "1ST_READ.BIM is missing from the disc image: the image is incomplete or not the original disc."},
        {"manifest lists a path twice", [](json& f) { member(f.children[1], "path")->string = json_str(&f.children[0], "path"); },
         outcome_kind::error, "expected.json lists "},
        {"entry without digest", [](json& f) { member(f.children[0], "sha256")->name = "sha"; }, outcome_kind::error,
         "expected.json: a file entry without path or sha256"},
        {"no file list", [](json& f) { f.children.clear(); }, outcome_kind::error, "expected.json has no file list"},
    };
    for (const auto& c : cases) {
        // Each case starts from a new manifest, so the edits don't add up.
        use_manifest_of(image, c.edit);
        verify_run r = run_verify(image, 1, 0);
        EXPECT_EQ(r.oc.kind, c.kind) << c.what << ": " << r.oc.msg;
        std::string want = c.msg;
        if (want.find("%d") != std::string::npos) {
            // n is counted after the edit: with one entry removed the manifest has n files and the
            // disc n + 1.
            int n = int(json_get(G.expected.get(), "files")->children.size());
            want = xprintf(c.msg.c_str(), n + 1, n);
        }
        // Only the start is compared, because some messages go on with digests or paths that
        // depend on the image.
        EXPECT_EQ(r.oc.msg.substr(0, want.size()), want) << c.what;
    }
}

// One byte of a file changed in the image itself.
TEST_F(Verify, OneChangedByte) {
    // The test works on its own copy of the tracks, since it changes one of them and other tests
    // read the originals.
    std::string dir = test_temp_dir("verify-byte");
    std::string src = path_join(iso_dir(), "direct/plain");
    for (const char* t : {"track01.bin", "track02.raw", "disc.gdi", "track03.iso"})
        ASSERT_EQ(copy_file_u(path_join(src, t), path_join(dir, t)), 0);
    std::string image = path_join(dir, "disc.gdi");
    // The manifest has to be taken before the byte changes; taken afterwards it would match the
    // damaged image.
    use_manifest_of(image);
    std::string err;
    uint32_t fad;
    {
        // The inner block closes the image before its track file is rewritten.
        discimg_ptr img = discimg_open(image, err);
        std::vector<disc_file> files;
        ASSERT_EQ(disc_list_files(img.get(), files, err), 0);
        fad = disc_find(files, "B/TWO.BIN")->fad;
    }
    std::string t3 = get_file(path_join(dir, "track03.iso"));
    // Sector 45150 sits at offset 0 of this track file and each sector takes 2048 bytes, so a file
    // at 45152 would be changed at 2 * 2048 + 100 = 4196. Flipping one bit of file data leaves
    // names and sizes alone, so only the digest can tell.
    t3[size_t(fad - 45150) * 2048 + 100] ^= 1;
    put_file(path_join(dir, "track03.iso"), t3);
    verify_run r = run_verify(image, 1, 0);
    EXPECT_EQ(r.oc.kind, outcome_kind::wrong_disc);
    EXPECT_EQ(r.oc.msg.substr(0, 50), "B/TWO.BIN does not match the original disc (SHA-25") << r.oc.msg;
    rm_rf(dir);
}

// The check of a known disc reads the two kept files and nothing else.
TEST_F(Verify, KeptFilesCheckReadsTwoFiles) {
    std::string image = disc1_gdi();
    // A wrong digest on a file that is not kept: a full check would fail on it, so success below
    // shows that it was skipped.
    use_manifest_of(image, [](json& f) { member(*entry(f, "ABCDEFGH.IJK"), "sha256")->string = std::string(64, '0'); });
    std::string err;
    discimg_ptr img = discimg_open(image, err);
    ASSERT_TRUE(img);
    std::vector<disc_file> files;
    // Taking the counters also restarts them, so the next take counts the listing alone.
    discimg_times_take(nullptr);
    ASSERT_EQ(disc_list_files(img.get(), files, err), 0);
    discimg_times t;
    discimg_times_take(&t);
    uint64_t reads = t.requests;
    // One request covers up to 524288 bytes, rounded up: 24576 bytes need 1 and 524289 need 2. The
    // listing's requests are included because run_verify opens the image anew and lists it again.
    for (const std::string& k : KEEP_FILES) reads += (disc_find(files, k)->size + 524287) / 524288;

    verify_run r = run_verify(image, 0, 1);
    discimg_times_take(&t);
    ASSERT_TRUE(r.oc.ok()) << r.oc.msg;
    EXPECT_EQ(t.requests, reads);
    EXPECT_TRUE(path_exists(path_join(G.work, "MANATEE.DRV")));
}

// A work drive that fails a write is the drive's fault, not the disc's.
TEST_F(Verify, FailingWriteIsAnError) {
    std::string image = disc1_gdi();
    use_manifest_of(image);
    // Part of a path is enough to select the write that fails.
    g_fail_write_path = "MANATEE";
    verify_run r = run_verify(image, 1, 1);
    EXPECT_EQ(r.oc.kind, outcome_kind::error);
    EXPECT_EQ(r.oc.msg, "cannot write " + path_join(G.work, "MANATEE.DRV.part"));
    // The error returns before the rename, so no file may exist under the final name.
    EXPECT_FALSE(path_exists(path_join(G.work, "MANATEE.DRV")));
    // Not saving, the same check passes.
    EXPECT_TRUE(run_verify(image, 1, 0).oc.ok());
}

TEST(ManifestKey, OneLinePerEntry) {
    // The second entry has neither path nor digest; both fields stay empty but their separators
    // remain.
    auto files = json_parse(R"([{"path": "A", "size": 3, "sha256": "ab"}, {"size": 2}])");
    std::string text = "A|3|ab\n|2|\n";
    EXPECT_EQ(manifest_key(files.get()), sha256_mem(text.data(), text.size()));
}

// The document of one image, the same for every form of it, and written
// as it is: disc paths are not user names to redact.
TEST(MakeManifest, SameForEveryFormAndNotRedacted) {
    std::string fx = iso_dir();
    std::string want = manifest_text(disc1_gdi());
    for (const char* p : {"maker/cue/d2 (Disc 1).cue", "maker/chd/d2 (Disc 1).chd", "maker/chd-cdzl/d2 (Disc 1).chd"})
        EXPECT_EQ(manifest_text(path_join(fx, p)), want) << p;
    EXPECT_EQ(want.rfind("{\n  \"disc\": {\"product\": \"MK-51036\", \"version\": \"V1.000\", \"date\": \"", 0), 0u);
    // The last nine characters show that no comma follows the final entry.
    EXPECT_EQ(want.substr(want.size() - 9), "\"}\n  ]\n}\n");
    EXPECT_NE(want.find("\n    {\"path\": \"AMAZON/MANATEE.DRV\", \"size\": 24576, \"sha256\": \""), std::string::npos);

    bugrep_names saved = g_names;
    // With a user named like a folder on the disc, redaction would alter the manifest's paths if
    // it were applied to standard output.
    g_names.users = {"AMAZON"};
    FILE* err = tmpfile();
    FILE* saved_err = g_stderr;
    g_stderr = err;
    std::string out;
    {
        // The capture covers only the successful run and ends before the failing one below.
        captured_stdout cap;
        EXPECT_EQ(make_manifest_main(disc1_gdi()), 0);
        out = cap.text();
    }
    EXPECT_EQ(out, want);
    // The image path contains the user name, so an error text that quotes it has to come out
    // redacted.
    EXPECT_EQ(make_manifest_main(path_join(fx, "AMAZON/none.gdi")), 2);
    // The globals go back before the temporary file is closed, so g_stderr never points at a
    // closed stream.
    g_stderr = saved_err;
    g_names = saved;
    fflush(err);
    rewind(err);
    char buf[2048] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, err);
    fclose(err);
    std::string e(buf, n);
    EXPECT_EQ(e.find("AMAZON"), std::string::npos) << e;
    EXPECT_FALSE(e.empty());
}

// Quotes, backslashes and control bytes come out escaped.
TEST(MakeManifest, NamesAreEscaped) {
    std::string doc = manifest_text(path_join(iso_dir(), "direct/plain/disc.gdi"));
    EXPECT_NE(doc.find(R"({"path": "back\\slash.txt", "size": 10)"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"({"path": "ctl\u0001x.txt", "size": 8)"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"({"path": "q\"uote.txt", "size": 6, "sha256": "88bdeff7)"), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"}\n  ]\n}\n"), std::string::npos);   // no comma after the last file
    auto parsed = json_parse(doc);
    ASSERT_TRUE(parsed);
    // Parsing the text back shows that the escapes are valid JSON and that no entry was lost.
    EXPECT_EQ(json_get(parsed.get(), "files")->children.size(), 8u);
}
