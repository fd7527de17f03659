// Child processes and the job that ties them to us.
//
// Every program we run goes through here: the compiler, linker, resource
// compiler, Python, the built game and, in the front end, tundrel-setup.
// A command line is a list of arguments (program first). The Windows backend
// joins it with arg_add's quoting for CreateProcessW (cmd_line_text gives the
// same text for logs); the POSIX backend passes the list as argv.
//
// The job: on Windows a kill-on-close job object; each child is created
// suspended and put into it before it runs, so neither the child nor anything
// it starts outlives us. On Linux a keeper process leads one process group
// that every child joins, and kills that group when we end, however we end
// (see child_posix.cpp).
//
// Calling order: child_start; for a pipe, child_read until it returns 0;
// child_wait (or child_wait_any over many); child_kill after a time-out if
// wanted; child_close (the destructor closes too).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/util.h"

// ---- the job ----------------------------------------------------------------

struct Job {
#ifdef _WIN32
    void* handle = nullptr;   // the job object; never closed
#else
    int keeper = 0;           // the keeper's pid, which is also the group's id; 0: none
    int line = -1;            // our end of the keeper's socket; only we hold it
#endif
    explicit operator bool() const;
};

// Written by job_init before any child exists.
extern Job g_job;
// While set, child_start leaves new children out of the job.
extern std::atomic<bool> g_no_job;

// Creates the job. When that fails there is no job and children simply run
// outside one. False when the job is missing or its kill-on-close limit
// could not be set; callers ignore it. A second call does nothing.
bool job_init();
// Ends every process in the job (exit code 1). The job stays usable for
// later children. Does nothing when there is no job.
void job_kill_all();

// ---- command lines ----------------------------------------------------------

// Appends one argument, quoted so that the Windows argument splitter gives
// back exactly arg; returns the whole text. An empty argument becomes "".
// Only space, tab and double quote cause quoting.
std::string_view arg_add(sb& cmd, std::string_view arg);
std::string& arg_add(std::string& cmd, std::string_view arg);
// The quoted command line of args, as the Windows backend hands it to the
// system and as logs show it.
std::string cmd_line_text(const std::vector<std::string>& args);

// ---- environment ------------------------------------------------------------

enum EnvMode { ENV_INHERIT = 0, ENV_CLEAN = 1, ENV_CLEAN_GAME = 2 };

// The tool variables that ENV_CLEAN and ENV_CLEAN_GAME keep from a child:
// through them an installed compiler or another Python could change what the
// pinned toolchain and the release's Python do.
inline constexpr int ENV_DROP_COUNT = 20;
extern const char* const ENV_DROP[ENV_DROP_COUNT];

// How the platform spells environments: whether names compare without case,
// the PATH list separator, and the system folders a cleaned PATH falls back to.
struct EnvRules {
    bool fold_case;
    char list_sep;
    std::string system_path;
};
const EnvRules& env_rules_native();

// True when a child gets a built environment rather than ours unchanged.
bool env_needed(const std::vector<std::string>& extra, const std::string& path_prefix, EnvMode mode);

// The child's environment from the parent's entries ("NAME=value", in the
// parent's order):
// - ENV_CLEAN_GAME drops names beginning with DUSKMOOR_ (in any case: the game
//   reads them through Wine on Linux, which folds case); ENV_CLEAN and
//   ENV_CLEAN_GAME drop the ENV_DROP names (whole names only: INCLUDEX stays);
// - an extra entry replaces an inherited variable of the same name; all
//   extra entries come after the inherited ones, in the caller's order;
// - with a PATH prefix, PATH becomes "prefix<sep>old" with ENV_INHERIT and
//   "prefix<sep>system folders" with the other two (the user's PATH is not
//   passed on). When the extra entries set PATH themselves, the caller's
//   PATH wins over the inherited one and the prefix goes in front of it:
//   "prefix<sep>extra value", in the extra entry's place. With no PATH in
//   the parent or the extras, the child has none, prefix or not.
// Entries without '=' in extra are ignored.
std::vector<std::string> make_env(const std::vector<std::string>& parent,
                                  const std::vector<std::string>& extra,
                                  const std::string& path_prefix, EnvMode mode,
                                  const EnvRules& rules = env_rules_native());

// ---- children ---------------------------------------------------------------

inline constexpr int64_t CHILD_INFINITE = -1;

// One running program. Free when it has no process; the destructor closes
// (it does not kill). Movable, not copyable.
struct Child {
#ifdef _WIN32
    void* process = nullptr;   // process handle; null: free
    void* pipe = nullptr;      // read end of the output pipe, or null
    uint32_t pid = 0;
#else
    int pid = 0;               // 0: free
    int pipe = -1;             // read end of the output pipe, or -1
    bool reaped = false;       // waited for; code holds the result
    int code = 1;
#endif
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    bool is_free() const;
    bool has_pipe() const;
};

// How a child is started. Wide calls name only what they set:
//   child_start(c, args, {.folder = work, .path_prefix = bin, .env_mode = ENV_CLEAN, .log_path = log});
struct child_opts {
    // Each member has its default here, so a call names only what it sets.
    std::string folder{};                  // working folder; empty: ours
    std::vector<std::string> extra_env{};  // "NAME=value" entries set for the child
    std::string path_prefix{};             // folders put in front of PATH; empty: none
    EnvMode env_mode = ENV_INHERIT;
    std::string log_path{};                // receives standard output and error, appended; empty: none
    bool want_pipe = false;                // without a log file: that output to a pipe read with child_read
};

// Starts args[0] with the arguments args[1...]. Give args[0] as a full path:
// a bare name is looked up on our PATH (not the child's), and a relative
// path is read differently by the two systems. Without a log file and a
// pipe the output goes nowhere; standard input is the null device. True when
// it runs and c holds it; false with nothing left running or open. A record
// still in use is closed first.
bool child_start(Child& c, const std::vector<std::string>& args, const child_opts& o);
// Output to a pipe, our environment unchanged, and the child outside the job,
// so it outlives us. It does not touch g_no_job, so a child that another
// thread starts meanwhile still goes into the job.
bool child_start_nojob(Child& c, const std::vector<std::string>& args, const std::string& folder);

// Reads the child's output pipe: bytes read, 0 at the end of the data (every
// writer gone) or when there is no pipe.
size_t child_read(Child& c, char* buf, size_t n);

// Waits up to ms milliseconds (CHILD_INFINITE: no limit). False: the time
// ran out and the child still runs. True: it has ended; *code gets its exit
// code, 1 when it cannot be read (a failed wait counts as ended). On Linux a
// death by SIGKILL (child_kill, job_kill_all) reads as 1, other signals as
// 128 + the signal.
bool child_wait(Child& c, int64_t ms, int* code);

// One wait for the first of many children to end, for callers that keep
// their children in slots (a free record is a free slot).
inline constexpr int CHILD_WAIT_MAX = 64;   // the most handles one Windows wait can watch
enum ChildWaitOutcome { CW_ENDED, CW_TIMEOUT, CW_FAILED };
struct child_waited {
    ChildWaitOutcome outcome = CW_FAILED;
    int slot = -1;             // CW_ENDED: the index of a child that has ended
    unsigned long error = 0;   // CW_FAILED: the system's error code
};
// Waits up to ms milliseconds (CHILD_INFINITE: no limit) until one of the
// children in slots has ended, and names it; child_wait(slots[i], 0, &code)
// then gives its exit code. A child that has ended stays ended, so it is
// named again until its slot is closed; of several, the lowest slot comes
// first. No running child, or more than CHILD_WAIT_MAX, is CW_FAILED with
// the system's code for an invalid argument.
child_waited child_wait_any(std::span<Child> slots, int64_t ms);

// Ends the child with exit code 1. Closes nothing.
void child_kill(Child& c);
// Closes the process and the pipe; the record is free afterwards.
void child_close(Child& c);

// The child's process id, 0 when free (for logs and tests).
int64_t child_pid(const Child& c);

// ---- operating-system backend (win/, posix/ child_*.cpp) --------------------
// child_start and child_start_nojob in child.cpp are its only callers.

// Starts the child; in_job: put it into the job (unless g_no_job is set).
bool child_sys_start(Child& c, const std::vector<std::string>& args, const child_opts& o, bool in_job);
