// The operating-system side of the install support: what an entry is (links
// and junctions never followed, by common/'s reparse_is_link), listing,
// removal, the known folders and the case-blind comparison of names.
// Backends in win/ and posix/; not for use outside frontend_core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/inst.h"

enum inst_kind { IK_NONE, IK_FILE, IK_DIR, IK_LINK };

struct inst_entry {
    std::string name;
    inst_kind kind;
    int64_t size;   // files only
};

// The entry itself, links not followed; IK_NONE when there is none.
inst_kind inst_sys_kind(const std::string& path);
// True when path is a link or junction (reparse_is_link).
bool inst_is_link(const std::string& path);
// The entries of a folder without "." and "..". False when it can't be
// listed (out is then what was read).
bool inst_sys_list(const std::string& dir, std::vector<inst_entry>& out);

// Ordinal equality without regard to case, as the system compares file
// names: UTF-16 units upper-cased one by one on Windows; ASCII letters only
// on Linux.
bool inst_sys_ieq(std::string_view a, std::string_view b);

// Fills the environment part of the record (items 1 to 6, the system and
// the known folders) from the process's environment.
void inst_sys_env(inst_env& env);

// The folders rule 10 refuses as they are: Desktop, Documents, Downloads,
// roaming AppData, the Start-menu programs folder, ProgramData, Public, the
// profiles folder and the OneDrive root on Windows; the XDG folders, the
// user's Desktop, Documents and Downloads and /home on Linux.
std::vector<std::string> inst_sys_known_folders();
// Linux stand-ins of the Windows folder (/usr, /etc, /var, /opt); none on
// Windows, where SystemRoot is read instead.
std::vector<std::string> inst_sys_system_folders();

// Copies a file over to (replacing it) without flushing it to the disk: a
// package copy that is cut short is completed by the next run from its
// manifest, and flushing file by file costs most of the copy's speed.
// Returns 0, or the system's error code.
unsigned long inst_sys_copy_file(const std::string& from, const std::string& to);

// Removal primitives; each returns 0, or the system's error code.
unsigned long inst_sys_remove_file(const std::string& path);   // read-only cleared first
unsigned long inst_sys_remove_link(const std::string& path);   // the link only
unsigned long inst_sys_rmdir(const std::string& path);         // an empty folder only
bool inst_sys_not_empty(unsigned long err);
// The error code of the last failed file call of this thread (errno on Linux).
unsigned long inst_sys_error();
