// Tundrel.exe's entry. A GUI program has no console; --check and --headless
// started from one write to that console (when the caller gave no standard
// output of its own, such as a pipe or a file).
#include <windows.h>

#include <cstdio>

#include "common/sys.h"
#include "frontend/front.h"
#include "frontend/front_sys.h"
#include "frontend/win/wizard_win.h"

static bool wants_console(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--check" || a == "--headless" || a == "--ui-shot") return true;
    return false;
}

static void attach_parent_console() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    freopen("CONOUT$", "w", stdout);
    freopen("CONOUT$", "w", stderr);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string> args = sys_args(0, nullptr);
    if (wants_console(args)) attach_parent_console();
    sys_init_process();
    g_front_message = front_sys_message;
    g_front_wizard = run_window;
    g_front_ui_shot = wiz_ui_shot;
    front_start(exe_dir());
    int rc = front_main(args);
    fflush(stdout);
    fflush(stderr);
    return rc;
}
