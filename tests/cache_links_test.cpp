// tundrel-setup --clear-cache-only, run as a program, on a cache that holds
// links to the user's files where setup's own files go.
#include <gtest/gtest.h>

#include "common/cache_clear.h"
#include "common/util.h"
#include "tests/file_links.h"
#include "tests/run_program.h"

namespace {

const std::string SETUP = host_path(TUNDREL_SETUP_EXE);

TEST(SetupRun, ClearCacheOnlyNeverDeletesTheTargetOfAFileLink) {
    const std::string base = test_temp_dir("clearlinks");
    const std::string cache = path_join(base, "cache"), out = path_join(base, "game");
    const std::string user = path_join(base, "user");
    const std::string work = path_join(cache, "work"), obj = path_join(cache, "obj");
    ASSERT_EQ(cc_work_prepare(cache), 0);
    ASSERT_EQ(mkdir_p(path_join(work, "gen")), 0);
    ASSERT_EQ(mkdir_p(obj), 0);
    ASSERT_EQ(mkdir_p(user), 0);
    const std::string gen(3000, 'c');
    ASSERT_EQ(write_all(path_join(path_join(work, "gen"), "f1.c"), gen.data(), gen.size()), 0);

    const std::string obj_name = std::string(64, 'a') + ".o";
    struct Link {
        std::string target, link, shown;   // shown: the link as the log names it
        std::string bytes;
    } links[] = {
        {path_join(user, "save.vmu"), path_join(work, "1ST_READ.BIN"), path_join("work", "1ST_READ.BIN"), ""},
        {path_join(user, "notes.txt"), path_join(obj, obj_name), path_join("obj", obj_name), ""},
        {path_join(user, "photo.jpg"), path_join(path_join(work, "gen"), "f2.c"),
         path_join(path_join("work", "gen"), "f2.c"), ""},
    };
    for (size_t i = 0; i < 3; ++i) {
        Link& l = links[i];
        for (size_t k = 0; k < 4000 + 1000 * i; ++k) l.bytes.push_back(char((k * 7 + i * 13) & 0xff));
        ASSERT_EQ(write_all(l.target, l.bytes.data(), l.bytes.size()), 0);
        if (!test_links::make_link(l.target, l.link, false)) GTEST_SKIP() << "no link to a file can be made here";
    }
    // Under Wine every delete call goes through such a link, so the links
    // stay; elsewhere they go as links.
    const bool followed = link_test(links[0].link) == LINK_FOLLOWED;

    run_result r = run_program(SETUP, std::vector<std::string>{"--clear-cache-only", "--out", out, "--cache", cache});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const int64_t freed = 3000 + (followed ? 0 : int64_t(sizeof CC_WORK_MARKER_TEXT - 1));
    EXPECT_EQ(r.out, "Setup files: " + cc_format_size(freed) + " freed in " + cache + "\n");
    for (const Link& l : links) {
        EXPECT_TRUE(read_all(l.target) == l.bytes) << l.target << " changed or is gone";
        EXPECT_EQ(path_exists(l.link), followed) << l.link;
    }
    EXPECT_FALSE(path_exists(path_join(path_join(work, "gen"), "f1.c")));

    auto log = read_all(path_join(path_join(out, "logs"), "setup.log"));
    ASSERT_TRUE(log);
    // Elsewhere the links go as links: the boot program's by name, the
    // object file in the sum, the one in gen/ with its folder.
    const std::vector<std::string> lines =
        followed ? std::vector<std::string>{"] cache: left " + links[0].shown + " in place (a link)\n",
                                            "] cache: left " + links[1].shown + " in place (a link)\n",
                                            "] cache: left " + links[2].shown + " in place (a link)\n"}
                 : std::vector<std::string>{"] cache: removed " + links[0].shown + " (a link: only the link) (0.0 MB)\n",
                                            "] cache: removed 1 object file(s) from obj",
                                            "] cache: removed " + path_join("work", "gen") + " (0.0 MB)\n"};
    for (const auto& line : lines) EXPECT_NE(log->find(line), std::string::npos) << line << "\n" << *log;
    if (followed) {
        EXPECT_EQ(log->find("] cache: removed " + links[0].shown), std::string::npos) << *log;
    }

    for (const Link& l : links) test_links::drop_link(l.link);
    EXPECT_EQ(rm_rf(base), 0);
}

}  // namespace
