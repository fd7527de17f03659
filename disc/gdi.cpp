// The .gdi track list: a track count, then one line per track of
// number, start LBA, type (4 data), sector size, file name, byte offset.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "disc/discimg_int.h"

namespace {

// The cast matters because isspace is undefined for negative values, which bytes from 0x80 up in a
// file name become where char is signed.
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) a++;
    while (b > a && is_space(s[b - 1])) b--;
    return s.substr(a, b - a);
}

// A whole token of decimal digits with an optional sign, within +-2^62.
bool parse_int(std::string_view tok, int64_t& v) {
    size_t i = 0;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) neg = tok[i++] == '-';
    // An empty token and a lone sign both end here, so a value needs at least one digit.
    if (i == tok.size()) return false;
    uint64_t x = 0;
    for (; i < tok.size(); i++) {
        if (tok[i] < '0' || tok[i] > '9') return false;
        x = x * 10 + uint64_t(tok[i] - '0');
        if (x > (uint64_t(1) << 62)) return false;
    }
    v = neg ? -int64_t(x) : int64_t(x);
    return true;
}

// The declared count as atoi would read it, kept within int.
int parse_count(const std::string& s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int64_t x = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        x = x * 10 + (s[i] - '0');
        // Clamping after each digit keeps the next x * 10 + 9 far inside 64 bits, however long the
        // digit run is.
        if (x > INT32_MAX) x = INT32_MAX;
    }
    return int(neg ? -x : x);
}

// A reading position in a line it only refers to, so the line must outlive it. A false from word()
// means that nothing but white space was left.
struct cursor {
    const std::string& s;
    size_t i = 0;
    void skip() {
        while (i < s.size() && is_space(s[i])) i++;
    }
    bool word(std::string& out) {
        skip();
        size_t a = i;
        while (i < s.size() && !is_space(s[i])) i++;
        out = s.substr(a, i - a);
        return !out.empty();
    }
};

struct gdi_line {
    int64_t number = 0, lba = 0, type = 0, size = 0, offset = 0;
    std::string name;
};

// Takes the fields strictly in order, each word() going on where the last one stopped. On false, g
// may be partly filled.
bool parse_track_line(const std::string& line, gdi_line& g) {
    cursor c{line};
    std::string tok;
    if (!c.word(tok) || !parse_int(tok, g.number) || g.number < 1 || g.number > 99) return false;
    if (!c.word(tok) || !parse_int(tok, g.lba) || g.lba < 0) return false;
    // The first sector's FAD and the track's end must fit the table's 32 bits.
    if (g.lba > int64_t(UINT32_MAX) - 150) return false;
    if (!c.word(tok) || !parse_int(tok, g.type) || g.type < INT32_MIN || g.type > INT32_MAX) return false;
    if (!c.word(tok) || !parse_int(tok, g.size) || (g.size != 2048 && g.size != 2336 && g.size != 2352))
        return false;
    // word() stopped right behind the sector size, so the blanks must go before the quote test can
    // see the name's first character.
    c.skip();
    if (c.i < line.size() && line[c.i] == '"') {
        size_t close = line.find('"', c.i + 1);
        if (close == std::string::npos) return false;
        g.name = line.substr(c.i + 1, close - c.i - 1);
        if (g.name.empty() || g.name.size() > 1023) return false;
        c.i = close + 1;
        // The closing quote must end the field: "a.bin"0 is refused, "a.bin" 0 is not.
        if (c.i < line.size() && !is_space(line[c.i])) return false;
    } else if (!c.word(g.name)) {
        return false;
    }
    g.offset = 0;
    // The offset may be left out and is then 0; a word that is there must be a valid number.
    if (c.word(tok) && (!parse_int(tok, g.offset) || g.offset < 0)) return false;
    return !c.word(tok);
}

}  // namespace

bool discimg_open_gdi(discimg& img, const std::string& path, std::string& err) {
    discimg_sheet sheet;
    if (!discimg_sheet_open(sheet, path, err)) return false;
    const std::string base = discimg_base_dir(path);
    int declared = -1;
    bool have_count = false;
    std::string raw;
    // The count is tested before a line is read, so whatever follows the last declared track is
    // never looked at. A count of 0 or less ends the loop at once.
    while ((!have_count || int(img.tracks.size()) < std::min(declared, DISCIMG_MAX_TRACKS)) &&
           discimg_sheet_line(sheet, raw, err)) {
        std::string line = trim(raw);
        if (line.empty()) continue;
        if (!have_count) {
            declared = parse_count(line);
            have_count = true;
            continue;
        }
        gdi_line g;
        if (!parse_track_line(line, g)) {
            err = "bad track line in " + path + ": " + line;
            return false;
        }
        // Lines that name the same file share one entry, and so one size.
        int fi = discimg_add_file(img, base + g.name);
        if (fi < 0) {
            err = "bad track line in " + path + ": " + line;
            return false;
        }
        if (!discimg_size_file(img, fi)) {
            err = xprintf("cannot open track %ld file %s", long(g.number), (base + g.name).c_str());
            return false;
        }
        const uint64_t fsize = uint64_t(img.files[size_t(fi)].size);
        discimg_track t;
        t.number = int32_t(g.number);
        // Addresses in the table count from 150 sectors before LBA 0: LBA 45000 becomes 45150.
        t.start = uint32_t(g.lba + 150);
        // The sheet gives no length, so it comes from the file: 10,000 bytes at offset 2352 with
        // 2352-byte sectors leave 7,648, which is 3 whole sectors, and the rest is dropped. The
        // comparison keeps an offset past the end from wrapping the unsigned subtraction.
        uint64_t length = fsize > uint64_t(g.offset) ? (fsize - uint64_t(g.offset)) / uint64_t(g.size) : 0;
        if (uint64_t(t.start) + length > UINT32_MAX) {
            err = "bad track line in " + path + ": " + line;
            return false;
        }
        t.length = uint32_t(length);
        t.is_data = g.type == 4;
        t.sector_size = int32_t(g.size);
        t.file = fi;
        t.file_offset = uint64_t(g.offset);
        t.stride = int32_t(g.size);
        img.tracks.push_back(t);
    }
    // discimg_sheet_line returns false both at the end and on failure; only err tells them apart,
    // so it must be empty when the loop starts.
    if (!err.empty()) return false;
    // A count above DISCIMG_MAX_TRACKS also fails here, since the loop stops adding tracks at that
    // limit.
    if (declared < 1 || declared != int(img.tracks.size())) {
        err = xprintf("%s: expected %d tracks, found %d", path.c_str(), declared, int(img.tracks.size()));
        return false;
    }
    return true;
}
