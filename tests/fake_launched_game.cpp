// Stands in for the built game that the front end starts: waits a moment (so that a front end that
// started it has ended), then records its arguments and folder in
// launched.txt in its working folder.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/sys.h"
#include "common/util.h"

int main(int argc, char** argv) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string t = "folder " + path_abs(".") + "\n";
    for (const auto& a : sys_args(argc, argv)) t += "arg " + a + "\n";
    return write_all("launched.txt", t.data(), t.size()) == 0 ? 0 : 1;
}
