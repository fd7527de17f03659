/*
 * Checks disc images against the release named in the manifest (G.expected) and finds the images
 * of a game that comes on several discs. Images are judged by their IP.BIN header, not by their
 * file names. set_find empties and fills g_set from the paths in g_given: images first, then
 * folders, then the folders nearby. A filled slot is not replaced during a search, so the search
 * order decides between two images of one disc. set_say reports what set_find left in g_set and
 * g_set_total, so it has to run afterwards.
 */
#include "setup/discset.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/sha256.h"
#include "disc/ipbin.h"
#include "setup/output.h"
#include "setup/settings.h"

// Slots are indexed by disc number from 1, hence the extra element; an empty string means that
// disc has not been found. A total of 1 stands for a game that is not a set.
int g_set_total = 1;
std::string g_set[SET_MAX + 1];

static const json* expected_disc() { return json_get(G.expected.get(), "disc"); }
// Null when the manifest lacks the key, which callers take as nothing to compare.
static const char* expected_text(const char* key) { return json_str(expected_disc(), key); }

// Product and version against the manifest; an absent key matches.
static bool same_release(const disc_ip& ip) {
    const char* p = expected_text("product");
    const char* v = expected_text("version");
    return (!p || ip.product_number == p) && (!v || ip.version == v);
}

// Checks one open image in the order product, version, device, and the first mismatch decides the
// message. It neither reads nor changes the set tables.
outcome identify(discimg* img) {
    disc_ip ip;
    std::string err;
    if (disc_read_ip(img, ip, err) != 0) {
        utf8_cut(err, 1199);
        return oc_wrong_disc("%s", err.c_str());
    }
    // Logged before the comparisons, so the log shows the header of a refused disc too.
    logf_("IP.BIN: %s | %s | %s | %s | area %s | %s", ip.hardware_id.c_str(), ip.product_number.c_str(),
          ip.version.c_str(), ip.release_date.c_str(), ip.area_symbols.c_str(), ip.title.c_str());
    const char* product = expected_text("product");
    const char* version = expected_text("version");
    const char* device = expected_text("device");
    if (product && ip.product_number != product)
        return oc_wrong_disc("This disc is %s (%s %s), not %s for Dreamcast (USA, %s %s). Tundrel needs an image of "
                             "the USA disc.",
                             ip.title.empty() ? "another game" : ip.title.c_str(), ip.product_number.c_str(),
                             ip.version.c_str(), g_game_name.c_str(), product, version ? version : "");
    if (version && ip.version != version)
        return oc_wrong_disc("This is %s %s %s; Tundrel needs the USA release %s %s.", g_game_name.c_str(),
                             ip.product_number.c_str(), ip.version.c_str(), product ? product : "", version);
    // The wanted device text may stand anywhere in the header field, so other text before it does
    // not matter. An absent or empty key skips the check.
    if (device && *device && ip.device_info.find(device) == std::string::npos) {
        // The message shows the field from "GD-ROM" on: "1234 GD-ROM2/4" is shown as "GD-ROM2/4".
        size_t at = ip.device_info.find("GD-ROM");
        std::string have = at != std::string::npos ? ip.device_info.substr(at)
                           : ip.device_info.empty()   ? std::string("another disc")
                                                      : ip.device_info;
        return oc_wrong_disc("This is %s %s, but the setup needs %s %s: choose the image of %s.", g_game_name.c_str(),
                             have.c_str(), g_game_name.c_str(), device,
                             strchr(device, '/') ? "that disc of the set" : "that disc");
    }
    say("Disc: %s %s %s (%s image)", ip.title.c_str(), ip.product_number.c_str(), ip.version.c_str(),
        discimg_kind(img));
    return outcome::success();
}

// False when either the open or the header read fails, with the reason in err.
static bool read_header(const std::string& path, disc_ip& ip, std::string& err) {
    discimg_ptr img = discimg_open(path, err);
    return img && disc_read_ip(img.get(), ip, err) == 0;
}

// An unreadable image and another release both give false. The disc number is not compared, so
// each disc of a set passes if it shares the product and version.
bool is_our_disc(const std::string& path) {
    disc_ip ip;
    std::string err;
    return read_header(path, ip, err) && same_release(ip);
}

// Reads "GD-ROM2/4" as disc 2 with a count of 4. The text must have at least nine characters from
// "GD-ROM" on, and both digits must be 1 to 9. Otherwise the result is 0 and count is left
// untouched.
int disc_number(const std::string& device, int* count) {
    size_t at = device.find("GD-ROM");
    if (at == std::string::npos || device.size() < at + 9) return 0;
    char n = device[at + 6], slash = device[at + 7], m = device[at + 8];
    if (n < '1' || n > '9' || slash != '/' || m < '1' || m > '9') return 0;
    if (count) *count = m - '0';
    return n - '0';
}

// Returns the disc number, or -2 for an unreadable image, 0 for another release and -1 for the
// right release without a disc number. err is written only with -2, and both pointers may be null.
int set_number_err(const std::string& path, int* count, std::string* err) {
    disc_ip ip;
    std::string e;
    if (!read_header(path, ip, e)) {
        if (err) *err = e;
        return -2;
    }
    if (!same_release(ip)) return 0;
    int n = disc_number(ip.device_info, count);
    return n ? n : -1;
}

// Overwrites the slot without a check: callers make sure that n is at most SET_MAX and that the
// slot is empty.
static void place(int n, int m, const std::string& path) {
    g_set[n] = path_abs(path);
    logf_("disc set: disc %d of %d is %s", n, m, g_set[n].c_str());
}

// Paths are UTF-8 here. A std::filesystem::path made from a plain char string would be read in the
// system code page on Windows, so the bytes go through u8string.
static std::filesystem::path fs_path(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
static std::string fs_name(const std::filesystem::path& p) {
    std::u8string u = p.filename().u8string();
    return std::string(u.begin(), u.end());
}

struct dir_entry {
    std::string name;
    bool is_dir;
};
// The folder's entries by name (the system's listing order differs between
// file systems; a fixed order keeps the choice between two images of the
// same disc the same everywhere).
static std::vector<dir_entry> list_dir(const std::string& folder) {
    std::vector<dir_entry> out;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be opened gives an empty list, and
    // an error midway keeps the entries read so far.
    std::filesystem::directory_iterator it(fs_path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read counts as a file and does
        // not end the walk.
        std::error_code e2;
        out.push_back({fs_name(it->path()), it->is_directory(e2)});
    }
    std::sort(out.begin(), out.end(), [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    return out;
}

// Looks only at slots 1 to g_set_total, so the total must be set first.
static bool set_missing() {
    for (int n = 1; n <= g_set_total; ++n)
        if (g_set[n].empty()) return true;
    return false;
}

// Fills empty slots from the images directly in this folder. Unreadable images and other releases
// are skipped without a message, unlike images the user named.
void set_scan_dir(const std::string& folder) {
    std::vector<dir_entry> entries = list_dir(folder);
    // The type outranks the name: if a.chd and z.gdi both hold disc 1, z.gdi is placed because all
    // .gdi files are tried first.
    for (const char* ext : {".gdi", ".chd", ".cue"}) {
        for (const dir_entry& e : entries) {
            if (e.is_dir || !ascii_iends_with(e.name, ext)) continue;
            std::string path = path_join(folder, e.name);
            disc_ip ip;
            std::string err;
            if (!read_header(path, ip, err) || !same_release(ip)) continue;
            int m = 0;
            int n = disc_number(ip.device_info, &m);
            // disc_number can return up to 9, so the upper bound keeps the index inside the table.
            if (n >= 1 && n <= SET_MAX && g_set[n].empty()) place(n, m, path);
        }
    }
}

// Gives the folder above, or an empty string when there is none. Trailing separators are dropped
// first, except in a drive root such as "C:\", where the separator is part of the meaning.
std::string set_parent_folder(std::string folder) {
    while (folder.size() > 1 && path_is_sep(folder.back()) && !(folder.size() == 3 && folder[1] == ':'))
        folder.pop_back();
    // "/", "C:" and "C:\" have no parent.
    if (folder == "/" || (folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':')) return {};
    std::string p = path_dir(folder);
    // Nothing is left above a folder directly under the root, so the root separator is returned; a
    // bare relative name has no parent to give.
    if (p.empty()) return path_is_sep(folder[0]) ? std::string(1, folder[0]) : std::string();
    // "C:" alone would mean the current folder of that drive, so the separator is added to name
    // its root.
    if (p.size() == 2 && p[1] == ':') p += '\\';
    return p;
}

// Success does not mean that the set is complete: discs that were not found leave their slots
// empty. had_data tells that installed game data can replace an image that cannot be read.
outcome set_find(bool had_data) {
    for (auto& s : g_set) s.clear();
    const json* set = json_get(G.expected.get(), "set");
    // Without a set in the manifest the game is on one disc; g_set stays empty and a second --disc
    // is refused.
    if (!set || set->kind != JSON_ARRAY || set->children.empty()) {
        g_set_total = 1;
        if (g_given.size() > 1) return oc_error("%s is on one disc: give one --disc", g_game_name.c_str());
        return outcome::success();
    }
    // The tables hold eight discs: a larger total is refused before it is kept.
    size_t total = 1 + set->children.size();
    if (total > size_t(SET_MAX)) {
        g_set_total = 1;
        return oc_error("expected.json: a set of %d discs", int(total));
    }
    g_set_total = int(total);

    // Images, then folders, each from the last given: of two images of one
    // disc the one given last is placed.
    for (auto it = g_given.rbegin(); it != g_given.rend(); ++it) {
        const std::string& p = *it;
        // Folders wait for the next loop, and a path that does not exist is passed over here
        // without an error.
        if (path_is_dir(p) || !path_exists(p)) continue;
        int m = 0;
        std::string err;
        int n = set_number_err(p, &m, &err);
        if (n == -2) {
            // Skipping the image leaves its slot open, so a later step may still find another
            // image of that disc.
            if (had_data) {
                say("The disc image %s cannot be read (%s); the installed game data stands in for it", p.c_str(),
                    err.c_str());
                continue;
            }
            return oc_wrong_disc("The disc image %s cannot be read (%s). If it is a .gdi or .cue sheet, its track "
                                 "files must be beside it (tracks missing?).",
                                 p.c_str(), err.c_str());
        }
        if (n == 0)
            return oc_wrong_disc("%s is not a disc of %s (%s): choose the images of your %s discs.", p.c_str(),
                                 g_game_name.c_str(), "USA, MK-51036 V1.000, 4 discs", g_game_name.c_str());
        if (n == -1) return oc_wrong_disc("%s has no disc number in its IP.BIN: it is not a disc of the set.", p.c_str());
        if (n <= SET_MAX && g_set[n].empty()) place(n, m, p);
    }
    // Folders come after all named images, so an image given directly wins over one that merely
    // lies in a given folder.
    for (auto it = g_given.rbegin(); it != g_given.rend(); ++it)
        if (path_is_dir(*it)) set_scan_dir(*it);

    // Last step, only while discs are missing: look around each given path, this time in the order
    // given.
    for (const std::string& p : g_given) {
        if (!set_missing()) break;
        bool is_dir = path_is_dir(p);
        std::string folder = is_dir ? path_abs(p) : path_dir(path_abs(p));
        // For an image this is the folder that holds it; a given folder has already been scanned
        // above.
        if (!is_dir) set_scan_dir(folder);
        std::string parent = set_parent_folder(folder);
        if (parent.empty()) continue;
        // Covers sets with one folder per disc: from "gdi/Disc 1" the parent "gdi" leads to
        // "gdi/Disc 2". Only images directly in those folders are seen. The starting folder is
        // scanned again too, but its discs already have their slots.
        for (const dir_entry& e : list_dir(parent)) {
            if (!set_missing()) break;
            if (e.is_dir && !e.name.empty() && e.name[0] != '.') set_scan_dir(path_join(parent, e.name));
        }
    }
    return outcome::success();
}

// Silent for a single disc. With disc 2 of two not found, the list reads "1 found, 2 MISSING".
void set_say() {
    if (g_set_total <= 1) return;
    std::string list;
    for (int n = 1; n <= g_set_total; ++n) {
        if (n > 1) list += ", ";
        list += xprintf("%d %s", n, g_set[n].empty() ? "MISSING" : "found");
    }
    say("Disc set (%d discs): %s", g_set_total, list.c_str());
}

// Raises ASCII letters only and turns backslashes into slashes; the bytes of other UTF-8
// characters lie outside a to z and stay as they are.
static std::string fold(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c -= 32;
        else if (c == '\\') c = '/';
    return s;
}

bool same_path(const std::string& a, const std::string& b) { return fold(path_abs(a)) == fold(path_abs(b)); }

// One line per file: absolute path, size and modification time. The contents are not read, which
// keeps this quick for large images.
static std::string fp_line(const std::string& path) {
    std::string abs = path_abs(path);
    return xprintf("%s|%lld|%lld\n", abs.c_str(), (long long)file_size_u(abs), (long long)file_mtime_u(abs));
}

// Covers the given path and then the files the image reports, so a track whose size or time
// changes gives a new fingerprint even if the sheet is unchanged. Moving the image changes it too,
// since the paths are part of the text.
std::string disc_fingerprint(discimg* img, const std::string& path) {
    std::string text = fp_line(path);
    for (int i = 0; i < discimg_file_count(img); ++i)
        if (const std::string* f = discimg_file_path(img, i)) text += fp_line(*f);
    return sha256_mem(text.data(), text.size());
}
