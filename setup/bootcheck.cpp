/*
 * Starts the freshly built game as a child process, through a runner prefix such as Wine where one
 * is needed, and judges what it leaves behind. The boot check empties a folder, reads its plan
 * from the manifest in G.expected, runs the game there with a fixed set of variables, and reduces
 * the hash file to one line of text that must equal the reference. The pipelines step runs the
 * installed game with another argument and only logs how that went. Both wait with a time limit
 * and kill a child that exceeds it, and both read output files through the same bounded line
 * reader.
 */
#include "setup/bootcheck.h"

#include <cmath>
#include <functional>
#include <vector>

#include "common/child.h"
#include "common/json.h"
#include "common/sys.h"
#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/translate.h"

// In milliseconds. A variable rather than a constant so that a caller can shorten the wait.
int64_t g_pipelines_timeout_ms = 120'000;

static const char NEEDS_WINE[] =
    "the built game is a Windows program and needs Wine here: install Wine (the wine package) or set "
    "TUNDREL_WINE, then run setup again";

// The variables setup gives the game itself; a manifest cannot replace them.
static const char* const GAME_VARS[] = {
    "DUSKMOOR_WINDOW", "DUSKMOOR_AUDIO", "DUSKMOOR_INI", "DUSKMOOR_FAST", "DUSKMOOR_RTC", "DUSKMOOR_VMU",
    "DUSKMOOR_LOG", "DUSKMOOR_HASH_AT", "DUSKMOOR_HASH_OUT", "DUSKMOOR_EXIT_AFTER_VBLANKS", "DUSKMOOR_GDI",
    "DUSKMOOR_SAVESTATE_DIR", "DUSKMOOR_BUGREPORT_DIR", "DUSKMOOR_INPUT_SCRIPT", "DUSKMOOR_AA",
    "DUSKMOOR_PIPELINE_CACHE"};

// Calls fn with each line of the file (without its LF, or CR LF), each cut
// at max bytes; the file is read in pieces, never whole.
static void for_each_line(const std::string& path, size_t max, const std::function<void(std::string_view)>& fn) {
    // A file that cannot be opened yields no lines. For the boot check that means zero
    // checkpoints, which it reports as a failure.
    file_ptr f(ufopen(path, "rb"));
    if (!f) return;
    std::string line;
    char buf[65536];
    // Hands over the line and empties it for the next one. Blank lines are handed over too.
    auto flush = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        fn(line);
        line.clear();
    };
    // Bytes beyond max are dropped until the next LF, so an overlong line arrives once, cut short,
    // and its tail is never taken for a line of its own.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0;) {
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                flush();
            } else if (line.size() < max) {
                line += buf[i];
            }
        }
    }
    // A last line without a line end still counts; a file that ends in LF gives no extra empty
    // line.
    if (!line.empty()) flush();
}

// Turns "[hash] title cyc=10 st=ab fb=ff" into "title cyc=10 st=ab" and appends it. Lines without
// the mark at their start, or without "cyc=", add nothing and are not counted.
static void add_checkpoint(checkpoints& c, std::string_view line) {
    static constexpr std::string_view MARK = "[hash] ";
    if (line.substr(0, MARK.size()) != MARK) return;
    const size_t cyc = line.find("cyc=");
    if (cyc == std::string_view::npos) return;
    std::string_view rest = line.substr(MARK.size());
    const std::string_view label = rest.substr(0, rest.find(' '));
    // The cut at " fb=" is searched from "cyc=" on, so an fb= field before it is left out as well.
    // Without " fb=" the line is kept to its end, because substr takes npos as everything.
    std::string_view fields = line.substr(cyc);
    fields = fields.substr(0, fields.find(" fb="));
    if (c.count) c.text += " | ";
    c.text.append(label);
    c.text += ' ';
    c.text.append(fields);
    ++c.count;
    // Only marks the text; appending and counting go on. boot_check then treats the text as
    // unusable.
    if (c.text.size() >= 4096) c.too_long = true;
}

// The same reading as read_checkpoints, but over text already in memory and without a cut on line
// length.
checkpoints checkpoints_of(std::string_view hash_file) {
    checkpoints c;
    while (!hash_file.empty()) {
        size_t lf = hash_file.find('\n');
        std::string_view line = hash_file.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        add_checkpoint(c, line);
        hash_file = lf == std::string_view::npos ? std::string_view() : hash_file.substr(lf + 1);
    }
    return c;
}

// ---- the manifest's boot check -----------------------------------------------------

struct check_plan {
    // What the manifest asks of one boot check. The numbers here stand when it leaves them out;
    // vblanks matters only with a script, since check_env uses 365 without one.
    std::string script;   // the route's path, or empty
    int64_t vblanks = 6000, timeout_s = 180;
    const char* expected = nullptr;   // the reference text
    std::vector<std::string> env;     // the manifest's own variables
};

// A missing entry is success and leaves out at its default. The range is tested on the double
// before the cast, because converting an out-of-range double to an integer is undefined.
static outcome whole_number(const json* bc, const char* name, int64_t max, int64_t& out) {
    const json* v = json_get(bc, name);
    if (!v) return outcome::success();
    if (v->kind != JSON_NUMBER || !std::isfinite(v->number) || v->number != std::floor(v->number) ||
        v->number < 1 || v->number > double(max))
        return oc_error("expected.json: boot_check %s must be a whole number from 1 to %lld (a broken release package)",
                        name, (long long)max);
    out = int64_t(v->number);
    return outcome::success();
}

// Ignores case because Windows environment names do: "duskmoor_gdi" would otherwise replace
// DUSKMOOR_GDI there.
static bool is_game_var(std::string_view name) {
    for (const char* v : GAME_VARS)
        if (ascii_ieq(name, v)) return true;
    return false;
}

static outcome read_plan(check_plan& p) {
    const json* bc = json_get(G.expected.get(), "boot_check");
    // An empty script counts as none, which selects the short run to the title screen.
    if (const char* s = json_str(bc, "script"); s && *s) {
        p.script = path_join(G.exe_dir, s);
        if (!path_exists(p.script))
            return oc_error("the boot check's route %s is missing from the setup folder", p.script.c_str());
    }
    TRY(whole_number(bc, "exit_vblanks", 1'000'000, p.vblanks));
    TRY(whole_number(bc, "timeout_s", 86'400, p.timeout_s));
    p.expected = json_str(bc, "hash");
    const json* env = json_get(bc, "env");
    if (env && env->kind == JSON_OBJECT)
        for (const json& v : env->children) {
            const std::string& name = v.name;
            if (is_game_var(name)) {
                logf_("boot check: env %s ignored (setup sets it)", name.c_str());
                continue;
            }
            // Values that are not strings, and names without the exact upper-case prefix, are
            // passed over without a log line.
            if (v.kind != JSON_STRING || name.rfind("DUSKMOOR_", 0) != 0) continue;
            p.env.push_back(name + "=" + v.string);
        }
    return outcome::success();
}

// Without a route the hash falls at frame 360 and the game leaves at 365, a few frames later. The
// clock is one fixed value instead of the current time, and the files the game is told to write
// lie in the emptied folder, so an earlier run leaves nothing there to affect this one. The
// manifest's variables go last; read_plan has already removed those that name one of these.
static std::vector<std::string> check_env(const check_plan& p, const std::string& folder, const std::string& image) {
    std::vector<std::string> env = {
        "DUSKMOOR_WINDOW=0", "DUSKMOOR_AUDIO=null", "DUSKMOOR_FAST=1", "DUSKMOOR_INI=none",
        "DUSKMOOR_RTC=1000000000", "DUSKMOOR_VMU=" + path_join(folder, "vmu.bin"),
        "DUSKMOOR_LOG=" + path_join(folder, "log.txt"), "DUSKMOOR_HASH_AT=360",
        "DUSKMOOR_HASH_OUT=" + path_join(folder, "hash.txt"),
        xprintf("DUSKMOOR_EXIT_AFTER_VBLANKS=%lld", (long long)(p.script.empty() ? 365 : p.vblanks)),
        "DUSKMOOR_GDI=" + image, "DUSKMOOR_SAVESTATE_DIR=" + folder, "DUSKMOOR_BUGREPORT_DIR=" + folder};
    if (!p.script.empty()) env.push_back("DUSKMOOR_INPUT_SCRIPT=" + p.script);
    env.insert(env.end(), p.env.begin(), p.env.end());
    return env;
}

// ---- the boot check ------------------------------------------------------------------

static outcome clear_folder(const std::string& folder) {
    // A stale hash.txt must never be judged as this build's.
    if (rm_rf(folder) != 0 || mkdir_p(folder) != 0 || path_exists(path_join(folder, "hash.txt")))
        return oc_error("cannot clear %s", folder.c_str());
    return outcome::success();
}

// Reads the file by lines of at most 8192 bytes, so a broken build that writes one endless line
// cannot fill memory with it.
static checkpoints read_checkpoints(const std::string& path) {
    checkpoints c;
    for_each_line(path, 8192, [&](std::string_view line) { add_checkpoint(c, line); });
    return c;
}

outcome boot_check(const std::string& exe, const std::string& boot_program, const std::string& image,
                   const std::string& folder, std::string& result) {
    result.clear();
    progress(0.93, "Starting the game once to check it (no window)");
    // Comes before the plan and the start: the child works in this folder and its stderr.txt is
    // created there.
    TRY(clear_folder(folder));
    check_plan plan;
    TRY(read_plan(plan));
    program_runner runner;
    if (!windows_program_runner(runner)) return outcome::error(NEEDS_WINE);

    // The runner's own variables come first, then the check's. The prefix is treated the same way
    // below: what launches Windows programs, then the game and its two arguments.
    std::vector<std::string> env = runner.env;
    for (std::string& e : check_env(plan, folder, image)) env.push_back(std::move(e));
    std::vector<std::string> args = runner.prefix;
    for (const std::string& a : {exe, boot_program, image}) args.push_back(a);
    log_raw("+ " + cmd_line_text(args) + "\n");

    const std::string err_path = path_join(folder, "stderr.txt");
    Child c;
    if (!child_start(c, args, {.folder = folder, .extra_env = env, .env_mode = ENV_CLEAN_GAME, .log_path = err_path}))
        return oc_error("cannot start the built game");
    const double t0 = now_seconds();
    int code = 1;
    // On a timeout the child is killed and then waited for without limit, so it has ended before
    // its handle is closed and its output is read for the log.
    if (!child_wait(c, plan.timeout_s * 1000, &code)) {
        child_kill(c);
        child_wait(c, CHILD_INFINITE, &code);
        child_close(c);
        log_file_tail(err_path);
        return oc_error("the built game did not finish its headless check (%s) within %lld s (see %s)",
                        plan.script.empty() ? "the title screen" : "the boot route", (long long)plan.timeout_s,
                        err_path.c_str());
    }
    child_close(c);

    checkpoints cp = read_checkpoints(path_join(folder, "hash.txt"));
    if (cp.too_long) logf_("boot check: the checkpoint text is too long (%llu bytes or more)", (unsigned long long)cp.text.size());
    // A text that is too long is handled as no text, so the check fails below even when the game
    // exited with 0.
    const std::string text = cp.too_long ? std::string() : cp.text;
    logf_("boot check: exit %lu, %.1f s, %d checkpoint(s): %s", (unsigned long)code, now_seconds() - t0, cp.count,
          text.empty() ? "(no hash)" : text.c_str());
    // A route must show at least two checkpoints. The one at frame 360 alone would say nothing
    // about whether the route got anywhere.
    const int need = plan.script.empty() ? 1 : 2;
    if (code != 0 || text.empty() || cp.count < need) {
        log_file_tail(err_path);
        // The exit code is reported first, because a game that stopped early usually lacks
        // checkpoints too and the code tells more.
        if (code != 0)
            return oc_error("the built game stopped with exit code %lu during the headless check (see %s)",
                            (unsigned long)code, err_path.c_str());
        return oc_error("the built game did not reach the boot check's checkpoints (%d reached; see %s)", cp.count,
                        err_path.c_str());
    }
    // The whole joined text is compared, so a checkpoint that is missing, extra or out of order
    // fails like a changed hash. A reference in the manifest is enforced even when recording is
    // asked for.
    if (plan.expected) {
        if (text != plan.expected) {
            logf_("boot check: expected %s", plan.expected);
            return oc_error("the built game does not behave like the reference build (guest-state hashes differ; see "
                            "logs%csetup.log)",
                            PATH_SEP);
        }
    } else if (G.record_reference) {
        say("Recording the reference boot hashes (--record-reference)");
    } else {
        return oc_error("expected.json has no reference boot hash: this setup cannot check the game it built (a "
                        "broken release package)");
    }
    // Set only here, so after any failure result is empty.
    result = text;
    return outcome::success();
}

// ---- the pipeline cache ----------------------------------------------------------------

// An earlier release's cache file is taken over under the new name, through
// a temporary, so a half copy never stands under it.
static void take_old_cache(const std::string& game) {
    const std::string now = path_join(game, "tundrel_pipelines.bin");
    const std::string old = path_join(game, "duskmoor_pipelines.bin");
    // A cache already under the new name is left alone, so this copies at most until the first
    // success.
    if (path_exists(now) || !path_exists(old)) return;
    const std::string tmp = now + ".tmp";
    if (copy_file_u(old, tmp) != 0 || move_replace(tmp, now, 20) != 0) {
        remove_file_u(tmp);
        logf_("pipelines step: %s could not be copied to %s", old.c_str(), now.c_str());
    }
}

// Returns nothing: a missing runner, a failed start, a timeout and a bad exit each end as log
// lines, and the installation goes on without a ready cache.
void build_pipelines(const std::string& exe) {
    const std::string game = path_dir(exe);
    take_old_cache(game);
    program_runner runner;
    if (!windows_program_runner(runner)) {
        logf_("pipelines step: %s", NEEDS_WINE);
        return;
    }
    std::vector<std::string> env = runner.env;
    for (const char* v : {"DUSKMOOR_WINDOW=0", "DUSKMOOR_AUDIO=null", "DUSKMOOR_INI=none", "DUSKMOOR_AA=msaa4"})
        env.push_back(v);
    env.push_back("DUSKMOOR_PIPELINE_CACHE=" + path_join(game, "tundrel_pipelines.bin"));
    std::vector<std::string> args = runner.prefix;
    args.push_back(exe);
    log_raw("+ " + cmd_line_text(args) + " --build-pipelines\n");
    args.push_back("--build-pipelines");

    const std::string capture = path_join(G.work, "child-output.tmp");
    // A capture left by an earlier run would otherwise supply its summary if this child does not
    // start.
    remove_file_u(capture);
    const double t0 = now_seconds();
    // Stays in place when the child cannot be started, so that case is logged with the same code
    // as a timeout.
    int code = RUN_KILLED;
    Child c;
    if (child_start(c, args, {.folder = game, .extra_env = env, .env_mode = ENV_CLEAN_GAME, .log_path = capture})) {
        if (!child_wait(c, g_pipelines_timeout_ms, &code)) {
            child_kill(c);
            child_wait(c, CHILD_INFINITE, &code);
            // Replaces whatever code the killed child gave, so a timeout is logged the same way
            // each time.
            code = RUN_KILLED;
        }
        child_close(c);
    }
    static constexpr std::string_view MARK = "[vk] --build-pipelines: ";
    std::string summary;
    bool found = false;
    for_each_line(capture, 4096, [&](std::string_view line) {
        size_t at = line.find(MARK);
        // The first marked line wins. The mark may stand anywhere in a line, so text printed
        // before it does not matter.
        if (found || at == std::string_view::npos) return;
        summary = std::string(line.substr(at + MARK.size()));
        found = true;
    });
    if (found)
        logf_("pipelines step: exit %lu, %.1f s: %s", (unsigned long)code, now_seconds() - t0, summary.c_str());
    else
        logf_("pipelines step: exit %lu, %.1f s (no summary)", (unsigned long)code, now_seconds() - t0);
    // Must run before the capture is removed, as that file is the only copy of the child's output.
    if (code != 0) log_capture(capture);
    remove_file_u(capture);
}
