/* The guest machine: the translated program's registers, 16 MiB of memory,
   the sound driver's registers, and one frame of work.
   Each step below changes one register through a function that is
   one-to-one in it (xor or add of a value the register does not feed), as
   the generated statements do; so every statement's result, and every
   byte read from the disc or the card, stays visible in the state that the
   checkpoints hash. Nothing here depends on a host address, a path or the
   time. */
#include <stdlib.h>
#include <string.h>

#include "kv.h"

static uint32_t ld32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static void st32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

int kv_guest_check_code(char *err)
{
    if (sh4x_state_size != sizeof(sh4x_state) || arm7x_state_size != sizeof(arm7x_state)) {
        kv_errf(err, "the game's code was translated for another runtime (state sizes %u and %u, this runtime "
                     "has %u and %u): run tundrel-setup again",
                (unsigned)sh4x_state_size, (unsigned)arm7x_state_size, (unsigned)sizeof(sh4x_state),
                (unsigned)sizeof(arm7x_state));
        return -1;
    }
    if (sh4x_block_count == 0 || arm7x_entry_count == 0 || sh4x_render_state_count == 0) {
        kv_errf(err, "the game's code has no blocks, driver entries or render states: run tundrel-setup again");
        return -1;
    }
    return 0;
}

static int take_files(kv_guest *g, char *err)
{
    const kv_disc_file *files;
    int n = kv_disc_list(g->disc, &files, err);
    if (n < 0) return -1;
    g->file_fad = kv_alloc((size_t)(n ? n : 1) * sizeof *g->file_fad);
    g->file_sectors = kv_alloc((size_t)(n ? n : 1) * sizeof *g->file_sectors);
    for (int i = 0; i < n; ++i) {
        if (files[i].size == 0) continue;
        g->file_fad[g->nfiles] = files[i].fad;
        g->file_sectors[g->nfiles] = (uint32_t)((files[i].size + (uint64_t)KV_SECTOR - 1) / KV_SECTOR);
        ++g->nfiles;
    }
    if (g->nfiles == 0) {
        kv_errf(err, "the disc's file system holds no files");
        return -1;
    }
    return 0;
}

int kv_guest_init(kv_guest *g, const uint8_t *boot, size_t boot_size, const uint8_t *vmu, uint64_t rtc,
                  kv_disc *disc, const uint8_t *ip_sector, char *err)
{
    memset(g, 0, sizeof *g);
    if (boot_size > KV_VMU_AT - KV_BOOT_AT) {
        kv_errf(err, "the boot program has %llu bytes; guest memory holds at most %u",
                (unsigned long long)boot_size, (unsigned)(KV_VMU_AT - KV_BOOT_AT));
        return -1;
    }
    g->disc = disc;
    g->rtc = rtc;
    g->ram = kv_alloc(KV_RAM_BYTES);
    memcpy(g->ram + KV_BOOT_AT, boot, boot_size);
    memcpy(g->ram + KV_VMU_AT, vmu, KV_VMU_BYTES);
    memcpy(g->ram, ip_sector, KV_SECTOR);   /* the boot header stays where the boot ROM left it */
    kv_hash_init(&g->io, 0x10);
    kv_hash_add(&g->io, ip_sector, KV_SECTOR);
    /* Registers as the boot ROM hands over: entry, stack, and the clock. */
    g->cpu.r[0] = 0x8c000000u + KV_BOOT_AT;
    g->cpu.r[1] = (uint32_t)boot_size;
    g->cpu.r[2] = 0x8d000000u;
    g->cpu.r[6] = (uint32_t)rtc;
    g->cpu.r[7] = (uint32_t)(rtc >> 32);
    g->cpu.r[3] = ld32(ip_sector + 0x40) ^ ld32(ip_sector + 0x44);
    return take_files(g, err);
}

static void write_sys(kv_guest *g, uint32_t buttons)
{
    uint64_t clock = g->rtc + g->frame / 60;
    st32(g->ram + KV_SYS_AT, buttons);
    st32(g->ram + KV_SYS_AT + 4, (uint32_t)g->frame);
    st32(g->ram + KV_SYS_AT + 8, (uint32_t)clock);
    st32(g->ram + KV_SYS_AT + 12, (uint32_t)(clock >> 32));
    g->cpu.r[0] ^= buttons;
    g->cpu.r[1] += (uint32_t)clock;
}

static void run_blocks(kv_guest *g)
{
    uint32_t count = sh4x_block_count;
    uint32_t share = (count + KV_SWEEP_FRAMES - 1) / KV_SWEEP_FRAMES;
    for (uint32_t k = 0; k < share; ++k) {
        sh4x_blocks[g->cursor](&g->cpu);
        g->cursor = g->cursor + 1 == count ? 0 : g->cursor + 1;
    }
    for (uint32_t k = 0; k < KV_PICKED; ++k) {
        uint32_t pick = (uint32_t)(kv_mix64(g->cpu.r[2 + k] ^ (g->frame << 32)) % count);
        sh4x_blocks[pick](&g->cpu);
    }
    /* The program reads memory: a word chosen by r5 goes into r6. */
    uint32_t at = (uint32_t)(kv_mix64(g->cpu.r[5]) % (KV_RAM_BYTES / 4)) * 4;
    g->cpu.r[6] += ld32(g->ram + at);
}

static void run_sound(kv_guest *g)
{
    /* The program's command to the sound CPU, and the driver's answer. */
    g->snd.r[0] ^= g->cpu.r[1];
    g->snd.r[1] += (uint32_t)g->frame;
    for (uint32_t e = 0; e < arm7x_entry_count; ++e) arm7x_entries[e](&g->snd);
    g->cpu.r[2] ^= g->snd.r[0];
}

static int read_disc(kv_guest *g, char *err)
{
    uint8_t sector[KV_SECTOR];
    uint64_t x = kv_mix64(((uint64_t)g->cpu.r[3] << 32 | g->cpu.r[4]) ^ g->frame);
    uint32_t f = (uint32_t)(x % g->nfiles);
    uint32_t s = (uint32_t)((x >> 32) % g->file_sectors[f]);
    if (kv_disc_read(g->disc, g->file_fad[f] + s, sector, err) != 0) return -1;
    kv_hash_add(&g->io, sector, sizeof sector);
    uint32_t slots = (KV_RAM_BYTES - KV_BOOT_AT) / KV_SECTOR;
    uint32_t to = KV_BOOT_AT + (uint32_t)(kv_mix64(g->cpu.r[7]) % slots) * KV_SECTOR;
    memcpy(g->ram + to, sector, sizeof sector);
    g->cpu.r[5] ^= ld32(sector) ^ ld32(sector + KV_SECTOR - 4);
    return 0;
}

int kv_guest_frame(kv_guest *g, uint32_t buttons, char *err)
{
    ++g->frame;
    write_sys(g, buttons);
    run_blocks(g);
    run_sound(g);
    return read_disc(g, err);
}

void kv_guest_sums(const kv_guest *g, kv_sums *out)
{
    kv_hash h;
    kv_hash_init(&h, 0x57);
    kv_hash_add(&h, g->cpu.r, sizeof g->cpu.r);
    kv_hash_add(&h, &g->cpu.steps, sizeof g->cpu.steps);
    kv_hash_add(&h, g->ram, KV_RAM_BYTES);
    out->st = kv_hash_end(&h);
    kv_hash_init(&h, 0x5d);
    kv_hash_add(&h, g->snd.r, sizeof g->snd.r);
    kv_hash_add(&h, &g->snd.steps, sizeof g->snd.steps);
    out->snd = kv_hash_end(&h);
    out->io = kv_hash_end(&g->io);
    out->cyc = g->cpu.steps + g->snd.steps;
}

void kv_guest_save(kv_guest *g, uint8_t *vmu)
{
    /* Saves go to user blocks 1-199; the card's root is its last block. */
    uint32_t block = 1 + g->saves++ % 199;
    uint8_t *dst = vmu + (size_t)block * 512;
    uint64_t x = (uint64_t)g->cpu.r[0] << 32 | g->cpu.r[1];
    for (int i = 0; i < 512; i += 8) {
        x = kv_mix64(x + g->cpu.r[(i / 8) & 7]);
        memcpy(dst + i, &x, 8);
    }
    memcpy(g->ram + KV_VMU_AT + (size_t)block * 512, dst, 512);
}

#define STATE_MAGIC "KVSTATE1"

uint8_t *kv_guest_state(const kv_guest *g, const char *label, size_t *size)
{
    /* magic, frame, label (32 bytes), the two register files, memory */
    size_t head = 8 + 8 + 32 + sizeof g->cpu + sizeof g->snd;
    uint8_t *p = kv_alloc(head + KV_RAM_BYTES);
    memcpy(p, STATE_MAGIC, 8);
    memcpy(p + 8, &g->frame, 8);
    strncpy((char *)p + 16, label, 31);
    memcpy(p + 48, &g->cpu, sizeof g->cpu);
    memcpy(p + 48 + sizeof g->cpu, &g->snd, sizeof g->snd);
    memcpy(p + head, g->ram, KV_RAM_BYTES);
    *size = head + KV_RAM_BYTES;
    return p;
}

void kv_guest_free(kv_guest *g)
{
    free(g->ram);
    free(g->file_fad);
    free(g->file_sectors);
    memset(g, 0, sizeof *g);
}
