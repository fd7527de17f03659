// Shared by the identification and verification tests: the images the
// fixture steps made (setup/discid_tests.cmake), a release manifest set up
// in G, and standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/verify.h"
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

// The manifest's file list of an image, as JSON text.
inline std::string manifest_files(const std::string& image) {
    std::string out, err;
    EXPECT_EQ(manifest_of(image, out, err), 0) << image << ": " << err;
    size_t at = out.find("\"files\": ");
    if (at == std::string::npos) return "[]";
    return out.substr(at + 9, out.rfind(']') - at - 8);
}

// A release manifest for disc 1 alone, or for the whole set; extra members
// (JSON text, each with its leading comma) go at its end.
inline std::string expected_for(const std::vector<std::string>& discs, const std::string& extra = "") {
    std::string text = "{\"version\": \"1.0\", \"disc\": {\"product\": \"MK-51036\", \"version\": \"V1.000\"}, \"files\": " +
                       manifest_files(discs[0]);
    if (discs.size() > 1) {
        text += ", \"set\": [";
        for (size_t i = 1; i < discs.size(); ++i)
            text += xprintf("%s{\"number\": %d, \"files\": %s}", i > 1 ? ", " : "", int(i + 1),
                            manifest_files(discs[i]).c_str());
        text += "]";
    }
    return text + extra + "}";
}
