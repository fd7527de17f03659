// The output functions every step of tundrel-setup talks through: the
// protocol lines on standard output, the run log, and the questions.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/bugrep.h"
#include "common/util.h"
#include "setup/outcome.h"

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

// ---- test seams --------------------------------------------------------------

// Where the output functions write; tests point them elsewhere.
extern FILE* g_stdout;
extern FILE* g_stderr;
