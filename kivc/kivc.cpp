// kivc: reads kiv's state and sends it commands, through the root properties and the client
// message of kiv's ctl switch.
//
//   kivc state            prints _KIV_STATE, a line for each monitor
//   kivc watch            prints it, then each monitor's line again whenever it changes
//   kivc COMMAND [ARG]    asks kiv to run COMMAND of its ctlcommands table with the number ARG
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char usage[] = "usage: kivc state | watch | COMMAND [ARG]";

[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "kivc: %s\n", msg.c_str());
    exit(1);
}

struct XFreer {
    void operator()(void *p) const { XFree(p); }
};

// A root property of type UTF8_STRING, or none when it is not there.
std::optional<std::string> rootstring(Display *d, Atom prop) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1L << 20, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after,
                           &data) != Success) {
        return std::nullopt;
    }
    std::unique_ptr<unsigned char, XFreer> owned(data);
    if (type == None || format != 8) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char *>(data), n);
}

std::vector<std::string> lines(std::string_view s) {
    std::vector<std::string> v;
    while (!s.empty()) {
        size_t nl = s.find('\n');
        v.emplace_back(s.substr(0, nl));
        s = nl == s.npos ? std::string_view() : s.substr(nl + 1);
    }
    return v;
}

std::string nokiv(Display *d) {
    return std::string("no kiv with ctl on runs on display ") + DisplayString(d);
}

int state(Display *d) {
    auto s = rootstring(d, XInternAtom(d, "_KIV_STATE", False));
    if (!s) {
        fail(nokiv(d));
    }
    printf("%s\n", s->c_str());
    return 0;
}

// Prints the lines of now that differ from those of before (all of them the first time).
void printchanged(const std::vector<std::string> &before, const std::vector<std::string> &now) {
    for (size_t i = 0; i < now.size(); i++) {
        if (i >= before.size() || before[i] != now[i]) {
            printf("%s\n", now[i].c_str());
        }
    }
    fflush(stdout);
}

// Follows _KIV_STATE until the display goes. kiv gone for a while (a restart) is waited for.
int watch(Display *d) {
    Atom prop = XInternAtom(d, "_KIV_STATE", False);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    auto s = rootstring(d, prop);
    if (!s) {
        fail(nokiv(d));
    }
    std::vector<std::string> shown = lines(*s);
    printchanged({}, shown);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != PropertyNotify || ev.xproperty.atom != prop ||
            ev.xproperty.state != PropertyNewValue) {
            continue;
        }
        if (auto now = rootstring(d, prop)) {
            std::vector<std::string> v = lines(*now);
            printchanged(shown, v);
            shown = std::move(v);
        }
    }
}

// The number of a command: decimal, 0x hexadecimal or 0 octal, in 32 bits.
long number(const char *s) {
    char *end;
    errno = 0;
    long long n = strtoll(s, &end, 0);
    if (!*s || *end || errno || n < INT32_MIN || n > static_cast<long long>(UINT32_MAX)) {
        fail(std::string("not a number: ") + s);
    }
    // the message's longs carry 32 bits: a mask above INT32_MAX goes as its two's complement
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(n)));
}

int command(Display *d, const char *name, const char *arg) {
    auto list = rootstring(d, XInternAtom(d, "_KIV_COMMANDS", False));
    if (!list) {
        fail(nokiv(d));
    }
    bool known = false;
    std::string names;
    for (std::string_view v(*list); !v.empty();) {
        std::string_view one = v.substr(0, v.find('\0'));
        known |= one == name;
        names += (names.empty() ? "" : ", ") + std::string(one);
        v.remove_prefix(std::min(v.size(), one.size() + 1));
    }
    if (!known) {
        fail(std::string("kiv takes no command '") + name + "' (it takes " + names + ")");
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = DefaultRootWindow(d);
    ev.xclient.message_type = XInternAtom(d, "_KIV_COMMAND", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, name, False));
    ev.xclient.data.l[1] = arg ? number(arg) : 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XSync(d, False);
    return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 2 || argc > 3 || !*argv[1] || argv[1][0] == '-') {
        if (argc == 2 && (!strcmp(argv[1], "-v") || !strcmp(argv[1], "--version"))) {
            puts(VERSION);
            return 0;
        }
        fail(usage);
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fail("cannot open display");
    }
    std::string_view what = argv[1];
    if ((what == "state" || what == "watch") && argc == 2) {
        return what == "state" ? state(d) : watch(d);
    }
    if (what == "state" || what == "watch") {
        fail(usage);
    }
    int status = command(d, argv[1], argc == 3 ? argv[2] : nullptr);
    XCloseDisplay(d);
    return status;
}
