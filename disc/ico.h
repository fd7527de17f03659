// Windows icon files: a PNG writer for RGBA pictures, the 32-bit bitmap form
// of an icon image, and the .ico container that holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A w x h picture of 4 bytes per pixel (red, green, blue, alpha), top row
// first, as a PNG (8-bit RGBA, no filtering, one IDAT chunk deflated at
// `level`). Null for an empty or oversized picture or when zlib fails.
std::optional<std::string> png_encode_rgba(const uint8_t* rgba, uint32_t w, uint32_t h, int level);

// An s x s RGBA picture as an icon bitmap: a 40-byte information header
// (height 2s, 32 bits per pixel), the colours bottom row first in blue,
// green, red, alpha order, then the transparency mask (1 where alpha is 0),
// its rows padded to 4 bytes. Empty for s outside 1-256.
std::string ico_dib_rgba(const uint8_t* rgba, int s);

// Bytes of an icon bitmap of size s: 40 + 4s^2 + 4s*ceil(s/32).
inline size_t ico_dib_bytes(int s) {
    size_t u = size_t(s);
    return 40 + u * u * 4 + u * 4 * ((u + 31) / 32);
}

struct ico_image {
    int size = 0;          // width and height, 1-256
    std::string bytes;     // a bitmap of ico_dib_rgba or a PNG
};

// The .ico file: the 6-byte header, one 16-byte directory entry per image
// (32 bits per pixel, a size of 256 stored as 0) and the images in order.
// Null for no images, more than 65,535, or a size outside 1-256.
std::optional<std::string> ico_pack(const std::vector<ico_image>& images);
