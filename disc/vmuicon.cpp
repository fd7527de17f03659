// Finding the save icon in the boot program and turning it into a .ico.
#include "disc/vmuicon.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "common/util.h"
#include "disc/ico.h"

namespace {

uint32_t rd16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t rd32(const uint8_t* p) { return rd16(p) | rd16(p + 2) << 16; }

// The file offset of `bytes` bytes at address addr, or -1 when any of them
// lies outside the file. Signed 64-bit arithmetic: an address below the load
// address stays negative instead of wrapping to a small offset.
int64_t span_offset(uint32_t addr, uint32_t load, uint64_t bytes, size_t n) {
    int64_t off = int64_t(addr) - int64_t(load);
    // The start is checked first, so n - off can't wrap. With n = 1000 and off = 984, 16 bytes fit
    // and 32 do not.
    if (off < 0 || uint64_t(off) > uint64_t(n) || bytes > uint64_t(n) - uint64_t(off)) return -1;
    return off;
}

// Sets one bit for each nibble value met in a single frame: a byte 0x12 sets bits 1 and 2. Fewer
// than four distinct values rule the picture out.
bool uses_four_values(const uint8_t* frame) {
    unsigned seen = 0;
    for (size_t i = 0; i < VMUICON_FRAME_BYTES; i++) seen |= 1u << (frame[i] >> 4) | 1u << (frame[i] & 15);
    return std::popcount(seen) >= 4;
}

// One palette and picture address pair, with the number of descriptions that name it. The offsets
// are kept from the first sighting, as the load address is the same for the whole scan.
struct pair_count {
    uint32_t palette, picture;
    int64_t palette_offset, picture_offset;
    int count;
};

// Once the table is full, new pairs are dropped, while pairs already in it go on being counted.
constexpr size_t MAX_PAIRS = 16;

}  // namespace

int vmuicon_locate_vms(const uint8_t* data, size_t n, uint32_t load_address, size_t* palette_offset,
                       size_t* picture_offset, std::string& err) {
    pair_count pairs[MAX_PAIRS];
    size_t npairs = 0;
    // The n >= 16 test keeps n - 16 from wrapping on short input. Descriptions are looked for at
    // multiples of 4 only.
    for (size_t at = 0; n >= 16 && at <= n - 16; at += 4) {
        const uint8_t* d = data + at;
        uint32_t frames = rd16(d + 8), speed = rd16(d + 10), third = rd16(d + 12);
        // Cheap range tests come first, as they run at each step through the file. They also cap
        // the picture span at 3 * 512 bytes.
        if (frames < 1 || frames > 3 || speed < 1 || speed > 60 || third > 3) continue;
        uint32_t pal = rd32(d), pic = rd32(d + 4);
        if (pal == pic) continue;
        int64_t pal_off = span_offset(pal, load_address, VMUICON_PALETTE_BYTES, n);
        // The span covers all the frames the description claims, though only the first is looked
        // at below.
        int64_t pic_off = span_offset(pic, load_address, uint64_t(frames) * VMUICON_FRAME_BYTES, n);
        if (pal_off < 0 || pic_off < 0) continue;
        const uint8_t* p = data + pal_off;
        bool all_zero = true;
        for (size_t i = 0; i < VMUICON_PALETTE_BYTES && all_zero; i++) all_zero = p[i] == 0;
        if (all_zero || !uses_four_values(data + pic_off)) continue;

        size_t k = 0;
        while (k < npairs && !(pairs[k].palette == pal && pairs[k].picture == pic)) k++;
        if (k < npairs)
            pairs[k].count++;
        else if (npairs < MAX_PAIRS)
            pairs[npairs++] = {pal, pic, pal_off, pic_off, 1};
    }

    const pair_count* best = nullptr;
    bool tie = false;
    for (size_t k = 0; k < npairs; k++) {
        // A strictly higher count clears an earlier tie: counts 2, 2, 3 choose the third pair,
        // while 2, 3, 3 stay tied.
        if (!best || pairs[k].count > best->count) {
            best = &pairs[k];
            tie = false;
        } else if (pairs[k].count == best->count) {
            tie = true;
        }
    }
    // A pair named once may be chance data, so it is refused, as is a tie. The outputs are left
    // untouched on this path.
    if (!best || tie || best->count < 2) {
        err = xprintf("no VMS icon description used by two or more save files in the boot file (%d candidate(s))",
                      int(npairs));
        return -1;
    }
    *palette_offset = size_t(best->palette_offset);
    *picture_offset = size_t(best->picture_offset);
    return 0;
}

void vmuicon_convert(const uint8_t* pal_pic, uint8_t rgba[32 * 32 * 4]) {
    const uint8_t* frame = pal_pic + VMUICON_PALETTE_BYTES;
    for (int i = 0; i < VMUICON_SIDE * VMUICON_SIDE; i++) {
        uint8_t b = frame[i / 2];
        // Even pixels take the high nibble: pixel 34 is the high half of byte 17, pixel 35 the low
        // half.
        unsigned index = (i % 2 == 0) ? b >> 4 : b & 15;
        uint32_t c = rd16(pal_pic + 2 * index);
        uint8_t* px = rgba + 4 * i;
        // The entry is ARGB and the output RGBA, so alpha moves from first to last: 0xF08C gives
        // 0, 136, 204, 255. The factor 17 maps 15 to 255 exactly.
        px[0] = uint8_t(((c >> 8) & 15) * 17);
        px[1] = uint8_t(((c >> 4) & 15) * 17);
        px[2] = uint8_t((c & 15) * 17);
        px[3] = uint8_t(((c >> 12) & 15) * 17);
    }
}

void vmuicon_scale(const uint8_t rgba32[32 * 32 * 4], int s, uint8_t* out) {
    // Multiplying before dividing keeps the fraction until the end: at s = 24, rows 0 to 3 come
    // from source rows 0, 1, 2 and 4. Dividing 32 / s first would give 0 for s above 32.
    for (int k = 0; k < s; k++)
        for (int l = 0; l < s; l++)
            memcpy(out + 4 * (size_t(k) * s + l), rgba32 + 4 * ((k * 32 / s) * 32 + l * 32 / s), 4);
}

std::optional<std::string> vmuicon_make_ico(const uint8_t* pal_pic, size_t bytes, int frames) {
    // One frame needs 544 bytes and two need 1,056. frames is tested before the cast, so a
    // negative count never becomes a huge size.
    if (!pal_pic || frames < 1 || bytes < VMUICON_PALETTE_BYTES + size_t(frames) * VMUICON_FRAME_BYTES)
        return std::nullopt;
    uint8_t rgba[32 * 32 * 4];
    vmuicon_convert(pal_pic, rgba);
    return vmuicon_make_ico_rgba(rgba, vmuicon_sizes, VMUICON_SIZE_COUNT);
}

std::optional<std::string> vmuicon_make_ico_rgba(const uint8_t rgba32[32 * 32 * 4], const int* sizes, int count) {
    if (!rgba32 || !sizes || count < 1 || count > 16) return std::nullopt;
    // Every size is checked before any picture is made, so one bad entry refuses the whole icon.
    for (int i = 0; i < count; i++)
        if (sizes[i] < 1 || sizes[i] > 256) return std::nullopt;
    try {
        std::vector<ico_image> images;
        std::vector<uint8_t> pixels;
        for (int i = 0; i < count; i++) {
            int s = sizes[i];
            // The same vector serves each size in turn; im.bytes gets its own encoded data, so
            // overwriting the pixels is fine.
            pixels.assign(size_t(s) * s * 4, 0);
            vmuicon_scale(rgba32, s, pixels.data());
            ico_image im;
            im.size = s;
            if (s >= 128) {
                std::optional<std::string> png = png_encode_rgba(pixels.data(), uint32_t(s), uint32_t(s), 9);
                if (!png) return std::nullopt;
                im.bytes = std::move(*png);
            } else {
                im.bytes = ico_dib_rgba(pixels.data(), s);
            }
            images.push_back(std::move(im));
        }
        return ico_pack(images);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
