// The operating-system side of the front end's entry: starting the game so
// that it outlives us, and telling the user something without a console.
#pragma once

#include <string>

// Starts exe with no arguments in folder, without a console window and
// outside the front end's job. 0 when it started, else -1.
int front_sys_start_game(const std::string& exe, const std::string& folder);
// A message box titled "Tundrel" (error or information icon); on Linux a
// line on standard error.
void front_sys_message(const std::string& text, bool error);
