// A small JSON reader and the string escaper. The reader is lenient where
// it costs nothing (numbers are whatever the C library's text-to-double
// conversion takes) and strict about structure; hostile input ends in an
// error, never a crash.
#include "common/json.h"

#include <cstring>

#include "common/util_sys.h"

namespace {

constexpr int MAX_DEPTH = 64;

struct reader {
    const char* s;   // NUL-terminated copy of the text
    size_t n;
    size_t pos = 0;
    bool failed = false;
    size_t fail_pos = 0;

    bool fail() {
        if (!failed) {
            failed = true;
            fail_pos = pos;
        }
        return false;
    }
    void skip_ws() {
        while (pos < n && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) ++pos;
    }
    bool value(json& out, int depth);
    bool container(json& out, int depth, char close);
    bool string(std::string& out);
    bool hex4(size_t at, unsigned& v) const;
};

void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool reader::hex4(size_t at, unsigned& v) const {
    v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        if (i >= n) return false;
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        v = v * 16 + d;
    }
    return true;
}

bool reader::string(std::string& out) {
    if (pos >= n || s[pos] != '"') return fail();
    ++pos;
    out.reserve(256);
    for (;;) {
        // Copy the plain run up to the next quote or backslash at once.
        size_t run = pos;
        while (run < n && s[run] != '"' && s[run] != '\\') ++run;
        out.append(s + pos, run - pos);
        pos = run;
        if (pos >= n) return fail();
        if (s[pos] == '"') {
            ++pos;
            return true;
        }
        ++pos;   // the backslash
        if (pos >= n) return fail();
        char e = s[pos];
        switch (e) {
        case 'b': out += '\b'; ++pos; continue;
        case 'f': out += '\f'; ++pos; continue;
        case 'n': out += '\n'; ++pos; continue;
        case 'r': out += '\r'; ++pos; continue;
        case 't': out += '\t'; ++pos; continue;
        case 'u': break;
        default: out += e; ++pos; continue;
        }
        unsigned cp;
        if (!hex4(pos + 1, cp)) {
            ++pos;
            return fail();
        }
        pos += 5;
        if (cp >= 0xD800 && cp <= 0xDBFF && pos + 1 < n && s[pos] == '\\' && s[pos + 1] == 'u') {
            unsigned lo;
            if (!hex4(pos + 2, lo) || lo < 0xDC00 || lo > 0xDFFF) {
                pos += 2;
                return fail();
            }
            pos += 6;
            cp = (cp - 0xD800) * 0x400 + (lo - 0xDC00) + 0x10000;
        }
        if (cp) put_utf8(out, cp);
    }
}

bool reader::container(json& out, int depth, char close) {
    bool object = close == '}';
    out.kind = object ? JSON_OBJECT : JSON_ARRAY;
    ++pos;
    skip_ws();
    if (pos < n && s[pos] == close) {
        ++pos;
        return true;
    }
    out.children.reserve(8);
    for (;;) {
        json& child = out.children.emplace_back();
        out.count = int32_t(out.children.size());
        if (object) {
            skip_ws();
            if (!string(child.name)) return false;
            child.has_name = true;
            skip_ws();
            if (pos >= n || s[pos] != ':') return fail();
            ++pos;
        }
        if (!value(child, depth + 1)) return false;
        skip_ws();
        if (pos < n && s[pos] == ',') {
            ++pos;
            continue;
        }
        if (pos < n && s[pos] == close) {
            ++pos;
            return true;
        }
        return fail();
    }
}

bool reader::value(json& out, int depth) {
    skip_ws();
    if (depth > MAX_DEPTH || pos >= n) return fail();
    char c = s[pos];
    if (c == '"') {
        out.kind = JSON_STRING;
        return string(out.string);
    }
    if (c == '[') return container(out, depth, ']');
    if (c == '{') return container(out, depth, '}');
    if (!strncmp(s + pos, "true", 4)) {
        out.kind = JSON_BOOL;
        out.boolean = 1;
        pos += 4;
        return true;
    }
    if (!strncmp(s + pos, "false", 5)) {
        out.kind = JSON_BOOL;
        pos += 5;
        return true;
    }
    if (!strncmp(s + pos, "null", 4)) {
        pos += 4;
        return true;
    }
    char* end = nullptr;
    double v = strtod_c(s + pos, &end);
    if (!end || end == s + pos) return fail();
    out.kind = JSON_NUMBER;
    out.number = v;
    pos = size_t(end - s);
    return true;
}

}  // namespace

std::unique_ptr<json> json_parse(std::string_view text, std::string* err) {
    // The text ends at its first NUL. The copy guarantees the terminator the
    // number conversion reads up to.
    size_t nul = text.find('\0');
    std::string copy(text.substr(0, nul));
    reader r{copy.c_str(), copy.size()};
    auto root = std::make_unique<json>();
    if (!r.value(*root, 0)) {
        if (err) *err = xprintf("JSON error near offset %d", int(r.fail_pos));
        return nullptr;
    }
    if (err) err->clear();
    return root;
}

const json* json_get(const json* node, std::string_view name) {
    if (!node || node->kind != JSON_OBJECT) return nullptr;
    for (const json& c : node->children)
        if (c.has_name && c.name == name) return &c;
    return nullptr;
}

const char* json_str(const json* node, std::string_view name) {
    const json* m = json_get(node, name);
    return m && m->kind == JSON_STRING ? m->string.c_str() : nullptr;
}

double json_num(const json* node, std::string_view name, double def) {
    const json* m = json_get(node, name);
    return m && m->kind == JSON_NUMBER ? m->number : def;
}

const char* json_esc(sb& b, std::string_view text) {
    sb_add(b, "\"");
    size_t run = 0;   // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        sb_addn(b, text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '\t': sb_add(b, "\\t"); break;
        case '\n': sb_add(b, "\\n"); break;
        case '\r': sb_add(b, "\\r"); break;
        case '"': sb_add(b, "\\\""); break;
        case '\\': sb_add(b, "\\\\"); break;
        default: sb_printf(b, "\\u%04x", unsigned(c)); break;
        }
    }
    sb_addn(b, text.data() + run, text.size() - run);
    sb_add(b, "\"");
    return b.buf;
}

std::string json_esc(std::string_view text) {
    sb b;
    json_esc(b, text);
    return b.str();
}
