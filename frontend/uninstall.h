// The uninstall: removes an install's own files, its shortcuts and its
// Installed-apps entry, and on request the build cache and the saves. A
// program inside the install hands over to a copy of itself in the
// temporary folder, which removes the install and then its own folder.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/front.h"
#include "frontend/inst.h"

struct un_state {
    std::string install;
    std::string toolchain_id;
    bool keep_saves = true, clear_cache = false, headless = false;
    inst_counters counters;
    bool cache_cleared = false;   // cc_clear ran
    int64_t freed = 0;
    bool cache_left = false;
    bool cache_busy = false;      // another build held the cache's lock
    int reg_result = 0;           // 1 when the entry was deleted
    int shortcuts_removed = 0;
    std::string log;              // report lines, each ended by CR LF
    std::string wait_pid;         // the decimal --wait-pid value, when valid
};
extern un_state UN;

inline constexpr const char UN_LOCK_BUSY[] =
    "Tundrel is being installed or updated in this folder. Wait until it has finished, then uninstall again.";

// 0; 3 when another job holds the install's lock (nothing removed).
int do_uninstall();
std::string un_summary();
void un_log(const char* line);
bool game_running(const std::string& install);
void un_remove_self();
// --uninstall after start-up; the exit code.
int uninstall_main(const front_options& o, const std::vector<std::string>& args);

// The window's texts (page 4 and its cache box).
std::string un_page4_text(const std::string& install);
std::string un_cache_box_text(int64_t size, const std::string& cache);
// The uninstall window, set by the window code: shows page 4 for UN and
// returns the exit code. Null: no window in this build.
extern int (*g_un_window)(int64_t cache_size);

// ---- test seams ---------------------------------------------------------------
extern bool (*g_un_game_running_seam)(const std::string& install);
// While set, called instead of starting the temporary copy's deletion.
extern bool (*g_un_remove_self_seam)(const std::string& folder, const std::string& exe);
