// Install folder rules: normalising and comparing folder paths, the refusal
// rules and what a folder already holds.
//
// Comparisons are ordinal and case-blind over whole names, as the file
// system compares them (inst_sys_ieq), never bytes with ASCII folding: on
// Windows "ZOË" and "zoë" are one folder, "ß" and "SS" two.
#include "frontend/inst.h"

#include "common/sys.h"
#include "common/util.h"
#include "frontend/inst_sys.h"

#ifdef _WIN32
static constexpr bool DRIVES = true;   // drive letters and network paths exist
#else
static constexpr bool DRIVES = false;
#endif

static bool drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Without DRIVES this is false for any path, so a Linux folder called "a:" is an ordinary name.
static bool has_drive(std::string_view p) { return DRIVES && p.size() >= 2 && drive_letter(p[0]) && p[1] == ':'; }

static bool is_network(std::string_view p) { return DRIVES && p.size() >= 2 && path_is_sep(p[0]) && path_is_sep(p[1]); }

// Works on the text alone and does not ask the file system. ".." parts and doubled separators
// inside the path stay, so callers that compare results must deal with ".." themselves, as
// bad_name does by refusing it.
std::string inst_path_norm(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (path_is_sep(c)) c = PATH_SEP;
    // "." parts name the folder they stand in: C:\.\Windows is C:\Windows.
    std::string out;
    size_t i = 0;
    for (;;) {
        size_t j = s.find(PATH_SEP, i);
        std::string_view part = std::string_view(s).substr(i, j == std::string::npos ? std::string::npos : j - i);
        bool last = j == std::string::npos;
        // A path that is nothing but "." is kept, since dropping it would leave an empty string.
        if (part == "." && !(i == 0 && last)) {
            // dropped, with the separator that follows it
        } else {
            out += part;
            // The separator is written after its part, so a dropped "." takes its own along.
            // "/Games/./Tundrel/." becomes "/Games/Tundrel/", and the loop below trims the end.
            if (!last) out += PATH_SEP;
        }
        if (last) break;
        i = j + 1;
    }
    while (out.size() > 1 && out.back() == PATH_SEP && !(has_drive(out) && out.size() == 3)) out.pop_back();
    // A drive root keeps its separator and a bare "C:" gains one, so both spellings compare equal.
    // inst_refusal turns a typed "C:" away earlier, through inst_path_is_abs.
    if (has_drive(out) && out.size() == 2) out += PATH_SEP;
    return out;
}

bool inst_path_eq(std::string_view a, std::string_view b) {
    // Empty equals nothing, not even empty. Unset inst_env fields therefore match no folder, and
    // callers need no test of their own.
    if (a.empty() || b.empty()) return false;
    return inst_sys_ieq(inst_path_norm(a), inst_path_norm(b));
}

// Expects UTF-8. "Ω𝄞" is six bytes but three units: one for Ω, two for 𝄞.
int inst_utf16_units(std::string_view s) {
    int n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;   // a continuation byte
        n += c >= 0xF0 ? 2 : 1;             // four-byte characters are surrogate pairs
    }
    return n;
}

// True for b itself and for what lies inside it, judged by the text; links are not followed.
bool inst_path_under(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    std::string na = inst_path_norm(a), nb = inst_path_norm(b);
    if (na.empty() || nb.empty()) return false;
    if (inst_sys_ieq(na, nb)) return true;
    // Case folding keeps the number of UTF-16 units, so a's first len(b)
    // units end where a's units add up to b's; only there can they match.
    const int want = inst_utf16_units(nb);
    const bool b_ends_sep = nb.back() == PATH_SEP;
    int units = 0;
    for (size_t k = 0; k < na.size(); ++k) {
        unsigned char c = na[k];
        if ((c & 0xC0) == 0x80) continue;   // inside a character
        // Tested before this character is counted, so k is the byte where the text after the
        // possible match begins.
        if (units == want) {
            if (b_ends_sep) return inst_sys_ieq(na.substr(0, k), nb);
            return na[k] == PATH_SEP && inst_sys_ieq(na.substr(0, k), nb);
        }
        units += c >= 0xF0 ? 2 : 1;
        // A surrogate pair straddles the end of b, so the two cannot match at a character
        // boundary.
        if (units > want) return false;
    }
    // a has no character beyond b's length, and equality was already ruled out above.
    return false;
}

bool inst_path_is_abs(std::string_view p) {
    if (!DRIVES) return !p.empty() && path_is_sep(p[0]);
    // C:Games has no separator after the colon and is relative to that drive's current folder, so
    // it does not pass.
    if (p.size() >= 3 && drive_letter(p[0]) && p[1] == ':' && path_is_sep(p[2])) return true;
    return p.size() >= 3 && path_is_sep(p[0]) && path_is_sep(p[1]) && p[2] != '.' && p[2] != '?';
}

bool inst_path_is_root(std::string_view path) {
    std::string n = inst_path_norm(path);
    if (!DRIVES) return n == "/";
    if (n.size() == 3 && has_drive(n) && n[2] == '\\') return true;
    if (!is_network(n)) return false;
    // Counts the names after the two leading separators, skipping empty ones. \\server and
    // \\server\share are roots; \\server\share\Games has three names and is not.
    int parts = 0;
    size_t i = 2;
    while (i < n.size()) {
        size_t j = n.find('\\', i);
        if (j == std::string::npos) j = n.size();
        if (j > i) ++parts;
        i = j + 1;
    }
    return parts <= 2;
}

// ---- refusal ----------------------------------------------------------------------

static const char R_EMPTY[] = "Choose a folder to install Tundrel in.";
static const char R_NOT_FULL[] = "Choose a full folder path, such as C:\\Games\\Tundrel.";
static const char R_DRIVE[] = "Choose a folder, not a whole drive.";
static const char R_NAME[] = "Windows cannot use that folder name.";
// inst_refusal fills %d with the length in UTF-16 units. The limit is spelled out in the text, so
// it has to change together with INST_MAX_DIR_UNITS.
static const char R_LONG[] =
    "That folder's path is too long (%d characters, at most 160). Choose a shorter one, such as C:\\Games\\Tundrel.";
static const char R_WINDOWS[] = "The Windows folder cannot hold games. Choose another folder.";
static const char R_PROGRAM_FILES[] =
    "Program Files needs administrator rights, and Tundrel keeps its saves and settings in its own folder. "
    "Choose a folder of your own, such as the one suggested.";
static const char R_CACHE[] = "That folder is (or holds) Tundrel's build cache. Choose another folder.";
static const char R_OWN[] = "Choose a folder of its own for Tundrel (for example add \\Tundrel).";
static const char R_IN_SOURCE[] = "That folder is inside the downloaded Tundrel folder. Choose another folder.";
static const char R_HOLDS_SOURCE[] = "That folder holds the downloaded Tundrel folder. Choose a folder of its own.";

static bool bad_char(unsigned char c) {
    return c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == ':';
}

static bool reserved_device(std::string_view part) {
    // Windows reserves these names in any case and with any extension: "aux.d" has the stem "aux"
    // and is refused, while "console" and "COM0" pass.
    std::string_view stem = part.substr(0, part.find('.'));
    for (const char* n : {"CON", "PRN", "AUX", "NUL"})
        if (ascii_ieq(stem, n)) return true;
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        return ascii_ieq(stem.substr(0, 3), "COM") || ascii_ieq(stem.substr(0, 3), "LPT");
    return false;
}

// Rules 4 and 5: names Windows cannot create or open.
static bool bad_name(std::string_view f) {
    // Skips the colon of the drive, the one place where a colon is allowed.
    size_t from = has_drive(f) ? 2 : 0;
    for (size_t i = from; i < f.size(); ++i)
        if (bad_char(static_cast<unsigned char>(f[i]))) return true;
    size_t i = 0;
    while (i < f.size()) {
        size_t j = i;
        while (j < f.size() && !path_is_sep(f[j])) ++j;
        std::string_view part = f.substr(i, j - i);
        i = j + 1;
        // Empty parts come from leading, doubled or trailing separators and name nothing.
        if (part.empty() || part == ".") continue;
        // inst_path_norm does not resolve "..", so C:\Games\..\Windows would not be seen as the
        // Windows folder by the place rules.
        if (part == "..") return true;
        // Windows drops a final dot or space, so the folder would end up under another name than
        // the one asked for.
        if (part.back() == '.' || part.back() == ' ') return true;
        if (reserved_device(part)) return true;
    }
    return false;
}

static std::string programs_of(const std::string& localappdata) {
    // Stays empty when the base is empty; joining would give a relative "Programs" instead of a
    // value that matches nothing.
    return localappdata.empty() ? std::string() : path_join(localappdata, "Programs");
}

// Rule 10's folders: those that must not be an install folder themselves.
static bool is_own_folder_rule(const std::string& p, const inst_env& env) {
    // Compared for equality only: the profile itself is refused, a folder inside it is not.
    if (inst_path_eq(p, env.userprofile) || inst_path_eq(p, env.localappdata) ||
        inst_path_eq(p, programs_of(env.localappdata)))
        return true;
    for (const auto& k : env.known)
        if (inst_path_eq(p, k)) return true;
    return false;
}

// Rules 7 to 11 on one form of the folder.
static const char* refuse_place(const std::string& p, const inst_env& env) {
    // The first match decides the message, so the order matters where places overlap. Empty
    // entries in env match nothing.
    if (inst_path_under(p, env.windows)) return R_WINDOWS;
    for (const auto& s : env.system)
        if (inst_path_under(p, s)) return R_WINDOWS;
    for (const std::string* pf : {&env.program_files, &env.program_files_x86, &env.program_w6432})
        if (inst_path_under(p, *pf)) return R_PROGRAM_FILES;
    // Both ways round: the install may neither lie in the cache nor contain it.
    if (!env.cache.empty() && (inst_path_under(p, env.cache) || inst_path_under(env.cache, p))) return R_CACHE;
    if (is_own_folder_rule(p, env)) return R_OWN;
    if (!env.source.empty()) {
        // The source itself counts as inside. inst_refusal accepts it earlier when it is given by
        // its own path, so here that case arises through a link.
        if (inst_path_under(p, env.source)) return R_IN_SOURCE;
        if (inst_path_under(env.source, p)) return R_HOLDS_SOURCE;
    }
    return nullptr;
}

static std::string parent_of(const std::string& p) {
    size_t i = p.find_last_of(PATH_SEP);
    if (i == std::string::npos) return std::string();
    if (i == 0) return p.size() > 1 ? p.substr(0, 1) : std::string();
    if (has_drive(p) && i == 2) return p.size() > 3 ? p.substr(0, 3) : std::string();
    return p.substr(0, i);
}

// The folder as the file system sees it: its deepest existing part
// resolved through links, the rest appended. Nothing when no part exists.
static std::optional<std::string> final_form(const std::string& norm) {
    std::string p = norm, rest;
    for (int depth = 0; depth < 4096 && !p.empty(); ++depth) {
        // A link is not IK_NONE, so the climb stops at it and path_final resolves it. With games\c
        // linked to the cache, games\c\x\y collects "y", then "x\y", and comes out as the cache
        // folder with x\y appended.
        if (inst_sys_kind(p) != IK_NONE) {
            auto f = path_final(p);
            if (!f) return std::nullopt;
            return inst_path_norm(rest.empty() ? *f : path_join(*f, rest));
        }
        std::string up = parent_of(p);
        if (up.empty() || up == p) return std::nullopt;
        // Only a root ends in a separator; under any other parent there is one to skip before the
        // leaf.
        std::string leaf = p.substr(up.size() + (up.back() == PATH_SEP ? 0 : 1));
        rest = rest.empty() ? leaf : path_join(leaf, rest);
        p = up;
    }
    return std::nullopt;
}

// Returns the message to show, or nothing when the folder is accepted. The order of the rules
// decides which message wins.
std::optional<std::string> inst_refusal(const std::string& folder, const inst_env& env) {
    if (folder.empty()) return R_EMPTY;
    if (!inst_path_is_abs(folder)) return R_NOT_FULL;
    const std::string n = inst_path_norm(folder);
    if (inst_path_is_root(n) || n == "\\\\") return R_DRIVE;
    if (bad_name(folder)) return R_NAME;
    // The download is accepted where it stands, even under Program Files or past the length limit,
    // so this has to come before those rules. The name rules above still apply to it.
    if (inst_path_eq(n, env.source)) return std::nullopt;
    // Measured on the normalised path, so a trailing separator does not count.
    const int units = inst_utf16_units(n);
    if (units > INST_MAX_DIR_UNITS) return xprintf(R_LONG, units);
    if (const char* r = refuse_place(n, env)) return r;
    // A link or junction must not lead the install into a refused folder.
    // A network path is not resolved: a server that does not answer would
    // hold up the window for as long as it takes.
    if (!is_network(n))
        if (auto f = final_form(n); f && !inst_sys_ieq(*f, n))
            if (const char* r = refuse_place(*f, env)) return r;
    return std::nullopt;
}

// Asks whether the folder itself is one of the special places, also through a link. Unlike
// inst_refusal it does not mind a folder that merely lies inside one.
bool inst_is_named_folder(const std::string& folder, const inst_env& env) {
    auto named = [&](const std::string& p) {
        if (inst_path_is_root(p)) return true;
        for (const std::string* s : {&env.windows, &env.program_files, &env.program_files_x86, &env.program_w6432,
                                     &env.cache})
            if (inst_path_eq(p, *s)) return true;
        for (const auto& s : env.system)
            if (inst_path_eq(p, s)) return true;
        return is_own_folder_rule(p, env);
    };
    const std::string n = inst_path_norm(folder);
    // An empty path is answered with yes, like a special place.
    if (n.empty() || named(n)) return true;
    if (is_network(n)) return false;
    auto f = final_form(n);
    return f && named(*f);
}

void inst_env_from_process(inst_env& env, const std::string& cache_folder, const std::string& source_folder) {
    // Read once, on the first call; later changes to the process environment are not seen.
    static const inst_env from_process = [] {
        inst_env e;
        inst_sys_env(e);
        return e;
    }();
    // Replaces the whole record, so the two folders of this call must be set after it.
    env = from_process;
    env.cache = cache_folder;
    env.source = source_folder;
}

std::string inst_default_dir(const std::string& localappdata) {
    if (localappdata.empty()) return "C:\\Games\\Tundrel";
    return path_join(path_join(localappdata, "Programs"), "Tundrel");
}

std::string inst_pick_to_dir(const std::string& picked, const std::string& source_folder) {
    std::string n = inst_path_norm(picked);
    // Picking the download means installing in place, so no subfolder is added.
    if (inst_path_eq(n, source_folder)) return n;
    size_t i = n.find_last_of(PATH_SEP);
    std::string_view last = i == std::string::npos ? std::string_view(n) : std::string_view(n).substr(i + 1);
    if (inst_sys_ieq(last, "Tundrel")) return n;
    return path_join(n, "Tundrel");
}

// ---- folder state ------------------------------------------------------------------

static inst_kind followed_kind(const std::string& p) {
    inst_kind k = inst_sys_kind(p);
    if (k != IK_LINK) return k;
    // A link counts as what it leads to, and one that leads nowhere as nothing.
    return path_is_dir(p) ? IK_DIR : path_exists(p) ? IK_FILE : IK_NONE;
}

// True when the folder holds something and all of it is user data; rel is
// its path inside the install.
static bool only_user_data(const std::string& dir, const std::string& rel, int depth) {
    std::vector<inst_entry> es;
    // A folder that is empty, cannot be listed or lies too deep is not taken for user data.
    if (depth > 64 || !inst_sys_list(dir, es) || es.empty()) return false;
    for (const auto& e : es) {
        std::string r = rel.empty() ? e.name : path_join(rel, e.name);
        // A match covers everything below that name, so the folder is not entered.
        if (inst_is_user_data(r)) continue;
        // A folder that is not user data itself may still hold nothing else: "game" passes when
        // all it contains is saves.
        if (e.kind != IK_DIR || !only_user_data(path_join(dir, e.name), r, depth + 1)) return false;
    }
    return true;
}

int inst_dir_state(const std::string& folder) {
    const std::string n = inst_path_norm(folder);
    if (n.empty()) return INST_EMPTY;
    inst_kind k = followed_kind(n);
    if (k == IK_FILE) return INST_FILE;
    if (k == IK_NONE) {
        // A path through a file can never become a folder.
        for (std::string p = parent_of(n); !p.empty(); p = parent_of(p)) {
            inst_kind up = followed_kind(p);
            if (up == IK_FILE) return INST_FILE;
            // The nearest existing ancestor is a folder, so the missing part can still be created.
            if (up == IK_DIR) break;
            if (parent_of(p) == p) break;
        }
        return INST_EMPTY;
    }
    auto at = [&](const char* rel) { return path_exists(path_join(n, rel)); };
    const std::string setup_new = path_join("setup", exe_name("tundrel-setup"));
    const std::string setup_old = path_join("setup", exe_name("brinehold-setup"));
    const std::string record = path_join("game", "build.json");
    // The front program alone proves nothing, since a single file may lie anywhere; it takes the
    // setup program or the build record beside it. Old and new names both count.
    bool front = at("Tundrel.exe") || at("Brinehold.exe");
    bool setup = at(setup_new.c_str()) || at(setup_old.c_str());
    bool built = at(record.c_str());
    // The build record decides: with it the folder is an install, without it a release that has
    // not been built.
    if (front && (setup || built)) return built ? INST_INSTALL : INST_RELEASE;
    if (at(INST_MANIFEST) || at(INST_MANIFEST_OLD)) return INST_RELEASE;
    std::vector<inst_entry> es;
    if (!inst_sys_list(n, es) || es.empty()) return INST_EMPTY;
    return only_user_data(n, "", 0) ? INST_USER_DATA : INST_OTHER;
}

// ---- links ---------------------------------------------------------------------------

bool inst_is_link(const std::string& path) { return inst_sys_kind(path) == IK_LINK; }
