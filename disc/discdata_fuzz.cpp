// Game data files on arbitrary bytes: the header reader, the full check and
// reading the file as a disc image refuse with a message or read within the
// tracks, never crash.
//
// Run with DISCDATA_FUZZ_SEED=<.gdi> and DISCDATA_FUZZ_SEED_OUT=<file> it
// writes a seed instead: the game data file of that track list over the
// fuzz folder's track files.
#include "disc/discdata.h"
#include "disc/discimg_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* from = getenv("DISCDATA_FUZZ_SEED");
    const char* to = getenv("DISCDATA_FUZZ_SEED_OUT");
    if (!from || !to) return 0;
    FILE* in = fopen(from, "rb");
    if (!in) abort();
    std::string text(1 << 16, '\0');
    text.resize(fread(text.data(), 1, text.size(), in));
    fclose(in);
    const std::string gdi = fuzz_folder() + "/seed.gdi";
    fuzz_put(gdi, text.data(), text.size());
    std::string err;
    discimg_ptr img = discimg_open(gdi, err);
    if (!img || discdata_write(img.get(), to, nullptr, nullptr, err) != 0) {
        fprintf(stderr, "discdata_fuzz: %s\n", err.c_str());
        exit(1);
    }
    exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_folder() + "/input.gwd";
    fuzz_put(path, data, size);
    std::string err;
    discdata_header h;
    std::vector<uint32_t> table;
    if (discdata_read_header(path, h, &table, err) != 0 && err.empty()) abort();
    if (discdata_verify(path, nullptr, nullptr, err) != 0 && err.empty()) abort();
    fuzz_open_and_read(path);
    return 0;
}
