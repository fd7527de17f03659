// One job per install folder: without it a second window's clearing of
// update\staging would gut an update that is running from there. The
// mutex's name is shared with other releases of the front end: keep it.
#include "common/sha256.h"
#include "frontend/inst.h"
#include "frontend/reg_sys.h"

inst_lock::inst_lock(inst_lock&& o) noexcept : handle(o.handle), fd(o.fd) {
    o.handle = nullptr;
    o.fd = -1;
}

inst_lock& inst_lock::operator=(inst_lock&& o) noexcept {
    if (this != &o) {
        inst_lock_release(*this);
        handle = o.handle;
        fd = o.fd;
        o.handle = nullptr;
        o.fd = -1;
    }
    return *this;
}

inst_lock::~inst_lock() { inst_lock_release(*this); }

std::string inst_lock_name(const std::string& folder) {
    const std::string key = lock_sys_upper(inst_path_norm(folder));
    return "Local\\Tundrel-install-" + sha256_mem(key.data(), key.size());
}

inst_lock inst_lock_take(const std::string& folder, int wait_ms) {
    return lock_sys_take(inst_lock_name(folder), inst_path_norm(folder), wait_ms);
}

void inst_lock_release(inst_lock& l) { lock_sys_release(l); }
