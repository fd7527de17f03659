// Linux stand-ins: a process is waited for by polling, no file tells a
// running program, and the temporary copy goes through a detached shell.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/child.h"
#include "common/util.h"
#include "frontend/upd_sys.h"

bool upd_sys_pid_wait(unsigned long pid, int64_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool upd_sys_in_use(const std::string&) { return false; }

static std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string un_remove_self_line(const std::string& folder, const std::string& exe) {
    return "sleep 2; rm -f " + sh_quote(exe) + "; rmdir " + sh_quote(folder);
}

bool un_sys_remove_self(const std::string& folder, const std::string& exe) {
    Child c;
    if (!child_start_nojob(c, {"/bin/sh", "-c", un_remove_self_line(folder, exe)}, "/")) return false;
    child_close(c);
    return true;
}

std::string un_sys_temp_dir() {
    const char* t = getenv("TMPDIR");
    std::string d = t && *t ? t : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

std::string upd_sys_self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string();
}
