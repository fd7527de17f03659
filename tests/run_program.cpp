/*
 * Runs a program as a child process, feeds its standard input, collects what it writes and
 * enforces a time limit, once for Windows and once for POSIX systems. On Windows the arguments are
 * first joined into one command line, output lands in temporary files and a thread writes the
 * input; elsewhere the arguments go to execve as they are and one poll loop serves three pipes.
 * Both start from the test's own environment with the requested changes on top. Path helpers let
 * tests name folders the same way on either system.
 */
#include "tests/run_program.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/util.h"

std::string win_quote_args(const std::string& exe, const std::vector<std::string>& args) {
    std::string cmd;
    auto add = [&](const std::string& a) {
        if (!cmd.empty()) cmd += ' ';
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            cmd += a;
            return;
        }
        cmd += '"';
        // Counts backslashes held back until the next character is known, because the Windows
        // splitter reads them literally unless the run ends at a double quote.
        size_t bs = 0;
        for (char c : a) {
            if (c == '\\') { ++bs; continue; }
            // The run is doubled and one more backslash escapes the quote itself: a\"b has one
            // backslash and comes out as "a\\\"b", with three before the inner quote.
            if (c == '"') cmd.append(bs * 2 + 1, '\\');
            else cmd.append(bs, '\\');
            bs = 0;
            cmd += c;
        }
        cmd.append(bs * 2, '\\');
        cmd += '"';
    };
    add(exe);
    for (const auto& a : args) add(a);
    return cmd;
}

#ifdef _WIN32
#include <windows.h>

#include <map>

run_result run_program(const std::string& exe, const run_options& opt) {
    run_result r;
    // Standard output and error go to temporary files, read once the program
    // has ended: a pipe is read until every writer closed it, and a process
    // that inherited it (under Wine even one of Wine's own, its desktop) can
    // keep it open long after the program ended.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in_r, in_w;
    if (!CreatePipe(&in_r, &in_w, &sa, 0)) return r;
    // The child must not inherit the writing end: holding a copy of it, it would never see the end
    // of its own input.
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    auto temp_file = [&] {
        wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
        if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"out", 0, name)) return INVALID_HANDLE_VALUE;
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    };
    HANDLE out_w = temp_file(), err_w = temp_file();
    if (out_w == INVALID_HANDLE_VALUE || err_w == INVALID_HANDLE_VALUE) {
        r.err = "run_program: cannot make the output files (error " + std::to_string(GetLastError()) + ")";
        CloseHandle(in_r);
        CloseHandle(in_w);
        if (out_w != INVALID_HANDLE_VALUE) CloseHandle(out_w);
        if (err_w != INVALID_HANDLE_VALUE) CloseHandle(err_w);
        return r;
    }

    // The environment: ours, with the requested changes (names compare
    // without case, as Windows does).
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> env(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring kv = p;
            // Searching from the second character keeps entries such as =C:=C:\dir whole, whose
            // name itself begins with an equals sign.
            size_t eq = kv.find(L'=', 1);
            if (eq == std::wstring::npos) continue;
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : opt.env) {
        if (v) env[u2w(k)] = u2w(*v);
        else env.erase(u2w(k));
    }
    std::wstring block;
    for (const auto& [k, v] : env) block += k + L"=" + v + L'\0';
    block += L'\0';

    std::wstring cmd = u2w(win_quote_args(exe, opt.args));
    std::wstring app = u2w(exe);
    std::wstring cwd = u2w(opt.cwd);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    // Under a loaded Wine a start has been seen to fail once in a long while;
    // no test is about that, so a failed start is tried again, and a start
    // that never works says why instead of passing for the program's output.
    BOOL ok = FALSE;
    DWORD why = 0;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        if (attempt) Sleep(250);
        ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                            cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
        if (!ok) why = GetLastError();
    }
    CloseHandle(in_r);
    if (!ok) {
        CloseHandle(in_w);
        CloseHandle(out_w);
        CloseHandle(err_w);
        r.err = "run_program: CreateProcessW failed with error " + std::to_string(why);
        return r;
    }
    // A pipe holds a limited amount, so a large input written on this thread could block before
    // the time limit is being watched. Closing the handle gives the child its end of input.
    std::thread t_in([&] {
        DWORD put;
        size_t off = 0;
        while (off < opt.stdin_data.size() &&
               WriteFile(in_w, opt.stdin_data.data() + off, DWORD(opt.stdin_data.size() - off), &put, nullptr))
            off += put;
        CloseHandle(in_w);
    });
    if (WaitForSingleObject(pi.hProcess, DWORD(opt.timeout_s) * 1000) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        r.timed_out = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    t_in.join();
    auto read_back = [](HANDLE h, std::string& into) {
        char buf[65536];
        DWORD got;
        // The child wrote through an inherited handle to the same open file, so the shared
        // position stands after its last output and has to go back.
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) into.append(buf, got);
        CloseHandle(h);
    };
    read_back(out_w, r.out);
    read_back(err_w, r.err);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.code = r.timed_out ? -1 : int(code);
    return r;
}

#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

run_result run_program(const std::string& exe, const run_options& opt) {
    run_result r;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [k, v] : opt.env) {
        // The name is compared together with its equals sign, so changing HOME leaves HOMEDIR
        // alone. A variable without a value is just removed.
        std::erase_if(env, [&](const std::string& kv) { return kv.compare(0, k.size() + 1, k + "=") == 0; });
        if (v) env.push_back(k + "=" + *v);
    }
    std::vector<char*> envp, argv;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = opt.args;
    std::string prog = exe;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // The copies dup2 makes lack the close-on-exec flag, so these three survive execve while
        // the original pipe ends close. A folder or program that can't be used shows up as exit
        // code 127.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(127);
        execve(prog.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return r;
    }
    signal(SIGPIPE, SIG_IGN);
    // A write now takes what fits and returns to the loop. A blocking one could deadlock: the
    // child stuck on full output nobody reads, the test stuck on input the child doesn't take.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t in_off = 0;
    int in_fd = in[1];
    if (opt.stdin_data.empty()) { close(in_fd); in_fd = -1; }
    int open_outs = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_s);
    while (open_outs > 0 || in_fd >= 0) {
        // poll skips negative descriptors, so setting a closed stream's variable to -1 takes it
        // out of the set.
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) { kill(pid, SIGKILL); r.timed_out = true; break; }
        if (poll(p, 3, left) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n > 0) (i == 0 ? r.out : r.err).append(buf, size_t(n));
                else { close(p[i].fd); (i == 0 ? out[0] : err[0]) = -1; --open_outs; }
            }
        }
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, opt.stdin_data.data() + in_off, opt.stdin_data.size() - in_off);
            if (n > 0) in_off += size_t(n);
            if (n < 0 || in_off == opt.stdin_data.size()) { close(in_fd); in_fd = -1; }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out[0] >= 0) close(out[0]);
    if (err[0] >= 0) close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A program ended by a signal has no exit code and gives -1, as a timeout does.
    if (!r.timed_out) r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
#endif

std::string host_path(const std::string& p) {
#ifdef _WIN32
    if (!p.empty() && p[0] == '/') {
        std::string w = "Z:" + p;
        for (char& c : w) if (c == '/') c = '\\';
        return w;
    }
#endif
    return p;
}

std::string test_temp_dir(const std::string& tag) {
    static int n = 0;
    const char* t = getenv("TMPDIR");
    std::string base = host_path(t && *t ? t : "/tmp");
    // The clock value keeps separate test programs apart, and the counter keeps calls within one
    // program apart.
    std::string dir = path_join(base, xprintf("tundrel-test-%s-%lld-%d", tag.c_str(),
                                              (long long)std::chrono::steady_clock::now().time_since_epoch().count(), n++));
    rm_rf(dir);
    mkdir_p(dir);
    return dir;
}
