// One build at a time per build cache: an exclusive lock that a run holds
// from start-up to its end, and that the front end's uninstall takes before
// it clears the cache. Nothing is written into the cache for it, no child
// inherits it, and it goes when the process ends, however it ends.
//   Windows: a named mutex from the SHA-256 of the cache's normalised,
//            case-folded final path; one abandoned by a killed holder is
//            taken over.
//   Linux:   flock on the cache folder itself (made first when missing).
#pragma once

#include <string>

enum class cache_lock_state {
    held,          // ours until release or the end of the process
    busy,          // another process holds it
    unavailable,   // no lock can be made there (a file system without locks); reason in why
};

struct cache_lock_handle;
void cache_unlock(cache_lock_handle& h);

struct cache_lock_handle {
#ifdef _WIN32
    void* mutex = nullptr;
#else
    int fd = -1;
#endif
    cache_lock_handle() = default;
    cache_lock_handle(const cache_lock_handle&) = delete;
    cache_lock_handle& operator=(const cache_lock_handle&) = delete;
    ~cache_lock_handle() { cache_unlock(*this); }
};

// Takes the lock of the cache folder without waiting.
cache_lock_state cache_lock(const std::string& cache, cache_lock_handle& h, std::string& why);
