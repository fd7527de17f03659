// The build sequence of one run: from the earlier build record to "Done:
// Tundrel is ready" (or "Already built", or a repair), in a fixed order. It
// owns the run record and is the one place after start-up that writes the
// settings G.
#pragma once

#include <string>

#include "setup/outcome.h"
#include "setup/run.h"

// The steps that start other programs, replaceable in tests.
struct pipeline_steps {
    outcome (*translate)(const std::string& boot_sha, const std::string& drv_sha);
    outcome (*compile_and_link)(const std::string& exe_path, const toolchain_result& tc);
    outcome (*boot_check)(const std::string& exe, const std::string& boot_program, const std::string& image,
                          const std::string& folder, std::string& result);
    void (*build_pipelines)(const std::string& exe);
};
extern pipeline_steps g_pipeline;

// ---- test seams --------------------------------------------------------------

// Called with a point's name as the run passes it: "game data" once the game
// data step is done, "exe moved" once the new Tundrel.exe stands in the game
// folder. Null in the product; a test driver ends itself there to show what a
// killed run leaves for the next one.
extern void (*g_run_point)(const char* name);
// The retries of the installing moves (40): a test that holds Tundrel.exe
// open lowers them, so that the move gives up in seconds.
extern int g_install_retries;

// Runs the sequence after start-up. Success: the run ended well (built,
// already built, or repaired), and the cache was dealt with.
outcome build_sequence(run& r);

// True when the two paths name one file: the same text without regard to
// case, or the same file on disk.
bool same_file(const std::string& a, const std::string& b);
