#include "common/bugrep.h"

#include "common/sys.h"

// Linux keeps the profile in HOME and the account name in USER and LOGNAME
// (either may be missing, for example under cron or in a container).
void bugrep_names_from_env(bugrep_names& set) {
    bugrep_names_init(set);
    if (auto home = env_get("HOME")) bugrep_names_add_profile(set, *home);
    for (const char* var : {"USER", "LOGNAME"})
        if (auto name = env_get(var)) bugrep_names_add_user(set, *name);
}
