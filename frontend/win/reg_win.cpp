// The current user's registry for the Installed-apps entry: wide calls only,
// so a folder name outside the ANSI code page is stored as it is.
#include <windows.h>

#include "common/util.h"
#include "frontend/reg_sys.h"

namespace {

struct key_closer {
    HKEY h = nullptr;
    ~key_closer() {
        if (h) RegCloseKey(h);
    }
};

}  // namespace

int reg_sys_create(const std::string& key, bool& created) {
    key_closer k;
    DWORD disp = 0;
    LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, u2w(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                             nullptr, &k.h, &disp);
    created = r == ERROR_SUCCESS && disp == REG_CREATED_NEW_KEY;
    return r == ERROR_SUCCESS ? 0 : -1;
}

bool reg_sys_writable(const std::string& key) {
    key_closer k;
    return RegOpenKeyExW(HKEY_CURRENT_USER, u2w(key).c_str(), 0, KEY_SET_VALUE, &k.h) == ERROR_SUCCESS;
}

int reg_sys_set(const std::string& key, const inst_regval& v) {
    key_closer k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u2w(key).c_str(), 0, KEY_SET_VALUE, &k.h) != ERROR_SUCCESS) return -1;
    const std::wstring name = u2w(v.name);
    LONG r;
    if (v.number) {
        DWORD d = v.value;
        r = RegSetValueExW(k.h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    } else {
        const std::wstring text = u2w(v.text);
        r = RegSetValueExW(k.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(wchar_t)));
    }
    return r == ERROR_SUCCESS ? 0 : -1;
}

std::optional<std::string> reg_sys_get_string(const std::string& key, const std::string& name, int max_units) {
    std::wstring buf(size_t(max_units) + 1, L'\0');
    DWORD bytes = DWORD(buf.size() * sizeof(wchar_t));
    // RRF_RT_REG_SZ refuses every other type and ends the text with a zero.
    LONG r = RegGetValueW(HKEY_CURRENT_USER, u2w(key).c_str(), u2w(name).c_str(), RRF_RT_REG_SZ, nullptr, buf.data(),
                          &bytes);
    if (r != ERROR_SUCCESS) return std::nullopt;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    if (int(buf.size()) > max_units) return std::nullopt;
    return w2u(buf);
}

std::optional<uint32_t> reg_sys_get_number(const std::string& key, const std::string& name) {
    DWORD v = 0, bytes = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, u2w(key).c_str(), u2w(name).c_str(), RRF_RT_REG_DWORD, nullptr, &v, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return uint32_t(v);
}

bool reg_sys_exists(const std::string& key) {
    key_closer k;
    return RegOpenKeyExW(HKEY_CURRENT_USER, u2w(key).c_str(), 0, KEY_READ, &k.h) == ERROR_SUCCESS;
}

int reg_sys_delete_tree(const std::string& key) {
    LONG r = RegDeleteTreeW(HKEY_CURRENT_USER, u2w(key).c_str());
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? 0 : -1;
}

std::string reg_sys_local_date() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return xprintf("%04u%02u%02u", unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay));
}
