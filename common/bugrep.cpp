#include "common/bugrep.h"

#include <algorithm>
#include <cstdint>

namespace {

// Unicode 14 simple case folding of the characters of two UTF-8 bytes whose
// folded form has two bytes too, as runs {first, last, delta, step}: every
// step-th code point from first to last folds to itself plus delta. Keeping
// the byte length lets a folded copy of a text share its offsets.
struct fold_run {
    uint16_t first, last;
    int16_t delta;
    uint8_t step;
};
const fold_run FOLD2[] = {
    {0x00B5, 0x00B5, 775, 1}, {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2}, {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2}, {0x0178, 0x0178, -121, 1}, {0x0179, 0x017D, 1, 2},
    {0x0181, 0x0181, 210, 1}, {0x0182, 0x0184, 1, 2}, {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1}, {0x0189, 0x018A, 205, 1}, {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1}, {0x018F, 0x018F, 202, 1}, {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1}, {0x0193, 0x0193, 205, 1}, {0x0194, 0x0194, 207, 1},
    {0x0196, 0x0196, 211, 1}, {0x0197, 0x0197, 209, 1}, {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1}, {0x019D, 0x019D, 213, 1}, {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2}, {0x01A6, 0x01A6, 218, 1}, {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1}, {0x01AC, 0x01AC, 1, 1}, {0x01AE, 0x01AE, 218, 1},
    {0x01AF, 0x01AF, 1, 1}, {0x01B1, 0x01B2, 217, 1}, {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1}, {0x01B8, 0x01B8, 1, 1}, {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1}, {0x01C5, 0x01C5, 1, 1}, {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1}, {0x01CA, 0x01CA, 2, 1}, {0x01CB, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2}, {0x01F1, 0x01F1, 2, 1}, {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1}, {0x01F7, 0x01F7, -56, 1}, {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1}, {0x0222, 0x0232, 1, 2}, {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1}, {0x0241, 0x0241, 1, 1}, {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1}, {0x0245, 0x0245, 71, 1}, {0x0246, 0x024E, 1, 2},
    {0x0345, 0x0345, 116, 1}, {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1}, {0x03C2, 0x03C2, 1, 1}, {0x03CF, 0x03CF, 8, 1},
    {0x03D0, 0x03D0, -30, 1}, {0x03D1, 0x03D1, -25, 1}, {0x03D5, 0x03D5, -15, 1},
    {0x03D6, 0x03D6, -22, 1}, {0x03D8, 0x03EE, 1, 2}, {0x03F0, 0x03F0, -54, 1},
    {0x03F1, 0x03F1, -48, 1}, {0x03F4, 0x03F4, -60, 1}, {0x03F5, 0x03F5, -64, 1},
    {0x03F7, 0x03F7, 1, 1}, {0x03F9, 0x03F9, -7, 1}, {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1}, {0x0400, 0x040F, 80, 1}, {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2}, {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2}, {0x0531, 0x0556, 48, 1},
};

uint32_t fold2(uint32_t cp) {
    const fold_run* r = std::upper_bound(std::begin(FOLD2), std::end(FOLD2), cp,
                                         [](uint32_t c, const fold_run& x) { return c < x.first; });
    if (r == std::begin(FOLD2)) return cp;
    --r;
    if (cp > r->last || (cp - r->first) % r->step != 0) return cp;
    return uint32_t(int32_t(cp) + r->delta);
}

bool is_sep(unsigned char c) { return c == '/' || c == '\\'; }
bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_alnum(unsigned char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// A path may not start right after one of these.
bool is_word(unsigned char c) { return is_alnum(c) || c == '_' || c == '.' || c >= 0x80; }

// Characters of a name other than '.', which counts only inside a name.
bool is_name_base(unsigned char c) {
    return is_alnum(c) || c == '_' || c == '-' || c == '$' || c == '~' || c >= 0x80;
}

// Characters a path through a users/home folder may hold before that folder.
bool is_path_char(unsigned char c) {
    return is_name_base(c) || c == '.' || is_sep(c) || c == ':' || c == '?';
}

// True when the character at pos continues a name that ends before it.
bool continues(std::string_view s, size_t pos) {
    while (pos < s.size() && s[pos] == '.') ++pos;
    return pos < s.size() && is_name_base(s[pos]);
}

// End of the folder name that starts at pos (pos itself when there is none).
size_t name_end(std::string_view s, size_t pos) {
    while (pos < s.size()) {
        if (is_name_base(s[pos])) {
            ++pos;
        } else if (s[pos] == '.' && continues(s, pos)) {
            while (s[pos] == '.') ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// The comparison form: '\' is '/', letters are folded, offsets unchanged.
std::string fold(std::string_view s) {
    std::string f(s);
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c < 0x80) {
            if (c == '\\') f[i] = '/';
            else if (c >= 'A' && c <= 'Z') f[i] = char(c + 32);
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (s[i + 1] & 0xC0) == 0x80) {
            uint32_t cp = fold2(uint32_t(c & 0x1F) << 6 | (s[i + 1] & 0x3F));
            f[i] = char(0xC0 | cp >> 6);
            f[i + 1] = char(0x80 | (cp & 0x3F));
            i += 2;
        } else {
            ++i;   // other characters compare exactly
        }
    }
    return f;
}

bool contains_same(const std::vector<std::string>& list, std::string_view s) {
    std::string f = fold(s);
    for (const std::string& e : list)
        if (fold(e) == f) return true;
    return false;
}

// Folded, non-empty, longest first: the longest match wins, and an empty
// pattern (a hand-made set may hold one) would match without consuming.
std::vector<std::string> patterns(const std::vector<std::string>& list) {
    std::vector<std::string> p;
    for (const std::string& e : list)
        if (!e.empty()) p.push_back(fold(e));
    std::stable_sort(p.begin(), p.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return p;
}

// Length of the longest pattern at pos in the folded text that is not
// continued by a name character; 0 when none.
size_t match_at(std::string_view text, std::string_view ft, size_t pos,
                const std::vector<std::string>& pats) {
    for (const std::string& p : pats)
        if (ft.substr(pos, p.size()) == p && !continues(text, pos + p.size())) return p.size();
    return 0;
}

// Length of "users" or "home" when the folded text at k is "/users/" or
// "/home/" followed by a folder name; 0 otherwise.
size_t home_folder_at(std::string_view text, std::string_view ft, size_t k) {
    if (ft[k] != '/') return 0;
    size_t w;
    if (ft.substr(k + 1, 6) == "users/") w = 5;
    else if (ft.substr(k + 1, 5) == "home/") w = 4;
    else return 0;
    size_t c = k + w + 2;
    return name_end(text, c) > c ? w : 0;
}

constexpr size_t NONE = std::string_view::npos;

}  // namespace

void bugrep_names_init(bugrep_names& set) {
    set.profiles.clear();
    set.users.clear();
}

bool bugrep_names_add_user(bugrep_names& set, std::string_view name) {
    if (name.size() < BUGREP_USER_MIN || name.size() > BUGREP_USER_MAX) return false;
    if (set.users.size() >= BUGREP_MAX_USERS || contains_same(set.users, name)) return false;
    set.users.emplace_back(name);
    return true;
}

bool bugrep_names_add_profile(bugrep_names& set, std::string_view path) {
    while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
    // What is left after a device prefix ("\\?\", "\\.\") must be more than
    // a bare drive: a pattern of one or two bytes would match nearly
    // everywhere.
    std::string_view rest = path;
    if (rest.size() >= 4 && is_sep(rest[0]) && is_sep(rest[1]) && (rest[2] == '?' || rest[2] == '.') &&
        is_sep(rest[3]))
        rest.remove_prefix(4);
    if (path.size() < 3 || rest.size() < 3) return false;

    size_t cut = path.find_last_of("/\\");
    std::string_view last = path.substr(cut == NONE ? 0 : cut + 1);
    if (cut == NONE && last.size() > 2 && is_alpha(last[0]) && last[1] == ':') last.remove_prefix(2);
    bugrep_names_add_user(set, last);

    if (path.size() >= BUGREP_PROFILE_MAX || set.profiles.size() >= BUGREP_MAX_PROFILES ||
        contains_same(set.profiles, path))
        return false;
    set.profiles.emplace_back(path);
    return true;
}

std::string bugrep_redact_names(std::string_view text, const bugrep_names& set) {
    const std::vector<std::string> profiles = patterns(set.profiles);
    const std::vector<std::string> users = patterns(set.users);
    const std::string folded = fold(text);
    const std::string_view ft = folded;
    const size_t n = text.size();

    std::string out;
    out.reserve(n + n / 8 + 16);
    size_t i = 0, copied = 0;
    auto replace = [&](size_t end, const char* with) {
        out.append(text.substr(copied, i - copied));
        out += with;
        i = copied = end;
    };

    // The users/home rule looks ahead. Both look-aheads are remembered, so a
    // long text of path characters is read a constant number of times:
    // the next users/home folder at or after a position (its start and the
    // length of its name), and the run of path characters around i.
    size_t home_at = 0, home_w = 0;
    bool home_known = false;
    size_t run_from = 1, run_to = 0;

    // The end of the path at i that goes through a users/home folder and one
    // more folder name, or 0.
    auto home_rule = [&]() -> size_t {
        unsigned char c = text[i];
        bool lead = is_sep(c) || (is_alpha(c) && i + 2 < n && text[i + 1] == ':' && is_sep(text[i + 2]));
        if (!lead) return 0;
        if (!home_known || (home_at != NONE && home_at < i)) {
            home_at = NONE;
            for (size_t k = i; k < n; ++k)
                if ((home_w = home_folder_at(text, ft, k)) != 0) {
                    home_at = k;
                    break;
                }
            home_known = true;
        }
        if (home_at == NONE) return 0;
        if (!(run_from <= i && i < run_to)) {
            run_from = run_to = i;
            while (run_to < n && is_path_char(text[run_to])) ++run_to;
        }
        if (home_at >= run_to) return 0;
        size_t name = home_at + home_w + 2;
        size_t len = match_at(text, ft, name, users);
        return len ? name + len : name_end(text, name);
    };

    while (i < n) {
        unsigned char prev = i ? text[i - 1] : ' ';
        if (!is_word(prev)) {
            if (size_t len = match_at(text, ft, i, profiles)) {
                replace(i + len, "%USERPROFILE%");
                continue;
            }
            if (size_t end = home_rule()) {
                replace(end, "%USERPROFILE%");
                continue;
            }
        }
        if (is_sep(prev)) {
            if (size_t len = match_at(text, ft, i, users)) {
                replace(i + len, "%USERNAME%");
                continue;
            }
        }
        ++i;
    }
    out.append(text.substr(copied));
    return out;
}
