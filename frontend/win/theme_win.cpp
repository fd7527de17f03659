// Light and dark themes, DPI, the owner-drawn controls and window pictures.
//
// Dark mode for a desktop program goes through undocumented uxtheme entries
// reached by ordinal; they exist only from certain Windows 10 builds on, so
// each call is gated by the build number that ntdll reports (the documented
// version calls lie to programs without a manifest entry for the release).
// All of them sit in one table so a test can fake them.
#include <windows.h>

#include <objbase.h>
#include <uxtheme.h>
#include <wincodec.h>

#include <algorithm>
#include <vector>

#include "common/util.h"
#include "frontend/win/ui_win.h"

namespace {

HMODULE system_library(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <class F>
F entry(HMODULE m, const char* name) {
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

DWORD ntdll_build() {
    using get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto fn = entry<get_version>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    return fn && fn(&v) == 0 ? v.dwBuildNumber : 0;
}

}  // namespace

ui_sys_entries ui_sys_lookup() {
    ui_sys_entries e;
    e.build = ntdll_build();
    HMODULE ux = system_library(L"uxtheme.dll");
    e.set_preferred_app_mode = entry<int(WINAPI*)(int)>(ux, MAKEINTRESOURCEA(135));
    e.flush_menu_themes = entry<void(WINAPI*)()>(ux, MAKEINTRESOURCEA(104));
    e.allow_dark_for_window = entry<BOOL(WINAPI*)(HWND, BOOL)>(ux, MAKEINTRESOURCEA(133));
    e.set_window_theme = entry<HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR)>(ux, "SetWindowTheme");
    e.dwm_set_attribute =
        entry<HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD)>(system_library(L"dwmapi.dll"), "DwmSetWindowAttribute");
    HMODULE user = GetModuleHandleW(L"user32.dll");
    e.dpi_for_window = entry<UINT(WINAPI*)(HWND)>(user, "GetDpiForWindow");
    e.adjust_rect_for_dpi = entry<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>(user, "AdjustWindowRectExForDpi");
    return e;
}

ui_sys_entries& ui_sys() {
    static ui_sys_entries e = ui_sys_lookup();
    return e;
}

// ---- the theme record --------------------------------------------------------------

namespace {

struct colour_row {
    COLORREF ui_theme::*field;
    COLORREF dark, light;
};
const colour_row COLOURS[] = {
    {&ui_theme::window, RGB(0x20, 0x20, 0x20), RGB(0xFF, 0xFF, 0xFF)},
    {&ui_theme::band, RGB(0x2B, 0x2B, 0x2B), RGB(0xF3, 0xF3, 0xF3)},
    {&ui_theme::separator, RGB(0x3C, 0x3C, 0x3C), RGB(0xDF, 0xDF, 0xDF)},
    {&ui_theme::text, RGB(0xF2, 0xF2, 0xF2), RGB(0x1A, 0x1A, 0x1A)},
    {&ui_theme::note, RGB(0xB0, 0xB0, 0xB0), RGB(0x60, 0x60, 0x60)},
    {&ui_theme::title, RGB(0xFF, 0xFF, 0xFF), RGB(0x00, 0x33, 0x99)},
    {&ui_theme::edit_bg, RGB(0x19, 0x19, 0x19), RGB(0xFF, 0xFF, 0xFF)},
    {&ui_theme::edit_text, RGB(0xEB, 0xEB, 0xEB), RGB(0x1A, 0x1A, 0x1A)},
    {&ui_theme::accent, RGB(0x60, 0xCD, 0xFF), RGB(0x00, 0x5F, 0xB8)},
    {&ui_theme::accent_text, RGB(0x00, 0x00, 0x00), RGB(0xFF, 0xFF, 0xFF)},
    {&ui_theme::error, RGB(0xFF, 0x99, 0xA4), RGB(0xC4, 0x2B, 0x1C)},
    {&ui_theme::box_border, RGB(0xC8, 0xC8, 0xC8), RGB(0x76, 0x76, 0x76)},
    {&ui_theme::box_fill, RGB(0x2D, 0x2D, 0x2D), RGB(0xFF, 0xFF, 0xFF)},
    {&ui_theme::disabled, RGB(0x78, 0x78, 0x78), RGB(0xA0, 0xA0, 0xA0)},
};

HFONT segoe(int points, int dpi, int weight) {
    return CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

}  // namespace

void ui_theme_make(ui_theme& t, bool dark, int dpi) {
    t = ui_theme{};
    t.dark = dark;
    t.dpi = dpi;
    for (const colour_row& c : COLOURS) t.*c.field = dark ? c.dark : c.light;
    t.br_window = CreateSolidBrush(t.window);
    t.br_band = CreateSolidBrush(t.band);
    t.br_edit = CreateSolidBrush(t.edit_bg);
    t.font = segoe(9, dpi, FW_NORMAL);
    t.font_title = segoe(12, dpi, FW_NORMAL);
    t.font_semibold = segoe(9, dpi, FW_SEMIBOLD);
}

void ui_theme_free(ui_theme& t) {
    for (HBRUSH b : {t.br_window, t.br_band, t.br_edit})
        if (b) DeleteObject(b);
    for (HFONT f : {t.font, t.font_title, t.font_semibold})
        if (f) DeleteObject(f);
    t = ui_theme{};
}

int ui_px(const ui_theme& t, int units) { return MulDiv(units, t.dpi, 96); }

// ---- the system's dark mode ----------------------------------------------------------

bool ui_system_dark() {
    DWORD value = 1, size = sizeof value, type = 0;
    LONG r = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                          L"AppsUseLightTheme", RRF_RT_REG_DWORD, &type, &value, &size);
    return r == ERROR_SUCCESS && value == 0;
}

void ui_app_dark(bool dark) {
    const ui_sys_entries& e = ui_sys();
    // 104 refreshes what 135 set. Without 135 (Wine) ordinal 104 is some
    // other function, and calling it with no arguments has crashed.
    if (e.build < 18362 || !e.set_preferred_app_mode) return;
    e.set_preferred_app_mode(dark ? 2 : 3);   // force dark, force light
    if (e.flush_menu_themes) e.flush_menu_themes();
}

void allow_dark(HWND window, bool dark) {
    const ui_sys_entries& e = ui_sys();
    if (e.build >= 17763 && e.allow_dark_for_window) e.allow_dark_for_window(window, dark);
}

void ui_window_dark(HWND window, bool dark) {
    allow_dark(window, dark);
    const ui_sys_entries& e = ui_sys();
    if (!e.dwm_set_attribute) return;
    BOOL on = dark;
    // 20 is the attribute's number from Windows 10 20H1 on; earlier builds
    // knew it as 19.
    if (FAILED(e.dwm_set_attribute(window, 20, &on, sizeof on))) e.dwm_set_attribute(window, 19, &on, sizeof on);
}

void ui_control_theme(HWND control, bool dark, int kind) {
    allow_dark(control, dark);
    const ui_sys_entries& e = ui_sys();
    if (e.set_window_theme) {
        if (kind == UI_KIND_BUTTON || kind == UI_KIND_READONLY)
            e.set_window_theme(control, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr);
        else if (kind == UI_KIND_EDIT)
            e.set_window_theme(control, dark ? L"DarkMode_CFD" : nullptr, nullptr);
    }
    SendMessageW(control, WM_THEMECHANGED, 0, 0);
}

int ui_dpi_for(HWND window) {
    const ui_sys_entries& e = ui_sys();
    UINT dpi = e.dpi_for_window && window ? e.dpi_for_window(window) : 0;
    if (dpi) return int(dpi);
    HDC dc = GetDC(nullptr);
    int v = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return v > 0 ? v : 96;
}

void ui_size_and_centre(HWND window, int client_w, int client_h, int dpi, DWORD style) {
    RECT r{0, 0, client_w, client_h};
    const ui_sys_entries& e = ui_sys();
    if (!e.adjust_rect_for_dpi || !e.adjust_rect_for_dpi(&r, style, FALSE, 0, UINT(dpi)))
        AdjustWindowRectEx(&r, style, FALSE, 0);
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& wa = mi.rcWork;
    const LONG x = wa.left + std::max(0L, (wa.right - wa.left - w) / 2);
    const LONG y = wa.top + std::max(0L, (wa.bottom - wa.top - h) / 2);
    SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    // Under Wine the per-DPI frame is sized for the DPI asked while the frame
    // drawn keeps the system's: the client area ends up what was measured,
    // so the difference is taken off.
    RECT c;
    GetClientRect(window, &c);
    const int dw = client_w - c.right, dh = client_h - c.bottom;
    if (dw || dh) SetWindowPos(window, nullptr, 0, 0, w + dw, h + dh, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

// ---- owner-drawn controls ---------------------------------------------------------------

namespace {

COLORREF mix(COLORREF a, COLORREF b, int percent_b) {
    auto m = [&](int x, int y) { return (x * (100 - percent_b) + y * percent_b) / 100; };
    return RGB(m(GetRValue(a), GetRValue(b)), m(GetGValue(a), GetGValue(b)), m(GetBValue(a), GetBValue(b)));
}

// The brush the parent paints a button's surroundings with.
HBRUSH parent_brush(const DRAWITEMSTRUCT* it, const ui_theme& t) {
    HBRUSH b = reinterpret_cast<HBRUSH>(
        SendMessageW(GetParent(it->hwndItem), WM_CTLCOLORBTN, WPARAM(it->hDC), LPARAM(it->hwndItem)));
    return b ? b : t.br_window;
}

std::wstring control_text(HWND w) {
    int n = GetWindowTextLengthW(w);
    std::wstring s(size_t(n) + 1, L'\0');
    s.resize(size_t(GetWindowTextW(w, s.data(), n + 1)));
    return s;
}

bool shows_focus(const DRAWITEMSTRUCT* it) { return (it->itemState & ODS_FOCUS) && !(it->itemState & ODS_NOFOCUSRECT); }

struct gdi_bitmap {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr, old = nullptr;
    gdi_bitmap(HDC like, int w, int h) {
        dc = CreateCompatibleDC(like);
        bmp = CreateCompatibleBitmap(like, w, h);
        old = HBITMAP(SelectObject(dc, bmp));
    }
    ~gdi_bitmap() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

// The box, drawn four times as large and scaled down for smooth edges.
void draw_box(HDC dc, int x, int y, int size, const ui_theme& t, COLORREF behind, bool ticked, bool radio,
              bool enabled) {
    const int big = size * 4;
    gdi_bitmap b(dc, big, big);
    HBRUSH back = CreateSolidBrush(behind);
    RECT all{0, 0, big, big};
    FillRect(b.dc, &all, back);
    DeleteObject(back);
    COLORREF fill, edge;
    int edge_w;
    if (ticked) {
        fill = edge = enabled ? t.accent : t.disabled;
        edge_w = 4;
    } else {
        fill = enabled ? t.box_fill : t.window;
        edge = enabled ? t.box_border : t.disabled;
        edge_w = t.dpi >= 144 ? 8 : 4;
    }
    HPEN pen = CreatePen(PS_INSIDEFRAME, edge_w, edge);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ op = SelectObject(b.dc, pen), ob = SelectObject(b.dc, brush);
    if (radio) Ellipse(b.dc, 0, 0, big, big);
    else RoundRect(b.dc, 0, 0, big, big, big / 4, big / 4);
    SelectObject(b.dc, op);
    SelectObject(b.dc, ob);
    DeleteObject(pen);
    DeleteObject(brush);
    if (ticked) {
        HBRUSH mark_brush = CreateSolidBrush(t.accent_text);
        if (radio) {
            const int in = big * 3 / 10;
            HPEN none = CreatePen(PS_NULL, 0, 0);
            HGDIOBJ p2 = SelectObject(b.dc, none), b2 = SelectObject(b.dc, mark_brush);
            Ellipse(b.dc, in, in, big - in, big - in);
            SelectObject(b.dc, p2);
            SelectObject(b.dc, b2);
            DeleteObject(none);
        } else {
            const int w = size < 12 ? 2 : big / 9;
            HPEN mark = CreatePen(PS_SOLID, w, t.accent_text);
            HGDIOBJ p2 = SelectObject(b.dc, mark);
            POINT pts[3] = {{big * 24 / 100, big * 52 / 100}, {big * 42 / 100, big * 70 / 100}, {big * 77 / 100, big * 32 / 100}};
            Polyline(b.dc, pts, 3);
            SelectObject(b.dc, p2);
            DeleteObject(mark);
        }
        DeleteObject(mark_brush);
    }
    int old_mode = SetStretchBltMode(dc, HALFTONE);
    POINT org;
    SetBrushOrgEx(dc, 0, 0, &org);
    StretchBlt(dc, x, y, size, size, b.dc, 0, 0, big, big, SRCCOPY);
    SetStretchBltMode(dc, old_mode);
}

}  // namespace

void ui_draw_check(const DRAWITEMSTRUCT* it, const ui_theme& t, bool ticked, bool radio) {
    HDC dc = it->hDC;
    RECT rc = it->rcItem;
    HBRUSH bg = parent_brush(it, t);
    FillRect(dc, &rc, bg);
    LOGBRUSH lb{};
    GetObjectW(bg, sizeof lb, &lb);
    const bool enabled = !(it->itemState & ODS_DISABLED);
    const int box = ui_px(t, 16), gap = ui_px(t, 8);
    HGDIOBJ old_font = SelectObject(dc, HFONT(SendMessageW(it->hwndItem, WM_GETFONT, 0, 0)));
    std::wstring text = control_text(it->hwndItem);
    RECT tr{rc.left + box + gap, rc.top, rc.right, rc.bottom};
    RECT measure = tr;
    DrawTextW(dc, text.c_str(), int(text.size()), &measure, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    const int th = measure.bottom - measure.top, ih = rc.bottom - rc.top;
    if (th < ih) tr.top += (ih - th) / 2;
    tr.bottom = tr.top + th;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const int line = tm.tmHeight > 0 ? tm.tmHeight : box;
    draw_box(dc, rc.left, tr.top + (line - box) / 2, box, t, lb.lbColor, ticked, radio, enabled);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, enabled ? t.text : t.disabled);
    DrawTextW(dc, text.c_str(), int(text.size()), &tr, DT_WORDBREAK | DT_NOPREFIX);
    if (shows_focus(it)) {
        RECT fr{tr.left - 2, tr.top, std::min<LONG>(tr.left + (measure.right - measure.left) + 2, rc.right), tr.bottom};
        SetTextColor(dc, t.text);
        SetBkColor(dc, lb.lbColor);
        DrawFocusRect(dc, &fr);
    }
    SelectObject(dc, old_font);
}

void ui_draw_button(const DRAWITEMSTRUCT* it, const ui_theme& t, bool default_button) {
    HDC dc = it->hDC;
    RECT rc = it->rcItem;
    FillRect(dc, &rc, parent_brush(it, t));
    const bool enabled = !(it->itemState & ODS_DISABLED), pressed = it->itemState & ODS_SELECTED;
    COLORREF fill, edge, label;
    if (default_button && enabled) {
        fill = edge = pressed ? mix(t.accent, RGB(0, 0, 0), 20) : t.accent;
        label = t.accent_text;
    } else if (t.dark) {
        fill = pressed ? RGB(0x28, 0x28, 0x28) : RGB(0x37, 0x37, 0x37);
        edge = RGB(0x4B, 0x4B, 0x4B);
        label = enabled ? t.text : t.disabled;
    } else {
        fill = pressed ? RGB(0xEB, 0xEB, 0xEB) : RGB(0xFD, 0xFD, 0xFD);
        edge = RGB(0xD0, 0xD0, 0xD0);
        label = enabled ? t.text : t.disabled;
    }
    HPEN pen = CreatePen(PS_INSIDEFRAME, std::max(1, ui_px(t, 1)), edge);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, brush);
    const int r = ui_px(t, 8);
    RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, r, r);
    SelectObject(dc, op);
    SelectObject(dc, ob);
    DeleteObject(pen);
    DeleteObject(brush);
    HGDIOBJ old_font = SelectObject(dc, HFONT(SendMessageW(it->hwndItem, WM_GETFONT, 0, 0)));
    std::wstring text = control_text(it->hwndItem);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, label);
    DrawTextW(dc, text.c_str(), int(text.size()), &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (shows_focus(it)) {
        RECT fr = rc;
        InflateRect(&fr, -ui_px(t, 3), -ui_px(t, 3));
        SetTextColor(dc, label);
        SetBkColor(dc, fill);
        DrawFocusRect(dc, &fr);
    }
    SelectObject(dc, old_font);
}

// ---- pictures ---------------------------------------------------------------------------

namespace {

const CLSID CLSID_WIC_FACTORY = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
const GUID GUID_PNG = {0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
const GUID GUID_BGRA32 = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};

template <class T>
struct com_ptr {
    T* p = nullptr;
    ~com_ptr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

int write_png(const std::string& path, const uint8_t* bgra, int w, int h) {
    com_ptr<IWICImagingFactory> f;
    if (FAILED(CoCreateInstance(CLSID_WIC_FACTORY, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(f.out()))))
        return -1;
    com_ptr<IWICStream> s;
    com_ptr<IWICBitmapEncoder> enc;
    com_ptr<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID fmt = GUID_BGRA32;
    const UINT stride = UINT(w) * 4;
    bool ok = SUCCEEDED(f->CreateStream(s.out())) &&
              SUCCEEDED(s->InitializeFromFilename(u2w(path).c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(f->CreateEncoder(GUID_PNG, nullptr, enc.out())) &&
              SUCCEEDED(enc->Initialize(s.p, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(enc->CreateNewFrame(frame.out(), nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(UINT(w), UINT(h))) && SUCCEEDED(frame->SetPixelFormat(&fmt)) &&
              IsEqualGUID(fmt, GUID_BGRA32) &&
              SUCCEEDED(frame->WritePixels(UINT(h), stride, stride * UINT(h), const_cast<BYTE*>(bgra))) &&
              SUCCEEDED(frame->Commit()) && SUCCEEDED(enc->Commit());
    return ok ? 0 : -1;
}

// Each visible child prints itself into a bitmap of its own, which is then
// copied to the child's offset, the bottom of the z-order first. (Printing
// straight into the big bitmap with a moved origin does not work: the
// controls clip to their client rectangle taken as device coordinates.)
void print_children(HWND parent, HDC dc, HWND top) {
    HWND first = GetWindow(parent, GW_CHILD);
    for (HWND c = first ? GetWindow(first, GW_HWNDLAST) : nullptr; c; c = GetWindow(c, GW_HWNDPREV)) {
        // The control's own flag: a window printed while hidden is pictured
        // as it would show.
        if (!(GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT wr, cr;
        GetWindowRect(c, &wr);
        MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&wr), 2);
        GetClientRect(c, &cr);
        POINT at{0, 0};
        MapWindowPoints(c, top, &at, 1);
        const int w = cr.right, h = cr.bottom;
        // Wine prints no frame of a child: a sunken edge becomes a one-pixel
        // line in the colour of the boxes' frames.
        if ((GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) && (wr.right - wr.left) > w) {
            COLORREF under = GetPixel(dc, wr.left, wr.top);
            bool dark_under = GetRValue(under) + GetGValue(under) + GetBValue(under) < 3 * 128;
            HBRUSH fb = CreateSolidBrush(dark_under ? RGB(80, 80, 80) : RGB(190, 190, 190));
            FrameRect(dc, &wr, fb);
            DeleteObject(fb);
        }
        if (w <= 0 || h <= 0) continue;
        HDC cdc = CreateCompatibleDC(dc);
        HBITMAP bmp = CreateCompatibleBitmap(dc, w, h);
        HGDIOBJ old = SelectObject(cdc, bmp);
        PrintWindow(c, cdc, PW_CLIENTONLY);
        BitBlt(dc, at.x, at.y, w, h, cdc, 0, 0, SRCCOPY);
        SelectObject(cdc, old);
        DeleteObject(bmp);
        DeleteDC(cdc);
        print_children(c, dc, top);
    }
}

}  // namespace

int ui_save_png(HWND window, const std::string& path) {
    RECT rc;
    if (!GetClientRect(window, &rc) || rc.right <= 0 || rc.bottom <= 0) return -1;
    const int w = rc.right, h = rc.bottom;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;   // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(window);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(window, screen);
    if (!bmp || !dc) {
        if (bmp) DeleteObject(bmp);
        if (dc) DeleteDC(dc);
        return -1;
    }
    HGDIOBJ old = SelectObject(dc, bmp);
    // The window prints its client area; Wine prints no children with it.
    SendMessageW(window, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT | PRF_ERASEBKGND);
    print_children(window, dc, window);
    GdiFlush();
    // GDI leaves the alpha byte 0: the picture would be transparent.
    auto* px = static_cast<uint8_t*>(bits);
    for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4) px[i] = 255;
    int r = write_png(path, px, w, h);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return r;
}
