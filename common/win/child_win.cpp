// Child processes on Windows: CreateProcessW, a kill-on-close job object and
// anonymous pipes.
#include "common/child.h"

#include <windows.h>

#include "common/sys.h"

Job g_job;
std::atomic<bool> g_no_job{false};

Job::operator bool() const { return handle != nullptr; }

const EnvRules& env_rules_native() {
    static const EnvRules rules = [] {
        wchar_t buf[MAX_PATH];
        UINT n = GetSystemDirectoryW(buf, MAX_PATH);
        return EnvRules{true, ';', n > 0 && n < MAX_PATH ? w2u(std::wstring_view(buf, n)) : std::string()};
    }();
    return rules;
}

// ---- the job ----------------------------------------------------------------

bool job_init() {
    if (g_job) return true;
    // Not inheritable: a child holding the job open would keep it from
    // closing when we end.
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return false;
    g_job.handle = j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info) != 0;
}

void job_kill_all() {
    if (g_job) TerminateJobObject(g_job.handle, 1);
}

// ---- children ---------------------------------------------------------------

Child::Child(Child&& o) noexcept : process(o.process), pipe(o.pipe), pid(o.pid) {
    o.process = nullptr;
    o.pipe = nullptr;
    o.pid = 0;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        child_close(*this);
        process = o.process;
        pipe = o.pipe;
        pid = o.pid;
        o.process = nullptr;
        o.pipe = nullptr;
        o.pid = 0;
    }
    return *this;
}

Child::~Child() { child_close(*this); }

bool Child::is_free() const { return process == nullptr; }
bool Child::has_pipe() const { return pipe != nullptr; }

static void close_h(HANDLE& h) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

static std::vector<std::string> our_env() {
    std::vector<std::string> v;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return v;
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) v.push_back(w2u(p));
    FreeEnvironmentStringsW(block);
    return v;
}

static std::wstring env_block(const std::vector<std::string>& entries) {
    std::wstring block;
    block.reserve(65536);
    for (const auto& e : entries) {
        block += u2w(e);
        block.push_back(L'\0');
    }
    // An empty environment still needs its two terminating NULs.
    if (entries.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

bool child_sys_start(Child& c, const std::vector<std::string>& args, const child_opts& o, bool in_job) {
    child_close(c);
    if (args.empty()) return false;

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = nullptr, rd = nullptr, nul = nullptr;
    const bool std_handles = !o.log_path.empty() || o.want_pipe;
    if (!o.log_path.empty()) {
        out = CreateFileW(u2w(o.log_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return false;
    } else if (o.want_pipe) {
        if (!CreatePipe(&rd, &out, &sa, 0)) return false;
        SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    }
    auto fail = [&] {
        close_h(out);
        close_h(rd);
        close_h(nul);
        return false;
    };
    if (std_handles) {
        nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE) return fail();
    }

    // Only the standard handles go to the child: an inheritable pipe that
    // another thread is setting up at this moment must not, or its reader
    // would wait for this child to end.
    std::vector<char> list_buf;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    HANDLE inherit[2] = {nul, out};
    if (std_handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        list_buf.resize(size);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail();
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                       sizeof inherit, nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return fail();
        }
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = std_handles ? sizeof si : sizeof si.StartupInfo;
    if (std_handles) {
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = nul;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = out;
        si.lpAttributeList = list;
    }

    std::wstring block;
    if (env_needed(o.extra_env, o.path_prefix, o.env_mode))
        block = env_block(make_env(our_env(), o.extra_env, o.path_prefix, o.env_mode));
    std::wstring cmd = u2w(cmd_line_text(args));
    std::wstring dir = u2w(o.folder);
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (std_handles) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION pi{};
    // A start that fails for another reason than a missing program is tried
    // again for about two seconds: a program that has just been written can
    // still be held by its writer (or a scanner), and under a loaded Wine a
    // start has been seen to fail now and then.
    BOOL ok = FALSE;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (attempt) pause_ms(250);
        ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, std_handles ? TRUE : FALSE, flags,
                            block.empty() ? nullptr : block.data(), dir.empty() ? nullptr : dir.c_str(),
                            &si.StartupInfo, &pi);
        const DWORD why = ok ? 0 : GetLastError();
        if (ok || why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_DIRECTORY ||
            why == ERROR_BAD_EXE_FORMAT)
            break;
    }
    if (list) DeleteProcThreadAttributeList(list);
    // Our copies go now, so the pipe's reader sees the end once the child
    // and whatever it started have gone.
    close_h(out);
    close_h(nul);
    if (!ok) return fail();

    // Into the job before it runs a single instruction, so nothing it
    // starts escapes. A failed assignment only loses the guarantee.
    if (in_job && !g_no_job && g_job) AssignProcessToJobObject(g_job.handle, pi.hProcess);
    if (ResumeThread(pi.hThread) == DWORD(-1)) {
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return fail();
    }
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
    c.pipe = rd;
    c.pid = pi.dwProcessId;
    return true;
}

size_t child_read(Child& c, char* buf, size_t n) {
    if (!c.pipe || n == 0) return 0;
    DWORD want = n > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(n);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(c.pipe, buf, want, &got, nullptr)) return 0;   // broken pipe: every writer gone
        // A zero-byte write by the child reads as zero bytes, not as the end.
        if (got > 0) return got;
    }
}

static DWORD wait_limit(int64_t ms) {
    return ms < 0 ? INFINITE : ms >= int64_t(INFINITE) ? INFINITE - 1 : DWORD(ms);
}

bool child_wait(Child& c, int64_t ms, int* code) {
    if (!c.process) {
        if (code) *code = 1;
        return true;
    }
    DWORD r = WaitForSingleObject(c.process, wait_limit(ms));
    if (r == WAIT_TIMEOUT) return false;
    if (code) {
        DWORD ec = 1;
        if (!GetExitCodeProcess(c.process, &ec) || (r != WAIT_OBJECT_0 && ec == STILL_ACTIVE)) ec = 1;
        *code = int(ec);
    }
    return true;
}

// The process handles of the running slots; the wait names the lowest one
// that is signalled.
child_waited child_wait_any(std::span<Child> slots, int64_t ms) {
    HANDLE handles[CHILD_WAIT_MAX];
    int slot_of[CHILD_WAIT_MAX];
    DWORD n = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].process) continue;
        if (n == CHILD_WAIT_MAX) return {CW_FAILED, -1, ERROR_INVALID_PARAMETER};
        handles[n] = slots[i].process;
        slot_of[n++] = int(i);
    }
    if (n == 0) return {CW_FAILED, -1, ERROR_INVALID_PARAMETER};
    DWORD r = WaitForMultipleObjects(n, handles, FALSE, wait_limit(ms));
    if (r == WAIT_TIMEOUT) return {CW_TIMEOUT, -1, 0};
    if (r < WAIT_OBJECT_0 + n) return {CW_ENDED, slot_of[r - WAIT_OBJECT_0], 0};
    return {CW_FAILED, -1, r == WAIT_FAILED ? GetLastError() : ERROR_INVALID_HANDLE};
}

void child_kill(Child& c) {
    if (c.process) TerminateProcess(c.process, 1);
}

void child_close(Child& c) {
    HANDLE p = c.process, r = c.pipe;
    close_h(p);
    close_h(r);
    c.process = nullptr;
    c.pipe = nullptr;
    c.pid = 0;
}

int64_t child_pid(const Child& c) { return c.process ? int64_t(c.pid) : 0; }
