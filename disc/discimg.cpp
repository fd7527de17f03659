// Choosing the reader for an image, the track table accessors, and reading
// sectors from track files, CHD hunks and game data files.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "disc/discdata.h"
#include "disc/discimg_int.h"

namespace {

// Plain counters with no lock. The read paths below add to them, and discimg_times_take hands them
// out and zeroes them.
discimg_times g_times;

// The function-local static is built on first use, so a line can be emitted during another file's
// static initialisation. The reference lets discimg_set_sink replace the target in place; while it
// is empty, emit writes to standard error.
discimg_sink& sink() {
    static discimg_sink s;
    return s;
}

void emit(const std::string& line) {
    if (sink()) {
        sink()(line);
    } else {
        fputs(line.c_str(), stderr);
        fflush(stderr);
    }
}

uint64_t ticks() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

int fail(discimg& img, int code) {
    img.last_error = code;
    return -1;
}

// Page-aligned (the buffer has 4,096 spare bytes): the system copies into
// aligned memory about twice as fast.
uint8_t* ensure_buf(discimg& img, size_t bytes) {
    // The buffer grows but does not shrink. Growing can move it, so a pointer from an earlier call
    // is not valid after this one.
    if (img.buf.size() < bytes + 4096) img.buf.resize(bytes + 4096);
    uint8_t* p = img.buf.data();
    // With p % 4096 == 16 this adds 4,080. The outer modulo turns the 4,096 of an already aligned
    // p into 0, so the shift stays below the spare 4,096 bytes.
    return p + (4096 - uintptr_t(p) % 4096) % 4096;
}

// Copies n stored sectors (stride bytes apart) into the caller's form.
void convert(const uint8_t* src, uint32_t n, const discimg_track& t, uint32_t stride, uint8_t* out,
             bool raw) {
    const size_t ss = size_t(t.sector_size);
    for (uint32_t i = 0; i < n; i++, src += stride) {
        if (raw) {
            // Swapping works on the full 2,352 bytes whatever sector_size says: bytes 0 and 1
            // trade places, then 2 and 3, up to 2350 and 2351.
            if (t.swap_audio) {
                for (size_t k = 0; k + 1 < DISCIMG_RAW_BYTES; k += 2) {
                    out[k] = src[k + 1];
                    out[k + 1] = src[k];
                }
            } else {
                memcpy(out, src, ss);
                // Short content sits at the front of the raw slot with zeros behind it: 304 bytes
                // of padding for a 2,048-byte sector, 16 for a 2,336-byte one. No sync or header
                // is made up.
                if (ss < DISCIMG_RAW_BYTES) memset(out + ss, 0, DISCIMG_RAW_BYTES - ss);
            }
            out += DISCIMG_RAW_BYTES;
        } else {
            // Where user data begins depends on the layout. A 2,048-byte sector is all user data,
            // and a 2,336-byte one starts with an 8-byte subheader. A full sector has 12 sync and
            // 4 header bytes, the last of which (byte 15) is the mode; mode 2 adds the subheader,
            // giving 24 instead of 16.
            size_t off = ss == 2048 ? 0 : ss == 2336 ? 8 : src[15] == 2 ? 24 : 16;
            memcpy(out, src + off, DISCIMG_USER_BYTES);
            out += DISCIMG_USER_BYTES;
        }
    }
}

int chd_code(chd_err e) {
    // A hunk the file does not have is damage, like any other CHD failure
    // that is not a read of the file itself.
    return e == chd_err::io ? DISCIMG_ERR_IO : DISCIMG_ERR_DAMAGED;
}

int read_chd(discimg& img, const discimg_track& t, uint64_t rel, uint32_t n, uint8_t* out, bool raw) {
    uint64_t frame = uint64_t(t.chd_frame) + rel;
    const size_t step = raw ? DISCIMG_RAW_BYTES : DISCIMG_USER_BYTES;
    while (n) {
        // Each pass serves the part of the request that lies in one hunk. With 8 frames per hunk,
        // frame 21 and n 10 give hunk 2, in_hunk 5 and run 3; the next pass takes the other 7 from
        // the start of hunk 3. frames_per_hunk must not be zero.
        uint64_t hunk = frame / img.frames_per_hunk;
        uint32_t in_hunk = uint32_t(frame % img.frames_per_hunk);
        uint32_t run = std::min<uint32_t>(n, img.frames_per_hunk - in_hunk);
        if (int64_t(hunk) != img.hunk_held) {
            // The buffer is disowned before the read overwrites it. If the read fails, a later
            // request cannot mistake what is left there for the old hunk.
            img.hunk_held = -1;
            // The reader takes a 32-bit hunk number; without this test a larger one would be cut
            // down and fetch a different hunk.
            if (hunk > UINT32_MAX) return DISCIMG_ERR_DAMAGED;
            uint64_t t0 = ticks();
            std::string e;
            chd_err r = chd_ahead_read(img.ahead, img.chd_path, *img.chd, uint32_t(hunk), img.hunk, e);
            g_times.read_ticks += ticks() - t0;
            if (r != chd_err::none) return chd_code(r);
            img.hunk_held = int64_t(hunk);
        }
        uint64_t t0 = ticks();
        // Frames in a hunk are CHD_FRAME_BYTES apart, so that is the stride here and the track's
        // own stride is not used.
        convert(img.hunk.data() + size_t(in_hunk) * CHD_FRAME_BYTES, run, t, CHD_FRAME_BYTES, out, raw);
        g_times.convert_ticks += ticks() - t0;
        out += run * step;
        frame += run;
        n -= run;
    }
    return DISCIMG_OK;
}

void report_io(discimg& img, const std::string& line) {
    // Every failure is counted but only the first of each image is printed, so repeated reads of a
    // lost drive do not flood the log.
    if (img.io_reports++ == 0) emit(line);
}

// A game data file's blocks are checked against the table the first time a
// read touches them. Unchecked blocks are read whole, once, and the chunk is
// then served from that read (*src), so checking costs no second read.
int data_check(discimg& img, discimg_file& f, uint64_t s0, uint32_t n, const uint8_t** src) {
    *src = nullptr;
    const uint64_t BLOCK = 16, BLOCK_BYTES = BLOCK * DISCIMG_RAW_BYTES;
    // Sectors 30 to 34 (s0 30, n 5) touch blocks 1 and 2. n must be at least 1, or the subtraction
    // could wrap; discimg_read passes no empty chunk.
    uint64_t b0 = s0 / BLOCK, b1 = (s0 + n - 1) / BLOCK;
    // This bound also keeps the indexes into verified and block_crc below the block count.
    if (b1 >= img.blocks) return DISCIMG_ERR_RANGE;
    bool all = true;
    for (uint64_t b = b0; b <= b1 && all; b++) all = img.verified[b] != 0;
    if (all) return DISCIMG_OK;

    // The last block may be short. With 40 stored sectors, blocks 1 and 2 end at 40 and not 48, so
    // 24 sectors or 56,448 bytes are read. Asking for the full block would look like a read error.
    uint64_t end = std::min((b1 + 1) * BLOCK, img.data_sectors);
    size_t bytes = size_t((end - b0 * BLOCK) * DISCIMG_RAW_BYTES);
    uint8_t* buf = ensure_buf(img, bytes);
    uint64_t off = img.data_offset + b0 * BLOCK_BYTES;
    uint64_t t0 = ticks();
    size_t got = 0;
    // The seek is skipped when the previous read ended exactly here, as it does in sequential
    // reading.
    if ((f.pos_known && f.pos == off) || stream_seek(f.stream.get(), off))
        got = fread(buf, 1, bytes, f.stream.get());
    g_times.block_read_ticks += ticks() - t0;
    g_times.blocks_read += b1 - b0 + 1;
    if (got != bytes) {
        // Whole blocks that arrived are skipped to name the first incomplete one: 40,000 bytes
        // hold one full block of 37,632, so the report starts at b0 + 1.
        uint64_t bad = b0 + got / BLOCK_BYTES;
        uint64_t last = std::min(bad * BLOCK + BLOCK, img.data_sectors) - 1;
        report_io(img, xprintf("[disc] %s could not be read at sectors %llu-%llu (a read error, not a "
                               "checksum: the drive may be busy, disconnected or failing)\n",
                               f.path.c_str(), (unsigned long long)(bad * BLOCK), (unsigned long long)last));
        clearerr(f.stream.get());
        // After a short read the position is uncertain; forgetting it forces the next read to
        // seek.
        f.pos_known = false;
        return DISCIMG_ERR_IO;
    }
    f.pos = off + bytes;
    f.pos_known = true;

    t0 = ticks();
    for (uint64_t b = b0; b <= b1; b++) {
        if (img.verified[b]) continue;
        uint64_t first = b * BLOCK, last = std::min(first + BLOCK, img.data_sectors);
        uint32_t crc = discdata_crc32(0, buf + (first - b0 * BLOCK) * DISCIMG_RAW_BYTES,
                                      size_t((last - first) * DISCIMG_RAW_BYTES));
        if (crc != img.block_crc[b]) {
            g_times.block_check_ticks += ticks() - t0;
            if (img.crc_reports++ == 0)
                emit(xprintf("[disc] %s is damaged: sectors %llu-%llu fail their checksum. Run the game's "
                             "setup again with your disc image (its --setup) to repair the game data.\n",
                             f.path.c_str(), (unsigned long long)first, (unsigned long long)(last - 1)));
            // Blocks that passed before this one stay marked. The bad one stays unmarked, so each
            // later read that touches it fetches and checks it again.
            return DISCIMG_ERR_DAMAGED;
        }
        img.verified[b] = 1;
    }
    g_times.block_check_ticks += ticks() - t0;
    *src = buf + (s0 - b0 * BLOCK) * DISCIMG_RAW_BYTES;
    return DISCIMG_OK;
}

int read_files(discimg& img, const discimg_track& t, uint64_t rel, uint32_t n, uint8_t* out, bool raw) {
    if (t.file < 0 || size_t(t.file) >= img.files.size()) return DISCIMG_ERR_IO;
    discimg_file& f = img.files[size_t(t.file)];
    const bool data = img.kind == discimg_form::data;
    if (!f.stream) {
        // A failed open leaves the stream null, so the next read tries again; a successful one
        // stays open for later reads.
        f.stream = discimg_fopen(f.path, "rb");
        f.pos_known = false;
        // Reads are whole chunks: unbuffered, each is one system read
        // straight into its destination.
        if (f.stream) setvbuf(f.stream.get(), nullptr, _IONBF, 0);
        if (!f.stream) {
            if (data)
                report_io(img, xprintf("[disc] %s cannot be opened for reading (it may have been moved, or "
                                       "its drive is not connected)\n",
                                       f.path.c_str()));
            return DISCIMG_ERR_IO;
        }
    }
    const uint32_t stride = uint32_t(t.stride);
    if (data) {
        const uint8_t* src = nullptr;
        int r = data_check(img, f, t.data_sector + rel, n, &src);
        if (r) return r;
        // A null src means every block was verified earlier, and the chunk is read by the ordinary
        // path below, without its neighbours.
        if (src) {
            uint64_t t0 = ticks();
            convert(src, n, t, stride, out, raw);
            g_times.convert_ticks += ticks() - t0;
            return DISCIMG_OK;
        }
    }
    const uint64_t off = t.file_offset + rel * stride;
    const size_t bytes = size_t(n) * stride;
    // Whole raw sectors go straight into the caller's buffer.
    const bool direct = raw && stride == DISCIMG_RAW_BYTES && t.sector_size == int32_t(DISCIMG_RAW_BYTES) &&
                        !t.swap_audio;
    uint8_t* target = direct ? out : ensure_buf(img, bytes);
    uint64_t t0 = ticks();
    size_t got = 0;
    if ((f.pos_known && f.pos == off) || stream_seek(f.stream.get(), off))
        got = fread(target, 1, bytes, f.stream.get());
    g_times.read_ticks += ticks() - t0;
    // A short count is an error even at the end of the file. On the direct path the caller's
    // buffer may already be partly overwritten.
    if (got != bytes) {
        clearerr(f.stream.get());
        f.pos_known = false;
        return DISCIMG_ERR_IO;
    }
    f.pos = off + bytes;
    f.pos_known = true;
    if (!direct) {
        t0 = ticks();
        convert(target, n, t, stride, out, raw);
        g_times.convert_ticks += ticks() - t0;
    }
    return DISCIMG_OK;
}

}  // namespace

// ---- opening ----------------------------------------------------------------

discimg_ptr discimg_open(const std::string& path, std::string& err) {
    err.clear();
    if (path.empty()) {
        err = "no disc image given";
        return nullptr;
    }
    const bool chd_name = ascii_iends_with(path, ".chd");
    bool data_content = false, chd_content = false;
    // A .chd name settles the form without looking at the content.
    if (!chd_name) {
        file_ptr f = discimg_fopen(path, "rb");
        if (!f) {
            err = "cannot open " + path;
            return nullptr;
        }
        char magic[8];
        // A file shorter than 8 bytes is no error here; its name then decides the form.
        if (fread(magic, 1, 8, f.get()) == 8) {
            data_content = memcmp(magic, "GRWLDATA", 8) == 0;
            chd_content = memcmp(magic, "MComprHD", 8) == 0;
        } else if (ferror(f.get())) {
            err = "cannot read " + path;
            return nullptr;
        }
    }
    auto img = std::make_unique<discimg>();
    bool ok;
    // The order matters: this test comes first, so a .gwd name wins even over CHD content, while
    // CHD content wins over a .cue or .gdi name.
    if (data_content || ascii_iends_with(path, ".gwd")) {
        img->kind = discimg_form::data;
        ok = discimg_open_data(*img, path, err);
    } else if (chd_name || chd_content) {
        img->kind = discimg_form::chd;
        ok = discimg_open_chd(*img, path, err);
    } else if (ascii_iends_with(path, ".cue")) {
        img->kind = discimg_form::cue;
        ok = discimg_open_cue(*img, path, err);
    } else if (ascii_iends_with(path, ".gdi")) {
        img->kind = discimg_form::gdi;
        ok = discimg_open_gdi(*img, path, err);
    } else {
        err = path + ": not a .gdi, .cue or .chd disc image";
        return nullptr;
    }
    if (!ok) return nullptr;
    // Files stay closed until the first read needs them.
    for (auto& f : img->files) f.stream.reset();
    return img;
}

// ---- accessors ----------------------------------------------------------------

const char* discimg_kind(const discimg* img) {
    switch (img ? img->kind : discimg_form::none) {
    case discimg_form::gdi: return "gdi";
    case discimg_form::cue: return "cue";
    case discimg_form::chd: return "chd";
    case discimg_form::data: return "data";
    case discimg_form::none: break;
    }
    return "";
}

int discimg_track_count(const discimg* img) { return img ? int(img->tracks.size()) : 0; }

const discimg_track* discimg_track_at(const discimg* img, int index) {
    if (!img || index < 0 || size_t(index) >= img->tracks.size()) return nullptr;
    return &img->tracks[size_t(index)];
}

int discimg_track_index(const discimg* img, uint64_t fad) {
    if (!img) return -1;
    int found = -1;
    for (size_t i = 0; i < img->tracks.size(); i++) {
        const discimg_track& t = img->tracks[i];
        // The sum is taken in 64 bits so it cannot wrap. There is no early exit, so the later of
        // two overlapping tracks wins, and a track of length 0 holds nothing.
        if (fad >= t.start && fad < uint64_t(t.start) + t.length) found = int(i);
    }
    return found;
}

int discimg_file_count(const discimg* img) {
    if (!img) return 0;
    return img->kind == discimg_form::chd ? 1 : int(img->files.size());
}

// The pointer refers into the image, so it must not outlive it.
const std::string* discimg_file_path(const discimg* img, int index) {
    if (!img || index < 0) return nullptr;
    if (img->kind == discimg_form::chd) return index == 0 ? &img->chd_path : nullptr;
    if (size_t(index) >= img->files.size()) return nullptr;
    return &img->files[size_t(index)].path;
}

int discimg_last_error(const discimg* img) { return img ? img->last_error : DISCIMG_ERR_RANGE; }

// ---- reading ----------------------------------------------------------------

int discimg_read(discimg* img, uint64_t fad, uint64_t count, void* dst, bool raw) {
    if (!img) return -1;
    g_times.requests++;
    img->last_error = DISCIMG_OK;
    uint8_t* out = static_cast<uint8_t*>(dst);
    const bool chd = img->kind == discimg_form::chd;
    while (count) {
        // The track is looked up again for each chunk, which lets one read run across a track
        // boundary. A failure partway leaves the earlier chunks in dst.
        int ti = discimg_track_index(img, fad);
        if (ti < 0) return fail(*img, DISCIMG_ERR_RANGE);
        const discimg_track& t = img->tracks[size_t(ti)];
        if (!t.is_data && !raw) return fail(*img, DISCIMG_ERR_RANGE);
        uint64_t rel = fad - t.start;
        // With length 100, rel 90 and count 200, n is 10 and the next pass starts in whatever
        // track follows. rel is below length, so n is at least 1 and the loop advances.
        uint32_t n = uint32_t(std::min<uint64_t>({uint64_t(t.length) - rel, count, DISCIMG_CHUNK}));
        int r = chd ? read_chd(*img, t, rel, n, out, raw) : read_files(*img, t, rel, n, out, raw);
        if (r) return fail(*img, r);
        fad += n;
        count -= n;
        out += size_t(n) * (raw ? DISCIMG_RAW_BYTES : DISCIMG_USER_BYTES);
    }
    return 0;
}

void discimg_times_take(discimg_times* out) {
    if (out) *out = g_times;
    g_times = discimg_times{};
}

// Must agree with ticks(), which counts nanoseconds.
uint64_t discimg_ticks_per_second() { return 1000000000ull; }

void discimg_set_sink(discimg_sink s) { sink() = std::move(s); }

// ---- files ----------------------------------------------------------------

bool discimg_utf8_to_utf16(std::string_view s, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes C0 and C1 are left out because they could only begin overlong forms;
            // those above F4 would pass U+10FFFF.
            cp = c & 0x1F;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++) {
            uint8_t d = uint8_t(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, values past U+10FFFF and lone surrogates are refused. On refusal, out
        // may hold the characters converted so far.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += n;
    }
    return true;
}

file_ptr discimg_fopen(const std::string& path, const char* mode) {
    // A NUL inside the name would end it early in the C calls and open some other file.
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
#ifdef _WIN32
    std::u16string w;
    // Bytes that are not UTF-8 are a name in the system's code page.
    if (!discimg_utf8_to_utf16(path, w)) return file_ptr(fopen(path.c_str(), mode));
    const bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (!ascii && w.size() > DISCIMG_WIDE_MAX) return nullptr;
#endif
    // The file layer names it in the long-path form on Windows.
    return strcmp(mode, "rb") == 0 ? ufopen_regular(path) : ufopen(path, mode);
}

file_ptr discimg_open_track_file(std::string& path) {
    file_ptr f = discimg_fopen(path, "rb");
    if (f) return f;
    std::string found = path_find_nocase(path);
    if (found.empty() || found == path) return nullptr;
    f = discimg_fopen(found, "rb");
    // path changes only once the differently cased name has opened, so a failure leaves the
    // caller's name intact for its message.
    if (f) path = found;
    return f;
}

bool discimg_sheet_open(discimg_sheet& s, const std::string& path, std::string& err) {
    s.path = path;
    s.f = discimg_fopen(path, "rb");
    if (!s.f) {
        err = "cannot open " + path;
        return false;
    }
    int64_t size = stream_size(s.f.get());
    if (size < 0) {
        err = "cannot read " + path;
        return false;
    }
    if (uint64_t(size) > DISCIMG_SHEET_MAX) {
        err = path + ": not a .gdi, .cue or .chd disc image";
        return false;
    }
    return true;
}

bool discimg_sheet_line(discimg_sheet& s, std::string& line, std::string& err) {
    const bool first = s.bytes == 0;
    char buf[1200];
    size_t n = 0;
    // The room test comes before getc, so no character is taken and lost when the buffer is full.
    // A line over 1,199 bytes comes back in pieces.
    for (int c; n < sizeof buf - 1 && (c = getc(s.f.get())) != EOF;) {
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    s.bytes += n;
    if (ferror(s.f.get())) {
        err = "cannot read " + s.path;
        return false;
    }
    if (s.bytes > DISCIMG_SHEET_MAX) {
        err = s.path + ": not a .gdi, .cue or .chd disc image";
        return false;
    }
    // The end of the sheet returns false with err untouched; that is how a caller tells it from a
    // failure.
    if (n == 0) return false;
    // As a C string the line ends at its first NUL.
    line.assign(buf, size_t(std::find(buf, buf + n, '\0') - buf));
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    return true;
}

std::string discimg_base_dir(const std::string& path) {
    size_t i = path.find_last_of("\\/");
    // The separator is kept so a file name can be appended directly. A bare name gives an empty
    // folder.
    return i == std::string::npos ? std::string() : path.substr(0, i + 1);
}

int discimg_add_file(discimg& img, const std::string& path) {
    for (size_t i = 0; i < img.files.size(); i++)
        if (img.files[i].written == path) return int(i);
    if (img.files.size() >= size_t(DISCIMG_MAX_FILES)) return -1;
    img.files.push_back(discimg_file{});
    img.files.back().path = path;
    img.files.back().written = path;
    // Marks the size as not yet taken; discimg_size_file fills it in.
    img.files.back().size = -1;
    return int(img.files.size() - 1);
}

bool discimg_size_file(discimg& img, int index) {
    discimg_file& f = img.files[size_t(index)];
    if (f.size >= 0) return true;
    // This may rewrite f.path to the name found on disk, which later reads then open. Because of
    // that, discimg_add_file compares the written name instead.
    file_ptr s = discimg_open_track_file(f.path);
    if (!s) return false;
    f.size = stream_size(s.get());
    return f.size >= 0;
}
