// Game data files on arbitrary bytes: the header reader, the full check and
// reading the file as a disc image refuse with a message or read within the
// tracks, never crash.
//
// A mutation almost never keeps the header CRC, the checksum table and the
// digest right, so on its own it stops at the checks and never reaches what
// lies behind them. The mutator therefore recomputes them after three of
// four mutations, from the (mutated) header's own sizes; the fourth stays as
// mutated, for the checks themselves.
//
// Run with DISCDATA_FUZZ_SEED=<.gdi> and DISCDATA_FUZZ_SEED_OUT=<file> it
// writes a seed instead: the game data file of that track list over the
// fuzz folder's track files.
#include <algorithm>

#include "common/sha256.h"
#include "disc/discdata.h"
#include "disc/discimg_fuzz_util.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr size_t SECTOR = DISCIMG_RAW_BYTES;

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The checksums as the writer makes them, in its order: each block's CRC
// into the table, the table's CRC, the data digest, then the header CRC.
// Only what lies inside the input is read or written.
void fix_checksums(uint8_t* d, size_t n) {
    if (n < DISCDATA_HEADER_BYTES) return;
    const uint64_t offset = get_le(d + 24, 8);
    const uint64_t blocks = get_le(d + 56, 4);
    const size_t table_room = (n - DISCDATA_HEADER_BYTES) / 4;
    const size_t entries = size_t(std::min<uint64_t>(blocks, table_room));
    size_t data_end = 0, data_begin = 0;
    if (offset <= n) {
        data_begin = size_t(offset);
        const uint64_t sectors = std::min<uint64_t>(get_le(d + 40, 8), (n - data_begin) / SECTOR + 1);
        data_end = size_t(std::min<uint64_t>(n, data_begin + sectors * SECTOR));
        const size_t block_bytes = DISCDATA_BLOCK_SECTORS * SECTOR;
        for (size_t k = 0; k < entries && data_begin + k * block_bytes < data_end; k++) {
            const size_t from = data_begin + k * block_bytes;
            const size_t m = std::min(block_bytes, data_end - from);
            put32(d + DISCDATA_HEADER_BYTES + 4 * k, discdata_crc32(0, d + from, m));
        }
    }
    put32(d + 60, discdata_crc32(0, d + DISCDATA_HEADER_BYTES, 4 * entries));
    const std::string hex = sha256_mem(d + data_begin, data_end - data_begin);
    for (size_t i = 0; i < 32 && hex.size() == 64; i++) d[64 + i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    put32(d + 104, 0);
    put32(d + 104, discdata_crc32(0, d, DISCDATA_HEADER_BYTES));
}

}  // namespace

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

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 4 != 0) fix_checksums(data, size);
    return size;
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
