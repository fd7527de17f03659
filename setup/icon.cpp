// The game icon step of a run.
#include "setup/icon.h"

#include <cstring>

#include "disc/vmuicon.h"
#include "setup/output.h"
#include "setup/settings.h"

// Returns the first failure without logging it; icon_prepare turns that into the one log line.
static outcome icon_make(const std::string& boot_path) {
    std::string dir = path_join(G.work, "icon");
    if (rm_rf(dir) != 0) return oc_error("cannot remove %s", dir.c_str());

    std::optional<std::string> boot = read_all(boot_path);
    if (!boot) return oc_error("cannot read %s", boot_path.c_str());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(boot->data());

    size_t pal = 0, pic = 0;
    std::string err;
    if (vmuicon_locate_vms(data, boot->size(), VMUICON_LOAD_ADDRESS, &pal, &pic, err) != 0)
        return outcome::error(err);
    // The palette and the picture sit at separate offsets in the boot program, but
    // vmuicon_make_ico takes one block with the palette first. The test builds the same block from
    // 32 and 512 bytes.
    uint8_t pal_pic[VMUICON_PALETTE_BYTES + VMUICON_FRAME_BYTES];
    memcpy(pal_pic, data + pal, VMUICON_PALETTE_BYTES);
    memcpy(pal_pic + VMUICON_PALETTE_BYTES, data + pic, VMUICON_FRAME_BYTES);

    std::optional<std::string> ico = vmuicon_make_ico(pal_pic, sizeof pal_pic, 1);
    if (!ico) return oc_error("the .ico could not be made (out of memory?)");

    std::string path = path_join(dir, "duskmoor.ico");
    // The folder is made only now, so a boot program that is missing or holds no icon leaves no
    // icon folder behind.
    if (mkdir_p(dir) != 0 || write_atomic(path, ico->data(), ico->size()) != 0)
        return oc_error("cannot write %s", path.c_str());
    // Both numbers are offsets into the file, not load addresses.
    logf_("icon: the VMU save icon at 1ST_READ.BIN+0x%llX (palette) and +0x%llX (picture), %s (%llu bytes)",
          (unsigned long long)pal, (unsigned long long)pic, path.c_str(), (unsigned long long)ico->size());
    return outcome::success();
}

outcome icon_prepare(const std::string& boot_path) {
    outcome oc = icon_make(boot_path);
    if (!oc.ok()) logf_("icon: not used (%s); the game gets the default icon", oc.msg.c_str());
    return oc;
}
