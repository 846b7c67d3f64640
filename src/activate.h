// The activation of a client that a pager or a user's tool asks for, and a run of such requests
// waiting in the queue served together.
#pragma once

#include "kiv.h"

// Shows c as reveal does (tags.h). While an ActivationRun lives, the activations of clients of
// the selected monitor, when its clients are all tiled with one tag each, leave what every one
// of them would compute again to the run's end: the hiding and showing, the arrangement of a
// view tiled already in the run, and the stacking, whose chains are replayed on a copy of the
// order wanted and noted as the places they lead to. The focus, the focus stack and the views
// change at once, as each activation decides them.
void activate(Client *c);

// While one lives, the activations served are a run (the event loop opens one around the
// activations that wait in the queue one after another).
struct ActivationRun {
    ActivationRun();
    ~ActivationRun();
    ActivationRun(const ActivationRun &) = delete;
    ActivationRun &operator=(const ActivationRun &) = delete;
};
// The run's held work is done now, so that the records are as each activation in turn would
// have left them (before a flush, and before anything else is served).
void endactivations();
