// A fixture for tests that touch the Installed-apps entry and the two
// Tundrel.lnk: each starts and ends with neither (under Wine they are the
// test prefix's real ones; natively the stand-ins live under a test home).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "frontend/inst.h"
#include "frontend/reg_sys.h"
#include "frontend/test_util.h"
#include "tests/run_program.h"

class reg_fixture : public ::testing::Test {
protected:
    std::string dir = test_temp_dir("reg");
    std::vector<std::unique_ptr<scoped_env>> env;
    std::string programs, desktop;

    void SetUp() override {
#ifndef _WIN32
        env.push_back(std::make_unique<scoped_env>("HOME", path_join(dir, "home")));
        env.push_back(std::make_unique<scoped_env>("XDG_DATA_HOME", std::nullopt));
#endif
        shortcut_sys_dirs(programs, desktop);
        ASSERT_FALSE(programs.empty() || desktop.empty());
        EXPECT_FALSE(reg_sys_exists(inst_reg_key())) << "an entry left by an earlier test";
        clean();
    }
    void TearDown() override {
        clean();
        rm_rf(dir);
        env.clear();
    }
    void clean() {
        g_inst_reg_fail_seam = nullptr;
        reg_sys_delete_tree(inst_reg_key());
        reg_sys_delete_tree(inst_old_reg_key());
        for (const auto& d : {programs, desktop})
            for (const char* n : {INST_LINK_NAME, INST_OLD_LINK_NAME}) remove_file_u(path_join(d, n));
    }
};
