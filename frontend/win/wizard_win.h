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
// The uninstall window for UN (page 4, then page 5); 0 when it closes.
int wiz_uninstall_window(int64_t cache_size);
// --ui-shot: pictures of every page in each theme; the exit code.
int wiz_ui_shot(const front_options& o);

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
