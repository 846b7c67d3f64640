// Start-up, event loop and shutdown; the X error policy and child reaping.
#pragma once

#include <X11/Xlib.h>

#include <array>

// Everything main does, in order, so that tests can run the same steps.
void parseargs(int argc, char *argv[]);
void openconnection();  // locale, XOpenDisplay, the other-WM check
void checkotherwm();
void setup();
void scan();
void run();
void cleanup();

void dispatch(XEvent *ev);  // one event through the handler table
void idle();                // what run does once every event read is served
using Handler = void (*)(XEvent *);
extern const std::array<Handler, LASTEvent> handler;

int xerror(Display *dpy, XErrorEvent *ee);
int xerrordummy(Display *dpy, XErrorEvent *ee);
int xerrorstart(Display *dpy, XErrorEvent *ee);
void sigchld(int unused);

union Arg;
void quit(const Arg *arg);
