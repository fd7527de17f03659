#include "setup/toolchain.h"

#include <cctype>

#include "common/cache_clear.h"
#include "common/download.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/zip.h"

// Where the release's assets live by default: settings of the release.
static const char TC_HOST[] = "https://github.com";
static const char TC_OWNER[] = "tundrel";
static const char* const TC_REPOS[] = {"Tundrel", "grimwell-toolchain"};

static const char ZIP_PREFIX[] = "llvm-mingw-x64/";
static const char DOWNLOAD_LINE[] = "Downloading the compiler (about 86 MB, once)";
// The archive is about 86 MB; keep some room beside it.
static constexpr int64_t DOWNLOAD_NEED = 100'000'000;

double g_tc_stall_s = 60;
int64_t g_tc_max_bytes = TC_MAX_DOWNLOAD;

static std::string compiler_rel() {
    return path_join("bin", exe_name("x86_64-w64-mingw32-clang"));
}

static std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

static bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit((unsigned char)c)) return false;
    return true;
}

// The name becomes a folder and file name in the cache: one plain name only.
static bool plain_name(std::string_view s) {
    if (s.empty() || s.size() > 128 || s == "." || s.find("..") != std::string_view::npos) return false;
    for (char c : s)
        if (!std::isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
    return true;
}

static std::string default_url(const std::string& name, const char* repo) {
    return xprintf("%s/%s/%s/releases/download/%s/%s.zip", TC_HOST, TC_OWNER, repo, name.c_str(),
                   name.c_str());
}

outcome tc_pin_from(const json* expected, tc_pin& pin) {
    pin = tc_pin{TC_DEFAULT_NAME, "", {}};
    const json* t = expected ? json_get(expected, "toolchain") : nullptr;
    if (t && t->kind != JSON_OBJECT) return oc_error("expected.json's \"toolchain\" is not an object");
    if (t) {
        if (const char* n = json_str(t, "name")) pin.name = n;
        if (const char* d = json_str(t, "sha256")) pin.sha256 = lower(d);
        if (const json* u = json_get(t, "urls")) {
            if (u->kind != JSON_ARRAY)
                return oc_error("expected.json's toolchain \"urls\" is not a list of addresses");
            for (const json& e : u->children) {
                if (e.kind != JSON_STRING)
                    return oc_error("expected.json's toolchain \"urls\" is not a list of addresses");
                pin.urls.push_back(e.string);
            }
        }
    }
    if (!plain_name(pin.name))
        return oc_error("expected.json's toolchain name %s is not a plain folder name", pin.name.c_str());
    if (!pin.sha256.empty() && !is_hex64(pin.sha256))
        return oc_error("expected.json's toolchain sha256 is not 64 hexadecimal digits");
    if (pin.urls.empty())
        for (const char* repo : TC_REPOS) pin.urls.push_back(default_url(pin.name, repo));
    for (const std::string& u : pin.urls)
        if (!dl_address_ok(u))
            return oc_error("expected.json's toolchain address %s is not an http or https address",
                            dl_redact(u).c_str());
    return outcome::success();
}

static bool device_name(std::string_view comp) {
    std::string_view base = comp.substr(0, comp.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (ascii_ieq(base, d)) return true;
    if (base.size() == 4 && (ascii_ieq(base.substr(0, 3), "COM") || ascii_ieq(base.substr(0, 3), "LPT")) &&
        base[3] >= '1' && base[3] <= '9')
        return true;
    return false;
}

std::string tc_entry_path(std::string_view name) {
    if (name.substr(0, sizeof ZIP_PREFIX - 1) == ZIP_PREFIX) name.remove_prefix(sizeof ZIP_PREFIX - 1);
    if (name.empty() || name.find("..") != std::string_view::npos) return "";
    if (path_is_sep(name[0]) || name.find(':') != std::string_view::npos) return "";
    std::string rel;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = name.size();
        std::string_view comp = name.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        for (char c : comp)
            if ((unsigned char)c < 0x20) return "";
        if (device_name(comp)) return "";
        if (!rel.empty()) rel += PATH_SEP;
        rel += comp;
    }
    return rel;
}

std::string tc_custom_identity(const std::string& folder) {
    std::string text;
    for (const char* p : {"x86_64-w64-mingw32-clang", "clang", "ld.lld", "lld"}) {
        std::string prog = exe_name(p), hex;
        if (sha256_file(path_join(path_join(folder, "bin"), prog), hex) != 0) continue;
        text += prog + " " + hex + "\n";
    }
    return xprintf("custom-%.16s", sha256_mem(text.data(), text.size()).c_str());
}

static std::string size_text(int64_t bytes) { return cc_format_size(bytes); }

static outcome check_space(const std::string& where, int64_t need, const char* what) {
    int64_t free = free_bytes(where);
    if (free < 0 || free >= need) return outcome::success();
    return oc_error("There is not enough free space on the drive of %s to %s (%s needed, %s free). "
                    "Free some space there and try again.",
                    where.c_str(), what, size_text(need).c_str(), size_text(free).c_str());
}

static std::string download_failed(const std::string& url, uint32_t code, const tc_pin& pin) {
    return xprintf("The compiler could not be downloaded from %s (error 0x%08lX). Check the internet "
                   "connection and try again, or pass --toolchain <folder or zip> with %s.",
                   dl_redact(url).c_str(), (unsigned long)code, pin.name.c_str());
}

static dl_result fetch(const std::string& url, const std::string& part) {
    logf_("downloading %s", dl_redact(url).c_str());
    dl_options o;
    o.stall_s = g_tc_stall_s;
    o.max_bytes = g_tc_max_bytes;
    double last = now_seconds();
    o.on_progress = [&last](int64_t done, int64_t total) {
        if (total <= 0) return;
        double now = now_seconds();
        if (now - last < 0.5) return;
        last = now;
        progress(0.26, "%s (%d%%)", DOWNLOAD_LINE, int(done * 100 / total));
    };
    dl_result r = dl_file(url, part, o);
    if (!r.ok() && r.http_status) logf_("download: HTTP status %d", r.http_status);
    return r;
}

static outcome download(const tc_pin& pin, const std::string& archive, toolchain_result& tc) {
    std::vector<std::string> urls;
    if (G.has_toolchain_url) urls.push_back(G.toolchain_url);
    else urls = pin.urls;
    for (const std::string& u : urls)
        if (!dl_address_ok(u))
            return oc_error("--toolchain-url %s is not an http or https address; pass the address of "
                            "the compiler zip, or --toolchain <folder or zip>.",
                            dl_redact(u).c_str());
    TRY(check_space(path_dir(archive), DOWNLOAD_NEED, "download the compiler"));

    progress(0.26, "%s", DOWNLOAD_LINE);
    std::string part = archive + ".part";
    dl_result r;
    for (size_t i = 0; i < urls.size(); ++i) {
        if (i > 0) logf_("no compiler there (error 0x%08lX)", (unsigned long)r.code);
        r = fetch(urls[i], part);
        if (r.why == dl_fail::too_big)
            return oc_error("The download from %s is larger than %s, so it is not the compiler; pass "
                            "--toolchain <folder or zip> with %s, or another --toolchain-url.",
                            dl_redact(urls[i]).c_str(), size_text(g_tc_max_bytes).c_str(),
                            pin.name.c_str());
        if (r.ok()) break;
    }
    if (!r.ok()) return outcome::error(download_failed(urls.back(), r.code, pin));
    if (move_replace(part, archive, 5) != 0) return outcome::error(download_failed(urls.back(), 0, pin));
    tc.desc = "downloaded";
    return outcome::success();
}

static outcome unpack(const tc_pin& pin, const std::string& archive, const std::string& target) {
    std::string tmp = target + ".tmp";
    rm_rf(tmp);
    if (mkdir_p(tmp) != 0) return oc_error("cannot create %s", tmp.c_str());
    file_ptr f = ufopen(archive, "rb");
    if (!f) return oc_error("cannot open %s", archive.c_str());
    std::string why;
    std::unique_ptr<zipr> z = zipr_open(std::move(f), why);
    if (!z) return oc_error("%s is not a readable zip file", archive.c_str());
    const uint64_t n = zipr_count(*z);

    // What the entries to unpack declare; a first pass, so that a full
    // drive is told before anything is written.
    int64_t need = 1'000'000;
    zip_entry e;
    for (uint64_t i = 0; i < n; ++i) {
        if (zipr_stat(*z, i, e) != 0) return oc_error("%s: bad zip entry %u", archive.c_str(), unsigned(i));
        if (!e.is_dir && !e.is_link && !tc_entry_path(e.name).empty()) need += int64_t(e.size);
    }
    TRY(check_space(tmp, need, "unpack the compiler"));

    const std::string base = tmp + PATH_SEP;
    for (uint64_t i = 0; i < n; ++i) {
        if (zipr_stat(*z, i, e) != 0) return oc_error("%s: bad zip entry %u", archive.c_str(), unsigned(i));
        std::string_view shown = e.name;
        if (shown.substr(0, sizeof ZIP_PREFIX - 1) == ZIP_PREFIX) shown.remove_prefix(sizeof ZIP_PREFIX - 1);
        std::string rel = tc_entry_path(e.name);
        if (rel.empty() || e.is_link) {
            if (!shown.empty()) logf_("zip entry skipped: %.*s", int(shown.size()), shown.data());
            continue;
        }
        std::string dest = base + rel;
        if (e.is_dir) {
            mkdir_p(dest);
        } else {
            mkdir_p(path_dir(dest));
            file_ptr out(ufopen(dest, "wb"));
            bool good = out && zipr_extract(*z, i, out.get()) == 0;
            good = file_close(out, false) && good;
            if (!good) return oc_error("cannot unpack %.*s", int(shown.size()), shown.data());
        }
        if (i % 200 == 0)
            progress(0.27 + 0.05 * double(i) / double(n), "Unpacking the compiler (%u of %u files)",
                     unsigned(i), unsigned(n));
    }
    z.reset();

    // Written last: from here on the folder is trusted as the pinned one.
    std::string marker = path_join(tmp, TC_MARKER);
    std::string text = pin.name + "\n";
    if (write_atomic(marker, text.data(), text.size()) != 0) return oc_error("cannot write %s", marker.c_str());
    rm_rf(target);
    if (move_replace(tmp, target, 20) != 0) return oc_error("cannot move the compiler into %s", target.c_str());
    return outcome::success();
}

// The marker begins with the pinned name, and the name ends there: a folder
// marked "<name>-standin" or "<name>2" is another toolchain.
static bool marks_name(std::string_view mark, const std::string& name) {
    if (mark.substr(0, name.size()) != name) return false;
    return mark.size() == name.size() || mark[name.size()] == '\n' || mark[name.size()] == '\r';
}

outcome setup_toolchain(toolchain_result& tc) {
    tc = {};
    tc_pin pin;
    TRY(tc_pin_from(G.expected.get(), pin));
    const std::string dir = path_join(G.cache, "toolchain");
    const std::string target = path_join(dir, pin.name);
    tc.name = pin.name;

    // A folder of the user's own.
    if (G.has_toolchain && path_is_dir(G.toolchain)) {
        std::string folder = path_abs(G.toolchain);
        if (!path_exists(path_join(folder, compiler_rel())))
            return oc_error("--toolchain %s has no %s", G.toolchain.c_str(), compiler_rel().c_str());
        tc.dir = folder;
        auto mark = read_all(path_join(folder, TC_MARKER));
        if (mark && marks_name(*mark, pin.name)) {
            tc.desc = "given folder, pinned";
            logf_("compiler: %s (given, pinned)", folder.c_str());
            return outcome::success();
        }
        say("Using the compiler in %s as given (not the pinned %s: the exe hash is not compared)",
            folder.c_str(), pin.name.c_str());
        tc.name = tc_custom_identity(folder);
        tc.desc = "given folder, " + tc.name;
        return outcome::success();
    }

    // The copy unpacked by an earlier run.
    if (path_exists(path_join(target, compiler_rel())) && path_exists(path_join(target, TC_MARKER))) {
        logf_("compiler: %s (cached)", target.c_str());
        tc.dir = target;
        tc.desc = "cached";
        return outcome::success();
    }

    if (pin.sha256.empty())
        return oc_error("This release names no SHA-256 for the compiler %s, so setup cannot check an "
                        "archive of it; pass --toolchain <folder> with an unpacked copy of it.",
                        pin.name.c_str());

    const bool given = G.has_toolchain;
    std::string archive;
    if (given) {
        archive = path_abs(G.toolchain);
        tc.desc = "given archive";
    } else {
        if (mkdir_p(dir) != 0) return oc_error("cannot create %s", dir.c_str());
        archive = path_join(dir, pin.name + ".zip");
        if (path_exists(archive)) tc.desc = "archive of an earlier run";
        else TRY(download(pin, archive, tc));
    }

    progress(0.26, "Checking the compiler download");
    std::string hex;
    if (sha256_file(archive, hex) != 0) return oc_error("cannot read %s", archive.c_str());
    if (!ascii_ieq(hex, pin.sha256)) {
        if (!given) remove_file_u(archive);
        return oc_error("%s is not the pinned compiler %s (SHA-256 %s, expected %s)", archive.c_str(),
                        pin.name.c_str(), hex.c_str(), pin.sha256.c_str());
    }
    TRY(unpack(pin, archive, target));
    if (!given) remove_file_u(archive);
    tc.dir = target;
    return outcome::success();
}
