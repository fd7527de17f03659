// Checking a disc image file by file against the release manifest, keeping
// the two files the build needs on the way, and --make-manifest, which
// writes the manifest form of one image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/json.h"
#include "common/sha256.h"
#include "disc/discimg.h"
#include "disc/iso9660.h"
#include "setup/outcome.h"

struct verify_state {
    sha256_ctx sha;
    file_ptr out;                // the kept file's .part, when writing one
    bool out_failed = false;     // a write to out fell short
    uint64_t done = 0;           // bytes of this check so far
    uint64_t total = 0;          // bytes the check will read (0 counts as 1)
    double last_print = -1;      // time of the last progress line; -1 none yet
};

// Streaming callbacks of disc_stream. verify_cb feeds the digest, writes to
// out, counts and prints progress; nonzero when the write fell short.
// hash_cb does the same without progress.
int verify_cb(verify_state& st, const uint8_t* bytes, size_t n);
int hash_cb(verify_state& st, const uint8_t* bytes, size_t n);

// SHA-256 of one "%s|%.0f|%s\n" line (path, size, sha256) per entry.
std::string manifest_key(const json* files);

// Checks the open image: every file when full, else only the two kept ones;
// with save, also writes the kept files into G.work. files: a file-entry
// array, or null for the manifest's top-level "files".
outcome verify_files(discimg* img, bool full, bool save, const json* files);

// The manifest JSON of an image into out; nonzero with the sentence in err
// when the image can't be opened or read.
int manifest_of(const std::string& image, std::string& out, std::string& err);
// --make-manifest <image>: the JSON on standard output (as it is: disc
// paths are not user names), errors on standard error; the exit code.
int make_manifest_main(const std::string& image);
