#include "common/bugrep.h"

#include <windows.h>

#include <optional>
#include <string>

#include "common/util.h"

namespace {

// The variable as UTF-8 when it is set.
std::optional<std::string> env_utf8(const wchar_t* name) {
    std::wstring v(256, L'\0');
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(name, v.data(), DWORD(v.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (n < v.size()) {
            v.resize(n);
            return w2u(v);
        }
        v.resize(n);   // n counts the terminator when the buffer was too small
    }
}

// The variable as a program using the ANSI calls sees it (characters outside
// the code page are replaced or approximated), converted back to UTF-8.
std::optional<std::string> env_ansi(const char* name) {
    std::string v(256, '\0');
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableA(name, v.data(), DWORD(v.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (n < v.size()) {
            v.resize(n);
            break;
        }
        v.resize(n);
    }
    if (v.empty()) return std::string();
    int wn = MultiByteToWideChar(CP_ACP, 0, v.data(), int(v.size()), nullptr, 0);
    if (wn <= 0) return std::nullopt;
    std::wstring w(size_t(wn), L'\0');
    MultiByteToWideChar(CP_ACP, 0, v.data(), int(v.size()), w.data(), wn);
    return w2u(w);
}

}  // namespace

// Both forms are collected, because tools that use the ANSI calls print the
// code-page form of a path whose name the code page cannot spell. The
// duplicate check drops the second when both are the same.
void bugrep_names_from_env(bugrep_names& set) {
    bugrep_names_init(set);
    for (auto& v : {env_utf8(L"USERPROFILE"), env_ansi("USERPROFILE")})
        if (v) bugrep_names_add_profile(set, *v);
    for (auto& v : {env_utf8(L"USERNAME"), env_ansi("USERNAME")})
        if (v) bugrep_names_add_user(set, *v);
}
