// The small window of --apply-update: a note, the status line and a bar
// while apply_steps runs on a worker thread.
#pragma once

#include <windows.h>

#include <string>

#include "frontend/win/ui_win.h"

// The update window for U: runs apply_steps on a worker thread and returns
// its result (0 or -1). Without a window (it could not be made) the steps
// run on this thread.
int upd_window(const std::string& version);

// A picture of the window for --ui-shot, mid-build, in that theme at dpi
// (0: the window's own): <folder>\<id>-<light|dark>-<dpi>.png. 0 on
// success; path gets the file's name either way.
int upd_window_shot(const std::string& folder, const char* id, bool dark, int dpi, std::string& path);

// ---- for the in-process tests ---------------------------------------------------
HWND upd_window_handle();
const ui_theme& upd_window_theme();
