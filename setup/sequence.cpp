/*
 * Carries one setup run from the earlier build record to an installed, recorded game. The run
 * record is filled as it goes: the opened disc yields a fingerprint and manifest key, the skip
 * test compares them and the installed files with the record, and only a run that is neither up to
 * date nor repaired goes on to the disc check, the game data, compiling and installing. Paths and
 * choices live in the shared settings G, which several steps change for later ones, so the order
 * in sequence_steps matters. Files in the game folder are replaced behind backups, and a failure
 * there moves the earlier ones back.
 */
#include "setup/sequence.h"

#include "common/cache_clear.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/bootcheck.h"
#include "setup/compile.h"
#include "setup/discset.h"
#include "setup/icon.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/setup.h"
#include "setup/translate.h"
#include "setup/verify.h"

// The build stages are called through this table, so assigning another function here changes what
// pipeline and install_and_record run.
pipeline_steps g_pipeline = {translate, compile_and_link, boot_check, build_pipelines};
// Called with "game data" once that step is through and with "exe moved" once the new exe is in
// place; while it is null, both points do nothing.
void (*g_run_point)(const char* name) = nullptr;
// Used by install_file only; put_back passes its own count of 40, so changing this value leaves
// the restore as patient as before.
int g_install_retries = 40;

static void run_point(const char* name) {
    if (g_run_point) g_run_point(name);
}

bool same_file(const std::string& a, const std::string& b) { return same_path(a, b) || same_file_u(a, b); }

// A file that cannot be hashed gives an empty string instead of an error. Callers compare the
// result with a hash they have already found to be non-empty, so a missing file counts as a
// mismatch.
static std::string sha_of(const std::string& path) {
    std::string hex;
    return sha256_file(path, hex) == 0 ? hex : std::string();
}

static std::string work_file(const char* name) { return path_join(G.work, name); }
// i is 0 or 1. File 0 is the one that feeds the icon and the boot check and is later installed as
// 1ST_READ.BIN.
static std::string kept_path(int i) { return path_join(G.work, KEEP_NAMES[i]); }
static std::string game_exe() { return path_join(G.out, "Tundrel.exe"); }
static std::string installed_boot() { return path_join(path_join(data_dir(), "files"), "1ST_READ.BIN"); }
// The same text is compared with the mode in the build record and forms the second half of the
// official hash key, so a changed spelling would make recorded builds look different and lose
// their official hashes.
static const char* mode_name() { return G.fast ? "fast" : "lto"; }

// ---- steps 1 to 5: the earlier build, the update, the question, the discs ----------

static outcome update_checks(run& r) {
    if (r.prev.version.empty() || r.prev.exe_sha256.empty())
        return oc_error("--update: %s has no earlier install (build.json)", G.out.c_str());
    if (r.prev.launcher) return oc_error("--update: this install is managed by a launcher; update it there");
    say("Updating Tundrel %s to %s", r.prev.version.c_str(), G.version.c_str());
    // An update keeps the earlier arrangement unless a choice was given. A record that has the
    // game data entry but leaves it empty means the images are read in place (2); a filled entry
    // means installed data (1). With no entry the choice stays 0 and decide_install settles it.
    if (G.data_choice == 0 && r.prev.has_game_data) G.data_choice = r.prev.game_data.empty() ? 2 : 1;
    if (G.cache_choice == 0) G.cache_choice = 2;
    // Only switches fast on: an earlier build in the other mode leaves G.fast as it was given.
    if (r.prev.mode == "fast") G.fast = 1;
    return outcome::success();
}

static void ask_update_check() {
    // Asks only while the setting is still -1, someone is there to answer, and ini_has finds
    // nothing in the ini file. A non-interactive run therefore leaves it at -1.
    if (G.update_check != -1 || !interactive() || ini_has(ini_to_read())) return;
    G.update_check = ask_yes_no("Automatically check for updates? The game then asks GitHub for a new release of "
                                "Tundrel once a day when it starts (nothing about you is sent; Settings > Help changes "
                                "it, and has a Check for updates button either way).",
                                0);
}

static outcome find_discs(run& r) {
    // The recorded disc fills in only when no disc was given, and it has to be in place before
    // set_find runs.
    if (G.disc.empty() && !r.prev.disc.empty()) {
        G.disc = r.prev.disc;
        say("Using the disc image of the last build: %s", G.disc.c_str());
        if (g_given.empty()) g_given.push_back(G.disc);
    }
    TRY(set_find(r.had_data));
    // The search may settle on another file for disc 1 than the one given, so G.disc follows slot
    // 1 from here on.
    if (!g_set[1].empty()) G.disc = g_set[1];
    set_say();
    // From here on the reader counts for the run's own steps: the set search
    // has to open and read every candidate, a rerun should read nothing more.
    discimg_times_take(nullptr);
    // log_reads stays silent until this is set, so a run that fails in the set search reports no
    // reader figures.
    r.reads_counted = true;
    // Tested after the search rather than before it, because slot 1 may just have supplied the
    // disc.
    if (G.disc.empty()) {
        fputs(USAGE, g_stderr);
        fflush(g_stderr);
        return oc_error("--disc <image> is required (a .gdi, .cue or .chd of your D2 disc)");
    }
    return outcome::success();
}

// ---- steps 6 and 7: disc 1 ---------------------------------------------------------

static outcome open_disc1(run& r, discimg_ptr& img) {
    const std::string data = data_file_path(1);
    std::string err;
    // When the path does not exist, img stays null and err stays empty, which is why the messages
    // below test the path again before they quote err.
    if (path_exists(G.disc)) img = discimg_open(G.disc, err);
    utf8_cut(err, 1199);
    r.disc = G.disc;
    // Falls back to the installed game data only if the earlier build installed it, the file is
    // there, and it is not the very file that has just failed to open.
    if (!img && r.had_data && path_exists(data) && !same_file(G.disc, data)) {
        if (path_exists(G.disc))
            say("The disc image %s cannot be read (%s); using the installed game data", G.disc.c_str(), err.c_str());
        else
            say("The disc image %s is not there any more; using the installed game data", G.disc.c_str());
        std::string derr;
        img = discimg_open(data, derr);
        utf8_cut(derr, 1199);
        if (!img)
            return oc_wrong_disc("The installed game data cannot be read either (%s). Choose your disc image (the "
                                 ".gdi, .cue or .chd) and run setup again to install it again.",
                                 derr.c_str());
        // Only r.disc moves to the installed file; G.disc keeps the path that was asked for, and
        // that path is what goes into the build record.
        r.disc = data;
    } else if (!img) {
        if (!path_exists(G.disc)) return oc_wrong_disc("The disc image %s does not exist.", G.disc.c_str());
        if (same_file(G.disc, data))
            return oc_wrong_disc("The installed game data cannot be read (%s). Choose your disc image (the .gdi, .cue "
                                 "or .chd) and run setup again to install it again.",
                                 err.c_str());
        return oc_wrong_disc("The disc image cannot be read: %s", err.c_str());
    }
    // Computed from r.disc, so it is true both when the installed file was given as the disc and
    // when the fallback above chose it. decide_install and update_reverify depend on it.
    r.same = same_file(r.disc, data);
    r.fingerprint = disc_fingerprint(img.get(), r.disc);
    r.manifest = manifest_key(json_get(G.expected.get(), "files"));
    logf_("disc 1 fingerprint %s", r.fingerprint.c_str());
    return outcome::success();
}

// ---- step 8: the skip test -----------------------------------------------------------

// Both skip branches put the disc list right when it is missing or stale.
static outcome disc_list_as_recorded(bool installed, const std::string& image) {
    const std::string path = path_join(data_dir(), "disc_image.txt");
    // A list that cannot be read counts as a single control byte rather than as empty text, so a
    // missing file is not mistaken for an empty list.
    if (read_all(path).value_or("\x01") == disc_image_txt(installed, image)) return outcome::success();
    TRY(write_disc_image_txt(installed, image));
    logf_("data%cdisc_image.txt: written again", PATH_SEP);
    return outcome::success();
}

static bool build_unchanged(const run& r) {
    const BuildInfo& b = r.prev;
    // The cheap comparisons come first, before two files are hashed. The empty tests are needed
    // because sha_of gives an empty string for a missing file: an empty recorded hash would
    // otherwise match a game exe that is gone.
    if (b.version != G.version || b.mode != mode_name() || b.exe_sha256.empty() || b.boot_sha256.empty()) return false;
    if (!ascii_ieq(sha_of(game_exe()), b.exe_sha256)) return false;
    return ascii_ieq(sha_of(installed_boot()), b.boot_sha256);
}

static outcome already_built() {
    progress(1, "Already built");
    // Nothing is rebuilt on this path, but an answer given to the update question in this run
    // still has to be written.
    write_update_check();
    if (G.cache_choice == 1) finish_cache();
    return outcome::success();
}

// done: the run ended in the skip test (already built or repaired).
static outcome skip_test(run& r, bool& done) {
    // A successful return with done still false means that the full build must follow. That is
    // also the result when the way of keeping the data changes, for example installed data with a
    // data choice of 2.
    done = false;
    if (!build_unchanged(r)) return outcome::success();
    const BuildInfo& b = r.prev;
    if (r.had_data && G.data_choice != 2) {
        // Disc 1 is checked before the other discs. An empty result means it is in order;
        // otherwise the value is the reason handed to repair_data, and the repair's outcome ends
        // the run.
        if (std::optional<std::string> why = data_check_disc1(b)) {
            done = true;
            return repair_data(b, *why);
        }
        bool bad[SET_MAX + 1];
        int refreshed = 0;
        // Reached only with disc 1 in order, so the repair can be limited to the discs marked in
        // bad.
        if (set_check_installed(bad, refreshed) > 0) {
            done = true;
            return repair_set_only(b, bad);
        }
        // With no disc bad but some refreshed, the build record is written again before the disc
        // list is compared.
        if (refreshed) TRY(write_build_as_before(b, G.disc));
        TRY(disc_list_as_recorded(true, G.disc));
        done = true;
        return already_built();
    }
    // In-place data counts as unchanged only if both the path and the fingerprint match the
    // record. An identical image moved to another folder fails the path test and goes through the
    // full run, which records its new place.
    if (!r.had_data && G.data_choice != 1 && b.disc == r.disc && b.disc_fingerprint == r.fingerprint) {
        // A set of one has no other discs to check; the fingerprint has already covered disc 1.
        if (g_set_total >= 2)
            if (int n = set_inplace_bad(r.disc)) return set_inplace_fail(r.disc, n, "");
        TRY(disc_list_as_recorded(false, r.disc));
        done = true;
        return already_built();
    }
    return outcome::success();
}

// ---- steps 9 to 15: the disc check and the game data ----------------------------------

static void decide_install(run& r, discimg* img) {
    // The order is the precedence. Reading from the installed file means installed data whatever
    // the choice says, then an explicit choice counts, then the answer to the question, and last
    // the record.
    if (r.same) {
        r.install = true;
    } else if (G.data_choice) {
        r.install = G.data_choice == 1;
    } else if (interactive()) {
        const std::string size = cc_format_size(int64_t(discdata_size_for(img)));
        const std::string q = xprintf("Install the game data (%s, recommended)? The game then no longer needs your "
                                      "disc image. (n: keep using the disc image where it is)",
                                      size.c_str());
        r.install = ask_yes_no(q.c_str(), 1) != 0;
    } else {
        // Without a question, the data is installed unless the record shows an in-place build. No
        // earlier build gives !(false) = true, so a first unattended run installs it.
        r.install = !(r.prev.has_game_data && r.prev.game_data.empty());
    }
}

// Settles known_good, which decides how much disc_check has to do, so it must run before that
// step.
static outcome update_reverify(run& r) {
    const bool known = r.prev.disc_fingerprint == r.fingerprint && r.prev.manifest == r.manifest;
    r.known_good = known;
    // Past this test the manifest is unchanged and only the fingerprint differs, on an update that
    // reads the installed file and has a recorded digest to compare with. In the other cases
    // known_good keeps the result of the plain comparison.
    if (!G.update || !r.same || known || r.prev.manifest != r.manifest || r.prev.game_data_sha256.empty())
        return outcome::success();
    progress(0.02, "Checking the installed game data");
    std::string digest, err;
    int rc = discdata_verify(data_file_path(1), data_progress("Checking the installed game data"), &digest, err);
    // Reading without error is not enough: the digest must equal the recorded one, and the file
    // must then still pass as the right disc. Each failure sets rc, so the next test is skipped
    // and err keeps the first reason.
    if (rc == 0 && !ascii_ieq(digest, r.prev.game_data_sha256)) err = "a different SHA-256", rc = -1;
    if (rc == 0 && !is_our_disc(data_file_path(1))) err = "a different disc", rc = -1;
    if (rc != 0)
        return oc_wrong_disc("The installed game data cannot be used (%s). This version stays installed: start "
                             "Tundrel.exe and choose your disc image to repair it, then update again.",
                             err.c_str());
    G.verified_data_sha = digest;
    logf_("update: the installed game data verifies (SHA-256 as recorded)");
    r.known_good = true;
    return outcome::success();
}

// Looks up the listed hashes of the two kept files, ignoring case in the paths. Both must be
// found: an empty wanted hash would match the empty result sha_of gives for a missing kept file,
// and disc_check would skip its work.
static outcome expected_kept(std::string sha[2]) {
    const json* files = json_get(G.expected.get(), "files");
    if (files && files->kind == JSON_ARRAY)
        for (const json& e : files->children)
            for (int i = 0; i < 2; ++i)
                if (const char* p = json_str(&e, "path"); p && ascii_ieq(p, KEEP_FILES[i]))
                    if (const char* s = json_str(&e, "sha256")) sha[i] = s;
    if (sha[0].empty() || sha[1].empty())
        return oc_error("expected.json does not list %s and %s", KEEP_FILES[0].c_str(), KEEP_FILES[1].c_str());
    return outcome::success();
}

static outcome disc_check(run& r, discimg* img) {
    std::string want[2];
    TRY(expected_kept(want));
    const double t0 = now_seconds();
    // The check is skipped only if the data is known good and both kept files in the work folder
    // still have the listed hashes. A cleared work folder therefore brings verify_files back even
    // for known data, with its second argument false.
    const bool kept_ok = r.known_good && ascii_ieq(sha_of(kept_path(0)), want[0]) &&
                         ascii_ieq(sha_of(kept_path(1)), want[1]);
    const char* text = "Disc already checked";
    if (!kept_ok) {
        TRY(verify_files(img, !r.known_good, true, nullptr));
        text = "Disc checked: every file matches the original";
    }
    progress(0.25, "%s", text);
    logf_("verify step: %.1f s", now_seconds() - t0);
    // Hashed from the files as they are now, after verify_files may have run. These values go to
    // the translate step, and the first becomes the recorded boot hash that a later skip test
    // compares with the installed 1ST_READ.BIN.
    for (int i = 0; i < 2; ++i) r.kept_sha[i] = sha_of(kept_path(i));
    logf_("disc 1: %s image", discimg_kind(img));
    icon_prepare(kept_path(0));
    return outcome::success();
}

// ---- steps 16 to 21: the pipeline ---------------------------------------------------------

static std::string official_hash() {
    // The key joins toolchain and mode, so a toolchain named "abc" in the default mode looks up
    // "abc/lto". pipeline must have set G.toolchain_name first. No entry gives an empty string,
    // which callers take as no official hash.
    const std::string key = G.toolchain_name + "/" + mode_name();
    const char* v = json_str(json_get(G.expected.get(), "exe_sha256"), key);
    return v ? v : "";
}

static outcome pipeline(run& r, std::string& boot_result, std::string& exe_sha) {
    double t = now_seconds();
    progress(0.26, "Preparing the compiler");
    TRY(setup_toolchain(r.tc));
    // Copied to G at once because official_hash and the build record both read the toolchain name
    // from there.
    G.toolchain_name = r.tc.name;
    G.toolchain_desc = r.tc.desc;
    logf_("toolchain step: %.1f s (%s)", now_seconds() - t, G.toolchain_desc.c_str());

    t = now_seconds();
    TRY(g_pipeline.translate(r.kept_sha[0], r.kept_sha[1]));
    logf_("translate step: %.1f s", now_seconds() - t);
    t = now_seconds();
    const std::string exe = work_file("Tundrel.exe");
    TRY(g_pipeline.compile_and_link(exe, r.tc));
    logf_("compile+link step: %.1f s", now_seconds() - t);

    // Taken from the exe in the work folder. install_file copies that file unchanged, so this hash
    // also describes the installed exe and is the one recorded for it.
    exe_sha = sha_of(exe);
    const std::string official = official_hash();
    logf_("exe sha256 %s (official %s): %s", exe_sha.c_str(), official.empty() ? "none" : official.c_str(),
          official.empty() ? "no official hash" : ascii_ieq(official, exe_sha) ? "identical" : "DIFFERENT");
    t = now_seconds();
    // Runs on the work folder's exe before anything in the game folder is replaced, so a failing
    // build leaves the installed one alone. It needs r.data.game_disc, which the game data step
    // has to fill first.
    TRY(g_pipeline.boot_check(exe, kept_path(0), r.data.game_disc, work_file("bootcheck"), boot_result));
    logf_("boot step: %.1f s", now_seconds() - t);
    // Reached only after the boot check has succeeded, which the warning below relies on. A
    // different hash is reported but does not stop the installation.
    if (official.empty())
        say("No official SHA-256 for %s/%s in this release: your build's SHA-256 is %s", G.toolchain_name.c_str(),
            mode_name(), exe_sha.c_str());
    else if (ascii_ieq(official, exe_sha))
        say("Your build matches the official build exactly (SHA-256 %s)", exe_sha.c_str());
    else
        say("warning: your build differs from the official build (SHA-256 %s, official %s). The boot check passed, so "
            "the game plays the same; please report this with logs%csetup.log",
            exe_sha.c_str(), official.c_str(), PATH_SEP);
    return outcome::success();
}

// ---- steps 22 to 27: installing ---------------------------------------------------------------

static outcome install_file(const std::string& from, const std::string& to, bool game_exe_file) {
    // The copy is made beside the target and then moved over it, so a copy that breaks off halfway
    // never touches the file in use.
    const std::string part = to + ".new";
    if (copy_file_u(from, part) != 0) {
        remove_file_u(part);
        return oc_error("cannot write %s", to.c_str());
    }
    // The exe may be held by a running game, hence the retries. On failure the .new file is
    // removed and the target is not counted as replaced.
    if (write_should_fail(to) || move_replace(part, to, g_install_retries) != 0) {
        remove_file_u(part);
        if (game_exe_file) return oc_error("cannot replace %s: close Tundrel if it is running and try again", to.c_str());
        return oc_error("cannot write %s", to.c_str());
    }
    return outcome::success();
}

static void settings_file() {
    take_first_ini();
    const std::string ini = path_join(G.out, "tundrel.ini"), old = path_join(G.out, "duskmoor.ini");
    const std::string defaults = path_join(path_join(G.exe_dir, "defaults"), "tundrel.ini");
    // Defaults are copied only when neither ini name exists, so settings kept under the older file
    // name are not hidden by a fresh file. A failed copy is only noted, and the installation goes
    // on.
    if (!path_exists(ini) && !path_exists(old) && path_exists(defaults)) {
        std::optional<std::string> text = read_all(defaults);
        if (!text || write_atomic(ini, text->data(), text->size()) != 0)
            say("note: the default settings could not be copied to %s", ini.c_str());
    }
    // Comes after the copy, since an ini created earlier would keep the defaults from being
    // copied.
    write_update_check();
}

// Deletes the installed copies an in-place build no longer uses, never an
// image the game reads.
static void remove_installed_copies(const run& r) {
    // Compares files rather than roles: the game may be reading in place from a file that lies
    // where an installed copy would. Disc 1 is covered by game_disc, so the loop starts at 2.
    auto is_image = [&](const std::string& p) {
        if (same_file(p, r.data.game_disc)) return true;
        for (int n = 2; n <= g_set_total; ++n)
            if (!g_set[n].empty() && same_file(p, g_set[n])) return true;
        return false;
    };
    const std::string one = data_file_path(1);
    if (path_exists(one) && !is_image(one)) {
        if (remove_file_u(one) == 0)
            say("Game data: removed the earlier installed copy (the game reads your disc image where it is)");
        else
            say("note: the earlier installed copy %s could not be removed (in use?); delete it to free its space",
                one.c_str());
    }
    int removed = 0;
    for (int n = 2; n <= g_set_total; ++n) {
        const std::string p = data_file_path(n);
        // An unfinished copy goes even when the finished file is absent or is kept as an image.
        remove_file_u(p + ".part");
        if (!path_exists(p) || is_image(p)) continue;
        if (remove_file_u(p) == 0) ++removed;
        else say("note: the earlier installed copy %s could not be removed (in use?); delete it to free its space", p.c_str());
    }
    if (removed)
        say("Game data: removed the earlier installed copies of %d other disc(s) (the game reads your disc images "
            "where they are)",
            removed);
}

// What steps 22 to 25 replace in the game folder, in that order. They are
// copied to .old first, so a failure there puts the earlier build back whole.
static std::vector<std::string> replaced_files() {
    // install_steps counts its replacements in this same order, and put_back restores that many
    // entries from the front, so the two orders must change together.
    return {installed_boot(), game_exe(), path_join(data_dir(), "disc_image.txt")};
}

static void drop_backups() {
    for (const std::string& p : replaced_files()) remove_file_u(p + ".old");
}

static outcome back_up() {
    drop_backups();   // a killed run's, which the record no longer describes
    for (const std::string& p : replaced_files())
        if (path_exists(p) && copy_file_u(p, p + ".old") != 0) {
            // A failure partway removes the copies already made; nothing has been replaced yet, so
            // there is nothing to move back.
            drop_backups();
            return oc_error("cannot write %s", (p + ".old").c_str());
        }
    return outcome::success();
}

// Only the first `replaced` files were replaced: the one that failed is as
// it was, and moving over it again would wait as long again on a running game.
static void put_back(size_t replaced) {
    const std::vector<std::string> files = replaced_files();
    // If writing disc_image.txt fails, replaced is 2: the boot file and the exe are moved back and
    // the list is left alone. A file that did not exist before has no .old and is skipped.
    for (size_t i = 0; i < replaced && i < files.size(); ++i)
        if (path_exists(files[i] + ".old") && move_replace(files[i] + ".old", files[i], 40) != 0)
            logf_("cannot put back %s from %s.old", files[i].c_str(), files[i].c_str());
}

// replaced goes up only after a step has succeeded, so on an early return it tells the caller
// exactly how many files need putting back.
static outcome install_steps(run& r, const std::string& boot_result, const std::string& exe_sha,
                             const std::string& kind, size_t& replaced) {
    TRY(install_file(kept_path(0), installed_boot(), false));
    ++replaced;
    TRY(install_file(work_file("Tundrel.exe"), game_exe(), true));
    ++replaced;
    run_point("exe moved");
    // The list names the image itself for an in-place build and the installed copy of disc 1
    // otherwise.
    TRY(write_disc_image_txt(!r.data.in_place, r.data.in_place ? r.data.game_disc : data_file_path(1)));
    ++replaced;
    settings_file();

    // The record is written last, when the files it describes are in place. If that write fails,
    // replaced is already 3 and all three files are put back to match the earlier record.
    BuildInfo b;
    b.toolchain = G.toolchain_name;
    b.launcher = G.launcher;
    b.exe_sha256 = exe_sha;
    b.disc = G.disc;
    b.disc_kind = kind;
    b.disc_fingerprint = r.fingerprint;
    b.manifest = r.manifest;
    b.boot_sha256 = r.kept_sha[0];
    b.boot_check = boot_result;
    // An in-place build records no digest and size 0; the empty digest is what makes a later
    // update_reverify return early.
    b.game_data_sha256 = r.data.in_place ? std::string() : r.data.sha;
    b.game_data_size = r.data.in_place ? 0 : r.data.size;
    return write_build(b);
}

static outcome install_and_record(run& r, const std::string& boot_result, const std::string& exe_sha,
                                  const std::string& kind) {
    progress(0.97, "Installing");
    mkdir_p(path_join(data_dir(), "files"));
    mkdir_p(path_join(G.out, "saves"));
    // Must succeed before the first replacement, because put_back has only these copies to work
    // from.
    TRY(back_up());
    size_t replaced = 0;
    if (outcome oc = install_steps(r, boot_result, exe_sha, kind, replaced); !oc) {
        // The files are moved back before the backups are dropped; the other way round there would
        // be nothing left to restore.
        put_back(replaced);
        drop_backups();
        return oc;
    }
    drop_backups();

    if (r.data.in_place) {
        // Waits until the new record is written. Up to that point a failure brings back the
        // earlier build, which may still read those copies.
        remove_installed_copies(r);
        g_pipeline.build_pipelines(game_exe());
        progress(1, "Done: Tundrel is ready");
        say("Game data: not installed; the game reads your disc image where it is: %s (keep it there)", G.disc.c_str());
    } else {
        g_pipeline.build_pipelines(game_exe());
        progress(1, "Done: Tundrel is ready");
        say("Game data: %s in %s; the game no longer needs your disc image (you can move or delete it)",
            cc_format_size(r.data.size).c_str(), data_file_path(1).c_str());
    }
    logf_("total %.1f s", now_seconds() - G.t0);
    finish_cache();
    return outcome::success();
}

// ---- the sequence -------------------------------------------------------------------------------

static void log_reads(const run& r) {
    // Before the set search ends the counters have not been reset, so the figures would include
    // its reads.
    if (!r.reads_counted) return;
    discimg_times t;
    discimg_times_take(&t);
    const double s = double(discimg_ticks_per_second());
    logf_("disc reader after the set search: %llu reads (%.3f s, converting %.3f s), %llu game data blocks "
          "(%.3f s, checking %.3f s)",
          (unsigned long long)t.requests, double(t.read_ticks) / s, double(t.convert_ticks) / s,
          (unsigned long long)t.blocks_read, double(t.block_read_ticks) / s, double(t.block_check_ticks) / s);
}

static outcome sequence_steps(run& r) {
    read_build(r.prev);
    // Set before the set search, the opening of disc 1 and the skip test, which all depend on it.
    r.had_data = !r.prev.game_data.empty();
    if (r.prev.launcher && !G.launcher) {
        // A launcher's install stays one: no questions, its own cache rules.
        G.launcher = 1;
        choose_cache();
    }
    if (G.update) TRY(update_checks(r));
    ask_update_check();
    TRY(find_discs(r));

    discimg_ptr img;
    TRY(open_disc1(r, img));
    bool done = false;
    TRY(skip_test(r, done));
    if (done) return outcome::success();

    // work_file and kept_path build on G.work, so no step above this line can use them. Setting it
    // after the skip test also means that an unchanged build prepares no work folder.
    G.work = path_join(G.cache, "work");
    if (cc_work_prepare(G.cache) != 0) return oc_error("cannot create %s", G.work.c_str());
    // Without the marker the folder is not treated as setup's own, and the run stops before it
    // writes there.
    if (!path_exists(path_join(G.work, CC_WORK_MARKER)))
        return oc_error("%s holds files that setup did not create: choose another --cache folder", G.work.c_str());
    progress(0.01, "Reading the disc image");
    TRY(identify(img.get()));
    // The decision is stored in r before the space rule and the game data step receive r.
    decide_install(r, img.get());
    set_keep_set(r);
    TRY(set_space_rule(img.get(), r));
    TRY(update_reverify(r));
    TRY(disc_check(r, img.get()));
    // Read while the image is open, because the record needs it after img has been released.
    const std::string kind = discimg_kind(img.get());
    TRY(game_data_step(img.get(), r));
    // The game data step is the last to use the open image, so it is closed before the long
    // compile.
    img.reset();
    run_point("game data");

    std::string boot_result, exe_sha;
    TRY(pipeline(r, boot_result, exe_sha));
    return install_and_record(r, boot_result, exe_sha, kind);
}

// The outcome is held back until the reader figures are logged, so failed and skipped runs report
// them too.
outcome build_sequence(run& r) {
    outcome oc = sequence_steps(r);
    log_reads(r);
    return oc;
}
