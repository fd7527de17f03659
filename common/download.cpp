// The portable half of downloads: which addresses we fetch and how they are
// shown.
#include "common/download.h"

#include "common/util.h"

static bool starts_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_ieq(s.substr(0, prefix.size()), prefix);
}

static size_t authority_start(std::string_view url) {
    if (starts_nocase(url, "http://")) return 7;
    if (starts_nocase(url, "https://")) return 8;
    return std::string_view::npos;
}

bool dl_address_ok(std::string_view url) {
    size_t a = authority_start(url);
    if (a == std::string_view::npos) return false;
    for (char c : url)
        if ((unsigned char)c <= ' ' || c == 0x7f) return false;
    size_t end = url.find_first_of("/?#", a);
    std::string_view auth = url.substr(a, end == std::string_view::npos ? url.npos : end - a);
    size_t at = auth.rfind('@');
    std::string_view host = at == std::string_view::npos ? auth : auth.substr(at + 1);
    return !host.empty() && host[0] != ':';
}

std::string dl_redact(std::string_view url) {
    std::string_view rest = url;
    size_t q = rest.find_first_of("?#");
    if (q != std::string_view::npos) rest = rest.substr(0, q);
    size_t sch = rest.find("://");
    if (sch == std::string_view::npos) return std::string(rest);
    size_t a = sch + 3;
    size_t end = rest.find('/', a);
    std::string_view auth = rest.substr(a, end == std::string_view::npos ? rest.npos : end - a);
    size_t at = auth.rfind('@');
    if (at == std::string_view::npos) return std::string(rest);
    std::string out(rest.substr(0, a));
    out += rest.substr(a + at + 1);
    return out;
}
