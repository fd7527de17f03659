// SHA-256 through OpenSSL's EVP interface, which picks the processor's
// SHA instructions where there are any.
#include <openssl/evp.h>

#include "common/sha256.h"
#include "common/util_sys.h"

// Computes SHA-256 with an OpenSSL digest context held in the untyped alg pointer of sha256_ctx.
// The order is sha256_init, then sha256_update as often as needed, then sha256_final. A failed
// update is only remembered in the failed flag and comes out as -1 from sha256_final.
static EVP_MD_CTX* ctx_of(sha256_ctx& c) { return static_cast<EVP_MD_CTX*>(c.alg); }

sha256_ctx::~sha256_ctx() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(alg)); }

int sha256_init(sha256_ctx& c) {
    EVP_MD_CTX_free(ctx_of(c));
    c.alg = nullptr;
    c.failed = false;
    EVP_MD_CTX* x = EVP_MD_CTX_new();
    if (!x || EVP_DigestInit_ex(x, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(x);
        c.failed = true;
        return -1;
    }
    c.alg = x;
    return 0;
}

void sha256_update(sha256_ctx& c, const void* bytes, size_t n) {
    if (c.failed) return;
    if (!c.alg || EVP_DigestUpdate(ctx_of(c), bytes, n) != 1) c.failed = true;
}

int sha256_final(sha256_ctx& c, std::string& hex) {
    hex.clear();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool ok = !c.failed && c.alg && EVP_DigestFinal_ex(ctx_of(c), d, &n) == 1 && n == 32;
    // Freed on success and failure alike, so a second sha256_final without a new sha256_init
    // returns -1.
    EVP_MD_CTX_free(ctx_of(c));
    c.alg = nullptr;
    c.failed = false;
    if (!ok) return -1;
    hex = sha256_hex(d);
    return 0;
}
