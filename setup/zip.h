// Reading a zip archive (libzip): its entries, their names and kinds, and
// extracting one entry into an open file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/util.h"

struct zip;   // libzip's archive

struct zip_entry {
    std::string name;    // as stored; outside input, never trusted as a path
    uint64_t size = 0;   // uncompressed size the directory declares
    bool is_dir = false;
    bool is_link = false;   // a symbolic link stored by a Unix zip tool
};

struct zipr {
    zip* za = nullptr;
    zipr() = default;
    zipr(const zipr&) = delete;
    zipr& operator=(const zipr&) = delete;
    ~zipr();
};

// Starts a reader on an open file, which it takes over (closed when the
// reader ends). Null, with libzip's reason in err, when it is not a zip.
std::unique_ptr<zipr> zipr_open(file_ptr f, std::string& err);
uint64_t zipr_count(const zipr& z);
// 0, or -1 when the entry's directory record can't be read.
int zipr_stat(const zipr& z, uint64_t i, zip_entry& e);
// Writes the entry's data to out. 0, or -1 on a read, checksum or write
// failure, or when the data is longer than the declared size. On Linux the
// file becomes 0755 when the entry's Unix mode has owner-execute, else 0644.
int zipr_extract(const zipr& z, uint64_t i, FILE* out);
