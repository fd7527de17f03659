// Downloads through the URL moniker service. The call is made with a
// bind-status callback, because the plain call cannot be trusted alone:
// some systems (Wine among them) report success for a 404 and save the
// error page, and nothing in it ends a download that has stopped moving.
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <atomic>

#include "common/download.h"
#include "common/sys.h"
#include "common/util.h"

namespace {

// Shared by the moniker's callbacks and the watchdog thread, hence the atomics. It must live on
// the heap, since the last Release deletes it; the count starts at 1 for dl_file's own reference.
struct bind_callback final : IBindStatusCallback, IHttpNegotiate {
    std::atomic<LONG> refs{1};
    const dl_options* opt = nullptr;
    // Guards binding, so that the watchdog can't call Abort on a binding that another thread is
    // just releasing.
    CRITICAL_SECTION lock;
    IBinding* binding = nullptr;
    std::atomic<int> status{0};
    std::atomic<bool> too_big{false};
    std::atomic<bool> stalled{false};
    // Starts at -1 so that even a first report of 0 bytes counts as a change.
    std::atomic<int64_t> last_bytes{-1};
    std::atomic<int64_t> announced{0};   // the size the server announced; 0 unknown
    std::atomic<double> last_change{0};

    explicit bind_callback(const dl_options* o) : opt(o) {
        InitializeCriticalSection(&lock);
        // The stall clock runs from here, so a server that never sends anything is given up as
        // well.
        last_change = now_seconds();
    }
    ~bind_callback() { DeleteCriticalSection(&lock); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // With two COM bases a plain cast to IUnknown would be ambiguous; IUnknown is answered
        // with the same pointer each time, as COM identity demands.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBindStatusCallback))
            *out = static_cast<IBindStatusCallback*>(this);
        else if (IsEqualIID(iid, IID_IHttpNegotiate))
            *out = static_cast<IHttpNegotiate*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs is gone after the delete.
        LONG n = --refs;
        if (n == 0) delete this;
        return n;
    }

    // IBindStatusCallback
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* b) override {
        // A repeated start replaces the earlier binding. The added reference keeps the new one
        // alive for abort_stalled until drop_binding lets it go.
        EnterCriticalSection(&lock);
        if (binding) binding->Release();
        binding = b;
        if (b) b->AddRef();
        LeaveCriticalSection(&lock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG done, ULONG total, ULONG code, LPCWSTR) override {
        // Other status codes, such as those for connecting, neither touch the byte counts nor
        // restart the stall clock.
        if (code == BINDSTATUS_BEGINDOWNLOADDATA || code == BINDSTATUS_DOWNLOADINGDATA ||
            code == BINDSTATUS_ENDDOWNLOADDATA) {
            // The announced total is checked too, so an oversized download can end before its data
            // arrives. A size equal to max_bytes still passes.
            if (int64_t(done) > opt->max_bytes || int64_t(total) > opt->max_bytes) {
                too_big = true;
                return E_ABORT;
            }
            // Only a changed count restarts the clock: after reports of 4096 and 4096 again,
            // last_change is still the time of the first.
            if (int64_t(done) != last_bytes.exchange(int64_t(done))) last_change = now_seconds();
            if (total > 0) announced = int64_t(total);
            if (opt->on_progress && done > 0) opt->on_progress(int64_t(done), int64_t(total));
        }
        // Catches a stall that was flagged while there was no binding to abort.
        return stalled ? E_ABORT : S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override {
        drop_binding();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

    // IHttpNegotiate
    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* extra) override {
        if (extra) *extra = nullptr;
        return S_OK;
    }
    // status stays 0 if no response ever comes, and dl_file doesn't take 0 for an HTTP error.
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR, LPCWSTR, LPWSTR* extra) override {
        if (extra) *extra = nullptr;
        status = int(code);
        return S_OK;
    }

    // Runs from OnStopBinding and once more from dl_file, in case the stop never came; the null
    // left behind makes a second call do nothing.
    void drop_binding() {
        EnterCriticalSection(&lock);
        if (binding) binding->Release();
        binding = nullptr;
        LeaveCriticalSection(&lock);
    }
    // Called from the watchdog thread. With nothing arriving the moniker
    // calls us back no more, so only an abort from outside ends the wait.
    void abort_stalled() {
        // Set before the abort, so that dl_file can tell a stall from other failures once the
        // download call returns.
        stalled = true;
        EnterCriticalSection(&lock);
        if (binding) binding->Abort();
        LeaveCriticalSection(&lock);
    }
};

// Lives on dl_file's stack and borrows cb, so the thread must have ended before either goes away.
struct watchdog {
    bind_callback* cb;
    HANDLE done;
};

// Looks at the clock every 200 ms until done is signalled. With stall_s at 30, the abort comes
// roughly 30 to 30.2 seconds after the last change.
DWORD WINAPI watch(void* p) {
    auto* w = static_cast<watchdog*>(p);
    while (WaitForSingleObject(w->done, 200) == WAIT_TIMEOUT) {
        if (now_seconds() - w->cb->last_change >= w->cb->opt->stall_s) {
            w->cb->abort_stalled();
            break;
        }
    }
    return 0;
}

// Opened for writing because FlushFileBuffers needs write access, though nothing is written. A
// failed flush doesn't fail the download.
void sync_file(const std::string& path) {
    if (file_ptr f = ufopen(path, "r+b")) file_sync(f.get());
}

}  // namespace

// Any old file at dest is removed first, even for a refused address, so a caller can't mistake it
// for the new one. On success, why and code keep their defaults.
dl_result dl_file(const std::string& url, const std::string& dest, const dl_options& opt) {
    dl_result r;
    if (!dl_address_ok(url)) {
        remove_file_u(dest);
        r.why = dl_fail::bad_address;
        r.code = uint32_t(INET_E_UNKNOWN_PROTOCOL);
        return r;
    }
    HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring wurl = u2w(url);
    std::wstring wdest = u2w(dest);
    // No cached copy is used, and none is left behind.
    DeleteUrlCacheEntryW(wurl.c_str());
    remove_file_u(dest);

    auto* cb = new bind_callback(&opt);
    // If the event or the thread can't be made, the download still runs, only without the stall
    // check.
    watchdog w{cb, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE th = w.done ? CreateThread(nullptr, 0, watch, &w, 0, nullptr) : nullptr;
    HRESULT hr = URLDownloadToFileW(nullptr, wurl.c_str(), wdest.c_str(), 0, cb);
    // The order matters: signal, wait for the thread, then close the event, because the thread
    // uses w and cb until it returns.
    if (w.done) SetEvent(w.done);
    if (th) {
        WaitForSingleObject(th, INFINITE);
        CloseHandle(th);
    }
    if (w.done) CloseHandle(w.done);
    cb->drop_binding();
    DeleteUrlCacheEntryW(wurl.c_str());

    // Results are copied out before Release, which may delete cb.
    r.http_status = cb->status;
    bool too_big = cb->too_big, stalled = cb->stalled;
    int64_t announced = cb->announced;
    cb->Release();
    // Only these two results took a COM reference that has to be given back.
    if (co == S_OK || co == S_FALSE) CoUninitialize();

    int64_t size = file_size_u(dest);
    // The flags are tested before hr because an abort of ours also makes the call fail, and would
    // be reported as an unknown error. The size on disk is checked as well, in case progress
    // reports never showed the excess.
    if (too_big || (SUCCEEDED(hr) && size > opt.max_bytes)) {
        r.why = dl_fail::too_big;
        r.code = uint32_t(E_ABORT);
        remove_file_u(dest);
    } else if (stalled) {
        r.why = dl_fail::stalled;
        r.code = uint32_t(INET_E_CONNECTION_TIMEOUT);
    } else if (FAILED(hr)) {
        r.why = dl_fail::other;
        r.code = uint32_t(hr);
    } else if (r.http_status >= 400) {
        // The call may have saved the server's error page as the file.
        r.why = dl_fail::http_status;
        r.code = uint32_t(r.http_status == 404 || r.http_status == 410 ? INET_E_RESOURCE_NOT_FOUND
                                                                        : INET_E_DOWNLOAD_FAILURE);
        remove_file_u(dest);
    } else if (size < 0 || (announced > 0 && size != announced)) {
        // Some systems (Wine among them) report success for a connection
        // that closed before the announced length arrived.
        r.why = dl_fail::other;
        // Also reached when no file was saved (size -1). With 1000 bytes announced and 600 saved,
        // the download fails although the call succeeded; with no announced size, the length can't
        // be checked.
        r.code = uint32_t(INET_E_DOWNLOAD_FAILURE);
    } else {
        sync_file(dest);
    }
    return r;
}
