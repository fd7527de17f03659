// The output functions: protocol lines on standard output, the run log, and
// questions on a console.
#include <cmath>
#include <cstdarg>

#include "common/bugrep.h"
#include "common/sys.h"
#include "setup/output.h"
#include "setup/settings.h"

FILE* g_stdout = stdout;
FILE* g_stderr = stderr;

bugrep_names g_names;

std::string redact(std::string_view text) { return bugrep_redact_names(text, g_names); }

static std::string vfmt_cut(const char* fmt, va_list ap, size_t max) {
    std::string s = xvprintf(fmt, ap);
    utf8_cut(s, max);
    return s;
}

static void log_stamped(std::string_view text) {
    if (!G.log) return;
    std::string line = xprintf("[%7.1f] ", now_seconds() - G.t0);
    line += redact(text);
    line += '\n';
    fwrite(line.data(), 1, line.size(), G.log);
    fflush(G.log);
}

// A line is one line to whoever reads the protocol: control bytes (but tab)
// would let a text end it early or hide what follows.
static std::string printable(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = '?';
    return s;
}

void out_line(std::string_view text) {
    const std::string shown = printable(text);
    std::string line = redact(shown);
    line += '\n';
    fwrite(line.data(), 1, line.size(), g_stdout);
    fflush(g_stdout);
    log_stamped(shown);
}

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfmt_cut(fmt, ap, 2047);
    va_end(ap);
    out_line(s);
}

void progress(double x, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfmt_cut(fmt, ap, 511);
    va_end(ap);
    if (!(x >= 0)) x = 0;   // also catches NaN
    if (x > 1) x = 1;
    // Never below a fraction this run printed before: a later check (discs
    // 2 to N, a repair's image) holds its place, its percentage in the text.
    if (x < G.progress_max) x = G.progress_max;
    G.progress_max = x;
    // Whole thousandths, so no locale can turn the point into a comma.
    const long t = std::lround(x * 1000);
    std::string line = xprintf("progress %ld.%03ld %s", t / 1000, t % 1000, s.c_str());
    utf8_cut(line, 599);
    out_line(line);
}

void logf_(const char* fmt, ...) {
    if (!G.log) return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfmt_cut(fmt, ap, 2047);
    va_end(ap);
    log_stamped(s);
}

void log_raw(std::string_view text) {
    if (!G.log) return;
    std::string r = redact(text);
    fwrite(r.data(), 1, r.size(), G.log);
    fflush(G.log);
}

void err_to(FILE* stream, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = redact(xvprintf(fmt, ap));
    va_end(ap);
    s += '\n';
    fwrite(s.data(), 1, s.size(), stream);
    fflush(stream);
}

void log_file_tail(const std::string& path) {
    if (!G.log) return;
    constexpr int64_t TAIL = 8192;
    // Only the end is read: a runaway program's output may be huge.
    file_ptr f(ufopen(path, "rb"));
    const int64_t size = f ? stream_size(f.get()) : -1;
    if (size < 0) return;
    const bool cut = size > TAIL;
    if (cut && !stream_seek(f.get(), uint64_t(size - TAIL))) return;
    std::string body(size_t(cut ? TAIL : size), '\0');
    body.resize(fread(body.data(), 1, body.size(), f.get()));
    if (cut) {
        size_t lf = body.find('\n');
        body = lf == std::string::npos ? std::string() : body.substr(lf + 1);
    }
    log_raw(xprintf("--- %s (%s) ---\n", path.c_str(), cut ? "last 8 KB" : "all"));
    log_raw(body);
    log_raw("\n--- end ---\n");
}

void cc_log(const char* text) { logf_("cache: %s", text); }

int fail_exit(const outcome& oc) {
    std::string m = oc.msg;
    utf8_cut(m, 2047);
    switch (oc.kind) {
    case outcome_kind::ok: return 0;
    case outcome_kind::error: out_line("error: " + m); return 1;
    case outcome_kind::wrong_disc: out_line("wrong-input disc " + m); return 2;
    }
    return 1;
}

static outcome oc_make(outcome_kind k, const char* fmt, va_list ap) {
    return {k, xvprintf(fmt, ap)};
}

outcome oc_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    outcome o = oc_make(outcome_kind::error, fmt, ap);
    va_end(ap);
    return o;
}

outcome oc_wrong_disc(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    outcome o = oc_make(outcome_kind::wrong_disc, fmt, ap);
    va_end(ap);
    return o;
}

bool interactive() {
    if (G.launcher || G.record_reference || G.update) return false;
    return console_is_stdin() && console_is_stdout();
}

int answer_yes_no(std::string_view line, int def) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return def;
    if (line[i] == 'N' || line[i] == 'n') return 0;
    if (line[i] == 'Y' || line[i] == 'y') return 1;
    return def;
}

int ask_yes_no(const char* question, int def) {
    std::string q = redact(question);
    q += def ? " [Y/n] " : " [y/N] ";
    fwrite(q.data(), 1, q.size(), g_stdout);
    fflush(g_stdout);
    logf_("asked: %s", question);
    std::string line;
    int answer = console_read_line(line, 63) ? answer_yes_no(line, def) : def;
    logf_("answer: %s", answer ? "yes" : "no");
    return answer;
}
