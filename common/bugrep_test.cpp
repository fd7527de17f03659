/*
 * Checks how user names and profile paths are hidden in report text, and how the set of names
 * behind that hiding is filled. Most cases build a bugrep_names set through the add functions,
 * pass text to bugrep_redact_names and compare the whole result, so text that must stay is checked
 * as strictly as text that must go. Further cases look at the set itself: refused paths,
 * duplicates, limits and the order of entries. The last part fills the set from environment
 * variables, which env_override changes for one test and then puts back.
 */
#include "common/bugrep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "common/util.h"
#endif

namespace {

// Adds profiles before users and ignores the add results, so a refused entry is simply absent from
// the set. A profile also contributes its last folder as a user, which is why tests that pass only
// profiles still expect %USERNAME%.
bugrep_names names(std::vector<std::string> profiles, std::vector<std::string> users = {}) {
    bugrep_names s;
    bugrep_names_init(s);
    for (auto& p : profiles) bugrep_names_add_profile(s, p);
    for (auto& u : users) bugrep_names_add_user(s, u);
    return s;
}

struct redact_case {
    const char* in;
    const char* want;
};

// Uses EXPECT rather than ASSERT, so one mismatch does not hide the cases after it; the input is
// printed because the compared strings alone may not show which case failed.
void expect_redacts(const bugrep_names& set, std::initializer_list<redact_case> cases) {
    for (const redact_case& c : cases) EXPECT_EQ(bugrep_redact_names(c.in, set), c.want) << c.in;
}

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// The profile ends in a separator on purpose: it has to match as C:\Users\Bob with the name Bob. A
// dot ends the name only when no further name text follows, so "Bob." and "Bob.." are replaced but
// "Bob.Smith" stays.
TEST(BugrepRedact, WindowsProfile) {
    bugrep_names set = names({"C:\\Users\\Bob\\"});
    expect_redacts(set, {
        {"C:\\Users\\Bob\\AppData\\Local\\x.log", "%USERPROFILE%\\AppData\\Local\\x.log"},
        {"opened c:/USERS/bob/Desktop/d1.gdi.", "opened %USERPROFILE%/Desktop/d1.gdi."},
        {"\"C:\\Users\\Bob\";C:\\Users\\Bob", "\"%USERPROFILE%\";%USERPROFILE%"},
        // The same user's profile under another drive or in other forms.
        {"E:\\Users\\Bob\\Games", "%USERPROFILE%\\Games"},
        {"\\\\?\\C:\\Users\\Bob\\x", "%USERPROFILE%\\x"},
        {"/mnt/c/Users/Bob/x", "%USERPROFILE%/x"},
        {"Z:\\home\\bob\\x", "%USERPROFILE%\\x"},
        // Merely beginning with the profile: not it, but still a users folder.
        {"C:\\Users\\Bob2\\x", "%USERPROFILE%\\x"},
        {"MyC:\\Users\\Bob\\x", "MyC:%USERPROFILE%\\x"},
        {"C:\\Users\\ C:\\Users C:\\Users\\..\\x /home/ /home",
         "C:\\Users\\ C:\\Users C:\\Users\\..\\x /home/ /home"},
        {"C:\\Usersx\\Bob\\x", "C:\\Usersx\\%USERNAME%\\x"},
        // The name after a separator, and only there.
        {"\\\\nas\\Bob\\share and \\\\nas\\BOB", "\\\\nas\\%USERNAME%\\share and \\\\nas\\%USERNAME%"},
        {"Bobby says Bob, user=Bob, Bob.", "Bobby says Bob, user=Bob, Bob."},
        {"/srv/Bobby /srv/Bob.Smith /srv/Bob-old /srv/Bob$x /srv/Bob~1 /srv/Bob_",
         "/srv/Bobby /srv/Bob.Smith /srv/Bob-old /srv/Bob$x /srv/Bob~1 /srv/Bob_"},
        {"/srv/Bob. /srv/Bob: /srv/Bob' /srv/Bob..",
         "/srv/%USERNAME%. /srv/%USERNAME%: /srv/%USERNAME%' /srv/%USERNAME%.."},
    });
}

// Case folding has to cover two-byte UTF-8 letters: Ë matches ë, and the Greek and Cyrillic
// capitals match their small forms. The name boundary must know them too, or Zoë would match
// inside Zoëé.
TEST(BugrepRedact, ProfileOutsideUsersFolderAndNonAsciiNames) {
    bugrep_names set = names({"D:\\Profiles\\Zoë\\\\"}, {"Søren", "Σοφία", "Иван", "李明"});
    // Unlike C:\Users\Bob2, D:\Profiles\Zoë2 stays untouched: Profiles is not a users folder, so
    // only the exact profile or the exact name counts there.
    expect_redacts(set, {
        {"d:/PROFILES/ZOË/saves", "%USERPROFILE%/saves"},
        {"D:\\Profiles\\Zoë", "%USERPROFILE%"},
        {"D:\\Profiles\\Zoë2\\x D:\\Profiles\\Zoëlle D:\\Profiles\\Zoëé",
         "D:\\Profiles\\Zoë2\\x D:\\Profiles\\Zoëlle D:\\Profiles\\Zoëé"},
        // Not at a path start, or another drive: only the name goes.
        {"xD:\\Profiles\\Zoë\\x", "xD:\\Profiles\\%USERNAME%\\x"},
        {"E:\\Profiles\\ZOË\\x", "E:\\Profiles\\%USERNAME%\\x"},
        {"\\\\nas\\SØREN\\x \\\\nas\\søren", "\\\\nas\\%USERNAME%\\x \\\\nas\\%USERNAME%"},
        {"/srv/Sørensen /srv/Søren_2 /srv/Sørenø", "/srv/Sørensen /srv/Søren_2 /srv/Sørenø"},
        {"/srv/ΣΟΦΊΑ/x /srv/ИВАН/x /srv/李明/x",
         "/srv/%USERNAME%/x /srv/%USERNAME%/x /srv/%USERNAME%/x"},
    });
    // Characters of three bytes compare exactly (fullwidth letters here).
    expect_redacts(names({}, {"ｂｏｂ"}), {
        {"/srv/ＢＯＢ /srv/ｂｏｂ", "/srv/ＢＯＢ /srv/%USERNAME%"},
    });
    // The longest entry wins, so a name with a space is hidden whole.
    expect_redacts(names({"D:\\Profiles\\John", "D:\\Profiles\\John Smith"}), {
        {"D:\\Profiles\\John Smith\\x", "%USERPROFILE%\\x"},
        {"d:\\profiles\\john\\x", "%USERPROFILE%\\x"},
        {"E:\\Users\\John Smith\\x", "%USERPROFILE%\\x"},
        {"\\\\nas\\John Smith\\x", "\\\\nas\\%USERNAME%\\x"},
        {"E:\\Users\\John Smithers\\x", "%USERPROFILE% Smithers\\x"},
    });
}

TEST(BugrepRedact, LinuxForms) {
    // A profile directly below the root is the risky short case: /kim must match as a whole path,
    // not inside /kimed or /x/chkim. Separators match either way, so Z:\kim is found too, with the
    // drive left in front.
    expect_redacts(names({"/kim/"}), {
        {"/kim/.cache/tundrel/x.o", "%USERPROFILE%/.cache/tundrel/x.o"},
        {"HOME=/kim (/kim)", "HOME=%USERPROFILE% (%USERPROFILE%)"},
        {"Z:\\kim\\.wine", "Z:%USERPROFILE%\\.wine"},
        {"/kimed/x /srv/kim2 chkim /x/chkim", "/kimed/x /srv/kim2 chkim /x/chkim"},
        {"/srv/kim/x", "/srv/%USERNAME%/x"},
    });
    // /home/anna is hidden although anna is not in the set, because any folder below /home counts
    // as a profile.
    expect_redacts(names({"/home/zoë"}), {
        {"/home/zoë/.local/share", "%USERPROFILE%/.local/share"},
        {"/HOME/ZOË/x", "%USERPROFILE%/x"},
        {"/home/zoë2/x /home/anna/x", "%USERPROFILE%/x %USERPROFILE%/x"},
        {"/var/tmp/zoë.log /srv/zoë", "/var/tmp/zoë.log /srv/%USERNAME%"},
    });
}

TEST(BugrepNames, ProfilePaths) {
    struct {
        const char* path;
        bool added;
        std::vector<std::string> profiles, users;
    } cases[] = {
        {"C:\\Users\\Bob\\\\/", true, {"C:\\Users\\Bob"}, {"Bob"}},
        {"/kim", true, {"/kim"}, {"kim"}},
        {"C:\\Users\\B", true, {"C:\\Users\\B"}, {}},   // one letter is no name
        // Would match nearly everywhere and never advance.
        {"", false, {}, {}},
        {"C:", false, {}, {}},
        {"C:\\", false, {}, {}},
        {"\\", false, {}, {}},
        {"//", false, {}, {}},
        {"ab/", false, {}, {}},
        {"\\\\?\\C:\\", false, {}, {}},
        {"\\\\.\\D:", false, {}, {}},
    };
    for (auto& c : cases) {
        // Each case gets a new set that was never passed to bugrep_names_init, so a
        // default-constructed set has to be usable as it is.
        bugrep_names s;
        EXPECT_EQ(bugrep_names_add_profile(s, c.path), c.added) << c.path;
        EXPECT_EQ(s.profiles, c.profiles) << c.path;
        EXPECT_EQ(s.users, c.users) << c.path;
        if (!c.added) {
            // Contains every non-empty refused path from the table, so a pattern that slipped into
            // the set would change the text.
            const char* text = "C:\\x\\ C: ab//a\\\\?\\C:\\y \\\\.\\D:";
            EXPECT_EQ(bugrep_redact_names(text, s), text);
        }
    }

    // The two fixed parts take 10 bytes, so the path is BUGREP_PROFILE_MAX - 1 bytes long: 5 +
    // 1,013 + 5 = 1,023. That is the longest accepted; one more byte reaches the limit and is
    // refused.
    std::string longest = "/srv/" + std::string(BUGREP_PROFILE_MAX - 11, 'p') + "/anna";
    bugrep_names s;
    EXPECT_TRUE(bugrep_names_add_profile(s, longest));
    EXPECT_FALSE(bugrep_names_add_profile(s, longest + "x"));   // 1,024 bytes
    EXPECT_EQ(s.profiles, std::vector<std::string>{longest});
    // The refused path's name is still hidden.
    EXPECT_EQ(s.users, (std::vector<std::string>{"anna", "annax"}));
}

TEST(BugrepNames, LimitsAndDuplicates) {
    bugrep_names s;
    EXPECT_TRUE(bugrep_names_add_profile(s, "C:\\Users\\Bob"));
    // Duplicates are found without regard to case, slash direction or a trailing separator. The
    // name BOB is refused next because the first profile already added Bob.
    EXPECT_FALSE(bugrep_names_add_profile(s, "c:/users/BOB/"));
    EXPECT_FALSE(bugrep_names_add_user(s, "BOB"));
    EXPECT_TRUE(bugrep_names_add_user(s, "Zoë"));
    EXPECT_FALSE(bugrep_names_add_user(s, "ZOË"));
    EXPECT_FALSE(bugrep_names_add_user(s, "Z"));
    EXPECT_FALSE(bugrep_names_add_user(s, std::string(BUGREP_USER_MAX + 1, 'u')));
    EXPECT_TRUE(bugrep_names_add_user(s, std::string(BUGREP_USER_MAX, 'u')));
    // Bob's profile already takes one place, so u1 to u3 fill the remaining three and u4 is
    // refused.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(bugrep_names_add_profile(s, "D:\\P\\u" + std::to_string(i)), i <= 3) << i;
    ASSERT_EQ(s.profiles.size(), BUGREP_MAX_PROFILES);
    // The refused fifth profile still gave its name: Bob, Zoë, u...u, u1..u4.
    EXPECT_EQ(s.users.size(), 7u);
    // Anna is the eighth user and fills the set. Anne is neither a duplicate nor too long, so only
    // the full set can refuse it.
    EXPECT_TRUE(bugrep_names_add_user(s, "Anna"));
    EXPECT_FALSE(bugrep_names_add_user(s, "Anne"));
    EXPECT_EQ(s.users.size(), BUGREP_MAX_USERS);
    EXPECT_EQ(s.users.back(), "Anna");

    bugrep_names_init(s);
    EXPECT_TRUE(s.profiles.empty() && s.users.empty());
}

TEST(BugrepRedact, EmptyPatternsNeverStall) {
    // A hand-made set may hold what the add functions refuse.
    bugrep_names s;
    // The empty entries come first, so a search that accepted them would stop there and never
    // reach the real ones. The one-letter user x still matches, since the minimum length is
    // checked on adding, not on redacting.
    s.profiles = {"", "C:\\Users\\Bob"};
    s.users = {"", "x"};
    EXPECT_EQ(bugrep_redact_names("a/b\\x C:\\Users\\Bob", s), "a/b\\%USERNAME% %USERPROFILE%");
    EXPECT_EQ(bugrep_redact_names("", s), "");
}

TEST(BugrepRedact, LongText) {
    bugrep_names set = names({"C:\\Users\\Bob", "/kim"}, {"zoë"});
    const std::string line =
        "[   12.5] cc C:\\Users\\Bob\\gen\\f1.c -o /kim/.cache/o/f1.o /home/zoë/x \\\\nas\\zoë\n";
    const std::string want =
        "[   12.5] cc %USERPROFILE%\\gen\\f1.c -o %USERPROFILE%/.cache/o/f1.o %USERPROFILE%/x \\\\nas\\%USERNAME%\n";
    const size_t n = (8u << 20) / line.size();   // 8 MB
    // Compares inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(bugrep_redact_names(repeat(line, n), set) == repeat(want, n));

    // Texts where every position may start a path, or where the only users
    // folder is far ahead: looking ahead again at each position would take
    // hours here.
    std::string slashes(4u << 20, '/');
    EXPECT_TRUE(bugrep_redact_names(slashes, set) == slashes);
    // Four bytes repeated 1,048,576 times give 4 MB with separators throughout, while the only
    // users folder comes after the very end.
    std::string mixed = repeat("\\/x ", 1u << 20);
    EXPECT_TRUE(bugrep_redact_names(mixed + "/home/anna", set) == mixed + "%USERPROFILE%");
}

// ---- bugrep_names_from_env ------------------------------------------------

// Sets (or removes) variables for one test and puts the old values back.
class env_override {
public:
    ~env_override() {
        // Restores in reverse, so a variable set more than once ends with its first saved value:
        // after Bob and then Robert, undoing gives Bob back first and the original last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
    }
#ifdef _WIN32
    void set(const std::wstring& name, const std::optional<std::wstring>& value) {
        std::wstring old(32767, L'\0');
        // A return of 0 means either an empty value or a missing variable, and only the last error
        // tells them apart. It is cleared first because a successful call need not reset it.
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(name.c_str(), old.data(), DWORD(old.size()));
        std::optional<std::wstring> keep;
        if (n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) keep = old.substr(0, n);
        saved_.push_back({name, keep});
        put(name, value);
    }

private:
    // _wputenv_s removes a variable given an empty value.
    static void put(const std::wstring& name, const std::optional<std::wstring>& value) {
        // ASSERT needs a function returning void, and a failure leaves only this function, not the
        // test that called set.
        ASSERT_EQ(_wputenv_s(name.c_str(), value ? value->c_str() : L""), 0);
    }
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
#else
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = getenv(name.c_str());
        // Copies the old value before put runs, since the pointer from getenv may not survive a
        // change to the variable. nullopt records that it was unset, which differs from being
        // empty.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        put(name, value);
    }

private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        ASSERT_EQ(value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str()), 0);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
#endif
};

#ifdef _WIN32

// The value as a program using the ANSI calls sees it, back in UTF-8.
std::string ansi_form(const std::wstring& w) {
    // The first call only measures. Lengths are passed explicitly, so no terminator is counted or
    // stored. Characters the code page lacks come back as substitutes, which makes the result
    // differ from the input.
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string a(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), a.data(), n, nullptr, nullptr);
    int wn = MultiByteToWideChar(CP_ACP, 0, a.data(), int(a.size()), nullptr, 0);
    std::wstring back(size_t(wn), L'\0');
    MultiByteToWideChar(CP_ACP, 0, a.data(), int(a.size()), back.data(), wn);
    return w2u(back);
}

TEST(BugrepNamesFromEnv, WindowsBothCodePages) {
    env_override env;
    // Georgian is in no ANSI code page, so unless that is UTF-8 the ANSI
    // form differs and both are kept.
    const std::wstring profile = L"C:\\Users\\\x10DC\x10D8\x10DC\x10DD\\";
    env.set(L"USERPROFILE", profile);
    env.set(L"USERNAME", L"Bob");
    bugrep_names s;
    // This entry must be gone afterwards: bugrep_names_from_env replaces the contents of the set
    // instead of adding to them.
    bugrep_names_add_user(s, "stale");
    bugrep_names_from_env(s);

    const std::string utf8 = "C:\\Users\\ნინო";
    // Drops the final backslash, because profiles are stored without it.
    const std::string ansi = ansi_form(profile.substr(0, profile.size() - 1));
    if (GetACP() == CP_UTF8) {
        EXPECT_EQ(s.profiles, std::vector<std::string>{utf8});
        EXPECT_EQ(s.users, (std::vector<std::string>{"ნინო", "Bob"}));
    } else {
        ASSERT_NE(ansi, utf8);
        EXPECT_EQ(s.profiles, (std::vector<std::string>{utf8, ansi}));
        // Stops the test here on a wrong count, as the next checks index the first three users.
        ASSERT_EQ(s.users.size(), 3u);
        EXPECT_EQ(s.users[0], "ნინო");
        // "C:\Users\" is 9 bytes long, so the rest is the name in its ANSI form.
        EXPECT_EQ(s.users[1], ansi.substr(9));
        EXPECT_EQ(s.users[2], "Bob");
        EXPECT_EQ(bugrep_redact_names("\\\\nas\\" + s.users[1], s), "\\\\nas\\%USERNAME%");
    }

    env.set(L"USERPROFILE", L"D:\\Profiles\\Bob");
    env.set(L"USERNAME", L"Robert");
    bugrep_names_from_env(s);
    EXPECT_EQ(s.profiles, std::vector<std::string>{"D:\\Profiles\\Bob"});
    EXPECT_EQ(s.users, (std::vector<std::string>{"Bob", "Robert"}));

    env.set(L"USERPROFILE", std::nullopt);
    env.set(L"USERNAME", std::nullopt);
    bugrep_names_from_env(s);
    EXPECT_TRUE(s.profiles.empty() && s.users.empty());
}

#else

// HOME and USER both give zoë, which is kept once; LOGNAME follows as a second name.
TEST(BugrepNamesFromEnv, LinuxHomeUserLogname) {
    env_override env;
    env.set("HOME", "/home/zoë/");
    env.set("USER", "zoë");
    env.set("LOGNAME", "Søren");
    bugrep_names s;
    bugrep_names_add_user(s, "stale");
    bugrep_names_from_env(s);
    EXPECT_EQ(s.profiles, std::vector<std::string>{"/home/zoë"});
    EXPECT_EQ(s.users, (std::vector<std::string>{"zoë", "Søren"}));

    // A HOME of "/" has nothing left without its separator, so it adds neither profile nor name,
    // and LOGNAME alone must still supply the user.
    env.set("HOME", "/");
    env.set("USER", std::nullopt);
    env.set("LOGNAME", "kim");
    bugrep_names_from_env(s);
    EXPECT_TRUE(s.profiles.empty());
    EXPECT_EQ(s.users, std::vector<std::string>{"kim"});
}

#endif

}  // namespace
