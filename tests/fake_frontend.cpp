// Stands in for the front end in tests: records that it ran and in which
// folder, then exits.
#include <cstdio>

int main() {
    FILE* f = fopen("front-end-started.txt", "wb");
    if (!f) return 1;
    fputs("started\n", f);
    fclose(f);
    return 0;
}
