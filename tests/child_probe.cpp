// A child for the child-process tests. It runs its arguments as commands, in
// order, and exits 0 after the last:
//   args ...          print every remaining argument as "arg <hex>" and stop
//   env               print every environment entry as "env <hex>", in order
//   cwd               print "cwd <working folder>"
//   out TEXT          write TEXT and a line feed to standard output
//   err TEXT          the same to standard error
//   write MB          write MB megabytes of the test pattern to standard output
//   sleep MS          sleep
//   exit CODE         exit at once with CODE
//   pidto PATH        write our process id to PATH (whole, through a rename)
//   job               job_init()
//   spawn N ...       start a copy of ourselves with the next N arguments,
//                     in the job, its output going nowhere
//   spawn-nojob N ... the same with child_start_nojob
// Standard output is flushed after every command, so what goes to the two
// streams keeps its order in a shared pipe or file.
// On Windows the arguments come from CommandLineToArgvW(GetCommandLineW()),
// the splitter that arg_add's quoting must satisfy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/child.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

// Byte i of the "write" pattern; the tests compute the same.
static char pattern_byte(uint64_t i) {
    return i % 64 == 63 ? '\n' : char('a' + (i / 64 + i) % 26);
}

static std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

#ifdef _WIN32
static std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? size_t(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}
static std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

static std::vector<std::string> our_args(int, char**) {
    std::vector<std::string> a;
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; w && i < n; ++i) a.push_back(narrow(w[i]));
    if (w) LocalFree(w);
    return a;
}
static std::vector<std::string> our_env() {
    std::vector<std::string> v;
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* p = block; p && *p; p += wcslen(p) + 1) v.push_back(narrow(p));
    if (block) FreeEnvironmentStringsW(block);
    return v;
}
static std::string our_cwd() {
    wchar_t buf[32768];
    DWORD n = GetCurrentDirectoryW(32768, buf);
    return n > 0 && n < 32768 ? narrow(buf) : std::string();
}
static std::string our_exe() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return n > 0 && n < 32768 ? narrow(buf) : std::string();
}
static long long our_pid() { return GetCurrentProcessId(); }
static void nap(long ms) { Sleep(DWORD(ms)); }
static bool write_pid(const std::string& path, long long pid) {
    std::string tmp = path + ".tmp";
    FILE* f = _wfopen(widen(tmp).c_str(), L"wb");
    if (!f) return false;
    fprintf(f, "%lld\n", pid);
    fclose(f);
    return MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
static std::vector<std::string> our_args(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}
static std::vector<std::string> our_env() {
    std::vector<std::string> v;
    for (char** e = environ; e && *e; ++e) v.emplace_back(*e);
    return v;
}
static std::string our_cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}
static std::string our_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string();
}
static long long our_pid() { return getpid(); }
static void nap(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {}
}
static bool write_pid(const std::string& path, long long pid) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "%lld\n", pid);
    fclose(f);
    return rename(tmp.c_str(), path.c_str()) == 0;
}
#endif

static int usage(const std::string& why) {
    fprintf(stderr, "child_probe: %s\n", why.c_str());
    return 99;
}

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> a = our_args(argc, argv);
    // Started children live until we end; their records are only closed then.
    std::vector<Child> kids;
    for (size_t i = 0; i < a.size();) {
        const std::string& cmd = a[i++];
        auto param = [&]() -> const std::string* { return i < a.size() ? &a[i++] : nullptr; };
        if (cmd == "args") {
            for (; i < a.size(); ++i) printf("arg %s\n", hex(a[i]).c_str());
        } else if (cmd == "env") {
            for (const auto& e : our_env()) printf("env %s\n", hex(e).c_str());
        } else if (cmd == "cwd") {
            printf("cwd %s\n", our_cwd().c_str());
        } else if (cmd == "out" || cmd == "err") {
            const std::string* t = param();
            if (!t) return usage("out and err need a text");
            fprintf(cmd == "out" ? stdout : stderr, "%s\n", t->c_str());
        } else if (cmd == "write") {
            const std::string* mb = param();
            if (!mb) return usage("write needs a size");
            uint64_t total = uint64_t(atoll(mb->c_str())) << 20, at = 0;
            std::string chunk(65536, '\0');
            while (at < total) {
                size_t n = total - at < chunk.size() ? size_t(total - at) : chunk.size();
                for (size_t k = 0; k < n; ++k) chunk[k] = pattern_byte(at + k);
                if (fwrite(chunk.data(), 1, n, stdout) != n) return usage("write failed");
                at += n;
            }
        } else if (cmd == "sleep") {
            const std::string* ms = param();
            if (!ms) return usage("sleep needs a time");
            fflush(stdout);
            nap(atol(ms->c_str()));
        } else if (cmd == "exit") {
            const std::string* code = param();
            if (!code) return usage("exit needs a code");
            fflush(stdout);
            return atoi(code->c_str());
        } else if (cmd == "pidto") {
            const std::string* path = param();
            if (!path || !write_pid(*path, our_pid())) return usage("pidto failed");
        } else if (cmd == "job") {
            if (!job_init()) return usage("job_init failed");
        } else if (cmd == "spawn" || cmd == "spawn-nojob") {
            const std::string* count = param();
            size_t n = count ? size_t(atoi(count->c_str())) : 0;
            if (!count || i + n > a.size()) return usage("spawn needs a count and that many arguments");
            std::vector<std::string> sub{our_exe()};
            sub.insert(sub.end(), a.begin() + long(i), a.begin() + long(i + n));
            i += n;
            Child c;
            bool ok = cmd == "spawn" ? child_start(c, sub, {}) : child_start_nojob(c, sub, "");
            if (!ok) return usage("spawn failed");
            kids.push_back(std::move(c));
        } else {
            return usage("unknown command " + cmd);
        }
        fflush(stdout);
    }
    return 0;
}
