// tundrel-setup's command line, start-up and the end of a run.
#pragma once

#include <string>
#include <vector>

#include "setup/outcome.h"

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
