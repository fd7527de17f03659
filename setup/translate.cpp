/*
 * Turns two input programs into C by running two Python scripts in turn, and skips both while a
 * stamp file shows that nothing changed. The stamp is a digest over the translator's folder tree,
 * the two input digests and the configuration. It is deleted before the scripts start and written
 * last, so a failed run leaves none and the next call translates again. Each script's output is
 * captured in a file and then copied into the run log.
 */
#include "setup/translate.h"

#include <algorithm>

#include "common/cache_clear.h"
#include "common/child.h"
#include "common/sys.h"
#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"

int64_t g_translate_timeout_ms = 900'000;

// ---- the translator's digest ---------------------------------------------------

static void add_entry(sha256_ctx& h, const std::string& rel, const std::string& hex) {
    // The extra byte is the NUL that c_str() guarantees; it ends the path, so that path and digest
    // text cannot run together.
    sha256_update(h, reinterpret_cast<const uint8_t*>(rel.c_str()), rel.size() + 1);
    sha256_update(h, reinterpret_cast<const uint8_t*>(hex.data()), hex.size());
}

// Works with paths relative to root, so the digest does not depend on where the tree stands.
// Entries go in as dir_list orders them, and another order would give another digest. An empty
// folder, or one that can't be listed, adds nothing.
void hash_tree_add(sha256_ctx& h, const std::string& root, const std::string& relative) {
    const std::string folder = relative.empty() ? root : path_join(root, relative);
    std::optional<std::vector<dir_item>> items = dir_list(folder);
    if (!items) return;
    for (const dir_item& e : *items) {
        if (e.name == "__pycache__") continue;
        const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
        const std::string path = path_join(folder, e.name);
        if (e.kind == entry_kind::dir) {
            hash_tree_add(h, root, rel);
        } else if (e.kind == entry_kind::link) {
            // Never followed, so a link back up the tree cannot loop.
            std::string target = link_target(path).value_or("");
            add_entry(h, rel, sha256_mem(target.data(), target.size()));
        } else if (std::string hex; sha256_file(path, hex) == 0) {
            add_entry(h, rel, hex);
        }
    }
}

std::string hash_tree(const std::string& root) {
    sha256_ctx h;
    if (sha256_init(h) != 0) return std::string();
    hash_tree_add(h, root, "");
    std::string hex;
    sha256_final(h, hex);
    return hex;
}

std::string translate_stamp(const std::string& tree_sha, const std::string& boot_sha, const std::string& drv_sha,
                            const std::string& config) {
    std::string text = xprintf("translator %s|boot %s|drv %s", tree_sha.c_str(), boot_sha.c_str(), drv_sha.c_str());
    if (!config.empty()) text += "|config " + config;
    return sha256_mem(text.data(), text.size());
}

// ---- running a tool ------------------------------------------------------------

// Writes [from, to) of the file to the log, in pieces.
static void log_span(FILE* f, int64_t from, int64_t to) {
    if (fseek(f, long(from), SEEK_SET) != 0) return;
    std::vector<char> buf(1 << 16);
    while (from < to) {
        size_t want = size_t(std::min<int64_t>(int64_t(buf.size()), to - from));
        size_t got = fread(buf.data(), 1, want, f);
        if (got == 0) return;
        log_raw(std::string_view(buf.data(), got));
        from += int64_t(got);
    }
}

// The offset just past the first line feed at or after at (or end).
static int64_t next_line(FILE* f, int64_t at, int64_t end) {
    if (fseek(f, long(at), SEEK_SET) != 0) return end;
    for (int c; at < end && (c = fgetc(f)) != EOF;) {
        ++at;
        if (c == '\n') return at;
    }
    return end;
}

void log_capture(const std::string& path, int64_t limit) {
    file_ptr f(ufopen(path, "rb"));
    if (!f) return;
    const int64_t size = file_size_u(path);
    if (size <= 0) return;
    int64_t head_end = size, tail_start = size;
    if (size > 2 * limit) {
        // With limit 1000 and size 5000 the searches start at 1000 and 4000. If no line feed lies
        // between those offsets, both stop at the same place and the whole file is logged without
        // a gap line.
        head_end = next_line(f.get(), limit, size);
        tail_start = next_line(f.get(), size - limit, size);
        if (tail_start < head_end) tail_start = head_end;
    }
    log_span(f.get(), 0, head_end);
    if (tail_start > head_end) {
        log_raw(xprintf("... (%lld bytes of output left out) ...\n", (long long)(tail_start - head_end)));
        log_span(f.get(), tail_start, size);
    }
    // Ends an unfinished last line, so that the next log entry starts on its own line.
    if (fseek(f.get(), long(size - 1), SEEK_SET) == 0 && fgetc(f.get()) != '\n') log_raw("\n");
}

int run_logged(const std::vector<std::string>& args, const std::string& folder,
               const std::vector<std::string>& extra_env, const std::string& path_prefix, int64_t timeout_ms) {
    log_raw("+ " + cmd_line_text(args) + "\n");
    const std::string capture = path_join(G.work, "child-output.tmp");
    // The capture has the same name for each tool, so a leftover goes first and two runs must not
    // overlap.
    remove_file_u(capture);
    Child c;
    if (!child_start(c, args, {.folder = folder, .extra_env = extra_env, .path_prefix = path_prefix,
                               .env_mode = ENV_CLEAN, .log_path = capture}))
        return -1;
    int code = 1;
    if (!child_wait(c, timeout_ms, &code)) {
        // The second wait has no limit: the killed child must have ended before its capture is
        // read. RUN_KILLED then replaces whatever code it ended with.
        child_kill(c);
        child_wait(c, CHILD_INFINITE, &code);
        code = RUN_KILLED;
        logf_("killed after %lld s (time limit)", (long long)(timeout_ms / 1000));
    }
    child_close(c);
    log_capture(capture);
    remove_file_u(capture);
    return code;
}

// ---- translate -----------------------------------------------------------------

static outcome work_is_ours() {
    if (path_exists(path_join(G.work, CC_WORK_MARKER))) return outcome::success();
    return oc_error("%s holds files that setup did not create: choose another --cache folder", G.work.c_str());
}

// The script path is relative, so the tool must run in the translator's folder. Because -I makes
// Python ignore PYTHON* variables, UTF-8 mode and writing no byte code are asked for by flags.
static std::vector<std::string> python_args(const std::string& python, const std::string& script) {
    return {python, "-I", "-X", "utf8", "-B", path_join("recomp", script)};
}

static bool nonempty_file(const std::string& path) { return file_size_u(path) > 0; }

static bool has_c_file(const std::string& folder) {
    std::optional<std::vector<dir_item>> items = dir_list(folder);
    if (!items) return false;
    for (const dir_item& e : *items)
        if (e.kind == entry_kind::file && e.name.size() > 2 && e.name.ends_with(".c"))
            return true;
    return false;
}

outcome translate(const std::string& boot_sha, const std::string& drv_sha) {
    const std::string python = path_join(path_join(G.exe_dir, "python"), exe_name("python"));
    if (!path_exists(python)) return oc_error("the bundled Python is missing (%s)", python.c_str());
    const std::string tdir = path_join(G.exe_dir, "translator");
    const std::string stamp = translate_stamp(hash_tree(tdir), boot_sha, drv_sha, g_game_config);
    const std::string stamp_path = path_join(G.work, "gen.stamp");
    const std::string gen = path_join(G.work, "gen"), gen_new = path_join(G.work, "gen.new");
    const std::string arm7x = path_join(G.work, "arm7x");
    const std::string driver_c = path_join(arm7x, "arm7x_driver.c");

    std::optional<std::string> old = read_all(stamp_path);
    // Only the first 64 characters count, the length of a SHA-256 in hex, so a line end after the
    // stamp does no harm. The outputs are checked too, since the stamp can outlive them.
    if (old && old->size() >= 64 && old->compare(0, 64, stamp) == 0 && path_exists(driver_c) && path_is_dir(gen)) {
        progress(0.45, "Game code already translated");
        return outcome::success();
    }
    progress(0.33, "Translating the game's program to C");
    TRY(work_is_ours());
    // The stamp goes first, so that it cannot vouch for half-replaced outputs after a failure. The
    // old driver file and gen.new go too, because the checks after each script would accept
    // leftovers as new output. The old gen stays until both scripts have succeeded.
    remove_file_u(stamp_path);
    remove_file_u(driver_c);
    rm_rf(gen_new);

    const std::vector<std::string> env = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONUTF8=1"};
    std::vector<std::string> args = python_args(python, "recomp.py");
    args.push_back(path_join(G.work, "1ST_READ.BIN"));
    args.push_back(gen_new);
    if (!g_game_config.empty()) {
        args.push_back("--game");
        args.push_back(g_game_config);
    }
    const double t0 = now_seconds();
    // A script can exit with 0 and write nothing, so its output is checked as well. The codes for
    // not started and killed are non-zero and fail here too.
    if (run_logged(args, tdir, env, "", g_translate_timeout_ms) != 0 || !has_c_file(gen_new))
        return oc_error("translating the game failed (see logs%csetup.log)", PATH_SEP);
    logf_("translate: %.1f s", now_seconds() - t0);

    progress(0.43, "Translating the sound driver");
    mkdir_p(arm7x);
    // Looked up in tdir, where the tool runs; for the configuration "d2" it is
    // config/d2/arm7_entries.txt.
    const std::string entries = g_game_config.empty()
                                    ? path_join("config", "arm7_entries.txt")
                                    : path_join(path_join("config", g_game_config), "arm7_entries.txt");
    args = python_args(python, "arm7_recomp.py");
    for (const std::string& a : {std::string("--drv"), path_join(G.work, KEEP_NAMES[1]), std::string("--entries"),
                                 entries, std::string("--out"), driver_c})
        args.push_back(a);
    if (run_logged(args, tdir, env, "", g_translate_timeout_ms) != 0 || !nonempty_file(driver_c))
        return oc_error("translating the sound driver failed (see logs%csetup.log)", PATH_SEP);

    // Should the move fail after this removal, gen is gone, but so is the stamp, and the next call
    // starts over.
    rm_rf(gen);
    if (move_replace(gen_new, gen, 20) != 0) return oc_error("cannot move %s", gen_new.c_str());
    // The translation is complete by now, so a failed write costs a repeat and is no error.
    if (write_atomic(stamp_path, stamp.data(), stamp.size()) != 0)
        logf_("cannot write %s; the next run translates again", stamp_path.c_str());
    return outcome::success();
}
