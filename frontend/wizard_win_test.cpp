// The wizard's window in this process, under Wine: the system entries the
// theme code calls (faked, to check which run on which Windows build), and
// the theme switched while the window is open.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/util.h"
#include "common/sha256.h"
#include "frontend/front.h"
#include "frontend/reg_test_util.h"
#include "frontend/test_util.h"
#include "frontend/uninstall.h"
#include "frontend/update.h"
#include "frontend/win/update_win.h"
#include "frontend/win/ui_win.h"
#include "frontend/win/wizard_win.h"
#include "tests/run_program.h"

namespace {

// ---- fake system entries ----------------------------------------------------------

std::vector<std::string> g_calls;
HRESULT g_dwm_20 = S_OK;   // what attribute 20 answers
// Zero stands for "no answer": with it, PerWindowDpi expects the screen's DPI back. SetUp does not
// reset it, so a test that depends on it sets it first.
UINT g_window_dpi = 0;

// The fakes log their calls in order as "label:argument" (104 has no argument), so a test can
// compare the whole sequence as one string.
int WINAPI fake_app_mode(int mode) {
    g_calls.push_back("135:" + std::to_string(mode));
    return 0;
}
void WINAPI fake_flush() { g_calls.push_back("104"); }
BOOL WINAPI fake_allow(HWND, BOOL on) {
    g_calls.push_back(std::string("133:") + (on ? "1" : "0"));
    return TRUE;
}
HRESULT WINAPI fake_dwm(HWND, DWORD attr, LPCVOID value, DWORD size) {
    // The value is read only when the size is that of a BOOL. Another size is logged as -1, as in
    // "dwm20:-1", which matches no expected string.
    const BOOL on = size == sizeof(BOOL) ? *static_cast<const BOOL*>(value) : -1;
    g_calls.push_back("dwm" + std::to_string(attr) + ":" + std::to_string(on));
    // Only attribute 20 has an adjustable answer; the others succeed, so a retry with 19 ends
    // there.
    return attr == 20 ? g_dwm_20 : S_OK;
}
UINT WINAPI fake_dpi(HWND) { return g_window_dpi; }

// Swaps the global table of system entries for fakes and puts the real one back after each test.
// The window is a real but never shown one, so that the calls get a valid handle.
class SystemEntries : public testing::Test {
  protected:
    ui_sys_entries saved;
    HWND win = nullptr;
    void SetUp() override {
        // Saved before the ASSERT below can fail: TearDown runs even then, and would otherwise
        // write an empty table back.
        saved = ui_sys();
        g_calls.clear();
        g_dwm_20 = S_OK;
        win = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(win);
    }
    void TearDown() override {
        ui_sys() = saved;
        DestroyWindow(win);
    }
    static ui_sys_entries fakes(DWORD build) {
        ui_sys_entries e;
        e.build = build;
        e.set_preferred_app_mode = fake_app_mode;
        e.flush_menu_themes = fake_flush;
        e.allow_dark_for_window = fake_allow;
        e.dwm_set_attribute = fake_dwm;
        e.dpi_for_window = fake_dpi;
        return e;
    }
};

// One space between entries and none at the ends: {"135:2", "104"} becomes "135:2 104", and an
// empty log becomes "".
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// The undocumented entries run only from the builds that have them; 104
// never runs without 135 (on a system without 135 it is another function).
TEST_F(SystemEntries, BuildGates) {
    // The rows stand on both sides of each gate: 133 appears between 17134 and 17763, 135 and 104
    // between 18361 and 18362. The last row has a new enough build but no 135, so 104 must stay
    // out of the log although its fake is still in the table.
    const struct {
        DWORD build;
        bool has_135;
        const char* app_dark;   // ui_app_dark(true) then (false)
        const char* window;     // ui_window_dark(win, true)
    } rows[] = {
        {0, true, "", "dwm20:1"},
        {17134, true, "", "dwm20:1"},
        {17763, true, "", "133:1 dwm20:1"},
        {18361, true, "", "133:1 dwm20:1"},
        {18362, true, "135:2 104 135:3 104", "133:1 dwm20:1"},
        {22621, false, "", "133:1 dwm20:1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.build);
        ui_sys_entries e = fakes(r.build);
        if (!r.has_135) e.set_preferred_app_mode = nullptr;
        ui_sys() = e;
        g_calls.clear();
        ui_app_dark(true);
        ui_app_dark(false);
        EXPECT_EQ(joined(g_calls), r.app_dark);
        // Cleared again so that the window's calls are compared apart from the application's.
        g_calls.clear();
        ui_window_dark(win, true);
        EXPECT_EQ(joined(g_calls), r.window);
    }
    // Missing entries are skipped.
    ui_sys_entries none;
    // This build passes the gates of the table above, so here the code really reaches the entries
    // that are missing.
    none.build = 22621;
    ui_sys() = none;
    g_calls.clear();
    ui_app_dark(true);
    ui_window_dark(win, true);
    ui_control_theme(win, true, UI_KIND_BUTTON);
    EXPECT_TRUE(g_calls.empty());
}

// Attribute 20 refused (builds before 20H1): the same value as 19.
TEST_F(SystemEntries, DarkFrameAttributeRetry) {
    ui_sys() = fakes(19041);
    // Four cases. With E_INVALIDARG and dark false the log must be "133:0 dwm20:0 dwm19:0"; with
    // S_OK and dark true it ends after attribute 20, as "133:1 dwm20:1".
    for (HRESULT answer : {E_INVALIDARG, S_OK}) {
        g_dwm_20 = answer;
        for (bool dark : {true, false}) {
            g_calls.clear();
            ui_window_dark(win, dark);
            const std::string on = dark ? "1" : "0";
            EXPECT_EQ(joined(g_calls), "133:" + on + " dwm20:" + on + (FAILED(answer) ? " dwm19:" + on : ""));
        }
    }
}

// The per-window DPI when the system has it and answers, else the screen's.
TEST_F(SystemEntries, PerWindowDpi) {
    // The device context of the null window is the whole screen's; its vertical DPI is the
    // fallback expected below.
    HDC dc = GetDC(nullptr);
    const int screen = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    ui_sys_entries e = fakes(19041);
    ui_sys() = e;
    // 168 is 175 % of 96, a value unlikely to be the screen's own, so the two sources can be told
    // apart.
    g_window_dpi = 168;
    EXPECT_EQ(ui_dpi_for(win), 168);
    g_window_dpi = 0;
    EXPECT_EQ(ui_dpi_for(win), screen);
    // The table holds a copy of e, so a change to e counts only after it is assigned again.
    e.dpi_for_window = nullptr;
    ui_sys() = e;
    EXPECT_EQ(ui_dpi_for(win), screen);
}

// ---- the window ----------------------------------------------------------------------

const wchar_t PERSONALIZE[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Writes the current user's setting, which is why WizardWindow saves and restores it. A failed
// ASSERT leaves only this helper; the calling test goes on.
void set_apps_light(DWORD v) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v),
              ERROR_SUCCESS);
}

// A picture's pixel, read back with the imaging component.
struct picture {
    UINT w = 0, h = 0;
    std::vector<BYTE> bgra;
    // Rows lie top down without padding, four bytes a pixel in the order blue, green, red, alpha.
    // In a picture 600 wide, (4, 4) starts at byte (4 * 600 + 4) * 4 = 9616. The position is not
    // checked, so it must lie inside the picture.
    COLORREF at(UINT x, UINT y) const {
        const BYTE* p = &bgra[(size_t(y) * w + x) * 4];
        return RGB(p[2], p[1], p[0]);
    }
};
// Needs COM started on the calling thread, which WizardWindow::SetUp does. On failure it returns
// false, and the picture may then have a size but no usable pixels.
bool load_png(const std::string& path, picture& out) {
    IWICImagingFactory* f = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f)))) return false;
    IWICBitmapDecoder* d = nullptr;
    IWICBitmapFrameDecode* fr = nullptr;
    IWICFormatConverter* cv = nullptr;
    // The chain stops at the first failure, so the pointers of later steps stay null. The
    // converter brings whatever format the file has to the 32 bits that picture::at reads.
    bool ok = SUCCEEDED(f->CreateDecoderFromFilename(u2w(path).c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnLoad, &d)) &&
              SUCCEEDED(d->GetFrame(0, &fr)) && SUCCEEDED(f->CreateFormatConverter(&cv)) &&
              SUCCEEDED(cv->Initialize(fr, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom)) &&
              SUCCEEDED(cv->GetSize(&out.w, &out.h));
    if (ok) {
        out.bgra.resize(size_t(out.w) * out.h * 4);
        ok = SUCCEEDED(cv->CopyPixels(nullptr, out.w * 4, UINT(out.bgra.size()), out.bgra.data()));
    }
    // Released in the reverse order of creation; the null check covers the steps that were not
    // reached.
    for (IUnknown* u : std::initializer_list<IUnknown*>{cv, fr, d, f})
        if (u) u->Release();
    return ok;
}

// Opens the real wizard on the test's own thread, with an empty temporary folder as its source and
// root. It keeps the user's light or dark setting across the test.
class WizardWindow : public testing::Test {
  protected:
    std::string dir;
    DWORD old_light = 1;
    // Tells a missing setting from one that is 1: TearDown deletes the value in the first case
    // instead of leaving a new one behind.
    bool had_value = false;
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        DWORD size = sizeof old_light;
        had_value = RegGetValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                                 &old_light, &size) == ERROR_SUCCESS;
        dir = test_temp_dir("wiz-window");
        S = front_state{};
        S.source = dir;
        S.release_version = "1.0.0";
        front_set_root(dir);
    }
    void TearDown() override {
        // The window goes first, while the state, the folder and COM that it may use still exist;
        // COM is ended last.
        wiz_close();
        if (had_value) set_apps_light(old_light);
        else RegDeleteKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, L"AppsUseLightTheme");
        S = front_state{};
        rm_rf(dir);
        CoUninitialize();
    }
    // Every control holds a font of the current theme, and it is alive.
    void expect_fonts_of_theme() {
        const ui_theme& t = wiz_theme();
        for (int c = 0; c < W_COUNT; ++c) {
            SCOPED_TRACE(c);
            // The control is asked for the font it holds, not the theme, so a control left with
            // the previous font shows up here.
            HFONT f = HFONT(SendMessageW(wiz_control(c), WM_GETFONT, 0, 0));
            EXPECT_EQ(f, c == W_TITLE ? t.font_title : t.font);
            LOGFONTW lf{};
            // Equal handles do not prove a live font: theme and control could both hold a deleted
            // one. GDI gives type 0 for a deleted object.
            ASSERT_EQ(GetObjectType(f), DWORD(OBJ_FONT));
            ASSERT_EQ(GetObjectW(f, sizeof lf, &lf), int(sizeof lf));
            // A negative height is the character height in pixels, from 12 points for the title
            // and 9 for the rest. At 96 DPI that gives -16 and -12, at 144 DPI -24 and -18.
            EXPECT_EQ(lf.lfHeight, -MulDiv(c == W_TITLE ? 12 : 9, t.dpi, 72));
        }
    }
    void expect_picture(bool dark, const char* name) {
        const std::string path = path_join(dir, name);
        ASSERT_EQ(ui_save_png(wiz_window(), path), 0);
        picture p;
        ASSERT_TRUE(load_png(path, p));
        const ui_theme& t = wiz_theme();
        // The picture is as wide as the window's client area: 600 units at 96 DPI, scaled to the
        // theme's DPI.
        ASSERT_EQ(p.w, UINT(wiz_scale(600, t.dpi)));
        // The window, the band, and a child printed in the theme: the
        // subtitle's background past its text, the default button's face.
        EXPECT_EQ(p.at(4, 4), dark ? RGB(0x20, 0x20, 0x20) : RGB(0xFF, 0xFF, 0xFF));
        EXPECT_EQ(p.at(4, p.h - 4), dark ? RGB(0x2B, 0x2B, 0x2B) : RGB(0xF3, 0xF3, 0xF3));
        RECT r;
        GetWindowRect(wiz_control(W_NEXT), &r);
        // Turns the button's screen rectangle, taken as two points, into the client coordinates
        // the picture uses. The pixel read is 8 to the right of the button's left edge, at half
        // its height.
        MapWindowPoints(nullptr, wiz_window(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(p.at(UINT(r.left + 8), UINT((r.top + r.bottom) / 2)), dark ? RGB(0x60, 0xCD, 0xFF) : RGB(0x00, 0x5F, 0xB8));
    }
};

// The theme changes with the window open: the new theme is built, every
// control gets its fonts before the old ones go, the next picture is in it.
TEST_F(WizardWindow, ThemeSwitchedWhileOpen) {
    // Set before the window opens, so the test starts light whatever the user has chosen.
    set_apps_light(1);
    front_options o;
    ASSERT_TRUE(wiz_open(o, false));
    wiz_current().page = PAGE_OPTIONS;
    wiz_apply();
    wiz_pump_idle();
    ASSERT_FALSE(wiz_theme().dark);
    expect_fonts_of_theme();
    // Dark comes first because the window is light now; each round is thus a real change, once in
    // each direction.
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        // Taken before the switch, as the theme no longer has these handles afterwards; below they
        // must be dead.
        const HFONT old_font = wiz_theme().font, old_title = wiz_theme().font_title;
        // The value first, as the system writes it, then the broadcast.
        set_apps_light(dark ? 0 : 1);
        // Sent rather than posted: the window procedure has handled it on return. The string names
        // the setting that changed.
        SendMessageW(wiz_window(), WM_SETTINGCHANGE, 0, LPARAM(L"ImmersiveColorSet"));
        wiz_pump_idle();
        EXPECT_EQ(wiz_theme().dark, dark);
        expect_fonts_of_theme();
        EXPECT_EQ(GetObjectType(old_font), 0u) << "the old theme's font is left over";
        EXPECT_EQ(GetObjectType(old_title), 0u);
        expect_picture(dark, dark ? "dark.png" : "light.png");
    }
    // Another setting's broadcast changes nothing.
    const HFONT kept = wiz_theme().font;
    // The setting does change to dark here. If the window acted on the "intl" broadcast, it would
    // read the new value and the checks below would fail.
    set_apps_light(0);
    SendMessageW(wiz_window(), WM_SETTINGCHANGE, 0, LPARAM(L"intl"));
    wiz_pump_idle();
    EXPECT_FALSE(wiz_theme().dark);
    EXPECT_EQ(wiz_theme().font, kept);
}

// Without a DPI given, the window takes its own: the faked per-window DPI.
TEST_F(WizardWindow, WindowTakesItsOwnDpi) {
    const ui_sys_entries saved = ui_sys();
    ui_sys_entries e = saved;
    e.dpi_for_window = fake_dpi;
    g_window_dpi = 144;
    ui_sys() = e;
    front_options o;
    const bool opened = wiz_open(o, true);
    // Put back before the ASSERT, which leaves the function on failure; this fixture's TearDown
    // does not restore the table.
    ui_sys() = saved;
    ASSERT_TRUE(opened);
    EXPECT_EQ(wiz_theme().dpi, 144);
    RECT c;
    GetClientRect(wiz_window(), &c);
    // 144 DPI is one and a half times 96, so 600 by 500 becomes 900 by 750.
    EXPECT_EQ(c.right, 900);
    EXPECT_EQ(c.bottom, 750);
    expect_fonts_of_theme();
}


// ---- the uninstall window, driven from another thread ------------------------------

struct found_window {
    // The class name goes in, and the first match comes out in win, which stays null when there is
    // none.
    const wchar_t* cls;
    HWND win = nullptr;
};
// Returning FALSE ends the enumeration at the first match. Hidden windows are passed over, so a
// window is found only once it is shown.
BOOL CALLBACK find_in_thread(HWND w, LPARAM lp) {
    auto* f = reinterpret_cast<found_window*>(lp);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (wcscmp(cls, f->cls) != 0 || !IsWindowVisible(w)) return TRUE;
    f->win = w;
    return FALSE;
}
// Polls every 20 ms, by default up to 500 times, since the window's thread may not have created it
// yet. Returns null when the time is up.
HWND wait_window(DWORD thread, const wchar_t* cls, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        found_window f{cls};
        EnumThreadWindows(thread, find_in_thread, LPARAM(&f));
        if (f.win) return f.win;
        Sleep(20);
    }
    return nullptr;
}
// The question goes to a window of another thread, so it waits for that thread to handle messages,
// at most 5 seconds. Without an answer the result is 0.
LRESULT ask(HWND w) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(w, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
    return LRESULT(r);
}
// Asks with a time limit, where GetWindowText would wait for a busy window thread without one. A
// failure gives an empty string, and text past 4095 characters is cut.
std::string text_of(HWND w) {
    wchar_t buf[4096] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, 4096, LPARAM(buf), SMTO_ABORTIFHUNG, 5000, &n);
    return w2u(buf);
}
// Posted, not sent: the click may open a message box that runs until it is answered, and the
// driver thread must be free to answer it.
void press(HWND win, int control) {
    PostMessageW(win, WM_COMMAND, MAKEWPARAM(wiz_id(control), BN_CLICKED), LPARAM(GetDlgItem(win, wiz_id(control))));
}
// The window answers WIZ_WM_USER_ANSWER plus 1 on the uninstall page and plus 0 otherwise. The
// limit counts only the sleeps, so slow answers make the wait longer.
bool wait_page(HWND w, bool uninstall_page, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (ask(w) == LRESULT(WIZ_WM_USER_ANSWER + (uninstall_page ? 1 : 0))) return true;
        Sleep(20);
    }
    return false;
}

// Lays out a small installation with its manifest and registry entry, then runs the front end's
// uninstall on it with the real window. The program folder is outside the installation, and
// removing the program itself is faked.
class UninstallWindow : public reg_fixture {
  protected:
    std::string root, prog;
    // Set while the fixture is built on the test's thread. run() shows the window on that same
    // thread, so the driver looks for it there.
    DWORD thread = GetCurrentThreadId();
    void SetUp() override {
        reg_fixture::SetUp();
        root = path_join(dir, "Tundrel");
        prog = path_join(dir, "elsewhere");
        put_file(path_join(root, "Tundrel.exe"), "front end");
        put_file(path_join(root, "game\\Tundrel.exe"), "game");
        std::string sha;
        // The hash is taken from the file just written, so build.json agrees with the game program
        // on disk.
        sha256_file(path_join(root, "game\\Tundrel.exe"), sha);
        put_file(path_join(root, "game\\build.json"),
                 R"({"version": "1.0.0", "game_data": "gd.bin", "exe_sha256": ")" + sha + "\"}");
        put_file(path_join(root, "game\\data\\gd.bin"), std::string(3000, 'd'));
        put_file(path_join(root, "game\\saves\\card1.bin"), "save");
        ASSERT_EQ(inst_write_manifest(root, root), 0);
        ASSERT_EQ(inst_reg_write(root, "1.0.0", 1000), 0);
        mkdir_p(prog);
        g_un_window = wiz_uninstall_window;
        g_un_remove_self_seam = [](const std::string&, const std::string&) { return true; };
    }
    void TearDown() override {
        g_un_window = nullptr;
        g_un_game_running_seam = nullptr;
        g_un_remove_self_seam = nullptr;
        reg_fixture::TearDown();
    }
    // Blocks until the window is closed, so the driver thread must already be running when it is
    // called.
    int run() {
        front_start(prog);
        return front_main({"--uninstall", "--root", root, "--cache", path_join(dir, "cache")});
    }
};

// The window runs on this thread and the driver presses its buttons. The driver only fills in the
// locals; they are checked after join(), which makes reading them here free of races.
TEST_F(UninstallWindow, UninstallsAndShowsTheSummary) {
    std::string page4, summary, title;
    bool saves_unticked = false, cache_box_hidden = false, reached = false;
    std::thread driver([&] {
        HWND w = wait_window(thread, L"TundrelSetup");
        if (!w) return;
        if (wait_page(w, true)) {
            title = text_of(w);
            page4 = text_of(GetDlgItem(w, wiz_id(W_FINISH_TEXT)));
            // The tick is read from bit 0 of the control's user data, not with BM_GETCHECK.
            saves_unticked = (GetWindowLongPtrW(GetDlgItem(w, wiz_id(W_DELETE_SAVES)), GWLP_USERDATA) & 1) == 0;
            cache_box_hidden = !IsWindowVisible(GetDlgItem(w, wiz_id(W_DELETE_CACHE)));
            press(w, W_NEXT);
            reached = wait_page(w, false);
            summary = text_of(GetDlgItem(w, wiz_id(W_FINISH_TEXT)));
            press(w, W_NEXT);   // Close
        }
        // Up to 5 seconds for the window to go by itself. If it stays, it is asked to close so
        // that run() can return and the test can end.
        for (int i = 0; i < 250 && IsWindow(w); ++i) Sleep(20);
        if (IsWindow(w)) PostMessageW(w, WM_CLOSE, 0, 0);
    });
    // Worked out before run(), which removes the installation that the text describes.
    const std::string want_page4 = un_page4_text(root);
    const int rc = run();
    driver.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(title, "Uninstall Tundrel");
    EXPECT_EQ(page4, want_page4);
    EXPECT_NE(page4.find(root), std::string::npos) << page4;
    EXPECT_NE(page4.find("The installed game data ("), std::string::npos) << page4;
    EXPECT_TRUE(saves_unticked);
    EXPECT_TRUE(cache_box_hidden);
    EXPECT_TRUE(reached);
    EXPECT_NE(summary.find("Your saves and settings are kept in:"), std::string::npos) << summary;
    EXPECT_FALSE(path_exists(path_join(root, "Tundrel.exe")));
    EXPECT_EQ(read_all(path_join(root, "game\\saves\\card1.bin")).value_or(""), "save");
    EXPECT_FALSE(inst_reg_points_to(root));
}

TEST_F(UninstallWindow, ARunningGameStopsIt) {
    g_un_game_running_seam = [](const std::string&) { return true; };
    std::string box;
    bool still_page4 = false;
    std::thread driver([&] {
        HWND w = wait_window(thread, L"TundrelSetup");
        if (!w || !wait_page(w, true)) return;
        press(w, W_NEXT);
        // #32770 is the system's class for dialogs, message boxes among them. The box belongs to
        // the same thread as the wizard.
        if (HWND d = wait_window(thread, L"#32770")) {
            box = text_of(GetDlgItem(d, 0xFFFF));
            PostMessageW(d, WM_COMMAND, IDOK, 0);
            // Waits for the box to go, so that the page is asked after the wizard has control
            // again.
            for (int i = 0; i < 250 && IsWindow(d); ++i) Sleep(20);
        }
        // Still the uninstall page after the refusal; closing the window from there must end with
        // code 0 and leave the files and the registry entry in place.
        still_page4 = wait_page(w, true, 2000);
        PostMessageW(w, WM_CLOSE, 0, 0);
    });
    const int rc = run();
    driver.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(box, "Tundrel is running. Close the game first, then press Uninstall again.");
    EXPECT_TRUE(still_page4);
    EXPECT_TRUE(path_exists(path_join(root, "Tundrel.exe")));
    EXPECT_TRUE(inst_reg_points_to(root));
}

// ---- the update window ---------------------------------------------------------------

HANDLE g_setup_go = nullptr;
// What the faked setup returns; each round sets it before the update starts.
int g_setup_code = 0;

// An installed 1.0.0 beside a staged 2.0.0, with the steps that would start programs replaced. The
// faked setup holds the update at a known point until the driver sets g_setup_go.
class UpdateWindow : public reg_fixture {
  protected:
    std::string root, staging;
    DWORD thread = GetCurrentThreadId();
    void SetUp() override {
        reg_fixture::SetUp();
        root = path_join(dir, "Tundrel");
        staging = path_join(root, "update\\staging");
        put_file(path_join(root, "Tundrel.exe"), "old front end");
        put_file(path_join(root, "setup\\expected.json"), R"({"version": "1.0.0"})");
        put_file(path_join(root, INST_MANIFEST), std::string(INST_MANIFEST_HEADER) + "Tundrel.exe\nsetup\n");
        put_file(path_join(root, "game\\Tundrel.exe"), "old game program");
        put_file(path_join(root, "game\\build.json"), R"({"version": "1.0.0"})");
        put_file(path_join(staging, "Tundrel.exe"), "new front end");
        put_file(path_join(staging, "setup\\expected.json"), R"({"version": "2.0.0"})");
        put_file(path_join(staging, ".grimwell-update"), "2.0.0\n");
        U = upd_state{};
        U.root = root;
        U.game = path_join(root, "game");
        U.staging = staging;
        U.backup = path_join(root, "update\\backup");
        U.version = "2.0.0";
        U.headless = false;
        g_upd = upd_seams{};
        // The new setup waits until the test has looked at the window.
        g_upd.run_setup = [](const std::vector<std::string>&) {
            // The limit lets the update go on after 20 seconds even if the event is never set.
            WaitForSingleObject(g_setup_go, 20000);
            return g_setup_code;
        };
        g_upd.run_check = [] { return 0; };
        g_upd.game_running = [](const std::string&) { return false; };
        g_upd.retries = 0;
        // Manual reset: once set it stays set, so a setup that starts waiting late still gets
        // through. Each round must therefore reset it.
        g_setup_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        // The seams go before the event is closed, because the faked setup waits on that handle.
        g_upd = upd_seams{};
        CloseHandle(g_setup_go);
        reg_fixture::TearDown();
    }
};

// The window shows the steps' progress, ignores a close request, and ends
// with the steps' result.
TEST_F(UpdateWindow, ShowsTheStepsAndCannotBeClosed) {
    // The files are not laid out again between rounds, so the failing round comes first and must
    // leave an installation and a staged version that the second can still use.
    for (int code : {1, 0}) {
        SCOPED_TRACE(code);
        g_setup_code = code;
        ResetEvent(g_setup_go);
        std::string title, status;
        int bar = -1;
        bool survived_close = false;
        std::thread driver([&] {
            HWND w = wait_window(thread, L"TundrelUpdate");
            if (w) {
                title = text_of(w);
                HWND kids[3] = {};
                int n = 0;
                // Takes the first three children in Z order. The test relies on that order: the
                // second is the status line, the third the progress bar.
                for (HWND c = GetWindow(w, GW_CHILD); c && n < 3; c = GetWindow(c, GW_HWNDNEXT)) kids[n++] = c;
                // Up to 10 seconds for the step at which the setup is held; status and bar then
                // stand still while they are read.
                for (int i = 0; i < 500 && text_of(kids[1]) != "Backing up the installed version"; ++i) Sleep(20);
                status = text_of(kids[1]);
                DWORD_PTR pos = 0;
                SendMessageTimeoutW(kids[2], PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
                bar = int(pos);
                // Sent, so the window has dealt with the request before IsWindow looks whether it
                // is still there.
                SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
                survived_close = IsWindow(w);
            }
            // Outside the if, so that the setup is let go at once even when no window was found.
            SetEvent(g_setup_go);
        });
        const int r = upd_window(U.version);
        driver.join();
        EXPECT_EQ(r, code == 0 ? 0 : -1) << U.failure;
        EXPECT_EQ(title, "Updating Tundrel to 2.0.0");
        EXPECT_EQ(status, "Backing up the installed version");
        EXPECT_EQ(bar, 30);
        EXPECT_TRUE(survived_close);
        EXPECT_EQ(upd_window_handle(), nullptr);
        // rfind with position 0 matches only at the start of the text, so the failure may go on
        // with details. After the good round the staged program must be the installed one.
        if (code) EXPECT_EQ(U.failure.rfind("the new version could not be built", 0), 0u) << U.failure;
        else EXPECT_EQ(read_all(path_join(root, "Tundrel.exe")).value_or(""), "new front end");
    }
}

}  // namespace
