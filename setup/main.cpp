#include "common/sys.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
    sys_init_process();
    int rc = setup_main(sys_args(argc, argv));
    fflush(stdout);
    fflush(stderr);
    return rc;
}
