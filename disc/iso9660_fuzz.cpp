// The boot header and file system readers on an arbitrary high-density
// track (2,048-byte sectors from LBA 45000): they list or refuse with a
// message, never crash, and stay within their limits.
#include "disc/discimg_fuzz_util.h"
#include "disc/ipbin.h"
#include "disc/iso9660.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzz_folder();
    static const bool sheet = [] {
        const char gdi[] = "1\n1 45000 4 2048 hd.iso 0\n";
        fuzz_put(dir + "/hd.gdi", gdi, sizeof gdi - 1);
        return true;
    }();
    (void)sheet;
    // Whole sectors: the track is the input padded with zeros.
    std::string track(reinterpret_cast<const char*>(data), size);
    track.resize((size + 2047) / 2048 * 2048 + 2048 * 17);
    fuzz_put(dir + "/hd.iso", track.data(), track.size());

    std::string err;
    discimg_ptr img = discimg_open(dir + "/hd.gdi", err);
    if (!img) abort();
    disc_ip ip;
    if (disc_read_ip(img.get(), ip, err) != 0 && err.empty()) abort();
    std::vector<disc_file> files;
    err.clear();
    if (disc_list_files(img.get(), files, err) != 0) {
        if (err.empty() || !files.empty()) abort();
        return 0;
    }
    if (files.size() > ISO_MAX_FILES) abort();
    for (size_t i = 0; i < files.size() && i < 8; ++i)
        disc_stream(img.get(), files[i], [](const uint8_t*, size_t) { return 0; });
    return 0;
}
