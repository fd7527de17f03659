// Windows: waiting for a process by its id, the write-open test that tells
// a running program, and the command interpreter that deletes the
// uninstall's temporary copy after it has ended.
#include <windows.h>

#include "common/util.h"
#include "frontend/upd_sys.h"

bool upd_sys_pid_wait(unsigned long pid, int64_t ms) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;   // no such process
    DWORD r = WaitForSingleObject(h, ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(ms));
    CloseHandle(h);
    return r != WAIT_TIMEOUT;
}

// A read open succeeds on a running program (under Wine even without
// sharing); a write open does not.
bool upd_sys_in_use(const std::string& path) {
    std::wstring w = u2w(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION) return true;
    if (e != ERROR_ACCESS_DENIED) return false;
    DWORD attrs = GetFileAttributesW(w.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_READONLY);
}

// Each step is retried while the copy still runs: a program's file can't be
// deleted before it has ended, and its folder not before the file is gone.
// The retries are bracketed whole: what follows an unbracketed "if" would
// become part of it.
std::string un_remove_self_line(const std::string& folder, const std::string& exe) {
    const std::string wait = "ping -n 3 127.0.0.1 >nul";
    const std::string del = "del /f /q \"" + exe + "\"";
    const std::string rd = "rd \"" + folder + "\"";
    std::string line = wait + " & " + del;
    for (int i = 0; i < 8; ++i) line += " & (if exist \"" + exe + "\" (" + wait + " & " + del + "))";
    line += " & " + rd;
    for (int i = 0; i < 3; ++i) line += " & (if exist \"" + folder + "\" (" + wait + " & " + rd + "))";
    return line;
}

bool un_sys_remove_self(const std::string& folder, const std::string& exe) {
    wchar_t sysdir[MAX_PATH];
    UINT n = GetSystemDirectoryW(sysdir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wstring cmd_exe = std::wstring(sysdir) + L"\\cmd.exe";
    std::wstring cmd = L"\"" + cmd_exe + L"\" /d /c " + u2w(un_remove_self_line(folder, exe));
    std::wstring dir = u2w(path_dir(folder));
    for (DWORD extra : {DWORD(CREATE_BREAKAWAY_FROM_JOB), DWORD(0)}) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(cmd_exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | extra, nullptr,
                           dir.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return true;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    return false;
}

std::string un_sys_temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::string d = n > 0 && n <= MAX_PATH + 1 ? w2u(std::wstring_view(buf, n)) : std::string();
    while (d.size() > 3 && path_is_sep(d.back())) d.pop_back();
    return d;
}

std::string upd_sys_self_path() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    return n > 0 && n < buf.size() ? w2u(std::wstring_view(buf.data(), n)) : std::string();
}
