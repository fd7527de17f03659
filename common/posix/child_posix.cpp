// Child processes on Linux.
//
// The job is a keeper process. job_init forks it; it makes itself the leader
// of a new process group, and every child we start joins that group
// (posix_spawn's SETPGROUP), so their own children are in it too. The keeper
// holds one end of a socket pair whose other end only we hold (close-on-exec,
// and children get no descriptor beyond 0-2). When we end, however we end,
// the keeper reads end-of-file and kills the whole group with SIGKILL. A
// parent-death signal would reach only direct children; the group reaches
// grandchildren.
//
// job_kill_all must not kill the keeper, or later children would have no
// group to join (setpgid needs a live member) and nothing to end them. So we
// ask the keeper over the socket: it steps out into our process group, kills
// its old group, steps back in as its leader (the group id is the keeper's
// pid, so it stays the same) and answers. We hold g_job_lock meanwhile, so no
// child joins the group while the keeper is outside it. Should the keeper be
// gone, children start outside any group, as on Windows when there is no job.
#include "common/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

extern char** environ;

Job g_job;
std::atomic<bool> g_no_job{false};
static std::mutex g_job_lock;

Job::operator bool() const { return keeper > 0; }

const EnvRules& env_rules_native() {
    static const EnvRules rules{false, ':', "/usr/local/bin:/usr/bin:/bin"};
    return rules;
}

// ---- the keeper -------------------------------------------------------------

static constexpr char KEEPER_KILL = 'k';

[[noreturn]] static void keeper_main(int line, int null_fd) {
    // Only end-of-file (or SIGKILL) may end the keeper: a hang-up of the
    // orphaned group, a terminal signal while it stands in our group, or a
    // write to a closed socket must not leave the children unguarded.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Hold nothing of the parent's: a pipe end kept open here would keep its
    // reader waiting for an end that never comes.
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (line != 3) {
        dup2(line, 3);
        line = 3;
    }
    if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        long max = sysconf(_SC_OPEN_MAX);
        for (long fd = 4; fd < (max > 0 ? max : 1024); ++fd) close(int(fd));
    }

    const pid_t group = getpid();
    for (;;) {
        char c;
        ssize_t n = read(line, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c != KEEPER_KILL) continue;
        // Out of the group, so the kill spares us, then back in as its leader.
        pid_t ours = getpgid(getppid());
        if (ours < 0 || setpgid(0, ours) != 0) break;
        kill(-group, SIGKILL);
        setpgid(0, 0);
        char ok = KEEPER_KILL;
        while (send(line, &ok, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
    }
    kill(-group, SIGKILL);   // ourselves included
    _exit(0);
}

bool job_init() {
    std::lock_guard<std::mutex> lock(g_job_lock);
    if (g_job) return true;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        // Only async-signal-safe calls from here: we may have threads.
        setpgid(0, 0);
        keeper_main(sv[1], null_fd);
    }
    close(sv[1]);
    close(null_fd);
    if (pid < 0) {
        close(sv[0]);
        return false;
    }
    // Also from this side, so a child started right away finds the group.
    setpgid(pid, pid);
    g_job.keeper = pid;
    g_job.line = sv[0];
    return true;
}

// The keeper is gone: forget it, so children start without a group.
static void job_lost() {
    close(g_job.line);
    int st;
    waitpid(g_job.keeper, &st, WNOHANG);
    g_job.keeper = 0;
    g_job.line = -1;
}

void job_kill_all() {
    std::lock_guard<std::mutex> lock(g_job_lock);
    if (!g_job) return;
    char c = KEEPER_KILL;
    ssize_t n;
    while ((n = send(g_job.line, &c, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    if (n == 1) {
        while ((n = recv(g_job.line, &c, 1, 0)) < 0 && errno == EINTR) {}
    }
    if (n != 1) job_lost();
}

// ---- children ---------------------------------------------------------------

Child::Child(Child&& o) noexcept
    : pid(o.pid), pipe(o.pipe), reaped(o.reaped), code(o.code) {
    o.pid = 0;
    o.pipe = -1;
    o.reaped = false;
    o.code = 1;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        child_close(*this);
        pid = o.pid;
        pipe = o.pipe;
        reaped = o.reaped;
        code = o.code;
        o.pid = 0;
        o.pipe = -1;
        o.reaped = false;
        o.code = 1;
    }
    return *this;
}

Child::~Child() { child_close(*this); }

bool Child::is_free() const { return pid == 0; }
bool Child::has_pipe() const { return pipe >= 0; }

static std::vector<std::string> our_env() {
    std::vector<std::string> v;
    for (char** e = environ; e && *e; ++e) v.emplace_back(*e);
    return v;
}

static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool child_sys_start(Child& c, const std::vector<std::string>& args, const child_opts& o, bool in_job) {
    child_close(c);
    if (args.empty()) return false;

    int out_fd = -1, read_fd = -1, null_fd = -1;
    if (!o.log_path.empty()) {
        out_fd = open(o.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (out_fd < 0) return false;
    } else if (o.want_pipe) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        read_fd = p[0];
        out_fd = p[1];
    }
    null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        close_fd(out_fd);
        close_fd(read_fd);
        return false;
    }

    std::vector<std::string> env_store;
    std::vector<char*> envp;
    char** env = environ;
    if (env_needed(o.extra_env, o.path_prefix, o.env_mode)) {
        env_store = make_env(our_env(), o.extra_env, o.path_prefix, o.env_mode);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }
    std::vector<std::string> argv_store(args);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, null_fd, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    } else {
        // "No standard handles": a closed 1 or 2 would be taken by the next
        // file the child opens, so they go to the null device instead.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    if (!o.folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.folder.c_str());
    // Like the explicit handle list on Windows: whatever another thread has
    // open without close-on-exec stays out of this child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Our ignored signals (SIGPIPE in tundrel-setup) and blocked ones are
    // ours, not the child's.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    pid_t pid = 0;
    int rc;
    {
        std::lock_guard<std::mutex> lock(g_job_lock);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        bool grouped = in_job && !g_no_job && g_job;
        if (grouped) {
            posix_spawnattr_setpgroup(&attr, g_job.keeper);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr, flags);
        rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env);
        if (rc == EPERM && grouped) {
            // The group has no member left (the keeper was killed): run
            // without it rather than not at all.
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
            rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env);
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);

    close_fd(out_fd);
    close_fd(null_fd);
    if (rc != 0) {
        close_fd(read_fd);
        return false;
    }
    c.pid = pid;
    c.pipe = read_fd;
    c.reaped = false;
    c.code = 1;
    return true;
}

size_t child_read(Child& c, char* buf, size_t n) {
    if (c.pipe < 0 || n == 0) return 0;
    for (;;) {
        ssize_t got = read(c.pipe, buf, n);
        if (got >= 0) return size_t(got);
        if (errno != EINTR) return 0;
    }
}

static int status_code(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return WTERMSIG(st) == SIGKILL ? 1 : 128 + WTERMSIG(st);
    return 1;
}

// 1: still running; 0: ended (c.code set).
static int reap(Child& c, bool block) {
    int st = 0;
    for (;;) {
        pid_t r = waitpid(c.pid, &st, block ? 0 : WNOHANG);
        if (r == 0) return 1;
        if (r == c.pid) {
            c.code = status_code(st);
            break;
        }
        if (errno == EINTR) continue;
        c.code = 1;   // ECHILD: someone else reaped it
        break;
    }
    c.reaped = true;
    return 0;
}

bool child_wait(Child& c, int64_t ms, int* code) {
    if (c.pid == 0) {
        if (code) *code = 1;
        return true;
    }
    if (!c.reaped) {
        if (ms < 0) {
            reap(c, true);
        } else {
            // No descriptor to sleep on for a process we may not own the
            // wait of, so poll, quickly at first.
            timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            long nap_us = 200;
            while (reap(c, false) == 1) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
                if (spent >= ms) return false;
                int64_t left_us = (ms - spent) * 1000;
                long us = nap_us < left_us ? nap_us : long(left_us);
                timespec nap{us / 1000000, (us % 1000000) * 1000};
                nanosleep(&nap, nullptr);
                if (nap_us < 10000) nap_us *= 2;
            }
        }
    }
    if (code) *code = c.code;
    return true;
}

// A pidfd polls readable once its process has ended, before it is reaped,
// so one poll waits for the first of many with a deadline and reaps
// nothing: child_wait does that. (Waiting on the job's process group instead
// would reap the keeper, a member, and children that other threads wait for.)
static int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static child_waited wait_failed(int err) { return {CW_FAILED, -1, (unsigned long)err}; }

// Polls until one descriptor is ready or the deadline (ms < 0: none) passes.
// 1 ready, 0 timed out, -1 failed (errno).
static int poll_until(std::vector<pollfd>& fds, int64_t ms) {
    const int64_t end = ms < 0 ? 0 : now_ms() + ms;
    for (;;) {
        int64_t left = ms < 0 ? -1 : end - now_ms();
        if (ms >= 0 && left < 0) left = 0;
        int n = poll(fds.data(), nfds_t(fds.size()), left > INT32_MAX ? INT32_MAX : int(left));
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
        if (n == 0 && ms >= 0 && left <= INT32_MAX) return 0;
    }
}

child_waited child_wait_any(std::span<Child> slots, int64_t ms) {
    std::vector<pollfd> fds;
    std::vector<int> slot_of;
    int ended = -1;   // the lowest slot already known to have ended
    int running = 0, err = 0;
    for (size_t i = 0; i < slots.size() && !err; ++i) {
        const Child& c = slots[i];
        if (c.pid == 0) continue;
        if (++running > CHILD_WAIT_MAX) err = EINVAL;
        else if (c.reaped) ended = ended < 0 ? int(i) : ended;
        else if (int fd = int(syscall(SYS_pidfd_open, c.pid, 0)); fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
            slot_of.push_back(int(i));
        } else if (errno == ESRCH) {
            ended = ended < 0 ? int(i) : ended;   // reaped elsewhere: child_wait reads it as ended
        } else {
            err = errno;
        }
    }
    if (!err && running == 0) err = EINVAL;
    int ready = err ? -1 : poll_until(fds, ended >= 0 ? 0 : ms);
    if (ready < 0 && !err) err = errno;
    for (size_t k = 0; k < fds.size(); ++k) {
        if (ready > 0 && fds[k].revents && (ended < 0 || slot_of[k] < ended)) ended = slot_of[k];
        close(fds[k].fd);
    }
    if (err) return wait_failed(err);
    if (ended >= 0) return {CW_ENDED, ended, 0};
    return {CW_TIMEOUT, -1, 0};
}

void child_kill(Child& c) {
    // Until it is reaped the pid is still ours, so this cannot hit another process.
    if (c.pid > 0 && !c.reaped) kill(c.pid, SIGKILL);
}

void child_close(Child& c) {
    close_fd(c.pipe);
    if (c.pid > 0 && !c.reaped) {
        // Reap it if it has ended; one still running stays a zombie when it
        // ends, until we do.
        int st;
        waitpid(c.pid, &st, WNOHANG);
    }
    c.pid = 0;
    c.reaped = false;
    c.code = 1;
}

int64_t child_pid(const Child& c) { return c.pid; }
