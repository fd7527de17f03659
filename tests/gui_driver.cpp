// Drives Tundrel.exe as a user sees it, on the test session's display: the
// message box it shows when setup is missing (found by its class, title and
// text, its OK pressed), a ready build that starts the game without showing
// any window of its own, and --check started from a console with no
// standard output of its own. Without a display Wine's message box returns
// at once, so these run only under the display fixture.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "common/util.h"
#include "tests/run_program.h"

namespace {

const std::string MISSING = "setup\\tundrel-setup.exe is missing: unpack the whole release again.";

void put_file(const std::string& path, const std::string& text) {
    ASSERT_EQ(mkdir_p(path_dir(path)), 0) << path;
    ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
}

std::string window_text(HWND w) {
    wchar_t buf[1024];
    int n = GetWindowTextW(w, buf, 1024);
    return w2u(std::wstring_view(buf, n > 0 ? size_t(n) : 0));
}

std::string class_of(HWND w) {
    wchar_t buf[256];
    int n = GetClassNameW(w, buf, 256);
    return w2u(std::wstring_view(buf, n > 0 ? size_t(n) : 0));
}

// A started Tundrel.exe and the windows it showed while we waited: its
// visible top-level windows, looked for every few milliseconds (Wine sends
// no window events to another process).
struct shown_scan {
    DWORD pid;
    std::vector<HWND>* shown;
};

BOOL CALLBACK note_shown(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<shown_scan*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->pid && IsWindowVisible(w) && std::find(s->shown->begin(), s->shown->end(), w) == s->shown->end())
        s->shown->push_back(w);
    return TRUE;
}

struct front_run {
    PROCESS_INFORMATION pi{};
    std::vector<HWND> shown;

    bool start(const std::string& exe, const std::vector<std::string>& args) {
        std::wstring cmd = u2w(win_quote_args(exe, args));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        return CreateProcessW(u2w(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              u2w(path_dir(exe)).c_str(), &si, &pi);
    }
    void scan() {
        shown_scan s{pi.dwProcessId, &shown};
        EnumWindows(note_shown, LPARAM(&s));
    }
    // Waits up to ms for the process to end, noting its windows.
    bool wait(int ms) {
        for (int i = 0; i < ms / 5; ++i) {
            scan();
            if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) return true;
        }
        return false;
    }
    DWORD code() {
        DWORD c = 0;
        GetExitCodeProcess(pi.hProcess, &c);
        return c;
    }
    ~front_run() {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

struct found_box {
    HWND box = nullptr;
    DWORD pid = 0;
};

BOOL CALLBACK find_box(HWND w, LPARAM lp) {
    auto* f = reinterpret_cast<found_box*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == f->pid && IsWindowVisible(w) && class_of(w) == "#32770") {
        f->box = w;
        return FALSE;
    }
    return TRUE;
}

// The visible dialog-class window of a process, waited for up to ms.
HWND wait_for_box(front_run& run, int ms) {
    found_box f;
    f.pid = run.pi.dwProcessId;
    for (int i = 0; i < ms / 20; ++i) {
        run.scan();
        EnumWindows(find_box, LPARAM(&f));
        if (f.box) return f.box;
        if (WaitForSingleObject(run.pi.hProcess, 20) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

class Gui : public ::testing::Test {
protected:
    std::string dir = test_temp_dir("gui");
    std::string rel = path_join(dir, "release");
    std::string game = path_join(rel, "game");
    std::string exe = path_join(rel, "Tundrel.exe");

    void SetUp() override {
        ASSERT_EQ(mkdir_p(rel), 0);
        ASSERT_EQ(copy_file_u(host_path(TUNDREL_FRONTEND_EXE), exe), 0);
        put_file(path_join(rel, "setup\\expected.json"), R"({"version": "1.2.0"})");
    }
    void TearDown() override { rm_rf(dir); }
    // A ready build in place whose game is the fake that records its start.
    void put_ready_build() {
        ASSERT_EQ(mkdir_p(game), 0);
        const std::string game_exe = path_join(game, "Tundrel.exe");
        ASSERT_EQ(copy_file_u(host_path(FAKE_GAME_EXE), game_exe), 0);
        std::string sha;
        ASSERT_EQ(sha256_file(game_exe, sha), 0);
        put_file(path_join(game, "build.json"),
                 "{\"format\": 1, \"version\": \"1.2.0\", \"exe_sha256\": \"" + sha + "\", \"game_data\": \"\"}\n");
    }
};

TEST_F(Gui, MissingSetupShowsItsBoxUntilOkIsPressed) {
    front_run run;
    ASSERT_TRUE(run.start(exe, {}));
    HWND box = wait_for_box(run, 30000);
    ASSERT_TRUE(box) << "no message box; exit code " << run.code();
    EXPECT_EQ(window_text(box), "Tundrel");
    HWND text = GetDlgItem(box, 0xFFFF);
    ASSERT_TRUE(text);
    EXPECT_EQ(window_text(text), MISSING);
    // One button, OK: nothing else to choose.
    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(GetDlgItem(box, IDCANCEL));
    // The box waits for the user.
    EXPECT_FALSE(run.wait(500));
    EXPECT_TRUE(IsWindow(box));
    PostMessageW(ok, BM_CLICK, 0, 0);
    ASSERT_TRUE(run.wait(30000));
    EXPECT_EQ(run.code(), 1u);
    // The scan saw the box: the next test's "no window" can fail.
    EXPECT_FALSE(run.shown.empty());
}

TEST_F(Gui, AReadyBuildStartsTheGameWithoutAWindow) {
    put_ready_build();
    const std::string launched = path_join(game, "launched.txt");
    front_run run;
    ASSERT_TRUE(run.start(exe, {}));
    ASSERT_TRUE(run.wait(30000));
    EXPECT_EQ(run.code(), 0u);
    EXPECT_EQ(run.shown.size(), 0u) << "first window: " << class_of(run.shown[0]) << " " << window_text(run.shown[0]);
    // The game is still starting (it waits a moment) and outlives us.
    EXPECT_FALSE(path_exists(launched));
    for (int i = 0; i < 500 && !path_exists(launched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_all(launched).value_or("(not started)"), "folder " + game + "\n");
}

}  // namespace

namespace {
// The console's text from row on (rows joined, trailing blanks dropped), and
// the row after the cursor, where the next output goes.
std::string console_text(SHORT row, SHORT* next_row) {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "(no console)";
    CONSOLE_SCREEN_BUFFER_INFO info;
    std::string text;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        for (SHORT y = row; y <= info.dwCursorPosition.Y; ++y) {
            std::wstring line(size_t(info.dwSize.X), L' ');
            DWORD n = 0;
            ReadConsoleOutputCharacterW(out, line.data(), DWORD(line.size()), COORD{0, y}, &n);
            line.resize(n);
            while (!line.empty() && line.back() == L' ') line.pop_back();
            if (!line.empty()) text += w2u(line) + "\n";
        }
        *next_row = SHORT(info.dwCursorPosition.Y + (info.dwCursorPosition.X ? 1 : 0));
    }
    CloseHandle(out);
    return text;
}

// --check and --headless started from a console without a standard output
// of their own write to that console; a caller's own output (a pipe) keeps
// what it is given. A detached start is the form Wine can show: its child
// holds handle values that name nothing.
TEST_F(Gui, CheckAndHeadlessWriteToTheCallersConsole) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    struct {
        std::vector<std::string> args;
        DWORD flags;
        bool piped;
        const char* console;
        DWORD code;
    } cases[] = {
        {{"--check"}, DETACHED_PROCESS, false, "needs-setup\n", 10},
        {{"--headless"}, DETACHED_PROCESS, false, "--headless needs --disc <image>\n", 2},
        {{"--check"}, 0, false, "needs-setup\n", 10},
        {{"--check"}, DETACHED_PROCESS, true, "", 10},
    };
    SHORT row = 0;
    console_text(0, &row);
    for (const auto& c : cases) {
        std::wstring cmd = u2w(win_quote_args(exe, c.args));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (c.piped) {
            ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
            SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdOutput = si.hStdError = w;
        }
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(u2w(exe).c_str(), cmd.data(), nullptr, nullptr, c.piped, c.flags, nullptr,
                                   u2w(rel).c_str(), &si, &pi));
        std::string piped;
        if (c.piped) {
            CloseHandle(w);
            char buf[256];
            DWORD n;
            while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n) piped.append(buf, n);
            CloseHandle(r);
        }
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        EXPECT_EQ(code, c.code) << c.args[0];
        EXPECT_EQ(console_text(row, &row), c.console) << c.args[0] << " flags " << c.flags;
        if (c.piped) {
            EXPECT_EQ(piped, "needs-setup\n");
        }
    }
    FreeConsole();
}
}  // namespace
