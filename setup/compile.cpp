/*
 * Builds Tundrel.exe from the C sources in the work folder and keeps the objects in a cache, each
 * named by a digest of its inputs. compile_and_link gathers the inputs, makes one job per source,
 * compiles in parallel those whose object is absent or damaged, then links and drops old objects.
 * compile_plan and compile_jobs run the planning and the compiling on their own. The sources, the
 * headers and the settings in G must be final before planning, since the keys are taken from them
 * at that moment. The job list passes through all stages and is sorted anew by two of them.
 */
#include "setup/compile.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/cache_clear.h"
#include "common/child.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "common/util.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/translate.h"

// Limit for one compiler, counted from its own start: 15 minutes.
int64_t g_compile_timeout_ms = 900'000;
// Limit for the whole link: 30 minutes.
int64_t g_link_timeout_ms = 1'800'000;

// link_rsp names the same four files by hand, so a change here needs one there.
static const char* const RT_FILES[] = {"libkelvo_main.a", "libkelvo.a", "libgame_overlay.a", "game_manifest.o"};

// Largest first, so that a long compile does not start last and run alone at the end. The name
// settles ties and keeps the order the same from run to run.
bool cmp_cjob(const cjob& a, const cjob& b) { return a.size != b.size ? a.size > b.size : a.rel < b.rel; }
bool cmp_cjob_name(const cjob& a, const cjob& b) { return a.rel < b.rel; }

// Serves twice: start_job runs the result, and add_job hashes it with placeholder paths. A changed
// flag therefore changes every key and compiles everything again. -Igen is relative, so the
// command must run in G.work.
void compile_cmd(std::vector<std::string>& cmd, const std::string& compiler, const std::string& runtime_include,
                 const std::optional<std::string>& profile, const std::string& source, const std::string& object) {
    cmd.push_back(compiler);
    for (const char* a : {"-Igen", "-isystem"}) cmd.push_back(a);
    cmd.push_back(runtime_include);
    // Some of these affect results, not just warnings: -ffp-contract=off stops a multiply and an
    // add from being fused into one rounding, and -frounding-math stops the compiler from assuming
    // the default rounding mode.
    for (const char* a : {"-D_CRT_SECURE_NO_WARNINGS", "-O2", "-DNDEBUG", "-std=c11", "-fno-strict-aliasing",
                          "-ffp-contract=off", "-frounding-math", "-Wno-unused-label", "-Wno-unused-variable",
                          "-Wno-unused-but-set-variable", "-Wno-unused-function", "-Wno-overriding-option",
                          "-ffile-compilation-dir=."})
        cmd.push_back(a);
    if (profile) {
        cmd.push_back("-fprofile-instr-use=" + *profile);
        for (const char* a : {"-Wno-profile-instr-unprofiled", "-Wno-profile-instr-out-of-date", "-Wno-backend-plugin"})
            cmd.push_back(a);
    }
    // With this flag the objects are LLVM bitcode, without it COFF, which is why obj_looks_whole
    // accepts both. The link has to be given the flag as well.
    if (!G.fast) cmd.push_back("-flto=thin");
    for (const std::string& a : {std::string("-c"), source, std::string("-o"), object}) cmd.push_back(a);
}

// A plain text search, not a CMake parser: it takes what lies between the name and the next ")"
// and drops the quotes, so set(X "a b") gives a b. The space at the end of the needle keeps a name
// from matching a longer one. A missing name gives an empty string.
std::string cmake_set(std::string_view text, std::string_view name) {
    const std::string needle = "set(" + std::string(name) + " ";
    size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::string();
    at += needle.size();
    size_t end = text.find(')', at);
    if (end == std::string_view::npos) return std::string();
    std::string v;
    for (char c : text.substr(at, end - at))
        if (c != '"') v += c;
    return v;
}

// Looks at the first four bytes only, which rules out an empty or zero-filled file. Half-written
// output is kept away by finish_job, which gives an object its final name only after the compiler
// succeeded.
bool obj_looks_whole(const std::string& path) {
    file_ptr f(ufopen(path, "rb"));
    uint8_t m[4] = {};
    if (!f || fread(m, 1, 4, f.get()) != 4) return false;
    static const uint8_t MAGICS[][4] = {
        {0x64, 0x86, 0, 0},         // x86-64 COFF (machine only)
        {0x00, 0x00, 0xFF, 0xFF},   // big-object COFF
        {'B', 'C', 0xC0, 0xDE},     // LLVM bitcode
        {0xDE, 0xC0, 0x17, 0x0B},   // LLVM bitcode in its wrapper
    };
    // The first entry is compared by two bytes, because the next two in a COFF header are the
    // section count and vary. It has to stay first.
    for (size_t i = 0; i < std::size(MAGICS); ++i)
        if (memcmp(m, MAGICS[i], i == 0 ? 2 : 4) == 0) return true;
    return false;
}

// strchr also finds the terminating zero of its list, so a zero byte in s separates words too.
// Blanks at the end give no empty word.
static std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && strchr(" \t\r\n", s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !strchr(" \t\r\n", s[j])) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// ---- the object keys -------------------------------------------------------------

// Every file below gen but the top-level sources, by relative name.
static void add_gen_headers(sha256_ctx& h, const std::string& root, const std::string& rel) {
    const std::string folder = rel.empty() ? root : path_join(root, rel);
    std::optional<std::vector<dir_item>> items = dir_list(folder);
    if (!items) return;
    // The digest depends on the order in which dir_list returns the items.
    for (const dir_item& e : *items) {
        // Joined with "/" and not with path_join, so the hashed name does not depend on the
        // platform's separator.
        const std::string name = rel.empty() ? e.name : rel + "/" + e.name;
        if (e.kind == entry_kind::dir) {
            add_gen_headers(h, root, name);
            continue;
        }
        // A top-level source is hashed into its own key by add_job. Counted here as well, a change
        // in one would compile all of them again. A .c file in a subfolder does count here.
        if (e.kind != entry_kind::file || (rel.empty() && e.name.ends_with(".c"))) continue;
        std::string hex;
        if (sha256_file(path_join(folder, e.name), hex) != 0) continue;
        // The extra byte is the terminating zero, which marks where the name ends and the digest
        // begins.
        sha256_update(h, reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1);
        sha256_update(h, reinterpret_cast<const uint8_t*>(hex.data()), hex.size());
    }
}

static std::string digest_text(const std::string& text) { return sha256_mem(text.data(), text.size()); }

// "none" cannot equal a hex digest, so a file that appears later changes the key.
static std::string file_digest_or_none(const std::string& path) {
    std::string hex;
    return sha256_file(path, hex) == 0 ? hex : std::string("none");
}

// What all jobs of a run have in common; base is the digest of it that goes into every key.
struct build_inputs {
    std::string runtime, rt_include, prebuilt, objdir;
    std::optional<std::string> profile;
    std::string base;
};

// Reads the disk when called, so gen must be complete by then.
static build_inputs inputs_for(const toolchain_result& tc) {
    build_inputs in;
    in.runtime = path_join(G.exe_dir, "runtime");
    in.rt_include = path_join(in.runtime, "include");
    in.prebuilt = path_join(in.runtime, "kelvo_prebuilt.cmake");
    in.objdir = path_join(G.cache, "obj");
    const std::string prof = path_join(G.exe_dir, "game.profdata");
    if (path_exists(prof)) in.profile = prof;

    // The runtime's headers and its .cmake file count here, its libraries do not: those only
    // matter to the link, which is done on every run.
    const std::string rt = digest_text(
        xprintf("include %s|prebuilt %s", hash_tree(in.rt_include).c_str(), file_digest_or_none(in.prebuilt).c_str()));
    sha256_ctx h;
    std::string genh;
    if (sha256_init(h) == 0) {
        add_gen_headers(h, path_join(G.work, "gen"), "");
        sha256_final(h, genh);
    }
    const std::string profd = in.profile ? file_digest_or_none(*in.profile) : std::string("none");
    // A change in one of the five parts gives every object a new key. The toolchain counts by its
    // name, not by the contents of its files.
    in.base = digest_text(xprintf("tc %s|rt %s|genh %s|prof %s|fast %d", tc.name.c_str(), rt.c_str(), genh.c_str(),
                                  profd.c_str(), G.fast ? 1 : 0));
    return in;
}

static outcome add_job(std::vector<cjob>& jobs, const build_inputs& in, const std::string& rel) {
    const std::string src = path_join(G.work, rel);
    std::string sha;
    if (sha256_file(src, sha) != 0) return oc_error("cannot read %s", src.c_str());
    std::vector<std::string> cmd;
    // Placeholders keep the install paths out of the key, so a moved folder does not compile
    // everything again; the contents behind RT and PROF are already in base. rel stays real, so
    // two sources with equal text still get separate objects.
    compile_cmd(cmd, "clang", "RT", in.profile ? std::optional<std::string>("PROF") : std::nullopt, rel, "OBJ");
    cjob j;
    j.rel = rel;
    j.key = digest_text(xprintf("%s|%s|%s", in.base.c_str(), sha.c_str(), cmd_line_text(cmd).c_str()));
    // As the key is the file name, changed input leads to another file, and finding the name is
    // enough for a cache hit.
    j.obj = path_join(in.objdir, j.key + ".o");
    // Bytes of source, used for the order and the progress. A failed size lookup counts as 0.
    j.size = std::max<int64_t>(0, file_size_u(src));
    jobs.push_back(std::move(j));
    return outcome::success();
}

static outcome collect_jobs(const build_inputs& in, std::vector<cjob>& jobs) {
    std::optional<std::vector<dir_item>> items = dir_list(path_join(G.work, "gen"));
    if (!items) return oc_error("cannot read %s", path_join(G.work, "gen").c_str());
    for (const dir_item& e : *items)
        if (e.kind == entry_kind::file && e.name.ends_with(".c")) TRY(add_job(jobs, in, path_join("gen", e.name)));
    // This source lies outside gen and is added by name; if it cannot be read, planning fails.
    return add_job(jobs, in, path_join("arm7x", "arm7x_driver.c"));
}

// ---- compiling -------------------------------------------------------------------

// The compilers run in slots: kids[i] is slot i's process (free when it has
// none), run[i] what it is doing.
struct slot_run {
    // An index into the job list, so the list must not be sorted or changed while compilers run.
    size_t job = 0;
    double started = 0;
    std::string tmp, log;
};

// kids and run have the same length and share their index. done and total count source bytes, not
// files, and total starts at 1 because report divides by it.
struct compile_state {
    std::vector<Child> kids;
    std::vector<slot_run> run;
    int64_t done = 0, total = 1;
    int running = 0, cached = 0;
    bool failed = false;
};

// Compiling fills the bar from 0.45 to 0.85: with half of the bytes done it stands at 0.65 and the
// text says 50%. The link goes on from 0.86.
static void report(compile_state& st) {
    progress(0.45 + 0.4 * double(st.done) / double(st.total), "Compiling the game (%d%%)",
             int(st.done * 100 / st.total));
}

static outcome start_job(compile_state& st, size_t slot, size_t index, const cjob& j, const build_inputs& in,
                         const toolchain_result& tc) {
    slot_run& s = st.run[slot];
    s.job = index;
    // The process id keeps two setups that share a cache from writing to the same temporary file.
    s.tmp = xprintf("%s.%lu.tmp", j.obj.c_str(), process_id());
    s.log = path_join(G.work, xprintf("compile-%d.log", int(slot)));
    // The log belongs to the slot and is used again by its next job, so an old one must go first.
    remove_file_u(s.log);
    std::vector<std::string> cmd;
    compile_cmd(cmd, path_join(path_join(tc.dir, "bin"), exe_name("x86_64-w64-mingw32-clang")), in.rt_include,
                in.profile, j.rel, s.tmp);
    log_raw("+ " + cmd_line_text(cmd) + "\n");
    // The folder must be G.work, since the source and -Igen are given relative to it.
    if (!child_start(st.kids[slot], cmd,
                     {.folder = G.work, .path_prefix = path_join(tc.dir, "bin"), .env_mode = ENV_CLEAN,
                      .log_path = s.log}))
        return oc_error("cannot start the compiler");
    s.started = now_seconds();
    ++st.running;
    return outcome::success();
}

static void finish_job(compile_state& st, size_t slot, const std::vector<cjob>& jobs) {
    slot_run& s = st.run[slot];
    const cjob& j = jobs[s.job];
    // Starts as a failure, so a code that is never filled in does not pass for success.
    int code = 1;
    child_wait(st.kids[slot], 0, &code);
    child_close(st.kids[slot]);
    --st.running;
    if (code != 0) {
        log_raw(xprintf("compile %s failed (%lu):\n", j.rel.c_str(), (unsigned long)code));
        log_capture(s.log);
        st.failed = true;
        remove_file_u(s.tmp);
    } else if (move_replace(s.tmp, j.obj, 20) != 0) {
        logf_("cannot move %s to %s", s.tmp.c_str(), j.obj.c_str());
        st.failed = true;
    }
    remove_file_u(s.log);
    // Failed jobs count as done too; the bar measures work that is over.
    st.done += j.size;
    report(st);
}

// Kills the compilers that ran past their limit; they end as failed compiles.
static void kill_overdue(compile_state& st) {
    for (size_t i = 0; i < st.kids.size(); ++i)
        if (!st.kids[i].is_free() && (now_seconds() - st.run[i].started) * 1000 >= double(g_compile_timeout_ms)) {
            // The slot stays taken here. A later wait_one sees the process end and lets finish_job
            // clean up.
            child_kill(st.kids[i]);
            logf_("killed after %lld s (time limit)", (long long)(g_compile_timeout_ms / 1000));
        }
}

// Waits for the first compiler to end (or the first limit) and finishes its job.
static outcome wait_one(compile_state& st, const std::vector<cjob>& jobs) {
    double first = now_seconds();
    for (size_t i = 0; i < st.kids.size(); ++i)
        if (!st.kids[i].is_free()) first = std::min(first, st.run[i].started);
    // Time until the oldest compiler reaches its limit: with 900'000 ms allowed and 60 s gone,
    // 840'000 are left. If it is already overdue the wait is 0, not negative.
    const int64_t left = std::max<int64_t>(0, g_compile_timeout_ms - int64_t((now_seconds() - first) * 1000));
    child_waited w = child_wait_any(st.kids, left);
    if (w.outcome == CW_FAILED) {
        // The caller returns at once on this error, so nobody else would end or close the
        // remaining compilers.
        for (Child& c : st.kids)
            if (!c.is_free()) {
                child_kill(c);
                child_close(c);
            }
        return oc_error("internal: waiting for the compilers failed (error %lu)", w.error);
    }
    if (w.outcome == CW_TIMEOUT) kill_overdue(st);
    else finish_job(st, size_t(w.slot), jobs);
    return outcome::success();
}

static outcome compile_all(std::vector<cjob>& jobs, const build_inputs& in, const toolchain_result& tc) {
    const double t0 = now_seconds();
    if (mkdir_p(in.objdir) != 0) return oc_error("cannot create %s", in.objdir.c_str());
    compile_state st;
    // "--jobs nope" arrives as 0 and still gets one slot.
    const size_t slots = size_t(std::clamp(G.jobs, 1, CHILD_WAIT_MAX));
    st.kids.resize(slots);
    st.run.resize(slots);
    int64_t total = 0;
    for (const cjob& j : jobs) total += j.size;
    st.total = total > 0 ? total : 1;
    std::sort(jobs.begin(), jobs.end(), cmp_cjob);
    progress(0.45, "Compiling the game");

    size_t next = 0;
    for (;;) {
        // Fills every free slot before waiting. A cached object takes no slot, so a fully cached
        // run starts no compiler. After a failure nothing new starts, but the running compilers
        // finish and their good objects stay for the next run.
        while (!st.failed && st.running < int(slots) && next < jobs.size()) {
            const cjob& j = jobs[next];
            if (path_exists(j.obj)) {
                if (obj_looks_whole(j.obj)) {
                    ++st.cached;
                    st.done += j.size;
                    ++next;
                    continue;
                }
                logf_("object cache: %s is damaged; compiling %s again", j.obj.c_str(), j.rel.c_str());
                remove_file_u(j.obj);
            }
            // Ends within the list because running is below the number of slots.
            size_t free_slot = 0;
            while (!st.kids[free_slot].is_free()) ++free_slot;
            TRY(start_job(st, free_slot, next, j, in, tc));
            ++next;
        }
        if (st.running == 0) break;
        TRY(wait_one(st, jobs));
    }
    if (st.failed) return oc_error("compiling the game failed (see logs%csetup.log)", PATH_SEP);
    logf_("compile: %d files (%d from the cache) in %.1f s, -j%d", int(jobs.size()), st.cached, now_seconds() - t0,
          int(slots));
    return outcome::success();
}

// ---- linking ---------------------------------------------------------------------

// The icon's resource object; true when it was made.
static bool make_icon_object(const toolchain_result& tc) {
    const std::string dir = path_join(G.work, "icon");
    if (!path_exists(path_join(dir, "duskmoor.ico"))) return false;
    const std::string obj = path_join(dir, "duskmoor_icon.o");
    // With the old object gone, finding one afterwards proves that this run made it.
    remove_file_u(obj);
    static const char RC[] = "101 ICON \"duskmoor.ico\"\n";
    // Stays -2 in the log when the .rc file could not even be written.
    int rc = -2;
    if (write_atomic(path_join(dir, "duskmoor_icon.rc"), RC, sizeof RC - 1) == 0) {
        const std::string bin = path_join(tc.dir, "bin");
        rc = run_logged({path_join(bin, exe_name("x86_64-w64-mingw32-windres")), "--no-preprocess", "-O", "coff", "-i",
                         "duskmoor_icon.rc", "-o", "duskmoor_icon.o"},
                        dir, {}, bin, 300'000);
        if (rc == 0 && path_exists(obj)) {
            logf_("icon: embedded (resource 101)");
            return true;
        }
    }
    logf_("icon: not used (the resource compiler failed: %d); the game gets the default icon", rc);
    say("note: the game's icon could not be made; the game gets the default icon (see logs%csetup.log)", PATH_SEP);
    return false;
}

// Paths are relative to G.work, where the linker runs. The order counts for GNU-style linkers: an
// archive comes after the objects that need it, and system libraries after the archive that uses
// them.
static std::string link_rsp(const std::vector<cjob>& jobs, bool icon, const std::string& prebuilt) {
    std::string t;
    for (const cjob& j : jobs) t += "\"../obj/" + j.key + ".o\"\n";
    t += "\"rt/game_manifest.o\"\n\"rt/libkelvo_main.a\"\n\"rt/libkelvo.a\"\n";
    if (icon) t += "\"icon/duskmoor_icon.o\"\n";
    for (const std::string& w : words(cmake_set(prebuilt, "KELVO_PREBUILT_SYSLIBS"))) t += "-l" + w + "\n";
    t += "\"rt/libgame_overlay.a\"\n";
    for (const std::string& w : words(cmake_set(prebuilt, "KELVO_PREBUILT_OVERLAY_SYSLIBS"))) t += "-l" + w + "\n";
    return t;
}

// Keeps only what this build linked. As --fast is part of the key, switching it drops the other
// mode's objects. Files without an object's name are left alone.
static void prune_objects(const std::string& objdir, const std::vector<cjob>& jobs) {
    std::set<std::string> keep;
    for (const cjob& j : jobs) keep.insert(j.key + ".o");
    int removed = 0;
    for (const dir_item& e : dir_list(objdir).value_or(std::vector<dir_item>{}))
        if (e.kind == entry_kind::file && cc_is_obj_name(e.name) && !keep.count(e.name) &&
            remove_file_u(path_join(objdir, e.name)) == 0)
            ++removed;
    if (removed) logf_("object cache: %d old object(s) removed", removed);
}

static outcome link(std::vector<cjob>& jobs, const build_inputs& in, const toolchain_result& tc) {
    progress(0.86, "Linking");
    std::optional<std::string> prebuilt = read_all(in.prebuilt);
    if (!prebuilt) return oc_error("the prebuilt runtime is missing (%s)", in.prebuilt.c_str());
    // compile_all left the jobs sorted by size; by name, the link order no longer shifts when a
    // source grows.
    std::sort(jobs.begin(), jobs.end(), cmp_cjob_name);

    const std::string rt = path_join(G.work, "rt");
    // The result can be ignored, as the copies below fail if the folder is not there.
    mkdir_p(rt);
    for (const char* f : RT_FILES) {
        const std::string from = path_join(path_join(in.runtime, "lib"), f), to = path_join(rt, f);
        if (copy_file_u(from, to) != 0) return oc_error("cannot copy %s to %s", from.c_str(), to.c_str());
    }
    const bool icon = make_icon_object(tc);
    const std::string rsp = path_join(G.work, "link.rsp");
    const std::string text = link_rsp(jobs, icon, *prebuilt);
    if (write_atomic(rsp, text.data(), text.size()) != 0) return oc_error("cannot write %s", rsp.c_str());
    // link_rsp writes ../obj/ into its lines, which is right only when the cache's obj folder is a
    // sibling of G.work.
    if (!ascii_ieq(path_abs(path_join(path_join(G.work, ".."), "obj")), path_abs(in.objdir)))
        return oc_error("internal: the object cache %s is not next to the work folder %s", in.objdir.c_str(),
                        G.work.c_str());

    const std::string bin = path_join(tc.dir, "bin");
    std::vector<std::string> cmd = {path_join(bin, exe_name("x86_64-w64-mingw32-clang++")), "-O2", "-static",
                                    "-Wl,--no-insert-timestamp"};
    // Needed when either side may be bitcode: a --fast build has plain objects but still links
    // with LTO if the prebuilt runtime says ON.
    const bool lto = !G.fast || cmake_set(*prebuilt, "KELVO_PREBUILT_LTO") == "ON";
    if (lto) {
        cmd.push_back("-flto=thin");
        cmd.push_back(xprintf("-Wl,--thinlto-jobs=%d", std::clamp(G.jobs, 1, 64)));
    }
    for (const char* a : {"@link.rsp", "-o", "Tundrel.exe"}) cmd.push_back(a);
    const std::string exe = path_join(G.work, "Tundrel.exe");
    remove_file_u(exe);
    const double t0 = now_seconds();
    if (run_logged(cmd, G.work, {}, bin, g_link_timeout_ms) != 0 || !path_exists(exe))
        return oc_error("linking the game failed (see logs%csetup.log)", PATH_SEP);
    logf_("link: %.1f s (%s)", now_seconds() - t0, lto ? "ThinLTO" : "no LTO");
    // Only after a good link, so a failed build keeps the older objects.
    prune_objects(in.objdir, jobs);
    return outcome::success();
}

outcome compile_plan(const toolchain_result& tc, std::vector<cjob>& jobs) {
    jobs.clear();
    return collect_jobs(inputs_for(tc), jobs);
}

// The keys come from compile_plan, so the inputs must not change between the two calls. The list
// comes back sorted by size.
outcome compile_jobs(std::vector<cjob>& jobs, const toolchain_result& tc) {
    return compile_all(jobs, inputs_for(tc), tc);
}

// exe_path does not choose the output, it is only checked against the one place where link writes.
// The inputs are gathered once, so keys and commands rest on the same state.
outcome compile_and_link(const std::string& exe_path, const toolchain_result& tc) {
    if (!ascii_ieq(path_abs(exe_path), path_abs(path_join(G.work, "Tundrel.exe"))))
        return oc_error("internal: link output %s", exe_path.c_str());
    build_inputs in = inputs_for(tc);
    std::vector<cjob> jobs;
    TRY(collect_jobs(in, jobs));
    TRY(compile_all(jobs, in, tc));
    return link(jobs, in, tc);
}
