// The wizard window. Every rule (what shows, what is enabled, where it sits,
// what a key does) comes from frontend/wizard.h; this file creates the
// controls, applies those rules, draws, and runs the job's messages.
//
// The window thread alone touches controls. Lines from the worker arrive as
// posted messages and are appended in batches: setup can print far faster
// than a log box appends one line at a time.
#include "frontend/win/wizard_win.h"

#include <commctrl.h>
#include <cderr.h>
#include <commdlg.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>

#include "common/cache_clear.h"
#include "common/child.h"
#include "common/json.h"
#include "common/sys.h"
#include "common/util.h"
#include "frontend/inst.h"
#include "frontend/uninstall.h"
#include "frontend/win/update_win.h"

namespace {

// All the state of the one wizard window. Handlers change st and then call wiz_apply, which
// derives view from it and brings the controls into line; nothing keeps the page or a tick only in
// a control. It belongs to the window thread, except that cleanup_thread reads from and waits on
// cleanup.
struct wizard {
    HWND win = nullptr;
    // Indexed by the W_ constants. Slots are null until create_window fills them, so code that may
    // run earlier has to allow for a null handle, as set_text and shown do.
    HWND ctl[W_COUNT] = {};
    ui_theme theme;
    bool dark = false;
    // When nonzero it replaces the window's own DPI in create_window and makes WM_DPICHANGED do
    // nothing, so the size stays as asked on every monitor.
    int fixed_dpi = 0;     // --ui-dpi
    bool shot = false;     // screenshot mode: no system theme changes, may grow to 4000 pixels
    bool run_loop = false; // the window's end ends the message loop
    wiz_state st;
    // colour_static takes the enabled flags from here, because statics are never disabled as
    // windows and cannot be asked.
    wiz_view view;   // what wiz_apply last applied
    // launch_wish holds the launch tick from the moment finish_and_close starts the cleanup until
    // on_cleanup_end acts on it.
    bool finish_reached = false, launch_wish = false;
    // Started by finish_and_close, drained and waited for by cleanup_thread, and closed on the
    // window thread once WIZ_MSG_CLEAN_END has arrived. Closing it earlier would pull it away from
    // the thread still reading it.
    Child cleanup;
    std::string disclaimer;
    HWND last_focus = nullptr;   // the control that had the focus when the window was left
};
wizard W;

constexpr wchar_t CLASS_NAME[] = L"TundrelSetup";
// Counted in UTF-16 units and tested before a block is added, so the log can pass it by up to one
// block before it is emptied.
constexpr int LOG_MAX_UNITS = 200000;
// Tested before each further line is taken, so a batch can exceed it by the length of its last
// line.
constexpr size_t BATCH_MAX_BYTES = 64 * 1024;

int dpi() { return W.theme.dpi; }
int px(int units) { return wiz_scale(units, dpi()); }

// Gives the W_ index of a handle, or -1 for null, the frame itself or a foreign window. The null
// test on the slot matters: without it a null h would match the first control not yet created.
int control_of(HWND h) {
    for (int c = 0; c < W_COUNT; ++c)
        if (W.ctl[c] && W.ctl[c] == h) return c;
    return -1;
}

// The reported length may be larger than the text really is, so the string is cut to the count
// GetWindowTextW returns. The extra unit in the buffer is for the terminating null.
std::string get_text(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring s(size_t(n) + 1, L'\0');
    s.resize(size_t(GetWindowTextW(h, s.data(), n + 1)));
    return w2u(s);
}

}  // namespace

// Writes only when the text differs. wiz_apply passes every text on each call, and rewriting an
// unchanged edit box would move the caret to the start while the user types and send another
// EN_CHANGE.
void set_text(int control, const std::string& text) {
    HWND h = W.ctl[control];
    if (h && get_text(h) != text) SetWindowTextW(h, u2w(text).c_str());
}

void set_status(const std::string& text) { set_text(W_STATUS, text); }

namespace {

// Appends a block of whole lines (each ending "\r\n") at the end.
void log_add_block(const std::wstring& block) {
    HWND log = W.ctl[W_LOG];
    // An overfull log is emptied as a whole rather than trimmed at the top, which keeps appending
    // cheap. The length is read again below because this line may just have made it zero.
    if (GetWindowTextLengthW(log) > LOG_MAX_UNITS) SetWindowTextW(log, L"");
    int end = GetWindowTextLengthW(log);
    // An empty selection at the very end turns EM_REPLACESEL into an insertion there; a selection
    // the user had made in the log would otherwise be overwritten by the new lines.
    SendMessageW(log, EM_SETSEL, WPARAM(end), LPARAM(end));
    SendMessageW(log, EM_REPLACESEL, FALSE, LPARAM(block.c_str()));
}

}  // namespace

void log_append(const std::string& text) { log_add_block(u2w(text + "\r\n")); }

namespace {

// Becomes J.sink when the window thread itself produces the lines, after the worker has ended.
// Lines posted from the window thread would not appear until its current handler returned.
void log_sink(const std::string& line) { log_append(line); }

// ---- creating ----------------------------------------------------------------------

struct make_row {
    const wchar_t* cls;
    DWORD style, ex;
};
// Maps a control to its window class and styles. WS_VISIBLE is absent, so each control starts
// hidden until wiz_apply shows it, and WS_TABSTOP is absent because wizard_key moves the focus
// instead of the dialog manager.
make_row make_of(int c) {
    const DWORD kid = WS_CHILD | WS_CLIPSIBLINGS;
    switch (wiz_kind_of(c)) {
    case WK_EDIT:
        return {L"EDIT", kid | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case WK_READONLY_BOX:
        // The finish text alone gets no scroll bar, so its text has to fit the box that wiz_layout
        // gives it.
        return {L"EDIT", kid | ES_MULTILINE | ES_READONLY | (c == W_FINISH_TEXT ? 0 : WS_VSCROLL | ES_AUTOVSCROLL), 0};
    case WK_CHECK:
    case WK_RADIO:
    case WK_BUTTON:
        // BS_OWNERDRAW takes the place of the check box and radio styles, so Windows neither draws
        // nor remembers a tick. That is why store_tick keeps one in the window's user value.
        return {L"BUTTON", kid | BS_OWNERDRAW, 0};
    case WK_PROGRESS:
        return {PROGRESS_CLASSW, kid, 0};
    default:
        if (c == W_STATUS) return {L"STATIC", kid | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0};
        if (c == W_INSTALLED_LOCATION) return {L"STATIC", kid | SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 0};
        return {L"STATIC", kid | SS_LEFT | SS_NOPREFIX, 0};
    }
}

// Statics have no case of their own and fall to UI_KIND_BUTTON together with buttons, check boxes
// and radios.
int theme_kind(int c) {
    switch (wiz_kind_of(c)) {
    case WK_EDIT:
        return UI_KIND_EDIT;
    case WK_READONLY_BOX:
        return UI_KIND_READONLY;
    case WK_PROGRESS:
        return UI_KIND_PROGRESS;
    default:
        return UI_KIND_BUTTON;
    }
}

HFONT font_of(int c) { return c == W_TITLE ? W.theme.font_title : W.theme.font; }

// An owner-drawn box keeps its state in the window's user value: bit 0 is
// "ticked", bits 1 to 8 the radio group.
void store_tick(int c, bool ticked) {
    // wiz_group's value is combined unshifted, so it must leave bit 0 free. For a ticked box of
    // group 4 this stores 5, which draw_item reads back as ticked (5 & 1) and group 2 ((5 >> 1) &
    // 0xFF).
    LONG_PTR v = (ticked ? 1 : 0) | wiz_group(c);
    // wiz_apply passes every box each time; comparing first means only a box whose state changed
    // is repainted.
    if (GetWindowLongPtrW(W.ctl[c], GWLP_USERDATA) != v) {
        SetWindowLongPtrW(W.ctl[c], GWLP_USERDATA, v);
        InvalidateRect(W.ctl[c], nullptr, FALSE);
    }
}

// Needs every control created and W.theme already made. The fonts are set without a redraw, so the
// caller has to repaint afterwards.
void theme_controls() {
    ui_window_dark(W.win, W.dark);
    for (int c = 0; c < W_COUNT; ++c) {
        SendMessageW(W.ctl[c], WM_SETFONT, WPARAM(font_of(c)), FALSE);
        ui_control_theme(W.ctl[c], W.dark, theme_kind(c));
    }
    // The margins are in pixels and depend on the DPI, so they are sent again with each new theme.
    for (int c : {W_DISCLAIMER, W_LOG, W_FINISH_TEXT})
        SendMessageW(W.ctl[c], EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(px(6), px(6)));
}

// A new theme or DPI: controls get the new fonts and repaint before the old
// ones are deleted, so no control ever holds a deleted font.
void retheme(bool dark, int new_dpi) {
    // ui_theme_make fills W.theme anew, so this copy is what still holds the old fonts and brushes
    // until they can be freed at the end.
    ui_theme old = W.theme;
    ui_theme_make(W.theme, dark, new_dpi);
    W.dark = dark;
    ui_app_dark(dark);
    theme_controls();
    wiz_apply();
    RedrawWindow(W.win, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ui_theme_free(old);
}

// The height depends on W.st.uninstall_window and the scale on W.theme.dpi, so both must be set
// before this is called.
void size_and_centre() {
    ui_size_and_centre(W.win, px(600), px(wiz_client_height(W.st)), dpi(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
}

LRESULT CALLBACK wnd_proc(HWND, UINT, WPARAM, LPARAM);

// Makes the hidden window and all its controls, then the theme, then the final size. It returns
// false as soon as one step fails, which can leave a partly built window in W.win;
// wiz_uninstall_window destroys that one itself.
bool create_window(const std::string& title, int height) {
    // Screenshot mode creates many windows in one process, and registering the same class name a
    // second time would fail.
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
    // The height doubles as the window's kind: 300 means the uninstall window, anything else the
    // wizard. It is set here because size_and_centre already needs it; fill_uninstall_page builds
    // a new W.st and has to set it again.
    W.st.uninstall_window = height == 300;
    W.win = CreateWindowExW(0, CLASS_NAME, u2w(title).c_str(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                            CW_USEDEFAULT, CW_USEDEFAULT, 600, height, nullptr, nullptr, inst, nullptr);
    if (!W.win) return false;
    for (int c = 0; c < W_COUNT; ++c) {
        make_row m = make_of(c);
        W.ctl[c] = CreateWindowExW(m.ex, m.cls, u2w(wiz_fixed_text(c)).c_str(), m.style, 0, 0, 10, 10, W.win,
                                   reinterpret_cast<HMENU>(INT_PTR(wiz_id(c))), inst, nullptr);
        if (!W.ctl[c]) return false;
    }
    // The bar counts in thousandths: on_lines turns a fraction of 0.5 into position 500.
    SendMessageW(W.ctl[W_PROGRESS], PBM_SETRANGE32, 0, 1000);
    // Zero stands for the largest limit an edit control allows. The default is far below the
    // 200,000 units log_add_block lets the log reach, and the disc box may have to hold several
    // full paths.
    SendMessageW(W.ctl[W_LOG], EM_SETLIMITTEXT, 0, 0);
    SendMessageW(W.ctl[W_DISC], EM_SETLIMITTEXT, 0, 0);
    SendMessageW(W.ctl[W_FOLDER], EM_SETLIMITTEXT, 0, 0);
    // The window has to exist before its DPI can be asked for. The fonts depend on that DPI, the
    // controls on the fonts and the final size on the theme's dpi, which fixes the order of these
    // four calls.
    ui_theme_make(W.theme, W.dark, W.fixed_dpi ? W.fixed_dpi : ui_dpi_for(W.win));
    ui_app_dark(W.dark);
    theme_controls();
    size_and_centre();
    return true;
}

// ---- applying the rules ------------------------------------------------------------

void layout(const wiz_view& v) {
    // Hidden controls are skipped and keep their old place. wiz_apply calls this before it shows
    // anything, so a control that appears is already where it belongs.
    auto r = wiz_layout(W.st, v, dpi());
    for (int c = 0; c < W_COUNT; ++c)
        if (v.item[c].shown) SetWindowPos(W.ctl[c], nullptr, r[c].x, r[c].y, r[c].w, r[c].h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A control's own shown state: IsWindowVisible also asks the parent, which
// is hidden while the window is being filled.
bool shown(HWND h) { return h && (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE); }

// True only for one of the wizard's own controls that is shown and enabled. The frame and foreign
// windows give -1 in control_of and so count as unusable.
bool focus_usable(HWND f) {
    int c = control_of(f);
    return c >= 0 && shown(f) && IsWindowEnabled(f);
}

// ---- the pages' actions ---------------------------------------------------------------

void show_page(int page) {
    // The page is applied before the focus is chosen, because shown() must see the new page's
    // controls. The disclaimer starts on its agree box, other pages on Next where it is shown and
    // otherwise on Cancel.
    W.st.page = page;
    wiz_apply();
    HWND f = page == PAGE_DISCLAIMER ? W.ctl[W_AGREE] : shown(W.ctl[W_NEXT]) ? W.ctl[W_NEXT] : W.ctl[W_CANCEL];
    SetFocus(f);
}

// The box runs its own message loop, so posted lines and other messages still reach wnd_proc while
// it is open. Callers therefore finish changing W.st before they call this.
void message(const std::string& text, UINT icon, UINT buttons = MB_OK, int* answer = nullptr) {
    int a = MessageBoxW(W.win, u2w(text).c_str(), L"Tundrel", buttons | icon);
    if (answer) *answer = a;
}

inst_env process_env() {
    inst_env env;
    inst_env_from_process(env, S.cache, S.source);
    return env;
}

// The update-check box shows the setting the target keeps.
void refresh_update_check() {
    // Picks the folder whose setting counts: the installed copy when it is to be updated, no
    // folder in mode 2, otherwise the folder typed. The result replaces whatever tick the box had.
    std::string target = W.st.mode == 1 && W.st.ticked[W_UPDATE_INSTALLED] ? W.st.installed_location
                         : W.st.mode == 2                                 ? std::string()
                                                                          : W.st.folder_text;
    W.st.ticked[W_UPDATE_CHECK] = wiz_update_check_for(target, S.game);
}

void on_click_check(int c) {
    // An owner-drawn box does not change by itself when clicked. wiz_click changes the state, and
    // the new tick reaches the screen through wiz_apply and store_tick.
    wiz_click(W.st, c);
    if (wiz_group(c) == 4) refresh_update_check();
    wiz_apply();
}

// Climbs from p to the first folder that exists. With only C:\Games present, C:\Games\A\B gives
// C:\Games. At a root path_dir returns its own argument, and the comparison ends the loop there.
std::optional<std::string> nearest_folder(std::string p) {
    while (!p.empty()) {
        if (path_is_dir(p)) return p;
        std::string up = path_dir(p);
        if (up == p) break;
        p = up;
    }
    return std::nullopt;
}

void on_browse() {
    std::vector<wchar_t> buf(2048, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = W.win;
    ofn.lpstrFilter = L"Disc images (*.gdi, *.cue, *.chd)\0*.gdi;*.cue;*.chd\0All files\0*.*\0";
    ofn.lpstrFile = buf.data();
    ofn.nMaxFile = DWORD(buf.size());
    ofn.lpstrTitle = L"Your D2 disc 1 image (the other discs are found beside it; another disc's image chosen here is "
                     L"used for that disc)";
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn)) {
        // Pressing Cancel also makes GetOpenFileNameW return false, but without an error code, so
        // it passes silently. Only a selection too long for the 2048 units is reported.
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) message(WIZ_TOO_MANY_NAMES, MB_ICONINFORMATION);
        return;
    }
    std::vector<std::string> parts;
    // With several files chosen the buffer holds the folder, then each bare name, each ended by a
    // null, with an empty string after the last. One file gives a single full path instead.
    // wiz_open_names receives these parts and so has to handle both forms.
    for (const wchar_t* p = buf.data(); *p && p < buf.data() + buf.size(); p += wcslen(p) + 1) parts.push_back(w2u(p));
    bool dropped = false;
    // The choice is merged with the discs already entered instead of replacing them. dropped
    // reports that something was left out, and the message waits until the box shows the result.
    W.st.disc_text = wiz_merge_discs(W.st.disc_text, wiz_open_names(parts), dropped);
    wiz_apply();
    if (dropped) message(WIZ_DISCS_DROPPED, MB_ICONINFORMATION);
}

// The common item dialog in folder mode: its path has no length limit.
std::optional<std::string> pick_folder(const std::string& start) {
    IFileOpenDialog* d = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d)))) return std::nullopt;
    std::optional<std::string> out;
    DWORD opts = 0;
    d->GetOptions(&opts);
    // The dialog's default options are read first and kept. FOS_FORCEFILESYSTEM limits the choice
    // to real folders, which the SIGDN_FILESYSPATH request below depends on.
    d->SetOptions(opts | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    d->SetTitle(L"Choose where to install Tundrel");
    // The proposed install folder often does not exist yet, so the dialog opens at its nearest
    // existing parent. If that fails too, it opens wherever Windows chooses.
    if (auto nearest = nearest_folder(start)) {
        IShellItem* at = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(u2w(*nearest).c_str(), nullptr, IID_PPV_ARGS(&at)))) {
            d->SetFolder(at);
            at->Release();
        }
    }
    IShellItem* item = nullptr;
    // Show returns a failure code when the user cancels, so out stays empty and the caller changes
    // nothing.
    if (SUCCEEDED(d->Show(W.win)) && SUCCEEDED(d->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            out = w2u(path);
            // The shell allocates this string and leaves it to the caller, who must free it with
            // the COM allocator.
            CoTaskMemFree(path);
        }
        item->Release();
    }
    d->Release();
    return out;
}

void on_change_dir() {
    auto picked = pick_folder(W.st.folder_text);
    if (!picked) return;
    W.st.folder_text = inst_pick_to_dir(*picked, S.source);
    // A refused folder is still kept and shown, with the reason as its note. Nothing is blocked
    // here; on_install asks choose_job again before any work starts.
    auto refusal = inst_refusal(W.st.folder_text, process_env());
    W.st.note = refusal.value_or("");
    refresh_update_check();
    wiz_apply();
}

static_assert(WIZ_MSG_LINE == JOB_MSG_LINE && WIZ_MSG_JOB_END == JOB_MSG_END, "the worker posts what the window reads");

DWORD WINAPI job_worker(void* window) {
    job_thread(window);
    return 0;
}

// Clears what an earlier run left behind, then switches to the progress page before the worker
// exists. busy has to be set before show_page, so that the page is drawn with the rules of a
// running job.
void start_job() {
    S.last_error.clear();
    W.st.failed = false;
    SetWindowTextW(W.ctl[W_LOG], L"");
    SendMessageW(W.ctl[W_PROGRESS], PBM_SETPOS, 0, 0);
    set_status("Starting");
    W.st.install_state = S.install_state;
    W.st.busy = true;
    show_page(PAGE_PROGRESS);
    // Closing the handle does not end the thread, whose result comes as WIZ_MSG_JOB_END. If no
    // thread can be made, the same message is posted with code 1, so the failure takes the
    // ordinary path through on_job_end.
    HANDLE t = CreateThread(nullptr, 0, job_worker, W.win, 0, nullptr);
    if (t) CloseHandle(t);
    else PostMessageW(W.win, WIZ_MSG_JOB_END, 1, 0);
}

void on_install() {
    // Three cases fill S: updating the installed copy, rebuilding in the source folder (mode 2),
    // and installing into the typed folder. Each sets the registration, portable and shortcut
    // flags itself, so nothing survives from an earlier press after the user went back.
    if (W.st.mode == 1 && W.st.ticked[W_UPDATE_INSTALLED]) {
        S.target = W.st.installed_location;
        S.install_state = 2;
        S.reg = true;
        S.portable = false;
        S.shortcut_start = S.shortcut_desktop = false;
    } else if (W.st.mode == 2) {
        S.target = S.source;
        S.install_state = 0;
        S.reg = S.portable = false;
        S.shortcut_start = S.shortcut_desktop = false;
    } else {
        // Only a typed folder can be refused. The reason appears as the folder's note and the
        // focus goes to the box to be corrected; no job has started.
        if (auto refusal = choose_job(W.st.folder_text)) {
            W.st.note = *refusal;
            wiz_apply();
            SetFocus(W.ctl[W_FOLDER]);
            return;
        }
        W.st.note.clear();
        S.portable = W.st.ticked[W_PORTABLE];
        // A portable copy is neither registered nor given shortcuts, even when the shortcut boxes
        // are still ticked.
        S.reg = !S.portable;
        S.shortcut_start = !S.portable && W.st.ticked[W_START_MENU];
        S.shortcut_desktop = !S.portable && W.st.ticked[W_DESKTOP];
    }
    // Spaces and tabs alone count as no disc. An update of an installed copy (install_state 2) may
    // go on without one; the other cases stop here and ask.
    const bool no_disc = W.st.disc_text.find_first_not_of(" \t") == std::string::npos;
    if (S.install_state != 2 && no_disc) {
        wiz_apply();
        message("Choose the disc image of your D2 disc first (.gdi, .cue or .chd).", MB_ICONINFORMATION);
        return;
    }
    S.disc = W.st.disc_text;
    S.disc_in_place = W.st.ticked[W_KEEP_IMAGE];
    S.update_check = W.st.ticked[W_UPDATE_CHECK] ? 1 : 0;
    start_job();
}

void show_finish() {
    // Measured before show_page, because wiz_apply works from W.st and finish_and_close offers the
    // cleanup only for a size above zero.
    W.st.cache_size = cc_size(S.cache, toolchain_id_at(S.root));
    SendMessageW(W.ctl[W_PROGRESS], PBM_SETPOS, 1000, 0);
    set_text(W_FINISH_TEXT, wiz_finish_text());
    log_append("Tundrel is installed.");
    if (W.st.cache_size > 0) set_text(W_FREE_FILES, wiz_free_files_text(W.st.cache_size));
    // Deleting the setup files must be chosen each time, while starting the game is ticked
    // beforehand.
    W.st.ticked[W_FREE_FILES] = false;
    W.st.ticked[W_LAUNCH] = true;
    W.finish_reached = true;
    show_page(PAGE_FINISH);
}

void start_game_or_stay() {
    // The window closes only when the game has started; otherwise it stays open with the warning.
    if (launch_game() == 0) DestroyWindow(W.win);
    else message("The game could not be started.", MB_ICONWARNING);
}

DWORD WINAPI cleanup_thread(void*) {
    // The child's output is read to its end before the wait. A child whose pipe is full stops
    // until someone reads, so waiting first could leave both sides waiting for each other.
    pump(W.cleanup, [](const std::string& line) { post_line(line); });
    int code = 1;
    child_wait(W.cleanup, CHILD_INFINITE, &code);
    PostMessageW(HWND(g_job_window), WIZ_MSG_CLEAN_END, WPARAM(code), 0);
    return 0;
}

void finish_and_close() {
    // The cleanup needs a finished install, something to free, and a box that is both shown and
    // ticked. A tick on a hidden box is ignored.
    if (W.finish_reached && W.st.cache_size > 0 && shown(W.ctl[W_FREE_FILES]) && W.st.ticked[W_FREE_FILES]) {
        std::vector<std::string> args = {S.setup_path, "--clear-cache-only", "--out", S.game, "--cache", S.cache};
        // The files are removed by a second run of the setup program, so the window stays
        // responsive. If it does not start, the files are kept and the function goes on to launch
        // or close as if the box were unticked.
        if (child_start(W.cleanup, args, {.folder = S.root, .want_pipe = true})) {
            W.launch_wish = W.st.ticked[W_LAUNCH];
            // cleaning makes Cancel and the close button do nothing, so the window is still there
            // for WIZ_MSG_CLEAN_END, which ends it.
            W.st.busy = W.st.cleaning = true;
            wiz_apply();
            // post_line and cleanup_thread both post to this handle, so it must be set before the
            // thread starts.
            g_job_window = W.win;
            HANDLE t = CreateThread(nullptr, 0, cleanup_thread, nullptr, 0, nullptr);
            if (t) CloseHandle(t);
            return;
        }
        log_append("The setup files could not be removed (tundrel-setup did not start); they were kept.");
    }
    if (W.st.ticked[W_LAUNCH]) start_game_or_stay();
    else DestroyWindow(W.win);
}

// Page 4 of the uninstall window: its text, and the cache box when there
// is a cache to delete (ticked); the saves box starts unticked.
void fill_uninstall_page(const std::string& text, bool game_data, int64_t cache_size, const std::string& cache_text) {
    // wiz_initial replaces the whole state, so every field below has to be set after it, the
    // uninstall_window flag from create_window included.
    W.st = wiz_initial(0, false, false, S.release_version, "", "", S.source);
    W.st.uninstall_window = true;
    W.st.page = PAGE_UNINSTALL;
    W.st.uninstall_data = game_data;
    W.st.uninstall_cache_size = cache_size;
    W.st.ticked[W_DELETE_SAVES] = false;
    W.st.ticked[W_DELETE_CACHE] = cache_size > 0;
    set_text(W_FINISH_TEXT, text);
    set_text(W_DELETE_CACHE, cache_size > 0 ? cache_text : std::string());
}

// Uninstall pressed: nothing is touched while the game runs or another job
// holds the install.
void on_uninstall() {
    if (W.st.busy) return;
    if (game_running(UN.install)) {
        message("Tundrel is running. Close the game first, then press Uninstall again.", MB_ICONINFORMATION);
        return;
    }
    // The box asks about deleting and the flag says keep, hence the negation. The cache needs both
    // its tick and a size above zero.
    UN.keep_saves = !W.st.ticked[W_DELETE_SAVES];
    UN.clear_cache = W.st.uninstall_cache_size > 0 && W.st.ticked[W_DELETE_CACHE];
    W.st.busy = true;
    wiz_apply();
    // do_uninstall runs on this thread and no messages are handled until it returns, so the
    // disabled buttons are painted now.
    UpdateWindow(W.win);
    HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const int rc = do_uninstall();
    SetCursor(before);
    W.st.busy = false;
    // Code 3 means another job holds the install: the page stays and Uninstall can be pressed
    // again. Any other code leads to the last page, where un_summary tells how it went.
    if (rc == 3) {
        wiz_apply();
        message(UN_LOCK_BUSY, MB_ICONINFORMATION);
        return;
    }
    set_text(W_FINISH_TEXT, un_summary());
    show_page(PAGE_UNINSTALLED);
}

// While a job runs: ask, then stop everything it started.
bool stop_job(const char* question) {
    static const char BUSY_UPDATE[] =
        "The installed copy is being updated now. This cannot be stopped halfway; if anything fails, the previous "
        "version stays installed. Please wait until it has finished.";
    // A running update is refused before the question is asked. It can also begin while the
    // question is open, so a refusal by job_cancel afterwards gives the same answer.
    if (g_update_running) {
        message(BUSY_UPDATE, MB_ICONINFORMATION);
        return false;
    }
    int a = 0;
    g_job_hold_lines = true;   // the question's buttons before the job's lines
    message(question, MB_ICONQUESTION, MB_YESNO, &a);
    g_job_hold_lines = false;
    if (a != IDYES) return false;
    if (!job_cancel()) {
        message(BUSY_UPDATE, MB_ICONINFORMATION);
        return false;
    }
    return true;
}

void on_cancel() {
    if (W.st.cleaning) return;
    if (!W.st.busy) {
        DestroyWindow(W.win);
        return;
    }
    // The window stays open after a stop; busy is cleared later, when the worker's end message
    // reaches on_job_end.
    if (stop_job("Stop the setup?")) set_status("Cancelled.");
}

void on_close() {
    if (W.st.cleaning) return;
    // Unlike on_cancel, this destroys the window as soon as the job is stopped. A worker still
    // printing notices in post_line that the window is gone and frees its line.
    if (W.st.busy && !stop_job("Stop the setup and close?")) return;
    DestroyWindow(W.win);
}

void on_next() {
    // Enter reaches this through wizard_key without any click on the button, so a hidden or
    // disabled Next must be rejected here.
    if (!shown(W.ctl[W_NEXT]) || !IsWindowEnabled(W.ctl[W_NEXT])) return;
    switch (W.st.page) {
    case PAGE_DISCLAIMER:
        S.disclaimer_accepted = true;
        show_page(PAGE_OPTIONS);
        break;
    case PAGE_OPTIONS:
        on_install();
        break;
    case PAGE_FINISH:
        finish_and_close();
        break;
    case PAGE_UNINSTALL:
        on_uninstall();
        break;
    case PAGE_UNINSTALLED:
        DestroyWindow(W.win);
        break;
    default:
        break;
    }
}

void on_back() {
    // Back works from the options only when the disclaimer was part of this run, and from the
    // progress page only once the job has ended.
    if (W.st.page == PAGE_OPTIONS && W.st.disclaimer_shown) show_page(PAGE_DISCLAIMER);
    else if (W.st.page == PAGE_PROGRESS && !W.st.busy) {
        W.st.failed = false;
        show_page(PAGE_OPTIONS);
    }
}

void on_command(int c) {
    // Clicks and wizard_key both arrive here, so the one test stops the keyboard from pressing a
    // greyed control. A null handle counts as not enabled too.
    if (c < 0 || c >= W_COUNT || !IsWindowEnabled(W.ctl[c])) return;
    switch (c) {
    case W_BROWSE:
        return on_browse();
    case W_CHANGE:
        return on_change_dir();
    case W_BACK:
        return on_back();
    case W_NEXT:
        return on_next();
    case W_CANCEL:
        return on_cancel();
    default:
        if (wiz_kind_of(c) == WK_CHECK || wiz_kind_of(c) == WK_RADIO) on_click_check(c);
    }
}

// ---- the job's messages ---------------------------------------------------------------

bool starts(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// One posted line and every line queued behind it, appended at once. The
// last error is the worker's to record; only "progress " lines are parsed
// here, which never touch it.
void on_lines(std::string* first) {
    // Takes over the strings post_line allocated and deletes each one after copying it. Only the
    // newest progress value of the batch is kept, so the bar and the status line change once per
    // batch instead of once per line.
    std::wstring block;
    double fraction = -1;
    std::string status;
    size_t bytes = 0;
    auto take = [&](std::string* line) {
        if (starts(*line, "progress ")) {
            std::string text;
            double f = parse_line(*line, &text);
            // parse_line gives a negative number when the line holds no usable fraction; the last
            // good one then stays.
            if (f >= 0) fraction = f, status = text;
        }
        block += u2w(*line);
        block += L"\r\n";
        bytes += line->size() + 2;
        delete line;
    };
    take(first);
    MSG m;
    // The limit lets the window return to input and painting while setup prints quickly. Lines
    // beyond it stay queued in order, and the next WIZ_MSG_LINE starts another batch.
    while (bytes < BATCH_MAX_BYTES && PeekMessageW(&m, W.win, WIZ_MSG_LINE, WIZ_MSG_LINE, PM_REMOVE))
        take(reinterpret_cast<std::string*>(m.lParam));
    log_add_block(block);
    if (fraction >= 0) {
        // A fraction of 0.5 gives 500, and anything above 1 is held at 1000, the end of the bar.
        SendMessageW(W.ctl[W_PROGRESS], PBM_SETPOS, WPARAM(int(std::min(fraction, 1.0) * 1000)), 0);
        set_status(status);
    }
}

void on_job_end(int code) {
    W.st.busy = false;
    // An exit code of 0 is not enough: build_ready must also confirm the result, or the run is
    // treated as failed.
    if (code == 0 && build_ready()) {
        // post_install runs on this thread, so its lines go straight into the log instead of
        // through the message queue.
        J.sink = log_sink;
        post_install();
        show_finish();
        return;
    }
    const std::string text = wiz_stopped_text(job_last_error());
    set_status(text);
    // The failed state and its page are complete before the message box opens, because the box
    // lets other messages run.
    W.st.failed = true;
    show_page(PAGE_PROGRESS);
    message(text, MB_ICONWARNING);
}

void on_cleanup_end() {
    // cleanup_thread posts its message as its last step, so it no longer uses the child and the
    // handles can be closed here.
    child_close(W.cleanup);
    W.st.busy = W.st.cleaning = false;
    W.st.cache_size = 0;
    if (W.launch_wish && launch_game() != 0) message("The game could not be started.", MB_ICONWARNING);
    DestroyWindow(W.win);
}

// ---- painting -------------------------------------------------------------------------

void paint(HDC dc) {
    // Fills the whole client area, which is why WM_ERASEBKGND can report the background as done.
    // WM_PAINT and WM_PRINTCLIENT share it, so screen and printed picture match.
    RECT rc;
    GetClientRect(W.win, &rc);
    FillRect(dc, &rc, W.theme.br_window);
    RECT band = rc;
    band.top = rc.bottom - px(52);
    FillRect(dc, &band, W.theme.br_band);
    HBRUSH sep = CreateSolidBrush(W.theme.separator);
    RECT line{rc.left, band.top, rc.right, band.top + 1};
    FillRect(dc, &line, sep);
    DeleteObject(sep);
    HBRUSH frame = CreateSolidBrush(W.dark ? RGB(80, 80, 80) : RGB(190, 190, 190));
    for (int c : {W_DISCLAIMER, W_LOG}) {
        if (!shown(W.ctl[c])) continue;
        RECT r;
        GetWindowRect(W.ctl[c], &r);
        // Passing the rectangle as two points converts both corners from screen to client
        // coordinates in one call.
        MapWindowPoints(nullptr, W.win, reinterpret_cast<POINT*>(&r), 2);
        // These two boxes are created without a border; the window draws one a pixel outside them,
        // where the child does not cover it.
        InflateRect(&r, 1, 1);
        FrameRect(dc, &r, frame);
    }
    DeleteObject(frame);
}

LRESULT colour_static(HDC dc, HWND h) {
    const int c = control_of(h);
    const ui_theme& t = W.theme;
    // Windows sends WM_CTLCOLORSTATIC for read-only edit boxes as well as for statics, so they are
    // separated here. The returned brush stays the theme's property and must not be deleted.
    if (wiz_kind_of(c) == WK_READONLY_BOX) {
        SetTextColor(dc, t.edit_text);
        SetBkColor(dc, t.edit_bg);
        return LRESULT(t.br_edit);
    }
    COLORREF col = t.text;
    if (c == W_TITLE) col = t.title;
    else if (c == W_SUBTITLE || c == W_INSTALLED_LOCATION) col = t.note;
    else if (c == W_FOLDER_NOTE) col = W.st.note.empty() ? t.note : t.error;
    // A label is greyed with the box it names.
    const int owner = c == W_DISC_LABEL ? W_DISC : c == W_FOLDER_LABEL || c == W_FOLDER_NOTE ? W_FOLDER : c;
    // Comes last so that grey wins over the title, note and error colours. For example, a refused
    // folder's note turns grey once the folder box is disabled.
    if (owner >= 0 && !W.view.item[owner].enabled) col = t.disabled;
    SetTextColor(dc, col);
    SetBkColor(dc, t.window);
    return LRESULT(t.br_window);
}

void draw_item(const DRAWITEMSTRUCT* it) {
    const int c = control_of(it->hwndItem);
    const wiz_kind k = wiz_kind_of(c);
    if (k == WK_CHECK || k == WK_RADIO) {
        LONG_PTR v = GetWindowLongPtrW(it->hwndItem, GWLP_USERDATA);
        ui_draw_check(it, W.theme, v & 1, (v >> 1) & 0xFF);
    } else {
        ui_draw_button(it, W.theme, c == W_NEXT);
    }
}

LRESULT CALLBACK wnd_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!W.win) W.win = h;
    switch (msg) {
    case WM_COMMAND: {
        const int c = int(LOWORD(wp)) - WIZ_ID_BASE;
        const int code = HIWORD(wp);
        // A quick second click on an owner-drawn button arrives as BN_DOUBLECLICKED instead of
        // BN_CLICKED. Without accepting both, fast clicks on a check box would lose every other
        // one.
        if ((code == BN_CLICKED || code == BN_DOUBLECLICKED) && c >= 0 && c < W_COUNT && wiz_kind_of(c) != WK_EDIT) {
            on_command(c);
        } else if (code == EN_CHANGE && (c == W_DISC || c == W_FOLDER)) {
            // EN_CHANGE also comes when wiz_apply writes the box. The text then equals the stored
            // one, so a refusal that on_change_dir has just noted survives; only real typing
            // clears it.
            std::string t = get_text(W.ctl[c]);
            std::string& into = c == W_DISC ? W.st.disc_text : W.st.folder_text;
            if (t != into && c == W_FOLDER) W.st.note.clear();   // the folder changed: the refusal goes
            into = t;
        }
        return 0;
    }
    case WM_DRAWITEM:
        draw_item(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_CTLCOLORSTATIC:
        return colour_static(HDC(wp), HWND(lp));
    case WM_CTLCOLOREDIT:
        SetTextColor(HDC(wp), W.theme.edit_text);
        SetBkColor(HDC(wp), W.theme.edit_bg);
        return LRESULT(W.theme.br_edit);
    case WM_CTLCOLORBTN: {
        // The three buttons on the bottom band need its brush, otherwise their corners would show
        // the colour of the upper area.
        const int c = control_of(HWND(lp));
        return LRESULT(c == W_BACK || c == W_NEXT || c == W_CANCEL ? W.theme.br_band : W.theme.br_window);
    }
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
    case WM_GETMINMAXINFO:
        // Windows normally limits a window to about the size of the screen, which would cut
        // pictures taken at a high DPI.
        if (W.shot) {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
            mm->ptMaxTrackSize = {4000, 4000};
            mm->ptMaxSize = {4000, 4000};
        }
        return 0;
    case WM_SETTINGCHANGE:
        // This message reports many kinds of settings; the string names the light or dark switch.
        // It may arrive several times for one change, so the value is compared before the costly
        // retheme.
        if (!W.shot && lp && wcscmp(reinterpret_cast<const wchar_t*>(lp), L"ImmersiveColorSet") == 0) {
            bool dark = ui_system_dark();
            if (dark != W.dark) retheme(dark, dpi());
        }
        return 0;
    case WM_DPICHANGED:
        if (!W.fixed_dpi) {
            // The new DPI is in wp and Windows' suggested rectangle in lp. Fonts and px must
            // follow the new DPI before the window takes that rectangle, and the last wiz_apply
            // lays the controls out at the final size.
            retheme(W.dark, HIWORD(wp));
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
            wiz_apply();
        }
        return 0;
    case WIZ_MSG_LINE:
        on_lines(reinterpret_cast<std::string*>(lp));
        return 0;
    case WIZ_MSG_JOB_END:
        on_job_end(int(wp));
        return 0;
    case WIZ_MSG_CLEAN_END:
        on_cleanup_end();
        return 0;
    case WM_USER:
        return LRESULT(WIZ_WM_USER_ANSWER + (W.st.page == PAGE_UNINSTALL ? 1 : 0));
    case WM_ACTIVATE:
        // A plain window's default activation focuses the window itself: a
        // message box's answer would leave the keyboard nowhere (no Esc, no
        // Tab). The control that had the focus gets it back.
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND f = GetFocus();
            // Only the wizard's own controls are remembered, so a focus on the frame does not
            // replace a useful earlier entry.
            if (f && control_of(f) >= 0) W.last_focus = f;
        } else if (!HIWORD(wp)) {
            // The remembered control may have been hidden or disabled meanwhile, for example by a
            // page change while a message box was open. Then Next takes the focus if it can be
            // used, otherwise Cancel.
            HWND f = W.last_focus && IsWindow(W.last_focus) && focus_usable(W.last_focus) ? W.last_focus
                     : shown(W.ctl[W_NEXT]) && IsWindowEnabled(W.ctl[W_NEXT])          ? W.ctl[W_NEXT]
                                                                                        : W.ctl[W_CANCEL];
            if (f) SetFocus(f);
        }
        return 0;
    case WM_CLOSE:
        on_close();
        return 0;
    case WM_DESTROY:
        W.win = nullptr;
        W.last_focus = nullptr;
        for (HWND& c : W.ctl) c = nullptr;
        // Screenshot mode has no message loop to end, and a quit message left in the queue would
        // disturb the windows it makes next.
        if (W.run_loop) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

// ---- the keyboard -----------------------------------------------------------------------

bool key_of(WPARAM vk, wiz_key& k) {
    switch (vk) {
    case VK_TAB: k = WKEY_TAB; return true;
    case VK_ESCAPE: k = WKEY_ESCAPE; return true;
    case VK_RETURN: k = WKEY_ENTER; return true;
    case VK_SPACE: k = WKEY_SPACE; return true;
    case VK_UP: k = WKEY_UP; return true;
    case VK_DOWN: k = WKEY_DOWN; return true;
    default: return false;
    }
}

// The wizard's keys, before a control sees them; false when the control
// should have the key (typing in an edit box).
bool wizard_key(const MSG& m) {
    wiz_key k;
    // dispatch calls this before TranslateMessage, so a key handled here produces no character in
    // an edit box.
    if (m.message != WM_KEYDOWN || !W.win || !key_of(m.wParam, k)) return false;
    // Keys meant for another window of this thread, such as a dialog, are left alone.
    if (m.hwnd != W.win && !IsChild(W.win, m.hwnd)) return false;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    wiz_key_action a = wiz_key_press(W.st, control_of(GetFocus()), k, shift);
    if (!a.handled) return false;
    // Windows hides focus marks until the keyboard is used; this brings them back so that the user
    // sees where Tab has gone.
    SendMessageW(W.win, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    if (a.focus >= 0) SetFocus(W.ctl[a.focus]);
    if (a.press >= 0) on_command(a.press);
    return true;
}

void dispatch(MSG& m) {
    if (wizard_key(m)) return;
    TranslateMessage(&m);
    DispatchMessageW(&m);
}

// The window's next message, the player's input first: the job's lines are
// posted, and a queue gives posted messages before input, so while setup
// prints fast Esc and clicks would wait until it stopped.
bool next_message(MSG& m) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) return true;
    // Blocks until something arrives. WM_QUIT gives 0 and an error gives -1, and either one ends
    // the caller's loop.
    return GetMessageW(&m, nullptr, 0, 0) > 0;
}

// ---- filling the pages --------------------------------------------------------------------

void fill_options() {
    // Replaces the whole state from S, so the lines below and wiz_open must set their own fields
    // afterwards.
    W.st = wiz_initial(S.mode, S.launcher, S.earlier_name, S.release_version, S.installed_version,
                       S.installed_location, S.source);
    W.st.disc_text = S.build_disc;
    W.st.rebuild = S.mode == 2 && !S.build_disc.empty();
    // The keep-image choice when the build reads its image in place.
    auto rec = read_record(path_join(S.game, "build.json"));
    const char* gd = rec ? json_str(rec.get(), "game_data") : nullptr;
    // Only a record that has game_data with an empty value ticks the box. Without a record, or
    // without that key, the choice from wiz_initial stands.
    if (gd && !*gd) wiz_click(W.st, W_KEEP_IMAGE);
    auto local = local_appdata();
    W.st.folder_text = inst_default_dir(local.value_or(""));
    // Has to follow the folder, since the setting may be read from there.
    refresh_update_check();
}

}  // namespace

void wiz_apply() {
    // The one way from W.st to the screen: it computes the view, then sets texts, places, enabled
    // states, ticks and visibility. It may be called at any time and as often as needed, since it
    // compares most things before touching a control.
    if (!W.win) return;
    const wiz_view v = wiz_view_of(W.st);
    set_text(W_TITLE, v.title);
    set_text(W_SUBTITLE, v.subtitle);
    set_text(W_NEXT, v.next);
    set_text(W_CANCEL, v.cancel);
    set_text(W_UPDATE_INSTALLED, wiz_update_choice_text(W.st));
    set_text(W_INSTALLED_LOCATION, W.st.installed_location);
    set_text(W_FOLDER_NOTE, W.st.note.empty() ? std::string(WIZ_FOLDER_NOTE) : W.st.note);
    set_text(W_DISC, W.st.disc_text);
    set_text(W_FOLDER, W.st.folder_text);
    if (W.st.uninstall_cache_size <= 0 && W.st.page == PAGE_UNINSTALL) W.st.ticked[W_DELETE_CACHE] = false;
    // Placed before shown: controls get their rectangles while still hidden, so none flashes up at
    // its old place.
    layout(v);
    W.view = v;
    for (int c = 0; c < W_COUNT; ++c) {
        HWND h = W.ctl[c];
        // A disabled static draws its text in the system's grey, whatever
        // colour the parent gives: statics stay enabled (they take no input)
        // and are greyed by colour.
        const bool enabled = wiz_kind_of(c) == WK_STATIC || v.item[c].enabled;
        if (bool(IsWindowEnabled(h)) != enabled) {
            EnableWindow(h, enabled);
            InvalidateRect(h, nullptr, FALSE);
        }
        if (wiz_kind_of(c) == WK_CHECK || wiz_kind_of(c) == WK_RADIO) store_tick(c, v.item[c].ticked);
        // SW_SHOWNA shows a control without activating it, so the focus does not move.
        if (shown(h) != v.item[c].shown) ShowWindow(h, v.item[c].shown ? SW_SHOWNA : SW_HIDE);
    }
    // Statics repaint in the colour of their state.
    for (int c : {W_DISC_LABEL, W_FOLDER_LABEL, W_FOLDER_NOTE, W_SUBTITLE}) InvalidateRect(W.ctl[c], nullptr, TRUE);
    // A control that has just been hidden or disabled would keep the focus and swallow the keys.
    // The focus moves only when this thread has it and the window is visible, so a window still
    // being filled takes none.
    if (GetFocus() && !focus_usable(GetFocus()) && IsWindowVisible(W.win))
        SetFocus(shown(W.ctl[W_NEXT]) && IsWindowEnabled(W.ctl[W_NEXT]) ? W.ctl[W_NEXT] : W.ctl[W_CANCEL]);
    InvalidateRect(W.win, nullptr, TRUE);
}

HWND wiz_window() { return W.win; }
HWND wiz_control(int c) { return c >= 0 && c < W_COUNT ? W.ctl[c] : nullptr; }
// Hands out the live state, not a copy; a caller's changes show only after wiz_apply.
wiz_state& wiz_current() { return W.st; }
const ui_theme& wiz_theme() { return W.theme; }

void wiz_pump_idle() {
    MSG m;
    // A window that keeps posting to itself must not hold the caller forever.
    const DWORD start = GetTickCount();
    // Returns after 40 waits of 10 ms in a row without a message, about 0.4 seconds of quiet, or
    // after 10 seconds in all. The unsigned subtraction stays right when the tick count wraps.
    for (int quiet = 0; quiet < 40 && GetTickCount() - start < 10000;) {
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is dropped here, since this is not the loop it is meant to end.
            if (m.message != WM_QUIT) dispatch(m);
            quiet = 0;
            continue;
        }
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT) == WAIT_TIMEOUT) ++quiet;
    }
}

bool wiz_open(const front_options& o, bool screenshot) {
    // The order matters: the window must exist before texts can be set, and fill_options renews
    // W.st, so the page and disclaimer fields come after it. For screenshots the caller sets
    // W.dark beforehand.
    W.shot = screenshot;
    W.fixed_dpi = o.ui_dpi;
    if (!screenshot) W.dark = ui_system_dark();
    const std::string title = S.release_version.empty() ? "Tundrel setup" : "Tundrel " + S.release_version + " setup";
    if (!create_window(title, 500)) return false;
    fill_options();
    // Loaded once and kept, so a series of screenshots reads it a single time.
    if (W.disclaimer.empty()) W.disclaimer = wiz_load_disclaimer(S.source);
    set_text(W_DISCLAIMER, W.disclaimer);
    S.disclaimer_needed = wiz_disclaimer_needed(S.launcher, S.game, S.mode, S.installed_location);
    W.st.disclaimer_shown = S.disclaimer_needed;
    W.st.page = S.disclaimer_needed ? PAGE_DISCLAIMER : PAGE_OPTIONS;
    wiz_apply();
    return true;
}

void wiz_close() {
    if (W.win) DestroyWindow(W.win);
    ui_theme_free(W.theme);
}

int run_window(const front_options& o) {
    // The folder dialog is a COM object that needs a single-threaded apartment on the window's
    // thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    W.run_loop = true;
    if (!wiz_open(o, false)) return 1;
    ShowWindow(W.win, SW_SHOW);
    // Called after ShowWindow although the page is already applied, because it also puts the focus
    // on the page's first control.
    show_page(W.st.page);
    MSG m;
    while (next_message(m)) dispatch(m);
    ui_theme_free(W.theme);
    return 0;
}

// Expects UN.install to be filled in. A cache_size of zero or less leaves the cache box unticked
// and without text. The result is 1 when the window could not be made and 0 otherwise, whatever
// the user chose.
int wiz_uninstall_window(int64_t cache_size) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    W.run_loop = true;
    W.shot = false;
    W.fixed_dpi = 0;
    W.dark = ui_system_dark();
    if (!create_window("Uninstall Tundrel", 300)) {
        if (W.win) DestroyWindow(W.win);
        ui_theme_free(W.theme);
        return 1;
    }
    fill_uninstall_page(un_page4_text(UN.install), wiz_game_data_installed(path_join(UN.install, "game")), cache_size,
                        un_cache_box_text(cache_size, S.cache));
    ShowWindow(W.win, SW_SHOW);
    show_page(PAGE_UNINSTALL);
    MSG m;
    while (next_message(m)) dispatch(m);
    ui_theme_free(W.theme);
    return 0;
}

// ---- screenshot mode --------------------------------------------------------------------

namespace {

const char SAMPLE_DISC[] = "D:\\Games\\D2\\D2 (USA) (Disc 1).gdi";
const char SAMPLE_INSTALLED[] = "C:\\Users\\Player\\AppData\\Local\\Programs\\Tundrel";
const char SAMPLE_DOWNLOAD[] = "C:\\Users\\Player\\Downloads\\Tundrel-1.0.0";
const int64_t SAMPLE_CACHE = 1630000000;

const char* const SAMPLE_LOG[] = {
    "progress 0.01 Checking the disc images",
    "Disc 1: D:\\Games\\D2\\D2 (USA) (Disc 1).gdi (GD-ROM, 3 tracks)",
    "progress 0.12 Verifying disc 1 (1,204 of 2,980 files)",
    "progress 0.31 Installing the game data of disc 1",
    "progress 0.42 Compiling the game (1,434 of 3,412 files)",
};

// One picture: id becomes part of the file name, mode goes into S.mode, and setup adjusts the
// state after take_shot has filled in the samples and before wiz_apply.
struct shot {
    const char* id;
    int mode, page;
    void (*setup)();
};

void sample_progress(int bar) {
    // log_append does not interpret lines as on_lines does, so the bar and the status are set by
    // hand. A bar of 420 stands for 0.42.
    for (const char* l : SAMPLE_LOG) log_append(l);
    SendMessageW(W.ctl[W_PROGRESS], PBM_SETPOS, WPARAM(bar), 0);
    set_status("Compiling the game (1,434 of 3,412 files)");
}

std::string sample_finish(bool portable) {
    std::string t = "The game data is installed (1.20 GB in game\\data): your disc image is no longer needed.\r\n\r\n";
    t += "Installed in: " + std::string(portable ? SAMPLE_DOWNLOAD : SAMPLE_INSTALLED) + "\r\n";
    if (portable)
        return t + "\r\nPortable: to remove Tundrel, delete this folder (copy game\\saves and game\\tundrel.ini first to "
                   "keep your saves).";
    return t + "\r\nYou can delete the folder you downloaded now (and its zip): " + SAMPLE_DOWNLOAD +
           "\r\n\r\nTo remove Tundrel later, use Settings > Apps > Installed apps.";
}

// The lambdas capture nothing, which lets them convert to plain function pointers; they reach the
// window through W.
const shot SHOTS[] = {
    {"1-disclaimer", 0, PAGE_DISCLAIMER, [] {}},
    {"1b-disclaimer-agreed", 0, PAGE_DISCLAIMER, [] { W.st.ticked[W_AGREE] = true; }},
    {"2-options-fresh", 0, PAGE_OPTIONS, [] {}},
    {"2b-options-refused", 0, PAGE_OPTIONS,
     [] {
         W.st.folder_text = "C:\\Program Files\\Tundrel";
         // The note comes from the real check, so the picture shows the text a user would get for
         // this folder.
         W.st.note = inst_refusal(W.st.folder_text, process_env()).value_or("");
     }},
    {"2f-options-portable", 0, PAGE_OPTIONS, [] { wiz_set_portable(W.st, true); }},
    {"2g-options-portable-unticked", 0, PAGE_OPTIONS,
     [] {
         // Turned on and off again to show what the boxes look like after the round trip, which
         // need not equal the fresh page.
         wiz_set_portable(W.st, true);
         wiz_set_portable(W.st, false);
     }},
    {"3-progress", 0, PAGE_PROGRESS, [] { sample_progress(420); }},
    {"3b-failed", 0, PAGE_PROGRESS,
     [] {
         sample_progress(120);
         W.st.failed = true;
         // Must follow sample_progress, which writes a status of its own.
         set_status(wiz_stopped_text("D2 (USA) (Disc 1).gdi is disc 2 of the set: choose the image of disc 1."));
     }},
    {"4-finish", 0, PAGE_FINISH,
     [] {
         W.st.cache_size = SAMPLE_CACHE;
         set_text(W_FINISH_TEXT, sample_finish(false));
         set_text(W_FREE_FILES, wiz_free_files_text(SAMPLE_CACHE));
     }},
    {"4b-finish-portable", 0, PAGE_FINISH,
     [] {
         W.st.cache_size = SAMPLE_CACHE;
         set_text(W_FINISH_TEXT, sample_finish(true));
         set_text(W_FREE_FILES, wiz_free_files_text(SAMPLE_CACHE));
     }},
    {"2c-options-update", 1, PAGE_OPTIONS, [] {}},
    {"2d-options-update-newcopy", 1, PAGE_OPTIONS, [] { wiz_click(W.st, W_SEPARATE); }},
    {"2h-options-update-newcopy-portable", 1, PAGE_OPTIONS,
     [] {
         wiz_click(W.st, W_SEPARATE);
         wiz_set_portable(W.st, true);
     }},
    {"2e-options-rebuild", 2, PAGE_OPTIONS, [] { W.st.rebuild = true; }},
    {"5-uninstall", 0, PAGE_UNINSTALL,
     [] {
         // An install with its game data: the longest page 4.
         fill_uninstall_page(std::string("This removes Tundrel from this computer: the game in the folder below, its "
                                         "shortcuts and its entry in Installed apps.\r\n\r\n") +
                                 SAMPLE_INSTALLED +
                                 "\r\n\r\nThe installed game data (1.20 GB) is removed too: to install again you will "
                                 "need your disc image.",
                             true, SAMPLE_CACHE,
                             un_cache_box_text(SAMPLE_CACHE, "C:\\Users\\Player\\AppData\\Local\\Tundrel"));
     }},
    {"6-uninstalled", 0, PAGE_UNINSTALLED,
     [] { set_text(W_FINISH_TEXT, std::string("Tundrel was removed from this computer (") + SAMPLE_INSTALLED + ").\r\n"); }},
};

bool take_shot(const front_options& o, const shot& s, bool dark, const std::string& folder) {
    // S is copied and put back at the end, so one picture's mode and sample paths do not reach the
    // next.
    const front_state saved = S;
    S.mode = s.mode;
    S.launcher = false;
    S.build_disc = s.mode == 2 ? SAMPLE_DISC : "";
    if (s.mode == 1) {
        S.installed_version = "0.7.32";
        S.installed_location = SAMPLE_INSTALLED;
    }
    W.dark = dark;
    bool ok = wiz_open(o, true);
    if (ok) {
        const bool uninstall = s.page >= PAGE_UNINSTALL;
        if (uninstall) {
            // The uninstall window is its own, lower window.
            wiz_close();
            ok = create_window("Uninstall Tundrel", 300);
            // This window skips wiz_open, so W.st still describes the one just closed and is
            // rebuilt here. The samples below are then added to either kind.
            W.st = wiz_initial(0, false, false, S.release_version, "", "", S.source);
            W.st.uninstall_window = true;
        }
        W.st.disclaimer_shown = true;
        W.st.disc_text = s.mode == 2 ? SAMPLE_DISC : s.page == PAGE_DISCLAIMER ? "" : SAMPLE_DISC;
        W.st.folder_text = SAMPLE_INSTALLED;
        if (s.mode == 1) W.st.folder_text = "C:\\Users\\Player\\AppData\\Local\\Programs\\Tundrel 2";
        W.st.source = SAMPLE_DOWNLOAD;
        W.st.page = s.page;
        W.st.install_state = 1;
        s.setup();
        wiz_apply();
        // The window is printed, never shown: under Wine destroying a shown
        // window takes two seconds.
        wiz_pump_idle();
    }
    // Without a window there is no reliable DPI, so the name falls back to the requested one or
    // 96. A dark options page at 96 ends in 2-options-fresh-dark-96.png.
    const std::string path = xprintf("%s%c%s-%s-%d.png", folder.c_str(), PATH_SEP, s.id, dark ? "dark" : "light",
                                     ok ? dpi() : (o.ui_dpi ? o.ui_dpi : 96));
    ok = ok && ui_save_png(W.win, path) == 0;
    hprintf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    wiz_close();
    S = saved;
    return ok;
}

}  // namespace

int wiz_ui_shot(const front_options& o) {
    const std::string folder = *o.ui_shot;
    mkdir_p(folder);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    if (S.release_version.empty()) S.release_version = "1.0.0";
    // Keeps WM_DESTROY from posting a quit message between pictures.
    W.run_loop = false;
    for (bool dark : {false, true}) {
        // Without ui_theme both themes are taken, light first; with it, only the one named.
        if (o.ui_theme && *o.ui_theme != (dark ? "dark" : "light")) continue;
        for (const shot& s : SHOTS) take_shot(o, s, dark, folder);
        // After the wizard's pages: the window of --apply-update.
        std::string path;
        const bool ok = upd_window_shot(folder, "7-update", dark, o.ui_dpi, path) == 0;
        hprintf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    }
    return 0;
}
