// The front end's entry: start-up, the command line, build readiness and the
// order of decisions that picks the program's role.
#include "frontend/front.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/cache_clear.h"
#include "common/child.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/front_sys.h"
#include "frontend/inst.h"
#include "frontend/uninstall.h"
#include "frontend/update.h"

// Turns the command line into one role of the program and keeps the state the roles share in S.
// front_start must run first: it empties S and derives the paths, since front_main resets nothing
// itself. front_main then parses the arguments, copies them into S and tries the roles in a fixed
// order: screenshot, update, uninstall, recovery, check, headless run, game start, wizard.
// build_ready sits between them and compares game\build.json with setup\expected.json and the
// files on disk. Window roles and messages go through the function pointers below, which stay null
// until something sets them.
front_state S;
std::vector<std::string> g_more_discs;
void (*g_front_message)(const std::string& text, bool error) = nullptr;
int (*g_front_wizard)(const front_options& o) = nullptr, (*g_front_ui_shot)(const front_options& o) = nullptr;

// The records read here are a few kilobytes; a far larger one is not ours.
constexpr int64_t RECORD_MAX = 1 << 20;

// The size is tested before the text is loaded, so an oversized file never reaches memory. A file
// of exactly 1 << 20 bytes still passes. Each failure gives the same null, so callers cannot tell
// a missing record from a damaged one.
std::unique_ptr<json> read_record(const std::string& path) {
    int64_t size = file_size_u(path);
    if (size < 0 || size > RECORD_MAX) return nullptr;
    auto text = read_all(path);
    if (!text) return nullptr;
    auto j = json_parse(*text);
    if (!j || j->kind != JSON_OBJECT) return nullptr;
    return j;
}

namespace {

std::string setup_file(const std::string& root, const char* name) { return path_join(path_join(root, "setup"), name); }

// A number member, or def when it is missing or not a number.
double num_or(const json* j, const char* name, double def) {
    const json* m = json_get(j, name);
    return m && m->kind == JSON_NUMBER ? m->number : def;
}

// A game data file named by the record: a plain name in game\data whose
// size is the recorded one.
bool data_file_ok(const std::string& name, double size) {
    // A separator or a colon would let the record point outside game\data: "..\build.json" stops
    // here at its backslash, before any file is looked at. An empty name would pass, so callers
    // filter it out first.
    if (name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos) return false;
    int64_t have = file_size_u(path_join(path_join(S.game, "data"), name));
    // have is at least 0 here, so the -2 that callers pass for a missing size can never match. A
    // named file without a recorded size therefore counts as bad.
    return have >= 0 && std::isfinite(size) && double(have) == size;
}

// Step 4: the game data of disc 1 and of every further disc of a set.
bool game_data_ok(const json* rec) {
    // A missing or empty "game_data" means there is no installed file to check and passes. A
    // member of another type fails the build, as does a named file whose size differs.
    const json* gd = json_get(rec, "game_data");
    if (gd && gd->kind != JSON_STRING) return false;
    if (gd && !gd->string.empty() && !data_file_ok(gd->string, num_or(rec, "game_data_size", -2))) return false;
    const json* set = json_get(rec, "set");
    if (!set) return true;
    if (set->kind != JSON_ARRAY) return false;
    // Each entry follows the same rules as disc 1, and one bad entry fails the whole set.
    for (const json& e : set->children) {
        if (e.kind != JSON_OBJECT) return false;
        const json* d = json_get(&e, "game_data");
        if (d && d->kind != JSON_STRING) return false;
        if (d && !d->string.empty() && !data_file_ok(d->string, num_or(&e, "game_data_size", -2))) return false;
    }
    return true;
}

// Reads a leading number and ignores what follows it: "12x" gives 12. Values are clamped to plus
// or minus 2147483647. out is written even on failure: "x" stores 0 and returns false, so a caller
// that must keep its old value has to test the result first.
bool parse_int(const std::string& s, int& out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    out = int(v < -2147483647L ? -2147483647L : v > 2147483647L ? 2147483647L : v);
    return end != s.c_str();
}

bool has_word(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

// A step whose issue has not landed yet ends with one plain sentence.
int not_yet(const front_options& o, const std::string& text, int code) {
    if (o.headless) hprintf("%s\n", text.c_str());
    else if (g_front_message) g_front_message(text, false);
    return code;
}

}  // namespace

// Sets root, setup_path and game together, because the last two are derived from the first. cache,
// source and target are left alone, so a caller that moves root decides on those itself.
void front_set_root(const std::string& root) {
    S.root = root;
    S.setup_path = setup_file(root, exe_name("tundrel-setup").c_str());
    S.game = path_join(root, "game");
}

void front_start(const std::string& program_dir) {
    // The reset comes first because everything below writes into S. Values of an earlier call
    // would otherwise survive wherever a step finds nothing to set, such as release_version
    // without a readable expected.json.
    S = front_state{};
    g_more_discs.clear();
    front_set_root(program_dir);
    S.source = program_dir;
    S.target = program_dir;
    auto local = local_appdata();
    S.cache = local ? path_join(*local, CACHE_LEAF) : path_join(program_dir, "cache");
    if (auto exp = read_record(setup_file(program_dir, "expected.json")))
        if (const char* v = json_str(exp.get(), "version")) S.release_version = v;
    // The environment variable wins over setup\toolchain.zip. With neither, the field stays empty
    // and no archive is passed to setup.
    if (auto tc = env_nonempty("GRIMWELL_TOOLCHAIN")) S.toolchain = *tc;
    else if (std::string zip = setup_file(program_dir, "toolchain.zip"); path_exists(zip)) S.toolchain = zip;
    job_init();
    S.update_check = -1;
}

// One pass from left to right. Unknown words are skipped without an error, and a repeated value
// option keeps its last value. --disc differs: the first stays in disc and later ones go to
// more_discs.
front_options front_parse(const std::vector<std::string>& args) {
    front_options o;
    const size_t n = args.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = args[i];
        const bool more = i + 1 < n;
        // An option that takes a value takes the next argument; without one
        // it is ignored.
        auto value = [&](std::optional<std::string>& into) {
            // Moves the loop's own index, so the value is not read again as an option. "--cache
            // --fast" sets cache to "--fast" and leaves fast off.
            if (more) into = args[++i];
        };
        if (a == "--check") o.check = true;
        else if (a == "--headless") o.headless = true;
        else if (a == "--fast") o.fast = true;
        else if (a == "--no-launch") o.no_launch = true;
        else if (a == "--clear-cache") o.clear_cache = true;
        else if (a == "--disc-in-place") o.disc_in_place = true;
        else if (a == "--setup") o.setup = true;
        else if (a == "--uninstall") o.uninstall = true;
        else if (a == "--delete-saves") o.delete_saves = true;
        else if (a == "--keep-cache") o.keep_cache = true;
        else if (a == "--no-register") o.no_register = true;
        else if (a == "--portable") o.portable = true;
        else if (a == "--apply-update") o.apply_update = true;
        else if (a == "--disc") {
            if (!more) continue;
            // The value is consumed before the limit is tested. Past the limit the image is
            // dropped, but its text is still not taken for an option.
            const std::string& d = args[++i];
            if (!o.disc) o.disc = d;
            else if (int(o.more_discs.size()) < FRONT_MORE_DISCS) o.more_discs.push_back(d);
        } else if (a == "--install-dir") value(o.install_dir);
        else if (a == "--shortcuts") value(o.shortcuts);
        else if (a == "--toolchain") value(o.toolchain);
        else if (a == "--cache") value(o.cache);
        else if (a == "--root") value(o.root);
        else if (a == "--wait-pid") value(o.wait_pid);
        else if (a == "--ui-shot") value(o.ui_shot);
        else if (a == "--ui-theme") value(o.ui_theme);
        else if (a == "--jobs") {
            if (more) parse_int(args[++i], o.jobs);
        } else if (a == "--ui-dpi") {
            int dpi = 0;
            // Both limits are allowed. Anything else, such as 481 or a word, leaves ui_dpi as it
            // was, though the argument is consumed.
            if (more && parse_int(args[++i], dpi) && dpi >= 72 && dpi <= 480) o.ui_dpi = dpi;
        } else if (a == "--update-check") {
            // Any other word is not consumed: it is read as the next argument.
            if (more && args[i + 1] == "on") o.update_check = 1, ++i;
            else if (more && args[i + 1] == "off") o.update_check = 0, ++i;
        }
    }
    // These two become absolute here. The cache path is made absolute in front_main, and the other
    // values stay as typed.
    if (o.root) o.root = path_abs(*o.root);
    if (o.ui_shot) o.ui_shot = path_abs(*o.ui_shot);
    return o;
}

// Needs the JSON boolean true. A missing record, a missing member or the text "true" all count as
// no.
bool build_is_launchers(const std::string& game_folder) {
    auto rec = read_record(path_join(game_folder, "build.json"));
    const json* l = rec ? json_get(rec.get(), "launcher") : nullptr;
    return l && l->kind == JSON_BOOL && l->boolean;
}

bool front_launcher_managed(const std::string& game_folder) {
    return env_nonempty("HARBORMAST_DATA") || build_is_launchers(game_folder);
}

// Goes from cheap to costly: the records, their versions, the hash of the whole executable, then
// the data files by size. It also fills S.build_disc, which front_main uses as the default disc,
// so it has a side effect besides its answer.
bool build_ready() {
    auto rec = read_record(path_join(S.game, "build.json"));
    if (!rec) return false;
    // Taken before the first check that can fail on content, so the disc of an outdated or broken
    // build is still known for a rebuild.
    if (const char* d = json_str(rec.get(), "disc")) {
        S.build_disc = d;
        utf8_cut(S.build_disc, 2047);
    }
    auto exp = read_record(setup_file(S.root, "expected.json"));
    if (!exp) return false;
    const char* have = json_str(rec.get(), "version");
    const char* want = json_str(exp.get(), "version");
    const char* exe_sha = json_str(rec.get(), "exe_sha256");
    // Versions must match as text, character for character. A version stored as a number gives
    // null here and makes the build not ready.
    if (!have || !want || std::string_view(have) != want || !exe_sha) return false;
    std::string hex;
    if (sha256_file(path_join(S.game, "Tundrel.exe"), hex) != 0 || !ascii_ieq(hex, exe_sha)) return false;
    const json* bc = json_get(exp.get(), "boot_check");
    // The boot check counts when the manifest has an object with a "hash" text. Without one,
    // whatever the build record says is ignored.
    if (const char* hash = bc && bc->kind == JSON_OBJECT ? json_str(bc, "hash") : nullptr) {
        const char* got = json_str(rec.get(), "boot_check");
        if (!got || std::string_view(got) != hash) return false;
    }
    return game_data_ok(rec.get());
}

int launch_game() {
    return front_sys_start_game(path_join(S.game, "Tundrel.exe"), S.game);
}

// Works from the record alone and does not look for the data file. A non-empty "game_data" selects
// the first sentence. Otherwise the disc is named, or "?" when there is no record of it.
std::string finish_summary() {
    auto rec = read_record(path_join(S.game, "build.json"));
    const char* gd = rec ? json_str(rec.get(), "game_data") : nullptr;
    if (gd && *gd) {
        double size = num_or(rec.get(), "game_data_size", 0);
        return xprintf("The game data is installed (%s in %s): your disc image is no longer needed.",
                       cc_format_size(std::isfinite(size) ? int64_t(size) : 0).c_str(),
                       path_join("game", "data").c_str());
    }
    const char* disc = rec ? json_str(rec.get(), "disc") : nullptr;
    return xprintf("The game reads your disc image where it is: %s (keep it there).", disc ? disc : "?");
}

// An empty "name" falls through to "id", and anything unusable ends at the pinned constant, so the
// result does not depend on a readable manifest.
std::string toolchain_id_at(const std::string& folder) {
    auto exp = read_record(setup_file(folder, "expected.json"));
    const json* tc = exp ? json_get(exp.get(), "toolchain") : nullptr;
    if (tc && tc->kind == JSON_OBJECT) {
        // The name is what setup names the cache's toolchain folder after.
        for (const char* key : {"name", "id"})
            if (const char* v = json_str(tc, key); v && *v) return v;
    }
    return CC_PINNED_TOOLCHAIN;
}

// An entry's install, when it is one the wizard can offer to update.
static bool offered_install(const std::optional<std::string>& loc) {
    return loc && inst_path_is_abs(*loc) && !build_is_launchers(path_join(*loc, "game")) &&
           !inst_path_eq(*loc, S.source) && inst_dir_state(*loc) == INST_INSTALL;
}

void pick_mode() {
    S.installed_location.clear();
    S.installed_version.clear();
    S.earlier_name = false;
    // The presence of build.json is enough here, ready or not: a stale build in this folder is
    // still mode 2 and keeps the registry from being consulted.
    if (front_launcher_managed(S.game) || path_exists(path_join(S.game, "build.json"))) {
        S.mode = 2;
        return;
    }
    auto loc = inst_reg_get("InstallLocation");
    if (!offered_install(loc)) {
        loc = inst_old_reg_get("InstallLocation");
        if (!offered_install(loc)) {
            S.mode = 0;
            return;
        }
        // Remembers which registry entry supplied the folder, so that the version below is read
        // from the same one.
        S.earlier_name = true;
    }
    S.mode = 1;
    S.installed_location = inst_path_norm(*loc);
    auto rec = read_record(path_join(path_join(*loc, "game"), "build.json"));
    // The install's own record is preferred to the registry's DisplayVersion. If neither has a
    // version, the field stays empty.
    if (const char* v = rec ? json_str(rec.get(), "version") : nullptr; v && *v) S.installed_version = v;
    else if (auto dv = S.earlier_name ? inst_old_reg_get("DisplayVersion") : inst_reg_get("DisplayVersion"))
        S.installed_version = *dv;
}

int front_main(const std::vector<std::string>& args) {
    const front_options o = front_parse(args);
    if (o.cache) {
        S.cache = path_abs(*o.cache);
        S.cache_given = true;
    }
    // Replaced only when given, so the archive found by front_start survives. The fields below are
    // overwritten each time.
    if (o.toolchain) S.toolchain = *o.toolchain;
    S.fast = o.fast;
    S.jobs = o.jobs;
    S.disc_in_place = o.disc_in_place;
    S.update_check = o.update_check;
    S.repair = o.setup;
    g_more_discs = o.more_discs;

    if (o.ui_shot && g_front_ui_shot) return g_front_ui_shot(o);
    if (o.ui_shot) return not_yet(o, "--ui-shot: this build of Tundrel.exe cannot write screenshots yet.", 2);
    if (o.apply_update) return apply_update_main(o);
    if (o.uninstall) return uninstall_main(o, args);
    // An update that died halfway is undone before the install is used.
    if (int rc = upd_recover_at_start(args, o.check || o.headless); rc >= 0) return rc;
    if (o.check) {
        bool ready = build_ready();
        hprintf("%s\n", ready ? "ready" : "needs-setup");
        return ready ? 0 : 10;
    }
    S.launcher = front_launcher_managed(S.game);
    // Must run before the headless branch even though that branch does not read ready: it fills
    // S.build_disc, the fallback for h.disc.
    const bool ready = build_ready();
    if (o.headless) {
        // Giving --shortcuts replaces both defaults: "desktop" alone also turns the start menu one
        // off.
        if (o.shortcuts) {
            S.shortcut_start = has_word(*o.shortcuts, "start");
            S.shortcut_desktop = has_word(*o.shortcuts, "desktop");
        }
        // Comes after --shortcuts so that --portable wins over it. It implies no_register below as
        // well.
        if (o.portable) S.shortcut_start = S.shortcut_desktop = false;
        headless_args h;
        h.disc = o.disc.value_or(S.build_disc);
        h.no_launch = o.no_launch;
        h.clear_cache = o.clear_cache;
        h.install_dir = o.install_dir;
        h.no_register = o.no_register || o.portable;
        h.portable = o.portable;
        return run_headless(h);
    }
    if (ready && !o.setup) return launch_game() == 0 ? 0 : 1;
    if (!path_exists(S.setup_path)) {
        if (g_front_message)
            g_front_message(xprintf("%s is missing: unpack the whole release again.",
                                    path_join("setup", exe_name("tundrel-setup")).c_str()),
                            true);
        return 1;
    }
    if (g_front_wizard) {
        // The wizard relies on the mode and installed fields in S, so they are worked out before
        // it opens.
        pick_mode();
        return g_front_wizard(o);
    }
    return not_yet(o,
                   "This build of Tundrel.exe cannot show the setup wizard yet: run it with --headless --disc <image> "
                   "from a console.",
                   1);
}
