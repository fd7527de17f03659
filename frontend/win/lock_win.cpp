// One job per install: a named mutex in the session's namespace, and the
// window a job posts its lines to.
#include <windows.h>

#include "common/util.h"
#include "frontend/reg_sys.h"

std::string lock_sys_upper(const std::string& s) {
    std::wstring w = u2w(s);
    if (w.empty()) return s;
    std::wstring up(w.size(), L'\0');
    // Upper-casing one unit at a time, as the ordinal comparison that
    // ignores case does.
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.c_str(), int(w.size()), up.data(), int(up.size()),
                          nullptr, nullptr, 0);
    if (n <= 0) return s;
    up.resize(size_t(n));
    return w2u(up);
}

inst_lock lock_sys_take(const std::string& name, const std::string&, int wait_ms) {
    inst_lock l;
    HANDLE h = CreateMutexW(nullptr, FALSE, u2w(name).c_str());
    if (!h) return l;
    DWORD r = WaitForSingleObject(h, wait_ms < 0 ? INFINITE : DWORD(wait_ms));
    // An abandoned mutex is ours now: its holder died without letting go.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) l.handle = h;
    else CloseHandle(h);
    return l;
}

void lock_sys_release(inst_lock& l) {
    if (!l.handle) return;
    ReleaseMutex(l.handle);
    CloseHandle(l.handle);
    l.handle = nullptr;
}

post_result post_sys(void* window, unsigned msg, uintptr_t wparam, intptr_t lparam) {
    // No window: a post would go to this thread's own queue, unseen.
    if (!window) return POST_GONE;
    if (PostMessageW(static_cast<HWND>(window), msg, wparam, lparam)) return POST_OK;
    // A thread's queue holds at most 10,000 posted messages; only a window
    // that is gone is final.
    return IsWindow(static_cast<HWND>(window)) ? POST_FULL : POST_GONE;
}
