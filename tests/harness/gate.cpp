// A relay between one X client and the server that can hold back what the server sends.
#include "harness.h"  // first: GoogleTest before Xlib

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// A Unix socket address in the abstract namespace, where Xlib looks first for ":N".
sockaddr_un abstractaddress(int display) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    std::memcpy(a.sun_path + 1, path.data(), path.size());
    return a;
}

socklen_t addresslength(const sockaddr_un &a) {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                  std::strlen(a.sun_path + 1));
}

int displaynumber(const std::string &display) {
    return std::stoi(display.substr(display.find(':') + 1));
}

bool writeall(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

Gate::Gate(const std::string &serverdisplay) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // far above the numbers the servers of the tests take, which start at 0
    std::minstd_rand pick(static_cast<unsigned>(getpid()));
    for (int tries = 0; tries < 100; tries++) {
        int n = 30000 + static_cast<int>(pick() % 30000);
        sockaddr_un a = abstractaddress(n);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), addresslength(a)) == 0) {
            display = ":" + std::to_string(n);
            break;
        }
    }
    if (display.empty() || listen(listener, 1) != 0) {
        throw std::runtime_error("the gate found no free display number");
    }
    server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un s = abstractaddress(displaynumber(serverdisplay));
    if (connect(server, reinterpret_cast<sockaddr *>(&s), addresslength(s)) != 0) {
        throw std::runtime_error("the gate cannot reach " + serverdisplay);
    }
    if (pipe2(stop, O_CLOEXEC) != 0) {
        throw std::runtime_error("the gate has no pipe");
    }
    relay = std::thread([this] { run(); });
}

Gate::~Gate() {
    char c = 0;
    writeall(stop[1], &c, 1);
    relay.join();
    for (int fd : {listener, server, client, stop[0], stop[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Gate::hold() {
    holding = true;
}

// Accepts the one client, then relays both ways. While holding, the server's bytes wait until
// the client sends something; they go to it right after that.
void Gate::run() {
    std::string held;
    char buf[65536];
    for (;;) {
        int from = client >= 0 ? client : listener;
        pollfd p[3] = {{stop[0], POLLIN, 0}, {from, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, client >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (p[0].revents) {
            return;
        }
        if (client < 0) {
            if (p[1].revents) {
                client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            }
            continue;
        }
        if (p[1].revents) {
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0 || !writeall(server, buf, static_cast<size_t>(n))) {
                return;
            }
            if (holding.exchange(false) && !writeall(client, held.data(), held.size())) {
                return;
            }
            held.clear();
        }
        if (p[2].revents) {
            ssize_t n = read(server, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            if (holding) {
                held.append(buf, static_cast<size_t>(n));
            } else if (!writeall(client, buf, static_cast<size_t>(n))) {
                return;
            }
        }
    }
}
