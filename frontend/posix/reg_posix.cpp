// Linux stand-ins for registration: the registry lives in this process's
// memory, a shortcut is a symbolic link in the XDG applications folder or on
// the desktop, the install lock is flock on the folder, and a window is a
// post_queue. Tundrel.exe itself is a Windows program; these let the logic
// of frontend_core be tested natively.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/reg_sys.h"

namespace {

struct ci_less {
    bool operator()(const std::string& a, const std::string& b) const {
        return lock_sys_upper(a) < lock_sys_upper(b);
    }
};
using key_values = std::map<std::string, inst_regval, ci_less>;
std::mutex g_reg_mutex;
std::map<std::string, key_values, ci_less> g_reg;

}  // namespace

int reg_sys_create(const std::string& key, bool& created) {
    std::lock_guard<std::mutex> g(g_reg_mutex);
    created = !g_reg.count(key);
    g_reg[key];
    return 0;
}

bool reg_sys_writable(const std::string& key) { return reg_sys_exists(key); }

int reg_sys_set(const std::string& key, const inst_regval& v) {
    std::lock_guard<std::mutex> g(g_reg_mutex);
    auto k = g_reg.find(key);
    if (k == g_reg.end()) return -1;
    k->second[v.name] = v;
    return 0;
}

std::optional<std::string> reg_sys_get_string(const std::string& key, const std::string& name, int max_units) {
    std::lock_guard<std::mutex> g(g_reg_mutex);
    auto k = g_reg.find(key);
    if (k == g_reg.end()) return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end() || v->second.number || int(v->second.text.size()) > max_units) return std::nullopt;
    return v->second.text;
}

std::optional<uint32_t> reg_sys_get_number(const std::string& key, const std::string& name) {
    std::lock_guard<std::mutex> g(g_reg_mutex);
    auto k = g_reg.find(key);
    if (k == g_reg.end()) return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end() || !v->second.number) return std::nullopt;
    return v->second.value;
}

bool reg_sys_exists(const std::string& key) {
    std::lock_guard<std::mutex> g(g_reg_mutex);
    return g_reg.count(key) > 0;
}

int reg_sys_delete_tree(const std::string& key) {
    std::lock_guard<std::mutex> g(g_reg_mutex);
    const std::string below = lock_sys_upper(key) + "\\";
    for (auto it = g_reg.begin(); it != g_reg.end();) {
        const std::string up = lock_sys_upper(it->first);
        if (up == lock_sys_upper(key) || up.rfind(below, 0) == 0) it = g_reg.erase(it);
        else ++it;
    }
    return 0;
}

std::string reg_sys_local_date() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return xprintf("%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

void shortcut_sys_dirs(std::string& programs, std::string& desktop) {
    auto home = env_nonempty("HOME");
    auto data = env_nonempty("XDG_DATA_HOME");
    programs = data ? path_join(*data, "applications") : home ? path_join(*home, ".local/share/applications") : "";
    desktop = home ? path_join(*home, "Desktop") : "";
}

int shortcut_sys_create(const std::string& link_path, const std::string& target, const std::string&,
                        const std::string&, const std::string&) {
    unlink(link_path.c_str());
    return symlink(target.c_str(), link_path.c_str()) == 0 ? 0 : -1;
}

std::optional<std::string> shortcut_sys_target(const std::string& link_path) {
    char buf[4096];
    ssize_t n = readlink(link_path.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, size_t(n));
}

std::string lock_sys_upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// flock belongs to the open file: a second open in this process is a second
// taker, as another process would be, and the system lets go when we die.
inst_lock lock_sys_take(const std::string&, const std::string& folder, int wait_ms) {
    inst_lock l;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return l;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            l.fd = fd;
            return l;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(fd);
    return l;
}

void lock_sys_release(inst_lock& l) {
    if (l.fd < 0) return;
    flock(l.fd, LOCK_UN);
    close(l.fd);
    l.fd = -1;
}

post_result post_sys(void* window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    auto* pq = static_cast<post_queue*>(window);
    if (!pq) return POST_GONE;
    std::lock_guard<std::mutex> g(pq->m);
    if (pq->q.size() >= pq->cap) return POST_FULL;
    pq->q.push_back({msg, wparam, lparam});
    pq->cv.notify_one();
    return POST_OK;
}

post_msg post_queue_get(post_queue& pq) {
    std::unique_lock<std::mutex> g(pq.m);
    pq.cv.wait(g, [&] { return !pq.q.empty(); });
    post_msg m = pq.q.front();
    pq.q.pop_front();
    return m;
}
