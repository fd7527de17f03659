// The worker side of a wizard job: run_job on its own thread, each line
// posted to the window, then the exit code.
#include <windows.h>

#include "frontend/front.h"
#include "frontend/win/wizard_win.h"

HWND g_job_window = nullptr;
std::atomic<bool> g_update_running{false};
void (*g_post_install)() = nullptr;

// A thread's message queue holds 10,000 posted messages at most: a setup
// that prints faster than the window appends waits here instead of losing
// lines.
void post_line(const std::string& line) {
    auto* copy = new std::string(line);
    while (!PostMessageW(g_job_window, WIZ_MSG_LINE, 0, LPARAM(copy))) {
        if (!IsWindow(g_job_window)) {
            delete copy;
            return;
        }
        Sleep(1);
    }
}

DWORD WINAPI job_thread(void*) {
    J.sink = post_line;
    int code = run_job();
    while (!PostMessageW(g_job_window, WIZ_MSG_JOB_END, WPARAM(code), 0) && IsWindow(g_job_window)) Sleep(1);
    return 0;
}
