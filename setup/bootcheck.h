// Starting the built game: once headless, to compare its guest-state hashes
// with the release's reference (the boot check), and once with
// --build-pipelines, so that its first real start finds its graphics
// pipeline cache ready.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "setup/outcome.h"

// The checkpoints of a hash file: one entry per "[hash] <label> ... cyc=..."
// line, "<label> cyc=..." up to " fb=" or the line end, joined with " | ".
struct checkpoints {
    std::string text;
    int count = 0;
    bool too_long = false;   // the text reached 4,096 bytes: no usable text
};
checkpoints checkpoints_of(std::string_view hash_file);

// Runs exe with the boot program and the image it reads in the check folder
// (emptied first) and judges its checkpoints; result gets their text.
outcome boot_check(const std::string& exe, const std::string& boot_program, const std::string& image,
                   const std::string& folder, std::string& result);

// Has the installed game at exe build its pipeline cache beside it. Never
// fails: the outcome is logged.
void build_pipelines(const std::string& exe);

// ---- test seams --------------------------------------------------------------

// The pipelines step's time limit (2 minutes).
extern int64_t g_pipelines_timeout_ms;
