// Tag and monitor commands.
#include "tags.h"

#include "focus.h"
#include "geom.h"
#include "layout.h"
#include "model.h"
#include "states.h"

// Commands that change which tags selmon shows, which tags its selected window bears, and which
// monitor holds a window. Each monitor keeps its views in tagset, with seltags picking the slot on
// show; view flips to the other slot and overwrites it only when the mask is nonzero. A change
// ends with focus(nullptr) and then arrange, while reveal, which goes through view only for a
// hidden window, focuses that window and restacks.
void view(const Arg *arg) {
    unsigned int t = arg->ui & TAGMASK;
    if (t == selmon->tagset[selmon->seltags]) {
        return;
    }
    selmon->seltags ^= 1;  // toggle sel tagset
    // From slots {1, 4} with seltags 0, mask 2 gives {1, 2} and shows 2; a zero mask then flips
    // back to 1.
    if (t) {
        selmon->tagset[selmon->seltags] = t;
    }
    focus(nullptr);
    arrange(selmon);
}

void toggleview(const Arg *arg) {
    unsigned int newtagset = selmon->tagset[selmon->seltags] ^ (arg->ui & TAGMASK);
    // Toggling off the last tag in view is dropped: 5 ^ 4 stores 1, but 4 ^ 4 is 0 and changes
    // nothing.
    if (newtagset) {
        selmon->tagset[selmon->seltags] = newtagset;
        focus(nullptr);
        arrange(selmon);
    }
}

void tag(const Arg *arg) {
    if (selmon->sel && arg->ui & TAGMASK) {
        selmon->sel->tags = arg->ui & TAGMASK;
        marktags();
        focus(nullptr);
        arrange(selmon);
    }
}

void toggletag(const Arg *arg) {
    if (!selmon->sel) {
        return;
    }
    unsigned int newtags = selmon->sel->tags ^ (arg->ui & TAGMASK);
    if (newtags) {
        selmon->sel->tags = newtags;
        marktags();
        focus(nullptr);
        arrange(selmon);
    }
}

void tagmon(const Arg *arg) {
    if (!selmon->sel || !mons->next) {
        return;
    }
    sendmon(selmon->sel, dirtomon(arg->i));
}

void sendmon(Client *c, Monitor *m) {
    if (c->mon == m) {
        return;
    }
    // These three run while c->mon still names the old monitor; attach and attachstack run once it
    // names the new one.
    unfocus(c, 1);
    detach(c);
    detachstack(c);
    c->mon = m;
    c->tags = m->tagset[m->seltags];  // assign tags of target monitor
    attach(c);
    attachstack(c);
    if (c->isfullscreen) {
        placefullscreen(c);  // covers its new monitor, not the old one
    }
    focus(nullptr);
    arrange(nullptr);
}

void reveal(Client *c) {
    unminimize(c);
    // view acts on selmon, so c's monitor has to be selected before c's tags can be viewed.
    if (c->mon != selmon) {
        unfocus(selmon->sel, 0);
        selmon = c->mon;
    }
    if (!ISVISIBLE(c)) {
        Arg a = {.ui = c->tags};
        view(&a);
    }
    focus(c);
    restack(selmon);
}

void restoreminimized(const Arg *) {
    if (Client *u = latest(&Client::isminimized, &Client::minimizedorder)) {
        reveal(u);
    }
}

void focusurgent(const Arg *) {
    if (Client *u = latest(&Client::isurgent, &Client::urgentorder)) {
        reveal(u);
    }
}
