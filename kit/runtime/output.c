/* The run's files. Hash lines are flushed one by one, so a game killed at
   the time limit still leaves the checkpoints it reached; the card is
   replaced atomically, so a kill never leaves half a save. */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "output.h"

/* Does nothing without a log, so callers need not check. Each line is flushed, so it survives if
   the process is killed. The time counts from o->start: 12.34 seconds prints as "[   12.3]". */
void kv_log(kv_out *o, const char *fmt, ...)
{
    if (!o->log) return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(o->log, "[%7.1f] ", kv_now() - o->start);
    vfprintf(o->log, fmt, ap);
    fputc('\n', o->log);
    fflush(o->log);
    va_end(ap);
}

/* The hash line goes out before the save state, so a state that cannot be written still leaves its
   hashes. Apart from the label a line takes at most 114 characters, so labels of up to 141 fit
   whole in the buffer. */
int kv_checkpoint(kv_out *o, const char *label, const kv_guest *g, const uint32_t *fb, char *err)
{
    kv_sums s;
    kv_guest_sums(g, &s);
    char line[256];
    snprintf(line, sizeof line, "[hash] %s cyc=%llu st=%016llx snd=%016llx io=%016llx fb=%016llx\n", label,
             (unsigned long long)s.cyc, (unsigned long long)s.st, (unsigned long long)s.snd,
             (unsigned long long)s.io, (unsigned long long)kv_fb_hash(fb));
    kv_log(o, "checkpoint %s at frame %llu", label, (unsigned long long)g->frame);
    if (o->hashes && (fputs(line, o->hashes) < 0 || fflush(o->hashes) != 0)) {
        kv_errf(err, "cannot write the hash file (DUSKMOOR_HASH_OUT)");
        return -1;
    }
    if (!o->state_dir) return 0;
    size_t size;
    uint8_t *state = kv_guest_state(g, label, &size);
    /* Zero padding keeps the files in frame order when sorted by name: frame 42 with the label
       "boot" gives 000042-boot.state. */
    char *name = kv_printf("%06llu-%s.state", (unsigned long long)g->frame, label);
    char *path = kv_path_join(o->state_dir, name);
    int rc = kv_write_atomic(path, state, size, err);
    free(state);
    free(name);
    free(path);
    return rc;
}

/* Runs while another failure is being reported, so its own failure is only logged and never
   changes the exit code. g may be NULL; the frame and cycles are then 0. */
void kv_bug_report(kv_out *o, const char *message, const kv_guest *g, const char *disc_kind)
{
    if (!o->report_dir) return;
    char err[KV_ERR];
    char *text = kv_printf("Tundrel bug report\nruntime: %s\ngame: %s %s %s\nfailure: %s\nframe: %llu\n"
                           "cycles: %llu\ndisc: %s\n",
                           kv_game.runtime, kv_game.title, kv_game.product, kv_game.version, message,
                           (unsigned long long)(g ? g->frame : 0),
                           (unsigned long long)(g ? g->cpu.steps + g->snd.steps : 0),
                           disc_kind && *disc_kind ? disc_kind : "not open");
    char *path = kv_path_join(o->report_dir, "bugreport.txt");
    if (kv_mkdirs(o->report_dir, err) != 0 || kv_write_atomic(path, text, strlen(text), err) != 0)
        kv_log(o, "no bug report: %s", err);
    free(text);
    free(path);
}

int kv_vmu_load(const char *path, uint8_t *card, int *fresh, char *err)
{
    uint8_t *data;
    size_t size;
    char why[KV_ERR];
    /* The size limit makes a file that is too long fail in the read itself; only one that is too
       short reaches the size check below. */
    int rc = kv_read_file(path, KV_VMU_BYTES, &data, &size, why);
    *fresh = rc == -2;
    if (rc == -2) {
        /* A formatted, empty card: the root block's format mark only. */
        memset(card, 0, KV_VMU_BYTES);
        /* The mark fills the first 16 bytes of the last 512-byte block, at offset 131072 - 512 =
           130560. */
        memset(card + KV_VMU_BYTES - 512, 0x55, 16);
        return 0;
    }
    if (rc == 0 && size != KV_VMU_BYTES) {
        free(data);
        kv_errf(err, "the memory card file %s has %llu bytes, not %u: move it away to start with an empty card",
                path, (unsigned long long)size, KV_VMU_BYTES);
        return -1;
    }
    if (rc != 0) {
        kv_errf(err, "the memory card file cannot be used: %s", why);
        return -1;
    }
    memcpy(card, data, KV_VMU_BYTES);
    free(data);
    return 0;
}

int kv_vmu_store(const char *path, const uint8_t *card, char *err)
{
    char *dir = kv_path_dir(path);
    int rc = kv_mkdirs(dir, err);
    free(dir);
    return rc == 0 ? kv_write_atomic(path, card, KV_VMU_BYTES, err) : -1;
}

/* Trims in place and returns a pointer into s, so the result must not be freed. Dropping '\r' lets
   files with CRLF line ends work, as the caller splits at '\n' only. */
static char *trim(char *s)
{
    while (*s == ' ' || *s == '\t') ++s;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) s[--n] = 0;
    return s;
}

/* Counts every key, known or not. window_scale must be a single digit from 1 to 4: "3" sets 3,
   while "12" or "0" leaves the caller's value as it was. If the key is repeated, the last valid
   line wins. */
int kv_ini_read(const char *path, int *window_scale)
{
    uint8_t *data;
    size_t size;
    char err[KV_ERR];
    if (kv_read_file(path, 64u << 10, &data, &size, err) != 0) return -1;
    int keys = 0;
    char *text = (char *)data;
    text[size] = 0;
    for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
        char *eq = strchr(line, '=');
        if (!eq || line[0] == ';' || line[0] == '#') continue;
        *eq = 0;
        char *key = trim(line), *value = trim(eq + 1);
        ++keys;
        if (strcmp(key, "window_scale") == 0 && value[0] >= '1' && value[0] <= '4' && value[1] == 0)
            *window_scale = value[0] - '0';
    }
    free(data);
    return keys;
}
