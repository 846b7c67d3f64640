// kiv: a tiling window manager for X. Built a second time with KIV_ALLSWITCHES defined, as
// kiv-allswitches, with every on/off switch of config.h on (for the tests and the benchmark
// that run the binary).
#include "wm.h"
#ifdef KIV_ALLSWITCHES
#include "config.h"
#endif

int main(int argc, char *argv[]) {
#ifdef KIV_ALLSWITCHES
    ewmhdesktops = 1;
    activation = 1;
    floattypes = 1;
    floatabove = 1;
    docks = 1;
    ctl = 1;
    keepstate = 1;
    centerfloat = 1;
    moveresize = 1;
    frameextents = 1;
    states = 1;
    minimize = 1;
#endif
    parseargs(argc, argv);
    openconnection();
    setup();
    scan();
    run();
    cleanup();
    return 0;
}
