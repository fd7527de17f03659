// File operations on Windows: UTF-8 names become UTF-16 only here, at the
// system call, as full paths with the "\\?\" prefix so that names longer
// than MAX_PATH work.
#include <windows.h>
#include <io.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util.h"
#include "common/util_sys.h"

// ---- UTF-8 and UTF-16 -----------------------------------------------------

std::wstring u2w(std::string_view s) {
    if (s.empty() || s.size() > INT_MAX) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string w2u(std::wstring_view w) {
    if (w.empty() || w.size() > INT_MAX) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// ---- long paths -----------------------------------------------------------

static std::wstring full_path(const std::wstring& w) {
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0 || n > 32768) return std::wstring();
    std::wstring full(n, L'\0');
    DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return std::wstring();
    full.resize(m);
    return full;
}

// The name a file call gets: the full path behind "\\?\" (or "\\?\UNC\"),
// which turns off the MAX_PATH limit and the system's own rewriting of the
// name, so the name is resolved here first. Empty for a name that can't be
// one (the call then fails).
static std::wstring wpath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::wstring();
    std::wstring w = u2w(path);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
    std::wstring full = full_path(w);
    if (full.empty()) return w;
    // A trailing separator would be kept as an empty name behind the prefix.
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return full;
}

static bool gone(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
           e == ERROR_BAD_NETPATH || e == ERROR_BAD_NET_NAME;
}

std::string path_abs(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return path;
    std::wstring full = full_path(u2w(path));
    if (full.empty() || full.size() > 32767) return path;
    return w2u(full);
}

std::string exe_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return ".";
        if (n < buf.size()) {
            std::string p = w2u(std::wstring_view(buf.data(), n));
            size_t i = p.find_last_of("\\/");
            return i == std::string::npos ? std::string(".") : p.substr(0, i);
        }
        if (buf.size() >= 32768) return ".";
        buf.resize(buf.size() * 2);
    }
}

static DWORD attributes(const std::string& path) {
    std::wstring w = wpath(path);
    return w.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(w.c_str());
}

bool path_exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool path_is_dir(const std::string& path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- primitives for util.cpp ------------------------------------------------

void sys_mkdir(const std::string& path) {
    std::wstring w = wpath(path);
    if (!w.empty()) CreateDirectoryW(w.c_str(), nullptr);
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable.
void sys_sync_dir_of(const std::string&) {}

int64_t sys_stream_size(FILE* f) { return _filelengthi64(_fileno(f)); }

void sys_read_ahead(FILE*) {}

double strtod_c(const char* s, char** end) {
    // MinGW's strtod takes every C99 form (hex, inf, nan) but reads the
    // locale's decimal point; the C runtime's locale-taking variant lacks
    // those forms. So the number is handed over with '.' in the locale's form.
    const char* dp = localeconv()->decimal_point;
    if (!dp || !*dp || !strcmp(dp, ".")) return strtod(s, end);
    size_t n = 0;
    while (s[n] && (isspace(static_cast<unsigned char>(s[n])) || isalnum(static_cast<unsigned char>(s[n])) ||
                    strchr("+-._()", s[n])))
        ++n;
    std::string t(s, n);
    size_t at = t.find('.');
    size_t dl = strlen(dp);
    if (at != std::string::npos) t.replace(at, 1, dp);
    char* e = nullptr;
    double v = strtod(t.c_str(), &e);
    size_t used = size_t(e - t.c_str());
    if (at != std::string::npos && used > at) used -= dl - 1;
    if (end) *end = const_cast<char*>(s + used);
    return v;
}

// ---- files ----------------------------------------------------------------

file_ptr ufopen(const std::string& path, const char* mode) {
    std::wstring w = wpath(path);
    if (w.empty()) return nullptr;
    return file_ptr(_wfopen(w.c_str(), u2w(mode).c_str()));
}

int file_sync(FILE* f) {
    if (!f || fflush(f) != 0) return -1;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE) return -1;
    return FlushFileBuffers(h) ? 0 : -1;
}

// Windows writes a file's cache back on its own schedule; nothing to start.
void file_write_behind(FILE*) {}

static bool attr_data(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& d) {
    std::wstring w = wpath(path);
    return !w.empty() && GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d);
}

int64_t file_size_u(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!attr_data(path, d)) return -1;
    return int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

int64_t file_mtime_u(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!attr_data(path, d)) return -1;
    return int64_t((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
}

// Deletes a file, read-only ones too.
static bool delete_w(const std::wstring& w) {
    if (DeleteFileW(w.c_str())) return true;
    DWORD e = GetLastError();
    // A program that has just ended may hold its files for a moment longer
    // (seen under Wine with a child's output file): a short wait, no more.
    for (int i = 0; i < 10 && e == ERROR_SHARING_VIOLATION; ++i) {
        Sleep(20);
        if (DeleteFileW(w.c_str())) return true;
        e = GetLastError();
    }
    if (gone(e)) return true;
    if (e != ERROR_ACCESS_DENIED) return false;
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(w.c_str()) || gone(GetLastError());
}

int remove_file_u(const std::string& path) {
    std::wstring w = wpath(path);
    if (w.empty()) return -1;
    return delete_w(w) ? 0 : -1;
}

static bool remove_link_w(const std::wstring& w, DWORD attr) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(w.c_str()) || DeleteFileW(w.c_str());
    return DeleteFileW(w.c_str()) || RemoveDirectoryW(w.c_str());
}

// ---- the link test ------------------------------------------------------------

// A reported folder and an entry's name: where the entry must be reported.
static std::wstring join_w(const std::wstring& folder, const std::wstring& name) {
    return folder == L"\\" ? folder + name : folder + L'\\' + name;
}

static bool same_path_w(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// Where the file system says an entry is, opened without following a
// reparse point: its path on its volume ("\dir\name", no trailing
// separator), or empty when that can't be had, with the reason in
// GetLastError. Windows reports a link opened so at the link's own path;
// Wine reports the target's. (GetFinalPathNameByHandleW would name the
// drive too, but Wine fails it for paths longer than MAX_PATH, and the
// volume's serial number costs Wine a volume query per entry.)
static std::wstring reported_path(const std::wstring& w) {
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    std::vector<char> buf(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
    bool ok = GetFileInformationByHandleEx(h, FileNameInfo, buf.data(), DWORD(buf.size())) != 0;
    if (!ok && GetLastError() == ERROR_MORE_DATA) {
        buf.assign(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t), 0);
        ok = GetFileInformationByHandleEx(h, FileNameInfo, buf.data(), DWORD(buf.size())) != 0;
    }
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) {
        SetLastError(err);
        return std::wstring();
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buf.data());
    std::wstring r(name->FileName, name->FileNameLength / sizeof(wchar_t));
    while (!r.empty() && r.back() == L'\\') r.pop_back();
    // A volume's root reports as "\": keep that, so that a failure (empty)
    // stays told apart.
    return r.empty() ? std::wstring(L"\\") : r;
}

// The entry at w, with attributes attr, is itself only when the system
// reports it at want (its folder's reported place and its name); fin gets
// what the system reports.
static link_kind classify_w(const std::wstring& w, DWORD attr, const std::wstring& want, std::wstring& fin) {
    fin = reported_path(w);
    if (fin.empty()) return gone(GetLastError()) ? LINK_NONE : LINK_UNKNOWN;
    if (!same_path_w(fin, want)) return LINK_FOLLOWED;
    return (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? LINK_SHOWN : LINK_NONE;
}

// The same for a path given whole: its folder is opened to learn where the
// entry must be reported.
static link_kind classify_top_w(const std::wstring& w, DWORD attr, std::wstring& fin) {
    size_t cut = w.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 == w.size()) {
        // A drive root: nothing above it to compare with.
        fin = reported_path(w);
        return (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? LINK_SHOWN : LINK_NONE;
    }
    std::wstring parent = w.substr(0, cut);
    if (!parent.empty() && parent.back() == L':') parent += L'\\';
    std::wstring above = reported_path(parent);
    if (above.empty()) return LINK_UNKNOWN;
    return classify_w(w, attr, join_w(above, w.substr(cut + 1)), fin);
}

link_kind link_test(const std::string& path) {
    std::wstring w = wpath(path);
    if (w.empty()) return LINK_UNKNOWN;
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return gone(GetLastError()) ? LINK_NONE : LINK_UNKNOWN;
    std::wstring fin;
    return classify_top_w(w, a, fin);
}

std::vector<link_kind> link_test_entries(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<link_kind> v(names.size(), LINK_UNKNOWN);
    std::wstring w = wpath(dir);
    std::wstring above = w.empty() ? std::wstring() : reported_path(w);
    if (above.empty()) return v;
    std::wstring base = w;
    if (base.back() != L'\\') base += L'\\';
    for (size_t i = 0; i < names.size(); ++i) {
        std::wstring n = u2w(names[i]), c = base + n, fin;
        DWORD a = GetFileAttributesW(c.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) v[i] = gone(GetLastError()) ? LINK_NONE : LINK_UNKNOWN;
        else v[i] = classify_w(c, a, join_w(above, n), fin);
    }
    return v;
}

// ---- removing trees -------------------------------------------------------------

// 0: gone; 1: only LINK_FOLLOWED links and the folders that hold them stay;
// -1: something else stays. rel names the entry for kept.
static int rm_entry_w(const std::wstring& w, DWORD attr, link_kind kind, const std::wstring& fin,
                      const std::wstring& rel, std::vector<std::string>& kept) {
    if (kind == LINK_FOLLOWED) {
        kept.push_back(w2u(rel));
        return 1;
    }
    if (kind == LINK_UNKNOWN) return -1;
    // A link or junction goes itself; its target is never entered.
    if (kind == LINK_SHOWN) return remove_link_w(w, attr) ? 0 : -1;
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return delete_w(w) ? 0 : -1;
    if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), attr & ~DWORD(FILE_ATTRIBUTE_READONLY));

    std::wstring base = w;
    if (base.back() != L'\\') base += L'\\';
    bool failed = false, held = false;
    struct entry {
        std::wstring name;
        DWORD attr;
    };
    std::vector<entry> entries;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) failed = true;
    } else {
        do {
            if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
            entries.push_back({fd.cFileName, fd.dwFileAttributes});
        } while (FindNextFileW(h, &fd));
        if (GetLastError() != ERROR_NO_MORE_FILES) failed = true;
        FindClose(h);
    }
    for (const entry& e : entries) {
        std::wstring c = base + e.name, cfin;
        link_kind k = classify_w(c, e.attr, join_w(fin, e.name), cfin);
        int r = rm_entry_w(c, e.attr, k, cfin, rel.empty() ? e.name : rel + L'\\' + e.name, kept);
        if (r < 0) failed = true;
        else if (r > 0) held = true;
    }
    if (RemoveDirectoryW(w.c_str()) || gone(GetLastError())) return failed ? -1 : 0;
    return failed || !held ? -1 : 1;
}

int rm_rf(const std::string& path, std::vector<std::string>& kept_links) {
    std::wstring w = wpath(path);
    if (w.empty()) return -1;
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return gone(GetLastError()) ? 0 : -1;
    std::wstring fin;
    link_kind k = classify_top_w(w, a, fin);
    return rm_entry_w(w, a, k, fin, std::wstring(), kept_links);
}

int rm_rf(const std::string& path) {
    std::vector<std::string> kept;
    return rm_rf(path, kept) == 0 ? 0 : -1;
}

static bool retryable(DWORD e) {
    return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

int move_replace(const std::string& from, const std::string& to, int retries) {
    if (retries < 0) return -1;
    std::wstring wf = wpath(from), wt = wpath(to);
    if (wf.empty() || wt.empty()) return -1;
    for (int i = 0; i <= retries; ++i) {
        if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        // Scanners and indexers hold files for a moment; anything else is final.
        if (!retryable(GetLastError())) return -1;
        Sleep(DWORD(250 + 250 * (i < 8 ? i : 8)));
    }
    return -1;
}

int copy_file_u(const std::string& from, const std::string& to) {
    std::wstring wf = wpath(from), wt = wpath(to);
    if (wf.empty() || wt.empty()) return -1;
    for (int i = 0; i < 20; ++i) {
        if (CopyFileW(wf.c_str(), wt.c_str(), FALSE)) return 0;
        DWORD e = GetLastError();
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) return -1;
        Sleep(250);
    }
    return -1;
}

int64_t sys_free_bytes(const std::string& path) {
    std::string p = path;
    for (;;) {
        ULARGE_INTEGER avail;
        if (path_is_dir(p) && GetDiskFreeSpaceExW(u2w(p).c_str(), &avail, nullptr, nullptr))
            return int64_t(avail.QuadPart);
        if (path_exists(p)) return -1;
        std::string up = path_dir(p);
        if (up.empty() || up == p) return -1;
        p = up;
    }
}

// ---- streams and names for reading disc images ------------------------------

std::wstring path_long_form(const std::string& path) { return wpath(path); }

file_ptr ufopen_regular(const std::string& path) {
    file_ptr f = ufopen(path, "rb");
    // Folders don't open; a device or pipe that does is no file.
    if (f && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f.get())))) != FILE_TYPE_DISK)
        return nullptr;
    return f;
}

bool stream_seek(FILE* f, uint64_t offset) {
    return offset <= uint64_t(INT64_MAX) && _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
}

int64_t stream_size(FILE* f) {
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    int64_t n = _ftelli64(f);
    return _fseeki64(f, 0, SEEK_SET) == 0 ? n : -1;
}

// Windows compares names without case itself.
std::string path_find_nocase(const std::string& path) { return path; }
