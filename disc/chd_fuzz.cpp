// Fuzzes the CHD reader two ways. Input that starts with the CHD signature
// is a whole file: open it, read its tracks and a bounded number of hunks.
// Other input is one stored hunk: byte 0 picks a codec, byte 1 the frames
// per hunk, the rest is the codec's data.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disc/chd.h"
#include "disc/chd_codec.h"

namespace {

void fuzz_file(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return;
    std::string err;
    chd_ptr c = chd_open_stream(file_ptr(f), err);
    if (!c) return;
    std::vector<chd_track> tracks;
    std::string detail;
    chd_read_tracks(*c, tracks, detail);
    for (const chd_track& t : tracks) chd_track_readable_frames(t);
    const chd_header& h = chd_get_header(*c);
    std::vector<uint8_t> buf(h.hunk_bytes);
    // The first and the last hunks: a GD-ROM has thousands of copies between.
    for (uint32_t i = 0; i < h.hunk_count && i < 48; i++) chd_read_hunk(*c, i, buf.data(), err);
    for (uint32_t i = h.hunk_count > 48 ? h.hunk_count - 16 : h.hunk_count; i < h.hunk_count; i++)
        chd_read_hunk(*c, i, buf.data(), err);
    chd_read_hunk(*c, h.hunk_count, buf.data(), err);
}

const uint32_t CODECS[] = {chd_tag("zlib"), chd_tag("lzma"), chd_tag("huff"), chd_tag("flac"), chd_tag("zstd"),
                           chd_tag("cdzl"), chd_tag("cdlz"), chd_tag("cdfl"), chd_tag("cdzs")};

void fuzz_hunk(const uint8_t* data, size_t size) {
    if (size < 2) return;
    uint32_t codec = CODECS[data[0] % (sizeof CODECS / sizeof CODECS[0])];
    uint32_t hunk_bytes = (data[1] % 32 + 1) * CHD_FRAME_BYTES;   // 1-32 frames
    auto d = chd_make_decoder(codec, hunk_bytes);
    std::vector<uint8_t> out(hunk_bytes);
    std::string why;
    // The stored bytes in a buffer of their own size, so ASan sees overreads.
    std::vector<uint8_t> in(data + 2, data + size);
    if (d) d->decode(in.data(), in.size(), out.data(), why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "MComprHD", 8) == 0)
        fuzz_file(data, size);
    else
        fuzz_hunk(data, size);
    return 0;
}
