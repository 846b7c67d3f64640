// Client and monitor records: lookups and list operations.
#pragma once

#include <utility>
#include <vector>

#include "kiv.h"

Monitor *createmon();
void cleanupmon(Monitor *mon);
void attach(Client *c);
void attachafter(Client *c, Client *prev);  // prev none: at the head
void attachstack(Client *c);
void detach(Client *c);
void detachstack(Client *c);
Client *nexttiled(Client *c);
Client *wintoclient(Window w);
std::vector<Window> clientwindows();  // every client's window, in order of their ids
Monitor *wintomon(Window w);
Monitor *recttomon(int x, int y, int w, int h);
Monitor *dirtomon(int dir);
int getrootptr(int *x, int *y);

// A stacking order of windows, bottom first: the requests of the same names, carried out on it.
bool orderhas(std::vector<Window> &order, Window w);
void orderremove(std::vector<Window> &order, Window w);
void orderraise(std::vector<Window> &order, Window w);
void orderlower(std::vector<Window> &order, Window w);
void orderabove(std::vector<Window> &order, Window w, Window sibling);  // None: the bottom
void orderbelow(std::vector<Window> &order, Window w, Window sibling);
void orderchain(std::vector<Window> &order, const std::vector<Window> &wins);
void orderlayers(std::vector<Window> &order, std::vector<std::pair<Window, signed char>> layer);
// Notes a step of the stacking order wanted; the order with every step noted replayed.
void stackstep(StackStep step);
void replaystep(std::vector<Window> &order, const StackStep &s);
std::vector<Window> wantedstacking();
