/* The stand-in guest runtime's own interfaces, shared by its C sources (see
   kit/README.md). Which library each part lives in:
     game_manifest.o    manifest.c                the game's identity
     libkelvo_main.a    main.c settings.c route.c  entry, run sequence, route,
                        output.c                  hash lines, log, states, card
     libkelvo.a         guest.c files.c hash.c    guest core, files, hashing,
                        disc_bridge.cpp           and disc access (disc/, common/)
     libgame_overlay.a  draw.c pipelines.c        drawing, window, pipelines
   Text is UTF-8 everywhere; UTF-16 exists only at a Win32 call. Functions
   that can fail take an error buffer of KV_ERR bytes and write one sentence
   (without a final period) there. Allocation failure ends the process. */
#ifndef KV_H
#define KV_H
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "kelvo.h"

#define KV_ERR 1024

/* ---- game_manifest.o ---------------------------------------------------- */

typedef struct kv_manifest {
    const char *title;     /* the game, as messages name it */
    const char *product;   /* IP.BIN product number the disc must carry */
    const char *version;   /* and its version */
    const char *runtime;   /* this runtime's version, in reports and digests */
} kv_manifest;
extern const kv_manifest kv_game;

/* ---- files.c: memory, text, paths, files, environment ------------------- */

void *kv_alloc(size_t n);                 /* zeroed */
char *kv_strdup(const char *s);
char *kv_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void kv_errf(char *err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
wchar_t *kv_u2w(const char *s);           /* NULL for invalid UTF-8 */
char *kv_w2u(const wchar_t *w);
/* The system's text for a Win32 error code, without its line end or period. */
void kv_syserr(unsigned long code, char *out, size_t size);

/* A Unix path (one that begins with "/") as Wine's Windows form when the
   process runs under Wine, so it names the same file whatever the current
   drive; any other path as it is. */
char *kv_native_path(const char *path);
/* The name every file call here gets: the native path in full behind
   "\\?\" (or "\\?\UNC\"). NULL when it can't be one. */
wchar_t *kv_wpath(const char *path);
int kv_path_is_abs(const char *path);
char *kv_path_join(const char *a, const char *b);
char *kv_exe_dir(void);

/* Reads a whole file of at most max bytes. 0; -2 when it does not exist;
   -1 otherwise (err). */
int kv_read_file(const char *path, size_t max, uint8_t **data, size_t *size, char *err);
/* Writes "<path>.tmp", flushes it to the disk and moves it over path. On
   failure the old file stands and the temporary is gone. 0 or -1 (err). */
int kv_write_atomic(const char *path, const void *data, size_t n, char *err);
/* Creates folder and the folders above it. 0 or -1 (err). */
int kv_mkdirs(const char *folder, char *err);
/* The folder part of a path ("." when there is none). */
char *kv_path_dir(const char *path);
FILE *kv_fopen(const char *path, const char *mode);

/* The value of an environment variable; NULL when unset or empty. */
char *kv_env(const char *name);
double kv_now(void);   /* seconds, monotonic */

/* ---- hash.c: the 64-bit hash of the checkpoint fields ------------------- */

typedef struct kv_hash {
    uint64_t h;
    uint64_t total;
    uint8_t tail[8];
    unsigned held;
} kv_hash;
void kv_hash_init(kv_hash *h, uint64_t seed);
void kv_hash_add(kv_hash *h, const void *bytes, size_t n);
uint64_t kv_hash_end(const kv_hash *h);
uint64_t kv_mix64(uint64_t x);

/* ---- disc_bridge.cpp: the project's disc readers ------------------------ */

typedef struct kv_disc kv_disc;
typedef struct kv_disc_file {
    const char *path;   /* on the disc, '/'-separated */
    uint32_t fad;
    uint32_t size;
} kv_disc_file;
kv_disc *kv_disc_open(const char *path, char *err);
void kv_disc_close(kv_disc *d);
const char *kv_disc_kind(const kv_disc *d);
/* The boot header's product number and version, and its first sector. */
int kv_disc_ip(kv_disc *d, char *product, size_t psize, char *version, size_t vsize, uint8_t *sector,
               char *err);
/* The file system's files in path order. Count, or -1 (err). */
int kv_disc_list(kv_disc *d, const kv_disc_file **files, char *err);
/* One 2,048-byte sector of user data. 0 or -1 (err). */
int kv_disc_read(kv_disc *d, uint32_t fad, uint8_t *sector, char *err);
/* Lower-case hexadecimal SHA-256 into hex[65]. 0 or -1. */
int kv_sha256(const void *bytes, size_t n, char *hex);

/* ---- guest.c: the guest machine ----------------------------------------- */

#define KV_RAM_BYTES (16u << 20)
#define KV_BOOT_AT 0x00010000u    /* where the boot program is loaded */
#define KV_SYS_AT 0x00008000u     /* pad, frame and clock as the program reads them */
#define KV_VMU_AT 0x00e00000u     /* the memory card's image */
#define KV_VMU_BYTES (128u << 10)
#define KV_SWEEP_FRAMES 360u      /* every block has run once by this frame */
#define KV_PICKED 2u              /* blocks per frame chosen by the state */
#define KV_SECTOR 2048u

typedef struct kv_guest {
    sh4x_state cpu;
    arm7x_state snd;
    uint8_t *ram;
    uint64_t frame;
    uint64_t rtc;
    uint32_t cursor;    /* next block in table order */
    uint32_t saves;
    kv_hash io;         /* every disc byte read */
    kv_disc *disc;
    uint32_t nfiles;
    uint32_t *file_fad;
    uint32_t *file_sectors;
} kv_guest;

typedef struct kv_sums {
    uint64_t cyc;
    uint64_t st;
    uint64_t snd;
    uint64_t io;
} kv_sums;

/* 0, or -1 when the translated code does not fit this runtime (err). */
int kv_guest_check_code(char *err);
/* Loads the boot program, the card and the clock; takes the disc's files
   and the boot header sector already read. 0 or -1 (err). */
int kv_guest_init(kv_guest *g, const uint8_t *boot, size_t boot_size, const uint8_t *vmu, uint64_t rtc,
                  kv_disc *disc, const uint8_t *ip_sector, char *err);
/* Runs one frame with the pad's buttons. 0 or -1 (a disc read failed). */
int kv_guest_frame(kv_guest *g, uint32_t buttons, char *err);
void kv_guest_sums(const kv_guest *g, kv_sums *out);
/* The program's save at a checkpoint: one block of the card changes. */
void kv_guest_save(kv_guest *g, uint8_t *vmu);
/* A save state: header, registers, memory. Caller frees. */
uint8_t *kv_guest_state(const kv_guest *g, const char *label, size_t *size);
void kv_guest_free(kv_guest *g);

/* ---- draw.c: the frame buffer and the window ---------------------------- */

#define KV_FB_W 320
#define KV_FB_H 240
/* Draws the frame the guest state shows, with the render state it picks. */
void kv_draw(uint32_t *fb, const kv_guest *g);
uint64_t kv_fb_hash(const uint32_t *fb);
/* 0 or -1 (err). */
int kv_window_open(int scale, char *err);
/* Shows fb and handles the window's messages; 0 once the window is closed. */
int kv_window_show(const uint32_t *fb);
void kv_window_close(void);

/* ---- pipelines.c: --build-pipelines ------------------------------------- */

/* Builds the cache file for the render states of the translated code with
   the anti-aliasing mode aa (checked by the settings). Prints the summary
   line; 0, or -1 (err). */
int kv_pipelines_build(const char *cache_path, const char *aa, char *err);

#endif
