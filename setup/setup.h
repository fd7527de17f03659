// tundrel-setup's run settings and the output functions every step uses.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/bugrep.h"
#include "common/json.h"
#include "common/util.h"
#include "setup/outcome.h"

struct RunSettings {
    std::string disc;           // image of disc 1; empty when unset
    std::string out;            // the game folder (absolute)
    std::string cache;          // the build cache folder (absolute)
    std::string toolchain;      // a toolchain folder or zip given by the user
    std::string toolchain_url;
    int launcher = 0;
    int jobs = 0;
    int fast = 0;
    int record_reference = 0;
    int update = 0;
    int repair = 0;
    int update_check = -1;      // -1 not given, 0 off, 1 on
    std::string verified_data_sha;
    int cache_choice = 0;       // 1 clear, 2 keep
    int data_choice = 0;        // 1 install, 2 read the disc in place
    int cache_is_ours = 0;
    std::string exe_dir;
    std::string work;
    std::string toolchain_desc;
    std::string toolchain_name;
    FILE* log = nullptr;
    std::unique_ptr<json> expected;
    std::unique_ptr<json> build_prev;
    std::string version;
    double t0 = 0;

    bool has_toolchain = false;      // --toolchain given
    bool has_toolchain_url = false;  // --toolchain-url given
    bool has_cache = false;          // --cache given
    bool clear_cache_only = false;
};

extern RunSettings G;

inline constexpr int MAX_GIVEN = 16;
extern std::vector<std::string> g_given;   // disc paths in the order given

// Game profile; expected.json may override these.
extern std::string g_game_name;
extern std::string g_game_config;
extern std::string KEEP_FILES[2];
extern std::string KEEP_NAMES[2];
void game_profile(const json* expected);

// Where the output functions write; tests point them elsewhere.
extern FILE* g_stdout;
extern FILE* g_stderr;

// Every text passes through the user-name redaction before it is written.
extern bugrep_names g_names;
std::string redact(std::string_view text);

void out_line(std::string_view text);
void say(const char* fmt, ...) TU_PRINTF(1, 2);
void progress(double x, const char* fmt, ...) TU_PRINTF(2, 3);
void logf_(const char* fmt, ...) TU_PRINTF(1, 2);
void log_raw(std::string_view text);
void err_to(FILE* stream, const char* fmt, ...) TU_PRINTF(2, 3);
void log_file_tail(const std::string& path);
void cc_log(const char* text);

// Prints a failed outcome as its protocol line ("error: %s" or
// "wrong-input disc %s") and returns the exit code it calls for.
int fail_exit(const outcome& oc);

bool interactive();
// Parses an answer: leading blanks skipped, then y/Y yes, n/N no, anything
// else the default.
int answer_yes_no(std::string_view line, int def);
int ask_yes_no(const char* question, int def);

// Keeps or clears the build cache at the end of a run, as the user chose.
void finish_cache();

// ---- command line -----------------------------------------------------------

extern const char USAGE[];

enum class parse_action { run, help, usage_error, make_manifest };
struct parse_result {
    parse_action action = parse_action::run;
    std::string msg;            // usage_error: the line after the usage text
    std::string manifest_image; // make_manifest: the image
};
// Fills G and g_given from the arguments (program name excluded).
parse_result parse_args(const std::vector<std::string>& args);

// ---- start-up ---------------------------------------------------------------

// Runs the whole program on these arguments and returns the exit code.
int setup_main(const std::vector<std::string>& args);

// The steps of start-up that tests run on their own.
bool started_by_double_click(const std::vector<std::string>& args);
bool launch_front_end();
void choose_cache();
void open_run_log();
outcome read_expected();
