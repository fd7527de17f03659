/* The run's settings: the DUSKMOOR_ variables as the game reads them once
   at start. Unset and empty variables keep their defaults. */
#ifndef KV_SETTINGS_H
#define KV_SETTINGS_H
#include "kv.h"

typedef struct kv_opt_number {
    int set;
    uint64_t value;
} kv_opt_number;

typedef struct kv_settings {
    int window;                  /* 1 unless DUSKMOOR_WINDOW=0 */
    int fast;                    /* no 60-per-second pacing */
    char *audio;                 /* accepted and checked; there is no sound output */
    char *ini;                   /* "none": tundrel.ini is not read */
    kv_opt_number rtc;           /* the guest clock; else now */
    char *vmu;
    char *log;
    kv_opt_number hash_at;       /* the frame of the "title" checkpoint */
    char *hash_out;
    kv_opt_number exit_after;
    char *gdi;
    char *savestate_dir;
    char *bugreport_dir;
    char *input_script;
    char *aa;
    char *pipeline_cache;
} kv_settings;

/* 0, or -1 with the variable named in err (the game then exits 2). */
int kv_settings_read(kv_settings *s, char *err);
void kv_settings_free(kv_settings *s);

#endif
