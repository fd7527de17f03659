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
#include <vector>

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

// The link test that every removal inside a folder we do not own alone makes
// before it deletes or enters an entry. Wine shows a Unix link to a file as
// a plain file, and its delete calls (RemoveDirectoryW on a link to a folder
// too) act on the link's target; so on Windows an entry counts as itself
// only when the path the file system reports for it, opened without
// following reparse points, is its own (its folder's reported path and its
// name).
enum link_kind {
    LINK_NONE,       // no link (or nothing there): deleting it deletes it
    LINK_SHOWN,      // a symbolic link or junction: removing it removes only the link
    LINK_FOLLOWED,   // a link that every delete call goes through to its target: leave it
    LINK_UNKNOWN,    // it could not be opened to tell: leave it
};
link_kind link_test(const std::string& path);
// link_test of each named entry of the folder dir, in order, for listings:
// the folder is opened once for all of them.
std::vector<link_kind> link_test_entries(const std::string& dir, const std::vector<std::string>& names);

// 0 when nothing remains, else -1. Links are removed as links and never
// entered; a link that cannot be removed without deleting through it
// (LINK_FOLLOWED) stays, and so does an entry whose link test fails.
int rm_rf(const std::string& path);
// The same, naming each LINK_FOLLOWED link it left in kept_links, relative to
// path with the platform's separator ("" for path itself). Returns 1 when
// only those links and the folders that hold them remain.
int rm_rf(const std::string& path, std::vector<std::string>& kept_links);
file_ptr ufopen(const std::string& path, const char* mode);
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
// Finishes a written file: flushes it (to the disk too with sync), checks
// the stream's error state and closes it. False when any of that failed;
// f is closed and empty afterwards either way.
bool file_close(file_ptr& f, bool sync);
// Makes a finished rename in path's folder durable (move_replace does it
// for its target); best effort.
void dir_sync(const std::string& path);
// Starts writing what the stream holds so far to the disk without waiting
// for it, so that a later file_sync of a large file has less left to do.
void file_write_behind(FILE* f);

// ---- streams and names for reading disc images ------------------------------

// Opens an existing regular file for reading ("rb"); null for a folder, a
// FIFO or a device, and at once: an open of a FIFO would otherwise wait for
// a writer, and a device may never end.
file_ptr ufopen_regular(const std::string& path);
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

// ---- folders ---------------------------------------------------------------

enum class entry_kind { file, dir, link, other };
struct dir_item {
    std::string name;
    entry_kind kind;   // of the entry itself: a link is never followed
};
// Whether a Windows reparse point is a link (removed as itself, never
// entered or copied): its tag is a name surrogate (symbolic link, junction),
// 0 (Wine's form of a Unix link) or could not be read. Any other tag (cloud
// placeholders of a synced folder, deduplicated files) is the ordinary file
// or folder it stands for. Read the tag from find data: under Wine a
// handle's query hides the reparse point.
bool reparse_is_link(bool tag_known, uint32_t tag);
// The entries of a folder but "." and "..", sorted by name in byte order;
// nothing when it can't be listed. On Windows a reparse point is a link
// as reparse_is_link says.
std::optional<std::vector<dir_item>> dir_list(const std::string& folder);
// True when both paths name one existing file (device and inode; volume and
// file index on Windows), whatever their spelling.
bool same_file_u(const std::string& a, const std::string& b);
// What a link points to, as the system tells it (the link's text on Linux,
// the resolved target on Windows); nothing when it can't be read.
std::optional<std::string> link_target(const std::string& path);
// The path the file system reports for an existing file or folder, every
// link and junction on the way resolved, without a long-path prefix;
// nothing when it can't be opened.
std::optional<std::string> path_final(const std::string& path);

// ---- test seams --------------------------------------------------------------

// While set, every write of write_all/write_atomic whose path contains this
// text fails as a full disk would, and so do writers that ask
// write_should_fail. Empty means off.
extern std::string g_fail_write_path;
bool write_should_fail(const std::string& path);
// While set, free_bytes answers with it instead of asking the system.
extern int64_t (*g_free_bytes_seam)(const std::string& path);
