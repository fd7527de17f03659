// The POSIX side of the install support: lstat never follows a link, the
// XDG folders stand in for the Windows known folders, and names compare with
// ASCII case folding only.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/inst_sys.h"

static bool bad_name(const std::string& p) { return p.empty() || p.find('\0') != std::string::npos; }

static inst_kind kind_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return IK_LINK;
    return S_ISDIR(st.st_mode) ? IK_DIR : IK_FILE;
}

inst_kind inst_sys_kind(const std::string& path) {
    struct stat st;
    if (bad_name(path) || lstat(path.c_str(), &st) != 0) return IK_NONE;
    return kind_of(st);
}

bool inst_sys_list(const std::string& dir, std::vector<inst_entry>& out) {
    out.clear();
    if (bad_name(dir)) return false;
    DIR* d = opendir(dir.c_str());
    if (!d) return errno == ENOENT;
    bool ok = true;
    errno = 0;
    while (struct dirent* de = readdir(d)) {
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        struct stat st;
        std::string p = path_join(dir, de->d_name);
        if (lstat(p.c_str(), &st) != 0) { ok = false; continue; }
        out.push_back({de->d_name, kind_of(st), S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0});
        errno = 0;
    }
    if (errno != 0) ok = false;
    closedir(d);
    return ok;
}

bool inst_sys_ieq(std::string_view a, std::string_view b) { return ascii_ieq(a, b); }

std::vector<std::string> inst_sys_known_folders() {
    std::vector<std::string> v = xdg_user_folders();
    if (auto home = env_nonempty("HOME"))
        for (const char* leaf : {"Desktop", "Documents", "Downloads"}) v.push_back(path_join(*home, leaf));
    v.push_back("/home");
    return v;
}

std::vector<std::string> inst_sys_system_folders() { return linux_system_folders(); }

unsigned long inst_sys_remove_file(const std::string& path) {
    if (bad_name(path)) return EINVAL;
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

unsigned long inst_sys_remove_link(const std::string& path) { return inst_sys_remove_file(path); }

unsigned long inst_sys_rmdir(const std::string& path) {
    if (bad_name(path)) return EINVAL;
    if (rmdir(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

bool inst_sys_not_empty(unsigned long err) { return err == ENOTEMPTY || err == EEXIST; }

unsigned long inst_sys_error() { return errno; }

void inst_sys_env(inst_env& env) {
    env.windows.clear();
    env.program_files.clear();
    env.program_files_x86.clear();
    env.program_w6432.clear();
    env.localappdata = local_appdata().value_or(std::string());
    env.userprofile = env_nonempty("HOME").value_or(std::string());
    env.system = inst_sys_system_folders();
    env.known = inst_sys_known_folders();
}

static bool write_all_fd(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

unsigned long inst_sys_copy_file(const std::string& from, const std::string& to) {
    if (bad_name(from) || bad_name(to)) return EINVAL;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    errno = 0;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        unsigned long e = errno ? errno : EINVAL;
        close(in);
        return e;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        unsigned long e = errno;
        close(in);
        return e;
    }
    unsigned long err = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) err = errno;
        if (r <= 0) break;
        if (!write_all_fd(out, buf.data(), size_t(r))) {
            err = errno ? errno : EIO;
            break;
        }
    }
    close(in);
    if (!err && fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (close(out) != 0 && !err) err = errno;
    return err;
}
