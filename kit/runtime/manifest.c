/* The game this runtime is built for: game_manifest.o. */
#include "kv.h"

const kv_manifest kv_game = {
    .title = "D2",
    .product = "MK-51036",
    .version = "V1.000",
    .runtime = "kelvo-standin 1",
};
