#include "common/cache_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/util.h"
#include "tests/run_program.h"

namespace {

// The lock as another thread of the process sees it (on Windows a thread
// that holds a mutex may take it again, so the holder must be elsewhere).
cache_lock_state elsewhere(const std::string& cache) {
    cache_lock_state s = cache_lock_state::unavailable;
    std::thread t([&] {
        cache_lock_handle h;
        std::string why;
        s = cache_lock(cache, h, why);
    });
    t.join();
    return s;
}

TEST(CacheLock, OneHolderPerFolderWhateverItsSpelling) {
    const std::string dir = test_temp_dir("cache_lock");
    const std::string cache = path_join(dir, "Cache");
    const std::string other = path_join(dir, "other");
    std::string why;
    {
        cache_lock_handle h;
        ASSERT_EQ(cache_lock(cache, h, why), cache_lock_state::held) << why;
        EXPECT_TRUE(path_is_dir(cache));   // made first
        EXPECT_EQ(elsewhere(cache), cache_lock_state::busy);
        EXPECT_EQ(elsewhere(path_join(cache, "") + "."), cache_lock_state::busy);
#ifdef _WIN32
        EXPECT_EQ(elsewhere(path_join(dir, "CACHE")), cache_lock_state::busy);
#endif
        EXPECT_EQ(elsewhere(other), cache_lock_state::held);
        // Nothing was written into the cache for the lock.
        EXPECT_TRUE(dir_list(cache).value_or(std::vector<dir_item>{{"x", entry_kind::file}}).empty());
    }
    EXPECT_EQ(elsewhere(cache), cache_lock_state::held);   // released with its handle
    rm_rf(dir);
}

}  // namespace
