// Child processes on Windows: CreateProcessW, a kill-on-close job object and
// anonymous pipes.
#include "common/child.h"

#include <windows.h>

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

int job_init() {
    if (g_job) return 0;
    // Not inheritable: a child holding the job open would keep it from
    // closing when we end.
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return -1;
    g_job.handle = j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info) ? 0 : -1;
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

static int start(Child& c, const std::vector<std::string>& args, const std::string& folder,
                 const std::vector<std::string>& extra_env, const std::string& path_prefix,
                 int env_mode, const std::string& log_path, bool want_pipe, bool in_job) {
    child_close(c);
    if (args.empty()) return -1;

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = nullptr, rd = nullptr, nul = nullptr;
    const bool std_handles = !log_path.empty() || want_pipe;
    if (!log_path.empty()) {
        out = CreateFileW(u2w(log_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return -1;
    } else if (want_pipe) {
        if (!CreatePipe(&rd, &out, &sa, 0)) return -1;
        SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    }
    auto fail = [&] {
        close_h(out);
        close_h(rd);
        close_h(nul);
        return -1;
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
    if (env_needed(extra_env, path_prefix, env_mode))
        block = env_block(make_env(our_env(), extra_env, path_prefix, env_mode));
    std::wstring cmd = u2w(cmd_line_text(args));
    std::wstring dir = u2w(folder);
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (std_handles) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, std_handles ? TRUE : FALSE, flags,
                             block.empty() ? nullptr : block.data(),
                             dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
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
    return 0;
}

int child_start(Child& c, const std::vector<std::string>& args, const std::string& folder,
                const std::vector<std::string>& extra_env, const std::string& path_prefix,
                int env_mode, const std::string& log_path, bool want_pipe) {
    return start(c, args, folder, extra_env, path_prefix, env_mode, log_path, want_pipe, true);
}

int child_start_nojob(Child& c, const std::vector<std::string>& args, const std::string& folder) {
    return start(c, args, folder, {}, {}, ENV_INHERIT, {}, true, false);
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

int child_wait(Child& c, int64_t ms, int* code) {
    if (!c.process) {
        if (code) *code = 1;
        return 0;
    }
    DWORD limit = ms < 0 ? INFINITE : ms >= int64_t(INFINITE) ? INFINITE - 1 : DWORD(ms);
    DWORD r = WaitForSingleObject(c.process, limit);
    if (r == WAIT_TIMEOUT) return 1;
    if (code) {
        DWORD ec = 1;
        if (!GetExitCodeProcess(c.process, &ec) || (r != WAIT_OBJECT_0 && ec == STILL_ACTIVE)) ec = 1;
        *code = int(ec);
    }
    return 0;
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
