/* The route file's parser. The file comes from the release or the user, so
   every line is bounded and checked; the first bad line ends the start. */
#include <stdlib.h>
#include <string.h>

#include "route.h"

#define MAX_LINE 1024
#define MAX_FRAME 1000000000ull

/* A name's place here is its bit in the mask buttons() builds: A gives 1, START gives 16, R gives
   1024. Moving a name changes the masks that readers of the route see. */
static const char *const BUTTONS[] = {"A", "B", "X", "Y", "START", "UP", "DOWN", "LEFT", "RIGHT", "L", "R"};
#define NBUTTONS (sizeof BUTTONS / sizeof BUTTONS[0])

/* Compares the n bytes at a, which need no terminator, with all of b. Only a is raised to upper
   case, so b must already be upper case. */
static int ieq(const char *a, size_t n, const char *b)
{
    if (strlen(b) != n) return 0;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c != b[i]) return 0;
    }
    return 1;
}

/* Button names separated by '+', spaces or tabs. */
static int buttons(const char *s, uint32_t *out, char *why)
{
    uint32_t bits = 0;
    while (*s) {
        if (*s == '+' || *s == ' ' || *s == '\t') {
            ++s;
            continue;
        }
        size_t n = strcspn(s, "+ \t");
        size_t b = 0;
        while (b < NBUTTONS && !ieq(s, n, BUTTONS[b])) ++b;
        if (b == NBUTTONS) {
            kv_errf(why, "%.*s is not a button (A, B, X, Y, START, UP, DOWN, LEFT, RIGHT, L, R)", (int)(n > 40 ? 40 : n), s);
            return -1;
        }
        /* Naming a button twice changes nothing: "A+a+B" gives 1, 1, then 3. */
        bits |= 1u << b;
        s += n;
    }
    /* Reached with an empty mask when the rest of the line is empty or holds only separators, as
       in "10 press +". */
    if (!bits) {
        kv_errf(why, "no button is named");
        return -1;
    }
    *out = bits;
    return 0;
}

static int label_ok(const char *s)
{
    size_t n = strlen(s);
    if (n == 0 || n > KV_LABEL_MAX) return 0;
    for (; *s; ++s)
        if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_' ||
              *s == '-' || *s == '.'))
            return 0;
    return 1;
}

/* Cuts the next word out of the line in place: the blank after it becomes the terminator and *p
   moves past it. Returns NULL at the line's end, without moving on. */
static char *next_word(char **p)
{
    while (**p == ' ' || **p == '\t') ++*p;
    if (!**p) return NULL;
    char *w = *p;
    while (**p && **p != ' ' && **p != '\t') ++*p;
    if (**p) *(*p)++ = 0;
    return w;
}

/* One line without its comment; 1 when it holds an event, 0 when blank. */
static int parse_line(char *line, uint64_t last_frame, kv_event *ev, char *why)
{
    char *p = line;
    char *frame = next_word(&p);
    if (!frame) return 0;
    char *verb = next_word(&p);
    uint64_t f = 0;
    int digits = 0;
    /* Any non-digit, or an eleventh digit, sets f to 0 so that the range check below refuses it.
       Ten digits cannot overflow 64 bits; leading zeros count as digits. */
    for (const char *c = frame; *c; ++c, ++digits) {
        if (*c < '0' || *c > '9' || digits >= 10) {
            f = 0;
            break;
        }
        f = f * 10 + (uint64_t)(*c - '0');
    }
    if (f < 1 || f > MAX_FRAME) {
        kv_errf(why, "\"%.40s\" is not a frame number from 1 to 1000000000", frame);
        return -1;
    }
    /* Equal frames pass, so several events can share a frame and keep their written order. */
    if (f < last_frame) {
        kv_errf(why, "frame %llu comes before frame %llu of an earlier line", (unsigned long long)f,
                (unsigned long long)last_frame);
        return -1;
    }
    memset(ev, 0, sizeof *ev);
    ev->frame = f;
    while (*p == ' ' || *p == '\t') ++p;
    if (verb && (strcmp(verb, "press") == 0 || strcmp(verb, "release") == 0)) {
        ev->kind = verb[0] == 'p' ? KV_PRESS : KV_RELEASE;
        return buttons(p, &ev->buttons, why) == 0 ? 1 : -1;
    }
    if (verb && strcmp(verb, "checkpoint") == 0) {
        char *label = next_word(&p);
        /* The last next_word refuses a second word. label_ok has bounded the label to KV_LABEL_MAX
           bytes, which is what lets the strcpy below fit with its terminator. */
        if (!label || !label_ok(label) || next_word(&p)) {
            kv_errf(why, "a checkpoint takes one label of up to %d letters, digits, '_', '-' or '.'", KV_LABEL_MAX);
            return -1;
        }
        ev->kind = KV_CHECKPOINT;
        strcpy(ev->label, label);
        return 1;
    }
    kv_errf(why, "\"%.40s\" is not press, release or checkpoint", verb ? verb : "");
    return -1;
}

int kv_route_parse(const char *text, size_t size, kv_route *route, char *err)
{
    memset(route, 0, sizeof *route);
    size_t cap = 0;
    uint64_t last = 0;
    int number = 0;
    for (size_t at = 0; at < size;) {
        const char *nl = memchr(text + at, '\n', size - at);
        size_t n = nl ? (size_t)(nl - (text + at)) : size - at;
        ++number;
        char line[MAX_LINE + 1], why[KV_ERR];
        /* Must come before the memcpy: 1024 bytes plus the terminator just fill line. A zero byte
           would end the string early and hide the rest of the line. Comments count towards the
           limit. */
        if (n > MAX_LINE || memchr(text + at, 0, n)) {
            kv_errf(err, "line %d: it is not a line of text of at most %d bytes", number, MAX_LINE);
            kv_route_free(route);
            return -1;
        }
        memcpy(line, text + at, n);
        line[n] = 0;
        at += n + (nl ? 1 : 0);
        /* Cuts at the first "#" or CR, which drops a comment and also the CR of a CR LF ending. */
        line[strcspn(line, "#\r")] = 0;
        kv_event ev;
        int got = parse_line(line, last, &ev, why);
        if (got < 0) {
            kv_errf(err, "line %d: %s", number, why);
            kv_route_free(route);
            return -1;
        }
        if (!got) continue;
        /* Grows from 64 to 128, 256 and so on. The old events are copied before their block is
           freed. */
        if (route->count == cap) {
            cap = cap ? cap * 2 : 64;
            kv_event *grown = kv_alloc(cap * sizeof *grown);
            if (route->count) memcpy(grown, route->events, route->count * sizeof *grown);
            free(route->events);
            route->events = grown;
        }
        route->events[route->count++] = ev;
        last = ev.frame;
    }
    return 0;
}

/* Clearing the struct leaves events null, so a second call does nothing harmful. kv_route_parse
   uses this on failure, leaving the caller an empty route. */
void kv_route_free(kv_route *route)
{
    free(route->events);
    memset(route, 0, sizeof *route);
}
