// The Dreamcast boot header (IP.BIN): the first sector of the high-density
// area, whose text fields identify the disc.
#pragma once

#include <string>

#include "disc/discimg.h"

inline constexpr uint32_t DISC_IP_FAD = DISCIMG_HD_LBA + 150;

// Every field is cleaned text: trailing spaces and NULs removed, any other
// byte outside 0x20-0x7E replaced by '?'.
struct disc_ip {
    std::string hardware_id;      // 0x00, 16 bytes
    std::string maker_id;         // 0x10, 16
    std::string product_number;   // 0x40, 10
    std::string version;          // 0x4A, 6
    std::string release_date;     // 0x50, the first 8 of 16 (YYYYMMDD)
    std::string area_symbols;     // 0x30, 8
    std::string boot_file;        // 0x60, 16
    std::string title;            // 0x80, 128
    std::string device_info;      // 0x20, 16: e.g. "<crc> GD-ROM1/4"
};

// Fills ip (cleared first) from the image's boot header. 0, or -1 with a
// sentence in err.
int disc_read_ip(discimg* img, disc_ip& ip, std::string& err);
// The same from the header's first 256 bytes.
int disc_parse_ip(const uint8_t* header, disc_ip& ip, std::string& err);
