// What happens to the build cache after a run.
#include "common/cache_clear.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/setup.h"
#include "setup/toolchain.h"

// The toolchain folder the cache may hold is named after the pinned
// toolchain, never after a custom one found this run.
static std::string pinned_toolchain_name() {
    const json* expected = G.expected.get();
    std::unique_ptr<json> own;
    if (!expected) {
        if (auto text = read_all(path_join(G.exe_dir, "expected.json"))) own = json_parse(*text);
        expected = own.get();
    }
    tc_pin pin;
    if (!tc_pin_from(expected, pin).ok() || pin.name.empty()) return TC_DEFAULT_NAME;
    return pin.name;
}

void finish_cache() {
    const std::string name = pinned_toolchain_name();
    const std::vector<std::string> extra = {G.out, G.exe_dir};
    // The refusal comes first: a refused cache sizes as nothing to clear,
    // yet it may hold setup's files, and the user asked or is told.
    const auto refusal = cc_refusal_env(G.cache, extra);
    const char* cache = G.cache.c_str();
    if (refusal && G.cache_choice == 1) {
        say("note: the setup files in %s were not removed: %s", cache, refusal->c_str());
        return;
    }
    const int64_t size = refusal ? cc_size_kept(G.cache, name) : cc_size(G.cache, name, extra);
    if (size <= 0) {
        logf_("setup files in %s: none to clear", cache);
        return;
    }
    const std::string sz = cc_format_size(size);
    auto keep = [&] {
        say("Setup files kept: %s in %s (the game does not need them; tundrel-setup --clear-cache-only "
            "--out <game folder> removes them)",
            sz.c_str(), cache);
    };
    if (G.cache_choice == 2 || refusal) return keep();
    if (G.cache_choice == 0) {
        // interactive() is false for launchers, release tooling, updates and
        // runs without a console: those keep the files.
        if (!interactive()) return keep();
        std::string q = xprintf(
            "Free %s of setup files in %s? The game does not need them; a later update or rebuild would "
            "download the compiler again (about 86 MB) and take about a minute longer.",
            sz.c_str(), cache);
        if (!ask_yes_no(q.c_str(), 0)) return keep();
    }

    cc_summary s;
    int rc = cc_clear(G.cache, name, G.cache_is_ours, [](const char* line) { cc_log(line); }, &s, extra);
    if (rc < 0) {
        say("note: the setup files in %s were not removed: %s", cache,
            cc_refusal_env(G.cache, extra).value_or("clearing was refused").c_str());
        return;
    }
    logf_("cache: %lld bytes freed, %d entries removed, %d could not be removed, %d not setup's (%lld bytes left)",
          (long long)s.freed, s.removed, s.failed, s.not_ours, (long long)s.left_bytes);
    const std::string freed = cc_format_size(s.freed);
    if (s.failed == 0) {
        say("Setup files: %s freed in %s", freed.c_str(), cache);
    } else {
        say("Setup files: %s freed; %d item(s) could not be removed (in use?), %s left in %s (see "
            "logs%csetup.log). The game is installed and does not need them.",
            freed.c_str(), s.failed, cc_format_size(s.left_bytes).c_str(), cache, PATH_SEP);
    }
}
