/* What a run leaves behind: the log, the hash lines, the save states, a
   bug report on a failure, the memory card file, and the settings file it
   reads. */
#ifndef KV_OUTPUT_H
#define KV_OUTPUT_H
#include "kv.h"

typedef struct kv_out {
    FILE *log;
    FILE *hashes;
    char *state_dir;
    char *report_dir;
    double start;
} kv_out;

void kv_log(kv_out *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* One checkpoint: its hash line, flushed, and its save state. 0 or -1. */
int kv_checkpoint(kv_out *o, const char *label, const kv_guest *g, const uint32_t *fb, char *err);
/* The failure's report in the report folder, when there is one. */
void kv_bug_report(kv_out *o, const char *message, const kv_guest *g, const char *disc_kind);

/* The memory card: a missing file is a fresh card. 0 or -1. */
int kv_vmu_load(const char *path, uint8_t *card, int *fresh, char *err);
int kv_vmu_store(const char *path, const uint8_t *card, char *err);

/* Reads "key = value" lines of tundrel.ini (the game never writes it);
   window_scale is the one key it uses. Returns the keys read, -1 when there
   is no file. */
int kv_ini_read(const char *path, int *window_scale);

#endif
