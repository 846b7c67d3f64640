// Client and monitor records: lookups and list operations.
#pragma once

#include <span>
#include <vector>

#include "kiv.h"

Monitor *createmon();
void cleanupmon(Monitor *mon);
void attach(Client *c);
void attachafter(Client *c, Client *prev);  // prev none: at the head
void attachstack(Client *c);
void detach(Client *c);
void detachstack(Client *c);
// The list at *head linked anew in this order (the clients it had), through next and prev.
void relink(Client **head, Client *Client::*next, Client *Client::*prev,
            std::span<Client *const> order);
// The client lists are about to change: a _NET_CLIENT_LIST that is to be written with their
// order as it was (pending.clientorder) takes it now.
void takeclientorder();
Client *nexttiled(Client *c);
// A client that left the view of its monitor is no other monitor's selection any more.
void leaveselection(Client *c);
// The client with the flag set that had it set last, by its order; none when no client has it.
Client *latest(int Client::*flag, unsigned long Client::*order);
Client *wintoclient(Window w);
size_t clientcount();  // the clients attached, on every monitor
// Whether c is f's: a transient of it (or of one of its transients), or of its window group.
bool belongsto(const Client *c, const Client *f);
// The windows, groups and leaders of some clients, sorted: whether another client belongs to
// any of them is then a few searches, not a test against each.
struct Owners {
    std::vector<Window> wins, groups, leaders;
};
void ownersof(std::span<const Client *const> clients, Owners *o);
// Whether c, none of o's clients, belongs to one of them (as belongsto).
bool belongstoany(const Client *c, const Owners &o);
// The clients whose records were written since the flush last took them, each once, in the
// order first marked: what the flush compares with what the server was told is theirs alone.
void markchanged(Client *c);
// As markchanged, for a change that leaves every window in its layer: the focus or the
// urgency moved.
void markinlayer(Client *c);
bool anychanged();  // any marked since
std::vector<Client *> takechanged();
// A count that moves whenever a client is marked changed, attached or detached: what is
// computed from the records alone stays valid while it stays.
unsigned long recordsgeneration();
// The last client detached, as it was then; a count of the detaches; and one that moves
// whenever the records change otherwise, or a detach may change the layer of other windows
// (with floatabove, one of a shown fullscreen window's own, or one others are transient for).
// While the last stays, the records differ from before the detaches only by the clients gone.
struct Detached {
    Window win;
    const Monitor *mon;
};
Detached lastdetached();
unsigned long detachesgeneration();
unsigned long othersgeneration();
// Which tags hold clients, and urgent ones, may have changed: a client's tags, urgency or
// monitor were written, or a client was attached or detached. marktags moves the count that
// tagsgeneration gives; what is computed from the tags of the clients stays valid while it
// stays.
void marktags();
unsigned long tagsgeneration();
std::vector<Window> clientwindows();  // every client's window, in order of their ids
Monitor *wintomon(Window w);
Monitor *recttomon(int x, int y, int w, int h);
Monitor *dirtomon(int dir);
int getrootptr(int *x, int *y);
