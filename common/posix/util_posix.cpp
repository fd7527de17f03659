// File operations on POSIX systems. Paths are bytes to the kernel, so UTF-8
// names need no conversion.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util.h"
#include "common/util_sys.h"

// A name with a NUL inside would reach the kernel cut short, naming some
// other file; such names are refused.
static bool bad_name(const std::string& p) { return p.empty() || p.find('\0') != std::string::npos; }

static void sleep_ms(int ms) {
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// ---- paths ----------------------------------------------------------------

std::string path_abs(const std::string& path) {
    if (bad_name(path)) return path;
    std::string full;
    if (path_is_sep(path[0])) {
        full = path;
    } else {
        std::vector<char> cwd(4096);
        while (!getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE || cwd.size() >= 65536) return path;
            cwd.resize(cwd.size() * 2);
        }
        full = path_join(cwd.data(), path);
    }
    // Collapse "." and ".." and repeated separators without looking at the
    // disk, as the Windows full-path resolution does.
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t i = 0;
        while (i < rest.size() && !path_is_sep(rest[i])) ++i;
        std::string_view part = rest.substr(0, i);
        rest.remove_prefix(i < rest.size() ? i + 1 : i);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string r;
    for (auto p : parts) {
        r += '/';
        r.append(p);
    }
    if (r.empty()) r.push_back('/');
    // A trailing separator names a folder; keep it as the system call would.
    if (r.size() > 1 && path_is_sep(full.back())) r += '/';
    return r;
}

std::string exe_dir() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return ".";
        if (size_t(n) < buf.size()) {
            std::string p(buf.data(), size_t(n));
            size_t i = p.find_last_of('/');
            if (i == std::string::npos) return ".";
            return i == 0 ? "/" : p.substr(0, i);
        }
        if (buf.size() >= 32768) return ".";
        buf.resize(buf.size() * 2);
    }
}

bool path_exists(const std::string& path) {
    struct stat st;
    if (bad_name(path)) return false;
    return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

bool path_is_dir(const std::string& path) {
    struct stat st;
    if (bad_name(path)) return false;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- primitives for util.cpp ------------------------------------------------

void sys_mkdir(const std::string& path) {
    if (!bad_name(path)) mkdir(path.c_str(), 0777);
}

static void sync_dir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void sys_sync_dir_of(const std::string& path) {
    std::string dir = path_dir(path);
    if (dir.empty()) dir.push_back(path_is_sep(path[0]) ? '/' : '.');
    sync_dir(dir);
}

int64_t sys_stream_size(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

void sys_read_ahead(FILE* f) {
    posix_fadvise(fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
}

double strtod_c(const char* s, char** end) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (!c_locale) abort();
    return strtod_l(s, end, c_locale);
}

// ---- files ----------------------------------------------------------------

file_ptr ufopen(const std::string& path, const char* mode) {
    if (bad_name(path)) return nullptr;
    return file_ptr(fopen(path.c_str(), mode));
}

int file_sync(FILE* f) {
    if (!f || fflush(f) != 0) return -1;
    return fsync(fileno(f)) == 0 ? 0 : -1;
}

void file_write_behind(FILE* f) {
    if (!f || fflush(f) != 0) return;
    sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int64_t file_size_u(const std::string& path) {
    struct stat st;
    if (bad_name(path) || stat(path.c_str(), &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
}

int64_t file_mtime_u(const std::string& path) {
    struct stat st;
    if (bad_name(path) || stat(path.c_str(), &st) != 0) return -1;
    // 100 ns units since 1601-01-01, the Windows file-time epoch.
    return (int64_t(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100;
}

int remove_file_u(const std::string& path) {
    if (bad_name(path)) return -1;
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

static bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

// Linux removes a link itself with unlink, so no link has to stay.
link_kind link_test(const std::string& path) {
    struct stat st;
    if (bad_name(path)) return LINK_UNKNOWN;
    if (lstat(path.c_str(), &st) != 0) return gone(errno) ? LINK_NONE : LINK_UNKNOWN;
    return S_ISLNK(st.st_mode) ? LINK_SHOWN : LINK_NONE;
}

std::vector<link_kind> link_test_entries(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<link_kind> v;
    v.reserve(names.size());
    for (const auto& n : names) v.push_back(link_test(path_join(dir, n)));
    return v;
}

int rm_rf(const std::string& path, std::vector<std::string>&) { return rm_rf(path); }

int rm_rf(const std::string& path) {
    if (bad_name(path)) return -1;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return gone(errno) ? 0 : -1;
    // A link is removed itself, never entered.
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || gone(errno) ? 0 : -1;

    // A folder we may not write or list is opened up first, as the Windows
    // side clears attributes.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    int rc = 0;
    DIR* d = opendir(path.c_str());
    if (!d) {
        rc = -1;
    } else {
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            names.emplace_back(e->d_name);
        }
        closedir(d);
        for (const auto& n : names)
            if (rm_rf(path_join(path, n)) != 0) rc = -1;
    }
    if (rmdir(path.c_str()) != 0 && !gone(errno)) rc = -1;
    return rc;
}

int move_replace(const std::string& from, const std::string& to, int retries) {
    if (retries < 0 || bad_name(from) || bad_name(to)) return -1;
    for (int i = 0; i <= retries; ++i) {
        if (rename(from.c_str(), to.c_str()) == 0) {
            sys_sync_dir_of(to);
            return 0;
        }
        // Only a busy target may clear by itself; anything else is final.
        if (errno != EBUSY) return -1;
        sleep_ms(250 + 250 * (i < 8 ? i : 8));
    }
    return -1;
}

static bool write_fd(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

int copy_file_u(const std::string& from, const std::string& to) {
    if (bad_name(from) || bad_name(to)) return -1;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(in);
        return -1;
    }
    // Copy to a sibling and rename it over the target, so the target is
    // either the old file or the whole new one.
    std::string tmp = to + ".tmp";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = true;
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!write_fd(out, buf.data(), size_t(r))) {
            ok = false;
            break;
        }
    }
    close(in);
    ok = ok && fchmod(out, st.st_mode & 07777) == 0;
    ok = ok && fsync(out) == 0;
    ok = (close(out) == 0) && ok;
    ok = ok && rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return -1;
    }
    sys_sync_dir_of(to);
    return 0;
}

int64_t sys_free_bytes(const std::string& path) {
    std::string p = path;
    for (;;) {
        struct statvfs s;
        if (statvfs(p.c_str(), &s) == 0) return int64_t(s.f_bavail) * int64_t(s.f_frsize);
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        size_t cut = p.find_last_of('/');
        if (cut == std::string::npos || p == "/") return -1;
        p.resize(cut == 0 ? 1 : cut);
    }
}

// ---- streams and names for reading disc images ------------------------------

file_ptr ufopen_regular(const std::string& path) {
    if (bad_name(path)) return nullptr;
    // Without O_NONBLOCK the open of a FIFO waits for a writer; it is
    // cleared again once fstat has shown a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return file_ptr(f);
}

bool stream_seek(FILE* f, uint64_t offset) {
    return offset <= uint64_t(INT64_MAX) && fseeko(f, off_t(offset), SEEK_SET) == 0;
}

int64_t stream_size(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    int64_t n = int64_t(ftello(f));
    return fseeko(f, 0, SEEK_SET) == 0 ? n : -1;
}

// The entry of dir whose name equals name but for ASCII case: an exact
// match wins, else the first in name order, so the choice is stable.
static bool match_nocase(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (name == e->d_name) {
            found = name;
            any = true;
            break;
        }
        if (!any || strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

// Walks the name part by part, taking each part as it is when it exists and
// else its match without case.
std::string path_find_nocase(const std::string& path) {
    if (bad_name(path)) return std::string();
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    std::string built;
    size_t at = 0;
    if (p[0] == '/') {
        built.push_back('/');
        at = 1;
    }
    for (;;) {
        size_t slash = p.find('/', at);
        const bool last = slash == std::string::npos;
        std::string part = p.substr(at, last ? std::string::npos : slash - at);
        std::string next = built + part;
        if (!part.empty() && part != "." && part != ".." && !path_exists(next)) {
            std::string found;
            if (!match_nocase(built, part, found)) return std::string();
            next = built + found;
        }
        if (last) return next;
        built = next + "/";
        at = slash + 1;
    }
}
