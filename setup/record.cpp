// The build record (<out>/build.json) and the one key of tundrel.ini that
// setup writes.
#include "setup/record.h"

#include <cmath>
#include <ctime>
#include <optional>
#include <utility>

#include "common/sys.h"
#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"

// Indexed by disc number, hence the extra element. Only entries from 2 up are filled and written
// here; the first disc's data is in BuildInfo.
SetRec g_setrec[SET_MAX + 1];

std::string build_json_path() { return path_join(G.out, "build.json"); }
std::string data_dir() { return path_join(G.out, "data"); }
// Disc 2 gives <out>/data/d2-disc2.gwd. The record holds the bare file name, so add_set and
// write_build spell the same pattern again and must change along with this one.
std::string data_file_path(int disc) { return path_join(data_dir(), xprintf("d2-disc%d.gwd", disc)); }

// ---- writing ---------------------------------------------------------------

// The set entries, each on one line. Discs this run did not touch keep what
// the earlier record said (read_build put it into g_setrec).
static void add_set(sb& b) {
    // Keeps n within g_setrec and g_set, however large the count is.
    int total = g_set_total > SET_MAX ? SET_MAX : g_set_total;
    // With fewer than two discs the record has no "set" member at all. The text added below starts
    // with a comma because it follows game_data_size.
    if (total < 2) return;
    sb_add(b, ",\n  \"set\": [");
    for (int n = 2; n <= total; ++n) {
        const SetRec& r = g_setrec[n];
        // A disc named in this run wins over the recorded one; the other fields come from g_setrec
        // either way.
        const std::string& disc = g_set[n].empty() ? r.disc : g_set[n];
        if (n > 2) sb_add(b, ",");
        sb_printf(b, "\n    {\"number\": %d, \"disc\": ", n);
        json_esc(b, disc);
        sb_add(b, ", \"game_data\": ");
        // An empty name is how the record says "not installed": read_set sets installed from
        // whether this text is empty.
        json_esc(b, r.installed ? xprintf("d2-disc%d.gwd", n) : std::string());
        sb_add(b, ", \"game_data_sha256\": ");
        json_esc(b, r.sha);
        // Printed without decimals, so count_of reads a whole number back. A double holds each
        // whole number up to 2^53 exactly, which is also the limit there.
        sb_printf(b, ", \"game_data_size\": %.0f, \"game_data_mtime\": ", double(r.size));
        json_esc(b, r.mtime);
        sb_add(b, ", \"disc_fingerprint\": ");
        json_esc(b, r.fingerprint);
        sb_add(b, ", \"manifest\": ");
        json_esc(b, r.manifest);
        sb_add(b, "}");
    }
    sb_add(b, "\n  ]");
}

// Version and mode come from G, not from r, and the official digest is looked up anew, so a record
// read earlier and written again describes the present run in those members.
outcome write_build(const BuildInfo& r) {
    const char* mode = G.fast ? "fast" : "lto";
    // The expected digests are keyed by toolchain and mode: toolchain "abc" in a fast build looks
    // up "abc/fast".
    std::string key = r.toolchain + "/" + mode;
    const char* off = json_str(json_get(G.expected.get(), "exe_sha256"), key);
    std::string official = off ? off : "";
    // Without an expected digest the answer is null, not false, since nothing was compared. The
    // comparison ignores case, as hex digits may be written either way.
    const char* matches = official.empty() ? "null" : ascii_ieq(r.exe_sha256, official) ? "true" : "false";
    // The digest alone decides this, and with it the file name, the size and the wording of the
    // log line.
    bool installed = !r.game_data_sha256.empty();

    // Every text goes through the escaper, the digests too: as_before copies
    // them from a file that may have been edited.
    sb b;
    sb_add(b, "{\n  \"format\": 1,\n  \"version\": ");
    json_esc(b, G.version);
    sb_add(b, ",\n  \"mode\": ");
    json_esc(b, mode);
    sb_add(b, ",\n  \"toolchain\": ");
    json_esc(b, r.toolchain);
    sb_add(b, ",\n  \"exe_sha256\": ");
    json_esc(b, r.exe_sha256);
    sb_add(b, ",\n  \"official_exe_sha256\": ");
    json_esc(b, official);
    sb_printf(b, ",\n  \"exe_matches_official\": %s,\n  \"boot_sha256\": ", matches);
    json_esc(b, r.boot_sha256);
    sb_add(b, ",\n  \"disc\": ");
    json_esc(b, r.disc);
    sb_add(b, ",\n  \"disc_kind\": ");
    json_esc(b, r.disc_kind);
    sb_add(b, ",\n  \"disc_fingerprint\": ");
    json_esc(b, r.disc_fingerprint);
    sb_add(b, ",\n  \"manifest\": ");
    json_esc(b, r.manifest);
    sb_add(b, ",\n  \"boot_check\": ");
    json_esc(b, r.boot_check);
    sb_add(b, ",\n  \"game_data\": ");
    json_esc(b, installed ? "d2-disc1.gwd" : "");
    sb_add(b, ",\n  \"game_data_sha256\": ");
    json_esc(b, r.game_data_sha256);
    // A size of -1, which read_build gives for a missing or unusable number, is written as 0.
    sb_printf(b, ",\n  \"game_data_size\": %lld", installed && r.game_data_size > 0 ? (long long)r.game_data_size : 0LL);
    add_set(b);
    // Left out when false; read_build takes a missing member as false.
    if (r.launcher) sb_add(b, ",\n  \"launcher\": true");
    sb_printf(b, ",\n  \"built\": \"%s\"\n}\n", utc_time_text(int64_t(time(nullptr))).c_str());

    std::string path = build_json_path();
    if (write_atomic(path, b.buf, size_t(b.len)) != 0) return oc_error("cannot write %s", path.c_str());
    logf_("build.json written (%s %s, %s)", G.version.c_str(), mode,
          installed ? "game data installed" : "disc read in place");
    return outcome::success();
}

// Writes a record obtained from read_build again. A disc it already names is kept, and the disc
// argument only fills an empty one.
outcome write_build_as_before(BuildInfo b, const std::string& disc) {
    if (b.disc.empty()) b.disc = disc;
    return write_build(b);
}

// ---- reading ---------------------------------------------------------------

static std::string text_of(const json* o, const char* name) {
    // A missing member and one of another type both give an empty text. The type matters for the
    // entries of "set", which wrong_type does not look into.
    const json* m = json_get(o, name);
    return m && m->kind == JSON_STRING ? m->string : std::string();
}

// A whole number from 0 to 2^53 (where a double stops being exact), else -1.
static int64_t count_of(const json* o, const char* name) {
    const json* m = json_get(o, name);
    if (!m || m->kind != JSON_NUMBER) return -1;
    double x = m->number;
    // So 0 and 4096 pass, while 1.5, -3 and 1e300 give -1. The range is checked before the cast
    // because converting a double that does not fit in an int64_t is undefined.
    if (!std::isfinite(x) || x < 0 || x > 9007199254740992.0 || x != std::floor(x)) return -1;
    return int64_t(x);
}

// Works entry by entry: one without a usable number is skipped and the rest still count, unlike a
// wrong type at the top level, which rejects the whole record.
static void read_set(const json* set) {
    if (!set || set->kind != JSON_ARRAY) return;
    for (const json& e : set->children) {
        if (e.kind != JSON_OBJECT) continue;
        const json* num = json_get(&e, "number");
        if (!num || num->kind != JSON_NUMBER) continue;
        double x = num->number;
        // Written as a negated range so that NaN fails too, and tested before x becomes an index.
        // 2.5 is in range but is turned away by the floor test.
        if (!(x >= 2 && x <= SET_MAX) || x != std::floor(x)) continue;
        SetRec& r = g_setrec[int(x)];
        if (r.recorded) continue;   // a repeated number: the first entry counts
        r.recorded = true;
        const char* gd = json_str(&e, "game_data");
        r.installed = gd && *gd;
        r.sha = text_of(&e, "game_data_sha256");
        int64_t size = count_of(&e, "game_data_size");
        // An unusable size becomes 0 here, whereas the first disc's game_data_size keeps the -1.
        r.size = size < 0 ? 0 : size;
        r.mtime = text_of(&e, "game_data_mtime");
        r.fingerprint = text_of(&e, "disc_fingerprint");
        r.manifest = text_of(&e, "manifest");
        r.disc = text_of(&e, "disc");
    }
}

// The first member of the record's own whose value has the wrong type, or
// null: such a record was not written by setup and is not relied on.
static const char* wrong_type(const json* o) {
    // A member that is absent passes, so a record with fewer members is still read. One that
    // write_build starts to write needs its name in the list for its type, or it goes unchecked.
    static const char* const TEXTS[] = {"version", "mode", "toolchain", "exe_sha256", "official_exe_sha256",
                                        "boot_sha256", "disc", "disc_kind", "disc_fingerprint", "manifest",
                                        "boot_check", "game_data", "game_data_sha256", "built"};
    for (const char* name : TEXTS)
        if (const json* m = json_get(o, name); m && m->kind != JSON_STRING) return name;
    for (const char* name : {"format", "game_data_size"})
        if (const json* m = json_get(o, name); m && m->kind != JSON_NUMBER) return name;
    if (const json* m = json_get(o, "launcher"); m && m->kind != JSON_BOOL) return "launcher";
    // Null is allowed because write_build writes it when there is no official digest to compare
    // with.
    if (const json* m = json_get(o, "exe_matches_official"); m && m->kind != JSON_BOOL && m->kind != JSON_NULL)
        return "exe_matches_official";
    if (const json* m = json_get(o, "set"); m && m->kind != JSON_ARRAY) return "set";
    return nullptr;
}

// Fills b and g_setrec together. Both are cleared first, so each early return leaves them empty,
// with the reason in the log and no error for the caller. It has to run before write_build if the
// discs this run does not touch are to keep their entries.
void read_build(BuildInfo& b) {
    b = BuildInfo{};
    for (SetRec& r : g_setrec) r = SetRec{};
    std::string path = build_json_path();
    std::optional<std::string> text = read_all(path);
    if (!text) {
        // Tells a first run, where no record is normal, from a record that exists but cannot be
        // opened.
        logf_("build.json: not used (%s)", path_exists(path) ? "it cannot be read" : "there is none");
        return;
    }
    std::string err;
    std::unique_ptr<json> doc = json_parse(*text, &err);
    if (!doc) {
        logf_("build.json: not used (%s)", err.c_str());
        return;
    }
    if (doc->kind != JSON_OBJECT) {
        logf_("build.json: not used (not a JSON object)");
        return;
    }
    const json* o = doc.get();
    if (const char* bad = wrong_type(o)) {
        logf_("build.json: not used (its \"%s\" is not of the right type)", bad);
        return;
    }
    b.version = text_of(o, "version");
    b.mode = text_of(o, "mode");
    b.toolchain = text_of(o, "toolchain");
    b.exe_sha256 = text_of(o, "exe_sha256");
    b.disc = text_of(o, "disc");
    b.disc_fingerprint = text_of(o, "disc_fingerprint");
    b.manifest = text_of(o, "manifest");
    b.boot_sha256 = text_of(o, "boot_sha256");
    b.game_data = text_of(o, "game_data");
    b.game_data_sha256 = text_of(o, "game_data_sha256");
    b.game_data_size = count_of(o, "game_data_size");
    b.boot_check = text_of(o, "boot_check");
    b.disc_kind = text_of(o, "disc_kind");
    const json* l = json_get(o, "launcher");
    b.launcher = l && l->kind == JSON_BOOL && l->boolean;
    // True for an empty text too: this tells a record that has the member from one without it,
    // while b.game_data is empty in both cases.
    b.has_game_data = json_str(o, "game_data") != nullptr;
    read_set(json_get(o, "set"));
    // Moving the pointer leaves the parsed object where it is, and b now keeps it alive. doc is
    // null from here on.
    b.doc = std::move(doc);
}

// ---- the settings file -------------------------------------------------------

static std::string tundrel_ini() { return path_join(G.out, "tundrel.ini"); }
static std::string duskmoor_ini() { return path_join(G.out, "duskmoor.ini"); }

// When neither file exists the answer is still tundrel.ini, so the caller must expect a path that
// cannot be opened.
std::string ini_to_read() {
    if (path_exists(tundrel_ini())) return tundrel_ini();
    if (path_exists(duskmoor_ini())) return duskmoor_ini();
    return tundrel_ini();
}

// 1 when the line (without its line feed) sets update_check.
static bool sets_update_check(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    static constexpr std::string_view KEY = "update_check";
    // i is at most line.size(), so the subtraction cannot wrap. The length test also keeps a blank
    // or short line from being compared.
    if (line.size() - i < KEY.size() || !ascii_ieq(line.substr(i, KEY.size()), KEY)) return false;
    i += KEY.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The equals sign must follow the key, with only blanks between: "  Update_Check = 1" counts,
    // but "update_checks=1" does not, nor does a line starting with ";".
    return i < line.size() && line[i] == '=';
}

// Start and end (past its line feed) of the first line that sets the key;
// npos when none does.
static std::pair<size_t, size_t> key_line(const std::string& text) {
    // A byte-order mark (editors write one) belongs to no line: it stays
    // where it is, and the key on the first line after it still counts.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // In "a=1\nupdate_check=0\nb=2" the first line spans 0 to 4 and does not match; the second
    // gives {4, 19}. A last line without a line feed ends at text.size(), so end is past start on
    // each pass and the loop finishes.
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        if (sets_update_check(std::string_view(text).substr(start, end - start))) return {start, end};
        start = end;
    }
    return {std::string::npos, std::string::npos};
}

// A file that is missing or cannot be read gives false, the same as one without the key.
bool ini_has(const std::string& path) {
    std::optional<std::string> text = read_all(path);
    return text && key_line(*text).first != std::string::npos;
}

// Replaces the first line that sets the key, line feed included, and leaves the other bytes as
// they are. With value 1, "a=1\nupdate_check=0\nb=2" becomes "a=1\nupdate_check = 1\r\nb=2". Any
// value other than 0 is written as 1.
std::string ini_set_update_check(const std::string& text, int value) {
    std::string line = xprintf("%s = %s\r\n", "update_check", value ? "1" : "0");
    auto [start, end] = key_line(text);
    if (start != std::string::npos) return text.substr(0, start) + line + text.substr(end);
    std::string out = text;
    // Ends an unfinished last line first, or "a=1" would turn into "a=1update_check = 1". An empty
    // text gets no blank line in front.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out + line;
}

// Copies at most once: an existing tundrel.ini is never replaced, and duskmoor.ini stays where it
// is.
void take_first_ini() {
    std::string to = tundrel_ini(), from = duskmoor_ini();
    if (path_exists(to) || !path_exists(from)) return;
    // Read and written (flushed) by us, then moved into place, so tundrel.ini
    // is never a partial copy.
    std::string part = to + ".new";
    std::optional<std::string> text = read_all(from);
    // The steps run in this order and stop at the first failure. As tundrel.ini does not exist
    // then, a later call tries the copy again.
    if (!text || write_all(part, text->data(), text->size()) != 0 || move_replace(part, to, 10) != 0) {
        remove_file_u(part);
        say("note: the settings in %s could not be copied", from.c_str());
        return;
    }
    logf_("settings: duskmoor.ini copied to tundrel.ini");
}

// Failures are only told to the user with say; there is no outcome, so the caller goes on either
// way.
void write_update_check() {
    // -1 means no choice was made: neither settings file is touched, not even for the copy.
    if (G.update_check == -1) return;
    // Has to come before the look at tundrel.ini below, so that the key joins the copied settings
    // instead of starting a new file.
    take_first_ini();
    std::string path = tundrel_ini();
    std::string text;
    if (path_exists(path)) {
        std::optional<std::string> old = read_all(path);
        if (!old) {
            // Writing a one-line file here would throw the user's settings away.
            say("note: %s cannot be read, so update_check was not written into it; make the file readable "
                "and run setup again to set it",
                path.c_str());
            return;
        }
        text = std::move(*old);
    } else if (path_exists(duskmoor_ini())) {
        // The old settings could not be copied (said above); a new tundrel.ini
        // would hide them from the game for good.
        say("note: could not write update_check into %s", path.c_str());
        return;
    }
    // With neither file present, text is still empty here and the new tundrel.ini holds just this
    // one line.
    std::string updated = ini_set_update_check(text, G.update_check);
    if (write_atomic(path, updated.data(), updated.size()) != 0) {
        say("note: could not write update_check into %s", path.c_str());
        return;
    }
    logf_("tundrel.ini: update_check = %d", G.update_check);
}
