// Build cache clearing: the refusal rules and the walk that removes setup's
// own entries by name. The operating-system parts (normalising, final paths,
// listing, the protected-folder table) are in the backends.
#include "common/cache_clear.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <thread>

#include "common/sys.h"
#include "common/util.h"

namespace {

const char R_NONE[] = "no cache folder is set";
const char R_FULL[] = "it is not a full path";
const char R_RESOLVE[] = "the path cannot be resolved";
const char R_ROOT[] = "it is a drive or network share root";
const char R_PROTECTED[] = "it is (or contains) the user profile, LOCALAPPDATA, a system folder or the game folder";

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool same_char(char a, char b, bool fold) {
    if (path_is_sep(a) && path_is_sep(b)) return true;
    return fold ? upper(a) == upper(b) : a == b;
}

bool same_text(std::string_view a, std::string_view b, bool fold) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same_char(a[i], b[i], fold)) return false;
    return true;
}

// a is b, or a folder that holds b, without regard to case.
bool covers(const std::string& a, const std::string& b) {
    if (a.empty() || b.size() < a.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same_char(a[i], b[i], true)) return false;
    return b.size() == a.size() || path_is_sep(a.back()) || path_is_sep(b[a.size()]);
}

// The refusal of one form of the path (its normalised or its final form).
const char* refuse_form(const std::string& p, const std::vector<std::string>& prot) {
    if (cc_sys_is_root(p)) return R_ROOT;
    for (const auto& q : prot)
        if (covers(p, q)) return R_PROTECTED;
    return nullptr;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (upper(c) >= 'A' && upper(c) <= 'F'); }

// ---- what setup creates in its work folder ----------------------------------

const char* const WORK_DIRS[] = {"gen", "gen.new", "arm7x", "rt", "bootcheck", "icon"};
const char* const WORK_FILES[] = {
    "1ST_READ.BIN", "MANATEE.DRV", "1ST_READ.BIN.part", "MANATEE.DRV.part", "gen.stamp", "gen.stamp.tmp",
    "link.rsp", "Tundrel.exe", "tundrel_pipelines.bin", "tundrel_pipelines.bin.tmp",
    "tundrel_pipelines.bin.probe", "duskmoor_pipelines.bin", "duskmoor_pipelines.bin.tmp",
    "duskmoor_pipelines.probe", "Brinehold.exe", "child-output.tmp",
};

bool name_is(std::string_view a, std::string_view b) { return same_text(a, b, CC_SYS_NAMES_FOLD_CASE); }

bool starts_with_name(std::string_view a, std::string_view prefix) {
    return a.size() >= prefix.size() && name_is(a.substr(0, prefix.size()), prefix);
}

bool work_file_name(std::string_view n) {
    for (const char* f : WORK_FILES)
        if (name_is(n, f)) return true;
    // compile-<digits>.log, and the linker's temporaries beside the game
    if (n.size() > 12 && starts_with_name(n, "compile-") && name_is(n.substr(n.size() - 4), ".log") &&
        all_digits(n.substr(8, n.size() - 12)))
        return true;
    return starts_with_name(n, "Tundrel.exe.tmp");
}

bool work_dir_name(std::string_view n) {
    for (const char* d : WORK_DIRS)
        if (name_is(n, d)) return true;
    return false;
}

// ---- the walk -----------------------------------------------------------------

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Walk {
    const cc_callback* log = nullptr;
    bool dry = false;   // count what would go, touch nothing
    cc_summary s;

    void say(const char* fmt, ...) TU_PRINTF(2, 3) {
        if (dry || !log || !*log) return;
        va_list ap;
        va_start(ap, fmt);
        std::string t = xvprintf(fmt, ap);
        va_end(ap);
        (*log)(t.c_str());
    }

    static int64_t tree_size(const std::string& dir) {
        std::vector<cc_entry> es;
        if (!cc_sys_list(dir, es)) return 0;
        int64_t n = 0;
        for (const auto& e : es) {
            if (e.kind == CCK_FILE) n += e.size;
            else if (e.kind == CCK_DIR) n += tree_size(path_join(dir, e.name));
        }
        return n;
    }

    static int64_t entry_size(const std::string& path, const cc_entry& e) {
        if (e.kind == CCK_FILE) return e.size;
        return e.kind == CCK_DIR ? tree_size(path) : 0;   // a link: only the link goes
    }

    static const char* what(cc_kind k) {
        return k == CCK_DIR ? "a folder" : k == CCK_LINK ? "a link" : "in use or read-only";
    }

    // Removes one of setup's entries of dir (shown as sub); report=false for
    // object files, which are summed up instead of listed one by one.
    void remove(const std::string& dir, const char* sub, const cc_entry& e, bool report) {
        std::string p = path_join(dir, e.name);
        // Setup makes no links: one it cannot remove without deleting its
        // target is the user's, and stays.
        if (e.kind == CCK_FOLLOWED) return kept_link(sub, e.name, "");
        int64_t size = entry_size(p, e);
        if (dry) {
            s.freed += size;
            s.removed++;
            return;
        }
        const char* link = e.kind == CCK_LINK ? " (a link: only the link)" : "";
        std::vector<std::string> kept;
        int rc = rm_rf(p, kept);
        unsigned long err = cc_sys_error();
        if (rc == 0) {
            s.freed += size;
            s.removed++;
            if (report)
                say("removed %s%c%s%s (%s)", sub, PATH_SEP, e.name.c_str(), link, cc_format_size(size).c_str());
            return;
        }
        if (rc > 0) {
            // Only such links are left, and the folders that hold them. The
            // size counted none of them, so all of it went, unless the entry
            // itself turned out to be one.
            if (!(kept.size() == 1 && kept[0].empty())) {
                s.freed += size;
                say("removed %s%c%s%s (%s) - partly", sub, PATH_SEP, e.name.c_str(), link,
                    cc_format_size(size).c_str());
            }
            for (const auto& k : kept) kept_link(sub, e.name, k);
            return;
        }
        for (const auto& k : kept) kept_link(sub, e.name, k);
        int64_t rest = e.kind == CCK_DIR ? tree_size(p) : e.kind == CCK_FILE ? size : 0;
        if (rest > size) rest = size;
        if (size - rest > 0)
            say("removed %s%c%s%s (%s) - partly", sub, PATH_SEP, e.name.c_str(), link,
                cc_format_size(size - rest).c_str());
        s.freed += size - rest;
        s.left_bytes += rest;
        s.failed++;
        say("could not remove %s%c%s (%s, error %lu)", sub, PATH_SEP, e.name.c_str(), what(e.kind), err);
    }

    void kept_link(const char* sub, const std::string& name, const std::string& inner) {
        s.not_ours++;
        std::string rel = inner.empty() ? name : name + PATH_SEP + inner;
        say("left %s%c%s in place (a link)", sub, PATH_SEP, rel.c_str());
    }

    void leave(const char* sub, const std::string& name) {
        s.not_ours++;
        say("left %s%c%s in place (not created by setup)", sub, PATH_SEP, name.c_str());
    }

    int rmdir_retry(const std::string& path, unsigned long& err) {
        for (int i = 0; i < 5; ++i) {
            if (cc_sys_rmdir(path) == 0) return 0;
            err = cc_sys_error();
            nap(100 * (i + 1));
        }
        return -1;
    }

    // A subfolder after its entries: removed when empty, else reported.
    void finish_folder(const std::string& path, const char* sub) {
        if (dry) return;
        std::vector<cc_entry> es;
        if (cc_sys_list(path, es) && es.empty()) {
            unsigned long err = 0;
            if (rmdir_retry(path, err) == 0) return;
            s.failed++;
            say("could not remove %s%c (a folder, error %lu)", sub, PATH_SEP, err);
            return;
        }
        say("kept the folder %s%c (not empty)", sub, PATH_SEP);
    }

    // The subfolder's entries, sorted so reports read the same every time;
    // nothing when it is not a real folder.
    bool open_folder(const std::string& path, const char* sub, std::vector<cc_entry>& es) {
        cc_kind k = cc_sys_kind(path);
        if (k == CCK_NONE) return false;
        if (k != CCK_DIR) {
            s.not_ours++;
            say("left %s%c in place (not a folder: a link or a file)", sub, PATH_SEP);
            return false;
        }
        if (!cc_sys_list(path, es)) {
            s.failed++;
            say("could not remove %s%c (a folder, error %lu)", sub, PATH_SEP, cc_sys_error());
            return false;
        }
        std::sort(es.begin(), es.end(), [](const cc_entry& a, const cc_entry& b) { return a.name < b.name; });
        return true;
    }

    void toolchain(const std::string& cache, const std::string& name) {
        const char sub[] = "toolchain";
        std::string dir = path_join(cache, sub);
        std::vector<cc_entry> es;
        if (!open_folder(dir, sub, es)) return;
        for (const auto& e : es) {
            bool file = e.kind != CCK_DIR;
            bool folder = e.kind != CCK_FILE;
            bool ours = false;
            if (!name.empty()) {
                if (folder && name_is(e.name, name)) ours = pinned_folder(path_join(dir, e.name));
                // An interrupted unpack leaves the .tmp folder before its
                // marker is written: it goes by its name alone.
                else if (folder && name_is(e.name, name + ".tmp")) ours = true;
                else if (file && (name_is(e.name, name + ".zip") || name_is(e.name, name + ".zip.part"))) ours = true;
            }
            if (ours && e.kind == CCK_DIR && name_is(e.name, name) && !dry) {
                // The marker goes first: a folder that a killed or partly
                // failed clear leaves behind is never trusted as the
                // cached compiler, and the next build unpacks it again.
                const std::string marker = path_join(path_join(dir, e.name), CC_TOOLCHAIN_MARKER);
                const int64_t size = file_size_u(marker);
                if (size >= 0 && remove_file_u(marker) == 0) s.freed += size;
            }
            if (ours) remove(dir, sub, e, true);
            else leave(sub, e.name);
        }
        finish_folder(dir, sub);
    }

    // The pinned toolchain's folder: with its marker, or without it (a clear
    // that stopped after the marker went) but still holding the compiler.
    static bool pinned_folder(const std::string& folder) {
        if (cc_sys_kind(path_join(folder, CC_TOOLCHAIN_MARKER)) == CCK_FILE) return true;
        return cc_sys_kind(path_join(path_join(folder, "bin"), exe_name("x86_64-w64-mingw32-clang"))) == CCK_FILE;
    }

    void work(const std::string& cache) {
        const char sub[] = "work";
        std::string dir = path_join(cache, sub);
        cc_kind k = cc_sys_kind(dir);
        if (k == CCK_DIR && cc_sys_kind(path_join(dir, CC_WORK_MARKER)) != CCK_FILE) {
            s.not_ours++;
            say("left work%c in place (setup did not create it: no %s in it)", PATH_SEP, CC_WORK_MARKER);
            return;
        }
        std::vector<cc_entry> es;
        if (!open_folder(dir, sub, es)) return;
        int not_ours = s.not_ours, failed = s.failed;
        const cc_entry* marker = nullptr;
        for (const auto& e : es) {
            if (name_is(e.name, CC_WORK_MARKER) && e.kind == CCK_FILE) {
                marker = &e;
                continue;
            }
            bool ours = (e.kind != CCK_DIR && work_file_name(e.name)) || (e.kind != CCK_FILE && work_dir_name(e.name));
            if (ours) remove(dir, sub, e, true);
            else leave(sub, e.name);
        }
        // The marker goes last, and only with everything else, so a folder
        // that still holds something stays recognisable as setup's.
        if (marker && s.not_ours == not_ours && s.failed == failed) {
            std::string p = path_join(dir, marker->name);
            if (dry || rm_rf(p) == 0) {
                s.freed += marker->size;
            } else {
                s.failed++;
                s.left_bytes += marker->size;
                say("could not remove %s%c%s (%s, error %lu)", sub, PATH_SEP, marker->name.c_str(),
                    what(CCK_FILE), cc_sys_error());
            }
        }
        finish_folder(dir, sub);
    }

    void obj(const std::string& cache) {
        const char sub[] = "obj";
        std::string dir = path_join(cache, sub);
        std::vector<cc_entry> es;
        if (!open_folder(dir, sub, es)) return;
        int removed = s.removed;
        int64_t freed = s.freed;
        for (const auto& e : es) {
            if (e.kind != CCK_DIR && cc_is_obj_name(e.name)) remove(dir, sub, e, false);
            else leave(sub, e.name);
        }
        say("removed %d object file(s) from obj%c (%s)", s.removed - removed, PATH_SEP,
            cc_format_size(s.freed - freed).c_str());
        finish_folder(dir, sub);
    }

    void root(const std::string& cache) {
        if (dry || cc_sys_kind(cache) != CCK_DIR) return;
        std::vector<cc_entry> es;
        if (cc_sys_list(cache, es) && es.empty()) {
            unsigned long err = 0;
            if (rmdir_retry(cache, err) == 0) {
                say("removed the empty cache folder");
                return;
            }
            s.failed++;
            say("could not remove %s (a folder, error %lu)", cache.c_str(), err);
            return;
        }
        say("kept the cache folder (not empty)");
    }
};

// Runs the walk after the refusal rules; -1 when refused.
void walk_root(Walk& w, const std::string& root, const std::string& name, bool remove_root) {
    if (cc_sys_kind(root) == CCK_NONE) return;
    w.toolchain(root, name);
    w.work(root);
    w.obj(root);
    if (remove_root) w.root(root);
}

int walk(Walk& w, const std::string& cache, const std::string& name, bool remove_root,
         const std::vector<std::string>& extra) {
    if (auto why = cc_refusal_env(cache, extra)) {
        w.s.left = true;
        w.say("not clearing %s: %s", blank(cache) ? "(none)" : cache.c_str(), why->c_str());
        return -1;
    }
    // Refusal has made sure the path normalises.
    walk_root(w, *cc_sys_norm(cache), name, remove_root);
    w.s.left = w.s.failed > 0;
    return w.s.failed > 0 ? 1 : 0;
}

}  // namespace

// ---- refusal --------------------------------------------------------------------

std::optional<std::string> cc_refusal(const std::string& path, const std::vector<std::string>& protect) {
    if (blank(path)) return R_NONE;
    if (!cc_sys_is_full(path)) return R_FULL;
    auto norm = cc_sys_norm(path);
    if (!norm) return R_RESOLVE;

    // Each protected folder as written and where it really is, so neither a
    // link to it nor a link it is can slip past.
    std::vector<std::string> prot;
    for (const auto& p : protect) {
        if (blank(p)) continue;
        auto pn = cc_sys_norm(p);
        if (!pn) continue;
        prot.push_back(*pn);
        if (auto pf = cc_sys_final(*pn)) prot.push_back(*pf);
    }
    if (const char* why = refuse_form(*norm, prot)) return why;
    if (auto fin = cc_sys_final(*norm))
        if (const char* why = refuse_form(*fin, prot)) return why;
    return std::nullopt;
}

std::optional<std::string> cc_refusal_env(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> prot = cc_sys_protected();
    for (const auto& e : extra) {
        if (prot.size() >= size_t(CC_MAX_PROTECTED)) break;
        if (!blank(e)) prot.push_back(e);
    }
    if (prot.size() > size_t(CC_MAX_PROTECTED)) prot.resize(CC_MAX_PROTECTED);
    return cc_refusal(path, prot);
}

int cc_root_is_ours(const std::string& cache, const std::string& localappdata, const std::string& launcher_data,
                    int launcher_mode) {
    if (launcher_mode || blank(localappdata)) return 0;
    auto c = cc_sys_norm(cache);
    auto own = cc_sys_norm(path_join(localappdata, CACHE_LEAF));
    if (!c || !own || !same_text(*c, *own, CC_SYS_NAMES_FOLD_CASE)) return 0;
    if (!blank(launcher_data)) {
        auto l = cc_sys_norm(launcher_data);
        if (!l || same_text(*c, *l, CC_SYS_NAMES_FOLD_CASE)) return 0;
    }
    return 1;
}

// ---- the work folder --------------------------------------------------------------

int cc_work_prepare(const std::string& cache) {
    std::string work = path_join(cache, "work");
    std::string marker = path_join(work, CC_WORK_MARKER);
    if (cc_sys_kind(marker) == CCK_FILE) return 0;
    bool fresh = cc_sys_kind(work) == CCK_NONE;
    if (mkdir_p(work) != 0) return -1;
    auto has = [&](const char* n) { return cc_sys_kind(path_join(work, n)) == CCK_FILE; };
    const bool empty = dir_list(work).value_or(std::vector<dir_item>{{"?", entry_kind::other}}).empty();
    // A folder we did not make, holding files but none of ours, is the
    // user's: it stays unmarked, so clearing leaves it alone and no build
    // writes into it.
    if (!fresh && !empty && !has("gen.stamp") && !(has("1ST_READ.BIN") && has("MANATEE.DRV"))) return 0;
    return write_atomic(marker, CC_WORK_MARKER_TEXT, sizeof CC_WORK_MARKER_TEXT - 1) == 0 ? 0 : -1;
}

// ---- clearing ----------------------------------------------------------------------

int cc_clear(const std::string& cache, const std::string& toolchain_name, bool remove_root, const cc_callback& log,
             cc_summary* summary, const std::vector<std::string>& extra) {
    Walk w;
    w.log = &log;
    int rc = walk(w, cache, toolchain_name, remove_root, extra);
    if (summary) *summary = w.s;
    return rc;
}

int64_t cc_size(const std::string& cache, const std::string& toolchain_name, const std::vector<std::string>& extra) {
    Walk w;
    w.dry = true;
    if (walk(w, cache, toolchain_name, false, extra) < 0) return 0;
    return w.s.freed;
}

int64_t cc_size_kept(const std::string& cache, const std::string& toolchain_name) {
    auto root = blank(cache) ? std::nullopt : cc_sys_norm(cache);
    if (!root || !cc_sys_is_full(cache)) return 0;
    Walk w;
    w.dry = true;
    walk_root(w, *root, toolchain_name, false);
    return w.s.freed;
}

// ---- names and sizes -----------------------------------------------------------------

std::string cc_format_size(int64_t bytes) {
    double b = double(bytes);
    if (bytes >= 1000000000) return xprintf("%.2f GB", b / 1e9);
    if (bytes >= 10000000) return xprintf("%.0f MB", b / 1e6);
    return xprintf("%.1f MB", b / 1e6);
}

bool cc_is_obj_name(std::string_view n) {
    if (n.size() < 66 || !std::all_of(n.begin(), n.begin() + 64, is_hex) || n.substr(64, 2) != ".o") return false;
    std::string_view rest = n.substr(66);
    if (rest.empty()) return true;
    return rest.size() > 5 && rest[0] == '.' && rest.substr(rest.size() - 4) == ".tmp" &&
           all_digits(rest.substr(1, rest.size() - 5));
}
