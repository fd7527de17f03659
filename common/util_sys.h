// The few primitives the portable file code in util.cpp needs from an
// operating-system backend (win/util_win.cpp, posix/util_posix.cpp). Not
// for use outside common/.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Creates one folder; the caller checks the outcome with path_is_dir.
void sys_mkdir(const std::string& path);
// Makes a finished rename in path's folder durable; best effort.
void sys_sync_dir_of(const std::string& path);
// free_bytes as the system tells it.
int64_t sys_free_bytes(const std::string& path);
// Size of an open stream's file, or -1.
int64_t sys_stream_size(FILE* f);
// Tells the system a stream will be read once from start to end.
void sys_read_ahead(FILE* f);

// strtod with '.' as the decimal point whatever the process's locale.
double strtod_c(const char* s, char** end);
