// The runtime's C view of the project's disc readers (disc/) and SHA-256
// (common/): every form setup reads (.gwd, .gdi, .cue, CHD) opens here the
// same way it opens in setup. No C++ exception crosses into the C code.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "disc/discimg.h"
#include "disc/ipbin.h"
#include "disc/iso9660.h"

extern "C" {
#include "kit/runtime/kv.h"
}

// Holds an opened disc image for C code, which sees it only through a pointer: kv_disc_open makes
// the handle, the other kv_disc calls work on it and kv_disc_close ends it. Opening, reading and
// listing report failure as null or -1, with a message in err, a buffer of KV_ERR bytes. A listing
// is kept in two parts: files owns the path strings, and view holds C structs that point into
// them. The list handed out therefore lasts only until the next kv_disc_list or kv_disc_close on
// that handle.
struct kv_disc {
    discimg_ptr img;
    std::vector<disc_file> files;
    std::vector<kv_disc_file> view;
};

static void put(char* err, const std::string& text) {
    std::snprintf(err, KV_ERR, "%s", text.c_str());
}

extern "C" kv_disc* kv_disc_open(const char* path, char* err) {
    try {
        std::string why;
        discimg_ptr img = discimg_open(path, why);
        if (!img) {
            put(err, why);
            return nullptr;
        }
        kv_disc* d = new kv_disc;
        d->img = std::move(img);
        return d;
    } catch (const std::bad_alloc&) {
        put(err, "out of memory");
        return nullptr;
    }
}

// Deleting null does nothing, so the result of a failed open may be passed here.
extern "C" void kv_disc_close(kv_disc* d) { delete d; }

extern "C" const char* kv_disc_kind(const kv_disc* d) { return d ? discimg_kind(d->img.get()) : ""; }

extern "C" int kv_disc_ip(kv_disc* d, char* product, size_t psize, char* version, size_t vsize, uint8_t* sector,
                          char* err) {
    try {
        disc_ip ip;
        std::string why;
        if (disc_read_ip(d->img.get(), ip, why) != 0) {
            put(err, why);
            return -1;
        }
        // The caller gets the raw sector as well as the parsed fields, so its buffer must hold one
        // whole sector.
        if (discimg_read(d->img.get(), DISC_IP_FAD, 1, sector, false) != 0) {
            put(err, "the disc's boot header cannot be read");
            return -1;
        }
        // Both texts are written only after both reads succeed. One too long for its buffer is cut
        // but still terminated.
        std::snprintf(product, psize, "%s", ip.product_number.c_str());
        std::snprintf(version, vsize, "%s", ip.version.c_str());
        return 0;
    } catch (const std::bad_alloc&) {
        put(err, "out of memory");
        return -1;
    }
}

extern "C" int kv_disc_list(kv_disc* d, const kv_disc_file** files, char* err) {
    try {
        std::string why;
        if (disc_list_files(d->img.get(), d->files, why) != 0) {
            put(err, why);
            return -1;
        }
        // Must follow the listing: the view borrows c_str() pointers, which would dangle if files
        // changed afterwards.
        d->view.clear();
        for (const disc_file& f : d->files) d->view.push_back({f.path.c_str(), f.fad, f.size});
        *files = d->view.data();
        return int(d->view.size());
    } catch (const std::bad_alloc&) {
        put(err, "out of memory");
        return -1;
    }
}

extern "C" int kv_disc_read(kv_disc* d, uint32_t fad, uint8_t* sector, char* err) {
    if (discimg_read(d->img.get(), fad, 1, sector, false) == 0) return 0;
    // Ask for the code before anything else uses the image, since it describes the last error.
    int code = discimg_last_error(d->img.get());
    const char* why = code == DISCIMG_ERR_DAMAGED ? "it is damaged"
                      : code == DISCIMG_ERR_RANGE ? "it is not on the disc"
                                                  : "the image file could not be read";
    std::snprintf(err, KV_ERR, "sector %u of the disc cannot be read (%s)", unsigned(fad), why);
    return -1;
}

extern "C" int kv_sha256(const void* bytes, size_t n, char* hex) {
    try {
        std::string h = sha256_mem(bytes, n);
        if (h.size() != 64) return -1;
        // 64 hex digits and the terminator make 65 bytes, so hex needs that much room.
        std::memcpy(hex, h.c_str(), 65);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
