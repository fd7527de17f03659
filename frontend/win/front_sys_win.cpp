#include <windows.h>

#include <vector>

#include "common/child.h"
#include "common/util.h"
#include "frontend/front_sys.h"

// The game gets the null device as its standard handles and inherits
// nothing else: it must not hold the front end's output open (a headless
// run piped into another program would not end until the game did).
static bool create_game(const std::wstring& exe, std::wstring& cmd, const std::wstring& dir, DWORD flags) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return false;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    HANDLE only[2] = {in, out};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attrs(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    if (size && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, only, sizeof only, nullptr, nullptr)) {
        si.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    bool ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    DWORD err = GetLastError();
    if (si.lpAttributeList) DeleteProcThreadAttributeList(list);
    CloseHandle(in);
    CloseHandle(out);
    if (ok) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    SetLastError(err);
    return ok;
}

int front_sys_start_game(const std::string& exe, const std::string& folder) {
    sb cmd;
    arg_add(cmd, exe);
    std::wstring wcmd = u2w(cmd.view()), wexe = u2w(exe), wdir = u2w(folder);
    // The game is never put into our job, so it outlives us. When we run in
    // someone else's job that forbids leaving it, it stays there.
    for (DWORD extra : {DWORD(CREATE_BREAKAWAY_FROM_JOB), DWORD(0)}) {
        if (create_game(wexe, wcmd, wdir, CREATE_NO_WINDOW | extra)) return 0;
        if (GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    return -1;
}

void front_sys_message(const std::string& text, bool error) {
    MessageBoxW(nullptr, u2w(text).c_str(), L"Tundrel", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
