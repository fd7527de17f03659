/*
 * Gives the rest of the program its environment, console, processor count, clock, arguments and
 * detached program starts on Windows. Names and text cross to the system as UTF-16 through u2w and
 * come back through w2u, so callers deal only in UTF-8. The functions mostly stand alone, but
 * sys_init_process changes settings of the whole process and belongs before any input or output.
 */
#include "common/sys.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <ctime>

#include "common/util.h"

const char* const CACHE_LEAF = "Tundrel";

// Tells an unset variable (nullopt) from an empty one (empty string). The first call gives the
// size with the terminator, the second the length without it: "abc" gives 4, then 3.
std::optional<std::string> env_get(const std::string& name) {
    std::wstring wn = u2w(name);
    // Clears an old error code, which could otherwise pass for this call's own.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wn.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring v(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wn.c_str(), v.data(), n);
    // Another thread may have set a longer value between the two calls; got is then the new size
    // needed and v holds nothing usable.
    if (got >= n) return std::nullopt;
    v.resize(got);
    return w2u(v);
}

std::optional<std::string> env_nonempty(const std::string& name) {
    auto v = env_get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

void sys_init_process() {
    SetConsoleOutputCP(CP_UTF8);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Every line ends in a single line feed, as on Linux.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// GetConsoleMode fails for files and pipes, so a redirected stream counts as no console.
static bool is_console(DWORD which) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
bool console_is_stdin() { return is_console(STD_INPUT_HANDLE); }
bool console_is_stdout() { return is_console(STD_OUTPUT_HANDLE); }

static int real_console_process_count() {
    // Four slots are enough: with more processes attached, the call still returns their full
    // number. A failure gives 0.
    DWORD list[4];
    DWORD n = GetConsoleProcessList(list, 4);
    return int(n);
}
int (*g_console_process_count)() = real_console_process_count;

// Reads on to the line feed even when max_units are kept, so the rest of a long line doesn't turn
// up in the next read: with a limit of 3, "hello" gives "hel". An empty line returns true; false
// means nothing could be read.
bool console_read_line(std::string& line, int max_units) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring kept;
    bool any = false, eol = false;
    wchar_t buf[64];
    while (!eol) {
        DWORD got = 0;
        if (!ReadConsoleW(in, buf, 64, &got, nullptr) || got == 0) break;
        any = true;
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] == L'\n') { eol = true; break; }
            if (buf[i] == L'\r') continue;
            if (int(kept.size()) < max_units) kept.push_back(buf[i]);
        }
    }
    if (!any) return false;
    line = w2u(kept);
    return true;
}

int cpu_count() {
    DWORD_PTR proc = 0, sys = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys) && proc) {
        int n = 0;
        // Each round clears the lowest set bit, so a mask of binary 1011 takes three rounds.
        for (DWORD_PTR m = proc; m; m &= m - 1) ++n;
        // The mask covers one processor group only; a bigger machine reports more.
        DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        return int(all) > n ? int(all) : n;
    }
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors ? int(si.dwNumberOfProcessors) : 1;
}

double now_seconds() {
    // The frequency is fixed while the system runs, so it is read once. The result is only good
    // for differences, not as a time of day.
    static LARGE_INTEGER freq = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(freq.QuadPart);
}

// The parameters are ignored because argv comes in the ANSI code page, which can lose characters.
// The program's own name is left out.
std::vector<std::string> sys_args(int, char**) {
    std::vector<std::string> a;
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return a;
    for (int i = 1; i < n; ++i) a.push_back(w2u(w[i]));
    LocalFree(w);
    return a;
}

bool start_detached(const std::string& program) {
    std::wstring app = u2w(program);
    // Quoted so that a path with spaces stays one argument. CreateProcessW may write to the
    // command line, so it gets its own mutable string.
    std::wstring cmd = L"\"" + app + L"\"";
    std::wstring dir = u2w(path_dir(program));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        return false;
    // Closing the handles doesn't end the program; it only gives up our hold on it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

std::optional<std::string> local_appdata() { return env_nonempty("LOCALAPPDATA"); }

std::string exe_name(const std::string& name) { return name + ".exe"; }

// tm counts years from 1900 and months from 0, hence the additions: 0 gives
// "1970-01-01T00:00:00Z". A time that gmtime_s rejects gives an empty string.
std::string utc_time_text(int64_t unix_seconds) {
    time_t t = time_t(unix_seconds);
    struct tm tm {};
    if (gmtime_s(&tm, &t) != 0) return std::string();
    return xprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
}

unsigned long process_id() { return GetCurrentProcessId(); }

bool windows_program_runner(program_runner& r) {
    r = {};
    return true;
}
