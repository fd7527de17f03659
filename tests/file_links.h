// Links for tests, made the way a user makes them. On Linux with symlink; on
// Windows with CreateSymbolicLinkW, and where that makes nothing (Wine
// reports success and makes no link) with ln -s on the Unix side. Wine shows
// such a link to a folder as a reparse point and one to a file as a plain
// file, and its delete calls act on the target of both.
#pragma once

#include <string>

#include "common/util.h"
#include "tests/run_program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test_links {

#ifdef _WIN32
// The Unix path of a path on Wine's Z: drive, where the tests' folders are.
inline std::string unix_form(std::string p) {
    if (p.size() > 2 && p[1] == ':') p = p.substr(2);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Wine neither waits for a Unix program nor passes back its exit code, so
// its effect is awaited.
inline bool await_exists(const std::string& path, bool present) {
    for (int i = 0; i < 100; ++i) {
        if (path_exists(path) == present) return true;
        Sleep(20);
    }
    return false;
}
#endif

// A symbolic link at link to target (which must exist).
inline bool make_link(const std::string& target, const std::string& link, bool folder) {
#ifdef _WIN32
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    CreateSymbolicLinkW(u2w(link).c_str(), u2w(target).c_str(), flags);
    if (path_exists(link)) return true;
    run_options o;
    o.args = {"-s", unix_form(target), unix_form(link)};
    run_program(host_path("/bin/ln"), o);
    return await_exists(link, true);
#else
    (void)folder;
    return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// Removes a link made by make_link, never its target.
inline void drop_link(const std::string& link) {
#ifdef _WIN32
    if (link_test(link) == LINK_SHOWN) {
        rm_rf(link);
        return;
    }
    if (!path_exists(link)) return;
    run_options o;
    o.args = {"-f", unix_form(link)};
    run_program(host_path("/bin/rm"), o);
    await_exists(link, false);
#else
    unlink(link.c_str());
#endif
}

}  // namespace test_links
