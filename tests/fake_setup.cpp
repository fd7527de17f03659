// Stands in for tundrel-setup in the front end's tests: does what the
// script beside it says, line by line, then exits. The script is
// fake-setup.txt, or fake-clear.txt for a --clear-cache-only run:
//   out TEXT      print TEXT and a line feed
//   raw TEXT      print TEXT without a line feed
//   long N        print a line of N bytes
//   lines N       print N numbered lines, "line 1" to "line N"
//   sleep MS      wait MS milliseconds
//   await NAME    wait until the file NAME exists beside this program (a
//                 test's go-ahead; at most a minute)
//   args          write the command line to args.txt, one argument a line
//   copy NAME [AS] copy ready/NAME into the --out folder (as AS)
//   crash         end by a fault, as a crash does
//   spawn MS      start this program again as a grandchild that sleeps MS
//                 milliseconds (run with --fake-sleep MS) and write its
//                 process id to grandchild.txt
//   exit N        end with exit code N
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/child.h"
#include "common/sys.h"
#include "common/util.h"

static void crash() {
#ifdef _WIN32
    // The process ends with the fault's code, as after Windows' own crash
    // report, but without a debugger (Wine starts one and waits for it).
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* e) -> LONG {
        TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
    *static_cast<volatile int*>(nullptr) = 1;
#else
    // A signal the sanitizers leave alone.
    abort();
#endif
}

// This program's own file, for a grandchild of the same kind.
static std::string self_path() {
#ifdef _WIN32
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    return n > 0 && n < std::size(buf) ? w2u(std::wstring(buf, n)) : std::string();
#else
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string();
#endif
}

int main(int argc, char** argv) {
    sys_init_process();
    const std::vector<std::string> args = sys_args(argc, argv);
    // A grandchild: it only sleeps, and so outlives its parent unless the
    // job ends it.
    if (args.size() == 2 && args[0] == "--fake-sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(strtoul(args[1].c_str(), nullptr, 10)));
        return 0;
    }
    const std::string here = exe_dir();
    std::string out;
    bool clearing = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) out = args[i + 1];
        if (args[i] == "--clear-cache-only") clearing = true;
    }
    auto script = read_all(path_join(here, clearing ? "fake-clear.txt" : "fake-setup.txt"));
    if (!script) return 99;
    size_t pos = 0;
    while (pos < script->size()) {
        size_t e = script->find('\n', pos);
        std::string line = script->substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? script->size() : e + 1;
        std::string cmd = line.substr(0, line.find(' '));
        std::string rest = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
        if (cmd == "out") printf("%s\n", rest.c_str());
        else if (cmd == "raw") printf("%s", rest.c_str());
        else if (cmd == "long") printf("%s\n", std::string(strtoul(rest.c_str(), nullptr, 10), 'x').c_str());
        else if (cmd == "lines") {
            for (unsigned long n = 1, end = strtoul(rest.c_str(), nullptr, 10); n <= end; ++n) printf("line %lu\n", n);
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(strtoul(rest.c_str(), nullptr, 10)));
        } else if (cmd == "await") {
            const std::string go = path_join(here, rest);
            for (int i = 0; i < 3000 && !path_exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (cmd == "args") {
            std::string t;
            for (const auto& a : args) t += a + "\n";
            write_all(path_join(here, "args.txt"), t.data(), t.size());
        } else if (cmd == "copy") {
            std::string name = rest.substr(0, rest.find(' '));
            std::string as = rest.size() > name.size() ? rest.substr(name.size() + 1) : name;
            std::string to = path_join(out, as);
            mkdir_p(path_dir(to));
            if (copy_file_u(path_join(path_join(here, "ready"), name), to) != 0) return 98;
        } else if (cmd == "spawn") {
            // Left running on purpose: the record's destructor does not end it.
            static Child grandchild;
            if (!child_start(grandchild, {self_path(), "--fake-sleep", rest}, {})) return 97;
            const std::string pid = std::to_string(child_pid(grandchild)) + "\n";
            write_all(path_join(here, "grandchild.txt"), pid.data(), pid.size());
        } else if (cmd == "crash") {
            fflush(stdout);
            crash();
        } else if (cmd == "exit") {
            fflush(stdout);
            return atoi(rest.c_str());
        }
        fflush(stdout);
    }
    return 0;
}
