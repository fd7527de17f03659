// Applying an update from <root>\update\staging: the new setup rebuilds the
// game, the release's top-level entries are swapped in, the result is
// checked, and any failure puts the previous version back. Every move is
// written to update\journal.txt first, so that a run that dies halfway is
// undone by the next one (or by the install's own Tundrel.exe at start).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/front.h"

// The update state.
struct upd_state {
    std::string root, game, staging, backup;
    std::string version;                 // the new release's
    bool headless = false;
    unsigned long wait_pid = 0;          // 0: none
    std::vector<std::string> swapped;    // top-level names, in swap order
    double offset = 0.05, scale = 0.85;
    std::string failure;                 // at most 1199 bytes
    bool put_back_failed = false;        // "could not put back" or "could not restore" happened
};
extern upd_state U;

// The journal's path and the game files backed up, relative to the game
// folder, in order.
std::string upd_journal_path(const std::string& root);
const std::vector<std::string>& upd_game_files();

// The steps; 0 or -1. U must be set.
int apply_steps();
int swap_root();
void unswap_root();
void restore_game();
int check_installed();

// Undoes what the journal of root records (its moves in reverse, then the
// game files); nothing to do without a journal. 0 when the install is whole
// again (the journal is gone), -1 when something could not be put back or
// the journal could not be read (it stays). self: the running program,
// moved into update\backup when it has to go; *self_moved says so.
int upd_recover(const std::string& root, const std::string& self, bool* self_moved);

// --apply-update, after start-up; the exit code.
int apply_update_main(const front_options& o);
// At the start of the install's own Tundrel.exe in the other roles: when a
// journal is left and the lock is free, recovers; when the running program
// had to move, starts the restored one with args and returns its code
// (passed on for --check and --headless), else -1 to carry on.
int upd_recover_at_start(const std::vector<std::string>& args, bool pass_on);

// The window's texts.
std::string upd_window_title(const std::string& version);
inline constexpr const char UPD_WINDOW_NOTE[] =
    "Your saves and settings are kept. If anything fails, this version stays installed.";
std::string upd_failed_box(const std::string& version, const std::string& failure, bool put_back_failed);
// The update window, set by the window code: runs apply_steps on a worker
// thread while it shows the progress; apply_steps' result. Null: no window
// in this build (apply_steps runs without one).
extern int (*g_upd_window)(const std::string& version);

// ---- test seams -----------------------------------------------------------------

struct upd_seams {
    // Stands in for the new setup: returns its exit code (-1: not started).
    int (*run_setup)(const std::vector<std::string>& args) = nullptr;
    // Stands in for Tundrel.exe --check: its code (-1 not started, 1 timed out).
    int (*run_check)() = nullptr;
    // The running-game probe.
    bool (*game_running)(const std::string& install) = nullptr;
    // Asked before move k (counted from 1 in a run) of the swap, the undoing
    // and recovery: non-zero fails the move.
    int (*move_fails)(int k, const std::string& from, const std::string& to) = nullptr;
    // Called after move k.
    void (*after_move)(int k) = nullptr;
    int game_wait_ms = 120000;   // for the game to close
    int check_wait_ms = 120000;
    int retries = 40;            // per move
};
extern upd_seams g_upd;
