// SHA-256 through the system's cryptography (CNG on Windows, OpenSSL's EVP
// interface elsewhere). Digests are 64 lower-case hexadecimal characters.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sha256_ctx {
    void* alg = nullptr;    // provider handle (Windows) or EVP_MD_CTX*
    void* hash = nullptr;   // hash handle (Windows)
    bool failed = false;
    sha256_ctx() = default;
    sha256_ctx(const sha256_ctx&) = delete;
    sha256_ctx& operator=(const sha256_ctx&) = delete;
    ~sha256_ctx();
};

int sha256_init(sha256_ctx& c);                              // 0 or -1
void sha256_update(sha256_ctx& c, const void* bytes, size_t n);
// Writes the digest text and releases the handles; -1 (and an empty text)
// when the provider failed at any point.
int sha256_final(sha256_ctx& c, std::string& hex);
// 0, or -1 when the file can't be opened or read in full, or the provider
// fails; hex is empty on failure.
int sha256_file(const std::string& path, std::string& hex);
// Empty text on a provider failure.
std::string sha256_mem(const void* bytes, size_t n);
// The digest text of 32 digest bytes.
std::string sha256_hex(const unsigned char* digest);

// Hashes a stream on a thread of its own, behind the caller, so that
// reading, checksumming and writing go on while the digest is computed.
// The caller takes a free buffer (next), fills it and hands it over in
// stream order (give); the buffer comes back once hashed. At most `count`
// buffers of `bytes` each (page-aligned) are in flight.
class sha256_behind {
public:
    sha256_behind(size_t bytes, int count = 4);
    ~sha256_behind();
    sha256_behind(const sha256_behind&) = delete;
    sha256_behind& operator=(const sha256_behind&) = delete;

    bool ok() const { return started_; }
    uint8_t* next();                     // waits while every buffer is queued
    void give(uint8_t* buf, size_t n);   // n bytes of a buffer from next()
    int finish(std::string& hex);        // waits for the rest; 0 or -1

private:
    void run();
    sha256_ctx ctx_;
    std::vector<uint8_t> space_;
    std::vector<uint8_t*> bufs_;
    std::vector<size_t> lens_;
    size_t head_ = 0, queued_ = 0;       // ring: the oldest queued buffer, how many
    bool stop_ = false, started_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread worker_;
};
