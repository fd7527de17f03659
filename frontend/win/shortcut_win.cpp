// Shell links through the shell-link object and its persist-file interface.
// COM is initialised apartment-threaded around each call and released only
// when that initialisation succeeded: a thread already in another model
// (RPC_E_CHANGED_MODE) is used as it is.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/util.h"
#include "frontend/reg_sys.h"

namespace {

struct com_scope {
    bool inited;
    com_scope() : inited(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~com_scope() {
        if (inited) CoUninitialize();
    }
};

template <class T>
struct com_ptr {
    T* p = nullptr;
    ~com_ptr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

std::string known(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p) out = w2u(p);
    CoTaskMemFree(p);
    return out;
}

bool make_link(com_ptr<IShellLinkW>& link) {
    return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link.p)));
}

}  // namespace

void shortcut_sys_dirs(std::string& programs, std::string& desktop) {
    programs = known(FOLDERID_Programs);
    desktop = known(FOLDERID_Desktop);
}

int shortcut_sys_create(const std::string& link_path, const std::string& target, const std::string& working_folder,
                        const std::string& description, const std::string& icon) {
    com_scope com;
    com_ptr<IShellLinkW> link;
    if (!make_link(link)) return -1;
    // A target that does not exist yet gives S_FALSE, and the link is still
    // right: only failures count.
    if (FAILED(link->SetPath(u2w(target).c_str())) || FAILED(link->SetWorkingDirectory(u2w(working_folder).c_str())) ||
        FAILED(link->SetDescription(u2w(description).c_str())) ||
        FAILED(link->SetIconLocation(u2w(icon.empty() ? target : icon).c_str(), 0)))
        return -1;
    com_ptr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)))) return -1;
    return SUCCEEDED(file->Save(u2w(link_path).c_str(), TRUE)) ? 0 : -1;
}

std::optional<std::string> shortcut_sys_target(const std::string& link_path) {
    com_scope com;
    com_ptr<IShellLinkW> link;
    if (!make_link(link)) return std::nullopt;
    com_ptr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)))) return std::nullopt;
    if (FAILED(file->Load(u2w(link_path).c_str(), STGM_READ))) return std::nullopt;
    std::wstring buf(32768, L'\0');
    if (link->GetPath(buf.data(), int(buf.size()), nullptr, SLGP_RAWPATH) != S_OK) return std::nullopt;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    if (buf.empty()) return std::nullopt;
    return w2u(buf);
}
