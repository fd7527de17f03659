// The POSIX side of cache clearing: the Linux stand-ins for the Windows
// protected folders, "/" as the only root, and listing without following
// links.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/cache_clear.h"
#include "common/sys.h"
#include "common/util.h"

const bool CC_SYS_NAMES_FOLD_CASE = false;

// A NUL inside the path would end it early at c_str(), and the system call would then act on a
// shorter path than the one given.
static bool bad_name(const std::string& p) {
    return p.empty() || p.find('\0') != std::string::npos || p.size() > 32767;
}

// Stops at one character so that "/" survives: "/a//" becomes "/a" and "//" becomes "/".
static void trim_seps(std::string& p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
}

// Trimming matters to cc_sys_is_root, which compares with exactly "/".
std::optional<std::string> cc_sys_norm(const std::string& path) {
    if (bad_name(path)) return std::nullopt;
    std::string r = path_abs(path);
    if (r.empty() || r[0] != '/') return std::nullopt;
    trim_seps(r);
    return r;
}

std::optional<std::string> cc_sys_final(const std::string& norm) {
    if (bad_name(norm)) return std::nullopt;
    auto s = path_final(norm);
    if (s) trim_seps(*s);
    return s;
}

bool cc_sys_is_full(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool cc_sys_is_root(const std::string& norm) { return norm == "/"; }

// Folders whose lookup gives nothing are skipped, while "/" and "/home" are added regardless.
// Entries go in as they come, neither normalized nor checked for duplicates.
std::vector<std::string> cc_sys_protected() {
    std::vector<std::string> v;
    if (auto home = env_nonempty("HOME")) v.push_back(*home);
    // The cache folder's own parent (XDG_CACHE_HOME, else ~/.cache), then
    // the other XDG folders.
    if (auto cache = local_appdata()) v.push_back(*cache);
    for (auto& x : xdg_user_folders()) v.push_back(std::move(x));
    v.push_back("/");
    for (auto& s : linux_system_folders()) v.push_back(std::move(s));
    v.push_back("/home");
    return v;
}

// Uses lstat, so a link to a folder is reported as a link and not as a folder to descend into.
// Sockets, pipes and devices count as CCK_FILE, and a failed lstat gives CCK_NONE.
cc_kind cc_sys_kind(const std::string& path) {
    struct stat st;
    if (bad_name(path) || lstat(path.c_str(), &st) != 0) return CCK_NONE;
    if (S_ISLNK(st.st_mode)) return CCK_LINK;
    return S_ISDIR(st.st_mode) ? CCK_DIR : CCK_FILE;
}

bool cc_sys_list(const std::string& dir, std::vector<cc_entry>& out) {
    out.clear();
    DIR* d = bad_name(dir) ? nullptr : opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        std::string p = path_join(dir, e->d_name);
        // These defaults stand if lstat fails, for example when the entry vanishes during the
        // listing: it is still reported, as a file of size 0.
        cc_entry ce{e->d_name, CCK_FILE, 0};
        if (lstat(p.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) ce.kind = CCK_LINK;
            else if (S_ISDIR(st.st_mode)) ce.kind = CCK_DIR;
            else ce.size = int64_t(st.st_size);
        }
        out.push_back(std::move(ce));
    }
    closedir(d);
    return true;
}

// rmdir refuses a folder that still has entries, so the contents have to be removed first.
int cc_sys_rmdir(const std::string& path) {
    if (bad_name(path)) return -1;
    return rmdir(path.c_str()) == 0 ? 0 : -1;
}

// Call it straight after the failure, since later library calls may overwrite errno.
unsigned long cc_sys_error() { return (unsigned long)errno; }
