// A job: choose the target, run tundrel-setup as a child and follow its
// lines. The same code serves the wizard and the headless run; only the sink
// that receives the lines differs.
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/child.h"
#include "common/sys.h"
#include "common/util_sys.h"
#include "frontend/front.h"
#include "frontend/inst.h"
#include "frontend/reg_sys.h"

job_record J;
std::atomic<bool> g_cancel{false};
std::atomic<bool> g_update_running{false};
std::atomic<bool> g_job_hold_lines{false};
void* g_job_window = nullptr;
void (*g_job_handover_seam)() = nullptr;

namespace {

constexpr size_t LAST_ERROR_MAX = 1023;

// The worker writes the last error; the window thread reads a copy.
std::mutex g_error_mutex;

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

size_t skip_blanks(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

void record_error(std::string_view rest) {
    std::string e(rest);
    utf8_cut(e, LAST_ERROR_MAX);
    std::lock_guard<std::mutex> g(g_error_mutex);
    S.last_error = std::move(e);
}

void clear_error() {
    std::lock_guard<std::mutex> g(g_error_mutex);
    S.last_error.clear();
}

// The last error is what "Setup stopped: %s" names, whichever sink runs.
void note_error(const std::string& line) {
    if (starts(line, "wrong-input disc ")) record_error(std::string_view(line).substr(17));
    else if (starts(line, "error: ")) record_error(std::string_view(line).substr(7));
}

// A "progress " line's number (read in the C locale) and where its text
// starts; nothing when no number follows.
std::optional<double> progress_number(const std::string& line, size_t& text) {
    if (!starts(line, "progress ")) return std::nullopt;
    const char* p = line.c_str() + 9;
    char* end = nullptr;
    double f = strtod_c(p, &end);
    if (end == p) return std::nullopt;
    text = skip_blanks(line, size_t(end - line.c_str()));
    return f;
}

// "[42%] text", the staged front end's own progress form.
std::optional<int> bracket_percent(const std::string& line, size_t& text) {
    if (!starts(line, "[")) return std::nullopt;
    // Read as "[%d%%]" reads it: blanks before the number are skipped, so
    // the headless "[ 42%]" counts.
    size_t i = skip_blanks(line, 1);
    bool neg = i < line.size() && line[i] == '-';
    if (neg || (i < line.size() && line[i] == '+')) ++i;
    size_t digits = i;
    long v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 9) v = v * 10 + (line[i++] - '0');
    if (i == digits || i + 1 >= line.size() || line[i] != '%' || line[i + 1] != ']') return std::nullopt;
    text = skip_blanks(line, i + 2);
    return int(neg ? -v : v);
}

// Control bytes would garble a console or the log box.
char clean(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F ? '?' : c;
}

}  // namespace

void job_line(const std::string& line) {
    note_error(line);
    size_t text = 0;
    double f = -1;
    if (auto p = progress_number(line, text)) f = *p;
    else if (auto b = bracket_percent(line, text)) f = *b >= 0 && *b <= 100 ? *b / 100.0 : -1;
    else text = std::string::npos;
    if (text == std::string::npos || !(f >= 0) || !std::isfinite(f)) {
        if (J.sink) J.sink(line);
        return;
    }
    if (f > 1) f = 1;
    if (J.sink) J.sink(xprintf("progress %.3f %s", J.offset + f * J.scale, line.c_str() + text));
}

void job_say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = xvprintf(fmt, ap);
    va_end(ap);
    utf8_cut(t, 2047);
    job_line(t);
}

void inst_out(const char* line) { job_line(line); }

std::string job_last_error() {
    std::lock_guard<std::mutex> g(g_error_mutex);
    return S.last_error;
}

// The error was recorded when the line passed job_line on the worker, in
// the order setup printed it; recording it again here, on the window
// thread, could put an older error back over a newer one.
double parse_line(const std::string& line, std::string* text_out) {
    size_t text = 0;
    if (auto f = progress_number(line, text)) {
        if (text_out) *text_out = line.substr(text);
        return *f >= 0 && std::isfinite(*f) ? *f : -1;
    }
    if (text_out) *text_out = starts(line, "wrong-input disc ") ? line.substr(17) : line;
    return -1;
}

void pump(Child& c, const std::function<void(const std::string&)>& sink) {
    std::string line;
    bool dropping = false;   // past PUMP_MAX_LINE: the rest of the line goes
    char buf[4096];
    auto hand_on = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (char& ch : line) ch = clean(ch);
        sink(line);
        line.clear();
    };
    for (;;) {
        size_t got = child_read(c, buf, sizeof buf);
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            if (buf[i] == '\n') {
                if (!dropping) hand_on();
                dropping = false;
                continue;
            }
            if (dropping) continue;
            line += buf[i];
            if (line.size() >= PUMP_MAX_LINE) {
                line.resize(utf8_prefix_len(line, PUMP_MAX_LINE));
                hand_on();
                dropping = true;
            }
        }
    }
    if (!line.empty() && !dropping) hand_on();
}

std::vector<std::string> disc_list(std::string_view t) {
    std::vector<std::string> out;
    size_t i = skip_blanks(t, 0);
    if (i >= t.size() || t[i] != '"') {
        if (!t.empty()) out.emplace_back(t);
        return out;
    }
    for (int n = 0; n < 8 && i < t.size() && t[i] == '"'; ++n) {
        size_t end = t.find('"', i + 1);
        std::string_view name = t.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
        if (!name.empty()) out.emplace_back(name);
        if (end == std::string_view::npos) break;
        i = skip_blanks(t, end + 1);
    }
    return out;
}

std::optional<std::string> choose_job(const std::string& folder) {
    inst_env env;
    inst_env_from_process(env, S.cache, S.source);
    if (auto r = inst_refusal(folder, env)) return r;
    S.target = inst_path_norm(folder);
    if (inst_path_eq(S.target, S.source)) {
        S.install_state = 0;
        return std::nullopt;
    }
    if (front_launcher_managed(path_join(S.target, "game")))
        return std::string("Harbormast manages the Tundrel in that folder: update it in the launcher, or choose "
                           "another folder.");
    switch (inst_dir_state(S.target)) {
    case INST_INSTALL:
        S.install_state = 2;
        return std::nullopt;
    case INST_OTHER:
        return std::string("That folder already has other files in it. Choose an empty folder or a new one.");
    case INST_FILE:
        return std::string("That is a file, not a folder.");
    default:
        S.install_state = 1;
        return std::nullopt;
    }
}

// tundrel-setup's command line for the current state.
static std::vector<std::string> setup_args() {
    std::vector<std::string> a = {S.setup_path};
    auto discs = disc_list(S.disc);
    if (discs.empty()) discs.emplace_back();
    for (const auto& d : discs) a.insert(a.end(), {"--disc", d});
    for (const auto& d : g_more_discs) a.insert(a.end(), {"--disc", d});
    if (S.repair) a.push_back("--repair");
    a.push_back(S.disc_in_place ? "--disc-in-place" : "--install-data");
    a.insert(a.end(), {"--out", S.game, "--cache", S.cache});
    if (!S.toolchain.empty()) a.insert(a.end(), {"--toolchain", S.toolchain});
    if (S.fast) a.push_back("--fast");
    if (S.jobs > 0) a.insert(a.end(), {"--jobs", std::to_string(S.jobs)});
    if (S.update_check == 0 || S.update_check == 1) a.insert(a.end(), {"--update-check", S.update_check ? "on" : "off"});
    return a;
}


namespace {

// Pumps the child through job_line and waits for it; its exit code, 1 when
// it can't be read.
int follow(Child& c) {
    pump(c, job_line);
    int code = 1;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    return code;
}

bool locked(inst_lock& l, const std::string& folder) {
    l = inst_lock_take(folder, 0);
    if (!l) job_say("error: %s", INST_LOCK_BUSY);
    return bool(l);
}

// Setup's files of the earlier product become the cache of this one.
void adopt_old_cache() {
    if (S.launcher || S.cache_given || path_exists(S.cache) || !inst_old_present(S.target)) return;
    auto local = local_appdata();
    if (!local || local->empty()) return;
    const std::string old = path_join(*local, "Brinehold");
    if (!path_is_dir(path_join(old, "toolchain")) && !path_is_dir(path_join(old, "work"))) return;
    mkdir_p(path_dir(S.cache));
    if (move_replace(old, S.cache, 0) == 0)
        job_say("setup's files in %s are now in %s", old.c_str(), S.cache.c_str());
}

std::vector<std::string> staged_args(const std::string& staging) {
    std::vector<std::string> a = {path_join(staging, "Tundrel.exe"), "--apply-update", "--root", S.target,
                                  "--headless", "--no-launch", "--cache", S.cache};
    if (!S.toolchain.empty()) a.insert(a.end(), {"--toolchain", S.toolchain});
    if (S.jobs > 0) a.insert(a.end(), {"--jobs", std::to_string(S.jobs)});
    return a;
}

// Starts the staged front end, which applies the update outside our job.
// The cancel flag is read again after update-running is set: the window
// reads them in the other order, so one of the two sees the other's flag,
// and an update never runs on unseen behind "Cancelled.".
int hand_over(const std::string& staging, inst_lock& lock) {
    J.offset = 0.03;
    J.scale = 0.97;
    g_update_running.exchange(true);
    if (g_job_handover_seam) g_job_handover_seam();
    if (g_cancel) {
        g_update_running.exchange(false);
        job_say("error: cancelled");
        return 1;
    }
    Child c;
    if (!child_start_nojob(c, staged_args(staging), staging)) {
        g_update_running.exchange(false);
        job_say("error: the new version's installer could not be started");
        return 1;
    }
    // The staged front end takes the lock in its turn.
    inst_lock_release(lock);
    int code = follow(c);
    if (code == 0 && !S.launcher) front_set_root(inst_old_adopt(S.target, S.release_version, inst_out));
    g_update_running.exchange(false);
    return code;
}

int run_update() {
    adopt_old_cache();
    inst_lock lock;
    if (!locked(lock, S.target)) return 1;
    const std::string staging = path_join(path_join(S.target, "update"), "staging");
    job_say("progress 0.01 Copying the new version next to the installed one");
    rm_rf(staging);
    if (path_exists(staging)) {
        job_say("error: the folder %s in %s cannot be cleared (is a file in it open?)",
                path_join("update", "staging").c_str(), S.target.c_str());
        return 1;
    }
    int r = inst_copy_package(S.source, staging, &g_cancel, inst_out);
    if (r != 0) {
        if (r == -2) job_say("error: cancelled");
        else job_say("error: the new version could not be copied to %s", staging.c_str());
        rm_rf(staging);
        return 1;
    }
    const std::string mark = (S.release_version.empty() ? std::string("0") : S.release_version) + "\n";
    write_atomic(path_join(staging, ".grimwell-update"), mark.data(), mark.size());
    return hand_over(staging, lock);
}

// A new install: the manifest first, so an interrupted copy can be removed.
int copy_new_install(inst_lock& lock) {
    job_say("progress 0.01 Copying Tundrel to %s", S.target.c_str());
    if (mkdir_p(S.target) == 0) {
        if (!locked(lock, S.target)) return 1;
        inst_write_manifest(S.target, S.source);
    }
    int r = inst_copy_package(S.source, S.target, &g_cancel, inst_out);
    if (r != 0) {
        if (r == -2) job_say("error: cancelled");
        else if (job_last_error().empty()) job_say("error: Tundrel's files could not be copied to %s", S.target.c_str());
        return 1;
    }
    inst_write_manifest(S.target, S.source);
    front_set_root(S.target);
    J.offset = 0.03;
    J.scale = 0.97;
    return 0;
}

// A build in place in a folder that an install could not use (Downloads,
// the desktop, a known folder) is not registered: an uninstall removes
// every release name there, and a user's own README.md or setup folder
// would go with it.
void refuse_unsafe_registration() {
    if (S.install_state != 0 || !S.reg) return;
    inst_env env;
    inst_env_from_process(env, S.cache, "");
    if (!inst_refusal(S.root, env)) return;
    S.reg = false;
    job_say("note: Tundrel in %s is not added to Installed apps and gets no shortcuts, since an uninstall there "
            "could remove files of your own; install it into a folder of its own for those.",
            S.root.c_str());
}

int run_build() {
    inst_lock lock;
    if (S.install_state == 1) {
        front_set_root(S.source);
        if (int r = copy_new_install(lock)) return r;
    } else {
        front_set_root(S.target);
        if (!locked(lock, S.root)) return 1;
        refuse_unsafe_registration();
        if (S.reg || S.portable) inst_write_manifest(S.root, S.root);
    }
    if (S.disclaimer_accepted) {
        const std::string mark = path_join(S.game, ".disclaimer-accepted");
        if (mkdir_p(S.game) == 0 && !path_exists(mark)) write_atomic(mark, "accepted\n", 9);
    }
    Child c;
    if (!child_start(c, setup_args(), {.folder = S.root, .want_pipe = true})) {
        job_say("error: the setup program could not be started (%s)", S.setup_path.c_str());
        return 1;
    }
    int code = follow(c);
    // Ended by Cancel: say so, or the failure would read as setup's own.
    if (code != 0 && g_cancel) job_say("error: cancelled");
    if (code == 0 && !S.launcher && inst_old_present(S.root))
        front_set_root(inst_old_adopt(S.root, S.release_version, inst_out));
    return code;
}

}  // namespace

int run_job() {
    clear_error();
    g_cancel = false;
    J.offset = 0;
    J.scale = 1;
    return S.install_state == 2 ? run_update() : run_build();
}

void post_install() {
    if (S.launcher) return;
    if (!S.reg || S.portable) {
        inst_reg_refresh(S.root, S.release_version);
        return;
    }
    if (inst_reg_write(S.root, S.release_version, inst_dir_size(S.root)) == 0)
        job_say("Added Tundrel to Installed apps (Settings > Apps > Installed apps)");
    else
        job_say("warning: Tundrel could not be added to Installed apps");
    inst_shortcuts_make(S.root, S.shortcut_start, S.shortcut_desktop, inst_out);
}

// ---- the wizard's worker -----------------------------------------------------------

// A full queue is waited out (the window thread is draining it); only a
// window that is gone loses what is posted.
static bool post_retrying(unsigned msg, uintptr_t wparam, intptr_t lparam) {
    for (;;) {
        post_result r = post_sys(g_job_window, msg, wparam, lparam);
        if (r == POST_OK) return true;
        if (r == POST_GONE) return false;
        pause_ms(5);
    }
}

void post_line(const std::string& line) {
    while (g_job_hold_lines) pause_ms(10);
    auto copy = std::make_unique<std::string>(line);
    if (post_retrying(JOB_MSG_LINE, 0, reinterpret_cast<intptr_t>(copy.get()))) copy.release();
}

std::unique_ptr<std::string> job_msg_line(intptr_t lparam) {
    return std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lparam));
}

void job_thread(void* window) {
    g_job_window = window;
    J.sink = post_line;
    const int code = run_job();
    post_retrying(JOB_MSG_END, uintptr_t(unsigned(code)), 0);
}

bool job_cancel() {
    if (g_update_running) return false;
    g_cancel = true;
    // The worker reads the cancel flag again after it sets update-running.
    if (g_update_running) return false;
    job_kill_all();
    return true;
}
