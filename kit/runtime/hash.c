/* The 64-bit hash of the checkpoint fields: eight bytes at a time, each
   word spread by a multiply before it is folded in, the length folded in at
   the end, and a final mix so that one changed bit changes half the output
   bits. Not cryptographic; it only has to tell guest states apart. The same
   bytes give the same value however they are split into calls. */
#include <string.h>

#include "kv.h"

#define K1 0x9e3779b97f4a7c15ull
#define K2 0xc2b2ae3d27d4eb4full

uint64_t kv_mix64(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

static uint64_t fold(uint64_t h, uint64_t w)
{
    w *= K2;
    w = (w << 31) | (w >> 33);
    h ^= w * K1;
    h = (h << 27) | (h >> 37);
    return h * 5 + 0x52dce729u;
}

void kv_hash_init(kv_hash *h, uint64_t seed)
{
    memset(h, 0, sizeof *h);
    h->h = seed ^ K1;
}

void kv_hash_add(kv_hash *h, const void *bytes, size_t n)
{
    const uint8_t *p = bytes;
    h->total += n;
    while (n > 0 && h->held > 0) {
        h->tail[h->held++] = *p++;
        --n;
        if (h->held == 8) {
            uint64_t w;
            memcpy(&w, h->tail, 8);
            h->h = fold(h->h, w);
            h->held = 0;
        }
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h->h = fold(h->h, w);
    }
    for (; n > 0; --n) h->tail[h->held++] = *p++;
}

uint64_t kv_hash_end(const kv_hash *h)
{
    uint64_t x = h->h;
    if (h->held) {
        uint64_t w = 0;
        memcpy(&w, h->tail, h->held);
        x = fold(x, w);
    }
    return kv_mix64(x ^ h->total);
}
