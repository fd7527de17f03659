// Downloads through libcurl.
#include <curl/curl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "common/download.h"
#include "common/sys.h"
#include "common/util.h"

namespace {

// Downloads one address to a file with a blocking libcurl transfer and sorts the outcome into a
// dl_fail reason. dl_file hands both callbacks one transfer record on its stack: on_write puts the
// body into the file, and on_xfer watches for stalls and size and ends the transfer by returning
// nonzero. The stall and size flags are read after curl_easy_perform, because libcurl's code for
// an aborted transfer does not say which limit was hit. A size or HTTP status failure removes the
// destination, while a stall leaves the partial file.
struct transfer {
    const dl_options* opt;
    FILE* f;
    bool write_failed = false;
    bool too_big = false;
    bool stalled = false;
    // No real byte count is -1, so the first progress call counts as a change and restarts the
    // stall clock.
    curl_off_t last_now = -1;
    double last_change = 0;
};

size_t on_write(char* p, size_t size, size_t n, void* user) {
    auto* t = static_cast<transfer*>(user);
    size_t bytes = size * n;
    if (fwrite(p, 1, bytes, t->f) != bytes) {
        t->write_failed = true;
        // A count other than the one offered makes libcurl end the transfer with a write error.
        return 0;
    }
    return bytes;
}

// libcurl calls this about once a second even while nothing arrives, so
// the stall limit is measured here to the second.
int on_xfer(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<transfer*>(user);
    double now = now_seconds();
    if (dlnow != t->last_now) {
        t->last_now = dlnow;
        t->last_change = now;
    } else if (now - t->last_change >= t->opt->stall_s) {
        t->stalled = true;
        return 1;
    }
    // dltotal is 0 while the length is unknown, so the bytes received so far are checked as well.
    if (dltotal > t->opt->max_bytes || dlnow > t->opt->max_bytes) {
        t->too_big = true;
        return 1;
    }
    if (t->opt->on_progress && dlnow > 0) t->opt->on_progress(dlnow, dltotal);
    return 0;
}

std::once_flag g_curl_once;

}  // namespace

dl_result dl_file(const std::string& url, const std::string& dest, const dl_options& opt) {
    dl_result r;
    if (!dl_address_ok(url)) {
        remove_file_u(dest);
        r.why = dl_fail::bad_address;
        r.code = CURLE_UNSUPPORTED_PROTOCOL;
        return r;
    }
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    file_ptr f(ufopen(dest, "wb"));
    if (!f) {
        r.why = dl_fail::other;
        r.code = CURLE_WRITE_ERROR;
        return r;
    }
    transfer t{&opt, f.get()};
    t.last_change = now_seconds();

    CURL* c = curl_easy_init();
    if (!c) {
        r.why = dl_fail::other;
        r.code = CURLE_FAILED_INIT;
        return r;
    }
    // Rounds up to whole seconds, since libcurl takes a long here: 2.5 becomes 3 and 2.0 stays 2.
    // The minimum of 1 matters because 0 would switch the low-speed check off.
    long stall = opt.stall_s < 1 ? 1 : long(opt.stall_s + 0.999);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A backstop for the stall check above: under 1 byte/s for that long.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(opt.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_xfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    r.http_status = int(status);

    if (rc == CURLE_OK) {
        bool good = fflush(f.get()) == 0 && file_sync(f.get()) == 0;
        // fclose comes first in the expression so that it runs even after a failed flush or sync;
        // release keeps file_ptr from closing the stream again.
        good = fclose(f.release()) == 0 && good;
        if (good) return r;
        r.why = dl_fail::other;
        r.code = CURLE_WRITE_ERROR;
        return r;
    }
    fclose(f.release());
    r.code = uint32_t(rc);
    // The flags are tested along with rc because a stop by on_xfer arrives as
    // CURLE_ABORTED_BY_CALLBACK; r.code is then replaced by the code that fits the reason.
    if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
        r.why = dl_fail::too_big;
        r.code = CURLE_FILESIZE_EXCEEDED;
        remove_file_u(dest);
    } else if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT) {
        r.why = dl_fail::stalled;
        r.code = CURLE_OPERATION_TIMEDOUT;
    } else if (rc == CURLE_HTTP_RETURNED_ERROR || status >= 400) {
        r.why = dl_fail::http_status;
        remove_file_u(dest);
    } else {
        r.why = dl_fail::other;
    }
    return r;
}
