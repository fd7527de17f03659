// Folder listings for Linux.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/util.h"

// Lists one folder level and answers questions about links and file identity with direct POSIX
// calls. dir_list gives each entry its kind through kind_of, which uses lstat, so a link is
// reported as a link and not as what it points to. The listing, link and real-path functions
// refuse an empty path or one with a NUL inside before any system call, and report failure as
// nullopt.
static entry_kind kind_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return entry_kind::other;
    if (S_ISLNK(st.st_mode)) return entry_kind::link;
    if (S_ISDIR(st.st_mode)) return entry_kind::dir;
    return S_ISREG(st.st_mode) ? entry_kind::file : entry_kind::other;
}

std::optional<std::vector<dir_item>> dir_list(const std::string& folder) {
    if (folder.empty() || folder.find('\0') != std::string::npos) return std::nullopt;
    DIR* d = opendir(folder.c_str());
    if (!d) return std::nullopt;
    std::vector<dir_item> out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back({name, kind_of(path_join(folder, name))});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const dir_item& a, const dir_item& b) { return a.name < b.name; });
    return out;
}

std::optional<std::string> link_target(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::string buf(4096, '\0');
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    // readlink cuts a long target without an error and adds no terminator, so a result that fills
    // all 4096 bytes may be incomplete and is refused.
    if (n < 0 || size_t(n) >= buf.size()) return std::nullopt;
    buf.resize(size_t(n));
    return buf;
}

std::optional<std::string> path_final(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string s = r;
    free(r);
    return s;
}

bool same_file_u(const std::string& a, const std::string& b) {
    struct stat x, y;
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    // stat follows links, so a link and its target count as the same file. Inode numbers are
    // unique only within one device, hence both comparisons.
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
