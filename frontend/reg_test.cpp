// The Installed-apps entry and the shortcuts, on the real registry of the
// test prefix under Wine (read back by the system's own reg export and
// Wine's list of installed apps) and on the stand-ins natively.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#endif

#include "frontend/inst.h"
#include "frontend/reg_sys.h"
#include "frontend/reg_test_util.h"
#include "frontend/test_util.h"
#include "tests/run_program.h"

namespace {

#ifdef _WIN32
// What the system's reg export writes for the entry (UTF-16, exact).
std::string reg_export(const std::string& key) {
    // The export goes into a temporary folder of its own, which is deleted through path_dir(file)
    // as soon as the bytes are in memory.
    const std::string file = path_join(test_temp_dir("regexp"), "e.reg");
    run_program("C:\\windows\\system32\\reg.exe", {"export", "HKCU\\" + key, file, "/y"});
    auto raw = read_all(file).value_or("");
    rm_rf(path_dir(file));
    // Two bytes are the least that can hold the UTF-16 byte order mark. Without this return an
    // empty file would make the size below 0 / 2 - 1, which wraps to a huge size_t.
    if (raw.size() < 2) return "";
    // One unit is taken off for the byte order mark, and the copy starts behind it at byte 2: a
    // file of 10 bytes gives 4 characters.
    std::wstring w(raw.size() / 2 - 1, L'\0');
    memcpy(w.data(), raw.data() + 2, w.size() * 2);
    std::string out = w2u(w);
    // The carriage returns go so that a test can look for a whole line by its closing "\n" alone.
    std::erase(out, '\r');
    return out;
}

// What a link file says, as the system's shell reads it. A field that could not be read stays
// empty and icon_index stays -1, so a failed read fails the comparison with the expected text or
// with index 0.
struct link_fields {
    std::string target, folder, icon, description;
    int icon_index = -1;
};
// Loads the link through the shell's own COM object instead of inst_shortcut_target, so the test
// does not check the front end's writing with the front end's reading.
link_fields read_link(const std::string& path) {
    link_fields f;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* l = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&l)))) {
        IPersistFile* pf = nullptr;
        l->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf));
        if (pf && SUCCEEDED(pf->Load(u2w(path).c_str(), STGM_READ))) {
            wchar_t buf[4096];
            // GetPath is compared with S_OK because it answers S_FALSE, which SUCCEEDED would
            // accept, when the link holds no path. SLGP_RAWPATH returns the path as stored,
            // without expanding variables.
            if (l->GetPath(buf, 4096, nullptr, SLGP_RAWPATH) == S_OK) f.target = w2u(buf);
            if (SUCCEEDED(l->GetWorkingDirectory(buf, 4096))) f.folder = w2u(buf);
            if (SUCCEEDED(l->GetDescription(buf, 4096))) f.description = w2u(buf);
            if (SUCCEEDED(l->GetIconLocation(buf, 4096, &f.icon_index))) f.icon = w2u(buf);
        }
        // Both interfaces must be released before CoUninitialize ends COM for this thread; pf is
        // null when QueryInterface failed.
        if (pf) pf->Release();
        l->Release();
    }
    CoUninitialize();
    return f;
}
#endif

// Adds nothing to the fixture; it gives these tests their suite name.
class FrontReg : public reg_fixture {};

TEST(FrontRegValues, SizesInKiB) {
    // Sizes round up to whole KiB, so 1025 bytes count as 2, and a negative size counts as 0. The
    // result stops at the largest 32-bit number: 1 << 42 bytes are 1 << 32 KiB, one more than
    // fits, and give 0xFFFFFFFF.
    struct {
        int64_t bytes;
        uint32_t kib;
    } cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {int64_t(5) << 30, 5242880},
        {(int64_t(0xFFFFFFFE)) * 1024, 0xFFFFFFFE}, {int64_t(1) << 42, 0xFFFFFFFF}, {(int64_t(1) << 42) + 1, 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(inst_size_kib(c.bytes), c.kib) << c.bytes;
}

TEST_F(FrontReg, TheEntryAsWrittenAndReadBack) {
    // The letters outside ASCII check that the path survives the way into the registry and back.
    const std::string inst = path_join(dir, "Tündrel Ωmega");
    put_file(path_join(inst, P("setup\\expected.json")), R"({"version": "2.0.1", "homepage": "https://example.org/t"})");
    // The folder is passed with a separator at its end, while InstallLocation is expected without
    // one. game\Tundrel.exe does not exist yet, so DisplayIcon is expected to name it regardless.
    ASSERT_EQ(inst_reg_write(inst + P("\\"), "2.0.1", int64_t(5) << 30), 0);
    const std::string& key = inst_reg_key();
    struct {
        const char* name;
        std::string text;
    } strings[] = {
        {"DisplayName", "Tundrel"},
        {"DisplayVersion", "2.0.1"},
        {"Publisher", "Tundrel project"},
        {"InstallLocation", inst},
        {"DisplayIcon", path_join(inst, P("game\\Tundrel.exe")) + ",0"},
        {"UninstallString", std::string("\"").append(path_join(inst, "Tundrel.exe")).append("\" --uninstall")},
        {"URLInfoAbout", "https://example.org/t"},
    };
    // "(none)" in the place of a missing value tells it apart in the failure text from one that is
    // there but empty.
    for (const auto& s : strings) EXPECT_EQ(reg_sys_get_string(key, s.name, 4095).value_or("(none)"), s.text) << s.name;
    EXPECT_EQ(reg_sys_get_string(key, "InstallDate", 4095).value_or(""), reg_sys_local_date());
    EXPECT_EQ(reg_sys_local_date().size(), 8u);
    EXPECT_EQ(reg_sys_get_number(key, "NoModify").value_or(0), 1u);
    EXPECT_EQ(reg_sys_get_number(key, "NoRepair").value_or(0), 1u);
    EXPECT_EQ(reg_sys_get_number(key, "EstimatedSize").value_or(0), 5242880u);
    EXPECT_TRUE(inst_reg_points_to(inst));
#ifdef _WIN32
    // The system's own view of it.
    std::string exp = reg_export(key);
    std::string loc;   // as reg export writes it: each backslash doubled
    for (char c : inst) loc += c == '\\' ? std::string(2, c) : std::string(1, c);
    EXPECT_NE(exp.find("\"InstallLocation\"=\"" + loc + "\"\n"), std::string::npos) << exp;
    // 5 GiB are 5242880 KiB, which is 0x00500000 in the eight hex digits of the export.
    EXPECT_NE(exp.find("\"EstimatedSize\"=dword:00500000\n"), std::string::npos) << exp;
    // A missing DisplayName fails here too, since npos is larger than any position found.
    EXPECT_LT(exp.find("\"DisplayName\""), exp.find("\"EstimatedSize\""));
#endif

    // Refreshed and deleted only for the folder it names.
    const std::string other = path_join(dir, "other");
    EXPECT_EQ(inst_reg_refresh(other, "9.9"), 0);
    EXPECT_EQ(inst_reg_delete_if(other), 0);
    // The entry still claims the 5 GiB passed above. With 3000 bytes in the folder the refresh has
    // to measure it again to match inst_dir_size.
    put_size(path_join(inst, P("game\\Tundrel.exe")), 3000);
    EXPECT_EQ(inst_reg_refresh(inst, "2.1.0"), 1);
    EXPECT_EQ(reg_sys_get_string(key, "DisplayVersion", 4095).value_or(""), "2.1.0");
    EXPECT_EQ(reg_sys_get_number(key, "EstimatedSize").value_or(0), inst_size_kib(inst_dir_size(inst)));
    // An empty version means unknown: the refresh still reports 1, but DisplayVersion keeps its
    // 2.1.0.
    EXPECT_EQ(inst_reg_refresh(inst, ""), 1);
    EXPECT_EQ(reg_sys_get_string(key, "DisplayVersion", 4095).value_or(""), "2.1.0");
    EXPECT_EQ(inst_reg_delete_if(inst), 1);
    EXPECT_FALSE(reg_sys_exists(key));
    // The entry is gone by now, so deleting again finds nothing and reports 0, not an error.
    EXPECT_EQ(inst_reg_delete_if(inst), 0);

    // No page in the release: no invented address; no version: "0".
    rm_rf(path_join(inst, "setup"));
    // With the setup folder gone there is no expected.json to take a homepage from, so the value
    // must be absent, not empty.
    ASSERT_EQ(inst_reg_write(inst, "", 0), 0);
    EXPECT_FALSE(reg_sys_get_string(key, "URLInfoAbout", 4095));
    EXPECT_EQ(reg_sys_get_string(key, "DisplayVersion", 4095).value_or(""), "0");
}

TEST_F(FrontReg, AValueFailingHalfwayLeavesNoEntry) {
    // The seam is asked with the name of each value and makes the write of that one fail. The call
    // created the key itself, so it has to take the half-written entry away again.
    g_inst_reg_fail_seam = [](const std::string& n) { return n == "InstallDate"; };
    EXPECT_EQ(inst_reg_write(dir, "1", 10), -1);
    EXPECT_FALSE(reg_sys_exists(inst_reg_key()));
    // Over an entry that was there, the entry stays (it was not ours to delete).
    g_inst_reg_fail_seam = nullptr;
    ASSERT_EQ(inst_reg_write(path_join(dir, "first"), "1", 10), 0);
    g_inst_reg_fail_seam = [](const std::string& n) { return n == "NoRepair"; };
    // The key already existed when this call began, so the failure is reported but the key is not
    // deleted. Just its existence is checked, not which folder its values name by then.
    EXPECT_EQ(inst_reg_write(dir, "1", 10), -1);
    g_inst_reg_fail_seam = nullptr;
    EXPECT_TRUE(reg_sys_exists(inst_reg_key()));
}

TEST_F(FrontReg, HostileValuesNameNoInstall) {
    bool created = false;
    const std::string& key = inst_reg_key();
    // The key is made and filled directly, past inst_reg_write, because that would not write
    // values of these kinds.
    ASSERT_EQ(reg_sys_create(key, created), 0);
    struct {
        const char* what;
        inst_regval v;
    } cases[] = {
        {"a number", {"InstallLocation", true, "", 7}},
        {"empty", {"InstallLocation", false, "", 0}},
        {"relative", {"InstallLocation", false, P("Games\\Tundrel"), 0}},
        {"5,000 characters", {"InstallLocation", false, path_join(dir, std::string(5000, 'a')), 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(reg_sys_set(key, c.v), 0) << c.what;
        // A bad value must not match even when asked for with exactly its own text, nor the
        // relative path that one of the cases stores.
        EXPECT_FALSE(inst_reg_points_to(c.v.text)) << c.what;
        EXPECT_FALSE(inst_reg_points_to(P("Games\\Tundrel"))) << c.what;
        EXPECT_EQ(inst_reg_delete_if(c.v.text), 0) << c.what;
        // The relative path is left out of this check: it is a readable string of normal length,
        // and it is the comparison with a folder that has to refuse it.
        if (c.v.number || c.v.text.size() > 4095 || c.v.text.empty()) {
            EXPECT_FALSE(inst_reg_get("InstallLocation")) << c.what;
        }
    }
}

TEST_F(FrontReg, ShortcutsInBothPlacesAndTheirRemoval) {
    const std::string inst = path_join(dir, "Tündrel");
    put_size(path_join(inst, "Tundrel.exe"), 100);
    std::vector<std::string> said;
    inst_log log = [&](const char* l) { said.push_back(l); };
    ASSERT_EQ(inst_shortcuts_make(inst, true, true, log), 0);
    const std::string start_link = path_join(programs, INST_LINK_NAME), desk_link = path_join(desktop, INST_LINK_NAME);
    // The order counts as well: the Start menu link is made and reported before the desktop one.
    EXPECT_EQ(said, (std::vector<std::string>{"shortcut: " + start_link, "shortcut: " + desk_link}));
    for (const auto& l : {start_link, desk_link})
        EXPECT_EQ(inst_shortcut_target(l).value_or(""), path_join(inst, "Tundrel.exe"));
#ifdef _WIN32
    link_fields f = read_link(desk_link);
    EXPECT_EQ(f.folder, inst);
    EXPECT_EQ(f.description, "Play Tundrel");
    // No built game exists at this point, so the icon comes from the front end's own program.
    EXPECT_EQ(f.icon, path_join(inst, "Tundrel.exe"));
    EXPECT_EQ(f.icon_index, 0);
    // With a built game its icon is the link's.
    put_size(path_join(inst, P("game\\Tundrel.exe")), 100);
    // The same link is written again over the old one, for the desktop alone.
    ASSERT_EQ(inst_shortcuts_make(inst, false, true, log), 0);
    EXPECT_EQ(read_link(desk_link).icon, path_join(inst, P("game\\Tundrel.exe")));
    // A name the system reads back changed gives no link that starts nothing.
    said.clear();
    const std::string omega = path_join(dir, "Ωmega");
    // The link made for the first folder stood at this very path, and it is gone after the failure
    // too. That is why the next call but three makes it again for the removal tests below.
    EXPECT_EQ(inst_shortcuts_make(omega, true, false, log), -1);
    EXPECT_EQ(said, std::vector<std::string>{"warning: could not create the shortcut " + start_link});
    EXPECT_FALSE(path_exists(start_link));
    ASSERT_EQ(inst_shortcuts_make(inst, true, false, log), 0);
#endif
    // Another copy's desktop link stays; a file that is no link is left too.
    const std::string other = path_join(dir, "other");
    // This overwrites the desktop link, so it now starts the copy in the other folder while the
    // Start menu link still starts this one.
    ASSERT_EQ(inst_shortcuts_make(other, false, true, log), 0);
    said.clear();
    // The result counts links removed, so the one left behind does not add to it.
    EXPECT_EQ(inst_shortcuts_remove(inst, log), 1);
    EXPECT_EQ(said, (std::vector<std::string>{"removed the shortcut " + start_link,
                                              "left the shortcut " + desk_link + " (it starts another copy)"}));
    EXPECT_TRUE(path_exists(desk_link));
    // With no desktop link at all, the next removal has one file to judge and must say nothing
    // about the missing one.
    remove_file_u(desk_link);
    put_file(start_link, "not a link");
    said.clear();
    EXPECT_EQ(inst_shortcuts_remove(inst, log), 0);
    EXPECT_EQ(said, std::vector<std::string>{"left the shortcut " + start_link +
                                             " (it is not a shortcut that Tundrel can read)"});
    EXPECT_TRUE(path_exists(start_link));
}

}  // namespace
