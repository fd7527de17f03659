// The build pipeline's steps, timed, on a prepared setup folder (python/,
// translator/, runtime/) and build cache (work/ holding the boot program and
// the sound driver). Run by bench/pipeline_bench.sh, which compares the
// times with peers running the very commands these steps logged.
//   pipeline_bench full|cold|warm|link <setup> <cache> <toolchain> <jobs> [runs]
// full: translate, then a cold compile (object cache emptied), then
//       compile_and_link on the filled cache; prints
//       "<translate s> <plan s> <compile s> <compile_and_link s>".
// cold: the compile step on an emptied object cache of a translated work
//       folder, best of runs; prints "<plan s> <compile s>".
// warm: the compile step with every object cached, best of runs; prints
//       "<plan s> <plan + look-ups s> <files>".
// link: compile_and_link on the filled cache, best of runs; prints
//       "<compile_and_link s> <its warm compile step s>" (the link alone is
//       the difference).
// The run log is <cache>/bench.log; its "+ " lines are the commands run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cache_clear.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "setup/compile.h"
#include "setup/output.h"
#include "setup/settings.h"
#include "setup/translate.h"

static int die(const outcome& oc, const char* step) {
    fprintf(stderr, "pipeline_bench: %s: %s\n", step, oc.msg.c_str());
    return 2;
}

// Every job's object is in the cache: a warm step then compiles nothing.
static bool all_cached(const std::vector<cjob>& jobs) {
    for (const cjob& j : jobs)
        if (!path_exists(j.obj)) return false;
    return true;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: pipeline_bench full|cold|warm|link <setup> <cache> <toolchain> <jobs> [runs]\n");
        return 1;
    }
    const std::string mode = argv[1];
    const int runs = argc > 6 ? std::max(1, atoi(argv[6])) : 1;
    G.t0 = now_seconds();
    G.exe_dir = argv[2];
    G.cache = argv[3];
    G.work = path_join(G.cache, "work");
    G.jobs = atoi(argv[5]);
    toolchain_result tc;
    tc.dir = argv[4];
    tc.name = "standin";
    G.log = ufopen(path_join(G.cache, "bench.log"), "ab").release();
    g_stdout = fopen("/dev/null", "wb");
    if (!G.log || !g_stdout || cc_work_prepare(G.cache) != 0) {
        fprintf(stderr, "pipeline_bench: cannot prepare %s\n", G.cache.c_str());
        return 2;
    }
    std::vector<cjob> jobs;
    const std::string exe = path_join(G.work, "Tundrel.exe");

    if (mode == "full") {
        std::string boot, drv;
        if (sha256_file(path_join(G.work, "1ST_READ.BIN"), boot) != 0 ||
            sha256_file(path_join(G.work, "MANATEE.DRV"), drv) != 0) {
            fprintf(stderr, "pipeline_bench: %s lacks the boot program or the driver\n", G.work.c_str());
            return 2;
        }
        remove_file_u(path_join(G.work, "gen.stamp"));
        rm_rf(path_join(G.cache, "obj"));
        double t0 = now_seconds();
        if (outcome oc = translate(boot, drv); !oc.ok()) return die(oc, "translate");
        const double t_tr = now_seconds() - t0;
        t0 = now_seconds();
        if (outcome oc = compile_plan(tc, jobs); !oc.ok()) return die(oc, "plan");
        const double t_plan = now_seconds() - t0;
        if (all_cached(jobs)) {
            fprintf(stderr, "pipeline_bench: the object cache was not emptied\n");
            return 2;
        }
        t0 = now_seconds();
        if (outcome oc = compile_jobs(jobs, tc); !oc.ok()) return die(oc, "compile");
        const double t_comp = now_seconds() - t0;
        t0 = now_seconds();
        if (outcome oc = compile_and_link(exe, tc); !oc.ok()) return die(oc, "compile_and_link");
        const double t_cal = now_seconds() - t0;
        printf("%.3f %.3f %.3f %.3f\n", t_tr, t_plan, t_comp + t_plan, t_cal);
        return 0;
    }

    if (mode == "cold") {
        double best_plan = 1e30, best = 1e30;
        for (int i = 0; i < runs; ++i) {
            rm_rf(path_join(G.cache, "obj"));
            const double t0 = now_seconds();
            if (outcome oc = compile_plan(tc, jobs); !oc.ok()) return die(oc, "plan");
            const double t_plan = now_seconds() - t0;
            if (all_cached(jobs)) {
                fprintf(stderr, "pipeline_bench: the object cache was not emptied\n");
                return 2;
            }
            if (outcome oc = compile_jobs(jobs, tc); !oc.ok()) return die(oc, "compile");
            best_plan = std::min(best_plan, t_plan);
            best = std::min(best, now_seconds() - t0);
        }
        printf("%.3f %.3f\n", best_plan, best);
        return 0;
    }

    // The other modes time a cache filled by "full".
    auto warm_step = [&](double& plan, double& total) -> outcome {
        const double t0 = now_seconds();
        TRY(compile_plan(tc, jobs));
        plan = now_seconds() - t0;
        if (!all_cached(jobs)) return oc_error("objects are missing from the cache: run \"full\" first");
        TRY(compile_jobs(jobs, tc));
        total = now_seconds() - t0;
        return outcome::success();
    };
    if (mode == "warm") {
        double best_plan = 1e30, best = 1e30;
        for (int i = 0; i < runs; ++i) {
            double plan = 0, total = 0;
            if (outcome oc = warm_step(plan, total); !oc.ok()) return die(oc, "warm");
            best_plan = std::min(best_plan, plan);
            best = std::min(best, total);
        }
        printf("%.3f %.3f %zu\n", best_plan, best, jobs.size());
        return 0;
    }
    if (mode == "link") {
        double best = 1e30, best_warm = 1e30;
        for (int i = 0; i < runs; ++i) {
            double plan = 0, warm = 0;
            if (outcome oc = warm_step(plan, warm); !oc.ok()) return die(oc, "link");
            best_warm = std::min(best_warm, warm);
            const double t0 = now_seconds();
            if (outcome oc = compile_and_link(exe, tc); !oc.ok()) return die(oc, "compile_and_link");
            best = std::min(best, now_seconds() - t0);
        }
        printf("%.3f %.3f\n", best, best_warm);
        return 0;
    }
    fprintf(stderr, "pipeline_bench: unknown mode %s\n", mode.c_str());
    return 1;
}
