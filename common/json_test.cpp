/*
 * Pins down what the reader accepts, the trees it builds, the offsets in its error messages and
 * its nesting limit, then the output of the escaper. The tests feed text through parse_ok or
 * parse_err, which record a failed expectation but still return, so a caller has to assert on the
 * pointer before it dereferences the tree. Tables of cases carry the edge inputs, and the locale
 * test changes process-wide state that it must put back.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>

namespace {

// Returns null when the parse fails, after recording the failure with its message. If that message
// reads "untouched", the reader failed without setting the error string.
std::unique_ptr<json> parse_ok(std::string_view text) {
    std::string err = "untouched";
    auto j = json_parse(text, &err);
    EXPECT_TRUE(j) << testing::PrintToString(std::string(text)) << ": " << err;
    return j;
}

std::string parse_err(std::string_view text) {
    std::string err;
    auto j = json_parse(text, &err);
    EXPECT_FALSE(j) << testing::PrintToString(std::string(text));
    return err;
}

// nested(2, "1") gives "[[1]]".
std::string nested(int depth, std::string_view inner = "") {
    return std::string(size_t(depth), '[') + std::string(inner) + std::string(size_t(depth), ']');
}

// count is the number of children at every level of a tree.
void expect_counts(const json& n) {
    EXPECT_EQ(size_t(n.count), n.children.size());
    for (const json& c : n.children) {
        // Compares children with their parent's kind, so the root's own has_name has to be checked
        // by the caller.
        EXPECT_EQ(c.has_name, n.kind == JSON_OBJECT);
        expect_counts(c);
    }
}

}  // namespace

TEST(Json, ReadsADocument) {
    // The word after the closing brace does not matter: reading stops once the first value is
    // complete.
    auto j = parse_ok(" {\"version\": \"1.2\", \"discs\": [ {\"n\": 1, \"ok\": true}, {\"n\": 2.5e1, \"ok\": false} ],\n"
                      "\t\"none\": null, \"dup\": 1, \"dup\": \"second\", \"s\": \"x\", \"s\": 2, \"e\": {}, \"a\": [] } tail");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->kind, JSON_OBJECT);
    EXPECT_FALSE(j->has_name);
    expect_counts(*j);
    EXPECT_STREQ(json_str(j.get(), "version"), "1.2");
    const json* discs = json_get(j.get(), "discs");
    ASSERT_TRUE(discs);
    ASSERT_EQ(discs->kind, JSON_ARRAY);
    ASSERT_EQ(discs->count, 2);
    EXPECT_EQ(json_num(&discs->children[0], "n", -1), 1);
    EXPECT_EQ(json_get(&discs->children[0], "ok")->boolean, 1);
    EXPECT_EQ(json_num(&discs->children[1], "n", -1), 25);
    EXPECT_EQ(json_get(&discs->children[1], "ok")->kind, JSON_BOOL);
    EXPECT_EQ(json_get(&discs->children[1], "ok")->boolean, 0);
    EXPECT_EQ(json_get(j.get(), "none")->kind, JSON_NULL);
    EXPECT_EQ(json_get(j.get(), "e")->kind, JSON_OBJECT);
    EXPECT_EQ(json_get(j.get(), "e")->count, 0);
    EXPECT_EQ(json_get(j.get(), "a")->kind, JSON_ARRAY);
    EXPECT_EQ(json_get(j.get(), "a")->count, 0);

    // The first member of a name decides, even when a later one would fit.
    EXPECT_EQ(json_num(j.get(), "dup", -1), 1);
    EXPECT_EQ(json_str(j.get(), "dup"), nullptr);
    EXPECT_STREQ(json_str(j.get(), "s"), "x");
    // The first "s" is a string, so the number lookup falls back to -1 and does not go on to the
    // later 2.
    EXPECT_EQ(json_num(j.get(), "s", -1), -1);
    EXPECT_EQ(json_str(j.get(), "missing"), nullptr);
    EXPECT_EQ(json_num(j.get(), "missing", 7), 7);
    // Lookups in what is not an object find nothing.
    EXPECT_EQ(json_get(discs, "n"), nullptr);
    EXPECT_EQ(json_get(nullptr, "n"), nullptr);
    EXPECT_EQ(json_str(nullptr, "n"), nullptr);
}

// Numbers follow a wider grammar than JSON's: a plus sign, a bare leading dot, hexadecimal, inf
// and nan are taken. Out-of-range values are no error either: 1e400 becomes infinity and 1e-400
// becomes 0.
TEST(Json, TopLevelValuesAndTheConversionsForms) {
    struct {
        const char* text;
        uint32_t kind;
        double num;
    } cases[] = {
        {"true", JSON_BOOL, 0}, {"truex", JSON_BOOL, 0},   // the rest is not examined
        {"null", JSON_NULL, 0}, {"  42 ", JSON_NUMBER, 42}, {"-0.5e-1", JSON_NUMBER, -0.05},
        {"+3", JSON_NUMBER, 3}, {".5", JSON_NUMBER, 0.5}, {"0x1F", JSON_NUMBER, 31},
        {"1e400", JSON_NUMBER, INFINITY}, {"-inf", JSON_NUMBER, -INFINITY}, {"1e-400", JSON_NUMBER, 0},
        {"12abc", JSON_NUMBER, 12},
    };
    for (const auto& c : cases) {
        auto j = parse_ok(c.text);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->kind, c.kind) << c.text;
        if (c.kind == JSON_NUMBER) {
            EXPECT_EQ(j->number, c.num) << c.text;
        }
    }
    // Kept out of the table because NaN is unequal to itself, so EXPECT_EQ would fail on a correct
    // result.
    auto n = parse_ok("nan");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, JSON_NUMBER);
    EXPECT_TRUE(std::isnan(n->number));
    // A 1 followed by 100000 zeros is far above the largest double, about 1.8e308. Converting just
    // the first 300 digits would give a finite number, so this also shows that long digit runs are
    // read whole.
    std::string digits(100001, '0');
    digits[0] = '1';
    auto huge = parse_ok(digits);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->number, INFINITY);
}

TEST(Json, ErrorsNameTheOffset) {
    struct {
        std::string text;
        int offset;
    } cases[] = {
        {"", 0}, {"   ", 3}, {"-", 0}, {"tru", 0}, {"[", 1}, {"[1,", 3},
        {"[1,]", 3}, {"{\"a\":1,}", 7}, {"[truex]", 5}, {"[1 2]", 3}, {"[1}", 2}, {"{\"a\":1]", 6},
        {"{\"a\" 1}", 5}, {"{\"a\"", 4}, {"{1:2}", 1}, {"{\"a\":}", 5}, {"[,1]", 1},
        {"\"abc", 4}, {"\"ab\\", 4}, {"\"\\u12G4\"", 3}, {"\"\\u12", 3},
        {"\"\\ud83d\\u0041\"", 9}, {"\"\\ud83d\\uDBFF\"", 9}, {"[1,\0 2]", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_err(c.text), xprintf("JSON error near offset %d", c.offset)) << testing::PrintToString(c.text);
    EXPECT_FALSE(json_parse("[1,]"));   // no message buffer
}

// The limit counts values along one path, scalars included, and allows 65. So 65 empty arrays
// pass, as do 64 arrays around a number, but a number inside 65 arrays is the 66th level and fails
// at its own offset, 65.
TEST(Json, NestingLimit) {
    EXPECT_TRUE(parse_ok(nested(65)));
    EXPECT_EQ(parse_err(nested(66)), "JSON error near offset 65");
    EXPECT_EQ(parse_err(nested(65, "1")), "JSON error near offset 65");
    EXPECT_TRUE(parse_ok(nested(64, "1")));
    std::string obj, close;
    // The comma operator makes both appends part of the loop body, giving 64 openings and 64
    // matching closings. The innermost {} is then level 65, and one more object inside it is too
    // deep.
    for (int i = 0; i < 64; ++i) obj += "{\"k\":", close += "}";
    EXPECT_TRUE(parse_ok(obj + "{}" + close));
    EXPECT_FALSE(json_parse(obj + "{\"k\":{}}" + close));
    // Far deeper than the limit: a clean error, not a stack overflow.
    EXPECT_EQ(parse_err(std::string(1000000, '[')), "JSON error near offset 65");
}

// A surrogate pair joins into one code point: d83d and de00 give 0x10000 + 0x3d * 0x400 + 0x200 =
// 0x1F600, four bytes of UTF-8. A surrogate without a partner is kept as three bytes. An unknown
// escape such as \q yields the character itself.
TEST(Json, StringEscapes) {
    struct {
        std::string text, want;
    } cases[] = {
        {"\"\\u00e9\\u00C9\"", "\xC3\xA9\xC3\x89"},
        {"\"\\u20AC\"", "\xE2\x82\xAC"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\"", "\xED\xA0\xBD"},          // a high surrogate alone
        {"\"\\ud83dx\"", "\xED\xA0\xBDx"},
        {"\"\\ud83d\\n\"", "\xED\xA0\xBD\n"},
        {"\"\\ude00\"", "\xED\xB8\x80"},          // a low surrogate alone
        {"\"a\\u0000b\"", "ab"},                  // \u0000 adds nothing
        {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\\q\\'\"", "\b\f\n\r\t/\\\"q'"},
        {"\"raw\x01\ttab\"", "raw\x01\ttab"},     // control characters as they are
        {"\"\xFF\xC3(\xED\xA0\x80\"", "\xFF\xC3(\xED\xA0\x80"},   // invalid UTF-8 as it is
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        auto j = parse_ok(c.text);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->kind, JSON_STRING);
        EXPECT_EQ(j->string, c.want) << testing::PrintToString(c.text);
    }
    // Names take the same escapes.
    auto o = parse_ok("{\"\\u00e9\": 1}");
    EXPECT_EQ(json_num(o.get(), "\xC3\xA9", 0), 1);
}

TEST(Json, TextEndsAtItsFirstNul) {
    // The explicit length keeps the NUL and the bracket after it in the string; built from the
    // bare literal, it would stop at the NUL and test nothing.
    auto j = parse_ok(std::string("[1]\0[", 5));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->count, 1);
    EXPECT_EQ(parse_err(std::string("\"ab\0cd\"", 7)), "JSON error near offset 3");
}

TEST(Json, HostileInput) {
    // A 10 MB string.
    std::string big(10 * 1000 * 1000, 'x');
    auto j = parse_ok("[\"" + big + "\"]");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->children[0].string, big);
    // Every cut of a document is read or refused, never past its end.
    std::string doc = "{\"a\": [1, -2.5e3, \"s\\u00e9\\ud83d\\ude00\\n\", {\"b\": null, \"c\": [true, false]}], \"d\": {}}";
    // The full length is left out, so each cut, the empty one included, lacks the outer closing
    // brace and must be refused.
    for (size_t n = 0; n < doc.size(); ++n) {
        std::string cut = doc.substr(0, n);
        EXPECT_FALSE(json_parse(cut)) << cut;
    }
    auto full = parse_ok(doc);
    ASSERT_TRUE(full);
    expect_counts(*full);
    // Leaves 100000 dashes between the brackets. The error stays at offset 1, where the number
    // would start.
    std::string dashes(100002, '-');
    dashes.front() = '[';
    dashes.back() = ']';
    EXPECT_EQ(parse_err(dashes), "JSON error near offset 1");
}

TEST(Json, NumbersIgnoreTheLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252", "de-DE"};
    // Ends up non-null just when a locale with a decimal comma is active; one that loads but uses
    // another mark is passed over.
    const char* got = nullptr;
    for (const char* n : names)
        if ((got = setlocale(LC_NUMERIC, n)) && !strcmp(localeconv()->decimal_point, ",")) break;
        else got = nullptr;
    if (!got) {
        // A rejected candidate may still be set at this point, so it is undone before the skip
        // leaves the test.
        setlocale(LC_NUMERIC, "C");
        GTEST_SKIP() << "no locale with a decimal comma here";
    }
    // The comma in "2,5" separates two elements, which makes five. A conversion that obeyed the
    // locale would read 2.5 there and stop at the dot in 1.5.
    auto j = json_parse("[1.5, 2,5, .25, 0x1p-2]");
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // locale set for later tests.
    setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(j);
    ASSERT_EQ(j->count, 5);
    EXPECT_EQ(j->children[0].number, 1.5);
    EXPECT_EQ(j->children[1].number, 2);
    EXPECT_EQ(j->children[2].number, 5);
    EXPECT_EQ(j->children[3].number, 0.25);
    EXPECT_EQ(j->children[4].number, 0.25);
}

TEST(Json, Escaping) {
    struct {
        std::string in, want;
    } cases[] = {
        {"a\tb\"c\\d\x01\xC3\xA9", "\"a\\tb\\\"c\\\\d\\u0001\xC3\xA9\""},
        {"\b\f\n\r\x1f\x7f", "\"\\u0008\\u000c\\n\\r\\u001f\x7f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"/\xFF", "\"/\xFF\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_esc(c.in), c.want) << testing::PrintToString(c.in);

    sb b;
    sb_add(b, "{\"k\":");
    const char* r = json_esc(b, "v\n");
    // The result points at the start of the whole buffer, earlier text included, not at the string
    // just appended.
    EXPECT_EQ(r, b.buf);
    EXPECT_EQ(b.view(), "{\"k\":\"v\\n\"");

    // Every byte but NUL comes back from the reader as it went in.
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    auto j = parse_ok(json_esc(all));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->string, all);
}
