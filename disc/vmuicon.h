// The memory-card (VMU) save icon inside the boot program, and the Windows
// icon made from it.
//
// The game hands the save routines an icon description: palette address,
// picture address (both as loaded in memory), frame count, animation speed
// and a third small value. The palette is 16 ARGB4444 entries; a frame is
// 32 x 32 pixels of 4 bits, the left pixel in the high nibble.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Where the console loads the boot program.
inline constexpr uint32_t VMUICON_LOAD_ADDRESS = 0x8C010000u;

inline constexpr size_t VMUICON_PALETTE_BYTES = 32;
inline constexpr size_t VMUICON_FRAME_BYTES = 512;
inline constexpr int VMUICON_SIDE = 32;

// The sizes of the game icon, in file order.
inline constexpr int vmuicon_sizes[] = {16, 24, 32, 48, 64, 128, 256};
inline constexpr int VMUICON_SIZE_COUNT = int(sizeof vmuicon_sizes / sizeof vmuicon_sizes[0]);

// Finds the icon description that two or more save files share. 0 with the
// file offsets of the palette and of the picture, or -1 with a sentence in
// err. Addresses are checked against the file in 64 bits, so an address
// below the load address never wraps into the file.
int vmuicon_locate_vms(const uint8_t* data, size_t n, uint32_t load_address, size_t* palette_offset,
                       size_t* picture_offset, std::string& err);

// The first frame as 32 x 32 RGBA pixels (each nibble times 17), top row
// first. pal_pic holds the palette followed by the frame.
void vmuicon_convert(const uint8_t* pal_pic, uint8_t rgba[32 * 32 * 4]);

// Nearest-neighbour s x s copy of the 32 x 32 picture: pixel (k, l) is
// pixel (k * 32 / s, l * 32 / s). out holds s * s * 4 bytes.
void vmuicon_scale(const uint8_t rgba32[32 * 32 * 4], int s, uint8_t* out);

// The .ico of the icon: `bytes` holds the palette and `frames` frames
// (only the first is used). Null when the bytes are too few or memory runs
// out.
std::optional<std::string> vmuicon_make_ico(const uint8_t* pal_pic, size_t bytes, int frames);

// The .ico of a converted 32 x 32 picture in the given sizes: bitmaps below
// 128 pixels, PNGs (deflate level 9) from 128 up. Null for a count outside
// 1-16, a size outside 1-256, or when memory runs out.
std::optional<std::string> vmuicon_make_ico_rgba(const uint8_t rgba32[32 * 32 * 4], const int* sizes, int count);
