// The wizard's rules, apart from any window: what each page shows, enables
// and ticks, the button texts, where each control sits at a DPI, the
// keyboard, the portable box's memory, the disc box's names, and the texts
// the pages show. The Win32 window only applies what these functions say.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/wizard_ids.h"

enum wiz_page {
    PAGE_DISCLAIMER = 0,
    PAGE_OPTIONS = 1,
    PAGE_PROGRESS = 2,
    PAGE_FINISH = 3,
    PAGE_UNINSTALL = 4,
    PAGE_UNINSTALLED = 5,
};

enum wiz_kind { WK_STATIC, WK_EDIT, WK_READONLY_BOX, WK_CHECK, WK_RADIO, WK_BUTTON, WK_PROGRESS };
wiz_kind wiz_kind_of(int control);
// The radio group of a control: 2 (group A), 4 (group B) or 0.
int wiz_group(int control);

// The wizard's own state: the page, the choices and the texts of the boxes
// as the user left them. The window mirrors its controls into it.
struct wiz_state {
    int page = PAGE_OPTIONS;
    int mode = 0;                  // as S.mode
    bool launcher = false;
    bool earlier_name = false;
    bool disclaimer_shown = false; // page 0 was needed in this run
    bool rebuild = false;          // mode 2 with a disc recorded by the build
    bool busy = false;             // a job or the cleanup runs
    bool failed = false;           // the job stopped: Back and Close on page 2
    bool cleaning = false;         // freeing the setup files after the finish page
    bool uninstall_window = false; // the window of the uninstall (300 units high)
    int install_state = 0;
    std::string release_version, installed_version, installed_location;
    std::string source;            // the downloaded folder
    bool ticked[W_COUNT] = {};
    std::string disc_text, folder_text;
    std::string note;              // a refusal in the folder note; empty: the normal text
    int64_t cache_size = 0;        // the finish page's free box shows when above 0
    int64_t uninstall_cache_size = 0;
    bool uninstall_data = false;   // page 4 also names the installed game data
    // What ticking portable put aside, for unticking it.
    bool remembered = false, mem_start = false, mem_desktop = false;
    std::string mem_folder;
};

// The state fill_options starts from: a mode, the versions and folders, the
// default ticks.
wiz_state wiz_initial(int mode, bool launcher, bool earlier_name, const std::string& release_version,
                      const std::string& installed_version, const std::string& installed_location,
                      const std::string& source);

struct wiz_item {
    bool shown = false, enabled = false, ticked = false;
};
struct wiz_view {
    wiz_item item[W_COUNT];
    std::string title, subtitle, next, cancel;
    bool note_error = false;   // the folder note shows a refusal
};
wiz_view wiz_view_of(const wiz_state& st);

// The texts that never change, by control; empty for the others.
const char* wiz_fixed_text(int control);
std::string wiz_update_choice_text(const wiz_state& st);
std::string wiz_options_subtitle(const wiz_state& st);
extern const char WIZ_FOLDER_NOTE[];

// ---- changes ---------------------------------------------------------------------

// A click on an owner-drawn box or radio (the portable box included).
void wiz_click(wiz_state& st, int control);
void wiz_set_portable(wiz_state& st, bool on);
// A failed job: the text "Setup stopped: %s" for status line and message box.
std::string wiz_stopped_text(const std::string& last_error);

// ---- layout ----------------------------------------------------------------------

struct wiz_rect {
    int x = 0, y = 0, w = 0, h = 0;
};
// Units of 1/96 inch at a DPI, rounded.
int wiz_scale(int units, int dpi);
int wiz_client_height(const wiz_state& st);   // in units
// Every shown control's rectangle in pixels at dpi (hidden ones are empty).
std::array<wiz_rect, W_COUNT> wiz_layout(const wiz_state& st, const wiz_view& v, int dpi);

// ---- keyboard --------------------------------------------------------------------

enum wiz_key { WKEY_TAB, WKEY_ESCAPE, WKEY_ENTER, WKEY_SPACE, WKEY_UP, WKEY_DOWN };
struct wiz_key_action {
    bool handled = false;
    int focus = -1;   // the control to focus, or -1
    int press = -1;   // the control to press (a click), or -1
};
// The stops Tab visits: the shown, enabled controls that take input in
// reading order (of a radio group only its ticked choice), then Back, Next
// and Cancel.
std::vector<int> wiz_tab_order(const wiz_view& v, const std::array<wiz_rect, W_COUNT>& r, const wiz_state& st);
wiz_key_action wiz_key_press(const wiz_state& st, int focus, wiz_key key, bool shift);

// ---- the disc box ----------------------------------------------------------------

// The most images the disc box keeps: setup is given what disc_list reads.
inline constexpr int WIZ_MAX_DISCS = 8;
// The names a multi-select open dialog returns: one full path, or a folder
// and then names in it.
std::vector<std::string> wiz_open_names(const std::vector<std::string>& parts);
// The box's images, then the picked ones; a name met twice (ignoring case)
// stays at its last place; the last WIZ_MAX_DISCS are kept (dropped is set
// when others went). One image is bare, several are quoted.
std::string wiz_merge_discs(std::string_view box_text, const std::vector<std::string>& picked, bool& dropped);
extern const char WIZ_DISCS_DROPPED[];
extern const char WIZ_TOO_MANY_NAMES[];

// ---- texts from files ------------------------------------------------------------

extern const char WIZ_BUILT_IN_DISCLAIMER[];
// Markdown as plain text with "\r\n" breaks.
std::string wiz_disclaimer_plain(std::string_view markdown);
// The source folder's DISCLAIMER.md as plain text; the built-in text when it
// cannot be read, is empty or is not UTF-8.
std::string wiz_load_disclaimer(const std::string& source_folder);
bool wiz_utf8_valid(std::string_view s);

// Whether the disclaimer page comes first.
bool wiz_disclaimer_needed(bool launcher, const std::string& game, int mode, const std::string& installed_location);

// The update_check setting in a game folder's tundrel.ini (else
// duskmoor.ini); nothing when neither file can be read.
std::optional<bool> wiz_ini_update_check(const std::string& game_folder);
// What the update-check box shows for the folder in the folder box: the
// kept setting of a folder of only user data, else the game folder's.
bool wiz_update_check_for(const std::string& folder_text, const std::string& game_folder);

// The finish page's text for the build in S.root (the register and portable
// flags of S say how it was installed).
std::string wiz_finish_text();
std::string wiz_free_files_text(int64_t cache_size);
// Whether the build record in a game folder says the game data is installed
// (a non-empty "game_data").
bool wiz_game_data_installed(const std::string& game_folder);
