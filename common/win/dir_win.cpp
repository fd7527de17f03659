// Folder listings for Windows.
#include <windows.h>

#include <algorithm>

#include "common/util.h"

// The link test comes first because a link to a folder carries the directory attribute too and
// would otherwise be listed as a folder. A reparse point that reparse_is_link rejects falls
// through to the ordinary tests.
static entry_kind kind_of(const WIN32_FIND_DATAW& fd) {
    const DWORD a = fd.dwFileAttributes;
    // Find data carries the reparse tag; Wine shows Unix folder links as
    // reparse points with tag 0.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_is_link(true, fd.dwReserved0)) return entry_kind::link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return entry_kind::dir;
    return (a & FILE_ATTRIBUTE_DEVICE) ? entry_kind::other : entry_kind::file;
}

// Gives bare names without "." and "..", in UTF-8 byte order, so "B" sorts before "a". A path that
// can't be converted or a search that can't start gives nullopt, not an empty list.
std::optional<std::vector<dir_item>> dir_list(const std::string& folder) {
    std::wstring w = path_long_form(folder);
    if (w.empty()) return std::nullopt;
    // A drive root already ends in a backslash, so one is added only where missing: "C:\dir" is
    // searched as "C:\dir\*".
    if (w.back() != L'\\') w += L'\\';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((w + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<dir_item> out;
    do {
        std::string name = w2u(fd.cFileName);
        if (name == "." || name == "..") continue;
        out.push_back({name, kind_of(fd)});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end(), [](const dir_item& a, const dir_item& b) { return a.name < b.name; });
    return out;
}

// The open follows links, so the result is the place where the whole chain ends, not the text
// stored in the link. A link whose target is gone gives nullopt. The "\\?\" prefix stays on,
// unlike in path_final.
std::optional<std::string> link_target(const std::string& path) {
    std::wstring w = path_long_form(path);
    if (w.empty()) return std::nullopt;
    // Access 0 is enough to ask for the name, and a folder can't be opened without
    // FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buf(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return w2u(buf);
}

std::optional<std::string> path_final(const std::string& path) {
    std::wstring w = path_long_form(path);
    if (w.empty()) return std::nullopt;
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small, n is the size needed with the terminator. If 300 are needed,
    // the buffer grows to 301 and the second call returns 299.
    if (n >= buf.size() && n <= 32768) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    // The UNC form is tested first because it also starts with "\\?\": "\\?\UNC\srv\share" becomes
    // "\\srv\share", while "\\?\C:\x" becomes "C:\x".
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
    return w2u(buf);
}

// Volume serial and file index of an existing file, or false.
static bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    std::wstring w = path_long_form(path);
    if (w.empty()) return false;
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

// Two hard links to one file count as the same, and links are followed. If either path can't be
// opened the answer is false, even for two equal strings.
bool same_file_u(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}
