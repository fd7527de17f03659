/* --build-pipelines: one graphics pipeline per render state of the
   translated code, kept in a cache file between runs.
   Cache file (little-endian): "KVPIPES" and a NUL, version, entry count,
   the build's code digest (32 bytes), the DUSKMOOR_AA value (16 bytes,
   NUL-padded), then per entry the render state (32 bytes) and its pipeline
   (32 bytes), and last the SHA-256 of everything before it. A file that is
   damaged, of another version, another build or another AA mode is rebuilt
   whole; from a valid one every entry whose render state is still in the
   code is reused. The new file replaces the old one only when it is
   complete, so a run killed at its time limit leaves the old file. */
#include <stdlib.h>
#include <string.h>

#include "kv.h"

#define MAGIC "KVPIPES"
#define VERSION 1u
#define HEAD 64u
#define ENTRY 64u
#define MAX_ENTRIES 65536u
#define ROUNDS (1u << 25)   /* what compiling one pipeline costs */

static void state_key(uint32_t i, uint8_t *key)
{
    memcpy(key, sh4x_render_states[i], 32);
}

/* A deterministic, deliberately long computation standing in for a shader
   compile: a chain of dependent multiplies seeded by the state and mode. */
static void compile(const uint8_t *key, const char *aa, uint8_t *out)
{
    uint64_t s[4];
    memcpy(s, key, 32);
    kv_hash h;
    kv_hash_init(&h, 0xaa);
    kv_hash_add(&h, aa, strlen(aa));
    s[0] ^= kv_hash_end(&h);
    for (uint32_t i = 0; i < ROUNDS; ++i) {
        uint64_t x = s[i & 3] ^ s[(i + 1) & 3];
        s[i & 3] = ((x << 23) | (x >> 41)) * 0x9e3779b97f4a7c15ull + (s[(i + 2) & 3] >> 7);
    }
    for (int k = 0; k < 4; ++k) s[k] = kv_mix64(s[k]);
    memcpy(out, s, 32);
}

static int code_digest(uint8_t *out)
{
    char hex[65];
    char *text = kv_printf("runtime %s|boot %s|driver %s|states %u", kv_game.runtime, sh4x_program_sha256,
                           arm7x_driver_sha256, (unsigned)sh4x_render_state_count);
    int rc = kv_sha256(text, strlen(text), hex);
    free(text);
    for (int i = 0; rc == 0 && i < 32; ++i) {
        unsigned v;
        sscanf(hex + 2 * i, "%2x", &v);
        out[i] = (uint8_t)v;
    }
    return rc;
}

static int checksum(const uint8_t *bytes, size_t n, uint8_t *out)
{
    char hex[65];
    if (kv_sha256(bytes, n, hex) != 0) return -1;
    for (int i = 0; i < 32; ++i) {
        unsigned v;
        sscanf(hex + 2 * i, "%2x", &v);
        out[i] = (uint8_t)v;
    }
    return 0;
}

static uint32_t rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static int cmp_key(const void *a, const void *b)
{
    return memcmp(a, b, 32);
}

/* The old file's entries when it can be used (count, entries sorted by
   key), else -1 with the reason. */
static int take_old(const char *path, const uint8_t *digest, const char *aa, uint8_t **entries, char *why)
{
    uint8_t *data, sum[32];
    size_t size;
    char err[KV_ERR];
    *entries = NULL;
    int rc = kv_read_file(path, HEAD + (size_t)MAX_ENTRIES * ENTRY + 32, &data, &size, err);
    if (rc == -2) {
        kv_errf(why, "there is none yet");
        return -1;
    }
    if (rc != 0) {
        kv_errf(why, "%s", err);
        return -1;
    }
    uint32_t count = size >= HEAD ? rd32(data + 12) : 0;
    int ok = 0;
    if (size < HEAD + 32 || memcmp(data, MAGIC, 8) != 0)
        kv_errf(why, "it is not a pipeline cache");
    else if (rd32(data + 8) != VERSION)
        kv_errf(why, "it is version %u; this game writes version %u", rd32(data + 8), VERSION);
    else if (count > MAX_ENTRIES || size != HEAD + (size_t)count * ENTRY + 32)
        kv_errf(why, "its size does not match its entry count");
    else if (checksum(data, size - 32, sum) != 0 || memcmp(sum, data + size - 32, 32) != 0)
        kv_errf(why, "it is damaged (its checksum does not match)");
    else if (memcmp(data + 16, digest, 32) != 0)
        kv_errf(why, "it was built for another build of the game");
    else if (strncmp((const char *)data + 48, aa, 16) != 0)
        kv_errf(why, "it was built for DUSKMOOR_AA=%.16s", (const char *)data + 48);
    else
        ok = 1;
    if (!ok) {
        free(data);
        return -1;
    }
    *entries = kv_alloc((size_t)count * ENTRY + 1);
    memcpy(*entries, data + HEAD, (size_t)count * ENTRY);
    free(data);
    qsort(*entries, count, ENTRY, cmp_key);
    return (int)count;
}

int kv_pipelines_build(const char *cache_path, const char *aa, char *err)
{
    double t0 = kv_now();
    uint8_t digest[32], *old = NULL;
    char why[KV_ERR];
    uint32_t count = sh4x_render_state_count;
    if (count > MAX_ENTRIES) {
        kv_errf(err, "the game has %u render states, more than a pipeline cache holds", (unsigned)count);
        return -1;
    }
    if (code_digest(digest) != 0) {
        kv_errf(err, "the build's code digest cannot be computed");
        return -1;
    }
    int olds = take_old(cache_path, digest, aa, &old, why);
    if (olds < 0) printf("[vk] pipeline cache %s not used: %s; every pipeline is built\n", cache_path, why);

    size_t size = HEAD + (size_t)count * ENTRY + 32;
    uint8_t *file = kv_alloc(size);
    memcpy(file, MAGIC, 8);
    memcpy(file + 8, &(uint32_t){VERSION}, 4);
    memcpy(file + 12, &count, 4);
    memcpy(file + 16, digest, 32);
    strncpy((char *)file + 48, aa, 16);
    uint32_t built = 0, reused = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *entry = file + HEAD + (size_t)i * ENTRY;
        state_key(i, entry);
        const uint8_t *hit = olds > 0 ? bsearch(entry, old, (size_t)olds, ENTRY, cmp_key) : NULL;
        if (hit) {
            memcpy(entry + 32, hit + 32, 32);
            ++reused;
        } else {
            compile(entry, aa, entry + 32);
            ++built;
        }
    }
    free(old);
    int rc = checksum(file, size - 32, file + size - 32);
    if (rc != 0)
        kv_errf(err, "the pipeline cache's checksum cannot be computed");
    else
        rc = kv_write_atomic(cache_path, file, size, err);
    free(file);
    if (rc != 0) return -1;
    printf("[vk] --build-pipelines: %u pipelines (%u built, %u reused) in %.1f s (%s)\n", (unsigned)count,
           (unsigned)built, (unsigned)reused, kv_now() - t0, cache_path);
    return 0;
}
