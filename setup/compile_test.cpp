// Compilation with the object cache: which inputs reach which object keys
// (nothing compiled), and real compiles with the kit's stand-in toolchain.
#include "setup/compile.h"

#include "common/child.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "setup/pipeline_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Every test starts from the same small kit: one runtime header, a cmake file naming two system
// libraries, and the driver source. The driver is a job too, so after sources(n) a plan holds n +
// 1 jobs.
struct Compile : PipelineTest {
    toolchain_result tc;
    void SetUp() override {
        PipelineTest::SetUp();
        tc.dir = fixture_env("TUNDREL_KIT_TOOLCHAIN");
        tc.name = "standin";
        // The "--fast" case below switches this to 0 and back to 1, so its undo relies on 1 being
        // the starting value.
        G.fast = 1;
        put(runtime("include/kelvo.h"), "#define KELVO 1\n");
        put(runtime("kelvo_prebuilt.cmake"), "set(KELVO_PREBUILT_SYSLIBS \"bcrypt pthread\")\n");
        put(work("arm7x/arm7x_driver.c"), "int arm7x_driver(void) { return 7; }\n");
    }
    std::string runtime(const std::string& rel) { return path_join(path_join(G.exe_dir, "runtime"), rel); }
    std::string gen(const std::string& name) { return work(path_join("gen", name)); }
    // Writes f00.c, f01.c and so on with fixed text, each with its own number in the body. Calling
    // it again restores f00.c and h.h to the same bytes, which is how the table below undoes its
    // edits.
    void sources(int n) {
        for (int i = 0; i < n; ++i)
            put(gen(xprintf("f%02d.c", i)), xprintf("#include \"h.h\"\nint f%02d(int x) { return x * %d + H; }\n", i, i));
        put(gen("h.h"), "#define H 3\n");
    }
    // Plans without compiling and maps each source to its key. On the way it checks that the
    // object path is built from the key under the current G.cache, so this also holds after the
    // cache folder has moved.
    std::map<std::string, std::string> keys() {
        std::vector<cjob> jobs;
        outcome oc = compile_plan(tc, jobs);
        EXPECT_TRUE(oc.ok()) << oc.msg;
        std::map<std::string, std::string> m;
        for (const cjob& j : jobs) {
            EXPECT_EQ(j.obj, path_join(path_join(G.cache, "obj"), j.key + ".o"));
            m[j.rel] = j.key;
        }
        return m;
    }
    // File names in the object folder; when the folder cannot be listed, the result is an empty
    // list rather than a failure.
    std::vector<std::string> objects() {
        std::vector<std::string> names;
        for (const dir_item& e : dir_list(path_join(G.cache, "obj")).value_or(std::vector<dir_item>{}))
            names.push_back(e.name);
        return names;
    }
};

// Built with path_join so that the separators match those in cjob::rel on each platform.
const std::string A = path_join("gen", "f00.c");
const std::string DRIVER = path_join("arm7x", "arm7x_driver.c");

TEST_F(Compile, WhatChangesWhichKeys) {
    sources(3);
    // None of the sources includes this header, yet a change to it must change every key: headers
    // in gen count as a whole, not by who includes them.
    put(gen("sub/inner.h"), "#define INNER 1\n");
    const std::map<std::string, std::string> base = keys();
    // Three generated sources and the driver; the two headers are not jobs.
    ASSERT_EQ(base.size(), 4u);
    EXPECT_TRUE(base.count(A) && base.count(DRIVER));

    // Whose key a case must change: nobody's, that of f00.c, that of the driver, or everybody's.
    enum which { NONE, ONE, DRV, ALL };
    struct {
        const char* what;
        std::function<void()> change, undo;
        which changed;
    } cases[] = {
        {"one source", [&] { put(gen("f00.c"), "int f00(int x) { return x; }\n"); }, [&] { sources(3); }, ONE},
        {"the driver", [&] { put(work(DRIVER), "int arm7x_driver(void) { return 8; }\n"); },
         [&] { put(work(DRIVER), "int arm7x_driver(void) { return 7; }\n"); }, DRV},
        {"a gen header", [&] { put(gen("h.h"), "#define H 4\n"); }, [&] { sources(3); }, ALL},
        {"a header in a gen subfolder", [&] { put(gen("sub/inner.h"), "#define INNER 2\n"); },
         [&] { put(gen("sub/inner.h"), "#define INNER 1\n"); }, ALL},
        {"a runtime header", [&] { put(runtime("include/more.h"), "x"); },
         [&] { remove_file_u(runtime("include/more.h")); }, ALL},
        {"kelvo_prebuilt.cmake", [&] { put(runtime("kelvo_prebuilt.cmake"), "set(KELVO_PREBUILT_LTO ON)\n"); },
         [&] { put(runtime("kelvo_prebuilt.cmake"), "set(KELVO_PREBUILT_SYSLIBS \"bcrypt pthread\")\n"); }, ALL},
        {"game.profdata added", [&] { put(path_join(G.exe_dir, "game.profdata"), "p1"); },
         [&] { remove_file_u(path_join(G.exe_dir, "game.profdata")); }, ALL},
        {"the toolchain identity", [&] { tc.name = "custom-0123456789abcdef"; }, [&] { tc.name = "standin"; }, ALL},
        {"--fast", [&] { G.fast = 0; }, [&] { G.fast = 1; }, ALL},
        {"--jobs", [&] { G.jobs = 17; }, [&] { G.jobs = 4; }, NONE},
        {"the setup and cache folders moved",
         [&] {
             // The same bytes under other absolute paths must give the same keys, so no key may
             // depend on where the setup or cache folder lies. The undo only points G back; the
             // copies stay in tmp.
             copy_tree(G.exe_dir, path_join(tmp, "setup2"));
             copy_tree(G.cache, path_join(tmp, "cache2"));
             G.exe_dir = path_join(tmp, "setup2");
             G.cache = path_join(tmp, "cache2");
             G.work = path_join(G.cache, "work");
         },
         [&] {
             G.exe_dir = path_join(tmp, "setup");
             G.cache = path_join(tmp, "cache");
             G.work = path_join(G.cache, "work");
         },
         NONE},
    };
    // The undo runs before the checks, so each case starts from the base state. The order change,
    // keys, undo matters, since the cases share one set of files and one G.
    for (const auto& c : cases) {
        c.change();
        const std::map<std::string, std::string> now = keys();
        c.undo();
        ASSERT_EQ(now.size(), base.size()) << c.what;
        for (const auto& [rel, key] : base) {
            // For ONE, gen/f00.c must get a new key while f01.c, f02.c and the driver keep theirs;
            // for NONE this is false for all four.
            const bool expect = c.changed == ALL || (c.changed == ONE && rel == A) || (c.changed == DRV && rel == DRIVER);
            EXPECT_EQ(now.at(rel) != key, expect) << c.what << ": " << rel;
        }
        // The undo has rewritten files with their old text, so equal keys here also show that a
        // key follows the contents and not the time of writing.
        EXPECT_EQ(keys(), base) << c.what << " (undone)";
    }
    // A changed profile changes every key again.
    put(path_join(G.exe_dir, "game.profdata"), "p1");
    // The table only adds a profile where there was none; p1 against p2 shows that its contents
    // count, not just its presence.
    const auto p1 = keys();
    put(path_join(G.exe_dir, "game.profdata"), "p2");
    for (const auto& [rel, key] : keys()) EXPECT_NE(p1.at(rel), key) << rel;
}

TEST_F(Compile, AFailingSourceFailsOnceAndTheRestIsKept) {
    sources(20);
    // A syntax error in one of 21 jobs (20 sources and the driver), which leaves 20 objects to be
    // finished.
    put(gen("f07.c"), "int f07(int x) { return x +; }\n");
    std::vector<cjob> jobs;
    ASSERT_TRUE(compile_plan(tc, jobs).ok());
    outcome oc = compile_jobs(jobs, tc);
    EXPECT_EQ(oc.msg, xprintf("compiling the game failed (see logs%csetup.log)", PATH_SEP));
    const std::string l = logged();
    const std::string failed = "compile " + path_join("gen", "f07.c") + " failed (1):\n";
    // This must stop the test when the text is missing: the next line adds 1 to the position, and
    // npos + 1 wraps round to 0.
    ASSERT_NE(l.find(failed), std::string::npos) << l;
    EXPECT_EQ(l.find(failed, l.find(failed) + 1), std::string::npos);   // once
    EXPECT_NE(l.find("error", l.find(failed)), std::string::npos);      // with the compiler's words
    EXPECT_EQ(objects().size(), 20u) << "every finished object stays";
    // The numbered compile logs in the work folder must be gone after a failed run as well.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(path_exists(work(xprintf("compile-%d.log", i)))) << i;

    // Mended: only that source compiles; a rebuild then compiles nothing.
    put(gen("f07.c"), "int f07(int x) { return x + 1; }\n");
    // Planned again because the mended text gives f07.c a new key. The same vector is passed in,
    // and the count of 21 files below shows that the plan refills it instead of appending.
    ASSERT_TRUE(compile_plan(tc, jobs).ok());
    oc = compile_jobs(jobs, tc);
    ASSERT_TRUE(oc.ok()) << oc.msg << logged();
    EXPECT_NE(logged().find("] compile: 21 files (20 from the cache) in "), std::string::npos) << logged();
    // said() also holds the output of the earlier runs, so only the part after this point is
    // compared.
    const size_t from = said().size();
    G.progress_max = 0;   // a run of its own
    ASSERT_TRUE(compile_jobs(jobs, tc).ok());
    // With every object cached, the whole run says one progress line and nothing for single files.
    EXPECT_EQ(said().substr(from), "progress 0.450 Compiling the game\n");
    EXPECT_NE(logged().find("] compile: 21 files (21 from the cache) in "), std::string::npos);
}

TEST_F(Compile, DamagedObjectsAreCompiledAgain) {
    sources(3);
    std::vector<cjob> jobs;
    ASSERT_TRUE(compile_plan(tc, jobs).ok());
    ASSERT_TRUE(compile_jobs(jobs, tc).ok()) << logged();
    const std::string good = read_all(jobs[0].obj).value_or("");
    ASSERT_TRUE(obj_looks_whole(jobs[0].obj));
    // An empty file, a block of zero bytes, and a file of only two bytes: none starts like an
    // object file.
    const std::string damage[] = {"", std::string(4096, '\0'), "ab"};
    for (const std::string& bad : damage) {
        // All four objects are damaged, not just the first. The keys stay the same, so the new
        // objects must replace the bad files at the same paths.
        for (const cjob& j : jobs) put(j.obj, bad);
        ASSERT_TRUE(compile_jobs(jobs, tc).ok());
        for (const cjob& j : jobs) EXPECT_TRUE(obj_looks_whole(j.obj)) << j.rel;
        EXPECT_NE(logged().find("] compile: 4 files (0 from the cache) in "), std::string::npos);
    }
    // Compiling the same input twice must give identical bytes, so an object made again can stand
    // in for the first.
    EXPECT_EQ(read_all(jobs[0].obj).value_or(""), good);   // the same object again
}

#ifndef _WIN32
// A compiler that hangs is killed at its limit and counts as failed.
TEST_F(Compile, AHangingCompilerIsKilled) {
    sources(1);
    tc.dir = path_join(tmp, "hanging-toolchain");
    // The name under which compile_jobs starts the compiler, so the script below runs in its
    // place.
    const std::string clang = path_join(path_join(tc.dir, "bin"), "x86_64-w64-mingw32-clang");
    // exec puts sleep in the shell's own process, so killing the child ends the sleep too; a
    // separate sleep process could outlive the shell.
    put(clang, "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod(clang.c_str(), 0755), 0);
    std::vector<cjob> jobs;
    ASSERT_TRUE(compile_plan(tc, jobs).ok());
    g_compile_timeout_ms = 1000;
    const double t0 = now_seconds();
    outcome oc = compile_jobs(jobs, tc);
    // Back to 15 minutes before the checks, as the limit is a global that later tests in this
    // process share.
    g_compile_timeout_ms = 900'000;
    // Well above the 1 s limit, even if the two jobs run one after the other, and well below the
    // 60 s sleep.
    EXPECT_LT(now_seconds() - t0, 20);
    EXPECT_EQ(oc.kind, outcome_kind::error);
    EXPECT_NE(logged().find("] killed after 1 s (time limit)\n"), std::string::npos) << logged();
    // A killed compile must leave nothing in the cache that a later build could take for an
    // object.
    EXPECT_TRUE(objects().empty());
}
#endif

// No fixture is needed, as these functions work on text and values alone.
TEST(CompileText, CmakeSetAndTheCommandLine) {
    struct {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {
        {"set(KELVO_PREBUILT_LTO ON)\n", "KELVO_PREBUILT_LTO", "ON"},
        {"set(A \"x y\")", "A", "x y"},
        {"set(A\tx)", "A", ""},            // one space, nothing else
        {"set(AB x)\nset(A y)", "A", "y"},
        {"set(A x", "A", ""},              // no ')'
        {"nothing", "A", ""},
    };
    // In the AB case the name must be followed by a space, so "set(AB x)" is passed over and A
    // gives "y".
    for (const auto& c : cases) EXPECT_EQ(cmake_set(c.text, c.name), c.value) << c.text;

    // Default settings, so that what earlier tests left in G cannot alter the expected command.
    G = RunSettings{};
    std::vector<std::string> cmd;
    compile_cmd(cmd, "clang", "RT", std::string("PROF"), "gen/a.c", "OBJ");
    // The gen folder and the compilation directory are relative, so the command has to run in the
    // work folder and its text does not name that folder.
    EXPECT_EQ(cmd_line_text(cmd),
              "clang -Igen -isystem RT -D_CRT_SECURE_NO_WARNINGS -O2 -DNDEBUG -std=c11 -fno-strict-aliasing "
              "-ffp-contract=off -frounding-math -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable "
              "-Wno-unused-function -Wno-overriding-option -ffile-compilation-dir=. -fprofile-instr-use=PROF "
              "-Wno-profile-instr-unprofiled -Wno-profile-instr-out-of-date -Wno-backend-plugin -flto=thin -c "
              "gen/a.c -o OBJ");

    // The 99-byte c.c comes first by size, and the two 10-byte files fall back to path order, a
    // before b. By name alone the order is a, b, c.
    std::vector<cjob> jobs = {{"gen/b.c", "", "", 10}, {"gen/a.c", "", "", 10}, {"gen/c.c", "", "", 99}};
    std::sort(jobs.begin(), jobs.end(), cmp_cjob);
    EXPECT_EQ(jobs[0].rel + jobs[1].rel + jobs[2].rel, "gen/c.cgen/a.cgen/b.c");
    std::sort(jobs.begin(), jobs.end(), cmp_cjob_name);
    EXPECT_EQ(jobs[0].rel + jobs[1].rel + jobs[2].rel, "gen/a.cgen/b.cgen/c.c");
}

}  // namespace
