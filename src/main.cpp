// kiv: a tiling window manager for X.
#include "wm.h"

int main(int argc, char *argv[]) {
    parseargs(argc, argv);
    openconnection();
    setup();
    scan();
    run();
    cleanup();
    return 0;
}
