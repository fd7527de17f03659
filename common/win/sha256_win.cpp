// SHA-256 through the system's Cryptography Next Generation provider.
#include <windows.h>
#include <bcrypt.h>

#include "common/sha256.h"
#include "common/util_sys.h"

// The hash goes before the provider it was made from. Nulling both lets init, final and the
// destructor each call this without closing anything twice.
static void release(sha256_ctx& c) {
    if (c.hash) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(c.hash));
    if (c.alg) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(c.alg), 0);
    c.hash = nullptr;
    c.alg = nullptr;
}

sha256_ctx::~sha256_ctx() { release(*this); }

// Drops any earlier hash, so a context can be used again. A failure is remembered in the context,
// so a caller may skip this result and check only sha256_final.
int sha256_init(sha256_ctx& c) {
    release(c);
    c.failed = false;
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        c.failed = true;
        return -1;
    }
    // Stored before the hash is created, so that release can close the provider if that step
    // fails.
    c.alg = alg;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
        release(c);
        c.failed = true;
        return -1;
    }
    c.hash = hash;
    return 0;
}

void sha256_update(sha256_ctx& c, const void* bytes, size_t n) {
    if (c.failed) return;
    if (!c.hash) {
        c.failed = true;
        return;
    }
    // One call takes a 32-bit length: feed at most 1 GiB at a time.
    auto p = static_cast<PUCHAR>(const_cast<void*>(bytes));
    // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; a length of 0 never enters the loop.
    while (n) {
        ULONG piece = ULONG(n < 0x40000000 ? n : 0x40000000);
        if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(c.hash), p, piece, 0))) {
            c.failed = true;
            return;
        }
        p += piece;
        n -= piece;
    }
}

// Reports any failure since init as -1 with hex empty. The handles go either way, so a second call
// also gives -1 until sha256_init runs again.
int sha256_final(sha256_ctx& c, std::string& hex) {
    hex.clear();
    unsigned char d[32];
    bool ok = !c.failed && c.hash &&
              BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(c.hash), d, sizeof d, 0));
    release(c);
    c.failed = false;
    if (!ok) return -1;
    hex = sha256_hex(d);
    return 0;
}
