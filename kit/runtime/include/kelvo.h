/* The guest runtime's side of the translated code: what the runtime calls
   and reads in the C that the translators write (gen/sh4x_table.c and the
   blocks, arm7x/arm7x_driver.c). The layouts repeat the generated ones; the
   generated sizes are compared with these at start, so a runtime and a
   translation that disagree never run together. */
#ifndef KELVO_H
#define KELVO_H
#include <stdint.h>

typedef struct sh4x_state {
    uint32_t r[8];
    uint64_t steps;
} sh4x_state;
typedef void (*sh4x_block_fn)(sh4x_state *s);

extern const sh4x_block_fn sh4x_blocks[];
extern const uint32_t sh4x_block_count;
extern const uint32_t sh4x_program_size;
extern const char sh4x_program_sha256[];
extern const char sh4x_game[];
extern const uint32_t sh4x_state_size;
extern const uint32_t sh4x_render_states[][8];
extern const uint32_t sh4x_render_state_count;

typedef struct arm7x_state {
    uint32_t r[6];
    uint64_t steps;
} arm7x_state;
typedef void (*arm7x_fn)(arm7x_state *s);

extern const arm7x_fn arm7x_entries[];
extern const uint32_t arm7x_entry_offsets[];
extern const uint32_t arm7x_entry_count;
extern const uint32_t arm7x_driver_size;
extern const char arm7x_driver_sha256[];
extern const uint32_t arm7x_state_size;

#endif
