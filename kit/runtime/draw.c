/* The frame buffer and the window that shows it. The picture is drawn from
   the guest state alone (a render state chosen by it, then shapes placed by
   the registers), so its hash is as deterministic as the state; the window
   only shows it. Wine's PrintWindow asks for WM_PRINTCLIENT, so both that
   and WM_PAINT draw. */
#include <windows.h>

#include <string.h>

#include "kv.h"

/* Paints a picture of 32-bit pixels from the guest's registers, hashes it and shows it in one
   window. kv_draw and kv_fb_hash use only the caller's buffer and need no window. On the window
   side, kv_window_show keeps a pointer to the buffer, not a copy, and window_proc paints from it
   whenever a message asks. The last buffer shown must therefore stay alive as long as the window
   does. The message queue is emptied only in kv_window_show, so the window responds only while
   that is called regularly. */
static uint32_t colour(uint32_t x)
{
    return 0xff000000u | (x & 0x00ffffffu);
}

static void fill(uint32_t *fb, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t c)
{
    /* The bounds tests clip at the bottom and right edges, so callers may pass shapes that run
       past them. */
    for (uint32_t row = y; row < y + h && row < KV_FB_H; ++row)
        for (uint32_t col = x; col < x + w && col < KV_FB_W; ++col) fb[row * KV_FB_W + col] = c;
}

void kv_draw(uint32_t *fb, const kv_guest *g)
{
    /* The modulo needs a table that is not empty; kv_guest_check_code refuses a count of 0. */
    uint32_t pick = (uint32_t)(kv_mix64((uint64_t)g->cpu.r[0] << 32 | g->cpu.r[7]) % sh4x_render_state_count);
    const uint32_t *rs = sh4x_render_states[pick];
    for (uint32_t row = 0; row < KV_FB_H; ++row) {
        /* Setting the low bit makes the step odd, so two neighbouring rows differ in colour even
           when rs[1] is 0. */
        uint32_t c = colour(rs[0] + row * (rs[1] | 1u));
        for (uint32_t col = 0; col < KV_FB_W; ++col) fb[row * KV_FB_W + col] = c;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t r = g->cpu.r[i];
        /* Widths run from 8 to 71 and heights from 8 to 55: rs[i] = 0x1234 gives 8 + 52 = 60 by 8
           + 18 = 26. */
        fill(fb, r % KV_FB_W, (r >> 16) % KV_FB_H, 8 + rs[i] % 64, 8 + (rs[i] >> 8) % 48, colour(rs[i] ^ r));
    }
    /* A bar that grows with the frame count, as a title screen's does. */
    fill(fb, 0, KV_FB_H - 4, (uint32_t)(g->frame % KV_FB_W), 4, colour(g->snd.r[0]));
}

uint64_t kv_fb_hash(const uint32_t *fb)
{
    kv_hash h;
    kv_hash_init(&h, 0xfb);
    kv_hash_add(&h, fb, (size_t)KV_FB_W * KV_FB_H * sizeof *fb);
    return kv_hash_end(&h);
}

static HWND g_window;
static int g_closed;
static const uint32_t *g_shown;

static void paint(HWND w, HDC dc)
{
    RECT rc;
    GetClientRect(w, &rc);
    /* Windows can ask for a paint before the first kv_window_show, when there is no picture yet. */
    if (!g_shown) {
        FillRect(dc, &rc, (HBRUSH)GetStockObject(BLACK_BRUSH));
        return;
    }
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = KV_FB_W;
    bi.bmiHeader.biHeight = -KV_FB_H;   /* top-down */
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(dc, 0, 0, rc.right, rc.bottom, 0, 0, KV_FB_W, KV_FB_H, g_shown, &bi, DIB_RGB_COLORS, SRCCOPY);
}

static LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        paint(w, dc);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        paint(w, (HDC)wp);
        return 0;
    case WM_ERASEBKGND:
        /* Claims the background is already erased; paint covers the whole client area, so erasing
           first would only flicker. */
        return 1;
    case WM_CLOSE:
        DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        g_closed = 1;
        /* The handle is dead from here on; clearing it keeps kv_window_show and kv_window_close
           from using it when the player closed the window. */
        g_window = NULL;
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int kv_window_open(int scale, char *err)
{
    HINSTANCE inst = GetModuleHandleW(NULL);
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(101));
    wc.lpszClassName = L"TundrelGame";
    RegisterClassW(&wc);
    RECT rc = {0, 0, KV_FB_W * scale, KV_FB_H * scale};
    /* Grows the wanted client size by the borders and title bar, so the picture itself gets
       exactly the scaled size. */
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
    g_window = CreateWindowExW(0, L"TundrelGame", L"D2", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               rc.right - rc.left, rc.bottom - rc.top, NULL, NULL, inst, NULL);
    if (!g_window) {
        char sys[256];
        kv_syserr(GetLastError(), sys, sizeof sys);
        kv_errf(err, "cannot open the game's window (%s); DUSKMOOR_WINDOW=0 runs without one", sys);
        return -1;
    }
    ShowWindow(g_window, SW_SHOWNORMAL);
    return 0;
}

int kv_window_show(const uint32_t *fb)
{
    g_shown = fb;
    if (g_window) {
        InvalidateRect(g_window, NULL, FALSE);
        /* Sends WM_PAINT straight to window_proc, so this frame is drawn before the call returns. */
        UpdateWindow(g_window);
    }
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    /* Returns 0 once the window has been destroyed, and nothing resets that. */
    return !g_closed;
}

void kv_window_close(void)
{
    if (g_window) DestroyWindow(g_window);
    g_window = NULL;
}
