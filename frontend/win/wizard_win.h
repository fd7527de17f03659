// The wizard window: setup's pages, the job's messages, the screenshot mode.
// The rules it applies are frontend/wizard.h's; this is only the Win32 side.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "frontend/front.h"
#include "frontend/wizard.h"
#include "frontend/win/ui_win.h"

// The wizard role: runs the window until it closes; the exit code.
int run_window(const front_options& o);
// --ui-shot: pictures of every page in each theme; the exit code.
int wiz_ui_shot(const front_options& o);

// ---- the job's side, running on the worker thread ------------------------------------
// (The running job's thread and its line poster; the window receives their
// messages WIZ_MSG_LINE and WIZ_MSG_JOB_END.)
extern HWND g_job_window;
extern std::atomic<bool> g_update_running;
DWORD WINAPI job_thread(void*);
void post_line(const std::string& line);
// After a successful job: the Installed-apps entry and shortcuts. Set by the
// install support when it is there; null: nothing is registered.
extern void (*g_post_install)();

// ---- for the in-process tests ---------------------------------------------------------
HWND wiz_window();
HWND wiz_control(int control);
wiz_state& wiz_current();
const ui_theme& wiz_theme();
// Creates the setup window for the current S (not shown by run_window's loop).
bool wiz_open(const front_options& o, bool screenshot);
void wiz_close();
// Dispatches messages until 40 waits of 10 ms in a row found none.
void wiz_pump_idle();
// Shows the state's page in the window (after a test changed it).
void wiz_apply();
