// The window theme: colours, brushes and fonts for one theme at one DPI, the
// dark title bar and controls, DPI queries, the owner-drawn check boxes,
// radios and buttons, and pictures of a window as PNG.
#pragma once

#include <windows.h>

#include <string>

struct ui_theme {
    bool dark = false;
    int dpi = 96;
    COLORREF window = 0, band = 0, separator = 0, text = 0, note = 0, title = 0, edit_bg = 0, edit_text = 0,
             accent = 0, accent_text = 0, error = 0, box_border = 0, box_fill = 0, disabled = 0;
    HBRUSH br_window = nullptr, br_band = nullptr, br_edit = nullptr;
    HFONT font = nullptr, font_title = nullptr, font_semibold = nullptr;
};

void ui_theme_make(ui_theme& t, bool dark, int dpi);
void ui_theme_free(ui_theme& t);

// The undocumented and newer system entries, looked up once per process.
// Tests replace them to check which are called on which build.
struct ui_sys_entries {
    DWORD build = 0;   // the system's build number, from ntdll
    int(WINAPI* set_preferred_app_mode)(int) = nullptr;          // uxtheme #135
    void(WINAPI* flush_menu_themes)() = nullptr;                 // uxtheme #104
    BOOL(WINAPI* allow_dark_for_window)(HWND, BOOL) = nullptr;   // uxtheme #133
    HRESULT(WINAPI* dwm_set_attribute)(HWND, DWORD, LPCVOID, DWORD) = nullptr;
    UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
    BOOL(WINAPI* adjust_rect_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
    HRESULT(WINAPI* set_window_theme)(HWND, LPCWSTR, LPCWSTR) = nullptr;
};
ui_sys_entries& ui_sys();
// The entries as the system has them (what ui_sys starts from).
ui_sys_entries ui_sys_lookup();

bool ui_system_dark();
void ui_app_dark(bool dark);
void allow_dark(HWND window, bool dark);
void ui_window_dark(HWND window, bool dark);
enum { UI_KIND_BUTTON = 0, UI_KIND_EDIT = 1, UI_KIND_READONLY = 2, UI_KIND_PROGRESS = 3 };
void ui_control_theme(HWND control, bool dark, int kind);
int ui_dpi_for(HWND window);
int ui_px(const ui_theme& t, int units);
// Sizes a window of that style so that its client area is client_w by
// client_h pixels at dpi, centred on the work area of its monitor.
void ui_size_and_centre(HWND window, int client_w, int client_h, int dpi, DWORD style);

void ui_draw_check(const DRAWITEMSTRUCT* item, const ui_theme& t, bool ticked, bool radio);
void ui_draw_button(const DRAWITEMSTRUCT* item, const ui_theme& t, bool default_button);

// The window's client area with every visible child, alpha 255; 0 on success.
int ui_save_png(HWND window, const std::string& path);
