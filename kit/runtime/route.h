/* The input route (DUSKMOOR_INPUT_SCRIPT): the pad's presses and releases
   and the checkpoints, by frame. Lines are "<frame> press|release
   <buttons>" and "<frame> checkpoint <label>"; "#" starts a comment. */
#ifndef KV_ROUTE_H
#define KV_ROUTE_H
#include "kv.h"

#define KV_ROUTE_MAX_BYTES (1u << 20)
#define KV_LABEL_MAX 40

enum kv_event_kind { KV_PRESS, KV_RELEASE, KV_CHECKPOINT };

typedef struct kv_event {
    uint64_t frame;
    enum kv_event_kind kind;
    uint32_t buttons;
    char label[KV_LABEL_MAX + 1];
} kv_event;

typedef struct kv_route {
    kv_event *events;   /* in frame order, as written */
    size_t count;
} kv_route;

/* 0, or -1 with "line N: why" in err. */
int kv_route_parse(const char *text, size_t size, kv_route *route, char *err);
void kv_route_free(kv_route *route);

#endif
