// Writes the game data file (.gwd) of a disc image with the project's own
// writer, so the runtime's tests read that form as setup leaves it.
//   kit_make_gwd IMAGE OUT.gwd
#include <cstdio>
#include <string>

#include "disc/discdata.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kit_make_gwd IMAGE OUT.gwd\n");
        return 2;
    }
    std::string err;
    discimg_ptr img = discimg_open(argv[1], err);
    if (!img || discdata_write(img.get(), argv[2], nullptr, nullptr, err) != 0) {
        std::fprintf(stderr, "kit_make_gwd: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
