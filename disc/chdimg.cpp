// A CHD as a disc image: tracks placed from the CD or GD-ROM metadata, and
// sectors read from decoded hunks.
//
// chdman writes the unreadable gap of a GD-ROM (up to LBA 45000, and
// between tracks) as PAD zero frames counted in a track's FRAMES. Those
// frames belong to no track here, so a CHD reads exactly like the .gdi or
// .cue it was made from: same track table, same sectors.
#include <cstring>

#include "disc/discimg_int.h"

namespace {

// The text of the index-th entry of tag, as a refusal shows it.
std::string entry_text(chd_file& f, uint32_t tag, uint32_t index) {
    std::string data, e;
    if (chd_metadata(f, tag, index, data, e) != chd_err::none) return std::string();
    size_t nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    if (data.size() > 255) data.resize(255);
    return data;
}

}  // namespace

bool discimg_open_chd(discimg& img, const std::string& path, std::string& err) {
    img.chd_path = path;
    file_ptr f = discimg_fopen(path, "rb");
    if (!f) {
        err = path + ": not a readable CHD (the file cannot be opened)";
        return false;
    }
    std::string why;
    img.chd = chd_open_stream(std::move(f), why);
    if (!img.chd) {
        err = path + ": not a readable CHD (" + why + ")";
        return false;
    }
    const chd_header& h = chd_get_header(*img.chd);
    if (h.hunk_bytes == 0 || h.hunk_bytes % CHD_FRAME_BYTES != 0) {
        err = xprintf("%s: not a CD/GD-ROM CHD (hunk size %u)", path.c_str(), h.hunk_bytes);
        return false;
    }
    img.hunk_bytes = h.hunk_bytes;
    img.frames_per_hunk = h.hunk_bytes / CHD_FRAME_BYTES;

    std::vector<chd_track> entries;
    std::string detail;
    switch (chd_read_tracks(*img.chd, entries, detail)) {
    case chd_tracks_status::ok:
        break;
    case chd_tracks_status::none:
        err = path + ": a CHD without CD or GD-ROM tracks";
        return false;
    case chd_tracks_status::bad_entry:
        err = path + ": bad track metadata: " + detail;
        return false;
    case chd_tracks_status::io:
        err = path + ": not a readable CHD (" + detail + ")";
        return false;
    }

    uint64_t lba = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        const chd_track& e = entries[i];
        if (lba > 4000000) {
            err = path + ": bad track metadata: " + entry_text(*img.chd, e.tag, uint32_t(i));
            return false;
        }
        discimg_track t;
        t.number = e.number;
        if (e.type == "AUDIO") {
            t.sector_size = 2352;
            t.swap_audio = 1;
        } else if (e.type == "MODE1_RAW" || e.type == "MODE2_RAW") {
            t.is_data = 1;
            t.sector_size = 2352;
        } else if (e.type == "MODE1" || e.type == "MODE2_FORM1") {
            t.is_data = 1;
            t.sector_size = 2048;
        } else if (e.type == "MODE2" || e.type == "MODE2_FORM_MIX") {
            t.is_data = 1;
            t.sector_size = 2336;
        } else {
            err = path + ": unsupported track type " + e.type;
            return false;
        }
        const uint32_t stored_pregap = chd_track_stored_pregap(e);
        if (!stored_pregap) lba += e.pregap;
        if (e.tag == chd_tag("CHGD") && e.number == 3 && lba < DISCIMG_HD_LBA) lba = DISCIMG_HD_LBA;
        t.start = uint32_t(lba + stored_pregap + 150);
        t.length = chd_track_readable_frames(e);
        t.chd_frame = uint32_t(e.chd_frame + stored_pregap);
        t.stride = int32_t(CHD_FRAME_BYTES);
        img.tracks.push_back(t);
        lba += uint64_t(e.frames) + e.postgap;
    }
    img.hunk.assign(img.hunk_bytes, 0);
    img.hunk_held = -1;
    return true;
}
