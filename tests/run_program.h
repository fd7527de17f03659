// Runs a built program as a separate process and gives back what it wrote
// and how it ended. The Windows build runs its programs under the test's
// own Wine prefix (the test program itself runs there).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct run_options {
    std::vector<std::string> args;
    // Variables to set (a value) or remove (no value) for the child.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string stdin_data;
    std::string cwd;   // empty: the current folder
    int timeout_s = 120;
};

struct run_result {
    std::string out;    // standard output, as bytes
    std::string err;    // standard error, as bytes
    int code = -1;      // exit code; -1 when it could not start or timed out
    bool timed_out = false;
};

run_result run_program(const std::string& exe, const run_options& opt);

// Joins arguments into one Windows command line that the system's splitter
// reads back as the same list.
std::string win_quote_args(const std::string& exe, const std::vector<std::string>& args);

// A folder for test files outside the user's profile (so the user-name
// redaction leaves outputs alone): the system's /tmp, which the Windows
// build reaches through Wine's Z: drive. Each call makes a new, empty one.
std::string test_temp_dir(const std::string& tag);

// A path of the build machine as the program under test sees it.
std::string host_path(const std::string& unix_path);

inline run_result run_program(const std::string& exe, std::vector<std::string> args) {
    run_options o;
    o.args = std::move(args);
    return run_program(exe, o);
}
