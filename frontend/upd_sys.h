// The operating-system side of the update and the uninstall: waiting for a
// process, telling a running program by its file, and the temporary copy's
// deletion. Backends in win/ and posix/.
#pragma once

#include <cstdint>
#include <string>

// Waits up to ms for the process to end; true when it has ended (or there
// is no such process).
bool upd_sys_pid_wait(unsigned long pid, int64_t ms);
// True when the file is a running program: an open for writing (existing
// file, no truncation, full sharing) fails with a sharing violation, or
// with access denied on a file that is not read-only. Linux: never.
bool upd_sys_in_use(const std::string& path);
// Starts the command interpreter that deletes exe and then its folder once
// this process has ended; not waited for. False when it did not start.
bool un_sys_remove_self(const std::string& folder, const std::string& exe);
// The cmd.exe command line of un_sys_remove_self (after "/d /c").
std::string un_remove_self_line(const std::string& folder, const std::string& exe);
// The user's temporary folder, without a trailing separator.
std::string un_sys_temp_dir();
// The running program's file.
std::string upd_sys_self_path();
