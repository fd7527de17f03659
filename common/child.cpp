// The portable half of child processes: quoting, the child's environment and
// the two ways to start one.
#include "common/child.h"

#include <cstring>

// Prepares what a child process gets, its command line and its environment, and leaves the start
// itself to child_sys_start. Both arg_add forms go through quote_arg, so a logged line and a line
// handed to the system are quoted alike. make_env works only from its arguments, which lets one
// system's EnvRules be tried on the other; env_needed tells whether that work is wanted at all.
// The table below is matched by make_env and must hold ENV_DROP_COUNT names, as a missing one
// would be a null pointer.
const char* const ENV_DROP[ENV_DROP_COUNT] = {
    "INCLUDE",  "LIB",      "LIBPATH",        "VCINSTALLDIR",       "WindowsSdkDir",
    "CC",       "CXX",      "CFLAGS",         "CXXFLAGS",           "CPPFLAGS",
    "LDFLAGS",  "CPATH",    "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "LIBRARY_PATH",
    "CCC_OVERRIDE_OPTIONS", "CLANG_CONFIG_FILE_USER_DIR", "PYTHONPATH", "PYTHONHOME",
    "CLANG_CONFIG_FILE_SYSTEM_DIR",
};

// ---- quoting ----------------------------------------------------------------

// The Windows splitter's rules: backslashes are literal unless a double quote
// follows them, so only a run before a quote (or before the closing quote we
// add) is doubled.
static void quote_arg(std::string& out, std::string_view arg) {
    // An empty argument goes on to the quoted form; unquoted it would vanish and the arguments
    // after it would move up.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
        out.append(arg);
        return;
    }
    out.push_back('"');
    size_t i = 0;
    for (;;) {
        size_t run = 0;
        while (i < arg.size() && arg[i] == '\\') { ++run; ++i; }
        if (i == arg.size()) {
            // Here the closing quote follows, so "C:\my dir\" gets two backslashes at its end;
            // with one, that quote would be taken literally and the next argument drawn in.
            out.append(run * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            // The pairs give back the run and the odd backslash makes the quote literal: one
            // backslash and a quote come out as three backslashes and the quote.
            out.append(run * 2 + 1, '\\');
        } else {
            out.append(run, '\\');
        }
        out.push_back(arg[i]);
        ++i;
    }
    out.push_back('"');
}

std::string& arg_add(std::string& cmd, std::string_view arg) {
    if (!cmd.empty()) cmd.push_back(' ');
    quote_arg(cmd, arg);
    return cmd;
}

std::string_view arg_add(sb& cmd, std::string_view arg) {
    std::string piece;
    if (cmd.len > 0) piece.push_back(' ');
    quote_arg(piece, arg);
    sb_addn(cmd, piece.data(), piece.size());
    return cmd.view();
}

std::string cmd_line_text(const std::vector<std::string>& args) {
    std::string cmd;
    for (const auto& a : args) arg_add(cmd, a);
    return cmd;
}

// ---- environment ------------------------------------------------------------

// The name of "NAME=value". Windows keeps per-drive folders as "=C:=C:\x",
// so the '=' that ends the name is searched from the second character.
static std::string_view env_name(std::string_view entry) {
    // For "=C:=C:\x" the search finds position 3, so the name is "=C:". An entry with no such '='
    // is all name.
    size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

static bool ascii_ieq(char a, char b) {
    // Folding by range keeps the locale out of the comparison, which toupper would bring in.
    if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
    return a == b;
}

// Windows folds case only for the comparison; non-ASCII letters compare
// exactly (no variable name we look for has one).
static bool name_eq(std::string_view a, std::string_view b, bool fold) {
    // Equal lengths let the loop index both, and keep INCLUDEX from matching INCLUDE.
    if (a.size() != b.size()) return false;
    if (!fold) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (!ascii_ieq(a[i], b[i])) return false;
    return true;
}

static bool name_starts(std::string_view name, std::string_view prefix, bool fold) {
    return name.size() >= prefix.size() && name_eq(name.substr(0, prefix.size()), prefix, fold);
}

bool env_needed(const std::vector<std::string>& extra, const std::string& path_prefix, EnvMode mode) {
    // In the one case that gives false, make_env would copy the parent's entries unchanged.
    return !extra.empty() || !path_prefix.empty() || mode != ENV_INHERIT;
}

std::vector<std::string> make_env(const std::vector<std::string>& parent,
                                  const std::vector<std::string>& extra,
                                  const std::string& path_prefix, EnvMode mode,
                                  const EnvRules& rules) {
    const bool fold = rules.fold_case;
    const bool prefixed = !path_prefix.empty();
    // Views into extra, which stays unchanged for the whole call.
    std::vector<std::string_view> extra_names;
    bool extra_path = false;
    for (const auto& e : extra) {
        // The last loop repeats this test; if the two differed, an inherited variable could be
        // dropped with nothing in its place.
        if (e.find('=', 1) == std::string::npos) continue;
        std::string_view n = env_name(e);
        extra_names.push_back(n);
        if (name_eq(n, "PATH", fold)) extra_path = true;
    }

    std::vector<std::string> out;
    out.reserve(parent.size() + extra.size());
    for (const auto& p : parent) {
        std::string_view name = env_name(p);
        // The game reads its environment through Wine on Linux too, which
        // folds case: duskmoor_window would reach it as DUSKMOOR_WINDOW.
        if (mode == ENV_CLEAN_GAME && name_starts(name, "DUSKMOOR_", true)) continue;
        if (mode == ENV_CLEAN || mode == ENV_CLEAN_GAME) {
            bool drop = false;
            for (const char* d : ENV_DROP)
                if (name_eq(name, d, fold)) { drop = true; break; }
            if (drop) continue;
        }
        bool replaced = false;
        for (std::string_view n : extra_names)
            if (name_eq(name, n, fold)) { replaced = true; break; }
        // The size test means there is an '=' to step over; substr would throw without it. The
        // name is respelled: "Path=C:\old" becomes "PATH=C:\tc\bin;C:\old".
        if (prefixed && !extra_path && name_eq(name, "PATH", fold) && p.size() > name.size()) {
            std::string_view old = std::string_view(p).substr(name.size() + 1);
            std::string v = "PATH=" + path_prefix;
            v.push_back(rules.list_sep);
            v.append(mode == ENV_INHERIT ? std::string(old) : rules.system_path);
            out.push_back(std::move(v));
            continue;
        }
        // An inherited PATH that an extra sets ends here too, since extra_path kept it out of the
        // branch above.
        if (replaced) continue;
        out.push_back(p);
    }
    for (const auto& e : extra) {
        if (e.find('=', 1) == std::string::npos) continue;
        std::string_view name = env_name(e);
        if (prefixed && name_eq(name, "PATH", fold)) {
            // Keeps the caller's spelling: "path=D:\mine" gives "path=C:\tc\bin;D:\mine".
            std::string v(name);
            v.push_back('=');
            v.append(path_prefix);
            v.push_back(rules.list_sep);
            v.append(std::string_view(e).substr(name.size() + 1));
            out.push_back(std::move(v));
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// ---- starting ---------------------------------------------------------------

bool child_start(Child& c, const std::vector<std::string>& args, const child_opts& o) {
    return child_sys_start(c, args, o, true);
}

bool child_start_nojob(Child& c, const std::vector<std::string>& args, const std::string& folder) {
    return child_sys_start(c, args, {.folder = folder, .want_pipe = true}, false);
}
