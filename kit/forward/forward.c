/* Stand-in forwarder for the Windows build under Wine: PROGRAM.exe runs the
 * Unix program PROGRAM beside it and passes back its output and exit code.
 *
 * Wine starts a Unix program from CreateProcess detached: no process handle
 * to wait on, no exit code, the given standard handles ignored, and no job
 * object reaches it. So the Unix side is "/bin/sh wine-forward.sh" (beside
 * this program), which writes the program's output and then its exit code
 * to files in a folder of our own; we wait for the code, copy the output to
 * our standard output and exit with the code. A lease file that we rewrite
 * every 200 ms tells the helper we are alive; killed, we stop renewing it
 * and the helper ends the program's process group within about a second.
 *
 * Path arguments come as Windows paths and become Unix paths; a relative
 * path only gets "/" for "\", so it stays relative: the compiler writes a
 * source's path into its object, and an absolute one would make objects
 * depend on the folder they were built in. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define LEASE_MS 200
#define START_MS 20000 /* the helper shows it started by creating OUT */

typedef char *(CDECL *unix_name_fn)(LPCWSTR dos);
typedef WCHAR *(CDECL *dos_name_fn)(LPCSTR unix);
static unix_name_fn unix_name;
static dos_name_fn dos_name;

static void fail(const char *what)
{
    fprintf(stderr, "%s\n", what);
    fflush(stderr);
    ExitProcess(1);
}

static char *utf8(const WCHAR *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    char *s = malloc(n > 0 ? n : 1);
    if (!s) fail("Out of memory.");
    if (n <= 0) s[0] = 0;
    else WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
    return s;
}

static WCHAR *wide(const char *s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    WCHAR *w = malloc(sizeof(WCHAR) * (n > 0 ? n : 1));
    if (!w) fail("Out of memory.");
    if (n <= 0) w[0] = 0;
    else MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n);
    return w;
}

/* The Unix form of a Windows path, as UTF-8 (caller frees). Wine converts
 * only paths whose folders exist; for a path still to be made, the part
 * that exists is converted and the rest appended. */
static char *to_unix(const WCHAR *path)
{
    char *u = unix_name(path);
    if (u) {
        char *copy = _strdup(u);
        HeapFree(GetProcessHeap(), 0, u);
        if (!copy) fail("Out of memory.");
        return copy;
    }
    const WCHAR *cut = NULL;
    for (const WCHAR *p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') cut = p;
    if (!cut || cut == path || cut[1] == 0 || (cut - path == 2 && path[1] == L':')) return utf8(path);
    WCHAR *parent = _wcsdup(path);
    if (!parent) fail("Out of memory.");
    parent[cut - path] = 0;
    char *head = to_unix(parent), *leaf = utf8(cut + 1);
    char *out = malloc(strlen(head) + strlen(leaf) + 2);
    if (!out) fail("Out of memory.");
    sprintf(out, "%s/%s", head, leaf);
    free(parent), free(head), free(leaf);
    return out;
}

static int is_windows_abs(const WCHAR *s)
{
    if (((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z')) && s[1] == L':' &&
        (s[2] == L'\\' || s[2] == L'/'))
        return 1;
    return s[0] == L'\\' && s[1] == L'\\';
}

/* A path as the Unix program must see it; anything else unchanged. */
static char *path_value(const WCHAR *s)
{
    if (is_windows_abs(s)) return to_unix(s);
    char *u = utf8(s);
    if (s[0] != L'-' && wcschr(s, L'\\'))
        for (char *p = u; *p; ++p)
            if (*p == '\\') *p = '/';
    return u;
}

/* "-opt=path" and "@path" keep their prefix; the rest is a plain argument. */
static char *convert_arg(const WCHAR *a)
{
    size_t pre = 0;
    if (a[0] == L'@') pre = 1;
    else if (a[0] == L'-' && wcschr(a, L'=')) pre = (size_t)(wcschr(a, L'=') - a) + 1;
    if (pre == 0) return path_value(a);
    WCHAR *head = _wcsdup(a);
    if (!head) fail("Out of memory.");
    head[pre] = 0;
    char *h = utf8(head), *v = path_value(a + pre);
    char *out = malloc(strlen(h) + strlen(v) + 1);
    if (!out) fail("Out of memory.");
    strcpy(out, h);
    strcat(out, v);
    free(head), free(h), free(v);
    return out;
}

/* Appends one argument with the quoting CommandLineToArgvW undoes. */
static void quote_into(WCHAR **buf, size_t *len, size_t *cap, const WCHAR *a)
{
    size_t need = *len + 2 * wcslen(a) + 4;
    if (need > *cap) {
        *cap = need * 2;
        *buf = realloc(*buf, *cap * sizeof(WCHAR));
        if (!*buf) fail("Out of memory.");
    }
    WCHAR *b = *buf;
    if (*len) b[(*len)++] = L' ';
    b[(*len)++] = L'"';
    size_t slashes = 0;
    for (const WCHAR *p = a; *p; ++p) {
        if (*p == L'\\') { ++slashes; b[(*len)++] = *p; continue; }
        if (*p == L'"') {
            for (size_t k = 0; k <= slashes; ++k) b[(*len)++] = L'\\';
        }
        slashes = 0;
        b[(*len)++] = *p;
    }
    for (size_t k = 0; k < slashes; ++k) b[(*len)++] = L'\\';
    b[(*len)++] = L'"';
    b[*len] = 0;
}

static void add_utf8(WCHAR **buf, size_t *len, size_t *cap, const char *a)
{
    WCHAR *w = wide(a);
    quote_into(buf, len, cap, w);
    free(w);
}

static WCHAR *join(const WCHAR *dir, const WCHAR *name)
{
    size_t n = wcslen(dir) + wcslen(name) + 2;
    WCHAR *p = malloc(n * sizeof(WCHAR));
    if (!p) fail("Out of memory.");
    swprintf(p, n, L"%ls\\%ls", dir, name);
    return p;
}

static void renew(HANDLE lease, unsigned n)
{
    char text[16];
    DWORD done;
    snprintf(text, sizeof text, "%010u\n", n);
    SetFilePointer(lease, 0, NULL, FILE_BEGIN);
    WriteFile(lease, text, 11, &done, NULL);
}

/* Milliseconds of a clock that always runs. Under Wine, GetTickCount64 reads
 * a value the Wine server refreshes only while it handles requests; a prefix
 * whose only busy process is this wait loop (which makes no server calls)
 * sees it stand still, so the lease would never be renewed and the time
 * limit never reached. The performance counter reads the system's clock. */
static ULONGLONG now_ms(void)
{
    static LARGE_INTEGER freq;
    LARGE_INTEGER t;
    if (!freq.QuadPart) QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t);
    return (ULONGLONG)(t.QuadPart / (freq.QuadPart / 1000));
}

static void copy_out(const WCHAR *path)
{
    HANDLE in = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, 0, NULL);
    if (in == INVALID_HANDLE_VALUE) return;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buf[1 << 16];
    DWORD got, put;
    while (ReadFile(in, buf, sizeof buf, &got, NULL) && got > 0)
        if (!WriteFile(out, buf, got, &put, NULL)) break;
    CloseHandle(in);
}

static int read_code(const WCHAR *path, DWORD *code)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    char text[16] = {0};
    DWORD got = 0;
    ReadFile(h, text, sizeof text - 1, &got, NULL);
    CloseHandle(h);
    *code = (DWORD)strtoul(text, NULL, 10);
    return got > 0;
}

int wmain(int argc, WCHAR **argv)
{
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    unix_name = (unix_name_fn)(void *)GetProcAddress(k32, "wine_get_unix_file_name");
    dos_name = (dos_name_fn)(void *)GetProcAddress(k32, "wine_get_dos_file_name");
    if (!unix_name || !dos_name) fail("This program starts a Linux program and runs only under Wine.");

    WCHAR self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4 || n < 5 || _wcsicmp(self + n - 4, L".exe") != 0)
        fail("The forwarder cannot tell its own name.");
    WCHAR *prog = _wcsdup(self);
    prog[n - 4] = 0;
    WCHAR *dir = _wcsdup(self);
    *wcsrchr(dir, L'\\') = 0;
    WCHAR *helper = join(dir, L"wine-forward.sh");
    if (GetFileAttributesW(prog) == INVALID_FILE_ATTRIBUTES || GetFileAttributesW(helper) == INVALID_FILE_ATTRIBUTES)
        fail("The Linux program or wine-forward.sh beside this forwarder is missing.");

    WCHAR tmp[MAX_PATH + 1], box[MAX_PATH + 64];
    if (!GetTempPathW(MAX_PATH + 1, tmp)) fail("The forwarder has no temporary folder.");
    swprintf(box, MAX_PATH + 64, L"%lstundrel-fwd-%lu-%llu", tmp, GetCurrentProcessId(),
             (unsigned long long)now_ms());
    if (!CreateDirectoryW(box, NULL)) fail("The forwarder cannot create its temporary folder.");
    WCHAR *lease_p = join(box, L"lease"), *out_p = join(box, L"out"), *code_p = join(box, L"code");
    HANDLE lease = CreateFileW(lease_p, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_ALWAYS,
                               0, NULL);
    if (lease == INVALID_HANDLE_VALUE) fail("The forwarder cannot create its lease file.");
    renew(lease, 0);

    WCHAR cwd[MAX_PATH * 4];
    if (!GetCurrentDirectoryW(MAX_PATH * 4, cwd)) fail("The forwarder cannot tell its working folder.");
    WCHAR *sh = dos_name("/bin/sh");
    if (!sh) fail("Wine cannot reach /bin/sh.");

    size_t len = 0, cap = 0;
    WCHAR *cmd = NULL;
    quote_into(&cmd, &len, &cap, sh);
    const WCHAR *fixed[] = {helper, lease_p, out_p, code_p, cwd, prog};
    for (int i = 0; i < 6; ++i) {
        char *u = to_unix(fixed[i]);
        add_utf8(&cmd, &len, &cap, u);
        free(u);
    }
    for (int i = 1; i < argc; ++i) {
        char *u = convert_arg(argv[i]);
        add_utf8(&cmd, &len, &cap, u);
        free(u);
    }

    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    memset(&pi, 0, sizeof pi);
    si.cb = sizeof si;
    if (!CreateProcessW(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        fail("The forwarder cannot start /bin/sh.");
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);

    ULONGLONG start = now_ms(), renewed = start;
    unsigned count = 0;
    DWORD code = 0;
    while (!read_code(code_p, &code)) {
        ULONGLONG now = now_ms();
        if (now - renewed >= LEASE_MS) {
            renew(lease, ++count);
            renewed = now;
        }
        if (now - start > START_MS && GetFileAttributesW(out_p) == INVALID_FILE_ATTRIBUTES)
            fail("The forwarder's helper did not start.");
        Sleep(1);
    }
    copy_out(out_p);
    CloseHandle(lease);
    DeleteFileW(out_p);
    DeleteFileW(code_p);
    DeleteFileW(lease_p);
    RemoveDirectoryW(box);
    return (int)code;
}
