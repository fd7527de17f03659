// Stands in for the built game in tests of the steps that start it. In its
// working folder it records what it was given (seen.txt: each argument and
// each DUSKMOOR_ variable, in any case); then it does what the test asks:
//   FAKE_GAME_STDERR  a text for its standard error
//   FAKE_GAME_HASH    the hash file's text ("\n" for a line end), written to DUSKMOOR_HASH_OUT
//   FAKE_GAME_SLEEP   seconds to hang first
//   FAKE_GAME_EXIT    its exit code
// With --build-pipelines it writes DUSKMOOR_PIPELINE_CACHE and prints a
// summary line (FAKE_GAME_SUMMARY, or one of its own; "none" for none).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

static std::string get(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

static void seen(int argc, char** argv) {
    FILE* f = fopen("seen.txt", "wb");
    if (!f) return;
    for (int i = 1; i < argc; ++i) fprintf(f, "arg: %s\n", argv[i]);
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* e = block; e && *e; e += wcslen(e) + 1)
        if (_wcsnicmp(e, L"DUSKMOOR_", 9) == 0) {
            char u[4096];
            int n = WideCharToMultiByte(CP_UTF8, 0, e, -1, u, sizeof u, nullptr, nullptr);
            if (n > 0) fprintf(f, "env: %s\n", u);
        }
    FreeEnvironmentStringsW(block);
#else
    for (char** e = environ; *e; ++e)
        if (strncasecmp(*e, "DUSKMOOR_", 9) == 0) fprintf(f, "env: %s\n", *e);
#endif
    fclose(f);
}

static bool write_file(const std::string& path, const std::string& text) {
    FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(text.data(), 1, text.size(), f);
    return fclose(f) == 0;
}

int main(int argc, char** argv) {
    seen(argc, argv);
    fputs(get("FAKE_GAME_STDERR").c_str(), stderr);
    if (std::string s = get("FAKE_GAME_SLEEP"); !s.empty())
        std::this_thread::sleep_for(std::chrono::seconds(atoi(s.c_str())));
    if (argc > 1 && strcmp(argv[1], "--build-pipelines") == 0) {
        write_file(get("DUSKMOOR_PIPELINE_CACHE"), "pipelines\n");
        std::string summary = get("FAKE_GAME_SUMMARY");
        if (summary.empty()) summary = "[vk] --build-pipelines: 2 pipelines (2 built, 0 reused) in 0.0 s (msaa4)";
        if (summary != "none") printf("some line first\n%s\n", summary.c_str());
    } else {
        const std::string given = get("FAKE_GAME_HASH");
        std::string hash;
        for (size_t i = 0; i < given.size(); ++i) {
            if (given.compare(i, 2, "\\n") == 0) {
                hash += '\n';
                ++i;
            } else {
                hash += given[i];
            }
        }
        if (!hash.empty()) write_file(get("DUSKMOOR_HASH_OUT"), hash);
    }
    fflush(stdout);
    return atoi(get("FAKE_GAME_EXIT").c_str());
}
