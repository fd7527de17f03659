// The headless run: the same job as the wizard's, reported on standard
// output. Every line goes through hprintf, so the user's name never reaches
// a console or a log that is shared.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "common/bugrep.h"
#include "common/cache_clear.h"
#include "common/child.h"
#include "frontend/front.h"
#include "frontend/inst.h"

static void hout_stdout(std::string_view text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}
void (*g_hout)(std::string_view text) = hout_stdout;

static const bugrep_names& names() {
    static const bugrep_names set = [] {
        bugrep_names s;
        bugrep_names_from_env(s);
        return s;
    }();
    return set;
}

// A line is formatted into 4096 bytes; one cut there keeps its line feed,
// so the next line still starts on a line of its own.
static constexpr size_t HOUT_MAX = 4096;

void hprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = xvprintf(fmt, ap);
    va_end(ap);
    if (t.size() >= HOUT_MAX) {
        const bool eol = t.back() == '\n';
        utf8_cut(t, HOUT_MAX - 1 - (eol ? 1 : 0));
        if (eol) t += '\n';
    }
    g_hout(bugrep_redact_names(t, names()));
}

void print_line(const std::string& line) {
    std::string text;
    double f = parse_line(line, &text);
    if (f >= 0 && line.rfind("progress ", 0) == 0) {
        int pct = int((f > 1 ? 1 : f) * 100 + 0.5);
        hprintf("[%3d%%] %s\n", pct, text.c_str());
    } else {
        hprintf("%s\n", line.c_str());
    }
}

static const char* install_kind(int state) {
    return state == 0 ? "in place" : state == 1 ? "a new install" : "an update of the install there";
}

// Runs setup once more to remove the build cache's files.
static int clear_cache() {
    Child c;
    std::vector<std::string> args = {S.setup_path, "--clear-cache-only", "--out", S.game, "--cache", S.cache};
    if (!child_start(c, args, {.folder = S.root, .want_pipe = true})) {
        hprintf("cannot start %s\n", S.setup_path.c_str());
        return 1;
    }
    pump(c, print_line);
    int code = 1;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    bool ready = build_ready();
    hprintf("clear exit code %lu; ready %s\n", static_cast<unsigned long>(unsigned(code)), ready ? "yes" : "NO");
    return ready ? 0 : 1;
}

int run_headless(const headless_args& a) {
    J.sink = print_line;
    S.install_state = 0;
    S.reg = S.portable = false;
    S.disc = a.disc;
    if (a.install_dir) {
        S.portable = a.portable && !S.launcher;
        if (auto r = choose_job(path_abs(*a.install_dir))) {
            hprintf("--install-dir: %s\n", r->c_str());
            return 2;
        }
        S.reg = !(a.no_register || S.portable || S.launcher);
        hprintf("install folder %s (%s%s)\n", S.target.c_str(), install_kind(S.install_state),
                S.portable ? ", portable" : "");
    }
    if (S.disc.empty() && S.install_state != 2) {
        hprintf("--headless needs --disc <image>\n");
        return 2;
    }
    const int code = run_job();
    // Windows exit codes are unsigned; an exception's code prints as such.
    hprintf("setup exit code %lu\n", static_cast<unsigned long>(unsigned(code)));
    if (code != 0) {
        if (std::string e = job_last_error(); !e.empty()) hprintf("setup stopped: %s\n", e.c_str());
        return code;
    }
    if (!build_ready()) {
        hprintf("setup finished but the build is not ready\n");
        return 1;
    }
    if (a.install_dir) post_install();
    const std::string tc = toolchain_id_at(S.root);
    const int64_t size = cc_size(S.cache, tc, {S.game, S.root});
    const bool clearing = a.clear_cache && size > 0;
    hprintf("ready\n");
    hprintf("finish: %s\n", finish_summary().c_str());
    hprintf("finish: setup files %s (%lld bytes) in %s; %s\n", cc_format_size(size).c_str(), (long long)size,
            S.cache.c_str(), clearing ? "clearing" : "kept");
    if (clearing && clear_cache() != 0) return 1;
    if (a.no_launch) return 0;
    return launch_game() == 0 ? 0 : 1;
}
