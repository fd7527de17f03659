// User-name redaction: logs are shared in bug reports, so every line written
// to a console, window or log first has the user's profile folder replaced by
// "%USERPROFILE%" and the account name by "%USERNAME%".
//
// The name set is filled once at start-up by bugrep_names_from_env and then
// only read, so one set may serve several threads.
//
// How text is matched (bugrep_redact_names walks it once, left to right):
//
// - Word characters: ASCII letters, digits, '_', '.', and every byte of a
//   non-ASCII character. A path may start only at the beginning of the text
//   or after a character that is not a word character. ':' is not one, so a
//   path may always start right after a drive prefix such as "C:": a Linux
//   profile like "/srv/kim" is found in Wine's "Z:\srv\kim" as well. A profile that
//   has a drive prefix matches only when its drive letter itself stands where
//   a path may start, so "xC:\Data\Bob" is not that profile (its name is
//   still hidden by the user-name rule below).
// - Name characters (they "continue a name"): ASCII letters, digits, '_',
//   '-', '$', '~', every byte of a non-ASCII character, and '.' when a name
//   character other than '.' follows the run of dots. So "Bob2", "Bob-old",
//   "Bob.Smith" and "Bobë" are other names than "Bob", while "Bob." at the
//   end of a sentence, "Bob\", "Bob'", "Bob " and "Bob:" end in the name.
// - Comparison: '/' equals '\', and letters compare without case: ASCII, and
//   every character of two UTF-8 bytes (U+0080..U+07FF: Latin-1 and the
//   Latin extensions, Greek, Cyrillic, Armenian) by Unicode's simple case
//   folding, where both forms have two bytes. So "Zoë" matches "ZOË" and
//   "Søren" "SØREN". Characters of three or four bytes compare exactly.
//   Duplicates in the set are found by the same comparison.
// - A profile path matches where a path may start and the next character
//   does not continue a name: "C:\Users\Bob" is found in "c:/users/BOB/x"
//   but not in "C:\Users\Bob2" (that one is hidden by the next rule anyway).
// - The users/home rule: where a path may start, a path that begins with a
//   separator or a drive prefix and a separator, and goes on in name
//   characters, '.', ':', '?' and separators (no space) through a folder
//   named "users" or "home" (any case) followed by one more folder name,
//   has that whole part replaced by "%USERPROFILE%":
//   "D:\Users\Bob\x", "\\?\C:\Users\Bob\x", "/mnt/c/Users/Bob/x" and
//   "/home/zoë/x" all become "%USERPROFILE%" plus the rest. Every user's
//   folder there is hidden, not only ours. The folder name is the longest
//   user name of the set that ends there (so "John Smith" is hidden whole),
//   else the run of name characters.
// - A user name right after '/' or '\' is replaced when the next character
//   does not continue a name. Elsewhere ("Bobby", "user=Bob") it stays.
// - Where several entries match at one place the longest wins. Every match
//   consumes at least one byte, so the walk always ends, and no look-ahead
//   is repeated, so the time grows with the length of the text times the
//   size of the set, never with its square.
//
// On Linux the names come from HOME (the profile) and USER and LOGNAME.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t BUGREP_MAX_PROFILES = 4;
inline constexpr size_t BUGREP_PROFILE_MAX = 1024;   // a profile path is shorter
inline constexpr size_t BUGREP_MAX_USERS = 8;
inline constexpr size_t BUGREP_USER_MIN = 2;         // one letter is never a name
inline constexpr size_t BUGREP_USER_MAX = 255;

struct bugrep_names {
    std::vector<std::string> profiles;   // trailing separators removed
    std::vector<std::string> users;
};

void bugrep_names_init(bugrep_names& set);

// Adds a user name of BUGREP_USER_MIN..BUGREP_USER_MAX bytes that is not in
// the set yet and fits the limit. True when it was added.
bool bugrep_names_add_user(bugrep_names& set, std::string_view name);

// Adds a profile path with its trailing '/' and '\' removed; true when it was
// added. A path that is then empty, a bare drive ("C:", "\\?\C:") or shorter
// than three bytes is refused: it would match nearly everywhere. Otherwise
// its last folder name is offered to bugrep_names_add_user, even when the
// path itself is refused as too long, a duplicate or over the limit.
bool bugrep_names_add_profile(bugrep_names& set, std::string_view path);

// Clears the set and fills it from the environment. Windows: USERPROFILE and
// USERNAME, each read in the ANSI code page and as UTF-8 (programs that use
// the ANSI calls print the first form). Linux: HOME, USER and LOGNAME.
void bugrep_names_from_env(bugrep_names& set);

// The text with the names replaced. The result is not cut: it is a string
// of its own size, so callers reserve no output buffer.
std::string bugrep_redact_names(std::string_view text, const bugrep_names& set);
