// The uninstall. Nothing is removed from a folder that is not an install,
// from a launcher's copy, while the game runs or while another job holds the
// install; a removal that fails keeps what is needed to run it again.
#include "frontend/uninstall.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/cache_clear.h"
#include "common/cache_lock.h"
#include "common/child.h"
#include "common/json.h"
#include "common/sys.h"
#include "frontend/inst_sys.h"
#include "frontend/upd_sys.h"

// Removes an installed copy in stages that share the global UN. uninstall_main fills it from the
// options, refuses folders it must not touch, and hands over to a temporary copy when the running
// program lies inside the folder to be deleted. Otherwise it leaves the rest to the window or,
// headless, checks for a running game and calls do_uninstall, which works under the install's lock
// and records its results in UN for un_summary. Exits other than the hand-over go through finish,
// so that a temporary copy also deletes itself after a refusal.
un_state UN;
int (*g_un_window)(int64_t cache_size) = nullptr;
bool (*g_un_game_running_seam)(const std::string& install) = nullptr;
bool (*g_un_remove_self_seam)(const std::string& folder, const std::string& exe) = nullptr;

namespace {

// hand_over names the folder with this and un_remove_self compares with it; if the two differed,
// the temporary copy would stay behind.
const char HANDOVER_PREFIX[] = "Tundrel-uninstall-";


// A drive root, a file or a link to a folder is refused first. After that one sign is enough: the
// manifest, an Installed apps entry naming this folder, or a build.json whose exe_sha256 has the
// 64 digits of a SHA-256.
bool is_install(const std::string& folder) {
    if (inst_path_is_root(folder) || inst_sys_kind(folder) != IK_DIR) return false;
    if (path_exists(path_join(folder, INST_MANIFEST)) || inst_reg_points_to(folder)) return true;
    auto rec = read_record(path_join(path_join(folder, "game"), "build.json"));
    const char* sha = rec ? json_str(rec.get(), "exe_sha256") : nullptr;
    return sha && std::string_view(sha).size() == 64;
}

// A decimal number above 0, and nothing else.
bool decimal_pid(const std::string& s, unsigned long& out) {
    // Ten digits are enough for the largest 32-bit number, 4294967295, and keep strtoull far from
    // overflow. The check below then refuses the ten-digit numbers above it, such as 4294967296.
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    unsigned long long v = strtoull(s.c_str(), nullptr, 10);
    if (v == 0 || v > 0xFFFFFFFFull) return false;
    out = (unsigned long)v;
    return true;
}

// Headless runs get the first text on the console, others the second in a message box. Without a
// g_front_message nothing is shown.
void say(const front_options& o, const std::string& headless_text, const std::string& box, bool error) {
    if (o.headless) hprintf("%s\n", headless_text.c_str());
    else if (g_front_message) g_front_message(box, error);
}

// Every argument of ours but --uninstall, --root and --wait-pid with their
// values.
std::vector<std::string> other_args(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--uninstall") continue;
        if (args[i] == "--root" || args[i] == "--wait-pid") {
            // Skips the option's value along with it: "--wait-pid 12 --keep-cache" leaves
            // "--keep-cache". An option at the very end without a value just ends the loop.
            ++i;
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

// Copies the running program into the temporary folder and starts it
// there; exit code.
int hand_over(const front_options& o, const std::vector<std::string>& args) {
    // The number in the folder's name is the same one passed as --wait-pid below. The copy deletes
    // itself only when the two agree.
    const std::string folder = path_join(un_sys_temp_dir(), HANDOVER_PREFIX + std::to_string(process_id()));
    const std::string copy = path_join(folder, "Tundrel.exe");
    const std::string self = upd_sys_self_path();
    // An existing folder of that name is reused; its Tundrel.exe is replaced.
    if (self.empty() || mkdir_p(folder) != 0 || copy_file_u(self, copy) != 0) {
        say(o, "uninstall: cannot copy Tundrel.exe to the temporary folder",
            "The uninstall could not start (the temporary folder is not writable).", true);
        return 1;
    }
    // --root has to be spelled out, because the copy would otherwise take its own temporary folder
    // for the install.
    std::vector<std::string> a = {copy, "--uninstall", "--root", UN.install, "--wait-pid",
                                  std::to_string(process_id())};
    for (auto& x : other_args(args)) a.push_back(std::move(x));
    Child c;
    // The copy must outlive this process: it waits for this one to end before it removes the
    // files.
    if (!child_start_nojob(c, a, folder)) {
        // A copy that never ran would never remove itself.
        remove_file_u(copy);
        inst_sys_rmdir(folder);
        const std::string t = "The uninstall could not start (Windows did not run the copy in the temporary folder): "
                              "run Tundrel.exe --uninstall --root \"" + UN.install + "\" from another copy.";
        say(o, "uninstall: " + t, t, true);
        return 1;
    }
    if (o.headless) hprintf("uninstall continues in pid %d\n", int(child_pid(c)));
    child_close(c);
    return 0;
}

int finish(int code) {
    un_remove_self();
    return code;
}

}  // namespace

// Also handed as the log callback to the removal functions, so their lines reach both the console
// and the report kept in UN.log.
void un_log(const char* line) {
    if (UN.headless) hprintf("%s\n", line);
    UN.log += line;
    UN.log += "\r\n";
}

// Asks about the program of this install alone; a game running from another folder does not count.
bool game_running(const std::string& install) {
    if (g_un_game_running_seam) return g_un_game_running_seam(install);
    return upd_sys_in_use(path_join(path_join(install, "game"), "Tundrel.exe"));
}

int do_uninstall() {
    // The 0 means not waiting for the lock. When it is taken, the function returns before anything
    // has been touched.
    inst_lock lock = inst_lock_take(UN.install, 0);
    if (!lock) {
        un_log(UN_LOCK_BUSY);
        return 3;
    }
    inst_env env;
    inst_env_from_process(env, S.cache, "");
    inst_remove_files(UN.install, UN.keep_saves, un_log, UN.counters, env);
    // After a failure the user still needs a way to start the uninstall again, so the shortcuts
    // and the entry go only once every removal has worked.
    if (UN.counters.failed) {
        un_log("kept the shortcuts and the Installed apps entry (some files could not be removed)");
    } else {
        UN.shortcuts_removed = inst_shortcuts_remove(UN.install, un_log);
        UN.reg_result = inst_reg_delete_if(UN.install);
        if (UN.reg_result == 1) un_log("removed Tundrel from Installed apps");
    }
    // Gives the install's lock back before the cache work, which has a lock of its own. This point
    // is reached after failed removals too.
    lock = inst_lock{};
    if (!UN.clear_cache || !path_is_dir(S.cache)) return 0;
    // Must stay in scope to the end of the function, since it holds the cache's lock while
    // cc_clear works.
    cache_lock_handle cl;
    std::string why;
    if (cache_lock(S.cache, cl, why) == cache_lock_state::busy) {
        UN.cache_busy = true;
        un_log(xprintf("kept the build cache in %s: a build of another copy is using it", S.cache.c_str()).c_str());
        return 0;
    }
    if (auto r = cc_refusal_env(S.cache, {UN.install})) {
        un_log(("kept the build cache: " + *r).c_str());
        // Both flags are set so that un_summary still mentions the cache: with freed at 0 it
        // reports nothing freed and some files left.
        UN.cache_left = true;
        UN.cache_cleared = true;
        return 0;
    }
    auto local = local_appdata();
    // Only the answer 1 counts as ours; any other one passes false to cc_clear.
    const bool ours = cc_root_is_ours(S.cache, local.value_or(""), env_get("HARBORMAST_DATA").value_or(""), 0) == 1;
    cc_summary sum;
    cc_clear(S.cache, UN.toolchain_id, ours, un_log, &sum, {UN.install});
    UN.cache_cleared = true;
    UN.freed = sum.freed;
    UN.cache_left = sum.left;
    return 0;
}

std::string un_summary() {
    std::string t;
    const auto& c = UN.counters;
    // The first case that fits wins. Failures come before all else, because the user has to act on
    // them. The saves text needs files actually kept, so an install without saves, or one run with
    // --delete-saves where foreign files remain, falls through to the last text.
    if (c.failed) {
        t = xprintf("Some files could not be removed (%d): is Tundrel still running? Close it and uninstall again, or "
                    "delete the folder yourself:\r\n%s\r\n",
                    c.failed, UN.install.c_str());
    } else if (c.folder_removed) {
        t = xprintf("Tundrel was removed from this computer (%s).\r\n", UN.install.c_str());
    } else if (UN.keep_saves && c.kept > 0) {
        t = xprintf("Tundrel was removed. Your saves and settings are kept in:\r\n%s\r\n(tundrel.ini, saves%s with "
                    "the memory cards and quick saves, and bugreports%s). Install Tundrel into the same folder to use "
                    "them again, or delete the folder.\r\n",
                    path_join(UN.install, "game").c_str(), std::string(1, PATH_SEP).c_str(),
                    std::string(1, PATH_SEP).c_str());
    } else {
        t = xprintf("Tundrel was removed. Files that are not Tundrel's were left in %s.\r\n", UN.install.c_str());
    }
    // Asked first because a busy cache leaves cache_cleared false and would otherwise go
    // unmentioned. With --keep-cache neither branch applies and nothing is added.
    if (UN.cache_busy)
        t += "\r\nThe build cache was kept: a build of another copy is using it.";
    else if (UN.clear_cache && UN.cache_cleared)
        t += xprintf("\r\nThe build cache: %s freed%s.", cc_format_size(UN.freed).c_str(),
                     UN.cache_left ? " (some files were left)" : "");
    return t;
}

// Only the copy this program made: a folder in the user's temporary folder
// named after the process that started it. A copy anywhere else, or one
// started by hand, never deletes itself.
void un_remove_self() {
    unsigned long pid = 0;
    // UN.wait_pid is empty when the option was missing or invalid, so a program started by hand
    // stops here.
    if (!decimal_pid(UN.wait_pid, pid)) return;
    const std::string folder = inst_path_norm(S.source);
    const std::string temp = un_sys_temp_dir();
    // The folder must lie directly in the temporary folder, not deeper.
    if (temp.empty() || !inst_path_eq(path_dir(folder), temp)) return;
    // Without any separator find_last_of gives npos, and npos + 1 is 0, so the whole string is the
    // leaf.
    const std::string leaf = folder.substr(folder.find_last_of("\\/") + 1);
    if (leaf != HANDOVER_PREFIX + std::to_string(pid)) return;
    const std::string exe = path_join(folder, "Tundrel.exe");
    if (g_un_remove_self_seam) g_un_remove_self_seam(folder, exe);
    else un_sys_remove_self(folder, exe);
}

// The paragraph about game data appears only when build.json names some. The size shown is that of
// the whole data folder, measured at the time of the call.
std::string un_page4_text(const std::string& install) {
    std::string t = xprintf("This removes Tundrel from this computer: the game in the folder below, its shortcuts and "
                            "its entry in Installed apps.\r\n\r\n%s",
                            install.c_str());
    const std::string game = path_join(install, "game");
    auto rec = read_record(path_join(game, "build.json"));
    const char* gd = rec ? json_str(rec.get(), "game_data") : nullptr;
    if (gd && *gd)
        t += xprintf("\r\n\r\nThe installed game data (%s) is removed too: to install again you will need your disc "
                     "image.",
                     cc_format_size(inst_dir_size(path_join(game, "data"))).c_str());
    return t;
}

std::string un_cache_box_text(int64_t size, const std::string& cache) {
    return xprintf("Also delete the build cache (%s in %s: the compiler and build files setup downloaded and made)",
                   cc_format_size(size).c_str(), cache.c_str());
}

int uninstall_main(const front_options& o, const std::vector<std::string>& args) {
    // Starts from a clean state, so that a second call in the same process, as the tests make,
    // does not inherit counters or flags.
    UN = un_state{};
    UN.headless = o.headless;
    unsigned long pid = 0;
    // Stored from the parsed number, not as typed: "04242" becomes "4242" and so can match the
    // folder's name.
    if (o.wait_pid && decimal_pid(*o.wait_pid, pid)) UN.wait_pid = std::to_string(pid);
    // Without --root the install is the folder this program runs from.
    UN.install = inst_path_norm(o.root ? *o.root : S.source);
    if (!is_install(UN.install)) {
        say(o, xprintf("uninstall: %s is not a Tundrel folder", UN.install.c_str()),
            "This folder does not hold Tundrel; nothing was removed.", false);
        return finish(2);
    }
    if (front_launcher_managed(path_join(UN.install, "game"))) {
        say(o, "uninstall: this copy is managed by a launcher; remove it there",
            "A launcher (Harbormast) installed this copy: remove it in the launcher.", false);
        return finish(2);
    }
    // Returns without finish, since this is not the temporary copy. The copy runs from outside the
    // install, so it passes this line and does the remaining checks itself.
    if (inst_path_under(S.source, UN.install)) return hand_over(o, args);
    // The first process runs from the Tundrel.exe that is about to be removed. The result is not
    // looked at; the uninstall goes on either way.
    if (pid) upd_sys_pid_wait(pid, 30000);
    // Read now, because it comes from the install folder, which is gone by the time do_uninstall
    // clears the cache.
    UN.toolchain_id = toolchain_id_at(UN.install);
    const int64_t cache_size = cc_size(S.cache, UN.toolchain_id);
    if (!o.headless) {
        if (!g_un_window) {
            say(o, "", "This build of Tundrel.exe cannot show the uninstall window yet: run Tundrel.exe --uninstall "
                       "--headless from a console.", false);
            return finish(1);
        }
        return finish(g_un_window(cache_size));
    }
    if (game_running(UN.install)) {
        hprintf("uninstall: Tundrel is running; close it first\n");
        return finish(3);
    }
    UN.keep_saves = !o.delete_saves;
    // An empty cache is not worth a line in the summary, so it counts as not asked for.
    UN.clear_cache = cache_size > 0 && !o.keep_cache;
    // Files that could not be removed do not show in this result; they are in the counters, which
    // decide the exit code at the end.
    if (do_uninstall() == 3) {
        hprintf("uninstall: %s\n", UN_LOCK_BUSY);
        return finish(3);
    }
    hprintf("%s", un_summary().c_str());
    const auto& c = UN.counters;
    // Begins with a line break because the summary ends without one when it closes with a sentence
    // about the cache.
    hprintf("\nuninstall: removed %d, kept %d, left %d, failed %d; folder %s; Installed apps entry %s; shortcuts "
            "removed %d\n",
            c.removed, c.kept, c.left, c.failed, c.folder_removed ? "removed" : "kept",
            UN.reg_result == 1 ? "removed" : "none", UN.shortcuts_removed);
    return finish(c.failed ? 1 : 0);
}
