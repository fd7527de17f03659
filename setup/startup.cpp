// Start-up of tundrel-setup: from the command line to the first build step.
#include "common/cache_clear.h"
#include "common/cache_lock.h"
#include "common/child.h"
#include "common/sys.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/sequence.h"
#include "setup/setup.h"
#include "setup/verify.h"

// Takes a run from the command line to its exit code. setup_main answers help, usage errors and
// manifest making at once; otherwise it chooses the cache, locks it and either clears it or starts
// the build. The steps pass their results on through the global G, so their order counts: the
// cache choice needs the parsed arguments, the log needs the game folder, and the first progress
// line needs the version from expected.json. The lock lives in setup_main, so it is held until the
// chosen mode returns.
RunSettings G;
std::vector<std::string> g_given;
std::string g_game_name = "D2";
std::string g_game_config;
std::string KEEP_FILES[2] = {"1ST_READ.BIN", "AMAZON/MANATEE.DRV"};
// Entry by entry the last path part of KEEP_FILES, so the two arrays have to change together.
std::string KEEP_NAMES[2] = {"1ST_READ.BIN", "MANATEE.DRV"};

static const char NOTICE[] =
    "Tundrel is an unofficial fan project, provided as is, without warranty of any kind. Use it at "
    "your own risk. It is not affiliated with or endorsed by the rights holders of D2. You need your "
    "own copy of the game discs.";

// A key that is absent leaves the current value alone. An empty sound_driver is ignored as well,
// while an empty game or config is taken as given.
void game_profile(const json* expected) {
    if (const char* g = json_str(expected, "game")) g_game_name = g;
    if (const char* c = json_str(expected, "config")) g_game_config = c;
    if (const char* d = json_str(expected, "sound_driver"); d && *d) {
        KEEP_FILES[1] = d;
        std::string_view s = d;
        size_t slash = s.find_last_of('/');
        // "AMAZON/MANATEE.DRV" has its last slash at 6 and gives "MANATEE.DRV"; a path without a
        // slash is used whole.
        KEEP_NAMES[1] = std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
    }
}

bool started_by_double_click(const std::vector<std::string>& args) {
    // A console that holds this process alone was opened for it, as when the
    // file manager starts a console program.
    return args.empty() && g_console_process_count() == 1;
}

// True only if the program one folder up exists and was started; otherwise setup_main goes on with
// the empty command line.
bool launch_front_end() {
    std::string fe = path_abs(path_join(path_join(G.exe_dir, ".."), exe_name("Tundrel")));
    return path_exists(fe) && start_detached(fe);
}

// A folder given with --cache wins, then HARBORMAST_DATA, then the local application data folder,
// and last a "cache" folder beside the game folder. Needs G.out and G.has_cache, so it runs after
// parse_args.
void choose_cache() {
    if (!G.has_cache) {
        if (auto h = env_nonempty("HARBORMAST_DATA")) G.cache = path_abs(*h);
        else if (auto l = local_appdata()) G.cache = path_join(*l, CACHE_LEAF);
        else G.cache = path_abs(path_join(path_join(G.out, ".."), "cache"));
    }
    // Asked for a folder given by the user too, not only for one chosen here.
    G.cache_is_ours = cc_root_is_ours(G.cache, local_appdata().value_or(""),
                                      env_get("HARBORMAST_DATA").value_or(""), G.launcher);
}

static std::string logs_dir() { return path_join(G.out, "logs"); }

void open_run_log() {
    std::string logs = logs_dir();
    mkdir_p(logs);
    remove_file_u(path_join(logs, "child-output.tmp"));
    // Covers compile-0.log to compile-63.log, in step with the limit of 64 jobs in build_mode.
    for (int i = 0; i < 64; ++i) remove_file_u(path_join(logs, xprintf("compile-%d.log", i)));

    std::string cur = path_join(logs, "setup.log");
    std::string prev = path_join(logs, "setup.prev.log");
    if (auto old = read_all(cur)) {
        // The copy that is kept goes through redact first.
        std::string r = redact(*old);
        // The last run's log goes only once its copy is safely written;
        // otherwise this run appends to it.
        if (write_atomic(prev, r.data(), r.size()) == 0) remove_file_u(cur);
        else remove_file_u(prev);
    } else {
        // Without a log from the last run, an older copy would pass for it.
        remove_file_u(prev);
    }
    G.log = ufopen(cur, "ab").release();
}

outcome read_expected() {
    std::string path = path_join(G.exe_dir, "expected.json");
    auto text = read_all(path);
    std::unique_ptr<json> doc;
    if (text) doc = json_parse(*text);
    // A file that cannot be read and one that does not parse both leave doc null and share this
    // message.
    if (!doc) return oc_error("%s is missing or unreadable", path.c_str());
    const char* v = json_str(doc.get(), "version");
    if (!v) return oc_error("expected.json has no version");
    G.version = v;
    G.expected = std::move(doc);
    // Takes the document from G.expected, as doc is empty after the move.
    game_profile(G.expected.get());
    return outcome::success();
}

static int usage_exit(const parse_result& r) {
    fputs(USAGE, g_stderr);
    if (!r.msg.empty()) err_to(g_stderr, "%s", r.msg.c_str());
    fflush(g_stderr);
    return 1;
}

// Why the cache could not be locked (a file system without locks), logged
// once the log is open.
static void log_lock_note(const std::string& why) {
    if (!why.empty()) logf_("cache lock: none (%s); the run goes on", why.c_str());
}

static int build_mode(const std::string& lock_note) {
    // A count below 1, as when none was given, becomes the number of processors; the limit comes
    // after it, so a machine with 96 runs 64 jobs.
    if (G.jobs < 1) G.jobs = cpu_count();
    if (G.jobs > 64) G.jobs = 64;
    // Every child from here on dies with us, however we end.
    job_init();
    if (mkdir_p(G.out) != 0) {
        // Printed directly, because no log is open yet at this point.
        out_line("error: cannot create " + G.out);
        return 1;
    }
    open_run_log();
    logf_("tundrel-setup in %s; out %s; cache %s; jobs %d%s%s", G.exe_dir.c_str(), G.out.c_str(),
          G.cache.c_str(), G.jobs, G.fast ? "; fast" : "", G.launcher ? "; launcher" : "");
    log_lock_note(lock_note);

    if (outcome oc = read_expected(); !oc) return fail_exit(oc);
    progress(0, "Tundrel %s setup", G.version.c_str());

    if (interactive()) {
        std::string n(1, '\n');
        n += redact(NOTICE);
        n += "\n\n";
        fwrite(n.data(), 1, n.size(), g_stdout);
        fflush(g_stdout);
    }
    // Logged in every run, while the console shows the notice only when interactive.
    logf_("notice: %s", NOTICE);

    run r;
    outcome oc = build_sequence(r);
    return oc.ok() ? 0 : fail_exit(oc);
}

static int clear_cache_mode(const std::string& lock_note) {
    mkdir_p(logs_dir());
    G.log = ufopen(path_join(logs_dir(), "setup.log"), "ab").release();
    logf_("tundrel-setup --clear-cache-only; out %s; cache %s", G.out.c_str(), G.cache.c_str());
    log_lock_note(lock_note);
    // Overrides any choice made before, so that finish_cache clears.
    G.cache_choice = 1;
    finish_cache();
    if (G.log) fclose(G.log);
    G.log = nullptr;
    return 0;
}

int setup_main(const std::vector<std::string>& args) {
    G.t0 = now_seconds();
    G.update_check = -1;
    G.exe_dir = exe_dir();
    bugrep_names_from_env(g_names);

    if (started_by_double_click(args) && launch_front_end()) return 0;

    parse_result r = parse_args(args);
    switch (r.action) {
    case parse_action::help:
        fputs(USAGE, g_stderr);
        fflush(g_stderr);
        return 0;
    case parse_action::usage_error:
        return usage_exit(r);
    case parse_action::make_manifest:
        return make_manifest_main(r.manifest_image);
    case parse_action::run:
        break;
    }

    choose_cache();
    // One run at a time on a cache, from here to the end of the process. A
    // cache that clearing refuses is never touched, so it needs no lock.
    cache_lock_handle lock;
    std::string lock_note;
    // The lock is left out only when both hold: the run just clears, and clearing refuses this
    // folder. A build takes it in every case.
    if (!G.clear_cache_only || !cc_refusal_env(G.cache, {G.out, G.exe_dir})) {
        std::string why;
        switch (cache_lock(G.cache, lock, why)) {
        case cache_lock_state::held: break;
        case cache_lock_state::busy:
            out_line(xprintf("error: another tundrel-setup is using the build cache %s; wait for it to finish, then "
                             "try again (or pass another --cache folder)",
                             G.cache.c_str()));
            return 1;
        // A cache that cannot be locked does not stop the run; the reason is kept until the chosen
        // mode has opened its log.
        case cache_lock_state::unavailable: lock_note = why; break;
        }
    }
    if (G.clear_cache_only) return clear_cache_mode(lock_note);
    return build_mode(lock_note);
}
