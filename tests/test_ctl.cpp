// Control from scripts: _KIV_STATE as the flush writes it, the _KIV_COMMAND messages kiv runs
// and those it ignores, and kivc against a real kiv.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "config.h"
#include "ctl.h"
#include "kiv.h"
#include "model.h"
#include "tags.h"
#include "wm.h"

namespace {

// Runs kiv in the test's process with ctl switched on and three windows adopted, then drives it
// from outside as a script would: send() posts a message to the root window and drains, and
// state() reads back the property kiv wrote. The constructor holds back the start in KivFixture's
// SetUp, because ctl has to be set before startkiv(). The later fixtures build on this one and set
// their options ahead of its SetUp for the same reason.
struct Ctl : KivFixture {
    // The value ctl gets. A derived fixture changes it in its constructor, which runs before SetUp
    // reads it.
    int on = 1;
    Ctl() { startinsetup = false; }
    void SetUp() override {
        KivFixture::SetUp();
        // A fatal failure in the base's SetUp returns from that function alone, so it has to be
        // looked for here before going on.
        ASSERT_FALSE(HasFatalFailure());
        warppointer(cdpy, 1279, 799);
        ctl = on;
        startkiv();
        // Has to come after startkiv(), or kiv's handler would be put in place over it.
        signal(SIGCHLD, SIG_DFL);  // kivc's exit status is the test's to reap, not kiv's handler
        // The newest window heads the list and is selected, so windows[2] is the selection at the
        // start and windows[0] is last in the list.
        for (int i = 0; i < 3; i++) {
            adopt(windows.make());
        }
    }
    void TearDown() override {
        KivFixture::TearDown();
        // Reset after the base's TearDown, so kiv still ends with the setting it ran with and the
        // next test of this process starts with ctl off.
        ctl = 0;
    }
    // A _KIV_COMMAND message as kivc sends it, then drained.
    void send(const char *name, long n, int format = 32, Window to = None) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        // to changes just the window named inside the event. The event is sent to the root either
        // way, so kiv receives it and has to tell the two apart by this field.
        ev.xclient.window = to ? to : DefaultRootWindow(cdpy);
        ev.xclient.message_type = atom(cdpy, "_KIV_COMMAND");
        ev.xclient.format = format;
        // The command travels as the atom of its name, with its number in the next slot.
        ev.xclient.data.l[0] = static_cast<long>(atom(cdpy, name));
        ev.xclient.data.l[1] = n;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSync(cdpy, False);
        drain();
    }
    std::string state() {
        auto p = getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_STATE");
        // A missing property reads as an empty string, so tests can search the result without a
        // check.
        return p ? p->bytes : "";
    }
};

// What a script can see change, as one summary of the records.
struct Seen {
    unsigned int view;
    // Rounding to an integer makes == dependable: a float 0.55 times 1000 may come out slightly
    // off 550, and lround gives 550 all the same.
    long mfact;  // in thousandths
    int nmaster;
    const Layout *layout;
    Client *sel;
    unsigned int seltags;
    // Compares all the members, so a field added here is checked in the command cases at once.
    bool operator==(const Seen &o) const = default;
};
Seen seen() {
    // tagset holds two views and seltags picks the one shown; lt and sellt work alike for the
    // layout. With no selection the tags are given as 0.
    return {selmon->tagset[selmon->seltags],
            std::lround(selmon->mfact * 1000),
            selmon->nmaster,
            selmon->lt[selmon->sellt],
            selmon->sel,
            selmon->sel ? selmon->sel->tags : 0};
}

struct CommandCase {
    const char *what;
    const char *name;
    long n;
    int format;
    // False addresses the message to a client's window instead.
    bool toroot;
    // the change the command makes to the records as they are at the start, or none
    void (*expect)(Seen &s, Client *head);
};

// The start is view 1, mfact 0.55, nmaster 1, layouts[0] and the head selected. Tags are bit
// masks: toggleview 2 turns 1 into 3. setmfact counts in thousandths, as a step when small and as
// a value from 1000 on: -50 gives 550 - 50 = 500, and 1700 gives 700. A null function stands for a
// message that must leave everything as it was.
const CommandCase commandcases[] = {
    {"view a tag", "view", 4, 32, true,
     [](Seen &s, Client *) {
         s.view = 4;  // an empty one: nothing is selected there
         s.sel = nullptr;
         s.seltags = 0;
     }},
    {"view every tag", "view", 0x1ff, 32, true, [](Seen &s, Client *) { s.view = 0x1ff; }},
    {"toggleview", "toggleview", 2, 32, true, [](Seen &s, Client *) { s.view = 3; }},
    {"tag the selected window", "tag", 0x100, 32, true,
     [](Seen &s, Client *h) {
         // Tag 0x100 is outside view 1, so the moved window disappears from view and the focus has
         // to go elsewhere.
         s.sel = h->next;  // the selection goes down the stack (next in focus order)
         s.seltags = s.sel->tags;
     }},
    {"mfact less", "setmfact", -50, 32, true, [](Seen &s, Client *) { s.mfact = 500; }},
    {"mfact set", "setmfact", 1700, 32, true, [](Seen &s, Client *) { s.mfact = 700; }},
    {"nmaster more", "incnmaster", 1, 32, true, [](Seen &s, Client *) { s.nmaster = 2; }},
    {"monocle", "setlayout", 2, 32, true, [](Seen &s, Client *) { s.layout = &layouts[2]; }},
    {"the layout before", "setlayout", -1, 32, true,
     [](Seen &s, Client *) { s.layout = &layouts[1]; }},
    {"focus next", "focusstack", 1, 32, true, [](Seen &s, Client *h) { s.sel = h->next; }},
    // ignored: out of range, not kiv's to run, not to the root, not of format 32
    {"a layout that is not", "setlayout", 3, 32, true, nullptr},
    {"mfact out of range", "setmfact", 5000, 32, true, nullptr},
    {"a step of 0", "focusstack", 0, 32, true, nullptr},
    {"a step too long", "incnmaster", 100000, 32, true, nullptr},
    {"spawn is not in the table", "spawn", 0, 32, true, nullptr},
    {"quit is not in the table", "quit", 0, 32, true, nullptr},
    {"killclient is not in the table", "killclient", 0, 32, true, nullptr},
    {"a name kiv does not know", "nosuchcommand", 4, 32, true, nullptr},
    {"to a client window", "view", 4, 32, false, nullptr},
    {"format 8", "view", 4, 8, true, nullptr},
    {"format 16", "view", 4, 16, true, nullptr},
};

struct CtlCommands : Ctl, ::testing::WithParamInterface<CommandCase> {};

TEST_P(CtlCommands, RunsWhatTheTableHasAndIgnoresTheRest) {
    const CommandCase &k = GetParam();
    Client *head = selmon->clients;
    // The cases name their result by head and head->next, which holds only if the head is selected
    // at the start.
    ASSERT_EQ(selmon->sel, head);
    // The snapshot is taken before the message and changed by the case alone, so fields the case
    // leaves out are checked to have stayed the same.
    Seen want = seen();
    if (k.expect) {
        k.expect(want, head);
    }
    send(k.name, k.n, k.format, k.toroot ? None : windows[0].win);
    EXPECT_EQ(seen(), want);
    // Together with running, this shows that the refused quit and killclient had no effect.
    EXPECT_EQ(clientlist(cdpy).size(), 3u) << "no window closed";
    EXPECT_TRUE(running);
}

INSTANTIATE_TEST_SUITE_P(Ctl, CtlCommands, ::testing::ValuesIn(commandcases),
                         [](const ::testing::TestParamInfo<CommandCase> &p) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "mfact less" becomes mfact_less. Two texts that differ
                             // just in their punctuation would clash.
                             std::string s = p.param.what;
                             for (char &ch : s) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char may have.
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return s;
                         });

TEST_F(Ctl, StateIsALineForEachMonitorWrittenOnlyWhenItChanges) {
    Window sel = selmon->sel->win;
    char want[200];
    // The whole property is compared, so the order of the fields, the three hex digits of the
    // masks and the missing newline at the end all count.
    snprintf(want, sizeof want,
             "0 selected tags=0x001 occupied=0x001 urgent=0x000 layout=[]= mfact=0.55 nmaster=1 "
             "focused=0x%lx",
             sel);
    EXPECT_EQ(state(), want);
    auto names = getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_COMMANDS");
    ASSERT_TRUE(names);
    // Names end in a null byte: 4 + 1 + 10 + 1 = 16. The length is given because a string built
    // from the literal alone would stop after "view".
    EXPECT_EQ(names->bytes.substr(0, 16), std::string("view\0toggleview\0", 16));

    XSelectInput(cdpy, DefaultRootWindow(cdpy), PropertyChangeMask);
    Atom prop = atom(cdpy, "_KIV_STATE");
    auto writes = [&] {
        XSync(cdpy, False);
        int n = 0;
        XEvent ev;
        // Takes the matching events off the queue, so each call counts what has come since the
        // last one.
        while (XCheckTypedWindowEvent(cdpy, DefaultRootWindow(cdpy), PropertyNotify, &ev)) {
            n += ev.xproperty.atom == prop;
        }
        return n;
    };
    // Drops what was queued up to now, so that the counts start from zero.
    writes();
    send("view", 1);  // what is in view already: nothing changes
    EXPECT_EQ(writes(), 0);
    // Tag 4 moves the selected window out of view 1, which changes occupied to 0x005 and the
    // focus. Then mfact becomes 0.555, and view 5 shows both tags again: three changed lines,
    // three writes.
    send("tag", 4);
    send("setmfact", 1555);
    send("view", 5);
    EXPECT_EQ(writes(), 3) << "one write for each flush that changed it";
    snprintf(want, sizeof want,
             "0 selected tags=0x005 occupied=0x005 urgent=0x000 layout=[]= mfact=0.555 nmaster=1 "
             "focused=0x%lx",
             selmon->sel->win);
    EXPECT_EQ(state(), want);

    XWMHints h{};
    h.flags = XUrgencyHint;
    // windows[2] went to tag 4 above, so either window chosen here is still on tag 1 and the
    // urgent mask has to be 0x001.
    Window other = selmon->sel == wintoclient(windows[0].win) ? windows[1].win : windows[0].win;
    XSetWMHints(cdpy, other, &h);
    drain();
    EXPECT_NE(state().find("urgent=0x001"), std::string::npos) << state();
}

// What changes the tags a monitor's clients are on, or which of them are urgent, however it
// comes: the state then tells it as it is, and as the records count it anew.
struct CtlTags : Ctl {
    void SetUp() override {
        // Set first, since Ctl::SetUp starts kiv and adopts the windows.
        ewmhdesktops = states = floattypes = 1;
        Ctl::SetUp();
    }
    void TearDown() override {
        Ctl::TearDown();
        ewmhdesktops = states = floattypes = 0;
    }
    // Like send(), but about a given window and with any message type, as a client or a pager
    // would ask.
    void message(Window w, const char *type, long l0, long l1 = 0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(cdpy, type);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = l1;
        XSendEvent(cdpy, DefaultRootWindow(cdpy), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &ev);
        XSync(cdpy, False);
        drain();
    }
    void urgent(Window w, bool set) {
        // Replaces the window's hints as a whole, so flags of 0 take the urgency away.
        XWMHints h{};
        h.flags = set ? XUrgencyHint : 0;
        XSetWMHints(cdpy, w, &h);
        XSync(cdpy, False);
        drain();
    }
    // a window of the three that is not the selected one
    Window other() const {
        return selmon->sel == wintoclient(windows[0].win) ? windows[1].win : windows[0].win;
    }
};

struct TagsCase {
    const char *what;
    void (*run)(CtlTags &t);
    // Runs with the fixture as argument, since a function pointer can't carry captured state.
    const char *says;  // of the monitor's line
};

// occupied is the union of the tags of all three windows. The tag command with 4 leaves two on 1,
// giving 0x005. Desktops count from 0, so desktop 5 is bit 0x020 and, with the others on 0x001,
// gives 0x021. The text need not be the whole line, just a part found in it.
const TagsCase tagscases[] = {
    {"the tag command", [](CtlTags &t) { t.send("tag", 4); }, "occupied=0x005 urgent=0x000"},
    {"a tag toggled, in view still", [](CtlTags &t) { t.send("toggletag", 2); },
     "occupied=0x003 urgent=0x000"},
    {"sticky at the client's request",
     [](CtlTags &t) {
         // The 1 asks to add the state and 0 to remove it. Sticky puts the window on all nine
         // tags, 0x1ff.
         t.message(t.other(), "_NET_WM_STATE", 1,
                   static_cast<long>(atom(t.cdpy, "_NET_WM_STATE_STICKY")));
     },
     "occupied=0x1ff urgent=0x000"},
    {"sticky and back",
     [](CtlTags &t) {
         // Kept in a variable because the view changes the selection below, after which other()
         // could name a different window.
         Window w = t.other();
         long sticky = static_cast<long>(atom(t.cdpy, "_NET_WM_STATE_STICKY"));
         t.message(w, "_NET_WM_STATE", 1, sticky);
         t.send("view", 2);
         t.message(w, "_NET_WM_STATE", 0, sticky);  // back to its tag of before, out of view
     },
     "tags=0x002 occupied=0x001 urgent=0x000"},
    {"a desktop at a pager's request",
     [](CtlTags &t) { t.message(t.other(), "_NET_WM_DESKTOP", 5); }, "occupied=0x021 urgent=0x000"},
    {"urgency", [](CtlTags &t) { t.urgent(t.other(), true); }, "occupied=0x001 urgent=0x001"},
    {"urgency, then a tag",
     [](CtlTags &t) {
         Window w = t.other();
         t.urgent(w, true);
         // Desktop 2 is bit 0x004, and the urgent bit must move there with the window rather than
         // stay on 0x001.
         t.message(w, "_NET_WM_DESKTOP", 2);
     },
     "occupied=0x005 urgent=0x004"},
    {"urgency ended",
     [](CtlTags &t) {
         Window w = t.other();
         t.urgent(w, true);
         t.urgent(w, false);
     },
     "occupied=0x001 urgent=0x000"},
    {"the urgent window destroyed",
     [](CtlTags &t) {
         Window w = t.other();
         // Moves the window to a tag of its own, 0x008, so that a bit left behind in either mask
         // would show once it is gone.
         t.message(w, "_NET_WM_DESKTOP", 3);
         t.urgent(w, true);
         t.windows[static_cast<size_t>(t.windows.index(w))].destroy();
         XSync(t.cdpy, False);
         t.drain();
     },
     "occupied=0x001 urgent=0x000"},
    {"a notification by its type, once managed",
     [](CtlTags &t) {
         Window w = t.other();
         // Starts from a single tag so that the change of type has to bring 0x1ff, and not
         // something kept from when the window was adopted.
         t.message(w, "_NET_WM_DESKTOP", 3);
         Atom type = atom(t.cdpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
         XChangeProperty(t.cdpy, w, atom(t.cdpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                         PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
         XSync(t.cdpy, False);
         t.drain();
     },
     "occupied=0x1ff urgent=0x000"},
};

struct CtlTagChanges : CtlTags, ::testing::WithParamInterface<TagsCase> {};

TEST_P(CtlTagChanges, StateTellsTheTagsAsTheRecordsHaveThem) {
    const TagsCase &k = GetParam();
    // All cases need this start: an expected 0x001 or urgent=0x000 would prove little if the line
    // began otherwise.
    ASSERT_NE(state().find("occupied=0x001 urgent=0x000"), std::string::npos) << state();
    k.run(*this);
    EXPECT_NE(state().find(k.says), std::string::npos) << state();
    // The property must equal a state made now from the records, so a change that was recorded but
    // not written fails even where the part above matches.
    EXPECT_EQ(state(), ctlstate());
}

INSTANTIATE_TEST_SUITE_P(Ctl, CtlTagChanges, ::testing::ValuesIn(tagscases),
                         [](const ::testing::TestParamInfo<TagsCase> &p) {
                             std::string s = p.param.what;
                             for (char &ch : s) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return s;
                         });

// kiv's own writes of the desktops' properties and of the state do not come back to it as
// events to serve, while a client's change of what kiv reads still does.
TEST_F(CtlTags, OwnPropertiesComeBackAsNoEventsToServe) {
    std::vector<std::string> served;
    auto note = [&](const XEvent &ev) {
        // drain() hands over the events kiv gets to serve, and the names of the changed properties
        // are kept from them.
        if (ev.type == PropertyNotify) {
            served.push_back(atomname(cdpy, ev.xproperty.atom));
        }
    };
    presskey(cdpy, Mod1Mask, XK_2);  // every window hidden: each one's _NET_WM_STATE written
    drain(note);
    presskey(cdpy, Mod1Mask, XK_1);
    drain(note);
    // A round trip on kiv's own connection: events caused by its last writes are in by then, so
    // the final drain would show them.
    XSync(dpy, False);
    drain(note);
    EXPECT_NE(state().find("tags=0x001"), std::string::npos) << state();
    auto p = getprop(cdpy, windows[0].win, "_NET_WM_STATE");
    EXPECT_TRUE(p) << "written, and shown again";
    for (const char *own :
         {"_NET_WM_STATE", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP", "_NET_CLIENT_LIST_STACKING",
          "_NET_ACTIVE_WINDOW", "_KIV_STATE", "WM_STATE"}) {
        EXPECT_EQ(std::count(served.begin(), served.end(), own), 0) << own;
    }
    XStoreName(cdpy, windows[1].win, "a new title");
    XSync(cdpy, False);
    drain(note);
    // The counterpart to the zeros above: the same recorder does see a property that a client
    // changed, and sees it once.
    EXPECT_EQ(std::count(served.begin(), served.end(), "WM_NAME"), 1);
    EXPECT_STREQ(wintoclient(windows[1].win)->name, "a new title");
}

struct CtlOff : Ctl {
    // Runs after Ctl's constructor and before SetUp, so kiv starts with ctl at 0.
    CtlOff() { on = 0; }
};

TEST_F(CtlOff, PublishesNothingAndRunsNothing) {
    EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_STATE"));
    EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_COMMANDS"));
    send("view", 4);
    // The message is sent as in the other tests, and view 1 has to remain.
    EXPECT_EQ(selmon->tagset[selmon->seltags], 1u);
}

TEST_F(Ctl, QuitTakesThePropertiesAway) {
    cleanup();
    XSync(cdpy, False);
    EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_STATE"));
    EXPECT_FALSE(getprop(cdpy, DefaultRootWindow(cdpy), "_KIV_COMMANDS"));
}

// ---------------------------------------------------------------------------------------------
// kivc

struct Kivc {
    pid_t pid = -1;
    // Files instead of pipes: kivc can't block on a full pipe, and its output can be read while it
    // still runs. They are opened before the constructor's body hands them to the process.
    int outfd = anontempfile(), errfd = anontempfile(), status = -1;
    Kivc(const std::string &display, std::vector<std::string> args) {
        // The words of KIV_EMULATOR go in front of the binary, and the test's arguments come last.
        std::vector<std::string> argv = words(KIV_EMULATOR);
        argv.push_back(KIVC_BINARY);
        argv.insert(argv.end(), args.begin(), args.end());
        pid = spawnprocess(
            {.argv = argv, .setenv = {"DISPLAY=" + display}, .outfd = outfd, .errfd = errfd});
    }
    ~Kivc() {
        // Ends a process that would not stop by itself, such as a watch, before its files are
        // closed.
        endprocess(pid);
        close(outfd);
        close(errfd);
    }
    std::optional<int> wait() { return exitstatus(pid, &status, defaultbound); }
    std::string out() const { return readall(outfd); }
    std::string err() const { return readall(errfd); }
};

TEST_F(Ctl, KivcSendsACommandAndReadsTheState) {
    {
        Kivc c(server->display(), {"view", "4"});
        // An exit status of 0 says that the message was sent. kiv serves it in the drain below, as
        // it shares this process with the test.
        ASSERT_EQ(c.wait(), 0) << c.err();
    }
    drain();
    EXPECT_EQ(selmon->tagset[selmon->seltags], 4u);
    Kivc s(server->display(), {"state"});
    ASSERT_EQ(s.wait(), 0) << s.err();
    EXPECT_EQ(s.out().substr(0, 20), "0 selected tags=0x00");
    EXPECT_NE(s.out().find("tags=0x004"), std::string::npos) << s.out();
}

struct KivcError {
    std::vector<std::string> args;
    const char *says;
};

TEST_F(Ctl, KivcSaysWhatIsWrongAndFails) {
    const KivcError cases[] = {
        {{"spawn"}, "kivc: kiv takes no command 'spawn' (it takes view, toggleview,"},
        {{"view", "four"}, "kivc: not a number: four"},
        {{"view", "0x1ffffffff"}, "kivc: not a number: 0x1ffffffff"},
        {{}, "kivc: usage: kivc state | watch | COMMAND [ARG]"},
        {{"view", "1", "2"}, "kivc: usage:"},
        {{"state", "1"}, "kivc: usage:"},
    };
    for (const KivcError &k : cases) {
        Kivc c(server->display(), k.args);
        EXPECT_EQ(c.wait(), 1) << k.says;
        // Compares the beginning alone, so a text in the table may stop before the end of the
        // message.
        EXPECT_EQ(c.err().substr(0, strlen(k.says)), k.says);
    }
    // Ends kiv but leaves the server up, so kivc can connect and has to notice the missing
    // properties by itself.
    cleanup();  // no kiv any more: its properties are gone
    XSync(cdpy, False);
    for (std::vector<std::string> args : {std::vector<std::string>{"state"}, {"view", "1"}}) {
        Kivc c(server->display(), args);
        EXPECT_EQ(c.wait(), 1);
        EXPECT_EQ(c.err(), "kivc: no kiv with ctl on runs on display " + server->display() + "\n");
    }
}

// A reader that follows the state: kivc watch, while the user presses Mod+3 and Mod+m.
TEST_F(Ctl, KivcWatchFollowsTheKeys) {
    Kivc w(server->display(), {"watch"});
    // kivc writes from another process at its own pace, so its output is read again every 10 ms
    // until the part appears or the time is up.
    auto waitline = [&](const std::string &part) {
        for (auto end = std::chrono::steady_clock::now() + defaultbound;
             std::chrono::steady_clock::now() < end;) {
            if (w.out().find(part) != std::string::npos) {
                return true;
            }
            poll(nullptr, 0, 10);
        }
        return false;
    };
    // The first line must be there before a key is pressed. Otherwise watch might begin with the
    // changed state and the count of three below would not hold.
    ASSERT_TRUE(waitline("tags=0x001 ")) << w.out();
    presskey(cdpy, Mod1Mask, XK_3);
    drain();
    // The third tag is 0x004, while the windows stay on 0x001.
    EXPECT_TRUE(waitline("tags=0x004 occupied=0x001")) << w.out();
    presskey(cdpy, Mod1Mask, XK_m);
    drain();
    EXPECT_TRUE(waitline("layout=[M]")) << w.out();
    std::string out = w.out();
    // The line at the start, one for the view and one for the layout. A repeat of an unchanged
    // state would make it more.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "a line for each change:\n" << out;
}

}  // namespace
