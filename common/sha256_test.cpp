#include "common/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/util.h"
#include "tests/run_program.h"

namespace {

const char EMPTY[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Bytes that repeat only after a long while, so a piece hashed twice or
// skipped changes the digest.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

class Sha256Files : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = test_temp_dir("sha256"); }
    void TearDown() override { EXPECT_EQ(rm_rf(dir), 0); }
    std::string put(const char* name, const std::string& data) {
        std::string p = path_join(dir, name);
        EXPECT_EQ(write_all(p, data.data(), data.size()), 0);
        return p;
    }
};

}  // namespace

TEST(Sha256, StandardVectors) {
    struct {
        std::string in;
        const char* want;
    } cases[] = {
        {"", EMPTY},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_mem(c.in.data(), c.in.size()), c.want) << c.in.size() << " bytes";
        // Fed in uneven pieces through a context, the digest is the same.
        sha256_ctx x;
        ASSERT_EQ(sha256_init(x), 0);
        for (size_t i = 0, step = 1; i < c.in.size(); i += step, step = step * 3 + 1)
            sha256_update(x, c.in.data() + i, std::min(step, c.in.size() - i));
        std::string hex;
        EXPECT_EQ(sha256_final(x, hex), 0);
        EXPECT_EQ(hex, c.want);
    }
}

TEST(Sha256, ContextMisuseFailsInsteadOfGivingADigest) {
    sha256_ctx never;   // never initialised: as if the provider were missing
    sha256_update(never, "x", 1);
    std::string hex = "stale";
    EXPECT_EQ(sha256_final(never, hex), -1);
    EXPECT_EQ(hex, "");

    // A finished context is released; it can be started again.
    sha256_ctx c;
    ASSERT_EQ(sha256_init(c), 0);
    sha256_update(c, "abc", 3);
    ASSERT_EQ(sha256_final(c, hex), 0);
    EXPECT_EQ(sha256_final(c, hex), -1);
    ASSERT_EQ(sha256_init(c), 0);
    ASSERT_EQ(sha256_final(c, hex), 0);
    EXPECT_EQ(hex, EMPTY);
}

// The hashing thread sees the pieces in the order given, whatever their
// sizes and however far the caller runs ahead; stopping early never hangs.
TEST(Sha256, BehindTheCallerGivesTheSameDigest) {
    std::string all;
    {
        sha256_behind h(5000, 3);
        ASSERT_TRUE(h.ok());
        uint32_t x = 12345;
        for (int i = 0; i < 2000; ++i) {
            uint8_t* buf = h.next();
            size_t n = (i * 7919u) % 5001u;   // 0 to 5,000 bytes
            for (size_t j = 0; j < n; ++j) buf[j] = uint8_t((x = x * 1103515245u + 12345u) >> 16);
            all.append(reinterpret_cast<char*>(buf), n);
            h.give(buf, n);
        }
        std::string hex;
        ASSERT_EQ(h.finish(hex), 0);
        EXPECT_EQ(hex, sha256_mem(all.data(), all.size()));
        std::string again;
        EXPECT_EQ(h.finish(again), -1);
    }
    sha256_behind early(100);
    early.give(early.next(), 100);
}

TEST_F(Sha256Files, FileOfManyPiecesMatchesTheBytes) {
    // Several 1 MiB reads and a short last one.
    std::string data = pattern(3 * 0x100000 + 12345);
    std::string p = put("many", data);
    sha256_ctx c;
    ASSERT_EQ(sha256_init(c), 0);
    for (size_t i = 0; i < data.size(); i += 4099) sha256_update(c, data.data() + i, std::min<size_t>(4099, data.size() - i));
    std::string want, hex;
    ASSERT_EQ(sha256_final(c, want), 0);
    EXPECT_EQ(sha256_file(p, hex), 0);
    EXPECT_EQ(hex, want);
    EXPECT_EQ(sha256_mem(data.data(), data.size()), want);

    EXPECT_EQ(sha256_file(put("empty", ""), hex), 0);
    EXPECT_EQ(hex, EMPTY);
    std::string exact = pattern(0x100000);
    EXPECT_EQ(sha256_file(put("exact", exact), hex), 0);
    EXPECT_EQ(hex, sha256_mem(exact.data(), exact.size()));
}

TEST_F(Sha256Files, UnreadableFileIsAFailure) {
    std::string hex = "stale";
    EXPECT_EQ(sha256_file(path_join(dir, "missing"), hex), -1);
    EXPECT_EQ(hex, "");
    // A folder opens as a stream on Linux, and its first read fails: that
    // must not pass as the digest of no bytes.
    hex = "stale";
    EXPECT_EQ(sha256_file(dir, hex), -1);
    EXPECT_EQ(hex, "");
}

#ifndef _WIN32
TEST_F(Sha256Files, LargeFileMatchesOpenssl) {
    if (system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    std::string p = put("large", pattern(64 * 0x100000 + 777));
    std::string hex;
    ASSERT_EQ(sha256_file(p, hex), 0);
    std::string cmd = "openssl dgst -sha256 -r '" + p + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = "";
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    ASSERT_EQ(pclose(f), 0);
    EXPECT_EQ(std::string(line).substr(0, 64), hex);
}
#endif
