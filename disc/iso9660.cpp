/*
 * Checks the volume descriptor, then walks the directory tree depth first, turning file records
 * into a path-sorted list whose entries can be looked up and streamed. One walk object carries the
 * image, the output list and the running totals through the recursion, so the directory, byte and
 * file limits hold for the whole tree. A directory that fails at any depth fails the listing, and
 * the entries gathered so far are dropped.
 */
#include "disc/iso9660.h"

#include <algorithm>
#include <cstring>
#include <set>

static constexpr uint32_t SECTOR = DISCIMG_USER_BYTES;
static constexpr uint32_t PVD_LBA = DISCIMG_HD_LBA + 16;

static const char NO_FS[] = "The image has no readable ISO 9660 file system in its high-density area.";
static const char DAMAGED[] = "The image's file system could not be read (a damaged or incomplete image).";

static uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

namespace {
struct walk {
    discimg* img;
    std::vector<disc_file>& files;
    std::set<uint32_t> seen;   // extents walked in this listing
    uint64_t dir_bytes = 0;
    int dirs = 0;
    std::vector<uint8_t> buf;
};
}  // namespace

static bool walk_dir(walk& w, uint32_t lba, uint32_t length, const std::string& prefix, int depth) {
    // Added before the tests, so the total includes this directory. The extent goes into seen only
    // once the size limits have passed, and a second visit to it, as in a loop, ends the walk.
    w.dir_bytes += length;
    if (depth > ISO_MAX_DEPTH || length > ISO_MAX_DIR_BYTES || w.dir_bytes > ISO_MAX_WALK_BYTES ||
        !w.seen.insert(lba).second || w.dirs >= ISO_MAX_DIRS)
        return false;
    ++w.dirs;

    uint64_t sectors = (uint64_t(length) + SECTOR - 1) / SECTOR;
    // Each level keeps its own bytes while the levels below it are read.
    std::vector<uint8_t> buf(sectors * SECTOR);
    if (sectors && discimg_read(w.img, uint64_t(lba) + 150, sectors, buf.data(), false) != 0) return false;

    size_t off = 0;
    while (off < buf.size()) {
        uint8_t len = buf[off];
        if (len == 0) {
            // A zero length pads out the sector, since records never cross one: off 2100 goes on
            // at 4096.
            off = (off / SECTOR + 1) * SECTOR;
            continue;
        }
        // 34 is 33 fixed bytes plus a one-byte name; anything shorter ends the directory without
        // an error.
        if (len < 34 || off + len > buf.size()) break;
        const uint8_t* r = &buf[off];
        uint8_t name_len = r[32];
        if (len < 33 + name_len) return false;
        uint32_t extent = le32(r + 2);
        uint32_t size = le32(r + 10);
        uint8_t flags = r[25];
        off += len;
        // Names 0 and 1 are the directory itself and its parent; following them would meet seen
        // and fail the listing.
        if (name_len == 1 && (r[33] == 0 || r[33] == 1)) continue;

        std::string name(reinterpret_cast<const char*>(r + 33), name_len);
        // "README.;1" becomes "README." here and "README" on the next line.
        if (size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
        if (!name.empty() && name.back() == '.') name.pop_back();
        std::string path = prefix.empty() ? name : prefix + "/" + name;

        if (flags & 0x02) {
            if (!walk_dir(w, extent, size, path, depth + 1)) return false;
        } else {
            // An extent whose FAD does not fit 32 bits would wrap to the start
            // of the disc and hash another track's bytes.
            if (w.files.size() >= ISO_MAX_FILES || extent > UINT32_MAX - 150) return false;
            w.files.push_back({std::move(path), extent + 150u, size});
        }
    }
    return true;
}

int disc_list_files(discimg* img, std::vector<disc_file>& files, std::string& err) {
    files.clear();
    uint8_t pvd[SECTOR];
    if (discimg_read(img, uint64_t(PVD_LBA) + 150, 1, pvd, false) != 0 || pvd[0] != 1 ||
        memcmp(pvd + 1, "CD001", 5) != 0) {
        err = NO_FS;
        return -1;
    }
    walk w{img, files, {}, 0, 0, {}};
    // The root record sits at byte 156, so its extent is at 156 + 2 and its size at 156 + 10.
    if (!walk_dir(w, le32(pvd + 158), le32(pvd + 166), std::string(), 0)) {
        disc_free_files(files);
        err = DAMAGED;
        return -1;
    }
    std::sort(files.begin(), files.end(), cmp_files);
    return 0;
}

bool cmp_files(const disc_file& a, const disc_file& b) { return a.path < b.path; }

const disc_file* disc_find(const std::vector<disc_file>& files, std::string_view path) {
    for (const disc_file& f : files)
        if (ascii_ieq(f.path, path)) return &f;
    return nullptr;
}

int disc_stream(discimg* img, const disc_file& f, const disc_stream_cb& cb) {
    static std::vector<uint8_t> buf(size_t(ISO_STREAM_SECTORS) * SECTOR);
    uint64_t fad = f.fad;
    uint64_t left = f.size;
    while (left > 0) {
        uint64_t sectors = std::min<uint64_t>(ISO_STREAM_SECTORS, (left + SECTOR - 1) / SECTOR);
        if (discimg_read(img, fad, sectors, buf.data(), false) != 0) return -1;
        // The last piece is cut to the file's end: 600,000 bytes arrive as 524,288 and then
        // 75,712, read from 37 sectors.
        size_t n = size_t(std::min<uint64_t>(left, sectors * SECTOR));
        if (cb(buf.data(), n) != 0) return -2;
        left -= n;
        fad += sectors;
    }
    return 0;
}
