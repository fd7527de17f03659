// Downloads against the loopback server that the ctest fixture starts
// (tests/http_server.py; TUNDREL_TEST_HTTP names its info file).
#include <gtest/gtest.h>

#include "common/download.h"
#include "common/sys.h"
#include "common/util.h"
#include "tests/run_program.h"

namespace {

struct server_info {
    int port = 0;
    std::string root;   // the folder it serves, as this program sees it
    int closed_port = 0;
};

// Skips when run outside ctest; a fixture that is set but broken fails.
bool get_server(server_info& s) {
    auto info = env_nonempty("TUNDREL_TEST_HTTP");
    if (!info) return false;
    auto text = read_all(host_path(*info));
    EXPECT_TRUE(text) << "the HTTP server fixture wrote no " << *info;
    if (!text) return false;
    char root[4096] = {};
    EXPECT_EQ(sscanf(text->c_str(), "%d\n%4095[^\n]\n%d", &s.port, root, &s.closed_port), 3);
    s.root = host_path(root);
    return s.port > 0;
}

struct DownloadTest : ::testing::Test {
    server_info srv;
    std::string dir, dest;
    std::string body;
    std::string name;   // of the served file, unique to the test
    void SetUp() override {
        if (!get_server(srv)) GTEST_SKIP() << "needs the loopback HTTP server (run through ctest)";
        dir = test_temp_dir("download");
        dest = path_join(dir, "out.part");
        for (int i = 0; i < 40000; ++i) body += char('a' + (i * 7 + i / 13) % 26);
        name = xprintf("dl-%s.bin", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(write_all(path_join(srv.root, name), body.data(), body.size()), 0);
    }
    void TearDown() override {
        if (!dir.empty()) rm_rf(dir);
        if (!srv.root.empty()) remove_file_u(path_join(srv.root, name));
    }
    std::string url(const char* kind) { return xprintf("http://127.0.0.1:%d/%s/%s", srv.port, kind, name.c_str()); }
};

TEST_F(DownloadTest, FetchesDirectlyAndThroughARedirect) {
    for (const char* kind : {"f", "redirect"}) {
        int64_t last_done = 0, last_total = -1;
        dl_options o;
        o.on_progress = [&](int64_t done, int64_t total) {
            EXPECT_GE(done, last_done);
            last_done = done;
            last_total = total;
        };
        dl_result r = dl_file(url(kind), dest, o);
        EXPECT_TRUE(r.ok()) << kind << " code " << r.code;
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.http_status, 200);
        EXPECT_EQ(read_all(dest).value_or(""), body) << kind;
        EXPECT_EQ(last_done, int64_t(body.size())) << kind;
        EXPECT_EQ(last_total, int64_t(body.size())) << kind;
    }
}

TEST_F(DownloadTest, HttpErrorFailsAndLeavesNoErrorPage) {
    ASSERT_EQ(write_all(dest, "old", 3), 0);
    dl_result r = dl_file(url("404"), dest);
    EXPECT_EQ(r.why, dl_fail::http_status);
    EXPECT_EQ(r.http_status, 404);
    EXPECT_NE(r.code, 0u);
    EXPECT_FALSE(path_exists(dest));
}

TEST_F(DownloadTest, ClosedPortFailsAtOnce) {
    double t = now_seconds();
    dl_result r = dl_file(xprintf("http://127.0.0.1:%d/f/x.zip", srv.closed_port), dest);
    EXPECT_EQ(r.why, dl_fail::other);
    EXPECT_NE(r.code, 0u);
    EXPECT_LT(now_seconds() - t, 20.0);
}

TEST_F(DownloadTest, StalledServerEndsAfterTheLimit) {
    dl_options o;
    o.stall_s = 2;
    double t = now_seconds();
    dl_result r = dl_file(url("stall"), dest, o);
    double took = now_seconds() - t;
    EXPECT_EQ(r.why, dl_fail::stalled);
    EXPECT_NE(r.code, 0u);
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 20.0);   // the server would stall for 30 s
}

TEST_F(DownloadTest, InterruptedTransferFails) {
    dl_result r = dl_file(url("cut"), dest);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.code, 0u);
    EXPECT_NE(read_all(dest).value_or(""), body);
}

TEST_F(DownloadTest, SizeCapStopsTheDownloadAndRemovesIt) {
    for (const char* kind : {"f", "slow"}) {
        dl_options o;
        o.max_bytes = 10000;
        dl_result r = dl_file(url(kind), dest, o);
        EXPECT_EQ(r.why, dl_fail::too_big) << kind;
        EXPECT_NE(r.code, 0u);
        EXPECT_FALSE(path_exists(dest)) << kind;
    }
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetched) {
    std::string local = path_join(srv.root, name);
    for (const std::string& u : {std::string("file://") + local, std::string("ftp://127.0.0.1/x"), std::string("FILE:") + local,
                          xprintf("gopher://127.0.0.1:%d/", srv.port), std::string(local)}) {
        dl_result r = dl_file(u, dest);
        EXPECT_EQ(r.why, dl_fail::bad_address) << u;
        EXPECT_FALSE(path_exists(dest)) << u;
    }
}

TEST(DownloadAddress, AcceptsHttpAndHttpsOnly) {
    struct { const char* url; bool ok; } cases[] = {
        {"http://127.0.0.1/x", true},      {"HTTPS://example.invalid/a.zip", true},
        {"http://u:p@host/x", true},       {"https://", false},
        {"http:///x", false},              {"http://u:p@/x", false},
        {"ftp://host/x", false},           {"file:///etc/passwd", false},
        {"httpx://host/", false},          {"http://host/a b", false},
        {"", false},                       {"/local/file.zip", false},
    };
    for (auto& c : cases) EXPECT_EQ(dl_address_ok(c.url), c.ok) << c.url;
}

TEST(DownloadAddress, RedactionDropsCredentialsAndQuery) {
    struct { const char* in; const char* out; } cases[] = {
        {"https://host/a.zip", "https://host/a.zip"},
        {"https://user:secret@host:8080/a.zip", "https://host:8080/a.zip"},
        {"https://token@host/a.zip?sig=abc&x=1", "https://host/a.zip"},
        {"http://host/a.zip#frag", "http://host/a.zip"},
        {"http://host/p@th/a.zip", "http://host/p@th/a.zip"},
        {"http://a:b@c@host/x?y@z", "http://host/x"},
    };
    for (auto& c : cases) EXPECT_EQ(dl_redact(c.in), c.out) << c.in;
}

}  // namespace
