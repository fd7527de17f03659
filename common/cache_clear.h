// Build cache clearing and its refusal rules.
//
// The build cache (by default <local app data>/Tundrel) holds the toolchain,
// the work folder and the object cache. A wrong cache setting must never cost
// the user a file, so clearing first refuses dangerous folders, then removes
// only the entries setup itself creates, by name, and reports every other
// entry as left. Links are removed as links, never followed.
//
// Protected folders (never cleared, nor any folder that holds one):
//   Windows: USERPROFILE, LOCALAPPDATA, APPDATA, SystemRoot, ProgramFiles,
//            ProgramFiles(x86), ProgramData and PUBLIC (those that are set).
//   Linux:   HOME; XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
//            XDG_STATE_HOME (their defaults below HOME when unset); /, /usr,
//            /etc, /var, /opt and /home.
// plus the caller's extra folders (the game folder), CC_MAX_PROTECTED in all.
// "A full path" is a drive letter, colon and separator, or two leading
// separators on Windows; one beginning with '/' on Linux, where "/" is the
// only root. Refusal compares without regard to (ASCII) case on both systems;
// entry names and the own-root test follow the platform (case-blind on
// Windows, exact on Linux, where GEN and gen are different folders).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char CC_WORK_MARKER[] = ".grimwell-work";
inline constexpr const char CC_WORK_MARKER_TEXT[] =
    "Tundrel setup created this folder: clearing the cache removes setup's own entries here, by name.\r\n";
inline constexpr const char CC_TOOLCHAIN_MARKER[] = ".grimwell-toolchain";
// The pinned toolchain's built-in name: setup's default when the release
// names none, and so the name of the cache's toolchain folder.
inline constexpr const char CC_PINNED_TOOLCHAIN[] = "llvm-mingw-20261202-ucrt-x86_64-trim1";
inline constexpr int CC_MAX_PROTECTED = 32;

// Receives each report line (setup logs it as "cache: %s").
using cc_callback = std::function<void(const char*)>;

struct cc_summary {
    int64_t freed = 0;        // bytes freed
    int removed = 0;          // entries removed
    int failed = 0;           // setup's entries that could not be removed (in full)
    int not_ours = 0;         // entries left because setup did not create them
    int64_t left_bytes = 0;   // bytes of setup's entries still there
    bool left = false;        // clearing was refused, or something could not be removed
};

// Creates <cache>/work and writes its marker when the marker is missing and
// the folder is new or already shows setup's own files. 0, or -1 when the
// folder can't be created or the marker can't be written.
int cc_work_prepare(const std::string& cache);

// The reason clearing path is refused, or nothing when it is allowed.
// cc_refusal checks against the given protected folders only; cc_refusal_env
// against the system's (the table above) and up to the extra ones.
std::optional<std::string> cc_refusal(const std::string& path, const std::vector<std::string>& protect);
std::optional<std::string> cc_refusal_env(const std::string& path, const std::vector<std::string>& extra);

// 1 when cache is exactly <localappdata>/<CACHE_LEAF> (normalised), is not
// the launcher's data folder and setup does not run for the launcher; else 0.
// Empty texts stand for unset variables. On Linux pass local_appdata().
int cc_root_is_ours(const std::string& cache, const std::string& localappdata,
                    const std::string& launcher_data, int launcher_mode);

// Clears setup's entries of the cache's toolchain, work and obj folders;
// with remove_root, then the cache folder itself when it is empty. Every
// line goes to log (may be empty). Returns -1 when refused (nothing is
// touched), 1 when some of setup's entries could not be removed, else 0.
// The user's entries left in place are reported and counted, not a failure.
// toolchain_name is the pinned toolchain's name in use; extra as for
// cc_refusal_env.
int cc_clear(const std::string& cache, const std::string& toolchain_name, bool remove_root,
             const cc_callback& log, cc_summary* summary, const std::vector<std::string>& extra = {});

// The bytes cc_clear would free (0 when refused), by the same walk.
int64_t cc_size(const std::string& cache, const std::string& toolchain_name,
                const std::vector<std::string>& extra = {});
// The bytes of setup's own entries in a cache whether or not clearing it is
// refused (a refused cache still holds them, and a run says it kept them);
// 0 for a path that is not a full one. Reads only.
int64_t cc_size_kept(const std::string& cache, const std::string& toolchain_name);

// "%.2f GB" from 1,000,000,000 bytes up, "%.0f MB" from 10,000,000, else "%.1f MB".
std::string cc_format_size(int64_t bytes);

// 64 hexadecimal digits and ".o", optionally followed by "." digits ".tmp".
bool cc_is_obj_name(std::string_view name);

// ---- operating-system backend (win/, posix/ cache_clear_*.cpp) -------------
// Not for use outside the clearing code.

// CCK_FOLLOWED: a link that every delete call would go through to its target
// (link_test's LINK_FOLLOWED); it is left in place.
enum cc_kind { CCK_NONE, CCK_FILE, CCK_DIR, CCK_LINK, CCK_FOLLOWED };
struct cc_entry {
    std::string name;
    cc_kind kind;
    int64_t size;   // files only
};

// Full path: absolute, separators the platform's, no trailing separator
// (beyond a root), no long-path prefix; nothing when it can't be formed.
std::optional<std::string> cc_sys_norm(const std::string& path);
// The normalised path the file system reports for the existing folder or
// file, links resolved; nothing when it can't be opened.
std::optional<std::string> cc_sys_final(const std::string& norm);
bool cc_sys_is_full(const std::string& path);
bool cc_sys_is_root(const std::string& norm);     // a drive or share root
std::vector<std::string> cc_sys_protected();      // the table above, unnormalised
extern const bool CC_SYS_NAMES_FOLD_CASE;
cc_kind cc_sys_kind(const std::string& path);     // the entry itself, links not followed
bool cc_sys_list(const std::string& dir, std::vector<cc_entry>& out);
int cc_sys_rmdir(const std::string& path);        // an empty folder (or a folder link) only
unsigned long cc_sys_error();                     // errno / GetLastError of the last call
