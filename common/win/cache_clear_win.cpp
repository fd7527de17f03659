// The Windows side of cache clearing: full and final paths, drive and share
// roots, the protected folders from the environment, and listing without
// following links or junctions.
#include <windows.h>

#include "common/cache_clear.h"
#include "common/sys.h"
#include "common/util.h"

const bool CC_SYS_NAMES_FOLD_CASE = true;

static bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// The text steps of normalising: no long-path prefix, backslashes, no
// trailing separator beyond "X:\".
static std::string norm_text(std::wstring w) {
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) w = L"\\\\" + w.substr(8);
    else if (w.rfind(L"\\\\?\\", 0) == 0) w = w.substr(4);
    while (w.size() > 3 && w.back() == L'\\') w.pop_back();
    return w2u(w);
}

std::optional<std::string> cc_sys_norm(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::wstring w = u2w(path);
    if (w.empty()) return std::nullopt;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0 || n > 32768) return std::nullopt;
    std::wstring full(n, L'\0');
    DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n || m > 32767) return std::nullopt;
    full.resize(m);
    std::string r = norm_text(full);
    if (r.empty()) return std::nullopt;
    return r;
}

// A normalised path as a file call takes it, past the MAX_PATH limit.
static std::wstring long_w(const std::string& norm) {
    std::wstring w = u2w(norm);
    if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
    if (w.size() >= 2 && w[1] == L':') {
        if (w.size() == 2) w += L'\\';
        return L"\\\\?\\" + w;
    }
    return w;
}

std::optional<std::string> cc_sys_final(const std::string& norm) {
    if (norm.empty()) return std::nullopt;
    auto f = path_final(norm);
    if (!f) return std::nullopt;
    std::string r = norm_text(u2w(*f));
    if (r.empty()) return std::nullopt;
    return r;
}

static bool drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool cc_sys_is_full(const std::string& p) {
    if (p.size() >= 3 && drive_letter(p[0]) && p[1] == ':' && path_is_sep(p[2])) return true;
    return p.size() >= 2 && path_is_sep(p[0]) && path_is_sep(p[1]);
}

bool cc_sys_is_root(const std::string& p) {
    if ((p.size() == 2 || p.size() == 3) && drive_letter(p[0]) && p[1] == ':' && (p.size() == 2 || p[2] == '\\'))
        return true;
    if (p.size() < 2 || p[0] != '\\' || p[1] != '\\') return false;
    // "\\server" or "\\server\share"
    size_t seps = 0;
    for (size_t i = 2; i < p.size(); ++i)
        if (p[i] == '\\') ++seps;
    return seps <= 1;
}

std::vector<std::string> cc_sys_protected() {
    std::vector<std::string> v;
    for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "SystemRoot", "ProgramFiles",
                             "ProgramFiles(x86)", "ProgramData", "PUBLIC"})
        if (auto val = env_nonempty(name)) v.push_back(*val);
    return v;
}

// The attributes alone do not tell: Wine shows a Unix link to a file as a
// plain file, so every entry also goes through the link test. One that
// cannot be tested keeps the kind its attributes give; rm_rf makes the same
// test and leaves it.
static cc_kind kind_of(link_kind link, DWORD a) {
    switch (link) {
    case LINK_FOLLOWED: return CCK_FOLLOWED;
    case LINK_SHOWN: return CCK_LINK;
    default: break;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return CCK_LINK;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? CCK_DIR : CCK_FILE;
}

cc_kind cc_sys_kind(const std::string& path) {
    auto n = cc_sys_norm(path);
    if (!n) return CCK_NONE;
    DWORD a = GetFileAttributesW(long_w(*n).c_str());
    return a == INVALID_FILE_ATTRIBUTES ? CCK_NONE : kind_of(link_test(*n), a);
}

bool cc_sys_list(const std::string& dir, std::vector<cc_entry>& out) {
    out.clear();
    auto n = cc_sys_norm(dir);
    if (!n) return false;
    std::wstring pattern = long_w(*n);
    if (!is_sep(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    std::vector<std::string> names;
    std::vector<DWORD> attrs;
    std::vector<int64_t> sizes;
    do {
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
        names.push_back(w2u(fd.cFileName));
        attrs.push_back(fd.dwFileAttributes);
        sizes.push_back(int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow));
    } while (FindNextFileW(h, &fd));
    if (GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    FindClose(h);
    std::vector<link_kind> links = link_test_entries(*n, names);
    for (size_t i = 0; i < names.size(); ++i) {
        cc_entry e{names[i], kind_of(links[i], attrs[i]), 0};
        if (e.kind == CCK_FILE) e.size = sizes[i];
        out.push_back(std::move(e));
    }
    return ok;
}

int cc_sys_rmdir(const std::string& path) {
    auto n = cc_sys_norm(path);
    if (!n) return -1;
    return RemoveDirectoryW(long_w(*n).c_str()) ? 0 : -1;
}

unsigned long cc_sys_error() { return GetLastError(); }
