/*
 * Reads the boot header of a disc image into cleaned text fields and checks that it belongs to a
 * Dreamcast disc. disc_read_ip wants a data track that starts exactly at DISC_IP_FAD, reads the
 * user data of that one sector and passes it to disc_parse_ip. The fields are filled before the
 * hardware id is checked, so a refused header still leaves its text in ip.
 */
#include "disc/ipbin.h"

#include <cstring>

// Cutting at the NUL comes before trimming, so spaces in front of a NUL go too.
static std::string ip_field(const uint8_t* h, size_t at, size_t width) {
    std::string s(reinterpret_cast<const char*>(h + at), width);
    // A NUL inside the field ends it, as the fixed-size text it is.
    s.resize(strnlen(s.c_str(), width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '?';
    return s;
}

int disc_parse_ip(const uint8_t* h, disc_ip& ip, std::string& err) {
    ip = disc_ip();
    ip.hardware_id = ip_field(h, 0x00, 16);
    ip.maker_id = ip_field(h, 0x10, 16);
    ip.product_number = ip_field(h, 0x40, 10);
    ip.version = ip_field(h, 0x4A, 6);
    ip.release_date = ip_field(h, 0x50, 8);
    ip.area_symbols = ip_field(h, 0x30, 8);
    ip.boot_file = ip_field(h, 0x60, 16);
    ip.title = ip_field(h, 0x80, 128);
    ip.device_info = ip_field(h, 0x20, 16);
    if (ip.hardware_id != "SEGA SEGAKATANA") {
        err = "This is not a Dreamcast disc image (no SEGA SEGAKATANA header).";
        return -1;
    }
    return 0;
}

int disc_read_ip(discimg* img, disc_ip& ip, std::string& err) {
    ip = disc_ip();
    int t = discimg_track_index(img, DISC_IP_FAD);
    const discimg_track* tr = discimg_track_at(img, t);
    if (!tr || tr->start != DISC_IP_FAD || !tr->is_data) {
        err = "This image has no GD-ROM high-density data track (LBA 45000): it is not a Dreamcast GD-ROM image.";
        return -1;
    }
    uint8_t sector[DISCIMG_USER_BYTES];
    if (discimg_read(img, DISC_IP_FAD, 1, sector, false) != 0) {
        err = "The image could not be read at its first data sector.";
        return -1;
    }
    return disc_parse_ip(sector, ip, err);
}
