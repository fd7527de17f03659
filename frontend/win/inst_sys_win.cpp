// The Windows side of the install support. An entry's kind comes from its
// find data, never from a handle: under Wine a handle's query hides the
// reparse point, and find data shows a Unix folder link as one (tag 0).
#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/inst_sys.h"

static bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

static inst_kind kind_of(DWORD attr, DWORD tag) {
    if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_is_link(true, tag)) return IK_LINK;
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? IK_DIR : IK_FILE;
}

static bool gone(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
           e == ERROR_BAD_NETPATH || e == ERROR_BAD_NET_NAME;
}

inst_kind inst_sys_kind(const std::string& path) {
    std::wstring w = path_long_form(path);
    if (w.empty() || w.find_first_of(L"*?", 4) != std::wstring::npos) return IK_NONE;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        return kind_of(fd.dwFileAttributes, fd.dwReserved0);
    }
    // A drive or share root has no find data of its own.
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return IK_NONE;
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return reparse_is_link(false, 0) ? IK_LINK : kind_of(attr, 0);
    return kind_of(attr, 0);
}

bool inst_sys_list(const std::string& dir, std::vector<inst_entry>& out) {
    out.clear();
    std::wstring pattern = path_long_form(dir);
    if (pattern.empty()) return false;
    if (!is_sep(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
        inst_entry e{w2u(fd.cFileName), kind_of(fd.dwFileAttributes, fd.dwReserved0), 0};
        if (e.kind == IK_FILE) e.size = int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        out.push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    bool ok = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return ok;
}

bool inst_sys_ieq(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    std::wstring wa = u2w(a), wb = u2w(b);
    if (wa.size() != wb.size()) return false;
    return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::string> inst_sys_known_folders() {
    static const KNOWNFOLDERID* const ids[] = {
        &FOLDERID_Desktop, &FOLDERID_Documents,   &FOLDERID_Downloads,    &FOLDERID_RoamingAppData, &FOLDERID_Programs,
        &FOLDERID_ProgramData, &FOLDERID_Public, &FOLDERID_UserProfiles, &FOLDERID_SkyDrive,
    };
    std::vector<std::string> v;
    for (const KNOWNFOLDERID* id : ids) {
        PWSTR p = nullptr;
        // Not verified: a folder on a server that does not answer must not
        // hold up the window.
        if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p && *p) v.push_back(w2u(p));
        CoTaskMemFree(p);
    }
    return v;
}

std::vector<std::string> inst_sys_system_folders() { return {}; }

unsigned long inst_sys_remove_file(const std::string& path) {
    std::wstring w = path_long_form(path);
    if (w.empty()) return ERROR_INVALID_NAME;
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(w.c_str())) return 0;
    DWORD e = GetLastError();
    return gone(e) ? 0 : e;
}

unsigned long inst_sys_remove_link(const std::string& path) {
    std::wstring w = path_long_form(path);
    if (w.empty()) return ERROR_INVALID_NAME;
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return gone(GetLastError()) ? 0 : GetLastError();
    bool ok = (attr & FILE_ATTRIBUTE_DIRECTORY) ? (RemoveDirectoryW(w.c_str()) || DeleteFileW(w.c_str()))
                                                : (DeleteFileW(w.c_str()) || RemoveDirectoryW(w.c_str()));
    return ok ? 0 : GetLastError();
}

unsigned long inst_sys_rmdir(const std::string& path) {
    std::wstring w = path_long_form(path);
    if (w.empty()) return ERROR_INVALID_NAME;
    if (RemoveDirectoryW(w.c_str())) return 0;
    DWORD e = GetLastError();
    return gone(e) ? 0 : e;
}

bool inst_sys_not_empty(unsigned long err) { return err == ERROR_DIR_NOT_EMPTY; }

unsigned long inst_sys_error() { return GetLastError(); }

void inst_sys_env(inst_env& env) {
    auto get = [](const char* name) { return env_nonempty(name).value_or(std::string()); };
    env.windows = env_nonempty("SystemRoot").value_or("C:\\Windows");
    env.program_files = get("ProgramFiles");
    env.program_files_x86 = get("ProgramFiles(x86)");
    env.program_w6432 = get("ProgramW6432");
    env.localappdata = get("LOCALAPPDATA");
    env.userprofile = get("USERPROFILE");
    env.system = inst_sys_system_folders();
    env.known = inst_sys_known_folders();
}

unsigned long inst_sys_copy_file(const std::string& from, const std::string& to) {
    std::wstring wf = path_long_form(from), wt = path_long_form(to);
    if (wf.empty() || wt.empty()) return ERROR_INVALID_NAME;
    // A scanner that holds a file for a moment is waited for, briefly.
    DWORD e = 0;
    for (int i = 0; i < 8; ++i) {
        if (CopyFileW(wf.c_str(), wt.c_str(), FALSE)) return 0;
        e = GetLastError();
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) return e;
        Sleep(250);
    }
    return e;
}
