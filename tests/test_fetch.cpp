// Tests of the batched reads: every parser against the Xlib call it replaces, on the same raw
// properties, and the replies that are errors or come after the window or property went.
#include "harness.h"
// kiv's headers after the harness: Xlib's None must not meet GoogleTest's.
#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "fetch.h"
#include "kiv.h"
#include "model.h"
#include "props.h"
#include "wm.h"
#include "xutil.h"

namespace {

// A property as a client may set it, well formed or not.
struct Raw {
    const char *prop, *type;
    int format;
    std::vector<long> items;  // format 16 and 32
    std::string bytes{};      // format 8
};

void setraw(Display *d, Window w, const Raw &r) {
    Atom p = atom(d, r.prop), t = atom(d, r.type);
    if (r.format == 8) {
        XChangeProperty(d, w, p, t, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(r.bytes.data()),
                        static_cast<int>(r.bytes.size()));
    } else if (r.format == 16) {
        std::vector<short> s(r.items.begin(), r.items.end());
        XChangeProperty(d, w, p, t, 16, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(s.data()),
                        static_cast<int>(s.size()));
    } else {
        XChangeProperty(d, w, p, t, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(r.items.data()),
                        static_cast<int>(r.items.size()));
    }
}

// What Xlib's text reading gives: XGetTextProperty, then the conversion of gettextprop.
int xlibtext(Window w, Atom a, char *text, unsigned int size) {
    text[0] = '\0';
    XTextProperty name{};
    if (!XGetTextProperty(dpy, w, &name, a) || !name.nitems) {
        if (name.value) {
            XFree(name.value);
        }
        return 0;
    }
    if (name.encoding == XA_STRING) {
        strncpy(text, reinterpret_cast<char *>(name.value), size - 1);
    } else {
        char **list = nullptr;
        int n = 0;
        if (XmbTextPropertyToTextList(dpy, &name, &list, &n) >= Success && n > 0 && *list) {
            strncpy(text, *list, size - 1);
        }
        if (list) {
            XFreeStringList(list);
        }
    }
    text[size - 1] = '\0';
    XFree(name.value);
    return 1;
}

// The first 32-bit item of a property read with XGetWindowProperty, or def.
long xlibfirst(Window w, Atom prop, Atom type, long length, long def) {
    Atom real;
    int format;
    unsigned long n, extra;
    unsigned char *p = nullptr;
    if (XGetWindowProperty(dpy, w, prop, 0L, length, False, type, &real, &format, &n, &extra, &p) !=
        Success) {
        return def;
    }
    XPtr<unsigned char> data(p);
    return p && n > 0 && format == 32 ? *reinterpret_cast<long *>(p) : def;
}

std::vector<long> fields(const XSizeHints &h) {
    return {h.flags,
            h.x,
            h.y,
            h.width,
            h.height,
            h.min_width,
            h.min_height,
            h.max_width,
            h.max_height,
            h.width_inc,
            h.height_inc,
            h.min_aspect.x,
            h.min_aspect.y,
            h.max_aspect.x,
            h.max_aspect.y,
            h.base_width,
            h.base_height,
            h.win_gravity};
}

std::vector<long> fields(const XWMHints &h) {
    return {h.flags,
            h.input,
            h.initial_state,
            static_cast<long>(h.icon_pixmap),
            static_cast<long>(h.icon_window),
            h.icon_x,
            h.icon_y,
            static_cast<long>(h.icon_mask),
            static_cast<long>(h.window_group)};
}

// Compares kiv's reading of r.prop on w with Xlib's.
void compare(Window w, const Raw &r) {
    std::string p = r.prop;
    if (p == "WM_NORMAL_HINTS") {
        XSizeHints x{}, k{};
        long supplied;
        Status xs = XGetWMNormalHints(dpy, w, &x, &supplied);
        bool ks = sizehints(getprop(w, PropNormalHints), &k);
        EXPECT_EQ(xs != 0, ks);
        if (xs && ks) {
            EXPECT_EQ(fields(x), fields(k));
        }
    } else if (p == "WM_HINTS") {
        XPtr<XWMHints> x(XGetWMHints(dpy, w));
        XWMHints k{};
        bool ks = wmhints(getprop(w, PropHints), &k);
        EXPECT_EQ(x != nullptr, ks);
        if (x && ks) {
            EXPECT_EQ(fields(*x), fields(k));
        }
    } else if (p == "WM_NAME" || p == "_NET_WM_NAME") {
        PropSlot slot = p == "WM_NAME" ? PropName : PropNetName;
        for (unsigned int size : {256u, 8u}) {
            char x[256], k[256];
            int xs = xlibtext(w, atom(dpy, r.prop), x, size);
            int ks = textprop(getprop(w, slot), k, size);
            EXPECT_EQ(xs, ks) << "size " << size;
            EXPECT_STREQ(x, k) << "size " << size;
            // gettextprop, which reads any property of any window, says the same
            EXPECT_EQ(gettextprop(w, atom(dpy, r.prop), k, size), xs);
            EXPECT_STREQ(x, k);
        }
    } else if (p == "WM_TRANSIENT_FOR") {
        Window x = 1, k = 1;
        Status xs = XGetTransientForHint(dpy, w, &x);
        bool ks = transientfor(getprop(w, PropTransient), &k);
        EXPECT_EQ(xs != 0, ks);
        EXPECT_EQ(x, k);
    } else if (p == "WM_CLASS") {
        XClassHint x{nullptr, nullptr};
        Status xs = XGetClassHint(dpy, w, &x);
        XPtr<char> xname(x.res_name), xclass(x.res_class);
        Property prop = getprop(w, PropClass);
        const char *kname = nullptr, *kclass = nullptr;
        bool ks = classhint(prop, &kname, &kclass);
        EXPECT_EQ(xs != 0, ks);
        if (xs && ks) {
            EXPECT_STREQ(x.res_name, kname);
            EXPECT_STREQ(x.res_class, kclass);
        }
    } else if (p == "WM_PROTOCOLS") {
        Atom *x = nullptr;
        int n = 0;
        Status xs = XGetWMProtocols(dpy, w, &x, &n);
        XPtr<Atom> owned(x);
        Property prop = getprop(w, PropProtocols);
        std::span<const Atom> k = protocols(prop);
        std::vector<Atom> xv(x, x + (xs ? n : 0)), kv(k.begin(), k.end());
        EXPECT_EQ(xv, kv);
    } else if (p == "_NET_WM_STATE" || p == "_NET_WM_WINDOW_TYPE") {
        PropSlot slot = p == "_NET_WM_STATE" ? PropNetState : PropNetType;
        long x = xlibfirst(w, atom(dpy, r.prop), XA_ATOM, 4, None);
        EXPECT_EQ(static_cast<Atom>(x), firstatom(getprop(w, slot)));
    } else if (p == "WM_STATE") {
        Atom s = atom(dpy, "WM_STATE");
        EXPECT_EQ(xlibfirst(w, s, s, 2, -1), wmstate(getprop(w, PropState)));
        EXPECT_EQ(xlibfirst(w, s, s, 2, -1), getstate(w));
    } else {
        ADD_FAILURE() << "no comparison for " << p;
    }
}

struct Reads : KivFixture {};

// Every parser reads what the Xlib call it replaces reads, well-formed or hostile, short or
// long, in every format (format-32 items are longs on every platform, sign-extended on 64-bit).
TEST_F(Reads, ParsersReadAsXlibDoes) {
    const long allsize = PPosition | PSize | PMinSize | PMaxSize | PResizeInc | PAspect |
                         PBaseSize | PWinGravity | USPosition | USSize;
    const long allwm = InputHint | StateHint | IconPixmapHint | IconWindowHint | IconPositionHint |
                       IconMaskHint | WindowGroupHint | XUrgencyHint;
    const std::vector<long> eighteen = {allsize, 1, 2, 3, 4, 10, 20, 100, 200,
                                        5,       6, 1, 2, 3, 4,  7,  8,   9};
    const Raw cases[] = {
        {"WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32, eighteen},
        {"WM_NORMAL_HINTS",
         "WM_SIZE_HINTS",
         32,
         {allsize, 1, 2, 3, 4, 10, 20, 100, 200, 5, 6, 1, 2, 3, 4}},  // the old form: no base size
        {"WM_NORMAL_HINTS",
         "WM_SIZE_HINTS",
         32,
         {allsize, 1, 2, 3, 4, 10, 20, 100, 200, 5, 6, 1, 2, 3}},
        {"WM_NORMAL_HINTS",
         "WM_SIZE_HINTS",
         32,
         {-1, -2, 0x7fffffff, -0x7fffffff - 1, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, -5, -6,
          -7, 99, 98}},
        {"WM_NORMAL_HINTS", "CARDINAL", 32, eighteen},
        {"WM_NORMAL_HINTS", "WM_SIZE_HINTS", 16, eighteen},
        {"WM_NORMAL_HINTS", "WM_SIZE_HINTS", 8, {}, std::string(72, 'x')},
        {"WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32, {}},
        {"WM_HINTS", "WM_HINTS", 32, {allwm, 0, 3, 0x400001, 0x400002, -5, 7, 0x400003, 0x400004}},
        {"WM_HINTS", "WM_HINTS", 32, {allwm, 2, 1, 0, 0, 0, 0, 0}},  // short: no window group
        {"WM_HINTS", "WM_HINTS", 32, {allwm, 1, 1, 0, 0, 0, 0}},
        {"WM_HINTS", "WM_HINTS", 32, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"WM_HINTS", "CARDINAL", 32, {allwm, 0, 3, 0, 0, 0, 0, 0, 0}},
        {"WM_HINTS", "WM_HINTS", 16, {allwm, 0, 3, 0, 0, 0, 0, 0, 0}},
        {"WM_NAME", "STRING", 8, {}, "plain"},
        {"WM_NAME", "STRING", 8, {}, std::string(300, 'x')},
        {"WM_NAME", "STRING", 8, {}, std::string("a\0b", 3)},
        {"WM_NAME", "STRING", 8, {}, ""},
        {"WM_NAME", "STRING", 32, {0x41424344, 0x45}},
        {"WM_NAME", "COMPOUND_TEXT", 8, {}, "caf\xe9"},
        {"WM_NAME", "CARDINAL", 8, {}, "abc"},
        {"_NET_WM_NAME",
         "UTF8_STRING",
         8,
         {},
         "gr\xc3\xbc\xc3\x9f"
         "e \xe2\x9c\x93"},
        {"_NET_WM_NAME", "UTF8_STRING", 8, {}, "\xff\xfe"},
        {"_NET_WM_NAME", "UTF8_STRING", 16, {0x4142, 0x43}},
        {"_NET_WM_NAME", "UTF8_STRING", 8, {}, ""},
        {"WM_TRANSIENT_FOR", "WINDOW", 32, {0x200001}},
        {"WM_TRANSIENT_FOR", "WINDOW", 32, {-0x7fffffff}},
        {"WM_TRANSIENT_FOR", "WINDOW", 32, {0x200001, 0x200002}},
        {"WM_TRANSIENT_FOR", "WINDOW", 32, {}},
        {"WM_TRANSIENT_FOR", "CARDINAL", 32, {0x200001}},
        {"WM_TRANSIENT_FOR", "WINDOW", 8, {}, "abcd"},
        {"WM_CLASS", "STRING", 8, {}, std::string("inst\0Class\0", 11)},
        {"WM_CLASS", "STRING", 8, {}, std::string("inst\0Class", 10)},
        {"WM_CLASS", "STRING", 8, {}, "onlyone"},
        {"WM_CLASS", "STRING", 8, {}, ""},
        {"WM_CLASS", "STRING", 8, {}, std::string("a\0b\0c\0", 6)},
        {"WM_CLASS", "STRING", 32, {0x41, 0x42}},
        {"WM_CLASS", "UTF8_STRING", 8, {}, std::string("inst\0Class\0", 11)},
        {"WM_PROTOCOLS", "ATOM", 32, {1, 2, 68}},
        {"WM_PROTOCOLS", "ATOM", 32, {}},
        {"WM_PROTOCOLS", "ATOM", 32, {-1}},
        {"WM_PROTOCOLS", "CARDINAL", 32, {1}},
        {"WM_PROTOCOLS", "ATOM", 8, {}, "abcd"},
        {"_NET_WM_STATE", "ATOM", 32, {5, 6}},
        {"_NET_WM_STATE", "ATOM", 32, {5, 6, 7, 8, 9, 10}},
        {"_NET_WM_STATE", "ATOM", 32, {}},
        {"_NET_WM_STATE", "ATOM", 16, {5}},
        {"_NET_WM_WINDOW_TYPE", "CARDINAL", 32, {5}},
        {"_NET_WM_WINDOW_TYPE", "ATOM", 32, {7}},
        {"WM_STATE", "WM_STATE", 32, {3, 0}},
        {"WM_STATE", "WM_STATE", 32, {1}},
        {"WM_STATE", "WM_STATE", 32, {-1, 0}},
        {"WM_STATE", "WM_STATE", 32, {}},
        {"WM_STATE", "WM_STATE", 8, {}, "ab"},
        {"WM_STATE", "CARDINAL", 32, {3, 0}},
    };
    TestWindow w(cdpy);
    for (const Raw &r : cases) {
        SCOPED_TRACE(std::string(r.prop) + " " + r.type + " format " + std::to_string(r.format) +
                     " items " + std::to_string(r.format == 8 ? r.bytes.size() : r.items.size()));
        setraw(cdpy, w.win, r);
        XSync(cdpy, False);
        compare(w.win, r);
        XDeleteProperty(cdpy, w.win, atom(cdpy, r.prop));
        XSync(cdpy, False);
        compare(w.win, r);  // absent
    }
}

// The attributes from the batch are those of XGetWindowAttributes, for every kind of window.
TEST_F(Reads, AttributesAsXlibGivesThem) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask;
    Window root = DefaultRootWindow(cdpy);
    Window wins[] = {
        XCreateSimpleWindow(cdpy, root, -20, 30, 300, 200, 3, 0, 0),
        XCreateWindow(cdpy, root, 5, 6, 7, 8, 0, 0, InputOnly, CopyFromParent,
                      CWOverrideRedirect | CWEventMask, &a),
    };
    XMapWindow(cdpy, wins[1]);
    XSync(cdpy, False);
    for (Window win : wins) {
        XWindowAttributes x{}, k{};
        ASSERT_TRUE(XGetWindowAttributes(dpy, win, &x));
        Fetch f;
        fetchstart(f, win, true, 0);
        ASSERT_TRUE(fetchattributes(f, &k));
        EXPECT_EQ(
            std::vector<long>({x.x, x.y, x.width, x.height, x.border_width, x.depth, x.c_class,
                               x.bit_gravity, x.win_gravity, x.backing_store, x.save_under,
                               x.map_installed, x.map_state, x.all_event_masks, x.your_event_mask,
                               x.do_not_propagate_mask, x.override_redirect}),
            std::vector<long>({k.x, k.y, k.width, k.height, k.border_width, k.depth, k.c_class,
                               k.bit_gravity, k.win_gravity, k.backing_store, k.save_under,
                               k.map_installed, k.map_state, k.all_event_masks, k.your_event_mask,
                               k.do_not_propagate_mask, k.override_redirect}));
        EXPECT_EQ(x.root, k.root);
        EXPECT_EQ(x.visual, k.visual);
        EXPECT_EQ(x.screen, k.screen);
        EXPECT_EQ(x.colormap, k.colormap);
        EXPECT_EQ(x.backing_planes, k.backing_planes);
        EXPECT_EQ(x.backing_pixel, k.backing_pixel);
        XDestroyWindow(cdpy, win);
    }
}

// A window that is gone: every reply is an error, which reads as no attributes and no
// property, and reaches no error handler.
TEST_F(Reads, RepliesThatAreErrorsReadAsAbsent) {
    TestWindow w(cdpy, {.name = "named", .klass = "K", .instance = "i"});
    Window gone = w.win;
    w.destroy();
    XSync(cdpy, False);
    Fetch f;
    fetchstart(f, gone, true, adoptprops | propbit(PropState));
    XWindowAttributes wa;
    EXPECT_FALSE(fetchattributes(f, &wa));
    for (int s = 0; s < PropLast; s++) {
        EXPECT_EQ(fetchprop(f, static_cast<PropSlot>(s)).type, static_cast<Atom>(None)) << s;
    }
    char text[16] = "x";
    EXPECT_EQ(gettextprop(gone, XA_WM_NAME, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(getstate(gone), -1);

    // A MapRequest naming a window that is gone (a child window: the root hears nothing of
    // its destruction) adopts nothing.
    TestWindow parent(cdpy);
    Window child = XCreateSimpleWindow(cdpy, parent.win, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(cdpy, child);
    XSync(cdpy, False);
    XEvent ev{};
    ev.xmaprequest.type = MapRequest;
    ev.xmaprequest.window = child;
    ev.xmaprequest.parent = DefaultRootWindow(cdpy);
    maprequest(&ev);
    drain();
    EXPECT_EQ(wintoclient(child), nullptr);
    EXPECT_TRUE(managed().empty());
}

// The server answers a batch after another client changed the window: kiv reads the window as
// it is then. Holding the server with a grab orders the change between the requests and the
// replies.
TEST_F(Reads, PropertiesDeletedBeforeTheReplyReadAsAbsent) {
    TestWindow w(cdpy, {.name = "named",
                        .netname = "net",
                        .klass = "K",
                        .instance = "i",
                        .protocols = {"WM_TAKE_FOCUS"},
                        .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    XGrabServer(cdpy);
    XSync(cdpy, False);
    Fetch f;
    fetchstart(f, w.win, false, adoptprops);
    for (const char *p :
         {"WM_NAME", "_NET_WM_NAME", "WM_CLASS", "WM_PROTOCOLS", "_NET_WM_WINDOW_TYPE"}) {
        XDeleteProperty(cdpy, w.win, atom(cdpy, p));
    }
    XUngrabServer(cdpy);
    XSync(cdpy, False);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w.win, &wa));
    manage(w.win, &wa, f);
    Client *c = wintoclient(w.win);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "broken");
    EXPECT_EQ(c->cantakefocus, 0);
    EXPECT_EQ(c->isfloating, 0);  // no dialog type any more, and no rule for "broken"
    drain();
    EXPECT_EQ(managed(), std::vector<Window>{w.win});
}

// A window destroyed between the reading of its attributes and that of its properties is
// adopted with no properties, as a window whose properties are all absent, and released as
// soon as its destruction is reported.
TEST_F(Reads, WindowDestroyedInTheMiddleOfTheAdoption) {
    TestWindow w(cdpy, {.name = "named", .klass = "Gimp", .instance = "gimp"});
    Fetch attrs;
    fetchstart(attrs, w.win, true, 0);
    XWindowAttributes wa;
    ASSERT_TRUE(fetchattributes(attrs, &wa));
    Window gone = w.win;
    XGrabServer(cdpy);
    XSync(cdpy, False);
    Fetch props;
    fetchstart(props, gone, false, adoptprops);
    w.destroy();
    XUngrabServer(cdpy);
    XSync(cdpy, False);
    manage(gone, &wa, props);
    Client *c = wintoclient(gone);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "broken");
    EXPECT_EQ(c->isfloating, 0);  // the Gimp rule did not match: no class was read
    drain();
    EXPECT_EQ(wintoclient(gone), nullptr);
    EXPECT_TRUE(managed().empty());
}

// ---------------------------------------------------------------------------------------------
// The reads of the adoptions that queued map requests ask for go ahead of their turn. What a
// client changes between such a read and the adoption still counts: a property change reaches
// kiv behind the map request, and a geometry that kiv sets meanwhile is read again.

struct ReadAheadCase {
    const char *what;
    // Made after the read went ahead; or asked for before the map, so that kiv carries it out
    // between the read and the adoption.
    bool beforemap;
    std::function<void(Display *, TestWindow &)> change;
    std::function<void(Display *, TestWindow &, Client *)> check;
};

std::ostream &operator<<(std::ostream &os, const ReadAheadCase &c) {
    return os << c.what;
}

const ReadAheadCase readaheadcases[] = {
    {"a new title", false, [](Display *d, TestWindow &w) { XStoreName(d, w.win, "renamed"); },
     [](Display *, TestWindow &, Client *c) {
         ASSERT_NE(c, nullptr);
         EXPECT_STREQ(c->name, "renamed");
     }},
    {"new size hints", false,
     [](Display *d, TestWindow &w) {
         XSizeHints h{};
         h.flags = PMinSize;
         h.min_width = 250;
         h.min_height = 150;
         XSetWMNormalHints(d, w.win, &h);
     },
     [](Display *, TestWindow &, Client *c) {
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->minw, 250);
         EXPECT_EQ(c->minh, 150);
     }},
    {"a new geometry asked for", true,
     [](Display *d, TestWindow &w) { XMoveResizeWindow(d, w.win, 60, 70, 320, 210); },
     [](Display *d, TestWindow &w, Client *c) {
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(rootgeom(d, w.win), (Rect{60, 70, 320, 210}));
     }},
    {"the window destroyed", false, [](Display *, TestWindow &w) { w.destroy(); },
     [](Display *, TestWindow &, Client *c) { EXPECT_EQ(c, nullptr); }},
};

struct ReadAhead : KivFixture, ::testing::WithParamInterface<ReadAheadCase> {};

TEST_P(ReadAhead, ChangesAfterTheReadStillCount) {
    TestWindow a(cdpy);
    TestWindow dialog(cdpy, {.geom = {100, 100, 300, 200},
                             .name = "dialog",
                             .windowtype = {"_NET_WM_WINDOW_TYPE_DIALOG"}});
    Window id = dialog.win;
    drain();
    a.map();
    if (GetParam().beforemap) {
        GetParam().change(cdpy, dialog);
    }
    dialog.map();
    XSync(cdpy, False);
    XSync(dpy, False);
    ASSERT_EQ(QLength(dpy), GetParam().beforemap ? 3 : 2);
    XEvent ev;
    XNextEvent(dpy, &ev);
    ASSERT_EQ(ev.xmaprequest.window, a.win);
    dispatch(&ev);  // adopts a, and reads the dialog's window ahead
    ASSERT_NE(wintoclient(a.win), nullptr);
    ASSERT_EQ(wintoclient(id), nullptr);
    if (!GetParam().beforemap) {
        GetParam().change(cdpy, dialog);
        XSync(cdpy, False);
    }
    drain();
    GetParam().check(cdpy, dialog, wintoclient(id));
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadAhead, ::testing::ValuesIn(readaheadcases),
                         [](const ::testing::TestParamInfo<ReadAheadCase> &p) {
                             std::string s = p.param.what;
                             std::replace(s.begin(), s.end(), ' ', '_');
                             return s;
                         });

// kiv hears of the property changes of a window from its map request on; one that it does not
// adopt (InputOnly) is left with no event of kiv's selected.
TEST_F(Reads, AWindowNotAdoptedKeepsNoEventMaskOfKivs) {
    XSetWindowAttributes a{};
    Window w = XCreateWindow(cdpy, DefaultRootWindow(cdpy), 10, 10, 100, 100, 0, 0, InputOnly,
                             CopyFromParent, 0, &a);
    XMapWindow(cdpy, w);
    drain();
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(cdpy, w, &wa));
    EXPECT_EQ(wa.map_state, IsViewable);
    EXPECT_EQ(wa.all_event_masks, 0) << "the test selects nothing: any mask is kiv's";
}

}  // namespace
