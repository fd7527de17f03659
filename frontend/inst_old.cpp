// Adopting an install made under the product's earlier name: the install
// goes on under the current name, and the earlier files, entry and shortcuts
// give way to the current ones once those are in place.
#include <chrono>
#include <thread>

#include "common/json.h"
#include "common/sys.h"
#include "frontend/inst.h"
#include "frontend/reg_sys.h"

namespace {

// Takes over one folder in a single pass through inst_old_adopt: it settles whether the folder is
// an earlier install, brings the manifest and files to their current names, then renames the
// folder and moves the registry entry and shortcuts to the new path. An old item goes only once
// its replacement exists, so a step that fails leaves the old one in use. The path can change on
// the way, so the caller must go on with the returned one.
constexpr int64_t RECORD_MAX = 1 << 20;

void say(const inst_log& log, const std::string& line) {
    if (log) log(line.c_str());
}

std::string last_part(const std::string& dir) {
    size_t s = dir.find_last_of("\\/");
    return s == std::string::npos ? dir : dir.substr(s + 1);
}

// A disc image that the build reads in place from inside the folder: the
// game opens it by that path, so the folder must keep its name.
bool image_inside(const std::string& dir) {
    const std::string path = path_join(path_join(dir, "game"), "build.json");
    int64_t size = file_size_u(path);
    // A negative size, a size above 1 MiB or text that is not a JSON object counts as no image
    // inside, so it does not hold up the rename.
    auto text = size >= 0 && size <= RECORD_MAX ? read_all(path) : std::nullopt;
    auto rec = text ? json_parse(*text) : nullptr;
    if (!rec || rec->kind != JSON_OBJECT) return false;
    // Only an entry with no game_data, or an empty one, counts as read in place; its disc path
    // must also lie under dir.
    auto in_place_inside = [&](const json* e) {
        const char* gd = json_str(e, "game_data");
        const char* disc = json_str(e, "disc");
        return (!gd || !*gd) && disc && inst_path_under(disc, dir);
    };
    if (in_place_inside(rec.get())) return true;
    const json* set = json_get(rec.get(), "set");
    if (set && set->kind == JSON_ARRAY)
        for (const json& e : set->children)
            if (e.kind == JSON_OBJECT && in_place_inside(&e)) return true;
    return false;
}

// Step 5: the folder named after the earlier product takes the current name.
std::string rename_folder(const std::string& dir, const inst_log& log) {
    // The name is compared without regard to case. A folder named otherwise stays as it is, as
    // does one the running program sits in.
    if (!ascii_ieq(last_part(dir), "Brinehold") || inst_path_under(exe_dir(), dir)) return dir;
    const std::string renamed = path_join(path_dir(dir), "Tundrel");
    if (path_exists(renamed)) return dir;
    if (image_inside(dir)) {
        say(log, xprintf("the install folder keeps its name (%s; your disc image is inside it)", dir.c_str()));
        return dir;
    }
    // Tries 250 ms apart: move_replace itself waits after a failure it
    // takes for a passing one (a scanner's hold), so only the rest of the
    // 250 ms is waited here.
    double last = 0;
    for (int i = 0; i < 12; ++i) {
        if (i) {
            // A failed try that took 100 ms is followed by 150 ms of waiting; one that took 400 ms
            // gives -150, and the next starts at once.
            const int left = int(250 - (now_seconds() - last) * 1000);
            if (left > 0) pause_ms(left);
        }
        last = now_seconds();
        if (move_replace(dir, renamed, 0) == 0) {
            say(log, xprintf("the install folder is now %s", renamed.c_str()));
            return renamed;
        }
    }
    say(log, xprintf("the install folder keeps its name (%s; it is in use)", dir.c_str()));
    return dir;
}

struct old_link {
    std::string path;
    bool start_menu;
};

std::vector<old_link> old_links_into(const std::string& dir) {
    std::string programs, desktop;
    shortcut_sys_dirs(programs, desktop);
    std::vector<old_link> out;
    for (const auto& [folder, start] : {std::pair{programs, true}, std::pair{desktop, false}}) {
        if (folder.empty()) continue;
        const std::string link = path_join(folder, INST_OLD_LINK_NAME);
        auto target = path_exists(link) ? inst_shortcut_target(link) : std::nullopt;
        // A link of that name that leads to another folder is not this install's and stays.
        if (target && inst_path_under(*target, dir)) out.push_back({link, start});
    }
    return out;
}

}  // namespace

bool inst_old_present(const std::string& folder) {
    for (const std::string& rel : {std::string("Brinehold.exe"), std::string(INST_MANIFEST_OLD),
                                   path_join("setup", exe_name("brinehold-setup")), path_join("game", "Brinehold.exe")})
        if (path_exists(path_join(folder, rel))) return true;
    return false;
}

std::optional<std::string> inst_old_reg_get(const std::string& name) { return reg_get_at(inst_old_reg_key(), name); }

void old_file_gone(const std::string& folder, const std::string& old_name, const std::string& new_name,
                   const inst_log& log) {
    const std::string old_path = path_join(folder, old_name);
    // Without the new file in place the old one may be the only copy, so it stays.
    if (!path_exists(old_path) || !path_exists(path_join(folder, new_name))) return;
    for (int i = 0; i < 9; ++i) {
        if (i) pause_ms(250);
        if (remove_file_u(old_path) == 0) {
            say(log, xprintf("removed %s (its new name is in place)", old_name.c_str()));
            return;
        }
    }
    say(log, xprintf("could not remove %s", old_name.c_str()));
}

std::string inst_old_adopt(const std::string& folder, const std::string& version, const inst_log& log) {
    std::string dir = inst_path_norm(folder);
    auto old_loc = inst_old_reg_get("InstallLocation");
    // An entry that names another folder leaves this false, and then the registry is not touched
    // below.
    const bool registered = old_loc && inst_path_is_abs(*old_loc) && inst_path_eq(*old_loc, dir);
    if (!registered && !inst_old_present(dir)) return dir;
    // Source and target are the same folder: this carries the old manifest over to the current
    // name, which old_file_gone must find before it drops the old one.
    if (path_exists(path_join(dir, INST_MANIFEST)) || path_exists(path_join(dir, INST_MANIFEST_OLD)))
        inst_write_manifest(dir, dir);
    const std::string game = "game";
    const std::pair<std::string, std::string> pairs[] = {
        {"Brinehold.exe", "Tundrel.exe"},
        {path_join("setup", exe_name("brinehold-setup")), path_join("setup", exe_name("tundrel-setup"))},
        {path_join(game, "Brinehold.exe"), path_join(game, "Tundrel.exe")},
        {INST_MANIFEST_OLD, INST_MANIFEST},
        {path_join(game, "duskmoor_pipelines.bin"), path_join(game, "tundrel_pipelines.bin")},
    };
    for (const auto& [o, n] : pairs) old_file_gone(dir, o, n, log);
    // Collected before the rename: the links still point to the old path, which would no longer
    // lie under dir afterwards.
    const std::vector<old_link> links = old_links_into(dir);
    dir = rename_folder(dir, log);
    if (registered) {
        // The new entry is written first, so a failed write leaves the earlier one standing.
        if (inst_reg_write(dir, version, inst_dir_size(dir)) != 0) {
            say(log, "warning: Tundrel could not be added to Installed apps (Brinehold stays there)");
        } else {
            reg_sys_delete_tree(inst_old_reg_key());
            say(log, "Installed apps: Tundrel in place of Brinehold");
        }
    }
    for (const old_link& l : links) {
        // The new shortcut is made only where the old one was, in the start menu or on the
        // desktop.
        if (inst_shortcuts_make(dir, l.start_menu, !l.start_menu, log) == 0 && remove_file_u(l.path) == 0)
            say(log, xprintf("removed the shortcut %s", l.path.c_str()));
    }
    return dir;
}
