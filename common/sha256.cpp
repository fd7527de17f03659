// The portable half of SHA-256: hashing files and memory over the
// backend's init/update/final, and the digest text.
#include "common/sha256.h"

#include <cstdlib>
#include <new>

#include "common/util.h"
#include "common/util_sys.h"

// 64 lower-case hexadecimal characters of a 32-byte digest.
std::string sha256_hex(const unsigned char* digest) {
    static const char HEX[] = "0123456789abcdef";
    std::string s(64, '0');
    for (int i = 0; i < 32; ++i) {
        s[2 * i] = HEX[digest[i] >> 4];
        s[2 * i + 1] = HEX[digest[i] & 15];
    }
    return s;
}

// One read buffer for the whole process, made on first use: files are
// hashed one at a time. Page-aligned, because the system copies into a
// misaligned buffer far more slowly (a third of the hashing time here).
static constexpr size_t READ_PIECE = 0x100000;
static unsigned char* read_buffer() {
    static unsigned char* buf = static_cast<unsigned char*>(::operator new(READ_PIECE, std::align_val_t(4096)));
    return buf;
}

int sha256_file(const std::string& path, std::string& hex) {
    hex.clear();
    file_ptr f(ufopen(path, "rb"));
    if (!f) return -1;
    sys_read_ahead(f.get());
    sha256_ctx c;
    if (sha256_init(c) != 0) return -1;
    unsigned char* buf = read_buffer();
    size_t got;
    while ((got = fread(buf, 1, READ_PIECE, f.get())) > 0) sha256_update(c, buf, got);
    // A read error must not pass off the digest of a prefix as the file's.
    if (ferror(f.get())) {
        sha256_final(c, hex);
        hex.clear();
        return -1;
    }
    return sha256_final(c, hex);
}

std::string sha256_mem(const void* bytes, size_t n) {
    sha256_ctx c;
    std::string hex;
    if (sha256_init(c) != 0) return hex;
    sha256_update(c, bytes, n);
    sha256_final(c, hex);
    return hex;
}

sha256_behind::sha256_behind(size_t bytes, int count) {
    if (count < 2) count = 2;
    size_t stride = (bytes + 4095) / 4096 * 4096;
    space_.resize(stride * size_t(count) + 4096);
    uint8_t* base = space_.data() + (4096 - uintptr_t(space_.data()) % 4096) % 4096;
    for (int i = 0; i < count; ++i) bufs_.push_back(base + stride * size_t(i));
    lens_.assign(size_t(count), 0);
    if (sha256_init(ctx_) != 0) return;
    worker_ = std::thread([this] { run(); });
    started_ = true;
}

sha256_behind::~sha256_behind() {
    if (!started_) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

// Buffers are handed out and given back strictly in ring order.
uint8_t* sha256_behind::next() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return queued_ < bufs_.size(); });
    return bufs_[(head_ + queued_) % bufs_.size()];
}

void sha256_behind::give(uint8_t* buf, size_t n) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        size_t slot = (head_ + queued_) % bufs_.size();
        if (bufs_[slot] != buf) abort();   // a caller bug: out of ring order
        lens_[slot] = n;
        ++queued_;
    }
    cv_.notify_all();
}

void sha256_behind::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return queued_ > 0 || stop_; });
        if (queued_ == 0) return;   // stopped with nothing left
        uint8_t* buf = bufs_[head_];
        size_t n = lens_[head_];
        lock.unlock();
        sha256_update(ctx_, buf, n);
        lock.lock();
        head_ = (head_ + 1) % bufs_.size();
        --queued_;
        cv_.notify_all();
    }
}

int sha256_behind::finish(std::string& hex) {
    hex.clear();
    if (!started_) return -1;
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return queued_ == 0; });
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    started_ = false;
    return sha256_final(ctx_, hex);
}
