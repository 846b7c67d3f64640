// kiv with every desktop-integration switch of config.h on, for the tests and the benchmark
// that run the binary: the same library and steps as kiv's own main.
#include "config.h"
#include "wm.h"

int main(int argc, char *argv[]) {
    ewmhdesktops = 1;
    activation = 1;
    floattypes = 1;
    floatabove = 1;
    docks = 1;
    parseargs(argc, argv);
    openconnection();
    setup();
    scan();
    run();
    cleanup();
    return 0;
}
