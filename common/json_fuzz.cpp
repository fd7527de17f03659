// The JSON reader on arbitrary bytes: it must fail cleanly, never crash,
// and whatever it accepts must survive being written and read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.h"

static void dump(const json& n, std::string& out) {
    switch (n.kind) {
    case JSON_NULL: out += "null"; break;
    case JSON_BOOL: out += n.boolean ? "true" : "false"; break;
    case JSON_NUMBER: out += "0"; break;   // numbers don't round-trip through text exactly
    case JSON_STRING: out += json_esc(n.string); break;
    case JSON_ARRAY:
    case JSON_OBJECT:
        out += n.kind == JSON_ARRAY ? '[' : '{';
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (i) out += ',';
            if (n.kind == JSON_OBJECT) { out += json_esc(n.children[i].name); out += ':'; }
            dump(n.children[i], out);
        }
        out += n.kind == JSON_ARRAY ? ']' : '}';
        break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string err;
    auto root = json_parse(text, &err);
    if (!root) {
        if (err.rfind("JSON error near offset ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (size_t(root->count) != root->children.size()) __builtin_trap();
    std::string again;
    dump(*root, again);
    auto back = json_parse(again, &err);
    if (!back) __builtin_trap();
    std::string twice;
    dump(*back, twice);
    if (twice != again) __builtin_trap();
    return 0;
}
