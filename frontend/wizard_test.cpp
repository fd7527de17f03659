// The wizard's rules without a window: the option rules over every mode and
// choice, the portable box's memory, layout at two DPIs, the keyboard, the
// disc box's names, the disclaimer's plain text, the finish text and the
// update-check setting a target folder keeps.
#include "frontend/uninstall.h"
#include "frontend/wizard.h"

#include <gtest/gtest.h>

#include "common/cache_clear.h"
#include "common/util.h"
#include "frontend/front.h"
#include "frontend/test_util.h"
#include "tests/run_program.h"

namespace {

// The page's controls in one string, one letter each: '-' hidden, 'e'
// enabled, 'd' disabled; upper case when ticked.
const int OPTION_ROW[] = {W_DISC,     W_BROWSE,   W_INSTALL_DATA, W_KEEP_IMAGE, W_UPDATE_INSTALLED,
                          W_SEPARATE, W_FOLDER,   W_CHANGE,       W_PORTABLE,   W_START_MENU,
                          W_DESKTOP,  W_UPDATE_CHECK, W_BACK,     W_NEXT,       W_CANCEL};
// The row array sets the column order, so position i of the result answers for control row[i] and
// two strings can be compared column by column. A hidden control gives '-' even when its tick is
// set, so an expected string says nothing about ticks on hidden controls.
std::string letters(const wiz_view& v, const int* row, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const wiz_item& it = v.item[row[i]];
        char c = !it.shown ? '-' : it.enabled ? 'e' : 'd';
        // Taking 32 from an ASCII lower-case letter gives its capital: 'e' (101) becomes 'E' (69).
        // The shown test has to guard it, because '-' (45) would otherwise turn into a carriage
        // return (13).
        s += it.shown && it.ticked ? char(c - 32) : c;
    }
    return s;
}

// The release (1.2.0) is newer than the installed copy (1.1.0), so mode 1 starts out as an update.
// The last path is the downloaded folder, which the portable test expects to find in the folder
// box. Tests change single fields of the returned state for other cases.
wiz_state state(int mode, bool launcher = false) {
    return wiz_initial(mode, launcher, false, "1.2.0", "1.1.0", P("C:\\Games\\Tundrel"), P("D:\\Downloads\\Tundrel"));
}

// Reads one row as an example: with portable ticked in mode 0, "eeEe--eeEdde-ee" has the update
// radios hidden (columns 5 and 6), portable as 'E', both shortcut boxes as 'd' and Back hidden.
// Busy rows keep their capitals, so a running job disables the options without losing the ticks,
// and only Cancel stays enabled.
TEST(WizardRules, OptionsOverModeLauncherChoicePortableBusy) {
    struct row {
        int mode;
        bool launcher, separate, portable, busy, disclaimer;
        const char* want;   // OPTION_ROW's letters
        const char* next;
    };
    //                                             disc brw A A B B fld chg prt st dsk upd back next cancel
    const row rows[] = {
        {0, false, false, false, false, true, "eeEe--eeeEeeeee", "Install"},
        {0, false, false, false, false, false, "eeEe--eeeEee-ee", "Install"},
        {0, false, false, true, false, false, "eeEe--eeEdde-ee", "Install"},
        {0, false, false, false, true, true, "ddDd--dddDdddde", "Install"},
        {1, false, false, false, false, false, "ddDdEedddDdd-ee", "Update"},
        {1, false, true, false, false, false, "eeEeeEeeeEee-ee", "Install"},
        {1, false, true, true, false, false, "eeEeeEeeEdde-ee", "Install"},
        {1, false, false, false, true, true, "ddDdDddddDdddde", "Update"},
        {2, false, false, false, false, false, "eeEe-------e-ee", "Install"},
        {2, false, false, false, true, false, "ddDd-------d-de", "Install"},
        {2, true, false, false, false, false, "eeEe-------e-ee", "Install"},
        {0, true, false, false, false, false, "eeEe--ee---e-ee", "Install"},
    };
    for (const row& r : rows) {
        wiz_state st = state(r.mode, r.launcher);
        // The first two rows differ only in this flag, and only the Back column changes with it:
        // Back is shown on the options page when there was a disclaimer page to return to.
        st.disclaimer_shown = r.disclaimer;
        // The choices go through wiz_click rather than straight into ticked, so the other radio of
        // the group is unticked and the portable memory is filled as in the window. Separate comes
        // first because in mode 1 the portable box is disabled until it is chosen.
        if (r.separate) wiz_click(st, W_SEPARATE);
        if (r.portable) wiz_click(st, W_PORTABLE);
        // Set after the clicks, so they act on an idle page and the busy view is taken of choices
        // already made.
        st.busy = r.busy;
        wiz_view v = wiz_view_of(st);
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " launcher " << r.launcher << " separate "
                                        << r.separate << " portable " << r.portable << " busy " << r.busy);
        EXPECT_EQ(letters(v, OPTION_ROW, std::size(OPTION_ROW)), r.want);
        EXPECT_EQ(v.next, r.next);
        EXPECT_EQ(v.title, "Install Tundrel 1.2.0");
    }
}

TEST(WizardRules, PagesTitlesAndButtons) {
    // This test has its own 14 columns; the letters mean the same as in OPTION_ROW's strings, but
    // the positions do not match between the two tests.
    const int ROW[] = {W_SUBTITLE, W_DISCLAIMER, W_AGREE, W_STATUS, W_PROGRESS, W_LOG,
                       W_FINISH_TEXT, W_FREE_FILES, W_LAUNCH, W_DELETE_SAVES, W_DELETE_CACHE, W_BACK, W_NEXT, W_CANCEL};
    struct row {
        int page;
        int install_state;
        bool agree, failed, cleaning;
        int64_t cache;
        const char* want;
        const char* title;
        const char* next;
        const char* cancel;
    };
    // Each row changes what its page depends on. On page 0 the agree tick turns Next from 'd' to
    // 'e'; on page 2 install_state 1 or 2 picks the title and a failure swaps in Back and Close;
    // on page 3 a cache above 0 shows the free box, and cleaning disables Finish. On page 4 the
    // cache box stays hidden because uninstall_cache_size is left at 0.
    const row rows[] = {
        {0, 0, false, false, false, 0, "eee---------de", "Before you install", "Next", "Cancel"},
        {0, 0, true, false, false, 0, "eeE---------ee", "Before you install", "Next", "Cancel"},
        {2, 1, false, false, false, 0, "---eee-------e", "Installing Tundrel", "Next", "Cancel"},
        {2, 2, false, false, false, 0, "---eee-------e", "Updating Tundrel", "Next", "Cancel"},
        {2, 1, false, true, false, 0, "---eee-----e-e", "Setup stopped", "Next", "Close"},
        {3, 1, false, false, false, 0, "------e-E---e-", "Tundrel is installed", "Finish", "Cancel"},
        {3, 2, false, false, false, 5, "------eeE---e-", "Tundrel is updated", "Finish", "Cancel"},
        {3, 1, false, false, true, 5, "------eeE---d-", "Freeing the setup files...", "Finish", "Cancel"},
        {4, 0, false, false, false, 0, "------e--e--ee", "Uninstall Tundrel", "Uninstall", "Cancel"},
        {5, 0, false, false, false, 0, "------e-----e-", "Tundrel is uninstalled", "Close", "Cancel"},
    };
    for (const row& r : rows) {
        // Mode 0 serves for all the rows, so "Updating" and "is updated" must come from
        // install_state and not from the mode.
        wiz_state st = state(0);
        st.page = r.page;
        st.install_state = r.install_state;
        st.ticked[W_AGREE] = r.agree;
        st.failed = r.failed;
        st.cleaning = r.cleaning;
        st.cache_size = r.cache;
        wiz_view v = wiz_view_of(st);
        SCOPED_TRACE(testing::Message() << "page " << r.page << " " << r.title);
        EXPECT_EQ(letters(v, ROW, std::size(ROW)), r.want);
        EXPECT_EQ(v.title, r.title);
        // A hidden button's text is not compared, so the "Next" in the progress rows and the
        // "Cancel" in the finish rows are only fillers.
        if (v.item[W_NEXT].shown) {
            EXPECT_EQ(v.next, r.next);
        }
        if (v.item[W_CANCEL].shown) {
            EXPECT_EQ(v.cancel, r.cancel);
        }
    }
    // With an empty release version the title must end after the name, with no trailing space or
    // empty number.
    wiz_state st = wiz_initial(0, false, false, "", "", "", "");
    EXPECT_EQ(wiz_view_of(st).title, "Install Tundrel");
}

TEST(WizardRules, SubtitlesAndTheUpdateChoice) {
    wiz_state st = state(1);
    EXPECT_EQ(wiz_options_subtitle(st), "Tundrel 1.1.0 is installed on this computer.");
    EXPECT_EQ(wiz_update_choice_text(st), "Update the installed copy (your saves and settings are kept)");
    // The installed version now equals the release version, which turns the choice from Update
    // into Reinstall.
    st.installed_version = "1.2.0";
    EXPECT_EQ(wiz_update_choice_text(st), "Reinstall the installed copy (same version; your saves and settings are kept)");
    // Only the name in the subtitle changes; the version shown is still installed_version, by now
    // 1.2.0 from the step above.
    st.earlier_name = true;
    EXPECT_EQ(wiz_options_subtitle(st), "Brinehold 1.2.0, the earlier name of Tundrel, is installed on this computer.");
    // A fresh state also clears earlier_name, which would otherwise carry over into the mode 2
    // checks.
    st = state(2);
    // Only the first 44 characters are compared, which is why the expected text stops inside a
    // word; the rest of the sentence can change without failing here.
    EXPECT_EQ(wiz_options_subtitle(st).substr(0, 44), "Tundrel builds the game on this computer fro");
    st.rebuild = true;
    EXPECT_EQ(wiz_options_subtitle(st), "This release needs a new build: press Install (your saves and settings are kept).");
    // An empty error has nothing to quote, so the text points to the log instead of ending after
    // the colon.
    EXPECT_EQ(wiz_stopped_text(""), "Setup stopped: see the log below.");
    EXPECT_EQ(wiz_stopped_text("cancelled"), "Setup stopped: cancelled");
}

// Walks one state through ticking, ticking again, unticking and editing, so each block depends on
// what the one before left behind.
TEST(WizardRules, PortableRemembersShortcutsAndFolder) {
    const std::string chosen = P("E:\\Games\\Tundrel"), src = P("D:\\Downloads\\Tundrel");
    wiz_state st = state(0);
    st.folder_text = chosen;
    // These ticks are the reverse of the defaults (start menu on, desktop off), so unticking
    // portable must bring back the remembered values; going back to the defaults would fail below.
    st.ticked[W_DESKTOP] = true;
    st.ticked[W_START_MENU] = false;
    st.note = "a refusal";
    wiz_click(st, W_PORTABLE);
    EXPECT_TRUE(st.ticked[W_PORTABLE]);
    EXPECT_FALSE(st.ticked[W_START_MENU] || st.ticked[W_DESKTOP]);
    EXPECT_EQ(st.folder_text, src);
    // Portable replaces the folder that was refused, so the refusal must go with it.
    EXPECT_EQ(st.note, "");
    // A second "on" must not save the current state over the memory. It would store two unticked
    // shortcuts and the download folder, and the untick below would then restore those instead of
    // the user's choices.
    wiz_set_portable(st, true);   // ticked again: the memory stays
    wiz_click(st, W_PORTABLE);
    EXPECT_FALSE(st.ticked[W_PORTABLE]);
    EXPECT_TRUE(st.ticked[W_DESKTOP]);
    EXPECT_FALSE(st.ticked[W_START_MENU]);
    EXPECT_EQ(st.folder_text, chosen);

    // An edit made while portable was ticked stays.
    wiz_click(st, W_PORTABLE);
    st.folder_text = P("F:\\Other");
    // The box no longer holds the folder that portable put there, so the remembered folder is not
    // written over the edit. The shortcut ticks are restored all the same.
    wiz_click(st, W_PORTABLE);
    EXPECT_EQ(st.folder_text, P("F:\\Other"));
    EXPECT_TRUE(st.ticked[W_DESKTOP]);

    // Radios untick their group's other choice only.
    wiz_click(st, W_KEEP_IMAGE);
    EXPECT_TRUE(st.ticked[W_KEEP_IMAGE] && !st.ticked[W_INSTALL_DATA]);
    // A second click on a ticked radio leaves it ticked, unlike a check box, so a group cannot end
    // up with no choice.
    wiz_click(st, W_KEEP_IMAGE);
    EXPECT_TRUE(st.ticked[W_KEEP_IMAGE]);
    // A check box belongs to no group: its click toggles it alone and leaves the radio choice as
    // it was.
    wiz_click(st, W_UPDATE_CHECK);
    EXPECT_TRUE(st.ticked[W_UPDATE_CHECK] && st.ticked[W_KEEP_IMAGE]);
}

// Expected values are pixels, equal to the layout's units at 96 DPI. At 144 DPI everything grows
// by 1.5: the disc box's 20, 142 and 452 become 30, 213 and 678, and its height of 25 gives 37.5,
// rounded up to 38.
TEST(WizardLayout, RectanglesAtAnyDpi) {
    struct row {
        int mode, page, dpi, control;
        bool cancel_hidden;
        wiz_rect want;
    };
    // Positions follow from what is shown. The update check sits at 374 in mode 0 but at 232 in
    // mode 2, where the folder, portable and shortcut controls are hidden. Next normally ends 8
    // units before Cancel (388 + 92 = 480); with Cancel hidden it moves to 488 and ends at 580,
    // the same right edge as the title.
    const row rows[] = {
        {0, 1, 96, W_TITLE, false, {20, 14, 560, 30}},
        {0, 1, 96, W_DISC, false, {20, 142, 452, 25}},
        {1, 1, 96, W_DISC, false, {20, 174, 452, 25}},
        {1, 1, 96, W_INSTALLED_LOCATION, false, {46, 100, 534, 18}},
        {0, 1, 96, W_UPDATE_CHECK, false, {20, 374, 560, 24}},
        {2, 1, 96, W_UPDATE_CHECK, false, {20, 232, 560, 24}},
        {0, 1, 96, W_NEXT, false, {388, 460, 92, 28}},
        {0, 1, 96, W_BACK, false, {288, 460, 92, 28}},
        {0, 3, 96, W_NEXT, true, {488, 460, 92, 28}},
        {0, 0, 96, W_DISCLAIMER, false, {20, 76, 560, 328}},
        {0, 2, 96, W_LOG, false, {20, 100, 560, 334}},
        {0, 1, 144, W_DISC, false, {30, 213, 678, 38}},
        {0, 1, 144, W_BROWSE, false, {720, 212, 150, 40}},
        {0, 1, 120, W_START_MENU, false, {25, 428, 350, 30}},
        {0, 1, 120, W_DESKTOP, false, {375, 428, 350, 30}},
        {0, 0, 168, W_AGREE, false, {35, 721, 980, 46}},
    };
    for (const row& r : rows) {
        wiz_state st = state(r.mode);
        st.page = r.page;
        // Back is shown on the options page only with this flag; without it the Back row would get
        // an empty rectangle.
        st.disclaimer_shown = true;
        wiz_view v = wiz_view_of(st);
        // An assertion that ends the test, since Next's place depends on whether Cancel is shown
        // and the numbers below would mean nothing with the wrong view.
        ASSERT_EQ(!v.item[W_CANCEL].shown, r.cancel_hidden);
        wiz_rect got = wiz_layout(st, v, r.dpi)[size_t(r.control)];
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " page " << r.page << " dpi " << r.dpi << " control "
                                        << r.control);
        EXPECT_EQ(got.x, r.want.x);
        EXPECT_EQ(got.y, r.want.y);
        EXPECT_EQ(got.w, r.want.w);
        EXPECT_EQ(got.h, r.want.h);
    }
    // The rebuild's subtitle is one line: the disc sits higher.
    {
        wiz_state rb = state(2);
        rb.rebuild = true;
        // The shorter subtitle lifts everything under it by the same amount: the disc box goes
        // from 142 to 116 and the update check from 232 to 206, 26 units each.
        EXPECT_EQ(wiz_layout(rb, wiz_view_of(rb), 96)[W_DISC].y, 116);
        EXPECT_EQ(wiz_layout(rb, wiz_view_of(rb), 96)[W_UPDATE_CHECK].y, 206);
    }
    // Hidden controls get no room; neighbours stay neighbours at odd DPIs.
    wiz_state st = state(0);
    // 131 DPI scales by about 1.365, so few edges fall on whole pixels. The border between the
    // shortcut boxes, 300 units, is 409.375 pixels; both boxes must settle on the same 409 or a
    // gap or overlap would show.
    auto r = wiz_layout(st, wiz_view_of(st), 131);
    EXPECT_EQ(r[W_LOG].w, 0);
    EXPECT_EQ(r[W_START_MENU].x + r[W_START_MENU].w, r[W_DESKTOP].x);
    // The height depends on this flag and not on the page: the state is still on the options page
    // here.
    st.uninstall_window = true;
    EXPECT_EQ(wiz_client_height(st), 300);
    // The uninstall page: with the game data's sentence the text grows and
    // both boxes move down, the cache box still above the band (300 - 52).
    st.page = PAGE_UNINSTALL;
    // Any size above 0 shows the cache box. Hidden, it would have an empty rectangle at 0 and the
    // check that it lies below the saves box would fail.
    st.uninstall_cache_size = 1;
    for (bool data : {false, true}) {
        st.uninstall_data = data;
        auto u = wiz_layout(st, wiz_view_of(st), 96);
        SCOPED_TRACE(data);
        // The extra sentence adds 44 units of text, but the boxes move by only 40, so the gap
        // shrinks by 4. The checks below make sure that the text still ends before the first box.
        EXPECT_EQ(u[W_FINISH_TEXT].h, data ? 116 : 72);
        EXPECT_EQ(u[W_DELETE_SAVES].y, data ? 168 : 128);
        EXPECT_GE(u[W_DELETE_SAVES].y, u[W_FINISH_TEXT].y + u[W_FINISH_TEXT].h);
        EXPECT_GE(u[W_DELETE_CACHE].y, u[W_DELETE_SAVES].y + u[W_DELETE_SAVES].h);
        EXPECT_LE(u[W_DELETE_CACHE].y + u[W_DELETE_CACHE].h, 248);
    }
}

// A -1 means no focus change or no press. Arrow keys expect both, as moving to a radio also
// chooses it. When handled is false, the key is left to the control itself, such as a space typed
// in an edit box.
TEST(WizardKeyboard, TabEnterEscapeSpaceArrows) {
    struct row {
        const char* what;
        int mode, page;
        int focus;
        wiz_key key;
        bool shift;
        int want_focus, want_press;
        bool handled;
    };
    // Tab stops follow from the view: in mode 1 an update leaves the unticked radio and the
    // disabled options out, so Tab goes from the update choice straight to Next. Enter presses the
    // focused button, or Next from any other control listed here. A group has two radios, so Up
    // and Down both lead to the other one.
    const row rows[] = {
        {"tab from the disc box goes to Browse", 0, 1, W_DISC, WKEY_TAB, false, W_BROWSE, -1, true},
        {"tab from Browse to the ticked radio", 0, 1, W_BROWSE, WKEY_TAB, false, W_INSTALL_DATA, -1, true},
        {"tab skips the unticked radio", 0, 1, W_INSTALL_DATA, WKEY_TAB, false, W_FOLDER, -1, true},
        {"start menu then desktop, same row", 0, 1, W_START_MENU, WKEY_TAB, false, W_DESKTOP, -1, true},
        {"update check then Next", 0, 1, W_UPDATE_CHECK, WKEY_TAB, false, W_NEXT, -1, true},
        {"Cancel wraps to the disc box", 0, 1, W_CANCEL, WKEY_TAB, false, W_DISC, -1, true},
        {"shift-tab from the disc box wraps to Cancel", 0, 1, W_DISC, WKEY_TAB, true, W_CANCEL, -1, true},
        {"mode 1 update: disabled options skipped", 1, 1, W_UPDATE_INSTALLED, WKEY_TAB, false, W_NEXT, -1, true},
        {"disclaimer box is a stop", 0, 0, W_AGREE, WKEY_TAB, true, W_DISCLAIMER, -1, true},
        {"agree box then Cancel: Next is disabled", 0, 0, W_AGREE, WKEY_TAB, false, W_CANCEL, -1, true},
        {"log box is a stop", 0, 2, W_CANCEL, WKEY_TAB, false, W_LOG, -1, true},
        {"escape is Cancel", 0, 1, W_DISC, WKEY_ESCAPE, false, -1, W_CANCEL, true},
        {"escape without Cancel does nothing", 0, 3, W_LAUNCH, WKEY_ESCAPE, false, -1, -1, false},
        {"enter on Cancel presses Cancel", 0, 1, W_CANCEL, WKEY_ENTER, false, -1, W_CANCEL, true},
        {"enter on Browse presses Browse", 0, 1, W_BROWSE, WKEY_ENTER, false, -1, W_BROWSE, true},
        {"enter in the disc box presses Install", 0, 1, W_DISC, WKEY_ENTER, false, -1, W_NEXT, true},
        {"enter on a box presses the default", 0, 1, W_PORTABLE, WKEY_ENTER, false, -1, W_NEXT, true},
        {"space toggles the focused box", 0, 1, W_PORTABLE, WKEY_SPACE, false, -1, W_PORTABLE, true},
        {"space in an edit box is typing", 0, 1, W_DISC, WKEY_SPACE, false, -1, -1, false},
        {"down moves within the group", 0, 1, W_INSTALL_DATA, WKEY_DOWN, false, W_KEEP_IMAGE, W_KEEP_IMAGE, true},
        {"up wraps within the group", 0, 1, W_INSTALL_DATA, WKEY_UP, false, W_KEEP_IMAGE, W_KEEP_IMAGE, true},
        {"down on group B", 1, 1, W_UPDATE_INSTALLED, WKEY_DOWN, false, W_SEPARATE, W_SEPARATE, true},
        {"down on a check box is not ours", 0, 1, W_PORTABLE, WKEY_DOWN, false, -1, -1, false},
        {"enter on the finish page is Finish", 0, 3, W_LAUNCH, WKEY_ENTER, false, -1, W_NEXT, true},
    };
    for (const row& r : rows) {
        // A new state for each row keeps the default ticks: portable is off, and the agree box is
        // unticked, which is why Next is no stop on page 0. Back is hidden too, because
        // disclaimer_shown stays false.
        wiz_state st = state(r.mode);
        st.page = r.page;
        // The state is passed as const, so the result only says what to focus or press; nothing is
        // ticked here, and carrying it out is left to the caller.
        wiz_key_action a = wiz_key_press(st, r.focus, r.key, r.shift);
        EXPECT_EQ(a.handled, r.handled) << r.what;
        EXPECT_EQ(a.focus, r.want_focus) << r.what;
        EXPECT_EQ(a.press, r.want_press) << r.what;
    }
}

TEST(WizardDiscs, MergingPickedNames) {
    const std::string a = P("D:\\Discs\\d2 disc1.gdi"), b = P("D:\\Discs\\d2-2.cue"), c = P("E:\\d2-3.chd");
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    struct row {
        std::string box;
        std::vector<std::string> picked;
        std::string want;
        bool dropped;
    };
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(P("D:\\d" + std::to_string(i) + ".gdi"));
    // With ten picked names and room for WIZ_MAX_DISCS (8), the first two go, so the expected text
    // starts at index 2. Several names are each quoted and joined by one space.
    std::string last8;
    for (int i = 2; i < 10; ++i) last8 += (last8.empty() ? "" : " ") + q(ten[size_t(i)]);
    // A repeated name moves to its last place: a box of a and b with c and a picked gives b, c, a.
    // When the two spellings differ only in case, the picked one is kept. Quotes depend on the
    // final count, so a quoted single name comes back bare even when nothing was picked.
    const row rows[] = {
        {"", {a}, a, false},
        {a, {a}, a, false},                         // the same image twice: once, bare
        {a, {P("d:\\DISCS\\D2 DISC1.GDI")}, P("d:\\DISCS\\D2 DISC1.GDI"), false},
        {a, {b}, q(a) + " " + q(b), false},
        {q(a) + " " + q(b), {c, a}, q(b) + " " + q(c) + " " + q(a), false},
        {"", ten, last8, true},
        {q(a), {}, a, false},
    };
    for (const row& r : rows) {
        bool dropped = false;
        EXPECT_EQ(wiz_merge_discs(r.box, r.picked, dropped), r.want) << r.box;
        EXPECT_EQ(dropped, r.dropped) << r.box;
        // Whatever the box says, setup is given exactly the kept names.
        EXPECT_LE(disc_list(wiz_merge_discs(r.box, r.picked, dropped)).size(), size_t(WIZ_MAX_DISCS));
    }
    // A lone part is already a full path and is returned as it is. With more parts, the first is
    // the folder and is joined to each of the others, not returned as a name itself.
    EXPECT_EQ(wiz_open_names({a}), std::vector<std::string>{a});
    EXPECT_EQ(wiz_open_names({P("D:\\Discs"), "x.gdi", "y.cue"}),
              (std::vector<std::string>{P("D:\\Discs\\x.gdi"), P("D:\\Discs\\y.cue")}));
}

TEST(WizardTexts, DisclaimerAsPlainText) {
    struct row {
        const char* md;
        const char* want;
    };
    // Lines of a paragraph join with a space, and a heading ends its paragraph: "Text line", "#
    // Heading" and "After" give two paragraphs. A list item starts its own line and takes in the
    // lines that continue it. Both '#' and '*' need a space after them to count as heading or
    // bullet. A web link keeps its address in brackets, a link to a local file only its text, and
    // an unfinished link stays as written.
    const row rows[] = {
        {"One line\nand more.\n\nNext.", "One line and more.\r\n\r\nNext."},
        {"Text line\n# Heading\nAfter", "Text line Heading\r\n\r\nAfter"},
        {"## Two\r\n  Indented line\r\n", "Two\r\n\r\nIndented line"},
        {"Intro:\n* one\n- two\ncontinued\n\nEnd", "Intro:\r\n\xE2\x80\xA2 one\r\n\xE2\x80\xA2 two continued\r\n\r\nEnd"},
        {"Use **at your own** `risk`.", "Use at your own risk."},
        {"See [the site](https://example.org/x) and [notes](NOTES.md).",
         "See the site (https://example.org/x) and notes."},
        {"[broken](no end and [x] (y)", "[broken](no end and [x] (y)"},
        {"#hashtag is text", "#hashtag is text"},
        {"*not a list", "not a list"},
    };
    for (const row& r : rows) EXPECT_EQ(wiz_disclaimer_plain(r.md), r.want) << r.md;

    const std::string dir = test_temp_dir("wiz-disclaimer");
    const std::string built_in = wiz_disclaimer_plain(WIZ_BUILT_IN_DISCLAIMER);
    const std::string md = path_join(dir, "DISCLAIMER.md");
    struct file_row {
        const char* what;
        // No value means there is no file at all, while an empty string means a file of zero
        // bytes; both must lead to the built-in text.
        std::optional<std::string> bytes;
        std::string want;
    };
    // One bad sequence rejects the whole file: a lone lead byte, a form longer than needed, or a
    // character cut off by the end. The last row shows that valid two- and four-byte characters
    // pass and that the leading mark is dropped before the heading is recognised.
    const file_row files[] = {
        {"missing", std::nullopt, built_in},
        {"empty", std::string(), built_in},
        {"blank lines only", std::string("\r\n\r\n"), built_in},
        {"not UTF-8", std::string("Caf\xE9 au lait"), built_in},
        {"an overlong form", std::string("\xC0\xAF"), built_in},
        {"a cut sequence at the end", std::string("ok \xE2\x82"), built_in},
        {"UTF-8 with a mark", std::string("\xEF\xBB\xBF# Caf\xC3\xA9 \xF0\x9F\x8E\xAE\nText"),
         "Caf\xC3\xA9 \xF0\x9F\x8E\xAE\r\n\r\nText"},
    };
    for (const file_row& f : files) {
        // Removed before each row, so no row can read what the one before it wrote.
        remove_file_u(md);
        if (f.bytes) put_file(md, *f.bytes);
        EXPECT_EQ(wiz_load_disclaimer(dir), f.want) << f.what;
    }
    // The built-in text must already be plain: converting it changes nothing, so the fallback
    // reads the same with or without the conversion.
    EXPECT_EQ(built_in, WIZ_BUILT_IN_DISCLAIMER);
    rm_rf(dir);
}

// Gives each test its own temporary tree with a download folder and an install folder, and a fresh
// S. S outlives a single test, so it is reset on both sides.
class WizardFiles : public testing::Test {
  protected:
    std::string dir, src, inst;
    void SetUp() override {
        dir = test_temp_dir("wiz-files");
        src = path_join(dir, "Download");
        inst = path_join(dir, "Games");
        mkdir_p(src);
        mkdir_p(inst);
        // The reset must come before S.source is set, or it would wipe it.
        S = front_state{};
        S.source = src;
    }
    void TearDown() override {
        S = front_state{};
        rm_rf(dir);
    }
    // The root is set first because S.game is read right after it to place the record. The members
    // are given without the outer braces, which are added here.
    void record(const std::string& root, const std::string& members) {
        front_set_root(root);
        mkdir_p(S.game);
        put_file(path_join(S.game, "build.json"), "{" + members + "}");
    }
    // Doubles each backslash so that a Windows path is a valid JSON string. Nothing else is
    // escaped, which is enough for the paths used here.
    static std::string js(const std::string& s) {
        std::string o;
        for (char c : s) o += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return o;
    }
};

TEST_F(WizardFiles, FinishTextKeepsTheDiscsItReads) {
    const std::string disc_in_src = js(path_join(src, "d2.gdi")), disc_elsewhere = js(P("E:\\Discs\\d2.gdi"));
    struct row {
        const char* what;
        bool to_inst, portable, reg, launcher;
        std::string members;
        std::vector<std::string> want, not_want;
    };
    // The line breaks are part of the expected text, so these also check where a line begins or
    // ends. Rows list each sentence as wanted or unwanted, so contradicting advice in one text is
    // caught.
    const std::string del = "You can delete the folder you downloaded now (and its zip): " + src + "\r\n";
    const std::string keep = "\r\nKeep " + src + ": the game reads your disc image from there.\r\n";
    const std::string apps = "\r\nTo remove Tundrel later, use Settings > Apps > Installed apps.";
    // What counts is whether a disc still read by the game lies in the download. Installed data
    // frees the folder even with the disc in it; empty game_data with the disc there means keep
    // it. In the set row the first disc's data is installed, but the second has none and lies in
    // the download, so the folder must stay. Portable and launcher rows expect neither the keep
    // nor the delete sentence.
    const row rows[] = {
        {"installed data", true, false, true, false,
         "\"game_data\": \"d2-disc1.gwd\", \"game_data_size\": 1234567890, \"disc\": \"" + disc_in_src + "\"",
         {"The game data is installed (1.23 GB in ", del, apps}, {"Keep "}},
        {"in place, disc in the download", true, false, true, false,
         "\"game_data\": \"\", \"disc\": \"" + disc_in_src + "\"", {keep, apps}, {"You can delete"}},
        {"in place, disc elsewhere", true, false, false, false,
         "\"game_data\": \"\", \"disc\": \"" + disc_elsewhere + "\"", {del}, {"Keep ", apps}},
        {"a set's second disc in the download", true, false, true, false,
         "\"game_data\": \"d2-disc1.gwd\", \"disc\": \"" + disc_elsewhere + "\", \"set\": [{\"number\": 2, \"disc\": \"" +
             disc_in_src + "\", \"game_data\": \"\"}]",
         {keep}, {"You can delete"}},
        {"portable in the download, discs in it", false, true, false, false,
         "\"game_data\": \"\", \"disc\": \"" + disc_in_src + "\"",
         {"Installed in: " + src + "\r\n", "and your disc images first to keep your saves and discs)."},
         {"Keep ", "You can delete", apps}},
        {"portable, data installed", false, true, false, false, "\"game_data\": \"d2-disc1.gwd\"",
         {"\r\nPortable: to remove Tundrel, delete this folder (copy " + path_join("game", "saves") + " and " +
          path_join("game", "tundrel.ini") + " first to keep your saves)."},
         {"disc images"}},
        {"launcher", true, false, false, true, "\"game_data\": \"\", \"disc\": \"" + disc_in_src + "\"",
         {"Installed in: " + inst + "\r\n"}, {"Keep ", "You can delete", "Portable", apps}},
    };
    for (const row& r : rows) {
        // A portable build has the download folder itself as its root, so its record is written
        // there. All three flags are set again for each row, so none carries over.
        record(r.to_inst ? inst : src, r.members);
        S.portable = r.portable;
        S.reg = r.reg;
        S.launcher = r.launcher;
        std::string t = wiz_finish_text();
        for (const auto& w : r.want) EXPECT_NE(t.find(w), std::string::npos) << r.what << ": " << w << "\n" << t;
        for (const auto& w : r.not_want) EXPECT_EQ(t.find(w), std::string::npos) << r.what << ": " << w << "\n" << t;
    }
    // Sizes use powers of ten: 3000000 bytes are 3.0 MB, as 1234567890 bytes are 1.23 GB in the
    // finish text above.
    EXPECT_EQ(wiz_free_files_text(3000000),
              "Free 3.0 MB of setup files (the game doesn't need them; a future update would download the compiler "
              "again)");
}

// The uninstall page makes room for the game data's sentence exactly when
// its text carries it.
TEST_F(WizardFiles, UninstallPageNamesInstalledGameData) {
    // Only a non-empty string in a readable record counts. An empty string, a missing member, a
    // number, a record cut off in the middle and no record at all each mean no installed data.
    const struct {
        const char* record;   // nullptr: no build.json
        bool data;
    } rows[] = {
        {"{\"game_data\": \"d2-disc1.gwd\"}", true},
        {"{\"game_data\": \"\"}", false},
        {"{\"disc\": \"d2.gdi\"}", false},
        {"{\"game_data\": 5}", false},
        {"{\"game_data\": \"d2", false},
        {nullptr, false},
    };
    const std::string game = path_join(inst, "game");
    for (const auto& r : rows) {
        // Clears the last row's build.json, which would otherwise still be there for the row
        // without a record.
        rm_rf(game);
        mkdir_p(path_join(game, "data"));
        // The data file exists in every row, so its presence alone must not bring up the sentence;
        // the record decides. Its 3000 bytes give the size that the sentence names.
        put_file(path_join(path_join(game, "data"), "d2-disc1.gwd"), std::string(3000, 'x'));
        if (r.record) put_file(path_join(game, "build.json"), r.record);
        SCOPED_TRACE(r.record ? r.record : "no record");
        EXPECT_EQ(wiz_game_data_installed(game), r.data);
        const std::string t = un_page4_text(inst);
        const std::string sentence = "\r\n\r\nThe installed game data (" + cc_format_size(3000) +
                                     ") is removed too: to install again you will need your disc image.";
        // The text and wiz_game_data_installed are held to the same expected value. If they
        // disagreed, the page could leave room for a sentence that is absent, or show it without
        // room.
        EXPECT_EQ(t.find(sentence) != std::string::npos, r.data) << t;
    }
}

TEST_F(WizardFiles, UpdateCheckOfTheTarget) {
    const std::string game = path_join(src, "game");
    mkdir_p(game);
    struct row {
        const char* ini;
        bool want;
    };
    // Keys match as a whole and ignore case, blanks around them and a leading mark; the last
    // matching line wins. Only 1 gives true in these rows. A file that can be read but has no
    // valid setting gives false, not an empty result.
    const row rows[] = {
        {"update_check = 1\r\n", true},
        {"  Update_Check\t=\t1", true},
        {"\xEF\xBB\xBFupdate_check = 1\n", true},
        {"update_check = 1\nupdate_check = 0\n", false},
        {"update_check = 0\nUPDATE_CHECK=1\n", true},
        {"update_checked = 1\n", false},
        {"update_check 1\n", false},
        {"update_check = yes\n", false},
        {"# update_check = 1\n", false},
    };
    for (const row& r : rows) {
        put_file(path_join(game, "tundrel.ini"), r.ini);
        EXPECT_EQ(wiz_ini_update_check(game), std::optional<bool>(r.want)) << r.ini;
    }
    // duskmoor.ini counts only while tundrel.ini is missing.
    put_file(path_join(game, "duskmoor.ini"), "update_check = 1\n");
    // The two files disagree on purpose, so the result shows which one was read.
    put_file(path_join(game, "tundrel.ini"), "update_check = 0\n");
    EXPECT_EQ(wiz_ini_update_check(game), std::optional<bool>(false));
    remove_file_u(path_join(game, "tundrel.ini"));
    EXPECT_EQ(wiz_ini_update_check(game), std::optional<bool>(true));
    remove_file_u(path_join(game, "duskmoor.ini"));
    EXPECT_EQ(wiz_ini_update_check(game), std::nullopt);

    // A folder an uninstall left with the saves and a kept setting of 1.
    const std::string kept = path_join(dir, "Kept");
    put_file(path_join(kept, P("game\\tundrel.ini")), "\xEF\xBB\xBFupdate_check = 1\r\n");
    put_file(path_join(kept, P("game\\saves\\card1.bin")), "card");
    // The game folder has no settings file any more, so a true can only come from the kept folder.
    EXPECT_TRUE(wiz_update_check_for(kept, game));
    // A folder that does not exist has no setting to keep; the answer falls back to the game
    // folder, which has none either.
    EXPECT_FALSE(wiz_update_check_for(path_join(dir, "New"), game));
    // Other files in it: not the target's setting, the game folder's.
    put_file(path_join(kept, "notes.txt"), "mine");
    EXPECT_FALSE(wiz_update_check_for(kept, game));
}

// Checks run in order as the marker files build up. The launcher needs no disclaimer page even
// with no marker present.
TEST_F(WizardFiles, DisclaimerNeededUnlessAccepted) {
    const std::string game = path_join(src, "game"), loc = path_join(dir, "Installed");
    EXPECT_TRUE(wiz_disclaimer_needed(false, game, 0, ""));
    EXPECT_FALSE(wiz_disclaimer_needed(true, game, 0, ""));
    put_file(path_join(loc, P("game\\.disclaimer-accepted")), "accepted\n");
    // A marker in the installed copy counts in mode 1, but the same location is ignored in mode 0,
    // as the next check shows.
    EXPECT_FALSE(wiz_disclaimer_needed(false, game, 1, loc));
    EXPECT_TRUE(wiz_disclaimer_needed(false, game, 0, loc));
    // A marker in the game folder itself is enough in mode 0, without any installed location.
    put_file(path_join(game, ".disclaimer-accepted"), "accepted\n");
    EXPECT_FALSE(wiz_disclaimer_needed(false, game, 0, ""));
}

}  // namespace
