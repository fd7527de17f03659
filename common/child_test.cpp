// Child processes and the job. Most cases start tests/child_probe, which
// reports what it received (arguments, environment, folder) and can write,
// sleep, exit with a code and start copies of itself.
#include "common/child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/sys.h"
#include "common/util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
// Checks quoting and environment building as plain functions, then again through real processes by
// comparing what a probe reports with what it was sent. run_probe is the short path: start with a
// pipe, read to the end, wait, return output and exit code. Tests that need a process to stay
// alive start a sleeper and read its pid file with pid_in before they wait, kill or count on it.
// The job is shared by the whole test program, so job_kill_all reaches every child still in it,
// whichever test started it.
extern char** environ;
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ---- helpers ----------------------------------------------------------------

std::string probe_exe() {
    std::string p = CHILD_PROBE_EXE;
#ifdef _WIN32
    // Under Wine the build's paths are Unix paths; Wine shows them on Z:.
    if (!p.empty() && p[0] == '/') {
        // A path such as "/b/probe" comes out as "Z:\b\probe"; one that begins with a drive letter
        // is left alone.
        for (char& ch : p)
            if (ch == '/') ch = '\\';
        p = "Z:" + p;
    }
#endif
    return p;
}

// Folders made by temp_dir, removed when the test program ends.
struct TempDirs {
    std::vector<std::string> dirs;
    ~TempDirs() {
        for (const auto& d : dirs) rm_rf(d);
    }
};
// The list has no lock, so temp_dir has to be called from one thread at a time, although its
// counter is atomic.
TempDirs g_temp_dirs;

std::string temp_dir(const std::string& tag) {
    static std::atomic<int> n{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
    std::string root = w2u(base.wstring());
    long long pid = GetCurrentProcessId();
#else
    std::string root = base.string();
    long long pid = getpid();
#endif
    while (root.size() > 1 && path_is_sep(root.back())) root.pop_back();
    // The pid keeps test programs that run side by side apart, and the counter keeps calls with
    // the same tag apart: process 4711 gets "child-test-4711-0-log", then "child-test-4711-1-log".
    std::string dir = path_join(root, xprintf("child-test-%lld-%d-%s", pid, n++, tag.c_str()));
    // Pids are used again, so a run that was killed before its cleanup may have left a folder of
    // this very name.
    rm_rf(dir);
    // An ASSERT would not compile here, as it returns without a value; after a failure the caller
    // still gets the name.
    EXPECT_EQ(mkdir_p(dir), 0) << dir;
    g_temp_dirs.dirs.push_back(dir);
    return dir;
}

// Lines of 64 bytes, the last of them the newline, with the letters shifted from one line to the
// next: byte 0 is 'a', byte 64 is 'n', from (1 + 64) % 26 = 13. The probe's "write" has to produce
// the same bytes, because the big output test compares the two.
char pattern_byte(uint64_t i) { return i % 64 == 63 ? '\n' : char('a' + (i / 64 + i) % 26); }

std::string pattern(uint64_t n) {
    std::string s(size_t(n), '\0');
    for (uint64_t i = 0; i < n; ++i) s[size_t(i)] = pattern_byte(i);
    return s;
}

std::string unhex(std::string_view h) {
    std::string s;
    // Takes lower-case digits only: "61" gives 6 * 16 + 1 = 97, an 'a'. No digits give an empty
    // string, which is how an empty argument comes back.
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(char(v(h[i]) * 16 + v(h[i + 1])));
    return s;
}

// The values of the probe's "<tag> <hex>" lines, in order.
std::vector<std::string> tagged(const std::string& out, const std::string& tag) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + at, end - at);
        // The space is part of the match, so the tag "arg" does not take a line that starts with
        // "args". A line that ends right after the space passes and yields an empty value.
        if (line.size() > tag.size() && line.substr(0, tag.size() + 1) == tag + " ")
            v.push_back(unhex(line.substr(tag.size() + 1)));
        at = end + 1;
    }
    return v;
}

// After a failed start, out stays empty and code stays -1.
struct Ran {
    bool started = false;
    std::string out;
    int code = -1;
};

// Returns once every writer has closed the pipe, so a grandchild that holds it keeps this waiting.
// Without a pipe the first read gives 0 and the result is empty, which the log half of the big
// output test relies on.
std::string read_to_end(Child& c) {
    std::string out;
    char buf[65536];
    while (size_t n = child_read(c, buf, sizeof buf)) out.append(buf, n);
    return out;
}

// Waits at most a minute, so a broken case fails instead of hanging the run.
int wait_bounded(Child& c) {
    int code = -1;
    if (!child_wait(c, 60000, &code)) {
        // After the kill the wait has no limit, so the child has really ended when the caller goes
        // on. The failure is recorded without leaving the function, and the exit code is still
        // returned.
        child_kill(c);
        child_wait(c, CHILD_INFINITE, &code);
        ADD_FAILURE() << "the child did not end within a minute";
    }
    return code;
}

Ran run_probe(const std::vector<std::string>& cmds, child_opts o = {}, const std::string& exe = probe_exe()) {
    Ran r;
    Child c;
    std::vector<std::string> args{exe};
    args.insert(args.end(), cmds.begin(), cmds.end());
    // Set on our own copy of the options, whatever the caller passed, since the output is the
    // result here.
    o.want_pipe = true;
    r.started = child_start(c, args, o);
    if (!r.started) return r;
    // Reading has to come before waiting: a pipe holds a limited amount, and a child that has
    // filled it blocks until someone reads, so waiting first could run into the time limit.
    r.out = read_to_end(c);
    r.code = wait_bounded(c);
    return r;
}

// No value removes the variable, while an empty string is a value of its own; env_get's optional
// result can therefore be put back as it was.
void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The converted strings are temporaries that live until the call has returned, so their
    // pointers are good for just that long.
    SetEnvironmentVariableW(u2w(name).c_str(), value ? u2w(*value).c_str() : nullptr);
#else
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
#endif
}

// Sets variables for one test and puts the old values back after it.
struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Read before the change; a variable that was not set is saved as nullopt and so removed
        // again at the end.
        saved.emplace_back(name, env_get(name));
        set_env(name, value);
    }
    ~EnvGuard() {
        // Backwards, so that a name set twice ends at its oldest value: unset, then "1", then "2"
        // saves unset and "1", and undoing puts back "1" first and unset last.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) set_env(it->first, it->second);
    }
};

bool alive(int64_t pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return false;
    // A process object outlives its process while someone holds a handle to it, so opening it
    // proves nothing. The handle is signalled once the process has ended, and a wait of 0 that
    // times out means it still runs.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    // A killed process whose new parent has not reaped it yet is a zombie:
    // gone for our purpose.
    auto stat = read_all(xprintf("/proc/%lld/stat", (long long)pid));
    // No stat file means that there is no such process.
    if (!stat) return false;
    // The program's name stands in parentheses before the state and may hold spaces or a ')'
    // itself, so the last one is searched. In "12 (child probe) S 1" the state is two characters
    // after it.
    size_t close = stat->rfind(')');
    char state = close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : 'X';
    return state != 'Z' && state != 'X';
#endif
}

// For processes that are not our own children and have no Child record, such as one started by a
// probe. A pid that no longer exists is passed over silently.
void kill_pid(int64_t pid) {
#ifdef _WIN32
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
#else
    kill(pid_t(pid), SIGKILL);
#endif
}

template <class F>
bool wait_until(F f, int ms) {
    // The steady clock is not moved by changes to the system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Tested before the clock, so the condition is tried at least once even with a limit of 0,
        // and once more after the sleep that passes the deadline.
        if (f()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The pid a probe wrote with "pidto", waiting up to 20 s for it.
int64_t pid_in(const std::string& path) {
    std::optional<std::string> text;
    // The condition also stores the text, so what made the wait succeed is what gets parsed below.
    wait_until([&] { return bool(text = read_all(path)); }, 20000);
    // 0 stands for no pid; callers compare the result with the pid of a running child or require
    // it to be above 0, so a file that did not come fails the test.
    return text ? atoll(text->c_str()) : 0;
}

// A probe that writes its pid to pidfile and sleeps a minute. Tests wait for
// the pid before they kill one: Wine gives a child without standard handles
// a console host process, and a child killed while it is still starting
// leaves that host behind, holding our standard output open for good.
std::vector<std::string> sleeper(const std::string& pidfile) {
    return {probe_exe(), "pidto", pidfile, "sleep", "60000"};
}

// Open descriptors (Linux) or handles (Windows) of this process.
long open_handles() {
#ifdef _WIN32
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return long(n);
    // Wine answers 0 there; its system handle list counts them.
    struct Entry {
        // The fields follow the system's own record in order and size; a change here would shift
        // handles and pids against each other.
        PVOID object;
        ULONG_PTR pid, handle;
        ULONG access;
        USHORT trace, type;
        ULONG attributes, reserved;
    };
    struct List {
        ULONG_PTR count, reserved;
        // Stands for count entries that follow one another in the buffer, so a List is only read
        // through a pointer into it and not made by itself.
        Entry h[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    const ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
    std::vector<char> buf(1 << 20);
    for (;;) {
        ULONG len = 0;
        LONG st = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buf.data(), ULONG(buf.size()), &len);
        if (st == LONG(0xC0000004)) {   // buffer too small
            // Starts at 1 MB and doubles until the list fits; it covers the whole system, so its
            // size does not depend on us alone.
            buf.resize(buf.size() * 2);
            continue;
        }
        // The one caller requires a count above 0, so -1 fails the test instead of passing as an
        // unchanged count.
        if (st != 0) return -1;
        break;
    }
    const List* list = reinterpret_cast<const List*>(buf.data());
    long mine = 0;
    // Entries of other processes are in the same list, so they are filtered out by pid.
    for (ULONG_PTR i = 0; i < list->count; ++i)
        if (list->h[i].pid == GetCurrentProcessId()) ++mine;
    return mine;
#else
    long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        // The descriptor that opendir uses is counted as well. It is there in each count, so a
        // before and after comparison is not affected.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
#endif
}

// ---- quoting ----------------------------------------------------------------

TEST(ArgAdd, QuotesOnlyWhatTheSplitterNeeds) {
    // Both forms of arg_add run over the same table, each time from an empty buffer, so no leading
    // space is expected.
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"C:\\dir\\file.c", "C:\\dir\\file.c"},        // backslashes alone stay
        {"trail\\", "trail\\"},
        {"line\nbreak", "line\nbreak"},                  // only space, tab and quote quote
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},          // run before the closing quote doubled
        {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},                    // n backslashes + quote: 2n+1 and the quote
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\b c", "\"a\\b c\""},                        // a run not before a quote stays
        {"Zo\xc3\xab \xce\xa9mega", "\"Zo\xc3\xab \xce\xa9mega\""},
    };
    for (const auto& c : cases) {
        std::string s;
        EXPECT_EQ(arg_add(s, c.arg), c.quoted) << c.arg;
        sb b;
        EXPECT_EQ(arg_add(b, c.arg), c.quoted) << c.arg;
    }
    std::string joined = cmd_line_text({"C:\\tc\\clang.exe", "", "-o", "out dir\\a.o"});
    EXPECT_EQ(joined, "C:\\tc\\clang.exe \"\" -o \"out dir\\a.o\"");
    sb b;
    arg_add(b, "x");
    // The result is the whole line so far, not just the piece that was added.
    EXPECT_EQ(arg_add(b, "y z"), "x \"y z\"");
}

// Through CreateProcessW and CommandLineToArgvW on Windows, argv on Linux;
// the program itself sits in a folder whose name needs quoting.
TEST(Child, ArgumentsFolderAndProgramPathRoundTrip) {
    // Quotes and runs of backslashes at the start, in the middle, at the end and next to spaces,
    // plus arguments that are empty or only white space. One wrongly quoted argument would also
    // shift those behind it.
    const std::vector<std::string> tricky = {
        "", "plain", "two words", "tab\there", "\"quoted\"", "mid\"quote", " ", "\"", "\t",
        "back\\slash", "trail\\", "trail space\\", "trail two\\\\ ", "end\\\\", "\\\"", "\\\\\"",
        "a\\\\\\\"b c", "\\\\server\\share\\", "Zo\xc3\xab \xce\xa9mega", "line\nbreak",
        "\"\"", "a\"\"b", "x \\\" y \\\\\" z\\",
    };
    std::vector<std::string> cmds{"args"};
    cmds.insert(cmds.end(), tricky.begin(), tricky.end());
    Ran r = run_probe(cmds);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.code, 0);
    // Compares number and order too, so an argument that was lost or split shows up.
    EXPECT_EQ(tagged(r.out, "arg"), tricky);

    // The folder has a space and a letter outside ASCII, and the copied program has a space in its
    // name, so the program path, the working folder and the arguments are all put to the test in
    // one start.
    std::string dir = path_join(temp_dir("args"), "dir with space Zo\xc3\xab");
    ASSERT_EQ(mkdir_p(dir), 0);
    std::string exe = path_join(dir, exe_name("child probe"));
    ASSERT_EQ(copy_file_u(probe_exe(), exe), 0);
#ifndef _WIN32
    // The copy has to be executable whatever mode copy_file_u gives it.
    chmod(exe.c_str(), 0755);
#endif
    r = run_probe({"cwd", "args", "a b", ""}, {.folder = dir}, exe);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.code, 0);
    // The newline after the folder makes this match the whole path and not just the beginning of a
    // longer one.
    EXPECT_NE(r.out.find("cwd " + dir + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(tagged(r.out, "arg"), (std::vector<std::string>{"a b", ""}));
}

// ---- environment ------------------------------------------------------------

TEST(MakeEnv, ModesExtrasAndPathPrefix) {
    // Both rule sets are written out here, so each system also checks the other's behaviour.
    const EnvRules win{true, ';', "C:\\Windows\\system32"};
    const EnvRules nix{false, ':', "/usr/local/bin:/usr/bin:/bin"};
    // Holds a per-drive entry whose name begins with '=', names in mixed case, and INCLUDEX, which
    // must not be taken for INCLUDE.
    const std::vector<std::string> wparent = {
        "=C:=C:\\x", "Path=C:\\old", "Include=i", "INCLUDEX=x", "duskmoor_window=w",
        "DUSKMOOR_GDI=g", "PYTHONPATH=p", "HOME=h"};
    // INCLUDE and Include are two variables here and only the first is a tool variable; CCX is the
    // near miss for CC.
    const std::vector<std::string> nparent = {
        "PATH=/usr/bin", "INCLUDE=i", "Include=j", "duskmoor_window=w", "DUSKMOOR_WINDOW=W",
        "CC=gcc", "CCX=keep"};
    struct Case {
        const char* what;
        const EnvRules& rules;
        // Some cases write the parent in place. Brace initialisation of an aggregate lets such a
        // temporary live as long as the array; with a constructor in Case the reference would
        // dangle.
        const std::vector<std::string>& parent;
        EnvMode mode;
        std::vector<std::string> extra;
        std::string prefix;
        std::vector<std::string> want;
    } cases[] = {
        {"mode 0 passes everything", win, wparent, ENV_INHERIT, {}, "", wparent},
        {"mode 1 drops tool variables, any case, whole names only", win, wparent, ENV_CLEAN, {}, "",
         {"=C:=C:\\x", "Path=C:\\old", "INCLUDEX=x", "duskmoor_window=w", "DUSKMOOR_GDI=g", "HOME=h"}},
        {"mode 2 drops DUSKMOOR_ in any case too", win, wparent, ENV_CLEAN_GAME, {}, "",
         {"=C:=C:\\x", "Path=C:\\old", "INCLUDEX=x", "HOME=h"}},
        {"an extra replaces the inherited one and goes last", win, wparent, ENV_INHERIT,
         {"DUSKMOOR_WINDOW=e", "NEW=n"}, "",
         {"=C:=C:\\x", "Path=C:\\old", "Include=i", "INCLUDEX=x", "DUSKMOOR_GDI=g", "PYTHONPATH=p",
          "HOME=h", "DUSKMOOR_WINDOW=e", "NEW=n"}},
        {"mode 1 with a prefix: prefix and system folder only", win, wparent, ENV_CLEAN, {}, "C:\\tc\\bin",
         {"=C:=C:\\x", "PATH=C:\\tc\\bin;C:\\Windows\\system32", "INCLUDEX=x", "duskmoor_window=w",
          "DUSKMOOR_GDI=g", "HOME=h"}},
        {"mode 0 with a prefix keeps the old PATH behind it", win, {"A=1", "Path=C:\\old"}, ENV_INHERIT,
         {}, "C:\\tc\\bin", {"A=1", "PATH=C:\\tc\\bin;C:\\old"}},
        {"an extra PATH wins over the inherited one and gets the prefix", win, wparent, ENV_CLEAN,
         {"path=D:\\mine"}, "C:\\tc\\bin",
         {"=C:=C:\\x", "INCLUDEX=x", "duskmoor_window=w", "DUSKMOOR_GDI=g", "HOME=h",
          "path=C:\\tc\\bin;D:\\mine"}},
        {"no PATH in the parent: none in the child", win, {"A=1"}, ENV_CLEAN, {}, "C:\\tc\\bin", {"A=1"}},
        {"an extra without '=' is ignored", win, {"A=1"}, ENV_INHERIT, {"B", "C=3"}, "", {"A=1", "C=3"}},
        {"Linux: names compare with case, but DUSKMOOR_ in any case goes", nix, nparent, ENV_CLEAN_GAME, {}, "",
         {"PATH=/usr/bin", "Include=j", "CCX=keep"}},
        {"Linux: mode 1 prefix and system folders", nix, nparent, ENV_CLEAN, {"path=x"}, "/tc/bin",
         {"PATH=/tc/bin:/usr/local/bin:/usr/bin:/bin", "Include=j", "duskmoor_window=w",
          "DUSKMOOR_WINDOW=W", "CCX=keep", "path=x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_env(c.parent, c.extra, c.prefix, c.mode, c.rules), c.want) << c.what;
    // The one combination that passes our environment on as it is; the three lines after it show
    // that a mode, a prefix or an extra is enough alone.
    EXPECT_FALSE(env_needed({}, "", ENV_INHERIT));
    EXPECT_TRUE(env_needed({}, "", ENV_CLEAN));
    EXPECT_TRUE(env_needed({}, "/x", ENV_INHERIT));
    EXPECT_TRUE(env_needed({"A=1"}, "", ENV_INHERIT));
}

// The same rules as the child really sees them.
TEST(Child, EnvironmentModes) {
    const bool fold = env_rules_native().fold_case;
    const char sep = env_rules_native().list_sep;
#ifdef _WIN32
    wchar_t sysdir[MAX_PATH];
    UINT n = GetSystemDirectoryW(sysdir, MAX_PATH);
    const std::string system = w2u(std::wstring_view(sysdir, n));
#else
    // Written out instead of taken from env_rules_native, so that a change to the native rules
    // shows up here.
    const std::string system = "/usr/local/bin:/usr/bin:/bin";
#endif
    // Windows names compare without case: "Include" is the variable INCLUDE.
    const std::string inc = fold ? "Include" : "INCLUDE";
    // On Windows this differs in case from the extra DUSKMOOR_WINDOW used below, so an inherited
    // copy that was not replaced would turn up as a second match.
    const std::string dusk = fold ? "duskmoor_window" : "DUSKMOOR_WINDOW";
    EnvGuard g;
    g.set(inc, "inc");
    g.set("INCLUDEX", "keep");
    g.set(dusk, "low");
    const std::string old_path = env_get("PATH").value_or("");
    // With no PATH to inherit, the child would get none even with a prefix, and the PATH cases
    // below could not hold.
    ASSERT_FALSE(old_path.empty());
    const std::string prefix = fold ? "C:\\tc\\bin" : "/tc/bin";

    using Want = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        const char* what;
        EnvMode mode;
        std::vector<std::string> extra;
        std::string prefix;
        // A name paired with nullopt must be missing from the child's environment.
        Want want;
        std::string last;   // the entry that must come after every inherited one, if any
    } cases[] = {
        {"mode 0", ENV_INHERIT, {}, "", {{inc, "inc"}, {"INCLUDEX", "keep"}, {dusk, "low"}, {"PATH", old_path}}, ""},
        {"mode 1", ENV_CLEAN, {}, "", {{inc, std::nullopt}, {"INCLUDEX", "keep"}, {dusk, "low"}}, ""},
        {"mode 2", ENV_CLEAN_GAME, {}, "", {{inc, std::nullopt}, {"INCLUDEX", "keep"}, {dusk, std::nullopt}}, ""},
        {"extra in mode 0", ENV_INHERIT, {"DUSKMOOR_WINDOW=extra"}, "", {{"DUSKMOOR_WINDOW", "extra"}, {inc, "inc"}},
         "DUSKMOOR_WINDOW=extra"},
        {"extra in mode 1", ENV_CLEAN, {"DUSKMOOR_WINDOW=extra"}, "", {{"DUSKMOOR_WINDOW", "extra"}},
         "DUSKMOOR_WINDOW=extra"},
        {"extra in mode 2", ENV_CLEAN_GAME, {"DUSKMOOR_WINDOW=extra"}, "", {{"DUSKMOOR_WINDOW", "extra"}},
         "DUSKMOOR_WINDOW=extra"},
        {"mode 1 and a prefix", ENV_CLEAN, {}, prefix, {{"PATH", prefix + sep + system}}, ""},
        {"mode 0 and a prefix", ENV_INHERIT, {}, prefix, {{"PATH", prefix + sep + old_path}}, ""},
        {"extra PATH and a prefix", ENV_CLEAN, {"PATH=mine"}, prefix, {{"PATH", prefix + sep + "mine"}},
         "PATH=" + prefix + sep + "mine"},
    };
    // The '=' is searched from the second character for the same reason as in env_name: "=C:=C:\x"
    // has the name "=C:".
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=', 1)); };
    std::vector<std::string> parent;
#ifdef _WIN32
    // Wine's loader appends its own variables to every process it starts,
    // after whatever block it was given.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    auto loader_adds = [](const std::string& n) {
        return n.rfind("WINE", 0) == 0 || n == "SystemRoot" || n == "SystemDrive";
    };
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of strings, each with its own terminator, and an empty string ends
        // it.
        for (wchar_t* p = block; *p; p += wcslen(p) + 1) parent.push_back(w2u(p));
        FreeEnvironmentStringsW(block);
    }
#else
    const bool wine = false;
    auto loader_adds = [](const std::string&) { return false; };
    for (char** e = environ; *e; ++e) parent.emplace_back(*e);
#endif
    // Takes copies because it changes them to upper case. The cast matters: toupper is undefined
    // for the negative values a plain char can have.
    auto same = [&](std::string a, std::string b) {
        if (fold)
            for (auto* s : {&a, &b})
                for (char& ch : *s) ch = char(toupper((unsigned char)ch));
        return a == b;
    };
    for (const auto& c : cases) {
        Ran r = run_probe({"env"}, {.extra_env = c.extra, .path_prefix = c.prefix, .env_mode = c.mode});
        ASSERT_TRUE(r.started) << c.what;
        std::vector<std::string> env = tagged(r.out, "env");
        ASSERT_FALSE(env.empty()) << c.what;
        for (const auto& [name, value] : c.want) {
            // Gathers each match instead of stopping at the first, so a variable that arrives
            // twice fails just as a wrong value does.
            std::vector<std::string> found;
            for (const auto& e : env)
                if (same(name_of(e), name)) found.push_back(e.substr(name_of(e).size() + 1));
            if (!value) {
                EXPECT_TRUE(found.empty()) << c.what << ": " << name << " should be gone";
            } else {
                EXPECT_EQ(found, std::vector<std::string>{*value}) << c.what << ": " << name;
            }
        }
        if (!c.last.empty()) {
            auto at = std::find(env.begin(), env.end(), c.last);
            ASSERT_NE(at, env.end()) << c.what;
            for (auto e = at + 1; e != env.end(); ++e) {
                std::string name = name_of(*e);
                // Only names that we have ourselves can have been inherited; others behind the
                // extra were added by the system and say nothing about the order.
                bool ours = std::any_of(parent.begin(), parent.end(), [&](const std::string& p) {
                    return same(name_of(p), name);
                });
                EXPECT_TRUE(!ours || (wine && loader_adds(name))) << c.what << ": " << *e << " comes after the extra";
            }
        }
    }
}

// ---- output -----------------------------------------------------------------

// 20 MB with a line on standard error before and after: none of it lost,
// nothing out of order, and the log keeps what it held before.
TEST(Child, BigOutputThroughPipeAndLog) {
    // 20u << 20 is 20,971,520 bytes, so the probe's "write 20" counts in units of 1,048,576.
    const std::string want = "first\n" + pattern(20u << 20) + "last\n";
    const std::vector<std::string> args{probe_exe(), "err", "first", "write", "20", "err", "last"};
    for (bool to_log : {false, true}) {
        SCOPED_TRACE(to_log ? "log file" : "pipe");
        std::string log = to_log ? path_join(temp_dir("log"), "child.log") : "";
        if (to_log) {
            ASSERT_EQ(write_all(log, "before\n", 7), 0);
        }
        Child c;
        // The pipe is asked for in both rounds; in the second one the log path takes precedence
        // and no pipe is made, as the next check shows.
        ASSERT_TRUE(child_start(c, args, {.log_path = log, .want_pipe = true}));
        EXPECT_EQ(c.has_pipe(), !to_log);
        std::string got = read_to_end(c);
        EXPECT_EQ(wait_bounded(c), 0);
        child_close(c);
        EXPECT_TRUE(c.is_free());
        if (to_log) {
            EXPECT_TRUE(got.empty());
            // Read after the child has ended, so all its output is in the file by now.
            got = read_all(log).value_or("");
            // The size goes first and ends the test when it is wrong; 7 is the length of
            // "before\n".
            ASSERT_EQ(got.size(), want.size() + 7);
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 20 MB strings on a
            // mismatch.
            EXPECT_TRUE(got == "before\n" + want);
        } else {
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
}

TEST(Child, ExitCodeTimeLimitAndKill) {
    Ran r = run_probe({"out", "x", "exit", "7"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.out, "x\n");

    Child c;
    const std::string pidfile = path_join(temp_dir("limit"), "pid");
    ASSERT_TRUE(child_start(c, sleeper(pidfile), {}));
    EXPECT_FALSE(c.has_pipe());
    // Also shows that the record's pid is that of the probe itself and not of a process in
    // between.
    ASSERT_EQ(pid_in(pidfile), child_pid(c));
    // A value that no wait here produces, so the check after the two time-outs shows that code was
    // left untouched.
    int code = -5;
    EXPECT_FALSE(child_wait(c, 0, &code));
    EXPECT_FALSE(child_wait(c, 300, &code));
    EXPECT_EQ(code, -5);
    EXPECT_TRUE(alive(child_pid(c)));
    child_kill(c);
    EXPECT_TRUE(child_wait(c, 10000, &code));
    // The kill code 1 is the same on both systems; on Linux this is the reading of a death by
    // SIGKILL.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(child_wait(c, 0, &code));   // asking again gives the same answer
    EXPECT_EQ(code, 1);
}

// A start that fails leaves no log file, pipe end or null device open.
TEST(Child, FailedStartLeavesNothingOpen) {
    const std::string dir = temp_dir("fail");
    const std::string log = path_join(dir, "fail.log");
    const std::string missing = path_join(dir, exe_name("no such program"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string folder, log;
        bool pipe;
    } cases[] = {
        {"no program, pipe", {missing}, "", "", true},
        {"no program, log", {missing, "x"}, "", log, false},
        {"no program, no output", {missing}, "", "", false},
        {"no such folder, pipe", {probe_exe()}, path_join(dir, "nowhere"), "", true},
        {"no such folder, log", {probe_exe()}, path_join(dir, "nowhere"), log, false},
        {"log in no such folder", {probe_exe()}, "", path_join(dir, "nowhere/x.log"), false},
        {"no arguments", {}, "", "", true},
    };
    Ran warm = run_probe({"exit", "0"});   // first-use handles of the system are not ours
    ASSERT_TRUE(warm.started);
    // A count of 0 or -1 means that counting does not work here; all comparisons below would then
    // hold without proving anything.
    ASSERT_GT(open_handles(), 0);
    for (const auto& c : cases) {
        long before = open_handles();
        Child ch;
        // ENV_CLEAN makes env_needed true, so each failing start is one that calls for a built
        // environment.
        EXPECT_FALSE(child_start(ch, c.args, {.folder = c.folder, .env_mode = ENV_CLEAN, .log_path = c.log, .want_pipe = c.pipe}))
            << c.what;
        EXPECT_TRUE(ch.is_free()) << c.what;
        EXPECT_FALSE(ch.has_pipe()) << c.what;
        // Counted while ch still exists, so its destructor cannot hide something the failed start
        // left in the record.
        EXPECT_EQ(open_handles(), before) << c.what;
    }
}

// A pipe that another thread has open while we start children must not be
// inherited by them, or its reader would wait for our children to end.
TEST(Child, OnlyStandardHandlesAreInherited) {
#ifdef _WIN32
    // The TRUE makes both ends inheritable, which is the condition under which a child could pick
    // them up.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
#else
    int p[2];
    ASSERT_EQ(pipe(p), 0);   // inheritable, as a careless library would make it
#endif
    const std::string dir = temp_dir("inherit");
    const std::string log = path_join(dir, "x.log");
    // One child each with a pipe, with a log file, and with neither but an extra variable, so that
    // each kind of output set-up is shown to keep the foreign pipe out.
    Child kids[3];
    ASSERT_TRUE(child_start(kids[0], sleeper(path_join(dir, "0")), {.want_pipe = true}));
    ASSERT_TRUE(child_start(kids[1], sleeper(path_join(dir, "1")), {.log_path = log}));
    ASSERT_TRUE(child_start(kids[2], sleeper(path_join(dir, "2")), {.extra_env = {"A=1"}}));
    // All three must be running their own code before our write end is closed; from then on only
    // an inherited copy could hold the pipe open.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pid_in(path_join(dir, std::to_string(i))), child_pid(kids[i]));
#ifdef _WIN32
    CloseHandle(wr);
    bool ended = wait_until([&] {
        DWORD avail = 0;
        // Peeking returns at once where a read would block, and it fails with this error when the
        // last write end is gone.
        return !PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
    }, 3000);
    CloseHandle(rd);
#else
    close(p[1]);
    pollfd pf{p[0], POLLIN, 0};
    // POLLHUP is set when no writer is left. An inherited copy would let the poll run out after 3
    // seconds and return 0.
    bool ended = poll(&pf, 1, 3000) == 1 && (pf.revents & POLLHUP);
    close(p[0]);
#endif
    EXPECT_TRUE(ended) << "a child kept another pipe's write end open";
    for (Child& c : kids) {
        // Had they ended, an inherited write end would have closed with them and the check above
        // would prove nothing.
        EXPECT_FALSE(child_wait(c, 0, nullptr));   // they still ran
        child_kill(c);
        child_wait(c, 10000, nullptr);
    }
}

// ---- one wait over many -------------------------------------------------------

#ifdef _WIN32
const unsigned long BAD_ARGUMENT = ERROR_INVALID_PARAMETER;
#else
const unsigned long BAD_ARGUMENT = EINVAL;
#endif

// Children in slots 3, 0 and 4 (1 and 2 free) that end in that order: each
// wait names the one that ended, again until its slot is closed, and its
// exit code is there to read.
TEST(ChildWaitAny, NamesEachChildAsItEnds) {
    Child slots[5];
    // In the order of their ends, 600 ms apart so that differences in start-up time do not swap
    // them. Slot 3 ends before slot 0, so going by slot number alone would give the wrong answer.
    const struct {
        int slot;
        const char* ms;
        int code;
    } kids[] = {{3, "100", 3}, {0, "700", 10}, {4, "1300", 4}};
    for (const auto& k : kids)
        ASSERT_TRUE(child_start(slots[k.slot], {probe_exe(), "sleep", k.ms, "exit", std::to_string(k.code)}, {}));
    for (size_t i = 0; i < std::size(kids); ++i) {
        SCOPED_TRACE(kids[i].slot);
        // The last one without a time limit.
        child_waited w = child_wait_any(slots, i + 1 < std::size(kids) ? 30000 : CHILD_INFINITE);
        ASSERT_EQ(w.outcome, CW_ENDED);
        EXPECT_EQ(w.slot, kids[i].slot);
        // The slot is still open, so a wait of 0 has to name the same child again.
        child_waited again = child_wait_any(slots, 0);
        EXPECT_EQ(again.outcome, CW_ENDED);
        EXPECT_EQ(again.slot, w.slot);
        int code = -1;
        EXPECT_TRUE(child_wait(slots[w.slot], 0, &code));
        EXPECT_EQ(code, kids[i].code);
        child_close(slots[w.slot]);
    }
    // Nothing left to wait for is the caller's mistake.
    child_waited w = child_wait_any(slots, 1000);
    EXPECT_EQ(w.outcome, CW_FAILED);
    EXPECT_EQ(w.error, BAD_ARGUMENT);
    // An empty span fails in the same way as slots that are all free.
    EXPECT_EQ(child_wait_any({}, 0).outcome, CW_FAILED);
}

TEST(ChildWaitAny, TimeLimitAndAKilledChild) {
    const std::string dir = temp_dir("any");
    Child slots[2];
    for (int i = 0; i < 2; ++i) {
        const std::string pidfile = path_join(dir, std::to_string(i));
        ASSERT_TRUE(child_start(slots[i], sleeper(pidfile), {}));
        ASSERT_EQ(pid_in(pidfile), child_pid(slots[i]));
    }
    // With a limit of 0 this is a plain question: none has ended, and that is a time-out and not a
    // failure.
    EXPECT_EQ(child_wait_any(slots, 0).outcome, CW_TIMEOUT);
    auto t0 = std::chrono::steady_clock::now();
    child_waited w = child_wait_any(slots, 400);
    auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(w.outcome, CW_TIMEOUT);
    // The 50 ms of slack allow for coarse system timers.
    EXPECT_GE(spent, std::chrono::milliseconds(350)) << "the wait ended before its time";
    EXPECT_TRUE(alive(child_pid(slots[0])) && alive(child_pid(slots[1])));

    child_kill(slots[1]);
    w = child_wait_any(slots, 10000);
    ASSERT_EQ(w.outcome, CW_ENDED);
    // Slot 0 is lower but still runs; the lowest slot comes first only among children that have
    // ended.
    EXPECT_EQ(w.slot, 1);
    int code = -1;
    EXPECT_TRUE(child_wait(slots[1], 0, &code));
    EXPECT_EQ(code, 1);
    child_close(slots[1]);
    EXPECT_EQ(child_wait_any(slots, 100).outcome, CW_TIMEOUT) << "the other one still runs";
    child_kill(slots[0]);
    EXPECT_EQ(child_wait_any(slots, 10000).slot, 0);
    EXPECT_TRUE(child_wait(slots[0], 0, &code));
}

// ---- the job ----------------------------------------------------------------

TEST(Job, KillAllEndsChildrenAndGrandchildrenAndStaysUsable) {
    // The result is left alone because g_job is checked next. Another test may have made the job
    // already, and a second call does nothing.
    job_init();
    ASSERT_TRUE(bool(g_job));
    const std::string dir = temp_dir("killall");
    const std::string gpid = path_join(dir, "g");
    Child a, b;
    ASSERT_TRUE(child_start(a, sleeper(path_join(dir, "a")), {.want_pipe = true}));
    // The 4 says how many of the words after it belong to the grandchild: "pidto", its file,
    // "sleep" and "60000". The last two words are the child's own sleep, which keeps it alive
    // beside the grandchild.
    ASSERT_TRUE(child_start(b, {probe_exe(), "spawn", "4", "pidto", gpid, "sleep", "60000", "sleep", "60000"},
                            {.env_mode = ENV_CLEAN}));
    // The file appears only after b has run its "spawn", so this waits for both generations to be
    // up.
    int64_t g = pid_in(gpid);
    ASSERT_GT(g, 0);
    ASSERT_EQ(pid_in(path_join(dir, "a")), child_pid(a));
    ASSERT_TRUE(alive(g));

    job_kill_all();
    int code = -1;
    EXPECT_TRUE(child_wait(a, 5000, &code));
    EXPECT_EQ(code, 1);
    // The read returns only when no process holds the write end any more.
    EXPECT_EQ(read_to_end(a), "");   // and its pipe reports the end
    EXPECT_TRUE(child_wait(b, 5000, &code));
    EXPECT_EQ(code, 1);
    // The grandchild is not our child, so there is no record to wait on and its pid is polled
    // instead.
    EXPECT_TRUE(wait_until([&] { return !alive(g); }, 1000)) << "the grandchild survived";

    // Later children still go into the job.
    Child c;
    ASSERT_TRUE(child_start(c, sleeper(path_join(dir, "c")), {}));
    ASSERT_EQ(pid_in(path_join(dir, "c")), child_pid(c));
    EXPECT_FALSE(child_wait(c, 0, &code));
    job_kill_all();
    EXPECT_TRUE(child_wait(c, 5000, &code));
    EXPECT_EQ(code, 1);
}

// A probe that made its own job stands in for tundrel-setup: killing it
// outright ends its child and grandchild, but not the child it started
// outside the job.
TEST(Job, KilledParentTakesItsJobAlongButNotItsNojobChild) {
    const std::string dir = temp_dir("parent");
    const std::string pp = path_join(dir, "p"), cp = path_join(dir, "c"), gp = path_join(dir, "g"),
                      np = path_join(dir, "n");
    // c: pidto c, spawn [pidto g, sleep], sleep
    std::vector<std::string> grand{"pidto", gp, "sleep", "60000"};
    // The command is built from the inside out, because each "spawn" needs the word count of what
    // it starts. The grandchild has 4 words, the child 4 + 4 + 2 = 10, so the parent gets "spawn
    // 10".
    std::vector<std::string> child{"pidto", cp, "spawn", std::to_string(grand.size())};
    child.insert(child.end(), grand.begin(), grand.end());
    child.insert(child.end(), {"sleep", "60000"});
    std::vector<std::string> nojob{"pidto", np, "sleep", "60000"};
    // "job" stands before "spawn", so the probe has its job by the time it starts the child that
    // is meant to be in it.
    std::vector<std::string> parent{probe_exe(), "job", "pidto", pp, "spawn", std::to_string(child.size())};
    parent.insert(parent.end(), child.begin(), child.end());
    parent.insert(parent.end(), {"spawn-nojob", std::to_string(nojob.size())});
    parent.insert(parent.end(), nojob.begin(), nojob.end());
    parent.insert(parent.end(), {"sleep", "60000"});

    // Outside our own job, so its job is the only one that holds its children.
    Child p;
    ASSERT_TRUE(child_start_nojob(p, parent, ""));
    // Each call waits for its file, so after this line the whole family has been started.
    int64_t c = pid_in(cp), g = pid_in(gp), n = pid_in(np);
    ASSERT_EQ(pid_in(pp), child_pid(p));
    ASSERT_GT(c, 0);
    ASSERT_GT(g, 0);
    ASSERT_GT(n, 0);
    // All three must be alive before the kill, or their absence afterwards would say nothing about
    // the job.
    EXPECT_TRUE(alive(c) && alive(g) && alive(n));

    child_kill(p);
    int code = -1;
    EXPECT_TRUE(child_wait(p, 5000, &code));
    EXPECT_TRUE(wait_until([&] { return !alive(c) && !alive(g); }, 1000))
        << "child alive: " << alive(c) << ", grandchild alive: " << alive(g);
    // Looked at once the other two are gone, so the end of the job has already taken effect and n
    // has outlived it.
    EXPECT_TRUE(alive(n)) << "the child started outside the job died with its parent";
    // No job holds this process, so without the kill it would sleep on after the test.
    kill_pid(n);
    EXPECT_TRUE(wait_until([&] { return !alive(n); }, 5000));
}

}  // namespace
