// Tundrel.exe's entry. A GUI program has no console; --check and --headless
// started from one write to that console (when the caller gave no standard
// output of its own, such as a pipe or a file).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/sys.h"
#include "frontend/front.h"
#include "frontend/front_sys.h"
#include "frontend/uninstall.h"
#include "frontend/update.h"
#include "frontend/win/update_win.h"
#include "frontend/win/wizard_win.h"

// A standard output the caller gave us: a console, a pipe or a file. A GUI
// program started without one holds no handle, or a handle value that
// names nothing here.
static bool has_stdout() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return false;
    SetLastError(NO_ERROR);
    return GetFileType(out) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

static bool wants_console(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--check" || a == "--headless" || a == "--ui-shot") return true;
    return false;
}

static HANDLE g_console = INVALID_HANDLE_VALUE;

static void hout_console(std::string_view text) {
    while (!text.empty()) {
        DWORD n = 0;
        if (!WriteFile(g_console, text.data(), DWORD(std::min<size_t>(text.size(), 1 << 16)), &n, nullptr) || !n)
            return;
        text.remove_prefix(n);
    }
}

// The headless output goes to the parent's console. The C runtime's stdout
// of a program started without one cannot be reopened (its stream has no
// file), so the output is written to the console's handle.
static void attach_parent_console() {
    if (has_stdout()) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    g_console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (g_console == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_OUTPUT_HANDLE, g_console);
    SetStdHandle(STD_ERROR_HANDLE, g_console);
    g_hout = hout_console;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string> args = sys_args(0, nullptr);
    if (wants_console(args)) attach_parent_console();
    sys_init_process();
    g_front_message = front_sys_message;
    g_front_wizard = run_window;
    g_front_ui_shot = wiz_ui_shot;
    g_un_window = wiz_uninstall_window;
    g_upd_window = upd_window;
    front_start(exe_dir());
    int rc = front_main(args);
    fflush(stdout);
    fflush(stderr);
    return rc;
}
