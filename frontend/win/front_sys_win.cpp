#include <windows.h>

#include "common/child.h"
#include "common/util.h"
#include "frontend/front_sys.h"

int front_sys_start_game(const std::string& exe, const std::string& folder) {
    sb cmd;
    arg_add(cmd, exe);
    std::wstring wcmd = u2w(cmd.view()), wexe = u2w(exe), wdir = u2w(folder);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The game is never put into our job, so it outlives us. When we run in
    // someone else's job, leave it where that job allows.
    for (DWORD extra : {DWORD(CREATE_BREAKAWAY_FROM_JOB), DWORD(0)}) {
        if (CreateProcessW(wexe.c_str(), wcmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | extra, nullptr,
                           wdir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return 0;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    return -1;
}

void front_sys_message(const std::string& text, bool error) {
    MessageBoxW(nullptr, u2w(text).c_str(), L"Tundrel", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
