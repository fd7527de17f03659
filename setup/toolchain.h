// The compiler toolchain: a folder given by the user, the copy unpacked in
// the build cache, or the pinned archive (given, or downloaded once), proved
// by its SHA-256 and unpacked through "<name>.tmp" into the cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cache_clear.h"
#include "common/json.h"
#include "setup/outcome.h"

// The pinned toolchain as the release names it. Built-in defaults; the
// release manifest's "toolchain" object ("name", "sha256", "urls")
// replaces them. The built-in digest is empty: such a release never
// downloads or unpacks an archive.
struct tc_pin {
    std::string name;
    std::string sha256;              // 64 hex digits, or empty
    std::vector<std::string> urls;   // tried in this order
};
inline constexpr const char* TC_DEFAULT_NAME = CC_PINNED_TOOLCHAIN;
inline constexpr const char* TC_MARKER = CC_TOOLCHAIN_MARKER;
outcome tc_pin_from(const json* expected, tc_pin& pin);

// The toolchain setup_toolchain found: its folder, its identity (the pinned
// name, or a custom one of a folder the user gave) and how it was found.
struct toolchain_result {
    std::string dir;
    std::string name;
    std::string desc;
};

// A download larger than this is not the compiler.
inline constexpr int64_t TC_MAX_DOWNLOAD = 2'000'000'000;

// ---- test seams --------------------------------------------------------------

// The no-progress limit and the size cap of a download.
extern double g_tc_stall_s;
extern int64_t g_tc_max_bytes;

// Reads G.toolchain, G.toolchain_url, G.cache and G.expected.
outcome setup_toolchain(toolchain_result& tc);

// Where an archive entry goes, relative to the unpack folder and with the
// platform's separators; empty when the entry is skipped: an empty name, a
// name holding "..", an absolute name, any ':' (drive letters, alternate
// streams) or a device name. A leading "llvm-mingw-x64/" is dropped first.
std::string tc_entry_path(std::string_view name);

// The digest-based identity of a toolchain folder that is not the pinned one.
std::string tc_custom_identity(const std::string& folder);
