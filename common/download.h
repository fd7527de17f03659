// Downloading one address to a file: libcurl on Linux, the URL moniker
// service on Windows. Only http and https addresses are fetched; redirects
// are followed; an HTTP error status is a failed download on both systems.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class dl_fail {
    none,
    bad_address,   // not an http or https address
    http_status,   // the server answered 400 or above
    stalled,       // no data for dl_options::stall_s seconds
    too_big,       // more than dl_options::max_bytes
    other,         // the system's error code says why
};

struct dl_options {
    double stall_s = 60;
    int64_t max_bytes = int64_t(2) << 30;
    // Called as data arrives with the bytes so far and the total size (0
    // while it is unknown). Called on the downloading thread.
    std::function<void(int64_t done, int64_t total)> on_progress;
};

struct dl_result {
    dl_fail why = dl_fail::none;
    // 0 on success; otherwise the system's code (an HRESULT on Windows, a
    // CURLcode on Linux), never 0.
    uint32_t code = 0;
    int http_status = 0;   // the last status seen; 0 when none
    bool ok() const { return why == dl_fail::none; }
};

// True for "http://host..." and "https://host..." (scheme in any case).
bool dl_address_ok(std::string_view url);

// The address as it may be shown or logged: without "user:password@" and
// without its query string and fragment.
std::string dl_redact(std::string_view url);

// Downloads url into dest, replacing it. On an HTTP error status, an
// oversized download or a bad address dest is removed; after other failures
// whatever arrived may be left there. A finished file is flushed to disk.
dl_result dl_file(const std::string& url, const std::string& dest, const dl_options& opt = {});

