#include "common/cache_lock.h"

#include <windows.h>

#include "common/cache_clear.h"
#include "common/sha256.h"
#include "common/util.h"

void cache_unlock(cache_lock_handle& h) {
    if (!h.mutex) return;
    ReleaseMutex(h.mutex);
    CloseHandle(h.mutex);
    h.mutex = nullptr;
}

// The same name for every spelling of one folder: normalised, links
// resolved where it exists, upper-cased as the file system compares.
static std::wstring mutex_name(const std::string& cache) {
    std::string norm = cc_sys_norm(cache).value_or(cache);
    std::string path = cc_sys_final(norm).value_or(norm);
    std::wstring w = u2w(path);
    if (!w.empty()) CharUpperBuffW(w.data(), DWORD(w.size()));
    std::string folded = w2u(w);
    return u2w("Local\\tundrel-cache-" + sha256_mem(folded.data(), folded.size()));
}

cache_lock_state cache_lock(const std::string& cache, cache_lock_handle& h, std::string& why) {
    cache_unlock(h);
    // Made first, so that its final path (links resolved) names the mutex.
    if (mkdir_p(cache) != 0) {
        why = "the folder cannot be created";
        return cache_lock_state::unavailable;
    }
    HANDLE m = CreateMutexW(nullptr, FALSE, mutex_name(cache).c_str());   // not inheritable
    if (!m) {
        why = xprintf("no lock could be made (error %lu)", GetLastError());
        return cache_lock_state::unavailable;
    }
    DWORD r = WaitForSingleObject(m, 0);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
        h.mutex = m;
        return cache_lock_state::held;
    }
    CloseHandle(m);
    if (r == WAIT_TIMEOUT) return cache_lock_state::busy;
    why = xprintf("the lock could not be taken (error %lu)", GetLastError());
    return cache_lock_state::unavailable;
}
