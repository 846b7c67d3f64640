// Start-up, event loop and shutdown; the X error policy and child reaping.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <functional>
#include <span>

#include "actions.h"

// Everything main does, in order, so that tests can run the same steps.
void parseargs(int argc, char *argv[]);
void openconnection();  // locale, XOpenDisplay, the other-WM check
void checkotherwm();
void setup();
void scan();
void run();
// Waits until the server sends an event, or until an error it sent leaves kiv something to
// send again (an error is no event).
void idle();
void cleanup();

// The event loop, in three steps: read an event, serve it, and once nothing is left to read,
// flush what the events served decided (defer.cpp). One turn serves every event that Xlib has
// read (each shown to `seen` first), then flushes; whether there was any.
void dispatch(XEvent *ev);  // serves one event: observed, then through the handler table
bool turn(const std::function<void(const XEvent &)> &seen = {});
using Handler = void (*)(XEvent *);
extern const std::array<Handler, LASTEvent> handler;

// Errors from a request the server refused; xerror lets BadWindow from any request and these
// request/error pairs pass (expected races), and exits on every other error.
struct ErrorPair {
    unsigned char request, error;
};
extern const std::span<const ErrorPair> expectederrors;
int xerror(Display *dpy, XErrorEvent *ee);
int xerrordummy(Display *dpy, XErrorEvent *ee);
int xerrorstart(Display *dpy, XErrorEvent *ee);
void sigchld(int unused);
