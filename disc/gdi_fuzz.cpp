// The .gdi reader on arbitrary text: it opens or refuses with a message,
// never crashes, and whatever opens reads within its tracks.
#include "disc/discimg_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_folder() + "/input.gdi";
    fuzz_put(path, data, size);
    fuzz_open_and_read(path);
    return 0;
}
