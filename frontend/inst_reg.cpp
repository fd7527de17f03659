// The Installed-apps entry and the shortcuts: what is written and when. The
// entry and links of another copy (pointing elsewhere) are refreshed or
// removed never; a new registration takes them over.
#include <cinttypes>

#include "common/json.h"
#include "frontend/inst.h"
#include "frontend/reg_sys.h"

// Consulted by set_all before a value is written. Returning true for a name makes that write count
// as failed, so a test can stop an entry at a chosen value. Null switches it off.
bool (*g_inst_reg_fail_seam)(const std::string& value_name) = nullptr;

namespace {

constexpr int REG_STRING_MAX = 4095;
// 1 MiB. homepage_of measures expected.json against this before reading it.
constexpr int64_t RELEASE_RECORD_MAX = 1 << 20;
const char PUBLISHER[] = "Tundrel project";
const char DESCRIPTION[] = "Play Tundrel";

void say(const inst_log& log, const std::string& line) {
    if (log) log(line.c_str());
}

// The release's page, when its manifest names one.
std::string homepage_of(const std::string& install) {
    const std::string path = path_join(path_join(install, "setup"), "expected.json");
    int64_t size = file_size_u(path);
    // A negative size and one above the limit both end here, before anything is read into memory.
    if (size < 0 || size > RELEASE_RECORD_MAX) return "";
    auto text = read_all(path);
    auto j = text ? json_parse(*text) : nullptr;
    // Unreadable text, bad JSON, a top level that is not an object and a missing homepage all end
    // in "", which inst_uninstall_values takes as a reason to leave out URLInfoAbout.
    const char* h = j && j->kind == JSON_OBJECT ? json_str(j.get(), "homepage") : nullptr;
    return h ? h : "";
}

// The second field tells text (false) from a number (true); the one of the last two that does not
// apply stays empty or 0.
inst_regval str(const char* name, std::string text) { return {name, false, std::move(text), 0}; }
inst_regval num(const char* name, uint32_t v) { return {name, true, "", v}; }

// Stops at the first failure and leaves the values already written. The caller decides what that
// means: inst_reg_write removes a key it has just created, inst_reg_refresh only reports it.
int set_all(const std::string& key, const std::vector<inst_regval>& vals) {
    for (const auto& v : vals)
        if ((g_inst_reg_fail_seam && g_inst_reg_fail_seam(v.name)) || reg_sys_set(key, v) != 0) return -1;
    return 0;
}

// The location an entry names, when it is a full path.
std::optional<std::string> location_at(const std::string& key) {
    // A relative location counts as none, so inst_reg_points_to answers false for it and neither a
    // refresh nor a removal touches that entry.
    auto loc = reg_get_at(key, "InstallLocation");
    if (!loc || !inst_path_is_abs(*loc)) return std::nullopt;
    return loc;
}

}  // namespace

const std::string& inst_reg_key() {
    static const std::string k = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tundrel";
    return k;
}

// The entry under the older name. inst_reg_write, inst_reg_refresh and inst_reg_delete_if work on
// inst_reg_key and leave this one alone.
const std::string& inst_old_reg_key() {
    static const std::string k = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brinehold";
    return k;
}

uint32_t inst_size_kib(int64_t bytes) {
    // Tested before the cast to unsigned, which would turn -1 into a huge size.
    if (bytes <= 0) return 0;
    // Rounds up: 1 byte and 1024 bytes both give 1, 1025 bytes give 2. What does not fit in 32
    // bits is held at the largest value.
    uint64_t kib = (uint64_t(bytes) + 1023) / 1024;
    return kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(kib);
}

std::vector<inst_regval> inst_uninstall_values(const std::string& install, const std::string& version,
                                               int64_t size_bytes, const std::string& homepage,
                                               const std::string& date) {
    const std::string dir = inst_path_norm(install);
    std::vector<inst_regval> v;
    v.push_back(str("DisplayName", "Tundrel"));
    v.push_back(str("DisplayVersion", version.empty() ? "0" : version));
    v.push_back(str("Publisher", PUBLISHER));
    v.push_back(str("InstallLocation", dir));
    v.push_back(str("DisplayIcon", path_join(path_join(dir, "game"), "Tundrel.exe") + ",0"));
    // The quotes keep a path with spaces in one piece: for C:\My Games the command is "C:\My
    // Games\Tundrel.exe" --uninstall.
    v.push_back(str("UninstallString", std::string("\"").append(path_join(dir, "Tundrel.exe")).append("\" --uninstall")));
    if (!homepage.empty()) v.push_back(str("URLInfoAbout", homepage));
    v.push_back(str("InstallDate", date));
    // With these two set, Windows offers neither Modify nor Repair, so uninstalling is what
    // remains.
    v.push_back(num("NoModify", 1));
    v.push_back(num("NoRepair", 1));
    v.push_back(num("EstimatedSize", inst_size_kib(size_bytes)));
    return v;
}

int inst_reg_write(const std::string& install, const std::string& version, int64_t size_bytes) {
    const std::string& key = inst_reg_key();
    // Remembers whether this call made the key; only then may a failure delete it.
    bool created = false;
    if (reg_sys_create(key, created) != 0) return -1;
    auto vals = inst_uninstall_values(install, version, size_bytes, homepage_of(install), reg_sys_local_date());
    if (set_all(key, vals) == 0) return 0;
    // An entry without its uninstall command would list an app that can't
    // be removed.
    if (created) reg_sys_delete_tree(key);
    // An entry that was there before stays, even when some of its values have already been
    // replaced.
    return -1;
}

std::optional<std::string> reg_get_at(const std::string& key_path, const std::string& name) {
    // A missing value and an empty one look the same to callers.
    auto v = reg_sys_get_string(key_path, name, REG_STRING_MAX);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::optional<std::string> inst_reg_get(const std::string& name) { return reg_get_at(inst_reg_key(), name); }

// The ownership test that refreshing and deleting rest on. No entry, no full path in it, or
// another folder all give false.
bool inst_reg_points_to(const std::string& folder) {
    auto loc = location_at(inst_reg_key());
    return loc && inst_path_eq(*loc, folder);
}

// Returns 1 when the values were written, 0 when the entry is not this install's, and -1 on
// failure.
int inst_reg_refresh(const std::string& install, const std::string& version) {
    if (!inst_reg_points_to(install)) return 0;
    const std::string& key = inst_reg_key();
    // Asked first, so the folder is not measured for an entry that cannot be changed.
    if (!reg_sys_writable(key)) return -1;
    std::vector<inst_regval> vals;
    // An empty version keeps the stored DisplayVersion, whereas a new entry gets "0".
    if (!version.empty()) vals.push_back(str("DisplayVersion", version));
    vals.push_back(num("EstimatedSize", inst_size_kib(inst_dir_size(install))));
    return set_all(key, vals) == 0 ? 1 : -1;
}

int inst_reg_delete_if(const std::string& install) {
    if (!inst_reg_points_to(install)) return 0;
    return reg_sys_delete_tree(inst_reg_key()) == 0 ? 1 : -1;
}

// ---- shortcuts ---------------------------------------------------------------

int inst_shortcut_dirs(std::string& programs, std::string& desktop) {
    shortcut_sys_dirs(programs, desktop);
    return programs.empty() || desktop.empty() ? -1 : 0;
}

int inst_shortcut_create(const std::string& link_path, const std::string& target, const std::string& working_folder,
                         const std::string& description, const std::string& icon) {
    return shortcut_sys_create(link_path, target, working_folder, description, icon);
}

std::optional<std::string> inst_shortcut_target(const std::string& link_path) {
    return shortcut_sys_target(link_path);
}

// One link, read back: a link whose stored target is not the one asked for
// (a long path that the system cut or mangled) would start nothing.
static bool make_one(const std::string& dir, const std::string& install, const inst_log& log) {
    const std::string link = path_join(dir, INST_LINK_NAME);
    const std::string target = path_join(install, "Tundrel.exe");
    const std::string game_exe = path_join(path_join(install, "game"), "Tundrel.exe");
    // The game's own program supplies the icon once it exists and is not empty; until then the
    // front program does.
    const std::string icon = file_size_u(game_exe) > 0 ? game_exe : target;
    bool ok = mkdir_p(dir) == 0 && inst_shortcut_create(link, target, install, DESCRIPTION, icon) == 0;
    if (ok) {
        auto back = inst_shortcut_target(link);
        ok = back && inst_path_eq(*back, target);
        if (!ok) remove_file_u(link);
    }
    say(log, ok ? "shortcut: " + link : "warning: could not create the shortcut " + link);
    return ok;
}

int inst_shortcuts_make(const std::string& install, bool start_menu, bool desktop, const inst_log& log) {
    if (!start_menu && !desktop) return 0;
    std::string programs, desk;
    if (inst_shortcut_dirs(programs, desk) != 0) {
        say(log, "warning: the Start menu or desktop folder was not found; no shortcuts");
        return -1;
    }
    const std::string dir = inst_path_norm(install);
    bool ok = true;
    // make_one stands to the left of "&& ok", so the desktop link is still tried after the Start
    // menu link has failed.
    if (start_menu) ok = make_one(programs, dir, log) && ok;
    if (desktop) ok = make_one(desk, dir, log) && ok;
    return ok ? 0 : -1;
}

int inst_shortcuts_remove(const std::string& install, const inst_log& log) {
    std::string programs, desk;
    // Not inst_shortcut_dirs, which fails when either folder is missing: a link in the one that
    // was found can still be removed.
    shortcut_sys_dirs(programs, desk);
    int removed = 0;
    for (const std::string* dir : {&programs, &desk}) {
        if (dir->empty()) continue;
        const std::string link = path_join(*dir, INST_LINK_NAME);
        if (!path_exists(link)) continue;
        // A link belongs to this install when its target lies anywhere under the folder, so one to
        // game\Tundrel.exe counts too. A target that cannot be read leaves the link in place.
        auto target = inst_shortcut_target(link);
        if (!target) {
            say(log, "left the shortcut " + link + " (it is not a shortcut that Tundrel can read)");
        } else if (!inst_path_under(*target, install)) {
            say(log, "left the shortcut " + link + " (it starts another copy)");
        } else if (remove_file_u(link) == 0) {
            say(log, "removed the shortcut " + link);
            ++removed;
        } else {
            say(log, "could not remove the shortcut " + link);
        }
    }
    return removed;
}
