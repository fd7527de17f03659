/* The DUSKMOOR_ variables: one table of names, kinds and what each takes.
   A value that can't be used ends the start with its name, never a guess. */
#include <stdlib.h>
#include <string.h>

#include "settings.h"

enum kind { FLAG, NUMBER, PATH, WORD, TEXT };

/* One row per variable. The kind decides how take() checks the value and also the C type it writes
   at offset, so kind and field type must agree: FLAG an int, NUMBER a kv_opt_number, the rest a
   char pointer. */
typedef struct var {
    const char *name;
    enum kind kind;
    size_t offset;        /* of the field in kv_settings */
    uint64_t min, max;    /* NUMBER */
    const char *words;    /* WORD: the values it takes, space-separated */
    const char *takes;    /* what the message says it takes */
} var;

#define AT(f) offsetof(kv_settings, f)

/* TEXT has no message because take() never refuses such a value. A row added here is read and
   freed without further code. */
static const var VARS[] = {
    {"DUSKMOOR_WINDOW", FLAG, AT(window), 0, 0, NULL, "0 (no window) or 1"},
    {"DUSKMOOR_FAST", FLAG, AT(fast), 0, 0, NULL, "1 (no pacing) or 0"},
    {"DUSKMOOR_AUDIO", WORD, AT(audio), 0, 0, "null default", "null or default"},
    {"DUSKMOOR_INI", TEXT, AT(ini), 0, 0, NULL, NULL},
    {"DUSKMOOR_RTC", NUMBER, AT(rtc), 0, 253402300799ull, NULL, "seconds since 1970 up to 253402300799"},
    {"DUSKMOOR_VMU", PATH, AT(vmu), 0, 0, NULL, "a file name"},
    {"DUSKMOOR_LOG", PATH, AT(log), 0, 0, NULL, "a file name"},
    {"DUSKMOOR_HASH_AT", NUMBER, AT(hash_at), 1, 1000000000ull, NULL, "a frame number from 1 to 1000000000"},
    {"DUSKMOOR_HASH_OUT", PATH, AT(hash_out), 0, 0, NULL, "a file name"},
    {"DUSKMOOR_EXIT_AFTER_VBLANKS", NUMBER, AT(exit_after), 1, 1000000000ull, NULL,
     "a number of frames from 1 to 1000000000"},
    {"DUSKMOOR_GDI", PATH, AT(gdi), 0, 0, NULL, "a disc image or game data file name"},
    {"DUSKMOOR_SAVESTATE_DIR", PATH, AT(savestate_dir), 0, 0, NULL, "a folder name"},
    {"DUSKMOOR_BUGREPORT_DIR", PATH, AT(bugreport_dir), 0, 0, NULL, "a folder name"},
    {"DUSKMOOR_INPUT_SCRIPT", PATH, AT(input_script), 0, 0, NULL, "a route file name"},
    {"DUSKMOOR_AA", WORD, AT(aa), 0, 0, "off fxaa msaa2 msaa4 msaa8", "off, fxaa, msaa2, msaa4 or msaa8"},
    {"DUSKMOOR_PIPELINE_CACHE", PATH, AT(pipeline_cache), 0, 0, NULL, "a file name"},
};

/* Matches a whole word, case included: "msaa" does not match "msaa2", and a value with a space in
   it matches nothing. */
static int word_in(const char *value, const char *words)
{
    size_t n = strlen(value);
    for (const char *w = words; *w;) {
        const char *end = strchr(w, ' ');
        size_t len = end ? (size_t)(end - w) : strlen(w);
        if (len == n && strncmp(w, value, n) == 0) return 1;
        w += len + (end ? 1 : 0);
    }
    return 0;
}

static int number(const char *s, uint64_t min, uint64_t max, uint64_t *out)
{
    uint64_t v = 0;
    if (!*s || strlen(s) > 20) return 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return 0;
        /* Tests v * 10 + digit against max without computing it, so it cannot overflow. With max
           1000000000 and v 100000000, a next digit 0 passes, as 1000000000 / 10 is not below v,
           while 1 gives 99999999 and is refused. max must be at least 9, or the subtraction wraps. */
        if (v > (max - (uint64_t)(*s - '0')) / 10) return 0;
        v = v * 10 + (uint64_t)(*s - '0');
    }
    if (v < min) return 0;
    *out = v;
    return 1;
}

/* Takes ownership of value: it is either stored in the settings or freed here, on failure too. */
static int take(kv_settings *s, const var *v, char *value, char *err)
{
    char *field = (char *)s + v->offset;
    int ok = 1;
    switch (v->kind) {
    case FLAG:
        /* value[1] is read only after value[0] proved to be a digit, so an empty string is not
           read past its end. */
        ok = (value[0] == '0' || value[0] == '1') && value[1] == 0;
        if (ok) *(int *)field = value[0] == '1';
        break;
    case NUMBER:
        ok = number(value, v->min, v->max, &((kv_opt_number *)field)->value);
        if (ok) ((kv_opt_number *)field)->set = 1;
        break;
    case WORD:
        ok = word_in(value, v->words);
        break;
    case TEXT:
        break;
    case PATH: {
        /* The conversion is only a test that the name can be used as a path; the field keeps the
           original string. */
        wchar_t *w = kv_wpath(value);
        ok = w != NULL;
        free(w);
        break;
    }
    }
    if (!ok) {
        kv_errf(err, "%s=%s is not usable: it takes %s", v->name, value, v->takes);
        free(value);
        return -1;
    }
    if (v->kind == WORD || v->kind == PATH || v->kind == TEXT)
        *(char **)field = value;
    else
        free(value);
    return 0;
}

int kv_settings_read(kv_settings *s, char *err)
{
    /* Zero is the default for the rest: null strings and numbers with set at 0. It also lets
       kv_settings_free run after a failure partway, since fields not yet reached are null. */
    memset(s, 0, sizeof *s);
    s->window = 1;
    for (size_t i = 0; i < sizeof VARS / sizeof VARS[0]; ++i) {
        char *value = kv_env(VARS[i].name);
        if (value && take(s, &VARS[i], value, err) != 0) return -1;
    }
    return 0;
}

/* Walks the same table to find the strings the settings own, then clears them so that a second
   call frees only nulls. */
void kv_settings_free(kv_settings *s)
{
    for (size_t i = 0; i < sizeof VARS / sizeof VARS[0]; ++i)
        if (VARS[i].kind == WORD || VARS[i].kind == PATH || VARS[i].kind == TEXT) free(*(char **)((char *)s + VARS[i].offset));
    memset(s, 0, sizeof *s);
}
