/*
 * Runs setup and returns its exit code, flushing both streams first.
 */
#include "setup/setup.h"
#include "common/sys.h"

int main(int argc, char** argv) {
    sys_init_process();
    int rc = setup_main(sys_args(argc, argv));
    fflush(stdout);
    fflush(stderr);
    return rc;
}
