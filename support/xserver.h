// Private X servers: an Xvfb, or an Xephyr with several screens and Xinerama nested in an
// Xvfb, each found through -displayfd and ended by its PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "process.h"

struct StartedServer {
    pid_t pid = -1;
    std::string display;  // ":N"; empty when the server did not start
    std::string error;    // then what it said, or why
};

// Starts the server argv (with -displayfd added) and waits within the bound for the display
// number it writes once it accepts connections. Its output goes to log (-1: kept aside for the
// error). A server that does not start is ended.
StartedServer startxserver(std::vector<std::string> argv, const std::vector<std::string> &env,
                           Bound b, int log = -1);

// Xvfb with one screen of w x h at depth 24, local connections only, kept when its last client
// leaves.
std::vector<std::string> xvfbcommand(int w, int h);
// Xephyr with one -screen per size (it lays them side by side from 0,0) and +xinerama, or one
// screen without Xinerama (and then without RANDR, whose emulation would report one).
std::vector<std::string> xephyrcommand(const std::vector<std::pair<int, int>> &sizes,
                                       bool xinerama);

// An Xephyr nested in an Xvfb of its own, which is margin pixels larger than the screens side by
// side. On failure the one that started is ended and the error says which did not.
struct NestedServers {
    StartedServer host, xephyr;
};
NestedServers startxephyr(const std::vector<std::pair<int, int>> &sizes, bool xinerama, int margin,
                          Bound b, const std::vector<std::string> &extra = {});
