// SHA-256 through the system's cryptography (CNG on Windows, OpenSSL's EVP
// interface elsewhere). Digests are 64 lower-case hexadecimal characters.
#pragma once

#include <cstddef>
#include <string>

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
