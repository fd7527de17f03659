// The values one run of setup carries from step to step. The run's owner
// makes one record, hands it (or the parts a step needs) to each step in
// turn, and is the only code that copies a step's results into the
// settings G; steps fill their named results and return an outcome.
#pragma once

#include <string>

#include "setup/gamedata.h"
#include "setup/record.h"
#include "setup/toolchain.h"

struct run {
    BuildInfo prev;            // the earlier build record
    std::string disc;          // the image of disc 1 actually opened (or the installed data standing in)
    bool same = false;         // disc is the installed game data file itself
    bool had_data = false;     // the earlier build installed the game data
    bool known_good = false;   // fingerprint and manifest key as recorded, or an update verified the data
    bool install = false;      // the game data is to be written as game data files
    std::string fingerprint;   // of disc 1's image
    std::string manifest;      // key of the manifest's file list
    std::string kept_sha[2];   // the two kept files after the disc check
    data_step data;            // where the game reads disc 1, and whether it reads the images in place
    toolchain_result tc;       // the compiler in use
    bool reads_counted = false; // the reader's statistics count from the end of the set search
};
