// The front end's entry: start-up, the command line, the order of
// decisions, build readiness, and the headless run of setup.
//
// Everything here is portable; the window, the message box and starting the
// game are behind front_sys.h. front_main is the whole program but for its
// Windows entry, so every decision is tested in-process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/util.h"

// The process-wide state of the front end.
struct front_state {
    std::string root;         // the folder worked on
    std::string setup_path;   // <root>\setup\tundrel-setup.exe
    std::string game;         // <root>\game
    std::string cache;        // the build cache folder
    bool cache_given = false;
    std::string toolchain;    // archive passed to setup; empty: none
    std::string release_version;   // empty: none
    std::string source;       // the folder of the running program; never changes
    std::string target;       // where an install goes
    bool earlier_name = false;
    std::string installed_location, installed_version;
    int mode = 0;             // 0 fresh, 1 installed elsewhere, 2 this folder
    int install_state = 0;    // 0 in place, 1 new install, 2 update
    bool launcher = false;
    bool disclaimer_accepted = false, disclaimer_needed = false;
    bool reg = false, portable = false;
    bool repair = false;
    std::string disc;         // the disc text passed to setup
    bool fast = false;
    int jobs = 0;
    bool disc_in_place = false;
    int update_check = -1;    // -1 not given, 0 off, 1 on
    bool shortcut_start = true, shortcut_desktop = false;
    std::string build_disc;   // the build record's "disc", at most 2047 bytes
    std::string last_error;   // setup's last error line, at most 1023 bytes
};
extern front_state S;
// Further --disc images, at most FRONT_MORE_DISCS.
inline constexpr int FRONT_MORE_DISCS = 8;
extern std::vector<std::string> g_more_discs;

// The command line, parsed.
struct front_options {
    bool check = false, headless = false, fast = false, no_launch = false, clear_cache = false;
    bool disc_in_place = false, setup = false, uninstall = false, delete_saves = false, keep_cache = false;
    bool no_register = false, portable = false, apply_update = false;
    std::optional<std::string> disc, install_dir, shortcuts, toolchain, cache, root, wait_pid, ui_shot, ui_theme;
    std::vector<std::string> more_discs;
    int jobs = 0;
    int update_check = -1;
    int ui_dpi = 0;   // 0: the window's own
};
front_options front_parse(const std::vector<std::string>& args);

// Start-up for a program in program_dir: root, paths, cache, release
// version, toolchain, the job. Clears what an earlier call set.
void front_start(const std::string& program_dir);
// Re-points root and the paths that follow it.
void front_set_root(const std::string& root);

// The whole program after start-up; returns the exit code.
int front_main(const std::vector<std::string>& args);

bool build_ready();
bool build_is_launchers(const std::string& game_folder);
bool front_launcher_managed(const std::string& game_folder);
int launch_game();
std::string finish_summary();
std::string toolchain_id_at(const std::string& folder);
// A record file (build.json, expected.json) as a JSON object; none when it
// is missing, over 1 MiB, not JSON or not an object.
std::unique_ptr<json> read_record(const std::string& path);

// ---- the job: running setup and reading its lines --------------------------------

using front_sink = void (*)(const std::string& line);
struct job_record {
    front_sink sink = nullptr;
    double offset = 0, scale = 1;
};
extern job_record J;
extern std::atomic<bool> g_cancel;

std::optional<std::string> choose_job(const std::string& folder);
// The job for the current state (build in place, new install, update);
// returns the exit code: 0, setup's own code, or 1.
int run_job();
// After a successful job: the Installed-apps entry and the shortcuts, or a
// refresh of an entry that already points to root.
void post_install();
// Sets mode, installed location and version and the earlier-name flag for
// the wizard.
void pick_mode();

// The messages the wizard's worker posts to its window: each line (the
// second parameter a std::string* made with new, which the window deletes,
// see job_msg_line) and, last, the end (the exit code in the first).
inline constexpr unsigned JOB_MSG_LINE = 0x8000 + 1;   // WM_APP + 1
inline constexpr unsigned JOB_MSG_END = 0x8000 + 2;    // WM_APP + 2
// The wizard's worker thread: sink post_line, run_job, then JOB_MSG_END
// with the code. window is the HWND that receives the messages.
void job_thread(void* window);
// Posts a copy of the line to the job's window (JOB_MSG_LINE). A full
// message queue is waited out, never a line dropped.
void post_line(const std::string& line);
// The window post_line posts to (job_thread sets it; the wizard's clean-up
// thread too).
extern void* g_job_window;
// While set (the window asks the player a question), post_line waits: a
// message box's own loop takes posted messages before its buttons' input,
// so a setup that prints fast would keep the answer waiting. Setup then
// waits on its full output pipe.
extern std::atomic<bool> g_job_hold_lines;
// The window side of JOB_MSG_LINE: takes ownership of the posted line.
std::unique_ptr<std::string> job_msg_line(intptr_t lparam);
// The last "error: " or "wrong-input disc " text of the job, a copy taken
// under the lock the worker writes it under.
std::string job_last_error();
// Set by the window thread while an update is being applied by the staged
// front end; changed only by exchange.
extern std::atomic<bool> g_update_running;
// The wizard's Cancel: unless an update is running, sets the cancel flag
// and ends every child in the job. False when nothing was stopped because
// an update runs (the window then says why).
bool job_cancel();
// While set, called at the hand-over of an update, after update-running is
// set and before the cancel flag is read again.
extern void (*g_job_handover_seam)();
std::vector<std::string> disc_list(std::string_view disc_text);
void job_line(const std::string& line);
void job_say(const char* fmt, ...) TU_PRINTF(1, 2);
void inst_out(const char* line);
double parse_line(const std::string& line, std::string* text_out);

struct Child;
// Reads the child's output to its end, handing each line to the sink.
void pump(Child& c, const std::function<void(const std::string&)>& sink);
// The longest line pump hands on; the rest of a longer one is dropped.
inline constexpr size_t PUMP_MAX_LINE = 64 * 1024;

// ---- headless output -------------------------------------------------------------

void hprintf(const char* fmt, ...) TU_PRINTF(1, 2);
void print_line(const std::string& line);
struct headless_args {
    std::string disc;
    bool no_launch = false, clear_cache = false;
    std::optional<std::string> install_dir;
    bool no_register = false, portable = false;
};
int run_headless(const headless_args& a);

// Where headless output goes (standard output, flushed); tests capture it.
extern void (*g_hout)(std::string_view text);
// Where a message for the user goes when there is no console: a message box.
extern void (*g_front_message)(const std::string& text, bool error);
// The window roles (the wizard, --ui-shot), set by the Windows entry.
extern int (*g_front_wizard)(const front_options& o), (*g_front_ui_shot)(const front_options& o);
