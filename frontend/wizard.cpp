// The wizard's rules apart from the window: pages, option rules, layout,
// keyboard, the disc box, and the texts read from files.
#include "frontend/wizard.h"

#include <algorithm>
#include <memory>

#include "common/cache_clear.h"
#include "common/json.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/inst.h"

const char WIZ_FOLDER_NOTE[] =
    "Saves, settings and logs are kept in this folder. Program Files is not used: it needs administrator rights.";
const char WIZ_DISCS_DROPPED[] =
    "Setup reads at most 8 disc images: the 8 chosen last are kept in the box.";
const char WIZ_TOO_MANY_NAMES[] =
    "Too many names were chosen at once: choose fewer images, or type the path into the box.";
const char WIZ_BUILT_IN_DISCLAIMER[] =
    "Tundrel is an unofficial fan project, provided as is, without warranty of any kind. Use it at your own risk. "
    "It is not affiliated with or endorsed by the rights holders of D2. You need your own copy of the game discs. "
    "No game data is included or downloaded.";

namespace {

// Files read for a page's text are small; a far larger one is not ours.
constexpr int64_t TEXT_FILE_MAX = 1 << 20;

// wiz_kind_of and wiz_fixed_text index CONTROLS by control number and do not look at this field,
// so each row must stand at the position of its own W_ value.
struct kind_row {
    int control;
    wiz_kind kind;
    const char* text;
};
// A null text means the words come from elsewhere or there are none; wiz_fixed_text turns it into
// an empty string. The array is sized by W_COUNT, so a forgotten row at the end compiles and
// becomes a zero-filled one.
const kind_row CONTROLS[W_COUNT] = {
    {W_TITLE, WK_STATIC, nullptr},
    {W_SUBTITLE, WK_STATIC, nullptr},
    {W_DISCLAIMER, WK_READONLY_BOX, nullptr},
    {W_AGREE, WK_CHECK, "I have read this, and I own a copy of D2 for the Dreamcast"},
    {W_DISC_LABEL, WK_STATIC, "Your disc image (.gdi, .cue or .chd):"},
    {W_DISC, WK_EDIT, nullptr},
    {W_BROWSE, WK_BUTTON, "Browse..."},
    {W_INSTALL_DATA, WK_RADIO,
     "Install the game data (1.2 GB, recommended): the disc image is no longer needed"},
    {W_KEEP_IMAGE, WK_RADIO, "Keep using my disc image where it is"},
    {W_UPDATE_INSTALLED, WK_RADIO, nullptr},
    {W_INSTALLED_LOCATION, WK_STATIC, nullptr},
    {W_SEPARATE, WK_RADIO, "Install a separate copy:"},
    {W_FOLDER_LABEL, WK_STATIC, "Install folder:"},
    {W_FOLDER, WK_EDIT, nullptr},
    {W_CHANGE, WK_BUTTON, "Change..."},
    {W_FOLDER_NOTE, WK_STATIC, nullptr},
    {W_PORTABLE, WK_CHECK,
     "Portable install (no shortcuts or Installed apps entry; everything stays in this folder)"},
    {W_START_MENU, WK_CHECK, "Create a Start menu shortcut"},
    {W_DESKTOP, WK_CHECK, "Create a desktop shortcut"},
    {W_UPDATE_CHECK, WK_CHECK, "Automatically check for updates (the game asks GitHub once a day)"},
    {W_STATUS, WK_STATIC, nullptr},
    {W_PROGRESS, WK_PROGRESS, nullptr},
    {W_LOG, WK_READONLY_BOX, nullptr},
    {W_FINISH_TEXT, WK_READONLY_BOX, nullptr},
    {W_FREE_FILES, WK_CHECK, nullptr},
    {W_LAUNCH, WK_CHECK, "Launch Tundrel"},
    {W_DELETE_SAVES, WK_CHECK,
     "Also delete my saves and settings (memory cards, quick saves, tundrel.ini and bug reports). Unticked, "
     "they stay in the folder."},
    {W_DELETE_CACHE, WK_CHECK, nullptr},
    {W_BACK, WK_BUTTON, "< Back"},
    {W_NEXT, WK_BUTTON, "Next"},
    {W_CANCEL, WK_BUTTON, "Cancel"},
};

// The option controls of page 1 in each mode.
const int OPTIONS_ALWAYS[] = {W_SUBTITLE, W_DISC_LABEL, W_DISC, W_BROWSE, W_INSTALL_DATA, W_KEEP_IMAGE, W_UPDATE_CHECK};
const int OPTIONS_INSTALLED[] = {W_UPDATE_INSTALLED, W_INSTALLED_LOCATION, W_SEPARATE};
// Shown in every mode but 2. In mode 1 they stay greyed until W_SEPARATE is ticked, and under a
// launcher the last three are hidden again.
const int OPTIONS_FOLDER[] = {W_FOLDER_LABEL, W_FOLDER, W_CHANGE, W_FOLDER_NOTE, W_PORTABLE, W_START_MENU, W_DESKTOP};

// The opposite is assigning wiz_item{}, which the pages use to hide a control again. A later call
// for the same control replaces its enabled flag.
void show(wiz_view& v, int c, bool enabled = true) {
    v.item[c].shown = true;
    v.item[c].enabled = enabled;
}

// The order of steps counts: groups are shown first, then single controls are hidden or greyed
// over that. While st.busy is set, everything except the subtitle, the title and Cancel is greyed.
void options_page(const wiz_state& st, wiz_view& v) {
    v.title = st.release_version.empty() ? "Install Tundrel" : "Install Tundrel " + st.release_version;
    v.subtitle = wiz_options_subtitle(st);
    // In mode 1 the choices below apply only to a separate copy.
    const bool opts = !st.busy && (st.mode != 1 || st.ticked[W_SEPARATE]);
    for (int c : OPTIONS_ALWAYS) show(v, c, opts);
    // The loop above greys the subtitle along with the choices. It is information, not a choice,
    // so it is enabled again.
    v.item[W_SUBTITLE].enabled = true;
    if (st.mode == 1)
        for (int c : OPTIONS_INSTALLED) show(v, c, !st.busy);
    if (st.mode != 2)
        for (int c : OPTIONS_FOLDER) show(v, c, opts);
    // A launcher's install has no shortcuts and no portable form.
    if (st.launcher)
        for (int c : {W_PORTABLE, W_START_MENU, W_DESKTOP}) v.item[c] = wiz_item{};
    // Portable excludes both shortcuts. Under a launcher this can set enabled on hidden boxes,
    // which has no effect on Tab and keys because live() wants shown as well.
    v.item[W_START_MENU].enabled = v.item[W_DESKTOP].enabled = opts && !st.ticked[W_PORTABLE];
    v.note_error = !st.note.empty();
    // The mode is tested along with the tick, so the label reads "Update" only where the radio
    // pair exists. Picking W_SEPARATE in mode 1 turns it to "Install".
    v.next = st.mode == 1 && st.ticked[W_UPDATE_INSTALLED] ? "Update" : "Install";
    v.item[W_NEXT].enabled = !st.busy;
    if (st.disclaimer_shown) show(v, W_BACK, !st.busy);
}

}  // namespace

// A number outside the table counts as a static, so wiz_key_press can be given a focus of -1 and
// finds nothing to tab to or press there.
wiz_kind wiz_kind_of(int control) { return control >= 0 && control < W_COUNT ? CONTROLS[control].kind : WK_STATIC; }

// Controls with the same nonzero number exclude each other. Callers use 0 as "not a radio", so a
// new group needs a number of its own other than 0.
int wiz_group(int control) {
    if (control == W_INSTALL_DATA || control == W_KEEP_IMAGE) return 2;
    if (control == W_UPDATE_INSTALLED || control == W_SEPARATE) return 4;
    return 0;
}

const char* wiz_fixed_text(int control) {
    const char* t = control >= 0 && control < W_COUNT ? CONTROLS[control].text : nullptr;
    return t ? t : "";
}

// Each radio group that can appear starts with one member ticked, which wiz_click then maintains.
// In mode 1 that is W_UPDATE_INSTALLED, so the options for a separate copy start greyed.
wiz_state wiz_initial(int mode, bool launcher, bool earlier_name, const std::string& release_version,
                      const std::string& installed_version, const std::string& installed_location,
                      const std::string& source) {
    wiz_state st;
    st.mode = mode;
    st.launcher = launcher;
    st.earlier_name = earlier_name;
    st.release_version = release_version;
    st.installed_version = installed_version;
    st.installed_location = installed_location;
    st.source = source;
    st.ticked[W_INSTALL_DATA] = true;
    st.ticked[W_START_MENU] = true;
    st.ticked[W_LAUNCH] = true;
    if (mode == 1) st.ticked[W_UPDATE_INSTALLED] = true;
    return st;
}

std::string wiz_update_choice_text(const wiz_state& st) {
    // The empty test matters: with both versions unknown the strings would be equal, and the text
    // would claim a reinstall of the same version.
    if (!st.installed_version.empty() && st.installed_version == st.release_version)
        return "Reinstall the installed copy (same version; your saves and settings are kept)";
    return "Update the installed copy (your saves and settings are kept)";
}

// wiz_layout makes the same three-way choice and reserves 40, 20 or 68 units of height for these
// texts. A longer text here needs more room there.
std::string wiz_options_subtitle(const wiz_state& st) {
    if (st.mode == 2 && st.rebuild) return "This release needs a new build: press Install (your saves and settings are kept).";
    if (st.mode == 1)
        return st.earlier_name
                   ? xprintf("Brinehold %s, the earlier name of Tundrel, is installed on this computer.",
                             st.installed_version.c_str())
                   : xprintf("Tundrel %s is installed on this computer.", st.installed_version.c_str());
    return "Tundrel builds the game on this computer from your own D2 disc image (USA, MK-51036 V1.000, 4 discs). "
           "Nothing from the disc leaves your computer; it takes a few minutes. Choose the image of disc 1; setup "
           "finds the other discs in the same folder (or in folders side by side) and installs them all.";
}

// Builds the whole view anew from the state and changes nothing in the state. Keys, tab order and
// layout all work from this result, so a control hidden or greyed here is also out of reach by
// keyboard.
wiz_view wiz_view_of(const wiz_state& st) {
    wiz_view v;
    show(v, W_TITLE);
    show(v, W_NEXT);
    show(v, W_CANCEL);
    v.next = "Next";
    v.cancel = "Cancel";
    switch (st.page) {
    case PAGE_DISCLAIMER:
        v.title = "Before you install";
        v.subtitle = "Please read this. It is shown once, before the first install.";
        for (int c : {W_SUBTITLE, W_DISCLAIMER, W_AGREE}) show(v, c);
        // This also stops Enter, because wiz_key_press presses Next only when it is live.
        v.item[W_NEXT].enabled = st.ticked[W_AGREE];
        break;
    case PAGE_OPTIONS:
        options_page(st, v);
        break;
    case PAGE_PROGRESS:
        v.title = st.failed ? "Setup stopped" : st.install_state == 2 ? "Updating Tundrel" : "Installing Tundrel";
        for (int c : {W_STATUS, W_PROGRESS, W_LOG}) show(v, c);
        // Takes back the show() from the top: there is nothing to go on to while the job runs.
        // Back appears only after a failure, and stays greyed while st.busy is still set.
        v.item[W_NEXT] = wiz_item{};
        if (st.failed) {
            v.cancel = "Close";
            show(v, W_BACK, !st.busy);
        }
        break;
    case PAGE_FINISH:
        v.title = st.cleaning ? "Freeing the setup files..." : st.install_state == 2 ? "Tundrel is updated" : "Tundrel is installed";
        show(v, W_FINISH_TEXT);
        if (st.cache_size > 0) show(v, W_FREE_FILES);
        show(v, W_LAUNCH);
        v.next = "Finish";
        // During cleaning Finish is greyed and Cancel is hidden on this page, so neither Enter nor
        // Escape presses a button until the cleaning ends.
        v.item[W_NEXT].enabled = !st.cleaning;
        v.item[W_CANCEL] = wiz_item{};
        break;
    case PAGE_UNINSTALL:
        v.title = "Uninstall Tundrel";
        show(v, W_FINISH_TEXT);
        show(v, W_DELETE_SAVES);
        if (st.uninstall_cache_size > 0) show(v, W_DELETE_CACHE);
        v.next = "Uninstall";
        v.item[W_NEXT].enabled = !st.busy;
        break;
    default:
        v.title = "Tundrel is uninstalled";
        show(v, W_FINISH_TEXT);
        v.next = "Close";
        v.item[W_CANCEL] = wiz_item{};
        break;
    }
    // Done last because the switch replaces whole items with wiz_item{}, which would lose a tick
    // copied earlier. group_stop needs these ticks to choose the Tab stop of a radio group.
    for (int c = 0; c < W_COUNT; ++c) v.item[c].ticked = st.ticked[c];
    return v;
}

// ---- changes ---------------------------------------------------------------------

void wiz_set_portable(wiz_state& st, bool on) {
    // The choices are saved only on the change from off to on. Saving on a repeated call would
    // overwrite them with the unticked boxes and the source folder. Example: Start menu on,
    // desktop off, folder F becomes off, off, source; turning portable off brings back on, off, F.
    if (on && !st.ticked[W_PORTABLE]) {
        st.remembered = true;
        st.mem_start = st.ticked[W_START_MENU];
        st.mem_desktop = st.ticked[W_DESKTOP];
        st.mem_folder = st.folder_text;
        st.ticked[W_START_MENU] = st.ticked[W_DESKTOP] = false;
        // A portable install is the downloaded folder itself.
        st.folder_text = st.source;
    } else if (!on && st.ticked[W_PORTABLE] && st.remembered) {
        st.ticked[W_START_MENU] = st.mem_start;
        st.ticked[W_DESKTOP] = st.mem_desktop;
        // An edit made meanwhile is the user's newer choice.
        if (!st.mem_folder.empty() && st.folder_text == st.source) st.folder_text = st.mem_folder;
        st.remembered = false;
    }
    st.ticked[W_PORTABLE] = on;
    // Cleared in both directions, since the folder the note was about may just have been replaced.
    st.note.clear();
}

// Does not test whether the control is shown or enabled; that is left to the caller. A radio click
// ticks it and unticks its partners, so clicking a ticked radio leaves it ticked, while other
// controls toggle.
void wiz_click(wiz_state& st, int control) {
    if (control < 0 || control >= W_COUNT) return;
    if (control == W_PORTABLE) return wiz_set_portable(st, !st.ticked[W_PORTABLE]);
    if (int g = wiz_group(control)) {
        for (int c = 0; c < W_COUNT; ++c)
            if (wiz_group(c) == g) st.ticked[c] = c == control;
        return;
    }
    st.ticked[control] = !st.ticked[control];
}

std::string wiz_stopped_text(const std::string& last_error) {
    return "Setup stopped: " + (last_error.empty() ? std::string("see the log below.") : last_error);
}

// ---- layout ----------------------------------------------------------------------

int wiz_scale(int units, int dpi) {
    // Rounds to the nearest pixel with halves going away from zero: 14 units at 120 dpi are 17.5,
    // giving 18, and -14 gives -18. The product is formed in long long so that it cannot overflow
    // an int.
    long long v = (long long)units * dpi;
    return int(v >= 0 ? (v + 48) / 96 : -((-v + 48) / 96));
}

// wiz_layout hangs the bottom buttons and the tall boxes on this height, so the window's client
// area must be this value scaled by wiz_scale.
int wiz_client_height(const wiz_state& st) { return st.uninstall_window ? 300 : 500; }

// Works in two passes: places in units at 96 dpi, then pixels. Hidden controls get an all-zero
// rectangle, so v must be the view of this same st.
std::array<wiz_rect, W_COUNT> wiz_layout(const wiz_state& st, const wiz_view& v, int dpi) {
    std::array<wiz_rect, W_COUNT> u{};   // in units first
    const int H = wiz_client_height(st);
    auto at = [&](int c, int x, int y, int w, int h) { u[c] = {x, y, w, h}; };
    at(W_TITLE, 20, 14, 560, 30);
    // With Cancel hidden, Next moves into its place at the right edge. Otherwise it ends at 480, 8
    // units before Cancel, and Back follows Next in both cases.
    const int next_x = v.item[W_CANCEL].shown ? 388 : 488;
    at(W_CANCEL, 488, H - 40, 92, 28);
    at(W_NEXT, next_x, H - 40, 92, 28);
    at(W_BACK, next_x - 100, H - 40, 92, 28);
    switch (st.page) {
    case PAGE_DISCLAIMER:
        at(W_SUBTITLE, 20, 48, 560, 20);
        at(W_DISCLAIMER, 20, 76, 560, H - 172);
        at(W_AGREE, 20, H - 88, 560, 26);
        break;
    case PAGE_OPTIONS: {
        // y0 is the top of the block from the disc label down, just below whichever introduction
        // is shown. It stays 96 for a rebuild in mode 2, and becomes 154 in mode 1 and 122
        // otherwise.
        int y0 = 96;
        if (st.mode == 1) {
            at(W_SUBTITLE, 20, 48, 560, 20);
            at(W_UPDATE_INSTALLED, 20, 76, 560, 24);
            at(W_INSTALLED_LOCATION, 46, 100, 534, 18);
            at(W_SEPARATE, 20, 122, 560, 24);
            y0 = 154;
        } else if (st.mode == 2 && st.rebuild) {
            at(W_SUBTITLE, 20, 48, 560, 40);   // one line
        } else {
            // Four lines of the long introduction at 9 pt.
            at(W_SUBTITLE, 20, 48, 560, 68);
            y0 = 122;
        }
        at(W_DISC_LABEL, 20, y0, 560, 18);
        at(W_DISC, 20, y0 + 20, 452, 25);
        at(W_BROWSE, 480, y0 + 19, 100, 27);
        at(W_INSTALL_DATA, 20, y0 + 52, 560, 24);
        at(W_KEEP_IMAGE, 20, y0 + 76, 560, 24);
        if (st.mode != 2) {
            at(W_FOLDER_LABEL, 20, y0 + 110, 560, 18);
            at(W_FOLDER, 20, y0 + 130, 452, 25);
            at(W_CHANGE, 480, y0 + 129, 100, 27);
            at(W_FOLDER_NOTE, 20, y0 + 159, 560, 34);
            at(W_PORTABLE, 20, y0 + 194, 560, 24);
            at(W_START_MENU, 20, y0 + 220, 280, 24);
            at(W_DESKTOP, 300, y0 + 220, 280, 24);
        }
        // Mode 2 has no folder rows, so the box moves up to where they would start. In mode 1 the
        // lower place is 154 + 252 = 406 and ends at 430, above the buttons at 460.
        at(W_UPDATE_CHECK, 20, st.mode == 2 ? y0 + 110 : y0 + 252, 560, 24);
        break;
    }
    case PAGE_PROGRESS:
        at(W_STATUS, 20, 50, 560, 20);
        at(W_PROGRESS, 20, 76, 560, 14);
        at(W_LOG, 20, 100, 560, H - 166);
        break;
    case PAGE_FINISH:
        at(W_FINISH_TEXT, 20, 52, 560, 176);
        at(W_FREE_FILES, 20, 236, 560, 40);
        at(W_LAUNCH, 20, 282, 560, 24);
        break;
    case PAGE_UNINSTALL:
        // At a height of 300 the buttons begin at 260. The lowest box ends at 244 here and at 212
        // in the other arrangement, so added text has little room left.
        if (st.uninstall_data) {
            // Three more lines of text: the boxes move down and keep room
            // for their two lines each above the band.
            at(W_FINISH_TEXT, 20, 50, 560, 116);
            at(W_DELETE_SAVES, 20, 168, 560, 38);
            at(W_DELETE_CACHE, 20, 206, 560, 38);
        } else {
            at(W_FINISH_TEXT, 20, 52, 560, 72);
            at(W_DELETE_SAVES, 20, 128, 560, 40);
            at(W_DELETE_CACHE, 20, 172, 560, 40);
        }
        break;
    default:
        at(W_FINISH_TEXT, 20, 52, 560, H - 114);
        break;
    }
    // Edges are scaled, not sizes, so neighbours stay neighbours.
    std::array<wiz_rect, W_COUNT> px{};
    for (int c = 0; c < W_COUNT; ++c) {
        if (!v.item[c].shown) continue;
        const wiz_rect& r = u[c];
        int x0 = wiz_scale(r.x, dpi), y0 = wiz_scale(r.y, dpi);
        // The size is the difference of two scaled edges. W_TITLE at 120 dpi runs from 14 to 44
        // units, pixels 18 to 55, so it is 37 high; scaling its height of 30 alone would give 38
        // and move the bottom edge to 56.
        px[c] = {x0, y0, wiz_scale(r.x + r.w, dpi) - x0, wiz_scale(r.y + r.h, dpi) - y0};
    }
    return px;
}

// ---- keyboard --------------------------------------------------------------------

namespace {

// The range test comes first, so any focus value may be passed, including one that is no control.
bool live(const wiz_view& v, int c) { return c >= 0 && c < W_COUNT && v.item[c].shown && v.item[c].enabled; }

bool takes_tab(int c) {
    switch (wiz_kind_of(c)) {
    case WK_EDIT:
    case WK_CHECK:
    case WK_RADIO:
    case WK_BUTTON:
        return true;
    case WK_READONLY_BOX:
        return c == W_DISCLAIMER || c == W_LOG;   // so they scroll by keyboard
    default:
        return false;
    }
}

// The radio of a group that Tab stops at: the ticked one, else the first.
bool group_stop(const wiz_view& v, int c) {
    // The caller has already found c live. An unticked radio gives way to a live ticked partner,
    // or to a live partner with a lower number, so with nothing ticked the lowest live member gets
    // the stop.
    const int g = wiz_group(c);
    if (v.item[c].ticked) return true;
    for (int o = 0; o < W_COUNT; ++o)
        if (o != c && wiz_group(o) == g && live(v, o) && (v.item[o].ticked || o < c)) return false;
    return true;
}

}  // namespace

// The three bottom buttons are left out of the sort and added at the end, so they come last in a
// fixed order wherever the page's controls lie.
std::vector<int> wiz_tab_order(const wiz_view& v, const std::array<wiz_rect, W_COUNT>& r, const wiz_state&) {
    std::vector<int> order;
    for (int c = 0; c < W_COUNT; ++c) {
        if (c == W_BACK || c == W_NEXT || c == W_CANCEL || !live(v, c) || !takes_tab(c)) continue;
        if (wiz_group(c) && !group_stop(v, c)) continue;
        order.push_back(c);
    }
    // Reading order by each control's middle, so a button one unit above
    // its edit box still comes after it.
    auto mid = [&](int c) { return 2 * r[size_t(c)].y + r[size_t(c)].h; };
    // mid is twice the middle, which avoids halves. The disc box (y0 + 20, height 25) and Browse
    // (y0 + 19, height 27) both give 2 * y0 + 65, so x decides and the box comes first.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return mid(a) != mid(b) ? mid(a) < mid(b) : r[size_t(a)].x < r[size_t(b)].x;
    });
    for (int c : {W_BACK, W_NEXT, W_CANCEL})
        if (live(v, c)) order.push_back(c);
    return order;
}

// Only decides: st is const, and the caller must carry out the focus move and the press it gets
// back. An action without handled set means the key has no meaning here.
wiz_key_action wiz_key_press(const wiz_state& st, int focus, wiz_key key, bool shift) {
    const wiz_view v = wiz_view_of(st);
    wiz_key_action a;
    const wiz_kind k = wiz_kind_of(focus);
    const bool focus_live = live(v, focus);
    switch (key) {
    case WKEY_TAB: {
        // Laid out at 96 dpi whatever the screen uses, because the ties in the sort hold only in
        // whole units. At 120 dpi with y0 = 122 rounding gives the disc box 387 and Browse 386,
        // which would swap them.
        auto order = wiz_tab_order(v, wiz_layout(st, v, 96), st);
        if (order.empty()) return a;
        auto it = std::find(order.begin(), order.end(), focus);
        // A focus outside the order starts at -1 for Tab, which leads to the first entry, and at 0
        // for Shift+Tab, which leads to the last. With n = 5 the latter is (-1 % 5 + 5) % 5 = 4;
        // the added n is needed because % keeps the minus sign.
        int n = int(order.size()), i = it == order.end() ? (shift ? 0 : -1) : int(it - order.begin());
        a.focus = order[size_t(((i + (shift ? -1 : 1)) % n + n) % n)];
        a.handled = true;
        return a;
    }
    case WKEY_ESCAPE:
        // On pages where Cancel is hidden, such as the finish page, Escape is left unhandled.
        if (live(v, W_CANCEL)) a.press = W_CANCEL, a.handled = true;
        return a;
    case WKEY_ENTER:
        // Owner-drawn buttons all answer as plain buttons, so the default
        // button is chosen here, not by the dialog manager.
        if (focus_live && k == WK_BUTTON) a.press = focus;
        else if (live(v, W_NEXT)) a.press = W_NEXT;
        // Set even when no button could be pressed, so Enter goes no further while Next is hidden
        // or greyed.
        a.handled = true;
        return a;
    case WKEY_SPACE:
        // Edit boxes are left out, so a blank can still be typed into a path.
        if (focus_live && (k == WK_CHECK || k == WK_RADIO || k == WK_BUTTON)) a.press = focus, a.handled = true;
        return a;
    case WKEY_UP:
    case WKEY_DOWN: {
        // Arrows act only inside a radio group; elsewhere they stay unhandled, for instance to
        // scroll the log.
        const int g = wiz_group(focus);
        if (!g || !focus_live) return a;
        std::vector<int> members;
        for (int c = 0; c < W_COUNT; ++c)
            if (wiz_group(c) == g && live(v, c)) members.push_back(c);
        // Always found, because focus is live and belongs to the group, so i is a valid index.
        auto it = std::find(members.begin(), members.end(), focus);
        int n = int(members.size()), i = int(it - members.begin());
        int to = members[size_t(((i + (key == WKEY_DOWN ? 1 : -1)) % n + n) % n)];
        // Setting both makes an arrow move the focus and tick the radio in one step. The move
        // wraps at both ends, and greyed members are passed over.
        a.focus = a.press = to;
        a.handled = true;
        return a;
    }
    }
    return a;
}

// ---- the disc box ----------------------------------------------------------------

std::vector<std::string> wiz_open_names(const std::vector<std::string>& parts) {
    // One entry is already a full path. With more, the first is the folder and the rest are names
    // in it: "D:\d2", "a.gdi", "b.gdi" becomes two joined paths.
    if (parts.size() <= 1) return parts;
    std::vector<std::string> out;
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty()) out.push_back(path_join(parts[0], parts[i]));
    return out;
}

// Names already in the box come before the new picks. With a.gdi and b.gdi in the box, picking
// A.GDI gives "b.gdi" "A.GDI": the comparison ignores ASCII case, and the later spelling and place
// win.
std::string wiz_merge_discs(std::string_view box_text, const std::vector<std::string>& picked, bool& dropped) {
    std::vector<std::string> all = disc_list(box_text);
    all.insert(all.end(), picked.begin(), picked.end());
    // Walk from the end, so a name met twice keeps its last place.
    std::vector<std::string> kept;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->empty()) continue;
        bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return ascii_ieq(k, *it); });
        if (!seen) kept.push_back(*it);
    }
    // kept still runs from last to first here, so cutting its end drops the names chosen earliest.
    // The cut must stay before the reverse. Repeats and empty names are already gone and do not
    // count towards the limit.
    dropped = int(kept.size()) > WIZ_MAX_DISCS;
    if (dropped) kept.resize(WIZ_MAX_DISCS);
    std::reverse(kept.begin(), kept.end());
    // A single path is written bare; two or more are each quoted with a blank between them, and
    // none gives an empty text.
    if (kept.size() == 1) return kept[0];
    std::string out;
    for (const auto& k : kept) out += (out.empty() ? "\"" : " \"") + k + "\"";
    return out;
}

// ---- texts from files ------------------------------------------------------------

bool wiz_utf8_valid(std::string_view s) {
    // Indexed by the number of continuation bytes: the smallest code point that needs that many.
    // The bytes C0 80 decode to 0, below MIN[1] = 0x80, and are refused.
    static const uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // n is how many continuation bytes the lead byte asks for, or -1 when it cannot start a
        // character, as with a stray continuation byte.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The lead byte and its n followers must all be present before they are read. E2 80 at the
        // end of the text has 2 bytes left with n = 2, so it is refused.
        if (n < 0 || s.size() - i <= size_t(n)) return false;
        uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= n; ++k) {
            unsigned char t = s[i + size_t(k)];
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (cp < MIN[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += size_t(n) + 1;
    }
    return true;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// "*" and "`" go; a link keeps its text, and a web target in brackets.
std::string md_inline(std::string_view line) {
    std::string s;
    for (char c : line)
        if (c != '*' && c != '`') s += c;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A link needs "]" directly followed by "(" and a later ")". If one of these is missing,
        // end stays npos and the bracket is copied as an ordinary character.
        size_t close = s[i] == '[' ? s.find(']', i + 1) : std::string::npos;
        size_t end = close != std::string::npos && close + 1 < s.size() && s[close + 1] == '('
                         ? s.find(')', close + 2)
                         : std::string::npos;
        // A target has no blanks; brackets with one are plain text.
        if (end != std::string::npos && s.find_first_of(" \t", close + 2) < end) end = std::string::npos;
        if (end == std::string::npos) {
            out += s[i];
            continue;
        }
        // Both views point into s, which must stay unchanged until they have been appended.
        // "[terms](TERMS.md)" leaves just "terms"; only a target starting with http is added in
        // brackets.
        std::string_view text(s.data() + i + 1, close - i - 1), target(s.data() + close + 2, end - close - 2);
        out += text;
        if (target.substr(0, 4) == "http") out.append(" (").append(target).append(")");
        // Lands on the closing bracket, and the loop's own step then moves past it.
        i = end;
    }
    return out;
}

// The text of a heading line, or nothing when the line is none.
std::optional<std::string_view> md_heading(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    // "#1" is not a heading, as a blank or the end of the line must follow the marks. A line of
    // marks alone is a heading with empty text, which differs from nullopt.
    if (n == 0 || (n < line.size() && !blank(line[n]))) return std::nullopt;
    while (n < line.size() && blank(line[n])) ++n;
    return line.substr(n);
}

}  // namespace

std::string wiz_disclaimer_plain(std::string_view md) {
    // Lines of one paragraph are joined by a blank and an empty line ends it: "One", "two", "",
    // "Three" gives "One two", an empty line, then "Three". Line ends are written as CR LF.
    std::string out;
    bool open = false;   // a paragraph (or list item) is being written
    size_t pos = 0;
    while (pos < md.size() || (pos == 0 && md.empty())) {
        size_t nl = md.find('\n', pos);
        std::string_view line = md.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // One past the end when the last line has no newline, which ends the loop and also makes
        // the single pass for an empty text stop.
        pos = nl == std::string_view::npos ? md.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        if (line.empty()) {
            // Only an open paragraph gets the gap, so several empty lines in a row still leave
            // one.
            if (open) out += "\r\n\r\n";
            open = false;
        } else if (auto h = md_heading(line)) {
            if (open) out += ' ';
            out += md_inline(*h) + "\r\n\r\n";
            open = false;
        } else if (line.substr(0, 2) == "* " || line.substr(0, 2) == "- ") {
            // Each item starts on its own line, and plain lines after it are joined on as its
            // continuation. The mark is tested and cut off here, before md_inline would remove the
            // "*".
            if (open) out += "\r\n";
            out += "\xE2\x80\xA2 " + md_inline(line.substr(2));
            open = true;
        } else {
            if (open) out += ' ';
            out += md_inline(line);
            open = true;
        }
    }
    return out;
}

// The built-in text is used when the file gives no size above zero, is larger than TEXT_FILE_MAX,
// cannot be read, is not valid UTF-8 or leaves no text, so the page is never blank.
std::string wiz_load_disclaimer(const std::string& source_folder) {
    const std::string path = path_join(source_folder, "DISCLAIMER.md");
    int64_t size = file_size_u(path);
    std::optional<std::string> text;
    if (size > 0 && size <= TEXT_FILE_MAX) text = read_all(path);
    // The mark has to go before the conversion, or a "#" at the start of the file would not be the
    // first character of its line and the heading would be missed.
    if (text && text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    if (text && wiz_utf8_valid(*text)) {
        std::string plain = wiz_disclaimer_plain(*text);
        if (!plain.empty()) return plain;
    }
    return wiz_disclaimer_plain(WIZ_BUILT_IN_DISCLAIMER);
}

// The acceptance is a marker file whose presence alone counts. Besides the given game folder, mode
// 1 also accepts the marker of the installed copy; a launcher's install never shows the page.
bool wiz_disclaimer_needed(bool launcher, const std::string& game, int mode, const std::string& installed_location) {
    if (launcher || path_exists(path_join(game, ".disclaimer-accepted"))) return false;
    return !(mode == 1 && !installed_location.empty() &&
             path_exists(path_join(path_join(installed_location, "game"), ".disclaimer-accepted")));
}

// nullopt means no settings file could be read, so the caller may look elsewhere. A file that was
// read gives a definite answer, and that is false when the key is absent.
std::optional<bool> wiz_ini_update_check(const std::string& game_folder) {
    std::string path = path_join(game_folder, "tundrel.ini");
    // The second name is tried only when tundrel.ini does not exist; an unreadable tundrel.ini
    // does not lead to it.
    if (!path_exists(path)) path = path_join(game_folder, "duskmoor.ini");
    int64_t size = file_size_u(path);
    if (size < 0 || size > TEXT_FILE_MAX) return std::nullopt;
    auto text = read_all(path);
    if (!text) return std::nullopt;
    std::string_view t(*text);
    // Setup's reader skips a byte-order mark too, so both see the same key.
    if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
    // Overwritten by each matching line, so the last one in the file decides.
    bool on = false;
    while (!t.empty()) {
        size_t nl = t.find('\n');
        std::string_view line = t.substr(0, nl);
        t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
        size_t i = 0;
        while (i < line.size() && blank(line[i])) ++i;
        // The key is 12 characters long and its case is ignored. The "=" required further down
        // rejects longer keys that merely begin the same way.
        if (line.size() - i < 12 || !ascii_ieq(line.substr(i, 12), "update_check")) continue;
        i += 12;
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && blank(line[i])) ++i;
        // Only the first character after the blanks is looked at, so an empty value or a word such
        // as "yes" counts as off.
        on = i < line.size() && line[i] == '1';
    }
    return on;
}

bool wiz_update_check_for(const std::string& folder_text, const std::string& game_folder) {
    // A reinstall over kept user data, or an update, keeps the setting it
    // finds there; the box must show it, or Install would write it over.
    if (!folder_text.empty() && inst_path_is_abs(folder_text)) {
        // An empty or relative text does not get this far, so a path still being typed falls back
        // to game_folder. So does a folder whose settings file cannot be read.
        std::string f = inst_path_norm(folder_text);
        int state = inst_dir_state(f);
        if (state == INST_USER_DATA || state == INST_INSTALL)
            if (auto v = wiz_ini_update_check(path_join(f, "game"))) return *v;
    }
    return wiz_ini_update_check(game_folder).value_or(false);
}

namespace {

bool under(const char* disc, const std::string& folder) { return disc && *disc && inst_path_under(disc, folder); }

// Whether a disc image that the build reads in place lies inside folder.
bool reads_disc_under(const json* rec, const std::string& folder) {
    // No record counts as no disc in use. A filled game_data means the image is no longer read, so
    // disc is checked only without it, first for the record itself and then for each object in
    // "set".
    if (!rec) return false;
    const char* gd = json_str(rec, "game_data");
    if ((!gd || !*gd) && under(json_str(rec, "disc"), folder)) return true;
    const json* set = json_get(rec, "set");
    if (!set || set->kind != JSON_ARRAY) return false;
    for (const json& e : set->children) {
        if (e.kind != JSON_OBJECT) continue;
        const char* d = json_str(&e, "game_data");
        if ((!d || !*d) && under(json_str(&e, "disc"), folder)) return true;
    }
    return false;
}

// Null stands for a file that is missing, too large, unparsable or not a JSON object, so callers
// must test the result. They own the record and must keep it while using strings taken from it.
std::unique_ptr<json> read_build_record(const std::string& game_folder) {
    const std::string path = path_join(game_folder, "build.json");
    int64_t size = file_size_u(path);
    auto text = size >= 0 && size <= TEXT_FILE_MAX ? read_all(path) : std::nullopt;
    auto j = text ? json_parse(*text) : nullptr;
    return j && j->kind == JSON_OBJECT ? std::move(j) : nullptr;
}

}  // namespace

bool wiz_game_data_installed(const std::string& game_folder) {
    auto rec = read_build_record(game_folder);
    const char* gd = rec ? json_str(rec.get(), "game_data") : nullptr;
    return gd && *gd;
}

// Reads the global S, not the wizard's state, so its folders and flags must already describe the
// finished install. A launcher gets only the summary and the folder, without advice on deleting or
// removing.
std::string wiz_finish_text() {
    std::string t = finish_summary() + xprintf("\r\n\r\nInstalled in: %s\r\n", S.root.c_str());
    if (S.launcher) return t;
    auto rec = read_build_record(S.game);
    // When both paths are the same, the install is the downloaded folder itself, and advice to
    // delete the download would remove the game.
    if (!inst_path_eq(S.root, S.source)) {
        // Deleting the download would take the disc images the game reads.
        if (reads_disc_under(rec.get(), S.source))
            t += xprintf("\r\nKeep %s: the game reads your disc image from there.\r\n", S.source.c_str());
        else
            t += xprintf("\r\nYou can delete the folder you downloaded now (and its zip): %s\r\n", S.source.c_str());
    }
    const std::string saves = path_join("game", "saves"), ini = path_join("game", "tundrel.ini");
    // Tested before S.reg, so a portable install gets the delete-the-folder advice whatever S.reg
    // holds. An install that is neither portable nor registered gets no removal advice.
    if (S.portable) {
        if (reads_disc_under(rec.get(), S.root))
            t += xprintf("\r\nPortable: to remove Tundrel, delete this folder (copy %s, %s and your disc images first "
                         "to keep your saves and discs).",
                         saves.c_str(), ini.c_str());
        else
            t += xprintf("\r\nPortable: to remove Tundrel, delete this folder (copy %s and %s first to keep your saves).",
                         saves.c_str(), ini.c_str());
    } else if (S.reg) {
        t += "\r\nTo remove Tundrel later, use Settings > Apps > Installed apps.";
    }
    return t;
}

std::string wiz_free_files_text(int64_t cache_size) {
    return xprintf("Free %s of setup files (the game doesn't need them; a future update would download the compiler "
                   "again)",
                   cc_format_size(cache_size).c_str());
}
