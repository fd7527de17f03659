// Strings, UTF-8 paths and files: the bottom layer of both programs.
//
// Every text is UTF-8. Paths accept '\' and '/' on input; the separator we
// produce is the platform's (PATH_SEP). File functions take UTF-8 names; the
// Windows backend converts to UTF-16 and adds the "\\?\" prefix for long paths
// only at the system call. Out of memory ends the process at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define TU_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TU_PRINTF(f, a)
#endif

#ifdef _WIN32
inline constexpr char PATH_SEP = '\\';
#else
inline constexpr char PATH_SEP = '/';
#endif

// ---- growable text buffer -------------------------------------------------

// All-zero is a valid empty buffer. After any append buf[len] is NUL; the
// buffer may hold NULs inside, so len (not the terminator) is its length.
struct sb {
    char* buf = nullptr;
    int64_t len = 0;
    uint64_t capacity = 0;

    sb() = default;
    sb(const sb&) = delete;
    sb& operator=(const sb&) = delete;
    sb(sb&& o) noexcept;
    sb& operator=(sb&& o) noexcept;
    ~sb();

    std::string_view view() const { return {buf ? buf : "", size_t(len)}; }
    std::string str() const { return std::string(view()); }
};

char* sb_addn(sb& b, const void* bytes, size_t n);
char* sb_add(sb& b, std::string_view text);
// Appends formatted text; returns its length, or the negative formatting
// error with the buffer unchanged.
int sb_printf(sb& b, const char* fmt, ...) TU_PRINTF(2, 3);
int sb_vprintf(sb& b, const char* fmt, va_list ap);
void sb_free(sb& b);

std::string xprintf(const char* fmt, ...) TU_PRINTF(1, 2);
std::string xvprintf(const char* fmt, va_list ap);

// Equal but for the case of ASCII letters (digests, disc paths, names).
bool ascii_ieq(std::string_view a, std::string_view b);

// Cuts s to at most max bytes, never inside a UTF-8 sequence.
void utf8_cut(std::string& s, size_t max);
// Length of the longest prefix of s of at most max bytes that ends on a
// UTF-8 character boundary.
size_t utf8_prefix_len(std::string_view s, size_t max);

#ifdef _WIN32
// Conversions for Win32 calls only; invalid input becomes U+FFFD.
std::wstring u2w(std::string_view s);
std::string w2u(std::wstring_view s);
#endif

// ---- paths ----------------------------------------------------------------

inline bool path_is_sep(char c) { return c == '\\' || c == '/'; }
std::string path_join(std::string_view a, std::string_view b);
std::string path_dir(std::string_view path);
std::string path_abs(const std::string& path);
std::string exe_dir();
bool path_exists(const std::string& path);
bool path_is_dir(const std::string& path);

// ---- files ----------------------------------------------------------------

struct file_closer {
    void operator()(FILE* f) const { if (f) fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

int mkdir_p(const std::string& path);   // 0 when the folder exists afterwards
int rm_rf(const std::string& path);     // 0 when nothing remains; links are never followed
FILE* ufopen(const std::string& path, const char* mode);
int64_t file_size_u(const std::string& path);   // -1 on failure
// Last-write time in 100 ns units since 1601-01-01 UTC, or -1.
int64_t file_mtime_u(const std::string& path);
std::optional<std::string> read_all(const std::string& path);
int write_all(const std::string& path, const void* bytes, size_t n);
int move_replace(const std::string& from, const std::string& to, int retries);
// Writes "<path>.tmp", flushes it to disk, then moves it over path. On
// failure the temporary is gone and the old file is untouched.
int write_atomic(const std::string& path, const void* bytes, size_t n);
int copy_file_u(const std::string& from, const std::string& to);
int remove_file_u(const std::string& path);      // 0 when the file is gone

// Bytes free for this user on the drive that holds path (or the nearest
// existing folder above it); -1 when it can't be told.
int64_t free_bytes(const std::string& path);

// Flushes a stream's data to the disk (not only to the system). 0 or -1.
int file_sync(FILE* f);
// Starts writing what the stream holds so far to the disk without waiting
// for it, so that a later file_sync of a large file has less left to do.
void file_write_behind(FILE* f);

// Test seam: while set, every write of write_all/write_atomic whose path
// contains this text fails as a full disk would. Empty means off.
extern std::string g_fail_write_path;

// ---- streams and names for reading disc images ------------------------------

// Opens an existing regular file for reading ("rb"); null for a folder, a
// FIFO or a device, and at once: an open of a FIFO would otherwise wait for
// a writer, and a device may never end.
FILE* ufopen_regular(const std::string& path);
// Moves to an absolute 64-bit offset; false past INT64_MAX or on failure.
bool stream_seek(FILE* f, uint64_t offset);
// Size of a stream's file, by seeking to its end (so bytes still buffered
// for writing count); the position is left at the start. -1 on failure.
int64_t stream_size(FILE* f);
// Ends with suffix, ASCII letters compared without case.
inline bool ascii_iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && ascii_ieq(s.substr(s.size() - suffix.size()), suffix);
}
// The name under which the file that an image names is found. Images are
// often made on Windows: where names have case, '\' is read as '/' and each
// part that does not exist as written is matched without ASCII case in its
// folder (an exact name wins, else the first in name order). Empty when some
// part matches nothing. On Windows, whose names have no case, path as given.
std::string path_find_nocase(const std::string& path);
#ifdef _WIN32
// The name every wide file call here gets: the full path behind "\\?\" (or
// "\\?\UNC\"), so that names longer than MAX_PATH work. Empty for a name
// that can't be one.
std::wstring path_long_form(const std::string& path);
#endif
