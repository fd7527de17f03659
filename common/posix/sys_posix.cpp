/*
 * Answers process-level questions on Linux, such as environment values, console input, processor
 * count and time, and starts or locates other programs. Most functions stand alone. The lookups of
 * cache folder, user folders and Wine go through env_nonempty, so a variable set to an empty
 * string counts as unset there.
 */
#include "common/sys.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util.h"

extern char** environ;

const char* const CACHE_LEAF = "tundrel";

std::optional<std::string> env_get(const std::string& name) {
    const char* v = getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_nonempty(const std::string& name) {
    auto v = env_get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

void sys_init_process() {
    // A parent that stops reading must not kill us with SIGPIPE; the write
    // fails instead and is handled like any failed write.
    signal(SIGPIPE, SIG_IGN);
}

bool console_is_stdin() { return isatty(0) == 1; }
bool console_is_stdout() { return isatty(1) == 1; }

static int no_console_list() { return 0; }
int (*g_console_process_count)() = no_console_list;

bool console_read_line(std::string& line, int max_units) {
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(char(c));
    }
    // False means that the input ended before any byte came. An empty line gives true, and so does
    // a last line without a newline.
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keep max_units characters, counted as UTF-8 characters.
    size_t chars = 0, i = 0;
    for (; i < line.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character.
        // The cut falls where the first character over the limit starts: with max_units 1, the
        // bytes C3 A9 61 stop the loop at i = 2 and the two-byte character stays whole.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
            if (chars == size_t(max_units)) break;
            ++chars;
        }
    }
    line.resize(i);
    return true;
}

int cpu_count() {
    cpu_set_t set;
    // The affinity mask holds the processors this process may run on, which can be fewer than
    // those online; the online count is only the fallback.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

double now_seconds() {
    // The monotonic clock does not jump when the system time is set, so differences between two
    // calls are usable, but a single value is not a date.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::vector<std::string> sys_args(int argc, char** argv) {
    std::vector<std::string> a;
    for (int i = 1; i < argc; ++i) a.emplace_back(argv[i]);
    return a;
}

bool start_detached(const std::string& program) {
    // Double fork so the program is not our child and no zombie is left.
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setsid();
        pid_t inner = fork();
        // The middle process exits at once, which lets the parent's waitpid return without waiting
        // for the program. _exit skips the exit handlers and stdio buffers copied from the parent.
        if (inner != 0) _exit(inner < 0 ? 1 : 0);
        std::string dir = path_dir(program);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, environ);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // True means that the second fork worked, not that the program started: a failed chdir or
    // execve ends the inner process with 127, which is not seen here.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::optional<std::string> local_appdata() {
    if (auto x = env_nonempty("XDG_CACHE_HOME")) return x;
    if (auto h = env_nonempty("HOME")) return path_join(*h, ".cache");
    return std::nullopt;
}

std::vector<std::string> xdg_user_folders() {
    std::vector<std::string> v;
    auto home = env_nonempty("HOME");
    static const char* const XDG[][2] = {
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_STATE_HOME", ".local/state"},
    };
    for (const auto& x : XDG) {
        if (auto val = env_nonempty(x[0])) v.push_back(*val);
        else if (home) v.push_back(path_join(*home, x[1]));
    }
    return v;
}

std::vector<std::string> linux_system_folders() { return {"/usr", "/etc", "/var", "/opt"}; }

std::string exe_name(const std::string& name) { return name; }

std::string utc_time_text(int64_t unix_seconds) {
    time_t t = time_t(unix_seconds);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return std::string();
    return xprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
}

unsigned long process_id() { return (unsigned long)getpid(); }

// The first executable file called name in a PATH list.
static std::optional<std::string> on_path(const std::string& name) {
    const std::string path = env_get("PATH").value_or("");
    size_t at = 0;
    // at ends up one past the size after the last entry, which stops the loop. For "/a:/b", with
    // size 5, at goes 0, 3, 6.
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(at, end - at);
        at = end + 1;
        if (dir.empty() || dir[0] != '/') continue;   // a relative entry would depend on our folder
        const std::string p = path_join(dir, name);
        // X_OK also succeeds on a folder that may be searched, so folders are ruled out
        // separately.
        if (access(p.c_str(), X_OK) == 0 && !path_is_dir(p)) return p;
    }
    return std::nullopt;
}

bool windows_program_runner(program_runner& r) {
    r = {};
    std::optional<std::string> wine = env_nonempty("TUNDREL_WINE");
    if (!wine) wine = on_path("wine");
    if (!wine) return false;
    r.prefix = {*wine};
    for (const char* v : {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="}) {
        const std::string name(v, strchr(v, '=') - v);
        // env_get is used here, not env_nonempty, so a value the user has set is kept even when it
        // is empty.
        if (!env_get(name)) r.env.push_back(v);
    }
    return true;
}
