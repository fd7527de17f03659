// The .cue sheet with BINARY files: a first pass reads the commands, a
// second places the tracks. A GD-ROM sheet marks its high-density area with
// a REM line, and its first track there starts at LBA 45000.
#include <algorithm>
#include <cstring>
#include <vector>

#include "disc/discimg_int.h"

namespace {

// Turns a sheet's text into entries of img.tracks, with a disc address, a length in sectors and a
// byte offset into a file. The first loop in discimg_open_cue splits each line with tokens and
// fills the newest cue_track. The second runs once the whole sheet is known, because a track ends
// where the next one begins. INDEX times count from the start of their file, so the second loop
// carries lba_base and gaps from track to track and must go in sheet order. A refusal leaves its
// reason in err, and img may by then hold files and tracks.
struct cue_track {
    int number = 0;
    int file = 0;
    bool is_data = false;
    int sector_size = 0;
    bool high_density = false;
    // In sectors from the start of the file; -1 means not given. Only INDEX 01 is required.
    int64_t index0 = -1, index1 = -1;
    int64_t pregap = 0, postgap = 0;
    int index1_line = 0;   // where INDEX 01 was given, for a refusal that names it
    std::string index1_text;
};

// Splits at spaces and tabs. A quote counts only at the start of a token and lets it hold blanks:
// FILE "a b.bin" BINARY gives three tokens, the second without its quotes. An unclosed quote runs
// to the end of the line.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= line.size()) break;
        std::string tok;
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            size_t end = close == std::string::npos ? line.size() : close;
            tok = line.substr(i + 1, end - i - 1);
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            size_t a = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
            tok = line.substr(a, i - a);
        }
        utf8_cut(tok, 1023);
        out.push_back(std::move(tok));
    }
    return out;
}

// Unsigned decimal digits only.
bool parse_uint(std::string_view s, uint64_t max, uint64_t& v) {
    if (s.empty()) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        // Tested after every digit, so v is at most max before it is multiplied again and a long
        // run of digits cannot wrap 64 bits.
        if (v > max) return false;
    }
    return true;
}

// mm:ss:ff as sectors; no value at or past 2^32 sectors is a time on any disc.
bool parse_time(const std::string& s, int64_t& sectors) {
    // A third colon falls into the frames part, where parse_uint refuses it.
    size_t a = s.find(':'), b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return false;
    uint64_t mm, ss, ff;
    if (!parse_uint(std::string_view(s).substr(0, a), 1000000, mm) ||
        !parse_uint(std::string_view(s).substr(a + 1, b - a - 1), 59, ss) ||
        !parse_uint(std::string_view(s).substr(b + 1), 74, ff))
        return false;
    // 00:02:00 gives 150. A million minutes passes the limit above but makes 4,500,000,000
    // sectors, past 32 bits, hence the next test.
    uint64_t v = mm * 4500 + ss * 75 + ff;
    if (v > UINT32_MAX) return false;
    sectors = int64_t(v);
    return true;
}

struct mode_info {
    const char* name;
    bool is_data;
    int size;
};
const mode_info MODES[] = {
    {"AUDIO", false, 2352},     {"MODE1/2352", true, 2352}, {"MODE2/2352", true, 2352},
    {"MODE1/2048", true, 2048}, {"MODE2/2336", true, 2336},
};

}  // namespace

bool discimg_open_cue(discimg& img, const std::string& path, std::string& err) {
    discimg_sheet sheet;
    if (!discimg_sheet_open(sheet, path, err)) return false;
    const std::string base = discimg_base_dir(path);
    std::vector<cue_track> tracks;
    int current_file = -1;
    bool high_density = false;
    std::string line;
    for (int number = 1; discimg_sheet_line(sheet, line, err); number++) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::vector<std::string> tok = tokens(line);
        if (tok.empty()) continue;
        const std::string& cmd = tok[0];
        bool ok = true;
        if (ascii_ieq(cmd, "REM")) {
            if (line.find("HIGH-DENSITY AREA") != std::string::npos) high_density = true;
        } else if (ascii_ieq(cmd, "FILE")) {
            ok = tok.size() >= 2 && tok.size() <= 3;
            if (ok && tok.size() == 3) {
                std::string type = tok[2];
                utf8_cut(type, 31);
                if (!ascii_ieq(type, "BINARY") && !ascii_ieq(type, "MOTOROLA")) {
                    err = path + ": unsupported file type " + type + " (BINARY only)";
                    return false;
                }
            }
            if (ok) {
                current_file = discimg_add_file(img, base + tok[1]);
                ok = current_file >= 0;
            }
        } else if (ascii_ieq(cmd, "TRACK")) {
            ok = current_file >= 0 && tracks.size() < size_t(DISCIMG_MAX_TRACKS) && tok.size() == 3;
            if (ok) {
                std::string mode = tok[2];
                utf8_cut(mode, 31);
                const mode_info* m = nullptr;
                for (const auto& x : MODES)
                    if (ascii_ieq(mode, x.name)) m = &x;
                if (!m) {
                    err = path + ": unsupported track mode " + mode;
                    return false;
                }
                uint64_t n;
                ok = parse_uint(tok[1], 99, n) && n >= 1;
                if (ok) {
                    cue_track t;
                    t.number = int(n);
                    t.file = current_file;
                    t.is_data = m->is_data;
                    t.sector_size = m->size;
                    t.high_density = high_density;
                    // Cleared so that only the first track after the REM line is marked.
                    high_density = false;
                    tracks.push_back(t);
                }
            }
        } else if (ascii_ieq(cmd, "INDEX")) {
            uint64_t n;
            int64_t at;
            // n and at have values only when the whole chain succeeds, so what follows tests ok
            // first. Index numbers above 1 must still parse but change nothing.
            ok = !tracks.empty() && tok.size() == 3 && parse_uint(tok[1], UINT32_MAX, n) && parse_time(tok[2], at);
            if (ok && n == 0) tracks.back().index0 = at;
            if (ok && n == 1) {
                tracks.back().index1 = at;
                tracks.back().index1_line = number;
                tracks.back().index1_text = line;
            }
        } else if (ascii_ieq(cmd, "PREGAP") || ascii_ieq(cmd, "POSTGAP")) {
            int64_t at;
            ok = !tracks.empty() && tok.size() == 2 && parse_time(tok[1], at);
            if (ok) (ascii_ieq(cmd, "PREGAP") ? tracks.back().pregap : tracks.back().postgap) = at;
        }
        // Commands not named above leave ok true and are skipped.
        if (!ok) {
            err = xprintf("%s: cannot read line %d: %s", path.c_str(), number, line.c_str());
            return false;
        }
    }

    // The loop also ends on a read error, which only err tells from the end of the sheet.
    if (!err.empty()) return false;
    if (tracks.empty()) {
        err = path + ": no tracks";
        return false;
    }
    // lba_base is the address of the current file's first sector, gaps the PREGAP and POSTGAP
    // sectors met so far in that file.
    int64_t lba_base = 0, gaps = 0;
    for (size_t i = 0; i < tracks.size(); i++) {
        const cue_track& t = tracks[i];
        const cue_track* next = i + 1 < tracks.size() ? &tracks[i + 1] : nullptr;
        if (t.index1 < 0) {
            err = xprintf("%s: track %d has no INDEX 01", path.c_str(), t.number);
            return false;
        }
        if (i == 0) {
            lba_base = t.high_density ? DISCIMG_HD_LBA : 0;
        } else if (t.file != tracks[i - 1].file) {
            const cue_track& prev = tracks[i - 1];
            // Whole sectors of the file just finished; its size was set when its own track went
            // through discimg_size_file below.
            lba_base += img.files[size_t(prev.file)].size / prev.sector_size;
            gaps = 0;
            if (t.high_density) {
                if (lba_base > int64_t(DISCIMG_HD_LBA)) {
                    err = path + ": the single-density area runs past LBA 45000";
                    return false;
                }
                lba_base = DISCIMG_HD_LBA;
            }
        }
        if (!discimg_size_file(img, t.file)) {
            err = xprintf("cannot open track %d file %s", t.number, img.files[size_t(t.file)].written.c_str());
            return false;
        }
        int64_t end;
        // The pregap from INDEX 00 belongs to no track: with INDEX 00 at 10 and INDEX 01 at 12,
        // the track before ends at 10. If the next track has neither index, end is -1, the length
        // becomes 0 and the next round refuses the sheet.
        if (next && next->file == t.file) {
            if (next->sector_size != t.sector_size) {
                err = xprintf("%s: tracks %d and %d share a file with different sector sizes", path.c_str(),
                              t.number, next->number);
                return false;
            }
            end = next->index0 >= 0 ? next->index0 : next->index1;
        } else {
            end = img.files[size_t(t.file)].size / t.sector_size;
        }
        int64_t start = t.index1 + lba_base + gaps + t.pregap + 150;
        // An INDEX 01 at or past the end gives an empty track, not a negative length.
        int64_t length = std::max<int64_t>(end - t.index1, 0);
        if (start + length > int64_t(UINT32_MAX)) {
            err = xprintf("%s: cannot read line %d: %s", path.c_str(), t.index1_line, t.index1_text.c_str());
            return false;
        }
        discimg_track r;
        r.number = t.number;
        r.start = uint32_t(start);
        r.length = uint32_t(length);
        r.is_data = t.is_data;
        r.sector_size = t.sector_size;
        r.file = t.file;
        r.file_offset = uint64_t(t.index1) * uint64_t(t.sector_size);
        r.stride = t.sector_size;
        img.tracks.push_back(r);
        gaps += t.pregap + t.postgap;
        // Gaps shift later files too. They move into the base here because gaps is zeroed when the
        // file changes.
        if (next && next->file != t.file) lba_base += gaps;
    }
    return true;
}
