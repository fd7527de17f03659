// The portable half of the strings, paths and files layer: the text buffer,
// formatting, UTF-8 cutting, path text, and the file operations that are
// built from the backend's primitives.
#include "common/util.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util_sys.h"

std::string g_fail_write_path;
int64_t (*g_free_bytes_seam)(const std::string& path) = nullptr;

bool write_should_fail(const std::string& path) {
    return !g_fail_write_path.empty() && path.find(g_fail_write_path) != std::string::npos;
}

// ---- growable text buffer -------------------------------------------------

sb::sb(sb&& o) noexcept : buf(o.buf), len(o.len), capacity(o.capacity) {
    o.buf = nullptr;
    o.len = 0;
    o.capacity = 0;
}

sb& sb::operator=(sb&& o) noexcept {
    if (this != &o) {
        free(buf);
        buf = o.buf;
        len = o.len;
        capacity = o.capacity;
        o.buf = nullptr;
        o.len = 0;
        o.capacity = 0;
    }
    return *this;
}

sb::~sb() { free(buf); }

// Makes room for n more bytes and the terminator: 256 first, then doubling.
static void sb_grow(sb& b, uint64_t n) {
    uint64_t need = uint64_t(b.len) + n + 1;
    if (need < n) abort();   // wrapped around
    if (b.capacity >= need) return;
    uint64_t cap = b.capacity ? b.capacity : 128;
    do {
        if (cap > UINT64_MAX / 2) abort();
        cap *= 2;
    } while (cap < need);
    if (cap > SIZE_MAX) abort();
    char* p = static_cast<char*>(realloc(b.buf, size_t(cap)));
    if (!p) abort();
    b.buf = p;
    b.capacity = cap;
}

char* sb_addn(sb& b, const void* bytes, size_t n) {
    sb_grow(b, n);
    if (n) memcpy(b.buf + b.len, bytes, n);
    b.len += int64_t(n);
    b.buf[b.len] = 0;
    return b.buf;
}

char* sb_add(sb& b, std::string_view text) { return sb_addn(b, text.data(), text.size()); }

int sb_vprintf(sb& b, const char* fmt, va_list ap) {
    va_list measure;
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 0) return n;
    sb_grow(b, size_t(n));
    int m = vsnprintf(b.buf + b.len, size_t(n) + 1, fmt, ap);
    if (m < 0) {
        b.buf[b.len] = 0;
        return m;
    }
    b.len += n;
    b.buf[b.len] = 0;
    return n;
}

int sb_printf(sb& b, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = sb_vprintf(b, fmt, ap);
    va_end(ap);
    return n;
}

void sb_free(sb& b) {
    free(b.buf);
    b.buf = nullptr;
    b.len = 0;
    b.capacity = 0;
}

std::string xvprintf(const char* fmt, va_list ap) {
    va_list measure;
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n <= 0) return std::string();
    std::string s(size_t(n), '\0');
    vsnprintf(s.data(), size_t(n) + 1, fmt, ap);
    return s;
}

std::string xprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = xvprintf(fmt, ap);
    va_end(ap);
    return s;
}

// ---- UTF-8 cutting --------------------------------------------------------

// Length of the well-formed UTF-8 sequence at s[i], or 1 for a byte that
// does not start one (such bytes stand for themselves).
static size_t utf8_seq_len(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = at(i);
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;   // range of the second byte
    if (c < 0x80) return 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return 1;
    if (i + n > s.size()) return 1;
    if (at(i + 1) < lo || at(i + 1) > hi) return 1;
    for (size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 1;
    return n;
}

size_t utf8_prefix_len(std::string_view s, size_t max) {
    if (s.size() <= max) return s.size();
    size_t i = 0;
    while (i < max) {
        size_t n = utf8_seq_len(s, i);
        if (i + n > max) break;
        i += n;
    }
    return i;
}

void utf8_cut(std::string& s, size_t max) { s.resize(utf8_prefix_len(s, max)); }

bool reparse_is_link(bool tag_known, uint32_t tag) {
    // Bit 29 of a reparse tag marks a name surrogate: the entry stands for
    // another name (symbolic link, junction), not for data of its own.
    constexpr uint32_t NAME_SURROGATE = 0x20000000u;
    return !tag_known || tag == 0 || (tag & NAME_SURROGATE) != 0;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// ---- paths ----------------------------------------------------------------

std::string path_join(std::string_view a, std::string_view b) {
    std::string r;
    if (a.empty()) return std::string(b);
    r.reserve(a.size() + 1 + b.size());
    r.append(a);
    if (!path_is_sep(a.back())) r += PATH_SEP;
    r.append(b);
    return r;
}

std::string path_dir(std::string_view path) {
    size_t i = path.find_last_of("\\/");
    if (i == std::string_view::npos) return std::string();
    return std::string(path.substr(0, i));
}

// ---- files ----------------------------------------------------------------

int mkdir_p(const std::string& path) {
    if (path.empty() || path_is_dir(path)) return 0;
    // The missing ancestors, nearest first; a bare drive ("C:") is never made.
    std::vector<std::string> todo{path};
    for (std::string p = path;;) {
        std::string parent = path_dir(p);
        if (parent.empty() || parent == p) break;
        if (parent.size() == 2 && parent[1] == ':') break;
        if (path_is_dir(parent)) break;
        todo.push_back(parent);
        p = parent;
    }
    for (size_t i = todo.size(); i-- > 0;) sys_mkdir(todo[i]);
    // A file, or anything else that is not a folder, under the name fails.
    return path_is_dir(path) ? 0 : -1;
}

bool file_close(file_ptr& f, bool sync) {
    if (!f) return false;
    bool ok = fflush(f.get()) == 0 && !ferror(f.get());
    ok = ok && (!sync || file_sync(f.get()) == 0);
    ok = fclose(f.release()) == 0 && ok;
    return ok;
}

int64_t free_bytes(const std::string& path) {
    return g_free_bytes_seam ? g_free_bytes_seam(path) : sys_free_bytes(path);
}

void dir_sync(const std::string& path) { sys_sync_dir_of(path); }

int write_all(const std::string& path, const void* bytes, size_t n) {
    file_ptr f(ufopen(path, "wb"));
    if (!f) return -1;
    if (write_should_fail(path)) {
        // As a full disk would: part of the data lands, then the write fails.
        fwrite(bytes, 1, n / 2, f.get());
        return -1;
    }
    bool ok = fwrite(bytes, 1, n, f.get()) == n;
    return file_close(f, true) && ok ? 0 : -1;
}

int write_atomic(const std::string& path, const void* bytes, size_t n) {
    std::string tmp = path + ".tmp";
    if (write_all(tmp, bytes, n) != 0 || move_replace(tmp, path, 20) != 0) {
        remove_file_u(tmp);
        return -1;
    }
    return 0;
}

std::optional<std::string> read_all(const std::string& path) {
    file_ptr f(ufopen(path, "rb"));
    if (!f) return std::nullopt;
    int64_t size = sys_stream_size(f.get());
    if (size < 0) return std::nullopt;
    std::string data;
    try {
        data.reserve(size_t(size));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Read to the end rather than trusting the size: a file may be written
    // while we read it, and some report no size at all.
    char piece[65536];
    for (;;) {
        size_t got = fread(piece, 1, sizeof piece, f.get());
        if (got) data.append(piece, got);
        if (got < sizeof piece) break;
    }
    if (ferror(f.get())) return std::nullopt;
    return data;
}
