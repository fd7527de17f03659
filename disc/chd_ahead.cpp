// The decode-ahead pool of a CHD reader (see chd_ahead.h).
//
// The window is a ring of slots: hunk n lives in slots[n % slots.size()],
// and it covers [base, base + slots.size()), base being the hunk the caller
// asks for next. Workers take hunks in order from `next`; the caller takes
// hunk `base` when it is done and so frees its slot for hunk base + size,
// and while it is not done the caller decodes from `next` too.
// Emptying the window bumps `generation`, so a worker that finishes a hunk
// of an older window drops it instead of filling a slot now meant for
// another hunk. Buffers move by swapping and are all hunk_bytes long: no
// copy of a decoded hunk, and no allocation once the pool runs.
#include "disc/chd_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/sys.h"
#include "disc/discimg.h"

namespace {

int default_workers() { return std::min(cpu_count() - 1, CHD_AHEAD_MAX_WORKERS); }

enum : uint8_t { SLOT_FREE, SLOT_BUSY, SLOT_DONE, SLOT_FAILED };

struct slot {
    int64_t hunk = -1;
    uint8_t state = SLOT_FREE;
    std::vector<uint8_t> data;
};

}  // namespace

int (*g_chd_ahead_workers)() = default_workers;

struct chd_ahead {
    // The caller's own.
    int64_t last = -1;    // the hunk asked for last
    bool tried = false;   // the pool was started, or could not be
    uint64_t served = 0;
    uint32_t hunk_count = 0;
    std::vector<uint8_t> spare;   // what the caller decodes ahead into

    // Shared with the workers, under m.
    std::mutex m;
    std::condition_variable work;   // a hunk to decode, or stop
    std::condition_variable done;   // a hunk decoded
    std::vector<slot> slots;
    uint64_t base = 0;
    uint64_t next = 0;
    bool open = false;   // the window fills: the reader goes on sequentially
    uint64_t generation = 0;
    bool stop = false;

    std::vector<std::thread> threads;
};

namespace {

bool has_work(const chd_ahead& a) {
    return a.open && a.next < a.base + a.slots.size() && a.next < a.hunk_count;
}

// Decodes the next hunk of the window with f into buf, then swaps it into
// its slot. Called with the lock held, by the workers and by a caller that
// would otherwise wait.
void decode_next(chd_ahead& a, std::unique_lock<std::mutex>& lock, chd_file& f, std::vector<uint8_t>& buf,
                 std::string& err) {
    const uint64_t n = a.next++;
    const uint64_t generation = a.generation;
    slot& s = a.slots[n % a.slots.size()];
    s.hunk = int64_t(n);
    s.state = SLOT_BUSY;
    lock.unlock();
    const bool ok = chd_read_hunk(f, uint32_t(n), buf.data(), err) == chd_err::none;
    lock.lock();
    if (generation != a.generation) return;
    std::swap(s.data, buf);
    s.state = ok ? SLOT_DONE : SLOT_FAILED;
    a.done.notify_all();
}

void worker(chd_ahead* a, chd_ptr f, std::vector<uint8_t> buf) {
    std::string err;
    std::unique_lock<std::mutex> lock(a->m);
    for (;;) {
        a->work.wait(lock, [a] { return a->stop || has_work(*a); });
        if (a->stop) return;
        decode_next(*a, lock, *f, buf, err);
    }
}

// Starts the workers, each with a chd_file of its own. None when the file
// can't be opened again or is no longer the file the caller has open.
void start(chd_ahead& a, const std::string& path, const chd_header& h) {
    // The buffers: the slots, each worker's and the caller's two, within
    // CHD_AHEAD_WINDOW_BYTES, but at least one worker with 2 slots. Slots
    // are 16 per decoder (the caller being one): hunks differ in cost, and a
    // worker the system sets aside holds the front of the window while the
    // others fill it. With 2 per decoder a slow hunk at the front left
    // decoders idle (4 cores: 3.3x against 3.9x the speed of one thread);
    // on 15 busy cores 4 per decoder took 1.9-2.9 s, 16 took 1.6-1.9 s.
    const uint64_t fit = CHD_AHEAD_WINDOW_BYTES / h.hunk_bytes;
    const int want = int(std::min<uint64_t>(uint64_t(std::clamp(g_chd_ahead_workers(), 0, CHD_AHEAD_MAX_WORKERS)),
                                            fit >= 7 ? (fit - 4) / 3 : 1));
    std::vector<chd_ptr> files;
    for (int i = 0; i < want; i++) {
        std::string why;
        chd_ptr c = chd_open_stream(discimg_fopen(path, "rb"), why);
        if (!c) break;
        const chd_header& g = chd_get_header(*c);
        if (g.hunk_bytes != h.hunk_bytes || g.hunk_count != h.hunk_count ||
            !std::equal(g.sha1, g.sha1 + 20, h.sha1))
            break;
        files.push_back(std::move(c));
    }
    if (files.empty()) return;
    a.hunk_count = h.hunk_count;
    const uint64_t k = files.size();
    a.slots.resize(size_t(std::clamp<uint64_t>(fit - k - 2, 2, 16 * (k + 1))));
    for (slot& s : a.slots) s.data.assign(h.hunk_bytes, 0);
    a.spare.assign(h.hunk_bytes, 0);
    for (chd_ptr& c : files) {
        try {
            a.threads.emplace_back(worker, &a, std::move(c), std::vector<uint8_t>(h.hunk_bytes));
        } catch (const std::system_error&) {
            break;   // no more threads: run with those that started
        }
    }
}

// Hunk `hunk` from the window into dst when the workers decoded it without
// fault; false otherwise, and the caller decodes it itself.
bool take(chd_ahead& a, chd_file& f, uint32_t hunk, bool sequential, std::vector<uint8_t>& dst) {
    std::unique_lock<std::mutex> lock(a.m);
    if (a.open && hunk == a.base) {
        // The caller decodes the window's next hunk itself rather than wait
        // for a worker: so k workers make k + 1 decoders. The hunk asked for
        // is in the window and below hunk_count, so it is done in the end.
        slot& s = a.slots[hunk % a.slots.size()];
        std::string err;
        while (s.hunk != int64_t(hunk) || (s.state != SLOT_DONE && s.state != SLOT_FAILED)) {
            if (has_work(a)) {
                decode_next(a, lock, f, a.spare, err);
            } else {
                a.done.wait(lock);
            }
        }
        const bool ok = s.state == SLOT_DONE;
        if (ok) std::swap(dst, s.data);
        s.hunk = -1;
        s.state = SLOT_FREE;
        a.base = uint64_t(hunk) + 1;
        a.work.notify_one();   // one slot freed: one hunk more to decode
        return ok;
    }
    // A seek, or the first sequential step: the window starts again after
    // this hunk, and fills only while the reader goes on sequentially.
    a.generation++;
    for (slot& s : a.slots) {
        s.hunk = -1;
        s.state = SLOT_FREE;
    }
    a.base = a.next = uint64_t(hunk) + 1;
    a.open = sequential;
    if (a.open) a.work.notify_all();
    return false;
}

}  // namespace

void chd_ahead_close(chd_ahead* a) {
    if (!a) return;
    {
        std::lock_guard<std::mutex> lock(a->m);
        a->stop = true;
    }
    a->work.notify_all();
    for (std::thread& t : a->threads) t.join();
    delete a;
}

chd_err chd_ahead_read(chd_ahead_ptr& ahead, const std::string& path, chd_file& f, uint32_t hunk,
                       std::vector<uint8_t>& dst, std::string& err) {
    if (!ahead) ahead.reset(new chd_ahead);
    chd_ahead& a = *ahead;
    const chd_header& h = chd_get_header(f);
    dst.resize(h.hunk_bytes);   // every buffer of the pool has this size
    const bool sequential = int64_t(hunk) == a.last + 1;
    a.last = int64_t(hunk);
    if (sequential && !a.tried) {
        a.tried = true;
        start(a, path, h);
    }
    if (!a.threads.empty() && hunk < h.hunk_count && take(a, f, hunk, sequential, dst)) {
        a.served++;
        return chd_err::none;
    }
    return chd_read_hunk(f, hunk, dst.data(), err);
}

uint64_t chd_ahead_served(const chd_ahead* a) { return a ? a->served : 0; }

int chd_ahead_running(const chd_ahead* a) { return a ? int(a->threads.size()) : 0; }
