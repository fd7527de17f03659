// Install support: where an install may go, what a folder already holds,
// copying the release package, the install manifest and removal.
//
// Nothing a user owns may be lost: a folder is refused before anything is
// copied into it or removed from it, the manifest is written before the
// copy so that an interrupted copy can still be removed, and removal takes
// only the program's own top-level entries, never what links point to.
//
// Paths on Windows use '\'; on Linux '/', a full path begins with '/' and
// '/' is the only root. Both separators are accepted on input.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- folder rules -------------------------------------------------------------

// The folders the rules compare against. Empty texts are unset variables.
struct inst_env {
    std::string windows;             // SystemRoot, or C:\Windows (Linux: empty)
    std::string program_files;       // ProgramFiles
    std::string program_files_x86;   // ProgramFiles(x86)
    std::string program_w6432;       // ProgramW6432
    std::string localappdata;        // LOCALAPPDATA (Linux: XDG_CACHE_HOME or ~/.cache)
    std::string userprofile;         // USERPROFILE (Linux: HOME)
    std::vector<std::string> system; // Linux stand-ins of the Windows folder
    std::vector<std::string> known;  // the known folders (inst_sys_known_folders)
    std::string cache;               // the build cache, from the caller
    std::string source;              // the downloaded release, from the caller
};

// The longest folder path, in UTF-16 units, an install may have: shortcuts,
// the game and its interpreter need every file of it under 260 characters.
inline constexpr int INST_MAX_DIR_UNITS = 160;

std::string inst_path_norm(std::string_view path);
bool inst_path_eq(std::string_view a, std::string_view b);
bool inst_path_under(std::string_view a, std::string_view b);
bool inst_path_is_abs(std::string_view path);
bool inst_path_is_root(std::string_view path);
// The number of UTF-16 units of a UTF-8 text.
int inst_utf16_units(std::string_view s);

// The refusal sentence, or nothing when the folder may take an install.
// Rules 7 to 11 are checked on the folder and again on its final path (the
// deepest existing part resolved through links), except for network paths.
std::optional<std::string> inst_refusal(const std::string& folder, const inst_env& env);
// True when the folder itself is one that the root, system, Program Files,
// cache or own-folder rules name (removal never deletes such a folder).
bool inst_is_named_folder(const std::string& folder, const inst_env& env);
// The environment part is read once per process; cache and source are set
// on every call.
void inst_env_from_process(inst_env& env, const std::string& cache_folder, const std::string& source_folder);
std::string inst_default_dir(const std::string& localappdata);
std::string inst_pick_to_dir(const std::string& picked, const std::string& source_folder);

enum inst_state {
    INST_EMPTY = 0,       // missing, or an empty folder
    INST_RELEASE = 1,     // a release or an install without a build, or a manifest
    INST_INSTALL = 2,     // an install with a build
    INST_OTHER = 3,       // other files
    INST_FILE = 4,        // a file, or a path through one
    INST_USER_DATA = 5,   // only user data (saves left by an uninstall)
};
int inst_dir_state(const std::string& folder);

// ---- the package, the manifest and removal --------------------------------------

// Receives each report line; may be empty.
using inst_log = std::function<void(const char*)>;

inline constexpr const char INST_MANIFEST[] = ".tundrel-install";
inline constexpr const char INST_MANIFEST_OLD[] = ".brinehold-install";
inline constexpr const char INST_MANIFEST_HEADER[] =
    "# Tundrel: the package's top-level files in this folder (the uninstall removes these)\n";

extern const char* const k_pkg_names[12];

bool inst_is_package_name(std::string_view name);
bool inst_is_user_data(std::string_view relative_path);
// Adds the acceptable names of a name file (package-files.txt, a manifest)
// to list; false when the file can't be read.
bool names_read(const std::string& path, std::vector<std::string>& list);
std::vector<std::string> inst_release_name_list(const std::string& folder);
// The release names, one per line, each ended by a line feed.
std::string inst_release_names(const std::string& folder);
bool inst_is_release_name(const std::string& folder, std::string_view name);
int64_t inst_dir_size(const std::string& folder);
// The bytes inst_copy_package would copy.
int64_t inst_package_size(const std::string& source);

int copy_tree(const std::string& source, const std::string& target, const std::atomic<bool>* cancel,
              const inst_log& log);
int inst_copy_package(const std::string& source, const std::string& target, const std::atomic<bool>* cancel,
                      const inst_log& log);
int inst_write_manifest(const std::string& install_folder, const std::string& source_folder);
int inst_manifest_add(const std::string& install_folder, const std::string& name);

struct inst_counters {
    int removed = 0;
    int failed = 0;
    int kept = 0;     // user data
    int left = 0;     // not the program's
    bool folder_removed = false;
};

// env names the folders that are never removed themselves (see
// inst_is_named_folder).
int inst_remove_files(const std::string& install_folder, bool keep_user_data, const inst_log& log,
                      inst_counters& counters, const inst_env& env);
void remove_sel(const std::string& root, const std::string& relative_path, bool keep_user_data,
                const inst_log& log, inst_counters& counters);

// ---- the Installed-apps entry and the shortcuts -----------------------------------

// Software\Microsoft\Windows\CurrentVersion\Uninstall\Tundrel, under the
// current user.
const std::string& inst_reg_key();
const std::string& inst_old_reg_key();   // the same for the earlier name

// One value of the entry.
struct inst_regval {
    std::string name;
    bool number = false;   // a 32-bit number, else a string
    std::string text;
    uint32_t value = 0;
};
inline constexpr int INST_REGVALS_MAX = 16;
// The entry's values in the order they are written. homepage empty: no
// "URLInfoAbout"; date is "YYYYMMDD".
std::vector<inst_regval> inst_uninstall_values(const std::string& install, const std::string& version,
                                               int64_t size_bytes, const std::string& homepage,
                                               const std::string& date);
// "EstimatedSize": KiB rounded up, 0xFFFFFFFF when that does not fit.
uint32_t inst_size_kib(int64_t size_bytes);

// Writes the entry for install; 0, or -1 (then no key that this call made
// is left behind).
int inst_reg_write(const std::string& install, const std::string& version, int64_t size_bytes);
// A string value of the entry (at most 4095 characters); nothing when it is
// missing, empty, too long or not a string.
std::optional<std::string> inst_reg_get(const std::string& name);
std::optional<std::string> reg_get_at(const std::string& key_path, const std::string& name);
bool inst_reg_points_to(const std::string& folder);
// 1 refreshed, 0 missing or pointing elsewhere, -1 not writable.
int inst_reg_refresh(const std::string& install, const std::string& version);
// 1 deleted, 0 missing or pointing elsewhere, -1 the delete failed.
int inst_reg_delete_if(const std::string& install);

inline constexpr const char INST_LINK_NAME[] = "Tundrel.lnk";
inline constexpr const char INST_OLD_LINK_NAME[] = "Brinehold.lnk";
// The Start-menu programs folder and the desktop; -1 unless both are found.
int inst_shortcut_dirs(std::string& programs_out, std::string& desktop_out);
// One shell link, saved; icon empty: the target's own. 0 or -1.
int inst_shortcut_create(const std::string& link_path, const std::string& target, const std::string& working_folder,
                         const std::string& description, const std::string& icon);
// The raw target stored in a link, or nothing.
std::optional<std::string> inst_shortcut_target(const std::string& link_path);
int inst_shortcuts_make(const std::string& install, bool start_menu, bool desktop, const inst_log& log);
// Removes the shortcuts that point into install; returns how many went.
int inst_shortcuts_remove(const std::string& install, const inst_log& log);

// ---- an install under the earlier name ------------------------------------------

bool inst_old_present(const std::string& folder);
std::optional<std::string> inst_old_reg_get(const std::string& name);
// Adopts the folder; returns the install folder to use from now on. The
// folder is not renamed while the running program lies inside it.
std::string inst_old_adopt(const std::string& folder, const std::string& version, const inst_log& log);
void old_file_gone(const std::string& folder, const std::string& old_name, const std::string& new_name,
                   const inst_log& log);

// ---- one job per install ----------------------------------------------------------

// Held while a job works on an install folder; released when destroyed.
struct inst_lock {
    void* handle = nullptr;   // Windows: the mutex
    int fd = -1;              // Linux: the folder, flock'ed
    inst_lock() = default;
    inst_lock(const inst_lock&) = delete;
    inst_lock& operator=(const inst_lock&) = delete;
    inst_lock(inst_lock&& o) noexcept;
    inst_lock& operator=(inst_lock&& o) noexcept;
    ~inst_lock();
    explicit operator bool() const { return handle || fd >= 0; }
};
// The mutex name: Local\Tundrel-install-<SHA-256 of the folder as
// inst_path_eq compares it>.
std::string inst_lock_name(const std::string& folder);
// Takes the folder's lock, waiting up to wait_ms; an abandoned one is taken
// over. Empty when another job holds it.
inst_lock inst_lock_take(const std::string& folder, int wait_ms);
void inst_lock_release(inst_lock& l);
inline constexpr const char INST_LOCK_BUSY[] =
    "another Tundrel is installing, updating or removing this copy; wait until it has finished";

// ---- test seams ---------------------------------------------------------------

// While set, removing a file asks it first: a non-zero answer is the error
// the removal gets (a file held open by another program).
extern unsigned long (*g_inst_remove_seam)(const std::string& path);
// While set, a value of the Installed-apps entry whose name it answers true
// for fails to be written.
extern bool (*g_inst_reg_fail_seam)(const std::string& value_name);
// While set, called after each top-level entry of a package copy.
extern void (*g_inst_copy_seam)(const std::string& name);
