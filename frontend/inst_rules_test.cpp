// Install folder rules: one table of folders and their answers, run natively
// against a filled environment record and under Wine against the real one;
// the folder states on real folders; links that lead into refused folders.
#include "frontend/inst.h"

#include <gtest/gtest.h>

#include "common/sys.h"
#include "frontend/inst_sys.h"
#include "frontend/test_util.h"
#include "tests/run_program.h"

namespace {

// Spelled out a second time because the texts in inst_rules.cpp are static there. A change of
// wording has to be made in both places.
const std::string EMPTY = "Choose a folder to install Tundrel in.";
const std::string NOT_FULL = "Choose a full folder path, such as C:\\Games\\Tundrel.";
const std::string DRIVE = "Choose a folder, not a whole drive.";
const std::string NAME = "Windows cannot use that folder name.";
const std::string WINDOWS = "The Windows folder cannot hold games. Choose another folder.";
const std::string PROGRAM_FILES =
    "Program Files needs administrator rights, and Tundrel keeps its saves and settings in its own folder. "
    "Choose a folder of your own, such as the one suggested.";
const std::string CACHE = "That folder is (or holds) Tundrel's build cache. Choose another folder.";
const std::string OWN = "Choose a folder of its own for Tundrel (for example add \\Tundrel).";
const std::string IN_SOURCE = "That folder is inside the downloaded Tundrel folder. Choose another folder.";
const std::string HOLDS_SOURCE = "That folder holds the downloaded Tundrel folder. Choose a folder of its own.";
// n is the length in UTF-16 units that the message should report.
std::string too_long(int n) {
    return "That folder's path is too long (" + std::to_string(n) +
           " characters, at most 160). Choose a shorter one, such as C:\\Games\\Tundrel.";
}

#ifdef _WIN32
// A constant as well as the macro, so rows and branches for both platforms sit in the same code
// and are picked at run time.
constexpr bool WIN = true;
#else
constexpr bool WIN = false;
#endif

// Natively a record as Linux fills it, with made-up Program Files folders so
// that every rule has something to match; under Wine the real one.
inst_env table_env() {
    inst_env e;
    if (WIN) {
        // No cache and no source here; the tests that need them set their own.
        inst_env_from_process(e, "", "");
    } else {
        // The Windows folder stays empty on Linux, and expand then uses the first system folder
        // for {W}.
        e.userprofile = "/home/zoe";
        e.localappdata = "/home/zoe/.cache";
        e.program_files = "/progs";
        e.program_files_x86 = "/progs86";
        e.system = {"/usr", "/etc", "/var", "/opt"};
        e.known = {"/home/zoe/Desktop", "/home/zoe/Documents", "/home/zoe/Downloads", "/home/zoe/.config", "/home"};
    }
    return e;
}

// {W} the Windows folder (Linux: /usr), {PF} Program Files, {L} local app
// data, {P} the profile, {K} the first known folder (the Desktop), {D} the
// drive ("C:"; Linux: nothing), {C} the cache, {S} the source; '\' is the
// platform's separator.
std::string expand(std::string t, const inst_env& e) {
    // The values are taken from the record as it stands at the call, so the cache and source must
    // be set before a folder that uses {C} or {S} is expanded.
    const std::pair<const char*, std::string> vars[] = {
        {"{W}", e.windows.empty() ? e.system.at(0) : e.windows},
        {"{PF}", e.program_files}, {"{L}", e.localappdata}, {"{P}", e.userprofile},
        {"{K}", e.known.at(0)}, {"{D}", WIN ? "C:" : ""}, {"{C}", e.cache}, {"{S}", e.source},
    };
    // Repeats until the placeholder is gone, so a value must not contain its own placeholder.
    for (const auto& [k, v] : vars)
        for (size_t i; (i = t.find(k)) != std::string::npos;) t.replace(i, strlen(k), v);
    return P(t);
}

enum where { BOTH, WIN_ONLY, LINUX_ONLY };

struct rule_case {
    const char* folder;
    std::string want;   // empty: accepted
    where on = BOTH;
    // The download sits in the profile by default. Rows that need it elsewhere, such as under
    // Program Files or with a non-ASCII name, give their own.
    const char* source = "{P}\\dl\\Tundrel-1.0";
};

TEST(InstRefusal, TableOfFolders) {
    // The accepted rows matter as much as the refused ones. {W}Games shares only leading
    // characters with the system folder, COM0 and console only resemble device names, and
    // Tundrel-2.0 is a neighbour of the download. STRASSE and straße must stay two folders.
    const rule_case cases[] = {
        {"", EMPTY},
        {"Games\\Tundrel", NOT_FULL},
        {"\\\\?\\C:\\Games", NOT_FULL, WIN_ONLY},
        {"\\\\.\\C:\\Games", NOT_FULL, WIN_ONLY},
        {"\\\\?\\UNC\\server\\share\\Games", NOT_FULL, WIN_ONLY},
        {"C:Games", NOT_FULL, WIN_ONLY},
        {"C:", NOT_FULL, WIN_ONLY},
        {"C:\\", DRIVE, WIN_ONLY},
        {"c:/", DRIVE, WIN_ONLY},
        {"C:\\.", DRIVE, WIN_ONLY},
        {"/", DRIVE, LINUX_ONLY},
        {"//", DRIVE, LINUX_ONLY},
        {"/.", DRIVE, LINUX_ONLY},
        {"\\\\server", DRIVE, WIN_ONLY},
        {"\\\\server\\share", DRIVE, WIN_ONLY},
        {"\\\\server\\share\\", DRIVE, WIN_ONLY},
        {"\\\\server\\share\\Games", "", WIN_ONLY},
        {"//server/share/Games", "", WIN_ONLY},
        // names Windows refuses
        {"{P}\\Games\\Tundrel.", NAME},
        {"{P}\\Games\\Tundrel ", NAME},
        {"{P}\\Games\\aux.d", NAME},
        {"{P}\\Games\\LPT1.txt", NAME},
        {"{P}\\Games\\CoM9", NAME},
        {"{D}\\nul", NAME},
        {"{P}\\Games\\..\\Tundrel", NAME},
        {"{P}\\Ga:mes", NAME},
        {"{P}\\Games\\a*b", NAME},
        {"{P}\\Games\\a\tb", NAME},
        {"{P}\\Games\\console", ""},
        {"{P}\\Games\\COM0", ""},
        {"{P}\\Games\\.\\Tundrel", ""},
        {"{P}\\Games\\Tundrel\\", ""},
        // system folders, also through "." parts
        {"{W}", WINDOWS},
        {"{W}\\Games", WINDOWS},
        {"{W}\\.\\Games", WINDOWS},
        {"{D}\\.\\Windows\\Games", WINDOWS, WIN_ONLY},
        {"{D}\\WINDOWS\\Games", WINDOWS, WIN_ONLY},
        {"/./usr/games", WINDOWS, LINUX_ONLY},
        {"{W}Games", ""},
        {"{PF}", PROGRAM_FILES},
        {"{PF}\\Tundrel", PROGRAM_FILES},
        {"{PF}\\dl\\Tundrel-1.0", "", BOTH, "{PF}\\dl\\Tundrel-1.0"},   // the download itself: in place
        {"{PF}\\dl\\Tundrel-1.0\\.", "", BOTH, "{PF}\\dl\\Tundrel-1.0"},
        // the cache, either way round
        {"{C}", CACHE},
        {"{C}\\Games", CACHE},
        {"{D}\\", DRIVE},
        // folders that need one of their own
        {"{P}", OWN},
        {"{L}", OWN},
        {"{L}\\Programs", OWN},
        {"{L}\\Programs\\Tundrel", ""},
        {"{K}", OWN},
        {"{K}\\Tundrel", ""},
        // the download
        {"{P}\\dl\\Tundrel-1.0\\x", IN_SOURCE},
        {"{P}\\dl", HOLDS_SOURCE},
        {"{P}\\dl\\Tundrel-1.0", ""},
        {"{P}\\dl\\Tundrel-2.0", ""},
        // non-ASCII names, and Windows' own case folding
        {"{P}\\Spiele\\Zoë\\Ωmega", ""},
        {"C:\\Spiele\\Zoë\\Ωmega", "", WIN_ONLY},
        {"{P}\\dl\\TUNDREL-1.0\\x", IN_SOURCE, WIN_ONLY},
        {"{P}\\ZOË\\x", IN_SOURCE, WIN_ONLY, "{P}\\zoë"},
        {"{P}\\STRASSE\\x", "", WIN_ONLY, "{P}\\straße"},
    };
    inst_env env = table_env();
    for (const auto& c : cases) {
        if ((c.on == WIN_ONLY && !WIN) || (c.on == LINUX_ONLY && WIN)) continue;
        env.cache = expand("{D}\\TundrelCache", env);
        env.source = expand(c.source, env);
        std::string folder = expand(c.folder, env);
        auto got = inst_refusal(folder, env);
        // An accepted folder gives no message, which value_or turns into the empty text the table
        // uses for it. On failure both the expanded folder and the row as written are shown.
        EXPECT_EQ(got.value_or(""), c.want) << "folder " << folder << " (" << c.folder << ")";
    }
}

TEST(InstRefusal, LengthIsCountedInUtf16UnitsAfterTheInPlaceRule) {
    inst_env env = table_env();
    env.cache = expand("{D}\\TundrelCache", env);
    const std::string base = expand("{P}\\", env);
    // Ω is one unit in two bytes; 𝄞 two units in four.
    auto of_units = [&](int units) {
        // These two characters take three units but six bytes. With an ASCII profile path, a
        // folder of 160 units is therefore 163 bytes long, and a limit counted in bytes would
        // refuse it.
        std::string f = base + "Ω𝄞";
        while (inst_utf16_units(f) < units) f += "x";
        return f;
    };
    // The limit itself is still allowed; one unit more is not.
    EXPECT_EQ(inst_refusal(of_units(160), env).value_or(""), "");
    EXPECT_EQ(inst_refusal(of_units(161), env).value_or(""), too_long(161));
    // The separator at the end is trimmed before counting, so the message still says 161.
    EXPECT_EQ(inst_refusal(of_units(161) + PATH_SEP, env).value_or(""), too_long(161));
    // A long download is still built where it is.
    env.source = of_units(300);
    // Nearly twice the limit and still accepted, because the in-place rule comes first.
    EXPECT_EQ(inst_refusal(env.source, env).value_or(""), "");
    // 300 units, a separator and the x make 302. The folder is also inside the download, but the
    // length rule is asked earlier and gives the message.
    EXPECT_EQ(inst_refusal(env.source + PATH_SEP + "x", env).value_or(""), too_long(302));
}

struct path_case {
    const char* a;
    const char* b;
    // under includes equality, so a row with eq true has under true as well.
    bool eq, under;
    where on = BOTH;
};

TEST(InstPaths, CompareAsTheFileSystemDoes) {
    // Some pairs appear in both directions, since under is not symmetric: \Games\Tundrel is under
    // \Games, but not the reverse. The rows with an empty side pin down that empty matches
    // nothing.
    const path_case cases[] = {
        {"\\Games", "\\Games\\", true, true},
        {"\\Games\\Tundrel", "\\Games", false, true},
        {"\\Games", "\\Games\\Tundrel", false, false},
        {"\\GamesX", "\\Games", false, false},
        {"\\Games\\.\\Tundrel", "\\Games\\Tundrel", true, true},
        {"\\.\\Games\\Tundrel", "\\Games", false, true},
        {"/Games//Tundrel", "\\Games", false, true},
        {"\\games\\tundrel", "\\Games", false, true},
        {"", "\\Games", false, false},
        {"\\Games", "", false, false},
        {"C:\\Games", "c:/", false, true, WIN_ONLY},
        {"C:\\Games", "C:", false, true, WIN_ONLY},
        {"C:", "C:\\", true, true, WIN_ONLY},
        {"\\\\server\\share\\x", "\\\\SERVER\\share", false, true, WIN_ONLY},
        {"\\Games\\x", "\\", false, true, LINUX_ONLY},
        {"C:\\ZOË\\x", "c:\\zoë", false, true, WIN_ONLY},
        {"C:\\ZOË", "c:\\zoë", true, true, WIN_ONLY},
        {"C:\\Ωmega", "C:\\ωMEGA", true, true, WIN_ONLY},
        {"C:\\ß", "C:\\SS", false, false, WIN_ONLY},
        {"C:\\STRASSE\\x", "C:\\straße", false, false, WIN_ONLY},
        // bytes with ASCII folding would call these equal prefixes
        {"C:\\Zoëx", "C:\\Zoë", false, false, WIN_ONLY},
    };
    for (const auto& c : cases) {
        if ((c.on == WIN_ONLY && !WIN) || (c.on == LINUX_ONLY && WIN)) continue;
        std::string a = c.a, b = c.b;
        // Rows for a single platform are used as written. On Windows the shared rows are too, so
        // their forward slashes reach the functions unchanged.
        if (!WIN && c.on == BOTH) a = P(a), b = P(b);
        EXPECT_EQ(inst_path_eq(a, b), c.eq) << a << " = " << b;
        EXPECT_EQ(inst_path_under(a, b), c.under) << a << " under " << b;
    }
}

TEST(InstPaths, NormaliseAndPick) {
    // "\." has to stop at the root: dropping the part leaves one separator, which must not be
    // trimmed away.
    const std::pair<const char*, const char*> norm[] = {
        {"\\Games\\", "\\Games"}, {"/Games/./Tundrel/.", "\\Games\\Tundrel"}, {"\\.", "\\"}, {"", ""},
    };
    // Only the expected side goes through P. The input keeps its mixed separators, because turning
    // them into the platform's is part of what is tested.
    for (const auto& [in, want] : norm) EXPECT_EQ(inst_path_norm(in), P(want)) << in;
    if (WIN) {
        EXPECT_EQ(inst_path_norm("C:"), "C:\\");
        // Trimming stops at three characters, or the drive would lose its root.
        EXPECT_EQ(inst_path_norm("C:\\\\"), "C:\\");
        EXPECT_EQ(inst_path_norm("C:\\.\\Windows\\Games"), "C:\\Windows\\Games");
        EXPECT_EQ(inst_path_norm("//server/share/"), "\\\\server\\share");
        EXPECT_TRUE(inst_path_is_root("\\\\server\\share"));
        EXPECT_FALSE(inst_path_is_root("\\\\server\\share\\Games"));
        EXPECT_EQ(inst_pick_to_dir("D:\\Games", "C:\\dl"), "D:\\Games\\Tundrel");
        // The last name matches without regard to case, so nothing is added and the folder keeps
        // its spelling; only the trailing separator goes.
        EXPECT_EQ(inst_pick_to_dir("D:\\Games\\tundrel\\", "C:\\dl"), "D:\\Games\\tundrel");
        EXPECT_EQ(inst_pick_to_dir("D:\\", "C:\\dl"), "D:\\Tundrel");
        // The download is recognised in another case too, and comes back as it was picked.
        EXPECT_EQ(inst_pick_to_dir("c:\\DL", "C:\\dl"), "c:\\DL");
        EXPECT_EQ(inst_default_dir("C:\\Users\\A\\AppData\\Local"), "C:\\Users\\A\\AppData\\Local\\Programs\\Tundrel");
    } else {
        EXPECT_EQ(inst_pick_to_dir("/games", "/dl"), "/games/Tundrel");
        EXPECT_EQ(inst_pick_to_dir("/games/TUNDREL/", "/dl"), "/games/TUNDREL");
        // The last name after the root is empty, so Tundrel is appended without doubling the
        // separator.
        EXPECT_EQ(inst_pick_to_dir("/", "/dl"), "/Tundrel");
        EXPECT_EQ(inst_default_dir("/home/zoe/.cache"), "/home/zoe/.cache/Programs/Tundrel");
    }
    EXPECT_EQ(inst_default_dir(""), "C:\\Games\\Tundrel");
}

class InstFolders : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one works in a folder obtained for it
    // alone.
    std::string dir = test_temp_dir("inst-rules");
    // Takes paths with backslashes, as the tables do, and converts them for the platform.
    std::string at(const std::string& rel) const { return path_join(dir, P(rel)); }
    void TearDown() override { rm_rf(dir); }
};

TEST_F(InstFolders, StatesOfWhatAFolderHolds) {
    // exe_name gives the same setup name that inst_dir_state looks for on this platform.
    const std::string setup = "setup\\" + exe_name("tundrel-setup");
    // Each list of files is a complete folder. Tundrel.exe alone stays INST_OTHER for want of a
    // second sign, while the old marker file makes a release on its own, even beside foreign
    // notes. One program among the saves is enough to lose INST_USER_DATA.
    struct state_case {
        std::vector<std::string> files;
        int want;
    } cases[] = {
        {{}, INST_EMPTY},
        {{"Tundrel.exe", setup}, INST_RELEASE},
        {{"Brinehold.exe", "setup\\" + exe_name("brinehold-setup")}, INST_RELEASE},
        {{".brinehold-install", "notes.txt"}, INST_RELEASE},
        {{"Tundrel.exe", setup, "game\\build.json"}, INST_INSTALL},
        {{"Brinehold.exe", "game\\build.json"}, INST_INSTALL},
        {{"Tundrel.exe"}, INST_OTHER},
        {{"notes.txt"}, INST_OTHER},
        {{"game\\saves\\slot1.vmu", "game\\tundrel.ini"}, INST_USER_DATA},
        {{"game\\bugreports\\a\\b.txt"}, INST_USER_DATA},
        {{"game\\saves\\slot1.vmu", "game\\Tundrel.exe"}, INST_OTHER},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Numbered folders keep the files of one case out of the next.
        std::string f = at(xprintf("s%d", n++));
        // The case without files needs its folder too, otherwise it would test a missing folder
        // instead of an empty one.
        ASSERT_EQ(mkdir_p(f), 0);
        // The content does not matter, since the state is judged by which names exist.
        for (const auto& file : c.files) put_file(path_join(f, P(file)), "x");
        EXPECT_EQ(inst_dir_state(f), c.want) << f;
    }
    ASSERT_EQ(mkdir_p(at("only-empty\\game")), 0);
    // The folder holds something, namely "game", but that holds no user data, so it is neither
    // empty nor user data.
    EXPECT_EQ(inst_dir_state(at("only-empty")), INST_OTHER);
    // Neither level exists, and the nearest ancestor that does is a folder.
    EXPECT_EQ(inst_dir_state(at("missing\\deeper")), INST_EMPTY);
    put_file(at("a-file"), "x");
    EXPECT_EQ(inst_dir_state(at("a-file")), INST_FILE);
    // Two missing levels lie below the file; the climb has to pass both before it meets it.
    EXPECT_EQ(inst_dir_state(at("a-file\\sub\\Tundrel")), INST_FILE);
}

TEST_F(InstFolders, ALinkIntoARefusedFolderIsRefused) {
    inst_env env;
    // The real environment on either platform, with the cache and the download placed in the
    // test's own folder.
    inst_env_from_process(env, at("cache"), at("download"));
    ASSERT_EQ(mkdir_p(at("cache")), 0);
    ASSERT_EQ(mkdir_p(at("download")), 0);
    ASSERT_EQ(mkdir_p(at("games")), 0);
    const std::string system = env.windows.empty() ? env.system.at(0) : env.windows;
    // The first link shows whether links can be made here at all. If not, the test is skipped;
    // after that, a link that fails is an error.
    if (!make_dir_link(system, at("games\\sys"))) GTEST_SKIP() << "no link could be made";
    ASSERT_TRUE(make_dir_link(at("cache"), at("games\\c")));
    ASSERT_TRUE(make_dir_link(at("download"), at("games\\d")));
    // Tundrel does not exist there, so the answer depends on resolving the link above it and
    // appending the missing name.
    EXPECT_EQ(inst_refusal(at("games\\sys\\Tundrel"), env).value_or(""), WINDOWS);
    EXPECT_EQ(inst_refusal(at("games\\sys"), env).value_or(""), WINDOWS);
    // The same with two missing names below the link.
    EXPECT_EQ(inst_refusal(at("games\\c\\x\\y"), env).value_or(""), CACHE);
    EXPECT_EQ(inst_refusal(at("games\\d\\x"), env).value_or(""), IN_SOURCE);
    // The counterpart: an ordinary folder beside the links is accepted, so the refusals above come
    // from the links and not from where the test folder lies.
    EXPECT_EQ(inst_refusal(at("games\\Tundrel"), env).value_or(""), "");
    // Seen through its link, this folder is the cache itself.
    EXPECT_TRUE(inst_is_named_folder(at("games\\c"), env));
    // Holding links to special folders does not make a folder one of them.
    EXPECT_FALSE(inst_is_named_folder(at("games"), env));
    // Dropped before TearDown, so that rm_rf meets no link into a system folder.
    for (const char* l : {"games\\sys", "games\\c", "games\\d"}) drop_link(at(l));
}

}  // namespace
