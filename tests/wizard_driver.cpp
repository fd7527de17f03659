// Drives the wizard of Tundrel.exe from another process as a person would,
// on the test session's display: it presses the buttons, fills the boxes,
// sends keys through the system's input queue, reads what the window shows
// and copies its pixels from the screen. One run takes the demo release
// from the disclaimer to the finish page with a real tundrel-setup on a warm
// cache copy, through a folder of exactly 160 UTF-16 units; another run
// checks the keyboard on a release whose setup is the fake one, then lets it
// print 100,000 lines at full speed.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "common/util.h"
#include "frontend/wizard_ids.h"
#include "tests/run_program.h"

namespace {

using clock_type = std::chrono::steady_clock;

void put_file(const std::string& path, const std::string& text) {
    ASSERT_EQ(mkdir_p(path_dir(path)), 0) << path;
    ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
}

// A folder copied with everything in it (links copied as what they name).
bool copy_folder(const std::string& from, const std::string& to) {
    if (mkdir_p(to) != 0) return false;
    auto items = dir_list(from);
    if (!items) return false;
    for (const auto& it : *items) {
        const std::string a = path_join(from, it.name), b = path_join(to, it.name);
        if (path_is_dir(a) ? !copy_folder(a, b) : copy_file_u(a, b) != 0) return false;
    }
    return true;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// ---- pictures -----------------------------------------------------------------------------

uint32_t crc32_of(const unsigned char* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

void put_be32(std::string& s, uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8) s += char((v >> sh) & 0xFF);
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, ~crc32_of(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// An RGB PNG of top-down BGRA pixels, stored without compression: the
// pictures are for looking at, and the writer stays a few lines.
std::string png_of(const std::vector<uint32_t>& px, int w, int h) {
    std::string raw;
    raw.reserve(size_t(h) * (1 + 3 * size_t(w)));
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
            raw += char((p >> 16) & 0xFF), raw += char((p >> 8) & 0xFF), raw += char(p & 0xFF);
        }
    }
    std::string z = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    for (size_t i = 0; i < raw.size() || i == 0; i += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - i);
        z += char(i + n >= raw.size() ? 1 : 0);
        z += char(n & 0xFF), z += char(n >> 8), z += char(~n & 0xFF), z += char((~n >> 8) & 0xFF);
        z.append(raw, i, n);
    }
    put_be32(z, (b << 16) | a);
    std::string ihdr;
    put_be32(ihdr, uint32_t(w));
    put_be32(ihdr, uint32_t(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out = "\x89PNG\r\n\x1a\n";
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", "");
    return out;
}

// The window's client area as the screen shows it, children included.
bool picture_from_screen(HWND win, const std::string& path) {
    RECT rc;
    if (!GetClientRect(win, &rc)) return false;
    POINT origin{0, 0};
    ClientToScreen(win, &origin);
    const int w = rc.right, h = rc.bottom;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        ok = BitBlt(mem, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        SelectObject(mem, old);
        if (ok) {
            std::vector<uint32_t> px(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size_t(w) * size_t(h));
            std::string png = png_of(px, w, h);
            ok = mkdir_p(path_dir(path)) == 0 && write_all(path, png.data(), png.size()) == 0;
        }
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// ---- a running wizard -------------------------------------------------------------------------

struct find_scan {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK find_top(HWND w, LPARAM lp) {
    auto* f = reinterpret_cast<find_scan*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[64];
    if (pid == f->pid && IsWindowVisible(w) && GetClassNameW(w, cls, 64) && wcscmp(cls, f->cls) == 0) {
        f->found = w;
        return FALSE;
    }
    return TRUE;
}

// Waits until ok() holds, up to ms; false when it never did.
bool wait_until(const std::function<bool()>& ok, int ms) {
    const auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (!ok()) {
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The focus on the wizard's window itself, on none of its controls.
constexpr int FOCUS_WINDOW = -2;

struct wizard {
    PROCESS_INFORMATION pi{};
    HWND win = nullptr;
    std::string shots;   // folder for the pictures, empty for none

    bool start(const std::string& exe, const std::vector<std::string>& args) {
        std::wstring cmd = u2w(win_quote_args(exe, args));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(u2w(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            u2w(path_dir(exe)).c_str(), &si, &pi))
            return false;
        win = find(L"TundrelSetup", 60000);
        return win != nullptr;
    }
    ~wizard() {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    HWND find(const wchar_t* cls, int ms) {
        find_scan f{pi.dwProcessId, cls, nullptr};
        wait_until([&] {
            f.found = nullptr;
            EnumWindows(find_top, LPARAM(&f));
            return f.found || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
        }, ms);
        return f.found;
    }
    bool ended(int ms) { return WaitForSingleObject(pi.hProcess, DWORD(ms)) == WAIT_OBJECT_0; }
    DWORD code() {
        DWORD c = 0;
        GetExitCodeProcess(pi.hProcess, &c);
        return c;
    }
    HWND ctl(int c) const { return GetDlgItem(win, wiz_id(c)); }

    // A message the window must answer within 250 ms, as a person expects.
    bool ask(HWND to, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result) {
        return SendMessageTimeoutW(to, msg, wp, lp, SMTO_ABORTIFHUNG, 250, result) != 0;
    }
    bool answers() {
        DWORD_PTR r;
        return ask(win, WM_NULL, 0, 0, &r);
    }
    std::string text(int c) { return text_of(ctl(c)); }
    std::string text_of(HWND h) {
        DWORD_PTR n = 0;
        if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n)) return "(no answer)";
        std::wstring buf(size_t(n) + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(h, WM_GETTEXT, WPARAM(buf.size()), LPARAM(buf.data()), SMTO_ABORTIFHUNG, 5000, &got);
        buf.resize(size_t(got));
        return w2u(buf);
    }
    void set(int c, const std::wstring& t) {
        DWORD_PTR r;
        SendMessageTimeoutW(ctl(c), WM_SETTEXT, 0, LPARAM(t.c_str()), SMTO_ABORTIFHUNG, 5000, &r);
    }
    void click(int c) { PostMessageW(ctl(c), BM_CLICK, 0, 0); }
    // Text typed into an edit box as the keyboard does, one UTF-16 unit a
    // key (a character beyond the BMP is its two surrogates), over what the
    // box held: the box is clicked into, its text selected, then typed over.
    void type(int c, const std::wstring& t) {
        HWND h = ctl(c);
        SetForegroundWindow(win);
        PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
        PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
        settle();
        DWORD_PTR r;
        SendMessageTimeoutW(h, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 5000, &r);
        std::vector<INPUT> in;
        for (wchar_t u : t)
            for (DWORD up : {DWORD(0), DWORD(KEYEVENTF_KEYUP)}) {
                INPUT i{};
                i.type = INPUT_KEYBOARD;
                i.ki.wScan = WORD(u);
                i.ki.dwFlags = KEYEVENTF_UNICODE | up;
                in.push_back(i);
            }
        SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
        wait_until([&] { return text(c) == w2u(t); }, 5000);
    }
    bool shown(int c) const { return IsWindowVisible(ctl(c)); }
    bool enabled(int c) const { return IsWindowEnabled(ctl(c)); }
    bool ticked(int c) const { return GetWindowLongPtrW(ctl(c), GWLP_USERDATA) & 1; }
    int bar() {
        DWORD_PTR r = DWORD_PTR(-1);
        return ask(ctl(W_PROGRESS), PBM_GETPOS, 0, 0, &r) ? int(r) : -1;
    }
    // The page, as the person sees it.
    int page() const {
        if (shown(W_AGREE)) return 0;
        if (shown(W_FOLDER) || shown(W_DISC)) return 1;
        if (shown(W_LOG)) return 2;
        if (shown(W_LAUNCH)) return 3;
        return -1;
    }
    bool on_page(int p, int ms = 30000) {
        return wait_until([&] { return page() == p; }, ms);
    }
    std::string focus_name() const {
        GUITHREADINFO gi{};
        gi.cbSize = sizeof gi;
        if (!GetGUIThreadInfo(pi.dwThreadId, &gi) || !gi.hwndFocus) return "(none)";
        wchar_t cls[64] = L"";
        GetClassNameW(gi.hwndFocus, cls, 64);
        return w2u(cls) + " id " + std::to_string(GetDlgCtrlID(gi.hwndFocus)) +
               (gi.hwndFocus == win ? " (the window)" : "");
    }
    // The control that has the keyboard focus, -1 for none of the wizard's.
    int focus() const {
        GUITHREADINFO gi{};
        gi.cbSize = sizeof gi;
        if (!GetGUIThreadInfo(pi.dwThreadId, &gi) || !gi.hwndFocus) return -1;
        if (gi.hwndFocus == win) return FOCUS_WINDOW;
        if (GetParent(gi.hwndFocus) != win) return -1;
        return GetDlgCtrlID(gi.hwndFocus) - WIZ_ID_BASE;
    }
    // A key as the keyboard sends it: through the system's input queue to the
    // foreground window, shift held for Shift+Tab.
    void key(WORD vk, bool shift = false) {
        SetForegroundWindow(win);
        std::vector<INPUT> in;
        auto add = [&](WORD k, bool up) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = k;
            i.ki.wScan = WORD(MapVirtualKeyW(k, MAPVK_VK_TO_VSC));
            i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            in.push_back(i);
        };
        if (shift) add(VK_SHIFT, false);
        add(vk, false);
        add(vk, true);
        if (shift) add(VK_SHIFT, true);
        SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
        settle();
    }
    // Until the window has handled everything sent so far.
    void settle() {
        DWORD_PTR r;
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            SendMessageTimeoutW(win, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
        }
    }
    void picture(const std::string& name) {
        if (shots.empty()) return;
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(picture_from_screen(win, path_join(shots, name + ".png"))) << name;
    }
    // A message box of the wizard (a top-level dialog window), or none.
    HWND box(int ms) { return find(L"#32770", ms); }
};

// The progress lines of a log box's text, in order: each line's text and
// its fraction x 1000 truncated.
struct progress_line {
    std::string text;
    int permille;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    return out;
}

std::vector<progress_line> progress_of(const std::string& log) {
    std::vector<progress_line> out;
    for (const auto& l : lines_of(log)) {
        if (l.rfind("progress ", 0) != 0) continue;
        char* end = nullptr;
        double f = strtod(l.c_str() + 9, &end);
        if (end == l.c_str() + 9 || f < 0) continue;
        while (*end == ' ') ++end;
        out.push_back({end, int(std::min(f, 1.0) * 1000)});
    }
    return out;
}

std::string dump(const std::vector<progress_line>& p) {
    std::string s;
    for (const auto& l : p) s += std::to_string(l.permille) + " " + l.text + "\n";
    return s;
}

const char* UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tundrel";

std::string entry_value(const char* name) {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, u2w(UNINSTALL_KEY).c_str(), u2w(name).c_str(), RRF_RT_REG_SZ, nullptr, buf,
                     &size) != ERROR_SUCCESS)
        return "(none)";
    return w2u(buf);
}

// ---- the demo release, from the disclaimer to the finish page ---------------------------------

class DemoWizard : public ::testing::Test {
protected:
    std::string demo = host_path(env_or("TUNDREL_DEMO_DIR", ""));
    std::string dir = test_temp_dir("wizard");
    std::string rel = path_join(dir, "release");
    std::string cache = path_join(dir, "cache");
    std::string shots = host_path(env_or("TUNDREL_WIZARD_SHOTS", ""));
    std::string entry_before;

    void SetUp() override {
        if (env_or("TUNDREL_DEMO_DIR", "").empty()) GTEST_SKIP() << "no demo release (TUNDREL_DEMO_DIR)";
        ASSERT_TRUE(copy_folder(path_join(demo, "release"), rel));
        ASSERT_TRUE(copy_folder(path_join(demo, "cache"), cache));
        entry_before = entry_value("InstallLocation");
    }
    void TearDown() override {
        // The entry this run wrote goes; one that was there before stays.
        if (entry_before == "(none)") RegDeleteTreeW(HKEY_CURRENT_USER, u2w(UNINSTALL_KEY).c_str());
        rm_rf(dir);
    }
};

// The folder of exactly n UTF-16 units below base, with letters beyond
// ASCII and one beyond the Basic Multilingual Plane on the way.
std::string long_folder(const std::string& base, size_t n) {
    std::string f = path_join(base, "Zo\xC3\xAB\\Spiele\\\xCE\xA9mega-\xF0\x9F\x8E\xAE\\Tundrel ");
    while (u2w(f).size() < n) f += 'x';
    return f;
}

TEST_F(DemoWizard, FromTheDisclaimerToTheFinishPageWithARealBuild) {
    const std::string disc1 = path_join(demo, "discs\\gdi\\d2 (Disc 1)\\d2 (Disc 1).gdi");
    ASSERT_TRUE(path_exists(disc1)) << disc1;
    const std::string target = long_folder(path_join(dir, "Games"), 160);
    const std::string too_long = long_folder(path_join(dir, "Games"), 161);
    ASSERT_EQ(u2w(target).size(), 160u);
    ASSERT_EQ(u2w(too_long).size(), 161u);

    wizard w;
    w.shots = shots;
    ASSERT_TRUE(w.start(path_join(rel, "Tundrel.exe"), {"--cache", cache})) << "no wizard; exit code " << w.code();
    ASSERT_TRUE(w.on_page(0));
    w.picture("1-disclaimer");
    EXPECT_FALSE(w.enabled(W_NEXT));
    w.click(W_AGREE);
    ASSERT_TRUE(wait_until([&] { return w.enabled(W_NEXT); }, 5000));
    w.picture("1b-disclaimer-agreed");
    w.click(W_NEXT);
    ASSERT_TRUE(w.on_page(1));
    EXPECT_EQ(w.text(W_NEXT), "Install");

    w.type(W_DISC, u2w(disc1));
    ASSERT_EQ(w.text(W_DISC), disc1);
    w.click(W_START_MENU);
    ASSERT_TRUE(wait_until([&] { return !w.ticked(W_START_MENU); }, 5000));
    EXPECT_FALSE(w.ticked(W_DESKTOP));
    EXPECT_FALSE(w.ticked(W_PORTABLE));

    // One unit too many: refused in the folder note, nothing made.
    w.type(W_FOLDER, u2w(too_long));
    ASSERT_EQ(w.text(W_FOLDER), too_long);
    w.click(W_NEXT);
    const std::string refusal = "That folder's path is too long (161 characters, at most 160). Choose a shorter one, "
                                "such as C:\\Games\\Tundrel.";
    EXPECT_TRUE(wait_until([&] { return w.text(W_FOLDER_NOTE) == refusal; }, 5000)) << w.text(W_FOLDER_NOTE);
    EXPECT_EQ(w.page(), 1);
    EXPECT_EQ(w.focus(), W_FOLDER);
    EXPECT_FALSE(path_exists(path_join(dir, "Games")));
    w.picture("2b-options-refused");

    w.type(W_FOLDER, u2w(target));
    ASSERT_EQ(w.text(W_FOLDER), target);
    w.picture("2-options-filled");
    const auto pressed = clock_type::now();
    w.click(W_NEXT);

    // Status and bar read every 50 ms until the finish page.
    struct reading {
        std::string status;
        int bar;
    };
    std::vector<reading> readings;
    int slow = 0, shot_progress = 0;
    double copied = -1;   // seconds to the first reading past the copy (3 percent)
    const auto end = clock_type::now() + std::chrono::minutes(5);
    while (w.page() != 3 && clock_type::now() < end && !w.ended(0)) {
        auto t0 = clock_type::now();
        if (!w.answers()) ++slow;
        if (w.page() == 2) {
            // Status and bar read twice: a line that lands between two reads
            // is read again, not taken as a mismatch.
            for (int tries = 0; tries < 5; ++tries) {
                std::string s1 = w.text(W_STATUS);
                int b1 = w.bar();
                std::string s2 = w.text(W_STATUS);
                int b2 = w.bar();
                if (b1 < 0 || b2 < 0) ++slow;
                if (s1 == s2 && b1 == b2) {
                    if (w.page() == 2) readings.push_back({s1, b1});
                    if (b1 >= 30 && copied < 0) copied = std::chrono::duration<double>(clock_type::now() - pressed).count();
                    break;
                }
            }
            if (!shot_progress && readings.size() > 10 && readings.back().bar > 100) {
                w.picture("3-progress");
                shot_progress = 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50) - (clock_type::now() - t0));
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - pressed).count();
    const std::string log = w.text(W_LOG);
    ASSERT_EQ(w.page(), 3) << "status: " << w.text(W_STATUS) << "\nlog:\n" << log;
    EXPECT_EQ(slow, 0) << "the window did not answer within 250 ms";
    EXPECT_EQ(w.bar(), 1000);
    w.picture("4-finish");
    // For bench/wizard_bench.sh: from Install to the finish page.
    const std::string bench = env_or("TUNDREL_WIZARD_BENCH", "").empty() ? "" : host_path(env_or("TUNDREL_WIZARD_BENCH", ""));
    if (!bench.empty()) {
        const std::string t = xprintf("%.3f %.3f\n", seconds, copied);
        ASSERT_EQ(write_all(bench, t.data(), t.size()), 0) << bench;
    }

    // Every reading is a progress line of the log, in the log's order (the
    // first ones may still show the start).
    const auto lines = progress_of(log);
    ASSERT_GT(lines.size(), 5u) << log;
    ASSERT_GT(readings.size(), 5u);
    size_t at = 0;
    for (const auto& r : readings) {
        if (at == 0 && r.status == "Starting" && r.bar == 0) continue;
        size_t i = at;
        while (i < lines.size() && !(lines[i].text == r.status && lines[i].permille == r.bar)) ++i;
        ASSERT_LT(i, lines.size()) << "reading " << r.bar << " \"" << r.status << "\" is not a later progress line of "
                                   << "the log; from line " << at << ":\n" << dump(lines);
        at = i;
    }
    EXPECT_EQ(lines.back().permille, 1000) << dump(lines);
    const bool warm = log.find("compile: ") == std::string::npos ||
                      log.find("compile: 0 files") != std::string::npos ||
                      log.find(" from the cache)") != std::string::npos;
    EXPECT_TRUE(warm) << log;

    // "Installed in:", the entry and --check agree, to the unit.
    const std::string finish = w.text(W_FINISH_TEXT);
    EXPECT_NE(finish.find("\r\n\r\nInstalled in: " + target + "\r\n"), std::string::npos) << finish;
    EXPECT_EQ(entry_value("InstallLocation"), target);
    EXPECT_TRUE(path_exists(path_join(target, "game\\Tundrel.exe")));

    // Finish without starting the game; the setup files stay.
    if (w.ticked(W_FREE_FILES)) w.click(W_FREE_FILES);
    w.click(W_LAUNCH);
    ASSERT_TRUE(wait_until([&] { return !w.ticked(W_LAUNCH); }, 5000));
    w.click(W_NEXT);
    ASSERT_TRUE(w.ended(30000));
    EXPECT_EQ(w.code(), 0u);

    run_options o;
    o.args = {"--check"};
    o.cwd = target;
    run_result c = run_program(path_join(target, "Tundrel.exe"), o);
    EXPECT_EQ(c.out, "ready\n");
    EXPECT_EQ(c.code, 0);
}

// ---- the keyboard, then a setup that prints 100,000 lines -----------------------------------

class FakeWizard : public ::testing::Test {
protected:
    std::string dir = test_temp_dir("wizkeys");
    std::string rel = path_join(dir, "release");
    std::string cache = path_join(dir, "cache");

    void SetUp() override {
        ASSERT_EQ(mkdir_p(path_join(rel, "setup\\ready")), 0);
        ASSERT_EQ(copy_file_u(host_path(TUNDREL_FRONTEND_EXE), path_join(rel, "Tundrel.exe")), 0);
        put_file(path_join(rel, "setup\\expected.json"), R"({"version": "1.2.0"})");
        ASSERT_EQ(copy_file_u(host_path(FAKE_SETUP_EXE), path_join(rel, "setup\\tundrel-setup.exe")), 0);
        ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), path_join(rel, "setup\\ready\\Tundrel.exe")), 0);
        std::string sha;
        ASSERT_EQ(sha256_file(path_join(rel, "setup\\ready\\Tundrel.exe"), sha), 0);
        put_file(path_join(rel, "setup\\ready\\build.json"),
                 "{\"format\": 1, \"version\": \"1.2.0\", \"exe_sha256\": \"" + sha + "\", \"game_data\": \"\"}\n");
        // A moment to press keys while it runs, then lines at full speed.
        put_file(path_join(rel, "setup\\fake-setup.txt"),
                 "out progress 0.10 Reading the disc\nsleep 4000\nlines 100000\nout progress 1.0 Done\n"
                 "copy Tundrel.exe\ncopy build.json\nexit 0\n");
        ASSERT_EQ(mkdir_p(cache), 0);
    }
    void TearDown() override { rm_rf(dir); }
};

TEST_F(FakeWizard, KeyboardThenAHundredThousandLines) {
    wizard w;
    ASSERT_TRUE(w.start(path_join(rel, "Tundrel.exe"), {"--cache", cache})) << "no wizard; exit code " << w.code();
    ASSERT_TRUE(w.on_page(0));
    ASSERT_TRUE(wait_until([&] { return w.focus() == W_AGREE; }, 5000)) << "focus " << w.focus();

    // Each row: a key, then the page, the focus and, for a box, its tick.
    struct row {
        const char* what;
        WORD vk;
        bool shift;
        int page, focus;
        int box = -1;
        bool ticked = false;
    };
    const row rows[] = {
        {"Enter on the unticked agree box: Next is disabled, nothing", VK_RETURN, false, 0, W_AGREE, W_AGREE, false},
        {"Space ticks the agree box", VK_SPACE, false, 0, W_AGREE, W_AGREE, true},
        {"Tab to Next (Back is hidden)", VK_TAB, false, 0, W_NEXT},
        {"Tab to Cancel", VK_TAB, false, 0, W_CANCEL},
        {"Tab wraps to the disclaimer box, a stop", VK_TAB, false, 0, W_DISCLAIMER},
        {"Shift+Tab wraps back to Cancel", VK_TAB, true, 0, W_CANCEL},
        {"Shift+Tab to Next", VK_TAB, true, 0, W_NEXT},
        {"Shift+Tab to the agree box", VK_TAB, true, 0, W_AGREE},
        {"Space on a box toggles it, off", VK_SPACE, false, 0, W_AGREE, W_AGREE, false},
        {"and on", VK_SPACE, false, 0, W_AGREE, W_AGREE, true},
        {"Enter on a box presses the default button: options, focus on Install", VK_RETURN, false, 1, W_NEXT},
        {"Tab to Cancel", VK_TAB, false, 1, W_CANCEL},
        {"Tab wraps to the disc box", VK_TAB, false, 1, W_DISC},
        {"Tab to Browse, beside it", VK_TAB, false, 1, W_BROWSE},
        {"Tab to the ticked choice of group A", VK_TAB, false, 1, W_INSTALL_DATA, W_INSTALL_DATA, true},
        {"Down moves to the other choice and ticks it", VK_DOWN, false, 1, W_KEEP_IMAGE, W_INSTALL_DATA, false},
        {"Down wraps within the group", VK_DOWN, false, 1, W_INSTALL_DATA, W_INSTALL_DATA, true},
        {"Up moves back and ticks", VK_UP, false, 1, W_KEEP_IMAGE, W_KEEP_IMAGE, true},
        {"Shift+Tab leaves the group", VK_TAB, true, 1, W_BROWSE},
        {"Tab enters the group at its ticked choice", VK_TAB, false, 1, W_KEEP_IMAGE},
        {"Tab to the folder box", VK_TAB, false, 1, W_FOLDER},
        {"Tab to Change, beside it", VK_TAB, false, 1, W_CHANGE},
        {"Tab to the portable box", VK_TAB, false, 1, W_PORTABLE},
        {"Tab to the Start-menu box", VK_TAB, false, 1, W_START_MENU},
        {"Space unticks it", VK_SPACE, false, 1, W_START_MENU, W_START_MENU, false},
        {"Tab to the desktop box", VK_TAB, false, 1, W_DESKTOP},
        {"Tab to the update-check box", VK_TAB, false, 1, W_UPDATE_CHECK},
        {"Tab to Back", VK_TAB, false, 1, W_BACK},
        {"Enter on a focused push button presses it, not Install: the disclaimer again", VK_RETURN, false, 0,
         W_AGREE, W_AGREE, true},
        {"Enter presses Next again", VK_RETURN, false, 1, W_NEXT},
        {"Shift+Tab from Install to Back; the Start-menu box kept its state", VK_TAB, true, 1, W_BACK, W_START_MENU, false},
        {"Shift+Tab to the update-check box", VK_TAB, true, 1, W_UPDATE_CHECK},
        {"Shift+Tab to the desktop box", VK_TAB, true, 1, W_DESKTOP},
        {"Shift+Tab to the Start-menu box", VK_TAB, true, 1, W_START_MENU},
        {"Shift+Tab to the portable box", VK_TAB, true, 1, W_PORTABLE},
        {"Space ticks portable: the shortcut boxes are off and disabled", VK_SPACE, false, 1, W_PORTABLE, W_PORTABLE,
         true},
        {"Tab skips the disabled boxes", VK_TAB, false, 1, W_UPDATE_CHECK},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        w.key(r.vk, r.shift);
        EXPECT_TRUE(wait_until([&] { return w.page() == r.page && w.focus() == r.focus; }, 2000))
            << "page " << w.page() << ", focus " << w.focus();
        if (r.box >= 0) {
            EXPECT_EQ(w.ticked(r.box), r.ticked);
        }
    }
    EXPECT_FALSE(w.enabled(W_START_MENU));
    EXPECT_FALSE(w.ticked(W_START_MENU));
    EXPECT_EQ(w.text(W_FOLDER), rel);

    // The build, in place (portable): Esc and Enter on the focused Cancel
    // both ask before stopping anything; No goes on.
    w.set(W_DISC, L"D:\\Discs\\d2 (Disc 1).gdi");
    w.key(VK_RETURN);
    ASSERT_TRUE(w.on_page(2, 10000));
    ASSERT_TRUE(wait_until([&] { return w.text(W_STATUS) == "Reading the disc"; }, 10000)) << w.text(W_STATUS);
    EXPECT_EQ(w.focus(), W_CANCEL) << w.focus_name();
    for (WORD vk : {WORD(VK_RETURN), WORD(VK_ESCAPE)}) {
        SCOPED_TRACE(vk == VK_ESCAPE ? "Esc" : "Enter on Cancel");
        w.key(vk);
        HWND q = w.box(2000);
        EXPECT_TRUE(q) << "no question; focus " << w.focus_name();
        if (!q) continue;
        EXPECT_NE(w.text_of(GetDlgItem(q, 0xFFFF)).find("Stop the setup?"), std::string::npos);
        PostMessageW(GetDlgItem(q, IDNO), BM_CLICK, 0, 0);
        EXPECT_TRUE(wait_until([&] { return !IsWindow(q); }, 5000));
        EXPECT_EQ(w.page(), 2);
        // The focus goes back where it was, as after any message box.
        EXPECT_TRUE(wait_until([&] { return w.focus() == W_CANCEL; }, 2000))
            << w.focus_name() << "; foreground " << (GetForegroundWindow() == w.win ? "the wizard" : "another window");
    }

    // 100,000 lines at full speed: the window keeps answering.
    int slow = 0;
    const auto end = clock_type::now() + std::chrono::minutes(4);
    while (w.page() != 3 && clock_type::now() < end && !w.ended(0) && !w.box(0)) {
        if (!w.answers()) ++slow;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(w.page(), 3) << w.text(W_STATUS);
    EXPECT_EQ(slow, 0) << "the window did not answer within 250 ms";
    EXPECT_EQ(w.bar(), 1000);

    // The log ends with the last lines, none missing.
    const auto lines = lines_of(w.text(W_LOG));
    size_t last = lines.size();
    while (last > 0 && lines[last - 1] != "line 100000") --last;
    ASSERT_GT(last, 0u) << "no \"line 100000\" in the log";
    size_t first = last - 1;
    for (unsigned long n = 99999; first > 0 && lines[first - 1].rfind("line ", 0) == 0; --n, --first)
        ASSERT_EQ(lines[first - 1], "line " + std::to_string(n));
    EXPECT_GT(last - first, 1000u) << "the log kept too little";
    std::vector<std::string> tail(lines.begin() + long(last), lines.end());
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail[0], "progress 1.000 Done");
    EXPECT_EQ(tail.back(), "Tundrel is installed.");

    // Esc does nothing where Cancel is hidden; Finish with the launch box
    // unticked closes without starting the game.
    w.key(VK_ESCAPE);
    EXPECT_EQ(w.page(), 3);
    EXPECT_FALSE(w.ended(0));
    w.click(W_LAUNCH);
    ASSERT_TRUE(wait_until([&] { return !w.ticked(W_LAUNCH); }, 5000));
    // Clicked, the box has the focus; Enter on it presses Finish.
    EXPECT_EQ(w.focus(), W_LAUNCH);
    w.key(VK_RETURN);
    ASSERT_TRUE(w.ended(30000));
    EXPECT_EQ(w.code(), 0u);
    EXPECT_FALSE(path_exists(path_join(rel, "game\\launched.txt")));
}

// Cancel while setup prints at full speed: the question comes at once (a
// queue takes posted lines before input), and its answer is taken while the
// lines wait.
TEST_F(FakeWizard, EscDuringAFloodOfLinesAsksAtOnce) {
    put_file(path_join(rel, "setup\\fake-setup.txt"), "sleep 500\nlines 300000\nexit 0\n");
    wizard w;
    ASSERT_TRUE(w.start(path_join(rel, "Tundrel.exe"), {"--cache", cache})) << "no wizard; exit code " << w.code();
    ASSERT_TRUE(w.on_page(0));
    w.click(W_AGREE);
    ASSERT_TRUE(wait_until([&] { return w.enabled(W_NEXT); }, 5000));
    w.click(W_NEXT);
    ASSERT_TRUE(w.on_page(1));
    w.set(W_DISC, L"D:\\Discs\\d2 (Disc 1).gdi");
    w.click(W_PORTABLE);
    ASSERT_TRUE(wait_until([&] { return w.ticked(W_PORTABLE); }, 5000));
    w.click(W_NEXT);
    ASSERT_TRUE(w.on_page(2, 10000));
    ASSERT_TRUE(wait_until([&] { return w.text(W_LOG).find("line 1000\r\n") != std::string::npos; }, 10000));
    w.key(VK_ESCAPE);
    HWND q = w.box(1000);
    ASSERT_TRUE(q) << "no question within a second of Esc";
    PostMessageW(GetDlgItem(q, IDYES), BM_CLICK, 0, 0);
    EXPECT_TRUE(wait_until([&] { return w.text(W_STATUS) == "Cancelled."; }, 5000)) << w.text(W_STATUS);
}

}  // namespace
