// The compiler toolchain: a folder given by the user, the copy unpacked in
// the build cache, or the pinned archive (given, or downloaded once), proved
// by its SHA-256 and unpacked through "<name>.tmp" into the cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
extern const char TC_DEFAULT_NAME[];
extern const char TC_MARKER[];       // ".grimwell-toolchain"
outcome tc_pin_from(const json* expected, tc_pin& pin);

// The folder in use after setup_toolchain; the identity goes to
// G.toolchain_name and how it was found to G.toolchain_desc.
extern std::string g_toolchain_dir;

// A download larger than this is not the compiler.
inline constexpr int64_t TC_MAX_DOWNLOAD = 2'000'000'000;

// Test seams: the no-progress limit and the size cap of a download, and the
// free-space probe.
extern double g_tc_stall_s;
extern int64_t g_tc_max_bytes;
extern int64_t (*g_tc_free_bytes)(const std::string& path);

// Reads G.toolchain, G.toolchain_url, G.cache and G.expected.
outcome setup_toolchain();

// Where an archive entry goes, relative to the unpack folder and with the
// platform's separators; empty when the entry is skipped: an empty name, a
// name holding "..", an absolute name, any ':' (drive letters, alternate
// streams) or a device name. A leading "llvm-mingw-x64/" is dropped first.
std::string tc_entry_path(std::string_view name);

// The digest-based identity of a toolchain folder that is not the pinned one.
std::string tc_custom_identity(const std::string& folder);
