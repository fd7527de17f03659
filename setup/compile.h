// Compiling the translated sources in parallel with a content-addressed
// object cache, and linking them with the prebuilt runtime and the game
// icon into <work>/Tundrel.exe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/outcome.h"
#include "setup/toolchain.h"

// One source to compile.
struct cjob {
    std::string rel;   // relative to the work folder: gen/<name>.c or arm7x/arm7x_driver.c
    std::string obj;   // <cache>/obj/<key>.o
    std::string key;   // 64 hex digits
    int64_t size = 0;  // of the source
};
// Compile order: larger sources first, equal sizes by path. Link order: by path.
bool cmp_cjob(const cjob& a, const cjob& b);
bool cmp_cjob_name(const cjob& a, const cjob& b);

// Appends one compile command (program first) to cmd. profile: the
// profile-guided optimisation data, when there is one.
void compile_cmd(std::vector<std::string>& cmd, const std::string& compiler, const std::string& runtime_include,
                 const std::optional<std::string>& profile, const std::string& source, const std::string& object);

// The value of "set(<name> ...)" in a cmake text, double quotes removed;
// empty when the name (followed by one space) or the closing ')' is missing.
std::string cmake_set(std::string_view text, std::string_view name);

// True when a cached object's first bytes are those of an object file the
// toolchain writes (x86-64 COFF, big-object COFF, LLVM bitcode plain or
// wrapped); an empty or damaged object is compiled again.
bool obj_looks_whole(const std::string& path);

// Compiles and links into exe_path, which must be <work>/Tundrel.exe, with
// the toolchain tc.
outcome compile_and_link(const std::string& exe_path, const toolchain_result& tc);

// Its first two parts: the jobs of this build with their object keys
// (nothing is compiled), and compiling those whose objects the cache lacks.
outcome compile_plan(const toolchain_result& tc, std::vector<cjob>& jobs);
outcome compile_jobs(std::vector<cjob>& jobs, const toolchain_result& tc);

// ---- test seams --------------------------------------------------------------

// The time limit of one compile (15 minutes) and of the link (30 minutes).
extern int64_t g_compile_timeout_ms;
extern int64_t g_link_timeout_ms;
