#include <cstdio>

#include "common/sys.h"
#include "common/util.h"
#include "frontend/front_sys.h"

// start_detached runs a program in its own folder, which is the game's.
int front_sys_start_game(const std::string& exe, const std::string&) { return start_detached(exe) ? 0 : -1; }

void front_sys_message(const std::string& text, bool) {
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
}
