// tundrel-setup's run settings: written at start-up and by the run's owner,
// read by every step; and the game profile the release manifest may change.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"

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
    double progress_max = 0;    // the highest fraction a progress line of this run showed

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
