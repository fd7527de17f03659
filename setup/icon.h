// The game icon: cut from the save icon in the boot program into
// <work>/icon/duskmoor.ico, which the link step embeds when it exists.
#pragma once

#include <string>

#include "setup/outcome.h"

// Makes <G.work>/icon/duskmoor.ico from the boot program at boot_path and
// logs where the icon was found; on any failure logs why the game gets the
// default icon. The old icon folder goes first, so a stale icon is never
// linked, and the file is written atomically, so a failed write leaves none.
// A failure only costs the icon: the caller logs nothing more and the run
// goes on; the outcome says why for those who ask.
outcome icon_prepare(const std::string& boot_path);
