// The release package: which top-level entries are the program's, copying
// them into an install, the install manifest that names them, and removal
// that takes only them.
//
// The copy does not flush file by file (inst_sys_copy_file): the manifest
// is written before the copy, so an interrupted copy is removable, and the
// next run copies every entry again in full. Flushing every file cost more
// than four fifths of the copy's speed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <thread>

#include "common/cache_clear.h"
#include "common/util.h"
#include "frontend/inst.h"
#include "frontend/inst_sys.h"

// Decides by name which top-level entries of a folder are the program's, and sizes, copies,
// records and removes by that decision. inst_release_name_list joins the names in
// setup\package-files.txt with the built-in ones; inst_package_size and inst_copy_package pick
// entries by it, and inst_write_manifest notes them in the install folder. inst_remove_files takes
// the built-in names, and a further name only when both the manifest and the release list hold it.
// The two seams below are shared state through which a caller can step into the copy and the
// removal.
const char* const k_pkg_names[12] = {
    "Tundrel.exe", "setup",   "game", "update",           "cache", "README.md", "CHANGELOG.md", "DISCLAIMER.md",
    "THIRD_PARTY_NOTICES.md", "LICENSE", "harbormast.json", ".tundrel-install",
};

// When set, it is asked before each try to remove a file: a nonzero answer stands as that try's
// error and the file is not touched, while 0 lets the real removal go ahead.
unsigned long (*g_inst_remove_seam)(const std::string& path) = nullptr;
// Called after each top-level entry is copied and before the cancel flag is read, so a flag set in
// here stops the copy at exactly that entry.
void (*g_inst_copy_seam)(const std::string& name) = nullptr;

namespace {

// A name file is a few hundred bytes; anything far larger is not one.
constexpr int64_t NAME_FILE_MAX = 1 << 20;
constexpr size_t NAME_MAX_BYTES = 255;

void say(const inst_log& log, const char* fmt, ...) TU_PRINTF(2, 3);
void say(const inst_log& log, const char* fmt, ...) {
    if (!log) return;
    va_list ap;
    va_start(ap, fmt);
    std::string t = xvprintf(fmt, ap);
    va_end(ap);
    // Lines are formatted into 2048 bytes.
    utf8_cut(t, 2047);
    log(t.c_str());
}

bool name_eq(std::string_view a, std::string_view b) { return inst_sys_ieq(a, b); }

bool listed(const std::vector<std::string>& list, std::string_view name) {
    for (const auto& n : list)
        if (name_eq(n, name)) return true;
    return false;
}

// A name must be one plain path component, because it is later joined to the install folder and
// may be removed there: "..\Windows" or "C:evil" would lead out of it. Lines starting with # are
// comments. The length counts bytes, so 255 passes and 256 does not; bytes from 0x80 up pass,
// which admits UTF-8 names.
bool acceptable_name(std::string_view n) {
    if (n.empty() || n[0] == '#' || n == "." || n == ".." || n.size() > NAME_MAX_BYTES) return false;
    for (unsigned char c : n)
        if (c == '\\' || c == '/' || c == ':' || c < 32 || c == 0x7F) return false;
    return true;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

std::string manifest_path(const std::string& folder) { return path_join(folder, INST_MANIFEST); }

// The manifest that is read: ours, else the earlier product's.
std::string manifest_to_read(const std::string& folder) {
    std::string p = manifest_path(folder);
    if (path_exists(p)) return p;
    std::string old = path_join(folder, INST_MANIFEST_OLD);
    // With neither file there the current name is returned, and reading it then simply yields no
    // names.
    return path_exists(old) ? old : p;
}

}  // namespace

// Unlike the release list, this looks at no folder and includes game, update, cache and both
// manifest names: removal may take those, though a copy does not bring them.
bool inst_is_package_name(std::string_view name) {
    for (const char* n : k_pkg_names)
        if (name_eq(name, n)) return true;
    return name_eq(name, "Brinehold.exe") || name_eq(name, INST_MANIFEST_OLD);
}

// The path must be relative to the install folder. The two settings files match exactly, the two
// folders with whatever lies beneath them; game itself does not match, so removal still goes into
// it.
bool inst_is_user_data(std::string_view relative_path) {
    const std::string p = inst_path_norm(relative_path);
    const std::string game = "game";
    for (const char* f : {"tundrel.ini", "duskmoor.ini"})
        if (name_eq(p, path_join(game, f))) return true;
    for (const char* d : {"saves", "bugreports"})
        if (inst_path_under(p, path_join(game, d))) return true;
    return false;
}

// Adds to list without clearing it. A name already there in another case is dropped, so the first
// spelling and the order of the file are kept. On false the list is unchanged.
bool names_read(const std::string& path, std::vector<std::string>& list) {
    int64_t size = file_size_u(path);
    if (size < 0 || size > NAME_FILE_MAX) return false;
    auto text = read_all(path);
    if (!text) return false;
    std::string_view t = *text;
    while (!t.empty()) {
        size_t e = t.find('\n');
        // On a last line without a newline e is npos: substr then takes the whole rest, and t
        // becomes empty, which ends the loop.
        std::string_view line = t.substr(0, e);
        t = e == std::string_view::npos ? std::string_view() : t.substr(e + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (acceptable_name(line) && !listed(list, line)) list.emplace_back(line);
    }
    return true;
}

std::vector<std::string> inst_release_name_list(const std::string& folder) {
    std::vector<std::string> names;
    // The result is not checked: without a readable file list the built-in names alone make up the
    // release.
    names_read(path_join(path_join(folder, "setup"), "package-files.txt"), names);
    for (const char* n : k_pkg_names)
        if (!listed(names, n)) names.emplace_back(n);
    std::vector<std::string> out;
    // These hold what an install gathers, or the record of it, so they are no part of a release.
    // The filter runs over the joined list, so naming one of them in package-files.txt does not
    // bring it in either.
    for (auto& n : names)
        if (!name_eq(n, "game") && !name_eq(n, "update") && !name_eq(n, "cache") && !name_eq(n, INST_MANIFEST))
            out.push_back(std::move(n));
    return out;
}

std::string inst_release_names(const std::string& folder) {
    std::string t;
    for (const auto& n : inst_release_name_list(folder)) t += n + "\n";
    return t;
}

bool inst_is_release_name(const std::string& folder, std::string_view name) {
    return listed(inst_release_name_list(folder), name);
}

int64_t inst_dir_size(const std::string& folder) {
    std::vector<inst_entry> es;
    // A folder that cannot be listed adds 0 instead of failing the whole sum; links add nothing.
    if (!inst_sys_list(folder, es)) return 0;
    int64_t n = 0;
    for (const auto& e : es) {
        if (e.kind == IK_FILE) n += e.size;
        else if (e.kind == IK_DIR) n += inst_dir_size(path_join(folder, e.name));
    }
    return n;
}

int64_t inst_package_size(const std::string& source) {
    std::vector<inst_entry> es;
    if (!inst_sys_list(source, es)) return 0;
    const auto names = inst_release_name_list(source);
    int64_t n = 0;
    for (const auto& e : es) {
        // The same test as in inst_copy_package; the two must change together, or the space check
        // would measure something other than what is copied.
        if (e.kind == IK_LINK || !listed(names, e.name)) continue;
        n += e.kind == IK_FILE ? e.size : inst_dir_size(path_join(source, e.name));
    }
    return n;
}

// ---- copying ------------------------------------------------------------------------

int copy_tree(const std::string& source, const std::string& target, const std::atomic<bool>* cancel,
              const inst_log& log) {
    if (mkdir_p(target) != 0) {
        say(log, "error: cannot create %s", target.c_str());
        return -1;
    }
    std::vector<inst_entry> es;
    // A folder that can't be read in full would make a partial copy look whole.
    if (!inst_sys_list(source, es)) {
        say(log, "error: cannot copy %s (error %lu)", source.c_str(), inst_sys_error());
        return -1;
    }
    for (const auto& e : es) {
        // Following a link could bring in files from outside the source, or loop back into it.
        if (e.kind == IK_LINK) continue;
        // Results are 0 for done, -1 for an error and -2 for cancelled, and the first nonzero one
        // goes straight up through the recursion. What was copied by then stays on disk.
        if (cancelled(cancel)) return -2;
        std::string from = path_join(source, e.name), to = path_join(target, e.name);
        if (e.kind == IK_DIR) {
            if (int rc = copy_tree(from, to, cancel, log); rc != 0) return rc;
        } else if (unsigned long err = inst_sys_copy_file(from, to)) {
            say(log, "error: cannot copy %s (error %lu)", e.name.c_str(), err);
            return -1;
        }
    }
    return 0;
}

int inst_copy_package(const std::string& source, const std::string& target, const std::atomic<bool>* cancel,
                      const inst_log& log) {
    // Before anything is copied: a copy that fills the disk halfway helps no one.
    const int64_t need = inst_package_size(source);
    const int64_t avail = free_bytes(target);
    // A negative figure means the free space is not known, and the copy is then tried anyway. The
    // need is the full package even when an earlier copy left part of it. The check comes before
    // mkdir_p, so a refusal leaves no new folder behind.
    if (avail >= 0 && avail < need) {
        say(log, "error: there is not enough free space for Tundrel in %s (%s free, %s needed); free some space or "
                 "choose another folder",
            target.c_str(), cc_format_size(avail).c_str(), cc_format_size(need).c_str());
        return -1;
    }
    if (mkdir_p(target) != 0) {
        say(log, "error: cannot create the folder %s", target.c_str());
        return -1;
    }
    std::vector<inst_entry> es;
    if (!inst_sys_list(source, es)) {
        say(log, "error: cannot copy %s (error %lu; is it open?)", source.c_str(), inst_sys_error());
        return -1;
    }
    // setup goes first: its package-files.txt is what makes the further
    // entries the program's, so an interrupted copy never holds one of them
    // that its removal would not recognise.
    std::stable_partition(es.begin(), es.end(), [](const inst_entry& e) { return name_eq(e.name, "setup"); });
    const auto names = inst_release_name_list(source);
    for (const auto& e : es) {
        if (e.kind == IK_LINK || !listed(names, e.name)) continue;
        std::string from = path_join(source, e.name), to = path_join(target, e.name);
        if (e.kind == IK_DIR) {
            // Old and new files must never mix in one folder.
            rm_rf(to);
            // Looking again shows whether the clearing worked: one file that could not be deleted
            // keeps the folder, and copying into it would mix two releases.
            if (inst_sys_kind(to) != IK_NONE) {
                say(log, "error: the folder %s in %s cannot be cleared (is a file in it open?)", e.name.c_str(),
                    target.c_str());
                return -1;
            }
            if (int rc = copy_tree(from, to, cancel, log); rc != 0) return rc;
        } else if (unsigned long err = inst_sys_copy_file(from, to)) {
            say(log, "error: cannot copy %s (error %lu; is it open?)", e.name.c_str(), err);
            return -1;
        }
        say(log, "copied %s", e.name.c_str());
        if (g_inst_copy_seam) g_inst_copy_seam(e.name);
        // Read after the entry is finished, so a cancel between entries leaves whole ones. A
        // cancel during the last entry still gives -2, though the package is then complete.
        if (cancelled(cancel)) return -2;
    }
    return 0;
}

// ---- the manifest ---------------------------------------------------------------------

int inst_write_manifest(const std::string& install_folder, const std::string& source_folder) {
    const auto a = inst_release_name_list(source_folder);
    const auto b = inst_release_name_list(install_folder);
    std::vector<std::string> old, names;
    names_read(manifest_to_read(install_folder), old);
    // Names already recorded keep their place, provided the new release or the installed one still
    // lists them; anything else in the old manifest is dropped here.
    for (const auto& n : old)
        if ((listed(a, n) || listed(b, n)) && !listed(names, n)) names.push_back(n);
    // New names must exist in the source, not in the install folder, since the manifest is written
    // before the copy. A listed document that the release does not contain gets no line.
    for (const auto& n : a)
        if (!listed(names, n) && path_exists(path_join(source_folder, n))) names.push_back(n);
    std::string text = INST_MANIFEST_HEADER;
    for (const auto& n : names) text += n + "\n";
    return write_atomic(manifest_path(install_folder), text.data(), text.size());
}

int inst_manifest_add(const std::string& install_folder, const std::string& name) {
    const std::string path = manifest_path(install_folder);
    // Only the current manifest is extended; an install that has just the earlier one gets -1, as
    // does a name outside the release list.
    if (!inst_is_release_name(install_folder, name) || !path_exists(path)) return -1;
    std::vector<std::string> names;
    if (!names_read(path, names)) return -1;
    if (listed(names, name)) return 0;
    auto text = read_all(path);
    if (!text) return -1;
    // Without this a last line lacking its newline would run together with the new name, and both
    // names would be lost.
    if (!text->empty() && text->back() != '\n') *text += '\n';
    *text += name + "\n";
    return write_atomic(path, text->data(), text->size());
}

// ---- removal -----------------------------------------------------------------------------

// Scanners, indexers and a game that is just closing hold files for a moment.
static unsigned long remove_file_retrying(const std::string& path) {
    unsigned long err = 0;
    // Nine tries with eight pauses of 250 ms between them: a file held for up to about 2 seconds
    // still goes. The error of the last try is returned.
    for (int attempt = 0; attempt <= 8; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        err = g_inst_remove_seam ? g_inst_remove_seam(path) : 0;
        if (err == 0) err = inst_sys_remove_file(path);
        if (err == 0) return 0;
    }
    return err;
}

void remove_sel(const std::string& root, const std::string& relative_path, bool keep_user_data, const inst_log& log,
                inst_counters& counters) {
    // Needs the path from the install root, which is why the recursion passes relative paths down.
    // A match ends the descent here and counts once, however many files a kept folder holds.
    if (keep_user_data && inst_is_user_data(relative_path)) {
        counters.kept++;
        return;
    }
    const std::string path = path_join(root, relative_path);
    const char* rel = relative_path.c_str();
    switch (inst_sys_kind(path)) {
    case IK_NONE:
        return;
    case IK_LINK:
        // Only the link goes; what it points to is never touched.
        if (inst_sys_remove_link(path) == 0) counters.removed++;
        else {
            counters.failed++;
            say(log, "could not remove %s", rel);
        }
        return;
    case IK_DIR: {
        std::vector<inst_entry> es;
        inst_sys_list(path, es);
        for (const auto& e : es) remove_sel(root, path_join(relative_path, e.name), keep_user_data, log, counters);
        unsigned long err = inst_sys_rmdir(path);
        if (err == 0) counters.removed++;
        else if (!inst_sys_not_empty(err)) {
            counters.failed++;
            say(log, "could not remove the folder %s", rel);
        }
        return;
    }
    case IK_FILE:
        if (unsigned long err = remove_file_retrying(path); err == 0) counters.removed++;
        else {
            counters.failed++;
            say(log, "could not remove %s (error %lu; is it open?)", rel, err);
        }
        return;
    }
}

int inst_remove_files(const std::string& install_folder, bool keep_user_data, const inst_log& log,
                      inst_counters& counters, const inst_env& env) {
    const std::string folder = inst_path_norm(install_folder);
    std::vector<std::string> manifest;
    const std::string manifest_file = manifest_to_read(folder);
    names_read(manifest_file, manifest);
    // Read in full before anything is removed, because the list comes from package-files.txt,
    // which goes away with setup.
    const auto release = inst_release_name_list(folder);
    std::vector<inst_entry> es;
    inst_sys_list(folder, es);

    // The front end, its setup and the manifest go last, and only when all
    // else went: an uninstall that failed halfway can then be run again.
    const std::string manifest_name = manifest_file.substr(manifest_file.find_last_of(PATH_SEP) + 1);
    auto waits = [&](std::string_view n) {
        return name_eq(n, "setup") || name_eq(n, "Tundrel.exe") || name_eq(n, manifest_name);
    };
    std::vector<std::string> later;
    for (const auto& e : es) {
        // The manifest alone is not enough to claim a file. With "extra" in both lists it is
        // removed; a name that stands only in the manifest is left and counted.
        bool ours = inst_is_package_name(e.name) || (listed(manifest, e.name) && listed(release, e.name));
        if (!ours) {
            counters.left++;
            say(log, "left %s (not Tundrel's)", e.name.c_str());
        } else if (waits(e.name)) {
            later.push_back(e.name);
        } else {
            remove_sel(folder, e.name, keep_user_data, log, counters);
        }
    }
    // The three go in a fixed order, and failed is tested again before each: trouble inside setup
    // therefore also keeps Tundrel.exe and the manifest that a second run reads.
    bool kept_front = false;
    for (const char* last : {"setup", "Tundrel.exe", manifest_name.c_str()})
        for (const auto& n : later) {
            if (!name_eq(n, last)) continue;
            if (counters.failed == 0) remove_sel(folder, n, keep_user_data, log, counters);
            else if (name_eq(n, "Tundrel.exe")) kept_front = true;
        }
    if (kept_front) say(log, "kept Tundrel.exe, so the uninstall can run again");
    // The folder itself goes only when empty, and never when it is a drive,
    // the profile or another folder of the system's.
    if (!inst_is_named_folder(folder, env)) counters.folder_removed = inst_sys_rmdir(folder) == 0 && !path_exists(folder);
    // Entries left or kept do not make the result a failure, nor does an install folder that
    // stays.
    return counters.failed ? -1 : 0;
}
