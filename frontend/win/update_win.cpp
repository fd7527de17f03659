// The window of --apply-update. It cannot be closed while the update runs:
// an update ends with the old version or the new one, never halfway. The
// steps run on a worker thread whose lines arrive as posted messages; the
// worker's last message ends the loop with the failure flag.
#include "frontend/win/update_win.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/update.h"
#include "frontend/wizard.h"
#include "frontend/win/wizard_win.h"

namespace {

struct update_window {
    HWND win = nullptr, note = nullptr, status = nullptr, bar = nullptr;
    ui_theme theme;
    bool dark = false;
    int fixed_dpi = 0;   // --ui-dpi, for pictures
    bool shot = false;   // a picture: no system theme changes
    std::atomic<int> result{-1};
};
update_window V;

constexpr wchar_t CLASS_NAME[] = L"TundrelUpdate";
// The close box stays, greyed: without a system menu Windows draws no
// minimise box either.
constexpr DWORD STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr int CLIENT_W = 500, CLIENT_H = 96;

int px(int units) { return wiz_scale(units, V.theme.dpi); }

void layout() {
    struct {
        HWND h;
        int x, y, w, hh;
    } rows[] = {{V.note, 16, 12, 468, 20}, {V.status, 16, 38, 468, 20}, {V.bar, 16, 64, 468, 16}};
    for (auto& r : rows) {
        const int x0 = px(r.x), y0 = px(r.y);
        SetWindowPos(r.h, nullptr, x0, y0, px(r.x + r.w) - x0, px(r.y + r.hh) - y0, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void theme_controls() {
    ui_window_dark(V.win, V.dark);
    for (HWND h : {V.note, V.status}) {
        SendMessageW(h, WM_SETFONT, WPARAM(V.theme.font), FALSE);
        ui_control_theme(h, V.dark, UI_KIND_BUTTON);
    }
    ui_control_theme(V.bar, V.dark, UI_KIND_PROGRESS);
}

// The new fonts are given to the controls before the old ones go.
void retheme(bool dark, int dpi) {
    ui_theme old = V.theme;
    ui_theme_make(V.theme, dark, dpi);
    V.dark = dark;
    ui_app_dark(dark);
    theme_controls();
    layout();
    RedrawWindow(V.win, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ui_theme_free(old);
}

void set_text(HWND h, const std::string& text) { SetWindowTextW(h, u2w(text).c_str()); }

// One posted line and the lines queued behind it: the last progress line
// sets the bar and the status.
void on_lines(std::string* first) {
    double fraction = -1;
    std::string status;
    auto take = [&](std::string* line) {
        std::string text;
        const double f = parse_line(*line, &text);
        if (f >= 0 && line->rfind("progress ", 0) == 0) fraction = f, status = text;
        delete line;
    };
    take(first);
    MSG m;
    while (PeekMessageW(&m, V.win, JOB_MSG_LINE, JOB_MSG_LINE, PM_REMOVE)) take(reinterpret_cast<std::string*>(m.lParam));
    if (fraction < 0) return;
    SendMessageW(V.bar, PBM_SETPOS, WPARAM(int(std::min(fraction, 1.0) * 1000)), 0);
    set_text(V.status, status);
}

void paint(HDC dc) {
    RECT rc;
    GetClientRect(V.win, &rc);
    FillRect(dc, &rc, V.theme.br_window);
}

LRESULT CALLBACK wnd_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CLOSE:
        return 0;   // the update cannot be stopped halfway
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        paint(dc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(HDC(wp));
        return 0;
    case WM_CTLCOLORSTATIC:
        SetTextColor(HDC(wp), HWND(lp) == V.note ? V.theme.note : V.theme.text);
        SetBkColor(HDC(wp), V.theme.window);
        return LRESULT(V.theme.br_window);
    case WM_SETTINGCHANGE:
        if (!V.shot && lp && wcscmp(reinterpret_cast<const wchar_t*>(lp), L"ImmersiveColorSet") == 0) {
            const bool dark = ui_system_dark();
            if (dark != V.dark) retheme(dark, V.theme.dpi);
        }
        return 0;
    case WM_DPICHANGED:
        if (!V.fixed_dpi) {
            retheme(V.dark, HIWORD(wp));
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case JOB_MSG_LINE:
        on_lines(reinterpret_cast<std::string*>(lp));
        return 0;
    case JOB_MSG_END:
        PostQuitMessage(int(wp));
        return 0;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

bool create(const std::string& title) {
    static bool registered = false;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = wnd_proc;
        wc.hInstance = inst;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
        wc.lpszClassName = CLASS_NAME;
        if (!RegisterClassExW(&wc)) return false;
        registered = true;
    }
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    V.win = CreateWindowExW(0, CLASS_NAME, u2w(title).c_str(), STYLE, CW_USEDEFAULT, CW_USEDEFAULT, CLIENT_W, CLIENT_H,
                            nullptr, nullptr, inst, nullptr);
    if (!V.win) return false;
    const DWORD kid = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    V.note = CreateWindowExW(0, L"STATIC", u2w(UPD_WINDOW_NOTE).c_str(), kid | SS_LEFT | SS_NOPREFIX, 0, 0, 10, 10, V.win,
                             nullptr, inst, nullptr);
    V.status = CreateWindowExW(0, L"STATIC", L"Starting", kid | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0, 0,
                               10, 10, V.win, nullptr, inst, nullptr);
    V.bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", kid, 0, 0, 10, 10, V.win, nullptr, inst, nullptr);
    if (!V.note || !V.status || !V.bar) {
        DestroyWindow(V.win);
        V.win = nullptr;
        return false;
    }
    SendMessageW(V.bar, PBM_SETRANGE32, 0, 1000);
    if (HMENU sys = GetSystemMenu(V.win, FALSE)) EnableMenuItem(sys, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    ui_theme_make(V.theme, V.dark, V.fixed_dpi ? V.fixed_dpi : ui_dpi_for(V.win));
    ui_app_dark(V.dark);
    theme_controls();
    layout();
    ui_size_and_centre(V.win, px(CLIENT_W), px(CLIENT_H), V.theme.dpi, STYLE);
    return true;
}

void destroy() {
    if (V.win) DestroyWindow(V.win);
    V.win = V.note = V.status = V.bar = nullptr;
    ui_theme_free(V.theme);
}

DWORD WINAPI worker(void*) {
    const int r = apply_steps();
    V.result = r;
    // The window reads the lines before this: messages keep their order.
    while (!PostMessageW(V.win, JOB_MSG_END, WPARAM(r != 0), 0)) Sleep(5);
    return 0;
}

}  // namespace

int upd_window(const std::string& version) {
    V.shot = false;
    V.fixed_dpi = 0;
    V.dark = ui_system_dark();
    if (!create(upd_window_title(version))) {
        destroy();
        return apply_steps();
    }
    ShowWindow(V.win, SW_SHOW);
    UpdateWindow(V.win);
    const front_sink old_sink = J.sink;
    g_job_window = V.win;
    J.sink = post_line;
    V.result = -1;
    HANDLE t = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    if (!t) {
        J.sink = old_sink;
        destroy();
        return apply_steps();
    }
    MSG m;
    int failed = 1;
    for (;;) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            failed = int(m.wParam);
            break;
        }
        if (got < 0) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    J.sink = old_sink;
    g_job_window = nullptr;
    // Lines still queued hold strings of ours.
    while (PeekMessageW(&m, V.win, JOB_MSG_LINE, JOB_MSG_LINE, PM_REMOVE)) delete reinterpret_cast<std::string*>(m.lParam);
    destroy();
    const int r = V.result;
    return failed && r == 0 ? -1 : r;
}

int upd_window_shot(const std::string& folder, const char* id, bool dark, int dpi, std::string& path) {
    V.shot = true;
    V.fixed_dpi = dpi;
    V.dark = dark;
    const bool ok = create(upd_window_title("1.0.0"));
    if (ok) {
        // Mid-build: setup's compile line mapped into the update's share.
        const double f = 0.05 + 0.42 * 0.85;
        SendMessageW(V.bar, PBM_SETPOS, WPARAM(int(f * 1000)), 0);
        set_text(V.status, "Compiling the game (1,434 of 3,412 files)");
        wiz_pump_idle();
    }
    path = xprintf("%s%c%s-%s-%d.png", folder.c_str(), PATH_SEP, id, dark ? "dark" : "light",
                   ok ? V.theme.dpi : (dpi ? dpi : 96));
    const int r = ok ? ui_save_png(V.win, path) : -1;
    destroy();
    return r;
}

HWND upd_window_handle() { return V.win; }
const ui_theme& upd_window_theme() { return V.theme; }
