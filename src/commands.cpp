// Client and process commands.
#include "commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "queue.h"
#include "xutil.h"

void zoom(const Arg *) {
    Client *c = selmon->sel;
    if (!selmon->lt[selmon->sellt]->arrange || !c || c->isfloating) {
        return;
    }
    if (c == nexttiled(selmon->clients) && !(c = nexttiled(c->next))) {
        return;
    }
    detach(c);
    attach(c);
    focus(c);
    arrange(c->mon);
}

void killclient(const Arg *) {
    if (selmon->sel) {
        closeclient(selmon->sel);
    }
}

void closeclient(Client *c) {
    // a window reported destroyed may have lent its id to another client's window already:
    // asking it to close, or killing its client, would reach that one
    if (destroyqueued(c->win)) {
        return;
    }
    if (!send_clientmessage(c, wmatom[WMDelete])) {
        ServerGrab grab;
        XSetCloseDownMode(dpy, DestroyAll);
        XKillClient(dpy, c->win);
    }
}

void togglefloating(const Arg *) {
    if (selmon->sel) {
        flipfloating(selmon->sel);
    }
}

void flipfloating(Client *c) {
    if (c->isfullscreen) {  // no support for fullscreen windows
        return;
    }
    c->isfloating = !c->isfloating || c->isfixed;
    if (c->isfloating) {
        resize(c, c->x, c->y, c->w, c->h, 0);
    }
    arrange(c->mon);
}

void spawn(const Arg *arg) {
    auto argv = static_cast<const char *const *>(arg->v);
    if (argv == qpickcmd) {
        snprintf(qpickmon, sizeof qpickmon, "%d", selmon->num);
    }
    if (fork() == 0) {
        if (dpy) {
            close(ConnectionNumber(dpy));
        }
        setsid();
        execvp(argv[0], const_cast<char *const *>(argv));
        fprintf(stderr, "kiv: execvp %s", argv[0]);
        perror(" failed");
        _exit(0);
    }
}
