/*
 * Locks the cache folder itself with a non-blocking exclusive flock and keeps the descriptor in
 * the handle, which holds the lock until cache_unlock closes it or the process ends.
 */
#include "common/cache_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "common/util.h"

void cache_unlock(cache_lock_handle& h) {
    if (h.fd >= 0) close(h.fd);   // closing the descriptor drops the lock
    h.fd = -1;
}

cache_lock_state cache_lock(const std::string& cache, cache_lock_handle& h, std::string& why) {
    // A lock still held through this handle would conflict with the new descriptor and be reported
    // as busy.
    cache_unlock(h);
    if (mkdir_p(cache) != 0) {
        why = "the folder cannot be created";
        return cache_lock_state::unavailable;
    }
    int fd = open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = xprintf("it cannot be opened (%s)", strerror(errno));
        return cache_lock_state::unavailable;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may change errno.
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK) return cache_lock_state::busy;
        why = xprintf("its file system has no locks (%s)", strerror(e));
        return cache_lock_state::unavailable;
    }
    h.fd = fd;
    return cache_lock_state::held;
}
