// A small JSON reader producing a node tree, and the string escaper used by
// every JSON writer (documents are written with formatted text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

enum json_kind : uint32_t { JSON_NULL = 0, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

struct json {
    uint32_t kind = JSON_NULL;
    double number = 0;
    int32_t boolean = 0;
    std::string string;
    std::string name;             // member name inside an object
    bool has_name = false;
    std::vector<json> children;   // elements or members, in document order
    int32_t count = 0;
};

// Parses one value from the start of text (which ends at its first NUL or at
// its end). Null on error, with "JSON error near offset %d" in *err.
std::unique_ptr<json> json_parse(std::string_view text, std::string* err = nullptr);
inline void json_free(std::unique_ptr<json>& n) { n.reset(); }

// First member of that name (duplicates: the first one wins), else null.
const json* json_get(const json* node, std::string_view name);
// The first member's string, if that member is a string; else null.
const char* json_str(const json* node, std::string_view name);
double json_num(const json* node, std::string_view name, double def);

// Appends text as a quoted JSON string; returns the buffer's text.
const char* json_esc(sb& b, std::string_view text);
std::string json_esc(std::string_view text);
