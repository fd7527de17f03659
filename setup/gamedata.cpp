// The game data policy: installing, reusing, checking and repairing the
// game data files, and reading a set of images in place.
#include "setup/gamedata.h"

#include "setup/run.h"
#include "setup/sequence.h"

#include "common/cache_clear.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/discset.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/verify.h"
#include "setup/setup.h"

// 1 when the other discs' installed game data must be kept. Running out of space then ends the run
// with a message, where it would otherwise switch the whole set to reading the images in place.
int g_keep_set = 0;

static std::string size_text(int64_t bytes) { return cc_format_size(bytes); }

// The time as decimal text, the form kept in the records and compared for equality. An unreadable
// time gives an empty text, which quick_check treats as not recorded.
static std::string mtime_text(const std::string& path) {
    int64_t t = file_mtime_u(path);
    return t < 0 ? std::string() : xprintf("%lld", (long long)t);
}

// The manifest's file list of disc n (disc 1: the top-level one).
static const json* disc_files(int n) {
    if (n <= 1) return json_get(G.expected.get(), "files");
    const json* set = json_get(G.expected.get(), "set");
    if (!set || set->kind != JSON_ARRAY) return nullptr;
    // Entries are matched by their "number" and not by position, so the array may be in any order.
    // A null result means there is no list to check against, which callers report before they
    // would need one.
    for (const json& e : set->children) {
        const json* num = json_get(&e, "number");
        if (num && num->kind == JSON_NUMBER && num->number == n) return json_get(&e, "files");
    }
    return nullptr;
}

// A leftover .part, and the writer's own temporary beside it, which an
// interrupted write leaves as large as the game data.
static void remove_part(const std::string& part) {
    for (const std::string& p : {part, part + ".tmp"})
        if (path_exists(p)) remove_file_u(p);
}

// The last report time sits behind a shared pointer, so copies of the returned callback share it
// and the half-second spacing holds across them. Times count from G.t0. A total of 0 is divided as
// 1, and 50 of 200 bytes shows as 25%. The bar itself stays at 0.25 while the percentage in the
// text moves.
discdata_progress data_progress(const std::string& message) {
    auto last = std::make_shared<double>(0);
    return [message, last](uint64_t done, uint64_t total) {
        double now = now_seconds() - G.t0;
        if (now - *last > 0.5) {
            progress(0.25, "%s (%d%%)", message.c_str(), int(done * 100 / (total ? total : 1)));
            *last = now;
        }
        return 0;
    };
}

// Writes the game data of img to path: free space, write to .part, check
// it, move it into place. True when the file at path is the new game data;
// false after a note, with no .part left.
static bool write_data(discimg* img, const std::string& path, data_result& r) {
    const std::string part = path + ".part";
    mkdir_p(path_dir(path));
    // Leftovers go before the free space is measured, since they would otherwise count as used
    // space and could make the write look impossible.
    remove_part(part);
    const uint64_t size = discdata_size_for(img);
    const int64_t free = free_bytes(path_dir(path));
    logf_("game data: %lld bytes needed, %lld free", (long long)size, (long long)free);
    // The full size is needed even when an older copy is installed, because that copy stays beside
    // the .part until the move. A negative value means the free space is unknown, and the write is
    // then simply tried.
    if (free >= 0 && free < int64_t(size) + DATA_MARGIN) {
        say("note: the game data was not installed: it needs %s and %s is free on that drive. The game reads your "
            "disc image where it is instead (keep it there).",
            size_text(int64_t(size)).c_str(), size_text(free).c_str());
        return false;
    }
    const double t0 = now_seconds();
    progress(0.25, "%s (%s)", "Installing the game data", size_text(int64_t(size)).c_str());
    std::string digest, err;
    // The digest computed while writing is what the read-back below is held against.
    if (discdata_write(img, part, data_progress("Installing the game data"), &digest, err) != 0) {
        remove_part(part);
        say("note: the game data could not be written (%s). The game reads your disc image where it is instead.",
            err.c_str());
        return false;
    }
    std::string again;
    // Reads the .part back from the drive. Matching its own digest is not enough: it must also
    // equal the digest of what was written.
    int rc = discdata_verify(part, data_progress("Checking the game data"), &again, err);
    if (rc != 0 || !ascii_ieq(again, digest)) {
        // A successful verify leaves no text to report, so the mismatch supplies its own.
        if (rc == 0) err = "its SHA-256 differs from the one written";
        remove_part(part);
        say("note: the game data did not verify after writing (%s). The game reads your disc image where it is "
            "instead.",
            err.c_str());
        return false;
    }
    // The final name is replaced only after the check passed, so an interrupted or bad write
    // leaves the old file as it was.
    if (move_replace(part, path, 20) != 0) {
        remove_part(part);
        say("note: the game data could not be put in place (%s). The game reads your disc image where it is "
            "instead.",
            "the file could not be moved over the old one");
        return false;
    }
    // The result is filled in only here; on failure the caller's r is left alone.
    r.sha = digest;
    r.size = file_size_u(path);
    say("Game data: installed (%s, SHA-256 %.16s...) in %.1f s", size_text(r.size).c_str(), digest.c_str(),
        now_seconds() - t0);
    return true;
}

// Decides whether disc 1's installed copy is reused or written again. Success does not mean
// installed: a failed write also returns success with r.installed false, and the caller then reads
// the image in place. Errors are kept for cases that end the run, such as a damaged copy during an
// update or one with no image to repair it from. rn.same means the installed file itself stands in
// for the image, so it must not be removed.
outcome install_data(discimg* img, const run& rn, data_result& r) {
    r = {};
    const std::string path = data_file_path(1);
    const bool same = rn.same;
    const std::string& recorded_sha = rn.prev.game_data_sha256;
    const double t0 = now_seconds();
    mkdir_p(path_dir(path));
    const std::string part = path + ".part";
    remove_part(part);
    // Common exit for the reused and the written case. A reused copy has no size yet, so it is
    // taken from the file; write_data has already set it.
    auto done = [&](bool installed) {
        r.installed = installed;
        if (installed && r.size <= 0) r.size = file_size_u(path);
        logf_("game data step: %.1f s (%s)", now_seconds() - t0, installed ? "installed" : "in place");
        return outcome::success();
    };

    // Without a recorded digest there is nothing to compare the file with. Removing it is possible
    // because rn.same is false, so there is a separate image to write from.
    if (!same && path_exists(path) && recorded_sha.empty()) {
        say("Game data: %s was not written by this install (no recorded SHA-256); writing it again from your disc "
            "image",
            path.c_str());
        remove_file_u(path);
    }
    // This copy was already hashed earlier in the run, so the long check is not repeated.
    if (same && !G.verified_data_sha.empty()) {
        r.sha = G.verified_data_sha;
        say("Game data: the installed copy verifies; reusing it");
        return done(true);
    }
    if (path_exists(path)) {
        const double tv = now_seconds();
        progress(0.25, "Checking the installed game data");
        std::string digest, err;
        int rc = discdata_verify(path, data_progress("Checking the installed game data"), &digest, err);
        // Verifying shows that the file is intact, not which game it holds, so its product and
        // version are compared too. A mismatch is turned into a failed rc to share the handling
        // below.
        if (rc == 0 && !is_our_disc(path)) err = "a different disc", rc = -1;
        if (rc != 0) {
            // An update does not repair: it stops and leaves the installed version as it is.
            if (G.update)
                return oc_wrong_disc("The installed game data cannot be used (%s). This version stays installed: "
                                     "start Tundrel.exe and choose your disc image to repair it, then update again.",
                                     err.c_str());
            if (same)
                return oc_wrong_disc("The installed game data is damaged (%s), and the disc image is not available to "
                                     "repair it. Choose your disc image (the .gdi, .cue or .chd) and run setup again.",
                                     err.c_str());
            say("Game data: the installed copy cannot be used (%s); writing it again", err.c_str());
            // Falls through to write_data at the end, which finds no old file.
            remove_file_u(path);
        } else if (!same && !ascii_ieq(digest, recorded_sha)) {
            if (G.update)
                return oc_wrong_disc("The installed game data cannot be used (%s). This version stays installed: "
                                     "start Tundrel.exe and choose your disc image to repair it, then update again.",
                                     "a different SHA-256");
            // The copy is intact but not the recorded one. It is not removed here, so it stays
            // until write_data moves the new file over it.
            logf_("game data: the installed copy has SHA-256 %s, not the recorded %s: writing it again", digest.c_str(),
                  recorded_sha.c_str());
        } else {
            // The installed file standing in for the image is the only copy:
            // intact by its own digest, it is used and recorded as it is.
            if (same && !ascii_ieq(digest, recorded_sha))
                logf_("game data: the installed copy verifies with SHA-256 %s (recorded %s)", digest.c_str(),
                      recorded_sha.empty() ? "none" : recorded_sha.c_str());
            r.sha = digest;
            say("Game data: the installed copy verifies (%.1f s); reusing it", now_seconds() - tv);
            return done(true);
        }
    }
    // With rn.same, an existing file has returned on one of the paths above, so getting here means
    // the file is gone.
    if (same)   // nothing left to write it from
        return oc_wrong_disc("The installed game data is damaged (%s), and the disc image is not available to repair "
                             "it. Choose your disc image (the .gdi, .cue or .chd) and run setup again.",
                             "it is missing");
    return done(write_data(img, path, r));
}

void set_keep_set(const run& r) {
    // Needs g_set_total, so it runs after the set search, and before set_space_rule and
    // game_data_step, which read the flag. It is set when the previous build had game data
    // installed, this run works from a real image, installing is chosen and the game has at least
    // two discs.
    g_keep_set = !r.prev.game_data.empty() && !r.same && r.install && g_set_total >= 2 ? 1 : 0;
}

// ---- a set read in place --------------------------------------------------

static std::string folder_of(const std::string& image) { return path_dir(path_abs(image)); }

// Accepts both separators. A path that ends in one gives an empty name, which beside_disc1 uses to
// turn away a drive root.
static std::string leaf(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// True for disc 1's own folder or a folder next to it. With disc 1 in /g/d1, an image in /g/d2
// passes because both parents are /g. With disc 1 directly in /g, the same image fails, since
// /g/d2 is inside that folder and not beside it.
static bool beside_disc1(const std::string& image, const std::string& disc1_image) {
    const std::string mine = folder_of(image), first = folder_of(disc1_image);
    if (same_path(mine, first)) return true;
    const std::string name = leaf(mine);
    // A folder whose name starts with a dot does not count as a neighbour. It is still accepted
    // when disc 1 lies in it too, because that case has returned already.
    if (name.empty() || name[0] == '.') return false;
    // A root has no parent, and two missing parents must not pass as the same folder.
    const std::string up = set_parent_folder(mine), up1 = set_parent_folder(first);
    return !up.empty() && !up1.empty() && same_path(up, up1);
}

// Returns the first disc from 2 up that cannot be read in place, or 0 when there is none; 0 is no
// disc number, so it is free for that. A disc without an image counts as bad. For a game on one
// disc the loop does not run and the result is 0.
int set_inplace_bad(const std::string& disc1_image) {
    for (int n = 2; n <= g_set_total; ++n) {
        const std::string& p = g_set[n];
        if (p.empty() || !path_exists(p) || !beside_disc1(p, disc1_image)) return n;
    }
    return 0;
}

// Expects the n that set_inplace_bad returned. The existence test is repeated to choose between
// the two messages: the image is missing, or it lies in a folder where it will not be looked for.
// The prefix tells the user why reading in place was needed at all.
outcome set_inplace_fail(const std::string& disc1_image, int n, const std::string& prefix) {
    const std::string& p = g_set[n];
    if (p.empty() || !path_exists(p))
        return oc_wrong_disc("%sThe image of disc %d of %s is missing, so the set cannot be read in place. Put the "
                             "images of all %d discs in one folder (or one folder each, side by side) and run setup "
                             "again.",
                             prefix.c_str(), n, g_game_name.c_str(), g_set_total);
    return oc_wrong_disc("%sDisc %d's image (%s) is not where %s looks for the other discs when it reads them in place: "
                         "the folder of disc 1's image (%s) or a folder beside it. Put the images of all %d discs in "
                         "one folder (or one folder each, side by side) and run setup again.",
                         prefix.c_str(), n, p.c_str(), g_game_name.c_str(), folder_of(disc1_image).c_str(),
                         g_set_total);
}

static outcome set_readable_in_place(const std::string& disc1_image, const std::string& prefix) {
    int bad = set_inplace_bad(disc1_image);
    return bad ? set_inplace_fail(disc1_image, bad, prefix) : outcome::success();
}

// The other discs' records of a build that reads every disc in place.
static void set_records_in_place() {
    // Clears what describes an installed copy but keeps fingerprint, manifest key and image path.
    // These describe the image, and set_install compares the first two to skip a repeated file
    // check.
    for (int n = 2; n <= g_set_total; ++n) {
        SetRec& rec = g_setrec[n];
        rec.installed = false;
        rec.sha.clear();
        rec.size = 0;
        rec.mtime.clear();
        rec.fresh = true;
    }
}

// ---- free space of a set --------------------------------------------------

outcome set_space_rule(discimg* img, run& r) {
    // Adds up the need of all discs before the first is written, so a shortage shows up now and
    // not after several long writes. Nothing is planned for a single disc, for a run from the
    // installed copy, or when installing is not wanted.
    if (g_set_total < 2 || r.same || !r.install) return outcome::success();
    int64_t need = 0;
    for (int n = 1; n <= g_set_total; ++n) {
        // Stays -1 when the disc has no image or the image does not open. Such a disc is left out
        // of the sum; set_install deals with it later.
        int64_t size = -1;
        if (n == 1) {
            size = int64_t(discdata_size_for(img));
        } else if (!g_set[n].empty()) {
            std::string err;
            if (discimg_ptr other = discimg_open(g_set[n], err)) size = int64_t(discdata_size_for(other.get()));
        }
        if (size < 0) continue;
        int64_t have = file_size_u(data_file_path(n));
        // Counts only the growth: a new size of 1000 over an installed 300 adds 700. A missing
        // file counts as 0, and a new file smaller than the old adds 0, so one disc cannot offset
        // another's need.
        need += std::max<int64_t>(0, size - std::max<int64_t>(0, have));
    }
    const int64_t free = free_bytes(data_dir());
    logf_("game data of the set: %lld bytes more needed, %lld free", (long long)need, (long long)free);
    // An unknown amount of free space does not stop the run; write_data measures again for each
    // disc.
    if (free < 0 || free >= need + DATA_MARGIN) return outcome::success();
    const std::string prefix = xprintf("The game data of the %d discs needs %s more and %s is free on that drive. ",
                                       g_set_total, size_text(need).c_str(), size_text(free).c_str());
    // Switching to the images in place would give up data that is already installed, so the user
    // has to decide.
    if (g_keep_set)
        return oc_wrong_disc("%sThe game data of the other discs is installed and is kept. Free space on the drive of "
                             "the game folder and run setup again (or choose to read the disc images in place).",
                             prefix.c_str());
    // Ends the run with the space message in front when some image could not be read in place
    // either.
    TRY(set_readable_in_place(G.disc, prefix));
    say("note: the game data was not installed: %sThe game reads your disc images where they are instead (keep them "
        "there).",
        prefix.c_str());
    // Changes the plan for the rest of the run: game_data_step now skips installing and reads the
    // set in place.
    r.install = false;
    return outcome::success();
}

// ---- the other discs of a set ---------------------------------------------

static void fill_rec(SetRec& rec, const std::string& path, const data_result& r) {
    // Call only after write_data returned true. The time is read from the file under its final
    // name, since that is what quick_check will compare later. The fields about the image are left
    // to the caller.
    rec.sha = r.sha;
    rec.size = r.size;
    rec.mtime = mtime_text(path);
    rec.installed = true;
    rec.fresh = true;
}

// Brings discs 2 and up to installed game data. A disc that cannot be installed clears all but
// does not stop the loop, so the caller decides what becomes of the set. An image that cannot be
// read or fails its file check is an error and ends the run.
outcome set_install(bool& all) {
    all = true;
    for (int n = 2; n <= g_set_total; ++n) {
        progress(0.25, "Checking disc %d of %d", n, g_set_total);
        SetRec& rec = g_setrec[n];
        const std::string path = data_file_path(n);
        if (g_set[n].empty()) {
            // The disc's installed copy may stand in for a missing image.
            std::string digest, err;
            // The cheap tests come first because verifying reads the whole file. Without an image,
            // the recorded digest is the only thing that ties the file to this disc, so it must
            // match exactly.
            if (rec.recorded && rec.installed && !rec.sha.empty() && path_exists(path) &&
                discdata_verify(path, data_progress(xprintf("Checking the installed game data (disc %d)", n)),
                                &digest, err) == 0 &&
                ascii_ieq(digest, rec.sha)) {
                say("Disc %d: no image given; the installed game data verifies, kept", n);
                rec.size = file_size_u(path);
                rec.mtime = mtime_text(path);
                rec.fresh = true;
                continue;
            }
            logf_("disc %d: no image and no usable installed game data%s%s", n, err.empty() ? "" : ": ", err.c_str());
            rec.installed = false;
            all = false;
            continue;
        }
        std::string err;
        discimg_ptr img = discimg_open(g_set[n], err);
        if (!img) {
            utf8_cut(err, 1199);
            return oc_wrong_disc("The image of disc %d cannot be read: %s", n, err.c_str());
        }
        const std::string fp = disc_fingerprint(img.get(), g_set[n]);
        const json* files = disc_files(n);
        const std::string key = manifest_key(files);
        // Both parts must match: the fingerprint shows the same image files, the key the same file
        // list. A new list brings a full check even for an untouched image. An unchanged disc
        // needs no list, so a missing one is reported only in the other branch.
        const bool unchanged = rec.recorded && rec.fingerprint == fp && rec.manifest == key;
        if (unchanged) {
            say("Disc %d already checked (the same image, unchanged)", n);
        } else {
            if (!files) return oc_error("expected.json has no file list for disc %d", n);
            // The check comes before the write, so an image that fails it does not reach the
            // installed data.
            TRY(verify_files(img.get(), true, false, files));
            say("Disc %d checked: every file matches the original", n);
        }
        say("Disc %d: %s (%s image)", n, g_set[n].c_str(), discimg_kind(img.get()));
        // Stored only once the check has passed; stored earlier, a failed image would look already
        // checked the next time.
        rec.fingerprint = fp;
        rec.manifest = key;
        rec.disc = g_set[n];
        rec.fresh = true;
        std::string why;
        // The reason is not used here: when the quick comparison fails, the image is at hand and
        // the file is written again without hashing the old one.
        if (rec.installed && !rec.sha.empty() && path_exists(path) && data_quick_ok(path, rec, why)) {
            say("Disc %d: the installed game data is unchanged since it was checked (length, time and header as "
                "recorded); kept",
                n);
            continue;
        }
        data_result r;
        if (write_data(img.get(), path, r)) {
            fill_rec(rec, path, r);
        } else {
            // The record keeps the image's fingerprint, so the file check need not be repeated,
            // but no longer claims an installed copy.
            rec.installed = false;
            all = false;
        }
    }
    return outcome::success();
}

// Handles disc 1 first and the others after it, and leaves the set in one of two states: all discs
// installed, or all read in place. The result in rn.data says which, and gives the path the game
// is to use.
outcome game_data_step(discimg* img, run& rn) {
    data_step& out = rn.data;
    out = {};
    const std::string path = data_file_path(1);
    data_result r;
    if (rn.install) TRY(install_data(img, rn, r));
    // Disc 1 in place beside installed other discs would be a mixed set, so with g_keep_set the
    // run ends here.
    if (rn.install && !r.installed && g_keep_set)
        return oc_wrong_disc("The game data of disc 1 could not be written (see above). The game data of the other "
                             "discs is installed and is kept. Free space on the drive of the game folder and run "
                             "setup again (or choose to read the disc images in place).");
    // Settled for now; one other disc failing to install sets it back to true below.
    out.in_place = !r.installed;
    if (g_set_total >= 2) {
        if (r.installed) {
            bool all = false;
            TRY(set_install(all));
            if (!all) {
                const std::string prefix = "The game data of every disc could not be installed (see above). ";
                // In this case disc 1's image is the installed file itself, so there is no
                // original to go back to.
                if (rn.same)
                    return oc_wrong_disc("%sDisc 1's image is not available to read the set in place. Free space on "
                                         "the drive of the game folder, choose disc 1's image and run setup again.",
                                         prefix.c_str());
                TRY(set_readable_in_place(G.disc, prefix));
                say("note: %sThe game reads all %d disc images where they are instead (keep them there).",
                    prefix.c_str(), g_set_total);
                // Applies to discs that were just installed as well, so that the records agree
                // with a game that reads the images.
                set_records_in_place();
                out.in_place = true;
            }
        } else {
            TRY(set_readable_in_place(G.disc, ""));
            // Disc 1 was not installed, so the others are not tried and are recorded as read in
            // place.
            set_records_in_place();
        }
    }
    if (out.in_place) {
        // The digest and size keep their reset values here, since no installed file belongs to
        // this build.
        out.game_disc = G.disc;
    } else {
        out.game_disc = path;
        out.sha = r.sha;
        out.size = r.size;
    }
    return outcome::success();
}

// ---- rerun checks -----------------------------------------------------------

std::optional<std::string> data_check_disc1(const BuildInfo& b) {
    // Returns a reason when disc 1's copy must be repaired, nothing when it is as recorded.
    // Existence and length are tested before the long hash. A recorded size of 0 or less fails as
    // a wrong length. There is no quick path as for the other discs: a file of the right length is
    // hashed in full.
    const std::string path = data_file_path(1);
    if (!path_exists(path)) return "it is missing";
    if (b.game_data_size <= 0 || file_size_u(path) != b.game_data_size)
        return "it has the wrong length (an interrupted copy?)";
    progress(0.25, "Checking the installed game data");
    std::string digest, err;
    if (discdata_verify(path, data_progress("Checking the installed game data"), &digest, err) != 0) return err;
    if (!ascii_ieq(digest, b.game_data_sha256)) return "its SHA-256 is not the one recorded";
    return std::nullopt;
}

// Why an installed file of a set needs a full check, or nothing.
static std::optional<std::string> quick_check(const std::string& path, const SetRec& rec) {
    // The tests run from cheap to dear, and the first that fails gives the reason. A repair run
    // skips them all so that the file gets hashed.
    if (G.repair) return "--repair: checked in full";
    if (rec.size <= 0 || rec.mtime.empty()) return "no length and time recorded (an older setup)";
    if (file_size_u(path) != rec.size) return "its length changed";
    if (mtime_text(path) != rec.mtime) return "it was written since it was checked";
    // Reads the header alone and compares the digest stored there, which notices another file of
    // the same length and time. The data behind the header is not hashed, so this shows an
    // unchanged file and not an intact one.
    discdata_header h;
    std::string err;
    if (discdata_read_header(path, h, nullptr, err) != 0) return "its header: " + err;
    if (!ascii_ieq(sha256_hex(h.digest), rec.sha)) return "its header has another SHA-256";
    return std::nullopt;
}

// Leaves reason as it was when the file passes.
bool data_quick_ok(const std::string& path, const SetRec& rec, std::string& reason) {
    std::optional<std::string> why = quick_check(path, rec);
    if (why) reason = std::move(*why);
    return !why;
}

// Marks in bad the discs that need repair and returns how many there are; repair_set_only takes
// the same array. refreshed counts the records brought up to date after a full hash, which the
// caller has to know to save them.
int set_check_installed(bool bad[SET_MAX + 1], int& refreshed) {
    int count = 0;
    refreshed = 0;
    // Entries 0 and 1 stay false: disc 1 is checked by data_check_disc1.
    for (int n = 0; n <= SET_MAX; ++n) bad[n] = false;
    for (int n = 2; n <= g_set_total; ++n) {
        SetRec& rec = g_setrec[n];
        const std::string path = data_file_path(n);
        std::string reason;
        // Each test relies on the ones before it: length and digest mean nothing without a record,
        // and hashing a file of the wrong length would waste time.
        if (!rec.recorded) {
            reason = "build.json has no record of it";
        } else if (!rec.installed || rec.sha.empty()) {
            reason = "no SHA-256 is recorded for it";
        } else if (!path_exists(path)) {
            reason = "it is missing";
        } else if (file_size_u(path) != rec.size) {
            reason = "it has the wrong length (an interrupted copy?)";
        } else if (std::string why; data_quick_ok(path, rec, why)) {
            logf_("game data of disc %d: unchanged (length, time and header as recorded): not hashed again", n);
            continue;
        } else {
            // The reason comes from the quick check just above; its variable stays in scope in
            // this branch.
            logf_("game data of disc %d: hashed in full (%s)", n, why.c_str());
            progress(0.25, "%s (disc %d)", "Checking the installed game data", n);
            std::string digest, err;
            if (discdata_verify(path, data_progress(xprintf("Checking the installed game data (disc %d)", n)), &digest,
                                err) != 0) {
                reason = err;
            } else if (!ascii_ieq(digest, rec.sha)) {
                reason = "its SHA-256 is not the one recorded";
            } else {
                // The bytes are right although the time or another quick test differed, so length
                // and time are taken anew and the next run can pass the quick check.
                rec.sha = digest;
                rec.size = file_size_u(path);
                rec.mtime = mtime_text(path);
                // The image as it is now (opening it reads no sectors).
                std::string ierr;
                // With no image, or one that does not open, the fingerprint, key and path stay as
                // recorded.
                if (!g_set[n].empty())
                    if (discimg_ptr img = discimg_open(g_set[n], ierr)) {
                        rec.fingerprint = disc_fingerprint(img.get(), g_set[n]);
                        rec.manifest = manifest_key(disc_files(n));
                        rec.disc = g_set[n];
                    }
                rec.fresh = true;
                ++refreshed;
                continue;
            }
        }
        say("Game data of disc %d: %s", n, reason.c_str());
        bad[n] = true;
        ++count;
    }
    return count;
}

// ---- repair -----------------------------------------------------------------

static bool other_disc_installed() {
    // Goes by the records and not by the files on disk.
    for (int n = 2; n <= g_set_total; ++n)
        if (g_setrec[n].installed) return true;
    return false;
}

// The repaired disc 1 must still start the game as its record says; the
// check's folder goes afterwards.
static outcome repair_boot_check(const std::string& image) {
    const std::string folder = path_join(path_join(G.out, "logs"), "bootcheck");
    std::string result;
    outcome oc = g_pipeline.boot_check(path_join(G.out, "Tundrel.exe"),
                                       path_join(path_join(data_dir(), "files"), "1ST_READ.BIN"), image, folder, result);
    // Removed whether the check passed or not; the outcome is kept first and returned after.
    rm_rf(folder);
    return oc;
}

// Writes disc 1's data again from the image in G.disc without rebuilding the game. When the write
// fails, the set is read in place instead, unless another disc is installed. The build record is
// written after the boot check has passed, so a failure before that leaves the old record
// standing.
outcome repair_data(const BuildInfo& b, const std::string& reason) {
    const std::string path = data_file_path(1);
    const std::string image = G.disc;
    std::string err;
    discimg_ptr img;
    // G.disc may name the installed file itself, which cannot be the source of its own repair. An
    // empty, missing or unreadable image leaves img null, so all these cases share one message.
    if (!image.empty() && !same_path(image, path) && path_exists(image)) img = discimg_open(image, err);
    if (!img)
        return oc_wrong_disc("The installed game data cannot be used (%s), and the disc image is not available to "
                             "repair it. Choose your disc image (the .gdi, .cue or .chd) and run setup again.",
                             reason.c_str());
    say("Game data: the installed copy cannot be used (%s); repairing it from your disc image (the game itself is "
        "unchanged: nothing is rebuilt)",
        reason.c_str());
    progress(0.01, "Reading the disc image");
    // The image may never have been checked (or not in this form): it is
    // identified and checked like any build's, in full unless it is the
    // recorded image against the same manifest.
    TRY(identify(img.get()));
    const std::string fp = disc_fingerprint(img.get(), image);
    const std::string key = manifest_key(json_get(G.expected.get(), "files"));
    // Both must match the recorded build: the same image against a changed file list counts as
    // unknown and is checked in full.
    const bool known = fp == b.disc_fingerprint && key == b.manifest;
    TRY(verify_files(img.get(), !known, false, nullptr));
    progress(0.25, "%s", known ? "Disc already checked" : "Disc checked: every file matches the original");

    data_result r;
    // Works on a copy, so only the changed fields differ from the old record.
    BuildInfo rec = b;
    if (write_data(img.get(), path, r)) {
        TRY(repair_boot_check(path));
        rec.game_data = "d2-disc1.gwd";
        rec.game_data_sha256 = r.sha;
        rec.game_data_size = r.size;
        TRY(write_build_as_before(rec, image));
        progress(1, "Done: the game data is repaired");
        finish_cache();
        return outcome::success();
    }
    // The other discs' installed data is in use: reading disc 1 alone in
    // place is not a build the game knows.
    if (g_set_total >= 2 && other_disc_installed())
        return oc_wrong_disc("The game data of disc 1 could not be written again (see above). Free space on the drive "
                             "of the game folder and run setup again.");
    // In place instead: the game is pointed at the image and the record says
    // so before the damaged copy goes.
    if (g_set_total >= 2) {
        // No other disc is installed at this point, so the whole set can change to reading in
        // place together.
        TRY(set_readable_in_place(image, ""));
        set_records_in_place();
    }
    TRY(repair_boot_check(image));
    TRY(write_disc_image_txt(false, image));
    // An empty name is how the record says that nothing is installed; set_keep_set tests for it in
    // a later run. Digest and size are cleared with it.
    rec.game_data = "";
    rec.game_data_sha256 = "";
    rec.game_data_size = 0;
    rec.disc = image;
    rec.disc_fingerprint = fp;
    rec.manifest = key;
    rec.disc_kind = discimg_kind(img.get());
    TRY(write_build_as_before(rec, image));
    // Comes after all steps that can fail, so an early return leaves the file where the old record
    // expects it.
    remove_file_u(path);
    progress(1, "Done: the game reads your disc image where it is");
    say("Game data: not installed (see above); the game reads your disc image where it is: %s (keep it there)",
        image.c_str());
    finish_cache();
    return outcome::success();
}

// Repairs one of the discs from 2 up. It updates the record in memory only; repair_set_only saves
// it. Unlike set_install, a failed write is an error, as the rest of the set may be installed and
// one disc cannot change to reading in place alone.
outcome set_repair(int n) {
    progress(0.25, "Checking disc %d of %d", n, g_set_total);
    if (g_set[n].empty() || !path_exists(g_set[n]))
        return oc_wrong_disc("The installed game data of disc %d cannot be used, and its image was not found to repair "
                             "it. Put the images of all %d discs in one folder (or one folder each, side by side), "
                             "choose disc 1's and run setup again.",
                             n, g_set_total);
    std::string err;
    discimg_ptr img = discimg_open(g_set[n], err);
    if (!img) {
        utf8_cut(err, 1199);
        return oc_wrong_disc("The image of disc %d cannot be read: %s", n, err.c_str());
    }
    say("Game data of disc %d: repairing it from %s (the game itself is unchanged: nothing is rebuilt)", n,
        g_set[n].c_str());
    SetRec& rec = g_setrec[n];
    const std::string fp = disc_fingerprint(img.get(), g_set[n]);
    const json* files = disc_files(n);
    const std::string key = manifest_key(files);
    // The same rule as in set_install: the file check is skipped only for the recorded image
    // against the same file list.
    if (!(rec.recorded && rec.fingerprint == fp && rec.manifest == key)) {
        if (!files) return oc_error("expected.json has no file list for disc %d", n);
        TRY(verify_files(img.get(), true, false, files));
        say("Disc %d checked: every file matches the original", n);
    }
    const std::string path = data_file_path(n);
    data_result r;
    if (!write_data(img.get(), path, r))
        return oc_wrong_disc("The game data of disc %d could not be written again (see above). Free space on the drive "
                             "of the game folder and run setup again.",
                             n);
    fill_rec(rec, path, r);
    rec.fingerprint = fp;
    rec.manifest = key;
    rec.disc = g_set[n];
    return outcome::success();
}

outcome repair_set_only(const BuildInfo& b, const bool bad[SET_MAX + 1]) {
    // The first disc that cannot be repaired ends the loop, and the record is then not written.
    for (int n = 2; n <= g_set_total; ++n)
        if (bad[n]) TRY(set_repair(n));
    TRY(write_build_as_before(b, G.disc));
    progress(1, "Done: the game data is repaired");
    finish_cache();
    return outcome::success();
}

// ---- data/disc_image.txt ------------------------------------------------------

std::string disc_image_txt(bool installed, const std::string& image) {
    // Installed data is named without a folder. Otherwise the first line is disc 1's absolute
    // path, followed by one numbered line per other disc that was found. With disc 3 missing,
    // disc2= is followed directly by disc4=, so the numbers still tell the discs apart.
    if (installed) return "d2-disc1.gwd\n";
    std::string text = path_abs(image) + "\n";
    // The second bound keeps the index inside g_set, which ends at SET_MAX.
    for (int n = 2; n <= g_set_total && n <= SET_MAX; ++n)
        if (!g_set[n].empty()) text += xprintf("disc%d=%s\n", n, g_set[n].c_str());
    return text;
}

outcome write_disc_image_txt(bool installed, const std::string& image) {
    const std::string path = path_join(data_dir(), "disc_image.txt");
    const std::string text = disc_image_txt(installed, image);
    // The folder may not exist yet on a first run. The text is replaced as a whole, so a failed
    // write does not leave half a list.
    if (mkdir_p(data_dir()) != 0 || write_atomic(path, text.data(), text.size()) != 0)
        return oc_error("cannot write %s", path.c_str());
    return outcome::success();
}
