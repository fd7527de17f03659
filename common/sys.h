// Small operating-system services that are not files: the environment, the
// console, processors, time, and starting a program that outlives us.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The value of an environment variable as UTF-8; nothing when it is unset.
std::optional<std::string> env_get(const std::string& name);
// Set when the value is set and not empty.
std::optional<std::string> env_nonempty(const std::string& name);

// Standard streams without line-end translation, console output in UTF-8,
// and no system dialogs for critical errors (an empty drive gives an error
// code instead).
void sys_init_process();

// True when the stream is a console (a terminal on Linux).
bool console_is_stdin();
bool console_is_stdout();
// Processes attached to our console; 0 when it can't be told (no console,
// or not a Windows console). Replaceable for tests.
extern int (*g_console_process_count)();
// Reads one line from the console (standard input). At most max_units
// characters are kept; the rest of the line is read and dropped, so it can't
// answer the next question. False on end of input or a read error.
bool console_read_line(std::string& line, int max_units);

int cpu_count();   // processors this process may run on, at least 1
unsigned long process_id();   // of this process

double now_seconds();   // monotonic, high resolution
// Waits ms milliseconds.
inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since 1970 (UTC); empty when
// the time can't be told.
std::string utc_time_text(int64_t unix_seconds);

// The arguments of this process as UTF-8, without the program name (on
// Windows from the wide command line split by the system's rules).
std::vector<std::string> sys_args(int argc, char** argv);

// Starts program (an absolute path) with its folder as working folder and
// returns at once; the program is not tied to us. False when it did not start.
bool start_detached(const std::string& program);

// How a Windows program (the built game) is started here. On Windows as it
// is: nothing goes before it. On Linux through Wine: the program that
// TUNDREL_WINE names, else wine found on PATH, and the variables a fresh
// prefix needs not to wait on an installer (unless the user set them).
// False when Linux has no Wine.
struct program_runner {
    std::vector<std::string> prefix;   // put before the program's own command line
    std::vector<std::string> env;      // "NAME=value" entries for the child
};
bool windows_program_runner(program_runner& r);

// Where per-user cache data lives (LOCALAPPDATA on Windows; XDG_CACHE_HOME
// or ~/.cache on Linux), the leaf our cache takes there, and the name of
// the variable a caller shows or checks for that folder.
std::optional<std::string> local_appdata();
extern const char* const CACHE_LEAF;
#ifndef _WIN32
// The Linux stand-ins of the folders no removal may touch. The XDG config,
// data and state folders (each variable's value, else its default below
// HOME; none without HOME), as programs use them.
std::vector<std::string> xdg_user_folders();
// /usr, /etc, /var and /opt: the stand-ins of the Windows folder.
std::vector<std::string> linux_system_folders();
#endif

// The program file name of the platform: "name.exe" on Windows, else "name".
std::string exe_name(const std::string& name);
