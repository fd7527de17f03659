// The operating-system side of registration: the current user's registry,
// shell links and their folders, the one-job-per-install lock, and the
// window a job posts its lines to. Backends in win/ and posix/; on Linux the
// registry is kept in memory and a shortcut is a symbolic link, stand-ins
// that let the logic above them be tested natively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/inst.h"

// Creates or opens key (under the current user, non-volatile) for setting
// values; created_out: the key did not exist before. 0 or -1.
int reg_sys_create(const std::string& key, bool& created_out);
// Opens the existing key for setting values; false when it can't be.
bool reg_sys_writable(const std::string& key);
// Sets one value of an existing key. 0 or -1.
int reg_sys_set(const std::string& key, const inst_regval& v);
// A string value (no other type) of at most max_units UTF-16 units, without
// its terminating zero; nothing when missing, mistyped or longer.
std::optional<std::string> reg_sys_get_string(const std::string& key, const std::string& name, int max_units);
// A 32-bit number value; nothing when missing or mistyped.
std::optional<uint32_t> reg_sys_get_number(const std::string& key, const std::string& name);
bool reg_sys_exists(const std::string& key);
// Deletes the key with everything below it. 0 (also when it was missing) or -1.
int reg_sys_delete_tree(const std::string& key);

// Today's local date as "YYYYMMDD".
std::string reg_sys_local_date();

// The Start-menu programs folder and the desktop (empty when not found).
void shortcut_sys_dirs(std::string& programs, std::string& desktop);
// Saves a shell link. 0 or -1.
int shortcut_sys_create(const std::string& link_path, const std::string& target, const std::string& working_folder,
                        const std::string& description, const std::string& icon);
std::optional<std::string> shortcut_sys_target(const std::string& link_path);

// The folder as inst_path_eq compares it: normalised, then upper-cased as
// the system upper-cases names.
std::string lock_sys_upper(const std::string& s);
// Takes the named lock of folder (Windows: the mutex name; Linux: the
// folder itself is flock'ed), waiting up to wait_ms.
inst_lock lock_sys_take(const std::string& name, const std::string& folder, int wait_ms);
void lock_sys_release(inst_lock& l);

// Posts a message to a window's queue.
enum post_result { POST_OK, POST_FULL, POST_GONE };
post_result post_sys(void* window, unsigned msg, uintptr_t wparam, intptr_t lparam);

#ifndef _WIN32
#include <condition_variable>
#include <deque>
#include <mutex>

// Linux has no wizard window; this queue stands in for one, holding at most
// as many messages as a Windows thread's queue, so the worker's side is
// tested natively too.
struct post_msg {
    unsigned msg;
    uintptr_t wparam;
    intptr_t lparam;
};
struct post_queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<post_msg> q;
    size_t cap = 10000;
};
// Waits for the next message.
post_msg post_queue_get(post_queue& pq);
#endif
