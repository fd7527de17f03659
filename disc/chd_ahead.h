// Decoding CHD hunks ahead of a sequential reader on worker threads.
//
// A reader that asks for hunk N right after N - 1 gets a pool of
// workers (started then, once). Each worker has a chd_file of its own,
// opened from the image's path with its own stream, so nothing of the
// caller's chd_file is shared. The workers decode the hunks after the one
// last asked for, into a window of at most 16 hunks per decoder (and at most
// CHD_AHEAD_WINDOW_BYTES of hunks), and the caller swaps a finished hunk
// into its own buffer; while the hunk it asks for is not done, the caller
// decodes the window's next hunk itself instead of waiting. Any other
// request (a seek) empties the window; it fills again once the reader goes
// on sequentially.
//
// A worker's outcome is only a result to use: when it failed (a damaged
// hunk, a read error), the caller decodes that hunk itself with its own
// chd_file, so errors come from the caller's thread exactly as without the
// workers, and a damaged hunk that was only decoded ahead is never seen.
// The caller's chd_stats count only the hunks it decoded itself.
//
// The pool belongs to one image and so to one reading thread at a time.
// Resetting the pointer stops the workers (a worker finishes the hunk it is
// decoding) and joins them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd.h"

// Decoded hunks held ahead (worker buffers included), at most; the fewest
// workers (one) need 5 hunks.
inline constexpr uint64_t CHD_AHEAD_WINDOW_BYTES = 64u << 20;
// Workers, at most. Each holds a chd_file of its own (its map, decoders and
// buffers: about 1.5 MB for a full-size GD-ROM), so this bounds the pool's
// memory beside the window: about 110 MB in all.
inline constexpr int CHD_AHEAD_MAX_WORKERS = 31;

struct chd_ahead;
void chd_ahead_close(chd_ahead* a);
struct chd_ahead_closer {
    void operator()(chd_ahead* a) const { chd_ahead_close(a); }
};
using chd_ahead_ptr = std::unique_ptr<chd_ahead, chd_ahead_closer>;

// How many workers a pool starts: one fewer than the processors (the
// reader decodes too), at most CHD_AHEAD_MAX_WORKERS, so 0 (no pool) on a
// single processor. Replaceable for tests.
extern int (*g_chd_ahead_workers)();

// chd_read_hunk(f, hunk, dst.data(), err) for a reader that may read
// sequentially, with the same outcome: dst holds hunk_bytes bytes, and a
// hunk a worker decoded is swapped into it. `ahead` is the reader's state,
// made on the first call; `path` names the file f was opened from.
chd_err chd_ahead_read(chd_ahead_ptr& ahead, const std::string& path, chd_file& f, uint32_t hunk,
                       std::vector<uint8_t>& dst, std::string& err);

// Hunks served by the workers so far, and the workers running (for tests).
uint64_t chd_ahead_served(const chd_ahead* a);
int chd_ahead_running(const chd_ahead* a);
