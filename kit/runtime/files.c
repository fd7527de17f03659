/* Memory, text, paths, files and the environment on Win32.
   Every file call gets the "\\?\" long form of a full path, so no name hits
   MAX_PATH and the system rewrites none. The game runs under Wine on Linux,
   where setup and tests hand it Unix paths: one that begins with "/" would
   be read as a folder of the current drive, which is Z: only when the
   working folder happens to be outside the prefix, so such a path is turned
   into Wine's own Windows form first (wine_get_dos_file_name, looked up at run
   time: on Windows it does not exist and nothing changes). */
#include <windows.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "kv.h"

/* Gives the runtime its memory, text conversion, paths and file access. Text is UTF-8 in char
   strings and becomes UTF-16 only around the Win32 calls; kv_wpath prepares a name before anything
   is opened, moved or created. Strings, wide paths and file contents handed back come from
   kv_alloc, and the caller releases them with free. Running out of memory ends the process with
   code 3, so callers of kv_alloc need no null test. */
static void out_of_memory(void)
{
    static const char msg[] = "error: out of memory\n";
    fwrite(msg, 1, sizeof msg - 1, stderr);
    ExitProcess(3);
}

void *kv_alloc(size_t n)
{
    /* The memory is zeroed, and kv_path_dir relies on that for its terminator. A size of 0 becomes
       1, so null can only mean failure. */
    void *p = calloc(1, n ? n : 1);
    if (!p) out_of_memory();
    return p;
}

char *kv_strdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = kv_alloc(n);
    memcpy(p, s, n);
    return p;
}

static char *vprintf_new(const char *fmt, va_list ap)
{
    va_list again;
    /* The measuring pass uses up ap, so the writing pass needs its own copy. */
    va_copy(again, ap);
    int n = vsnprintf(NULL, 0, fmt, ap);
    if (n < 0) n = 0;
    char *p = kv_alloc((size_t)n + 1);
    vsnprintf(p, (size_t)n + 1, fmt, again);
    va_end(again);
    return p;
}

char *kv_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *p = vprintf_new(fmt, ap);
    va_end(ap);
    return p;
}

void kv_errf(char *err, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, KV_ERR, fmt, ap);
    va_end(ap);
}

wchar_t *kv_u2w(const char *s)
{
    /* Invalid UTF-8 gives NULL instead of a name with replaced characters, which could mean
       another file. The -1 length counts the terminator, so an empty string still converts. */
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, NULL, 0);
    if (n <= 0) return NULL;
    wchar_t *w = kv_alloc((size_t)n * sizeof *w);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w, n);
    return w;
}

char *kv_w2u(const wchar_t *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    if (n <= 0) return kv_strdup("");
    char *s = kv_alloc((size_t)n);
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
    return s;
}

void kv_syserr(unsigned long code, char *out, size_t size)
{
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, buf,
                             sizeof buf / sizeof buf[0], NULL);
    /* Drops the line end and full stop, since file_err puts the text in brackets: "Access is
       denied.\r\n" becomes "Access is denied". */
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.'))
        --n;
    if (n == 0) {
        snprintf(out, size, "Windows error %lu", code);
        return;
    }
    buf[n] = 0;
    char *u = kv_w2u(buf);
    snprintf(out, size, "%s", u);
    free(u);
}

/* ---- paths ---------------------------------------------------------------- */

typedef WCHAR *(CDECL *dos_name_fn)(LPCSTR);

static dos_name_fn wine_dos_name(void)
{
    static int looked;
    static dos_name_fn fn;
    /* A separate flag is needed because a null fn is also a valid answer, remembered like the
       other. */
    if (!looked) {
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        fn = k ? (dos_name_fn)(void (*)(void))GetProcAddress(k, "wine_get_dos_file_name") : NULL;
        looked = 1;
    }
    return fn;
}

char *kv_native_path(const char *path)
{
    /* "//server/share" is a Windows network name written with slashes. */
    if (path[0] == '/' && path[1] != '/') {
        dos_name_fn fn = wine_dos_name();
        WCHAR *dos = fn ? fn(path) : NULL;
        if (dos) {
            char *u = kv_w2u(dos);
            /* Wine allocates this string on the process heap, so free would be the wrong call. */
            HeapFree(GetProcessHeap(), 0, dos);
            return u;
        }
    }
    /* An unconverted path is copied too, so the caller frees the result either way. */
    return kv_strdup(path);
}

int kv_path_is_abs(const char *p)
{
    if (p[0] == '\\' || p[0] == '/') return 1;
    /* Setting bit 0x20 folds ASCII capitals to small letters. "C:x" does not count as absolute,
       because it depends on the current folder of drive C. */
    return ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

char *kv_path_join(const char *a, const char *b)
{
    size_t n = strlen(a);
    if (n == 0) return kv_strdup(b);
    return kv_printf("%s%s%s", a, (a[n - 1] == '\\' || a[n - 1] == '/') ? "" : "\\", b);
}

/* Cuts at the last separator: "a\b" gives "a", a bare name gives ".", and "C:\x" has its cut at 2,
   raised to 3 to give "C:\". */
char *kv_path_dir(const char *path)
{
    const char *cut = NULL;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (!cut) return kv_strdup(".");
    size_t n = (size_t)(cut - path);
    if (n == 0 || (n == 2 && path[1] == ':')) ++n;   /* keep the root's separator */
    char *d = kv_alloc(n + 1);
    memcpy(d, path, n);
    return d;
}

/* Returns NULL for an empty path, invalid UTF-8 or a path the system cannot resolve; callers
   report that as an unusable name. */
wchar_t *kv_wpath(const char *path)
{
    if (!path[0]) return NULL;
    char *native = kv_native_path(path);
    wchar_t *w = kv_u2w(native);
    free(native);
    if (!w) return NULL;
    /* Behind the "\\?\" prefix Windows no longer accepts "/" as a separator. */
    for (wchar_t *c = w; *c; ++c)
        if (*c == L'/') *c = L'\\';
    if (wcsncmp(w, L"\\\\?\\", 4) == 0 || wcsncmp(w, L"\\\\.\\", 4) == 0) return w;
    DWORD n = GetFullPathNameW(w, 0, NULL, NULL);
    if (n == 0 || n > 32768) {
        free(w);
        return NULL;
    }
    /* The eight spare places in front leave room for the longer prefix, "\\?\UNC\". */
    wchar_t *full = kv_alloc(((size_t)n + 8) * sizeof *full);
    DWORD m = GetFullPathNameW(w, n, full + 8, NULL);
    free(w);
    /* The first call returned a size with the terminator, this one a length without it. So m >= n
       means the path did not fit, as when the current folder changed between the calls. */
    if (m == 0 || m >= n) {
        free(full);
        return NULL;
    }
    wchar_t *f = full + 8;
    if (f[0] == L'\\' && f[1] == L'\\') {
        /* \\server\share\x -> \\?\UNC\server\share\x */
        f += 2;
        /* The server's two leading backslashes are overwritten, so the text now starts at full +
           2; in the drive case it starts at full + 4. */
        f -= 8;
        memcpy(f, L"\\\\?\\UNC\\", 8 * sizeof *f);
    } else {
        f -= 4;
        memcpy(f, L"\\\\?\\", 4 * sizeof *f);
    }
    /* Moves the text to the start of the block, so the caller can free the pointer it gets. The
       ranges overlap, hence memmove. */
    memmove(full, f, (wcslen(f) + 1) * sizeof *f);
    return full;
}

char *kv_exe_dir(void)
{
    DWORD size = MAX_PATH;
    for (;;) {
        wchar_t *buf = kv_alloc(size * sizeof *buf);
        DWORD n = GetModuleFileNameW(NULL, buf, size);
        /* A result equal to size means the name was cut, so the buffer doubles from 260 up to
           33280 before the fallback to ".". */
        if (n > 0 && n < size) {
            char *u = kv_w2u(buf);
            free(buf);
            char *d = kv_path_dir(u);
            free(u);
            return d;
        }
        free(buf);
        if (n == 0 || size >= 32768) return kv_strdup(".");
        size *= 2;
    }
}

/* ---- files ---------------------------------------------------------------- */

static int gone(DWORD e)
{
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

static void file_err(char *err, const char *what, const char *path, DWORD code)
{
    char sys[256];
    kv_syserr(code, sys, sizeof sys);
    kv_errf(err, "cannot %s %s (%s)", what, path, sys);
}

/* Returns 0 on success, -2 when the file or its folder does not exist and -1 for any other
   failure, with err filled in both failing cases. The buffer has one zero byte beyond *size, so
   text can be used as a string. */
int kv_read_file(const char *path, size_t max, uint8_t **data, size_t *size, char *err)
{
    *data = NULL;
    *size = 0;
    wchar_t *w = kv_wpath(path);
    if (!w) {
        kv_errf(err, "cannot read %s (not a usable file name)", path);
        return -1;
    }
    HANDLE h = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    free(w);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        file_err(err, "read", path, e);
        return gone(e) ? -2 : -1;
    }
    LARGE_INTEGER len;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &len)) {
        CloseHandle(h);
        kv_errf(err, "cannot read %s (not a file)", path);
        return -1;
    }
    /* Checked before allocating, so an oversized file costs no memory. A file of exactly max bytes
       is accepted. */
    if ((uint64_t)len.QuadPart > max) {
        CloseHandle(h);
        kv_errf(err, "cannot read %s (it has %lld bytes, more than the %llu it may have)", path,
                (long long)len.QuadPart, (unsigned long long)max);
        return -1;
    }
    uint8_t *buf = kv_alloc((size_t)len.QuadPart + 1);
    size_t done = 0;
    while (done < (size_t)len.QuadPart) {
        /* ReadFile takes a 32-bit count, so a file of 2.5 GiB is asked for as 1, 1 and 0.5 GiB. */
        DWORD want = (DWORD)(((size_t)len.QuadPart - done) > (1u << 30) ? (1u << 30) : (size_t)len.QuadPart - done);
        DWORD got = 0;
        /* Zero bytes before the expected end means the file shrank; without this test the loop
           would never finish. */
        if (!ReadFile(h, buf + done, want, &got, NULL) || got == 0) {
            DWORD e = GetLastError();
            CloseHandle(h);
            free(buf);
            file_err(err, "read", path, e);
            return -1;
        }
        done += got;
    }
    CloseHandle(h);
    *data = buf;
    *size = done;
    return 0;
}

/* Writes a neighbouring ".tmp" file and renames it over the target, so a failed write leaves the
   old file as it was. */
int kv_write_atomic(const char *path, const void *data, size_t n, char *err)
{
    char *tmp = kv_printf("%s.tmp", path);
    wchar_t *wt = kv_wpath(tmp), *wp = kv_wpath(path);
    int rc = -1;
    if (!wt || !wp) {
        kv_errf(err, "cannot write %s (not a usable file name)", path);
        goto done;
    }
    HANDLE h = CreateFileW(wt, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        file_err(err, "write", tmp, GetLastError());
        goto done;
    }
    const uint8_t *p = data;
    size_t left = n;
    BOOL ok = TRUE;
    while (ok && left > 0) {
        DWORD put = 0, want = (DWORD)(left > (1u << 30) ? (1u << 30) : left);
        ok = WriteFile(h, p, want, &put, NULL) && put == want;
        p += put;
        left -= put;
    }
    /* The data must reach the disk before the rename, or a crash could leave the final name on an
       incomplete file. */
    ok = ok && FlushFileBuffers(h);
    /* Saved before CloseHandle and DeleteFileW can replace it. */
    DWORD e = GetLastError();
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(wt);
        file_err(err, "write", tmp, e);
        goto done;
    }
    /* A reader (a virus scanner, the front end) may hold the old file a moment. */
    for (int tries = 0; !MoveFileExW(wt, wp, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); ++tries) {
        e = GetLastError();
        /* Allows 20 waits of 50 ms, about one second in all; errors other than these two end the
           loop at once. */
        if (tries == 20 || (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED)) {
            DeleteFileW(wt);
            file_err(err, "write", path, e);
            goto done;
        }
        Sleep(50);
    }
    rc = 0;
done:
    free(tmp);
    free(wt);
    free(wp);
    return rc;
}

int kv_mkdirs(const char *folder, char *err)
{
    wchar_t *w = kv_wpath(folder);
    if (!w) {
        kv_errf(err, "cannot create the folder %s (not a usable file name)", folder);
        return -1;
    }
    /* Skip the root: "\\?\X:\" or "\\?\UNC\server\share\". */
    size_t at = 4, len = wcslen(w);
    if (wcsncmp(w, L"\\\\?\\UNC\\", 8) == 0) {
        at = 8;
        /* Passes the server and share names, which cannot be created as folders. */
        for (int seps = 0; at < len && seps < 2; ++at)
            if (w[at] == L'\\') ++seps;
    } else if (len >= 7 && w[5] == L':') {
        at = 7;
    }
    int rc = 0;
    /* Ends the string at each separator in turn and creates that much: "\\?\C:\a\b" makes C:\a,
       then C:\a\b. Going up to i == len covers the last part, which has no separator after it. */
    for (size_t i = at; i <= len && rc == 0; ++i) {
        if (i < len && w[i] != L'\\') continue;
        wchar_t keep = w[i];
        w[i] = 0;
        if (!CreateDirectoryW(w, NULL)) {
            DWORD e = GetLastError();
            /* A failed creation is fine if the folder is there already. Looking at the attributes
               also covers a drive root, where the error may be a different one. */
            DWORD attr = GetFileAttributesW(w);
            if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
                /* When a plain file has the name, "already exists" would mislead, so the message
                   says that it is not a folder name. */
                file_err(err, "create the folder", folder, e == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : e);
                rc = -1;
            }
        }
        w[i] = keep;
    }
    free(w);
    return rc;
}

FILE *kv_fopen(const char *path, const char *mode)
{
    wchar_t *w = kv_wpath(path), *m = kv_u2w(mode);
    FILE *f = (w && m) ? _wfopen(w, m) : NULL;
    free(w);
    free(m);
    return f;
}

char *kv_env(const char *name)
{
    wchar_t *wn = kv_u2w(name);
    DWORD n = GetEnvironmentVariableW(wn, NULL, 0);
    char *v = NULL;
    /* The count includes the terminator, so 1 means a variable that is set but empty; it gives
       NULL, just as an unset one does. */
    if (n > 1) {
        wchar_t *buf = kv_alloc((size_t)n * sizeof *buf);
        DWORD m = GetEnvironmentVariableW(wn, buf, n);
        if (m > 0 && m < n) v = kv_w2u(buf);
        free(buf);
    }
    free(wn);
    return v;
}

double kv_now(void)
{
    static LARGE_INTEGER freq;
    LARGE_INTEGER t;
    if (!freq.QuadPart) QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t);
    /* Seconds from an arbitrary start, so only differences between two calls mean anything. */
    return (double)t.QuadPart / (double)freq.QuadPart;
}
