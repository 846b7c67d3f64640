// Tag and monitor commands: view, toggleview, tag, toggletag, tagmon and sendmon.
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include "harness.h"  // first: GoogleTest before Xlib

#include <X11/keysym.h>

#include "focus.h"
#include "kiv.h"
#include "model.h"
#include "tags.h"

namespace {

Arg ui(unsigned int v) {
    return Arg{.ui = v};
}

struct TagSets {
    unsigned int shown, previous;
    bool operator==(const TagSets &) const = default;
};
std::ostream &operator<<(std::ostream &os, const TagSets &t) {
    return os << std::hex << "{shown 0x" << t.shown << ", previous 0x" << t.previous << "}";
}

TagSets tagsets(const Monitor *m) {
    return {m->tagset[m->seltags], m->tagset[m->seltags ^ 1]};
}

struct TagsTest : KivFixture {};

// One step of a table: a key stroke through kiv's bindings, and the tag sets after it.
struct ViewStep {
    unsigned int mods;
    KeySym key;
    TagSets after;
};

TEST_F(TagsTest, ViewThroughKeysFollowsTheTable) {
    const ViewStep steps[] = {
        {Mod1Mask, XK_1, {0x1, 0x1}},                  // the shown set: nothing changes
        {Mod1Mask, XK_2, {0x2, 0x1}},                  // show tag 2, remember tag 1
        {Mod1Mask, XK_Tab, {0x1, 0x2}},                // back to tag 1
        {Mod1Mask, XK_Tab, {0x2, 0x1}},                // and to tag 2 again
        {Mod1Mask, XK_0, {0x1ff, 0x2}},                // every tag
        {Mod1Mask, XK_Tab, {0x2, 0x1ff}},              // and back
        {Mod1Mask | ControlMask, XK_3, {0x6, 0x1ff}},  // toggleview adds in place
        {Mod1Mask | ControlMask, XK_3, {0x2, 0x1ff}},  // and removes again
        {Mod1Mask | ControlMask, XK_2, {0x2, 0x1ff}},  // refused: would empty the set
        {Mod1Mask, XK_Tab, {0x1ff, 0x2}},              // the set before the last view
    };
    for (const ViewStep &s : steps) {
        presskey(cdpy, s.mods, s.key);
        drain();
        EXPECT_EQ(tagsets(selmon), s.after) << "after key " << XKeysymToString(s.key);
    }
}

TEST_F(TagsTest, ViewMasksAreCutToTheNineTags) {
    Arg two = ui(0x2), above = ui(0x200), all = ui(~0u);
    view(&two);
    view(&above);  // no bit of the nine: like view(0), back to the previous set
    EXPECT_EQ(tagsets(selmon), (TagSets{0x1, 0x2}));
    view(&all);
    EXPECT_EQ(tagsets(selmon), (TagSets{0x1ff, 0x1}));
}

TEST_F(TagsTest, ViewOfTheShownSetTouchesNothing) {
    TestWindow w(cdpy);
    w.map();
    drain();
    Arg two = ui(0x2), one = ui(0x1);
    view(&two);
    view(&one);
    unsigned int seltags = selmon->seltags;
    view(&one);
    EXPECT_EQ(selmon->seltags, seltags);
    EXPECT_EQ(tagsets(selmon), (TagSets{0x1, 0x2}));
}

TEST_F(TagsTest, TaggingAwayHidesTheClientAndPassesTheFocusOn) {
    TestWindow a(cdpy), b(cdpy);
    a.map();
    Client *cb = adopt(b);
    ASSERT_EQ(selmon->sel, cb);

    presskey(cdpy, Mod1Mask | ShiftMask, XK_2);  // tag: b goes to tag 2 only
    drain();
    EXPECT_EQ(cb->tags, 0x2u);
    EXPECT_EQ(selmon->sel, wintoclient(a.win));
    EXPECT_EQ(inputfocus(cdpy), a.win);
    Rect g = rootgeom(cdpy, b.win);
    EXPECT_EQ(g.x, -2 * g.w);
    EXPECT_EQ(g.y, cb->y);
    EXPECT_GE(cb->x, 0) << "the recorded position stays";

    presskey(cdpy, Mod1Mask, XK_2);
    drain();
    EXPECT_EQ(rootgeom(cdpy, b.win).x, cb->x);
    EXPECT_EQ(selmon->sel, cb);
}

TEST_F(TagsTest, TagAndToggletagRefuseToLeaveNoTag) {
    TestWindow w(cdpy);
    Client *c = adopt(w);
    Arg none = ui(0), above = ui(0x400), one = ui(0x1), three = ui(0x4), all = ui(~0u);

    tag(&none);
    tag(&above);
    EXPECT_EQ(c->tags, 0x1u);
    toggletag(&one);  // would remove the last tag
    EXPECT_EQ(c->tags, 0x1u);
    toggletag(&three);
    EXPECT_EQ(c->tags, 0x5u);
    toggletag(&three);
    EXPECT_EQ(c->tags, 0x1u);
    tag(&all);
    EXPECT_EQ(c->tags, 0x1ffu);
    Arg five = ui(0x10);
    view(&five);
    EXPECT_EQ(selmon->sel, c) << "a client on every tag stays visible";
}

TEST_F(TagsTest, CommandsWithoutASelectedClientDoNothing) {
    Arg two = ui(0x2), next = {.i = +1};
    tag(&two);
    toggletag(&two);
    tagmon(&next);
    EXPECT_EQ(selmon->sel, nullptr);
    EXPECT_EQ(tagsets(selmon), (TagSets{0x1, 0x1}));
}

struct TagmonTest : KivFixture {
    TagmonTest() { screens = {{0, 0, 640, 480}, {0, 0, 640, 480}, {0, 0, 640, 480}}; }

    Monitor *monitor(int num) {
        Monitor *m = mons;
        while (m && m->num != num) {
            m = m->next;
        }
        return m;
    }
};

TEST_F(TagmonTest, ClientMovesToTheTargetAndTheFocusStaysBehind) {
    Monitor *m0 = monitor(0), *m1 = monitor(1), *m2 = monitor(2);
    ASSERT_TRUE(m0 && m1 && m2);
    selmon = m1;  // monitor 1 shows tag 3
    Arg three = ui(0x4);
    view(&three);
    selmon = m0;
    TestWindow a(cdpy), b(cdpy);
    a.map();
    b.map();
    drain();
    Client *ca = wintoclient(a.win), *cb = wintoclient(b.win);
    ASSERT_EQ(ca->mon, m0);
    ASSERT_EQ(m0->sel, cb);

    Arg prev = {.i = -1}, next = {.i = +1};
    tagmon(&next);
    drain();
    EXPECT_EQ(cb->mon, m1);
    EXPECT_EQ(cb->tags, 0x4u);
    EXPECT_EQ(m1->clients, cb);
    EXPECT_EQ(m1->stack, cb);
    EXPECT_EQ(m1->sel, nullptr) << "the target's selection is not changed";
    EXPECT_EQ(selmon, m0);
    EXPECT_EQ(m0->sel, ca);
    EXPECT_EQ(inputfocus(cdpy), a.win);
    Rect g = rootgeom(cdpy, b.win);
    EXPECT_EQ(g.x, m1->wx) << "tiled and visible on the target at once";

    // from the first monitor, -1 wraps to the last; the last client leaves the focus on the root
    tagmon(&prev);
    drain();
    EXPECT_EQ(ca->mon, m2);
    EXPECT_EQ(ca->tags, m2->tagset[m2->seltags]);
    EXPECT_EQ(m0->sel, nullptr);
    EXPECT_EQ(inputfocus(cdpy), DefaultRootWindow(cdpy));
    EXPECT_EQ(activewindow(cdpy), static_cast<Window>(None));
}

struct TwoMonitorTagmonTest : KivFixture {
    TwoMonitorTagmonTest() { screens = {{0, 0, 640, 480}, {0, 0, 640, 480}}; }
};

TEST_F(TwoMonitorTagmonTest, BothDirectionsReachTheOtherMonitor) {
    Monitor *first = mons, *second = mons->next;
    selmon = first;
    TestWindow a(cdpy);
    Client *c = adopt(a);
    Arg next = {.i = +1}, prev = {.i = -1};
    tagmon(&prev);
    EXPECT_EQ(c->mon, second);
    selmon = first;
    sendmon(c, first);
    focus(c);
    tagmon(&next);
    EXPECT_EQ(c->mon, second);
}

TEST_F(TagsTest, TagmonWithOneMonitorDoesNothing) {
    TestWindow a(cdpy);
    Client *c = adopt(a);
    Arg next = {.i = +1};
    tagmon(&next);
    EXPECT_EQ(c->mon, mons);
    EXPECT_EQ(selmon->sel, c);
}

}  // namespace
