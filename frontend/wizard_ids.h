// The wizard's controls, by index, and their window ids. The window, the
// portable rules in wizard.h and the test driver all read this one list.
#pragma once

enum wiz_control {
    W_TITLE,
    W_SUBTITLE,
    W_DISCLAIMER,
    W_AGREE,
    W_DISC_LABEL,
    W_DISC,
    W_BROWSE,
    W_INSTALL_DATA,
    W_KEEP_IMAGE,
    W_UPDATE_INSTALLED,
    W_INSTALLED_LOCATION,
    W_SEPARATE,
    W_FOLDER_LABEL,
    W_FOLDER,
    W_CHANGE,
    W_FOLDER_NOTE,
    W_PORTABLE,
    W_START_MENU,
    W_DESKTOP,
    W_UPDATE_CHECK,
    W_STATUS,
    W_PROGRESS,
    W_LOG,
    W_FINISH_TEXT,
    W_FREE_FILES,
    W_LAUNCH,
    W_DELETE_SAVES,
    W_DELETE_CACHE,
    W_BACK,
    W_NEXT,
    W_CANCEL,
    W_COUNT
};

// A control's window id: 100 plus its index.
inline constexpr int WIZ_ID_BASE = 100;
inline constexpr int wiz_id(int control) { return WIZ_ID_BASE + control; }

// The window's private messages, from WM_APP (0x8000).
inline constexpr unsigned WIZ_MSG_LINE = 0x8000 + 1;      // lParam: a std::string* the window frees
inline constexpr unsigned WIZ_MSG_JOB_END = 0x8000 + 2;   // wParam: the exit code
inline constexpr unsigned WIZ_MSG_CLEAN_END = 0x8000 + 3; // wParam: the cleanup's exit code

// WM_USER's answer: who this window is, plus 1 on the uninstall page.
inline constexpr unsigned long WIZ_WM_USER_ANSWER = 0x534B0066;
