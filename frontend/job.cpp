// A job: choose the target, run tundrel-setup as a child and follow its
// lines. The same code serves the wizard and the headless run; only the sink
// that receives the lines differs.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "common/child.h"
#include "common/sys.h"
#include "common/util_sys.h"
#include "frontend/front.h"
#include "frontend/inst.h"

job_record J;
std::atomic<bool> g_cancel{false};

namespace {

constexpr size_t LAST_ERROR_MAX = 1023;

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

size_t skip_blanks(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

void record_error(std::string_view rest) {
    S.last_error = std::string(rest);
    utf8_cut(S.last_error, LAST_ERROR_MAX);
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
    size_t i = 1;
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

double parse_line(const std::string& line, std::string* text_out) {
    size_t text = 0;
    if (auto f = progress_number(line, text)) {
        if (text_out) *text_out = line.substr(text);
        return *f >= 0 && std::isfinite(*f) ? *f : -1;
    }
    note_error(line);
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

int run_job() {
    S.last_error.clear();
    g_cancel = false;
    J.offset = 0;
    J.scale = 1;
    // Copying into a new install and staging an update come with the install
    // steps; choose_job's callers stop before those states reach here.
    if (S.install_state != 0) return 1;
    front_set_root(S.target);
    if (S.reg || S.portable) inst_write_manifest(S.root, S.root);
    if (S.disclaimer_accepted) {
        const std::string mark = path_join(S.game, ".disclaimer-accepted");
        if (mkdir_p(S.game) == 0 && !path_exists(mark)) write_atomic(mark, "accepted\n", 9);
    }
    Child c;
    if (!child_start(c, setup_args(), {.folder = S.root, .want_pipe = true})) {
        job_say("error: the setup program could not be started (%s)", S.setup_path.c_str());
        return 1;
    }
    pump(c, job_line);
    int code = 1;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    return code;
}
