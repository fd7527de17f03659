// The helpers of test_util.h (in a _test file, so that only test programs
// link them).
#include "frontend/test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <cstdlib>
#endif

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/inst_sys.h"
#include "tests/run_program.h"

// Builds the files, links and environment settings that tests run on, and reduces a folder tree to
// one line that can be compared before and after. put_size goes through put_file, and a failed
// ASSERT there ends the helper but not the test that called it. Links and environment variables
// have two implementations: under Wine links are made and dropped by the host's own ln and rm on
// Unix paths, natively by direct calls. tree_digest collects its lines through the recursive
// digest_into.
std::string P(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c == '\\') c = PATH_SEP;
    return r;
}

void put_file(const std::string& path, std::string_view text) {
    ASSERT_EQ(mkdir_p(path_dir(path)), 0) << path;
    ASSERT_EQ(write_all(path, text.data(), text.size()), 0) << path;
}

void put_size(const std::string& path, size_t bytes) {
    std::string t(bytes, '\0');
    // The letters depend on the size as well as the position: 3 bytes give "dkr". Two sizes
    // therefore differ from the first byte on, unless they lie a multiple of 26 apart.
    for (size_t i = 0; i < bytes; ++i) t[i] = char('a' + (i * 7 + bytes) % 26);
    put_file(path, t);
}

#ifdef _WIN32
std::string unix_path_of(const std::string& path) {
    using fn = char* (*)(const wchar_t*);
    // The function is looked up at run time because Wine's kernel32 has it and Windows' does not;
    // on Windows the path is returned as it came.
    auto f = reinterpret_cast<fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!f) return path;
    char* u = f(u2w(path).c_str());
    if (!u) return path;
    std::string r = u;
    // The name was allocated on the process heap by the callee and is freed here, after r has its
    // copy.
    HeapFree(GetProcessHeap(), 0, u);
    return r;
}

bool make_dir_link(const std::string& target, const std::string& link) {
    run_options o;
    o.args = {"-s", unix_path_of(target), unix_path_of(link)};
    run_program(host_path("/bin/ln"), o);
    // Wine neither waits for a Unix program nor passes back its exit code.
    for (int i = 0; i < 100 && inst_sys_kind(link) != IK_LINK; ++i) Sleep(20);
    return inst_sys_kind(link) == IK_LINK;
}

void drop_link(const std::string& link) {
    run_options o;
    o.args = {"-f", unix_path_of(link)};
    run_program(host_path("/bin/rm"), o);
    for (int i = 0; i < 100 && inst_sys_kind(link) != IK_NONE; ++i) Sleep(20);
}

// old is read through the member name, since n has been moved from; name must stay declared before
// old. A null value removes the variable.
scoped_env::scoped_env(std::string n, const std::optional<std::string>& value) : name(std::move(n)), old(env_get(name)) {
    SetEnvironmentVariableW(u2w(name).c_str(), value ? u2w(*value).c_str() : nullptr);
}
scoped_env::~scoped_env() { SetEnvironmentVariableW(u2w(name).c_str(), old ? u2w(*old).c_str() : nullptr); }
#else
std::string unix_path_of(const std::string& path) { return path; }

bool make_dir_link(const std::string& target, const std::string& link) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

void drop_link(const std::string& link) { unlink(link.c_str()); }

scoped_env::scoped_env(std::string n, const std::optional<std::string>& value) : name(std::move(n)), old(env_get(name)) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}
scoped_env::~scoped_env() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
}
#endif

static void digest_into(const std::string& dir, const std::string& rel, std::string& out) {
    std::vector<inst_entry> es;
    inst_sys_list(dir, es);
    // Sorted by name, so that the digest does not depend on the order in which the system lists a
    // folder.
    std::sort(es.begin(), es.end(), [](const inst_entry& a, const inst_entry& b) { return a.name < b.name; });
    for (const auto& e : es) {
        std::string r = rel.empty() ? e.name : rel + "/" + e.name;
        std::string p = path_join(dir, e.name);
        if (e.kind == IK_DIR) {
            out += "d " + r + "\n";
            digest_into(p, r, out);
        } else if (e.kind == IK_FILE) {
            std::string hex;
            sha256_file(p, hex);
            out += "f " + r + " " + hex + "\n";
        } else {
            // A link is noted by its path and not followed, so a change behind it does not change
            // the digest.
            out += "l " + r + "\n";
        }
    }
}

std::string tree_digest(const std::string& dir) {
    std::string t;
    digest_into(dir, "", t);
    // The count is the number of lines: a folder holding one subfolder with one file gives "(2
    // entries)".
    return sha256_mem(t.data(), t.size()) + " (" + std::to_string(std::count(t.begin(), t.end(), '\n')) + " entries)";
}
