// Shared by the identification and verification tests: the images the
// fixture steps made (setup/discid_tests.cmake), a release manifest set up
// in G, and standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "tests/run_program.h"

inline std::string fixture_env(const char* name) {
    const char* d = getenv(name);
    if (!d || !*d) {
        ADD_FAILURE() << name << " is not set: run the setup tests through ctest";
        return std::string();
    }
    return host_path(d);
}
inline std::string discid_dir() { return fixture_env("TUNDREL_DISCID_FIXTURES"); }
inline std::string iso_dir() { return fixture_env("TUNDREL_ISO_FIXTURES"); }

inline std::string set_gdi(int n) {
    std::string stem = xprintf("d2 (Disc %d)", n);
    return path_join(path_join(discid_dir(), "set/gdi/" + stem), stem + ".gdi");
}
inline std::string set_chd(int n) { return path_join(discid_dir(), xprintf("set/chd/d2 (Disc %d).chd", n)); }
inline std::string disc1_gdi() { return path_join(iso_dir(), "maker/gdi/d2 (Disc 1)/d2 (Disc 1).gdi"); }

inline void use_expected(const std::string& text) {
    G.expected = json_parse(text);
    ASSERT_TRUE(G.expected) << text;
}

// Standard output of the output functions, while it lives.
struct captured_stdout {
    FILE* f = tmpfile();
    FILE* saved = g_stdout;
    captured_stdout() { g_stdout = f; }
    ~captured_stdout() {
        g_stdout = saved;
        fclose(f);
    }
    std::string text() {
        fflush(f);
        rewind(f);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }
};
