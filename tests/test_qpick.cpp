// qpick, the launcher menu, as a process on a private X server: real key events through
// XTEST, and what it prints, its exit status, its window and its pixels.
#include "qpick.h"  // first: GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// One step of what the user does: text typed, or one key with modifiers held.
struct Stroke {
    std::string text;
    unsigned int mods = 0;
    KeySym sym = NoSymbol;
};
Stroke T(std::string text) {
    return {std::move(text)};
}
Stroke K(KeySym sym, unsigned int mods = 0) {
    return {{}, mods, sym};
}

void play(Display *d, const std::vector<Stroke> &strokes) {
    for (const Stroke &s : strokes) {
        if (s.sym != NoSymbol) {
            presskey(d, s.mods, s.sym);
        } else {
            typetext(d, s.text);
        }
    }
}

struct QpickTest : ::testing::Test {
    std::optional<XServer> server;
    Display *dpy = nullptr;

    void SetUp() override { start(XServer::xvfb()); }
    void start(XServer s) {
        server.emplace(std::move(s));
        dpy = XOpenDisplay(server->display().c_str());
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (dpy) {
            XCloseDisplay(dpy);
        }
    }

    // Runs qpick on items, plays the strokes once it holds the keyboard, and gives what it
    // printed; the exit status goes to *status.
    std::string pick(const std::string &items, const std::vector<Stroke> &strokes,
                     std::vector<std::string> args = {}, int *status = nullptr,
                     const std::function<void()> &then = {}) {
        for (const Stroke &s : strokes) {
            mapkeys(dpy, s.text);
        }
        QpickProcess q(server->display(), items, std::move(args));
        EXPECT_NE(waitqpick(dpy, &q), None) << "qpick did not take the keyboard: " << q.err();
        play(dpy, strokes);
        if (then) {
            then();
            presskey(dpy, 0, XK_Return);
        }
        std::optional<int> st = q.wait();
        EXPECT_TRUE(st) << "qpick did not exit";
        if (status) {
            *status = st.value_or(-1);
        } else {
            EXPECT_EQ(st, 0) << q.err();
        }
        return q.out();
    }
};

TEST_F(QpickTest, TypingAndReturnPrintTheMatchAndGiveTheFocusBack) {
    TestWindow before(dpy, {.geom = {10, 10, 100, 100}});
    before.map();
    XSetInputFocus(dpy, before.win, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);

    QpickProcess q(server->display(), "alpha\nbeta\ngamma\n");
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w, &wa);
    EXPECT_TRUE(wa.override_redirect);
    EXPECT_EQ(rootgeom(dpy, w).x, 0);
    EXPECT_EQ(rootgeom(dpy, w).y, 0);
    EXPECT_EQ(wa.width, 1280) << "across the whole screen";

    typetext(dpy, "et");
    presskey(dpy, 0, XK_Return);
    EXPECT_EQ(q.wait(), 0);
    EXPECT_EQ(q.out(), "beta\n");
    EXPECT_EQ(q.err(), "");
    EXPECT_EQ(inputfocus(dpy), before.win) << "the focus goes back where it was";
    EXPECT_EQ(qpickwindow(dpy), None);
}

TEST_F(QpickTest, EscapeAndControlCPrintNothingAndExitOne) {
    for (Stroke quit : {K(XK_Escape), K(XK_c, ControlMask)}) {
        int status;
        EXPECT_EQ(pick("alpha\nbeta\n", {T("a"), quit}, {}, &status), "");
        EXPECT_EQ(status, 1);
    }
}

TEST_F(QpickTest, TabCompletesTheInputToTheSelectedItem) {
    // After Tab the input is the item; more text makes a line that matches nothing, which
    // Return then prints as typed.
    EXPECT_EQ(pick("gamma\ngarage\n", {T("ar"), K(XK_Tab), T("s"), K(XK_Return)}), "garages\n");
    EXPECT_EQ(pick("gamma\ngarage\n", {T("ga"), K(XK_Down), K(XK_Tab), K(XK_Return)}), "garage\n");
}

TEST_F(QpickTest, ShiftReturnPrintsTheTypedText) {
    EXPECT_EQ(pick("alphabet\n", {T("alpha"), K(XK_Return, ShiftMask)}), "alpha\n");
}

TEST_F(QpickTest, EmptyInputIsAMenuWithoutItems) {
    EXPECT_EQ(pick("", {T("xyz"), K(XK_Return)}), "xyz\n");
    EXPECT_EQ(pick("", {K(XK_Return)}), "\n");
}

TEST_F(QpickTest, InvalidUtf8IsPrintedBackByteForByte) {
    std::string bad = "caf\xff\xfe\xc3(\xed\xa0\x80";
    EXPECT_EQ(pick("other\n" + bad + "\n", {T("caf"), K(XK_Return)}), bad + "\n");
    EXPECT_EQ(pick(bad, {K(XK_Return)}), bad + "\n") << "a last line without a newline";
}

// The order of the matches, read by selecting each in turn: Down k times, then Return.
struct OrderCase {
    const char *name;
    std::string items;
    std::string typed;
    std::vector<std::string> args;
    std::vector<std::string> order;  // what Return prints after 0, 1, ... Downs
};

struct QpickOrder : QpickTest, ::testing::WithParamInterface<OrderCase> {};

TEST_P(QpickOrder, MatchesComeInOrder) {
    const OrderCase &c = GetParam();
    for (size_t k = 0; k <= c.order.size(); k++) {
        std::vector<Stroke> strokes;
        if (!c.typed.empty()) {
            strokes.push_back(T(c.typed));
        }
        strokes.insert(strokes.end(), k, K(XK_Down));
        strokes.push_back(K(XK_Return));
        // one Down past the last match keeps the last selected
        std::string want = c.order[std::min(k, c.order.size() - 1)];
        EXPECT_EQ(pick(c.items, strokes, c.args), want + "\n") << k << " times Down";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matching, QpickOrder,
    ::testing::Values(
        OrderCase{"ExactThenPrefixThenTheRest",
                  "xfoo\nfoobar\nfoo\nbarfoo\nfood\nbar\n",
                  "foo",
                  {},
                  {"foo", "foobar", "food", "xfoo", "barfoo"}},
        OrderCase{"EveryWordInAnyOrder",
                  "a b c\nb c\nc a\ncab\nbc\n",
                  "c a",
                  {},
                  {"c a", "a b c", "cab"}},
        OrderCase{"CaseMatters", "Foo\nfoo\nFOOD\nafoo\n", "foo", {}, {"foo", "afoo"}},
        OrderCase{"DashIIgnoresCase",
                  "xFOO\nFoo\nfood\nFOO\nbar\n",
                  "foo",
                  {"-i"},
                  {"Foo", "FOO", "food", "xFOO"}},
        // -i folds every script (simple case folding) and matching compares canonically
        // decomposed text: a composed and a decomposed letter are the same.
        OrderCase{"DashIFoldsCaseBeyondAscii",
                  "\u00c9lan\nx\u00e9lan\nelan\n\u00c9LAN\n",
                  "\u00e9l",
                  {"-i"},
                  {"\u00c9lan", "\u00c9LAN", "x\u00e9lan"}},
        OrderCase{"DashIFoldsTheFinalSigma",
                  "\u039f\u0394\u039f\u03a3\n\u03bf\u03b4\u03bf\u03c2\n\u039f\u0394\u039f\u03a3"
                  "\u039f\u03a3\n",
                  "\u03bf\u03b4\u03bf\u03c2",
                  {"-i"},
                  {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2",
                   "\u039f\u0394\u039f\u03a3\u039f\u03a3"}},
        OrderCase{"SimpleFoldingKeepsTheSharpS",
                  "STRASSE\nstra\u00dfe\nSTRA\u1e9eE\n",
                  "stra\u00dfe",
                  {"-i"},
                  {"stra\u00dfe", "STRA\u1e9eE"}},
        OrderCase{
            "CaseStillMattersWithoutDashI", "\u00c9lan\n\u00e9lan\n", "\u00e9l", {}, {"\u00e9lan"}},
        OrderCase{"ComposedInputMatchesDecomposedItems",
                  "cafe\u0301\ncafe\ncaf\u00e9s\n",
                  "caf\u00e9",
                  {},
                  {"cafe\u0301", "caf\u00e9s"}},
        OrderCase{"DecomposedInputMatchesComposedItems",
                  "caf\u00e9s\ncafe\ncaf\u00e9\n",
                  "cafe\u0301",
                  {},
                  {"caf\u00e9", "caf\u00e9s"}},
        OrderCase{"NoInputShowsEveryItemInInputOrder", "b\na\nc", "", {}, {"b", "a", "c"}},
        OrderCase{"NoMatchPrintsTheInput", "abc\n", "xyz", {}, {"xyz"}},
        OrderCase{"ALastLineWithoutNewline", "one\ntwo", "tw", {}, {"two"}}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// Editing keys and moving the selection: what Return (or Shift+Return, for the input) prints.
struct EditCase {
    const char *name;
    std::vector<Stroke> strokes;
    std::string want;
    std::vector<std::string> args = {};
    std::string items = "one\ntwo\nthree\nfour\nfive\n";
};

void PrintTo(const OrderCase &c, std::ostream *os) {
    *os << c.name;
}
void PrintTo(const EditCase &c, std::ostream *os) {
    *os << c.name;
}

struct QpickEdit : QpickTest, ::testing::WithParamInterface<EditCase> {};

TEST_P(QpickEdit, KeysEditTheInputAndMoveTheSelection) {
    const EditCase &c = GetParam();
    EXPECT_EQ(pick(c.items, c.strokes, c.args), c.want + "\n");
}

const Stroke typed = K(XK_Return, ShiftMask);

INSTANTIATE_TEST_SUITE_P(
    Keys, QpickEdit,
    ::testing::Values(
        EditCase{"BackSpace", {T("abcd"), K(XK_Left), K(XK_Left), K(XK_BackSpace), typed}, "acd"},
        EditCase{"ControlH", {T("abcd"), K(XK_h, ControlMask), typed}, "abc"},
        EditCase{"Delete", {T("abcd"), K(XK_Home), K(XK_Delete), typed}, "bcd"},
        EditCase{"HomeAndEnd", {T("bc"), K(XK_Home), T("a"), K(XK_End), T("d"), typed}, "abcd"},
        EditCase{"ControlAAndE",
                 {T("bc"), K(XK_a, ControlMask), T("a"), K(XK_e, ControlMask), T("d"), typed},
                 "abcd"},
        EditCase{
            "ControlU", {T("abc def"), K(XK_Left), K(XK_Left), K(XK_u, ControlMask), typed}, "ef"},
        EditCase{"ControlK",
                 {T("abc def"), K(XK_Left), K(XK_Left), K(XK_k, ControlMask), typed},
                 "abc d"},
        EditCase{"ControlW", {T("abc def  "), K(XK_w, ControlMask), typed}, "abc "},
        EditCase{"LeftAndRightStepOverAWholeCharacter",
                 {T("a\u00e9b"), K(XK_Left), K(XK_Left), K(XK_BackSpace), K(XK_Right), K(XK_Delete),
                  typed},
                 "\u00e9"},
        // the cursor steps over what a reader sees as one character
        EditCase{"LeftStepsOverAWholeEmoji",
                 {T("a\U0001f44d\U0001f3fdb"), K(XK_Left), K(XK_Left), K(XK_BackSpace), typed},
                 "\U0001f44d\U0001f3fdb"},
        EditCase{"BackSpaceTakesALetterWithItsMark", {T("xe\u0301"), K(XK_BackSpace), typed}, "x"},
        EditCase{"DeleteTakesAWholeFlag",
                 {T("\U0001f1eb\U0001f1f7\U0001f1e9\U0001f1ea"), K(XK_Home), K(XK_Delete), typed},
                 "\U0001f1e9\U0001f1ea"},
        EditCase{"BackSpaceWidensTheMatch", {T("thx"), K(XK_BackSpace), K(XK_Return)}, "three"},
        // the field shows the end of an input far wider than itself, at no cost per byte
        EditCase{"TabToAHugeItemAndTypeOn",
                 {T("a"), K(XK_Tab), T("bc"), K(XK_Left), K(XK_BackSpace), typed},
                 std::string(200000, 'a') + "c",
                 {},
                 std::string(200000, 'a') + "\n"},
        EditCase{"DownAndUp", {K(XK_Down), K(XK_Down), K(XK_Up), K(XK_Return)}, "two"},
        EditCase{"RightAtTheEndOfTheInputSelects", {T("t"), K(XK_Right), K(XK_Return)}, "three"},
        EditCase{"LeftAtTheStartOfTheInputSelects",
                 {T("t"), K(XK_Down), K(XK_Home), K(XK_Left), K(XK_Return)},
                 "two"},
        EditCase{"EndAtTheEndSelectsTheLast", {K(XK_End), K(XK_Return)}, "five"},
        EditCase{"HomeAtTheStartSelectsTheFirst",
                 {K(XK_Down), K(XK_Down), K(XK_Home), K(XK_Return)},
                 "one"},
        EditCase{"PageDownInAList", {K(XK_Next), K(XK_Return)}, "three", {"-l", "2"}},
        EditCase{
            "PageDownTwiceInAList", {K(XK_Next), K(XK_Next), K(XK_Return)}, "five", {"-l", "2"}},
        EditCase{"PageUpInAList",
                 {K(XK_Next), K(XK_Next), K(XK_Prior), K(XK_Return)},
                 "three",
                 {"-l", "2"}}),
    [](const ::testing::TestParamInfo<EditCase> &i) { return std::string(i.param.name); });

// In one line, a page holds what fits: Page_Down selects what as many Downs would, and
// Page_Up goes back to the first.
TEST_F(QpickTest, PagesInOneLine) {
    std::string items;
    for (int i = 10; i < 70; i++) {
        items += "item" + std::to_string(i) + "\n";
    }
    std::string next = pick(items, {K(XK_Next), K(XK_Return)});
    ASSERT_EQ(next.size(), 7u);
    int perpage = std::stoi(next.substr(4)) - 10;
    EXPECT_GE(perpage, 3) << "several items in a line";
    EXPECT_LT(perpage, 40) << "not every item in a line";
    std::vector<Stroke> downs(static_cast<size_t>(perpage), K(XK_Down));
    downs.push_back(K(XK_Return));
    EXPECT_EQ(pick(items, downs), next);
    EXPECT_EQ(pick(items, {K(XK_Next), K(XK_Next), K(XK_Prior), K(XK_Return)}), next);
    EXPECT_EQ(pick(items, {K(XK_Next), K(XK_Prior), K(XK_Return)}), "item10\n");
    EXPECT_EQ(pick(items, {K(XK_Next), K(XK_Up), K(XK_Return)}),
              "item" + std::to_string(9 + perpage) + "\n")
        << "the last of the first page";
}

// A window of the test's that owns the primary selection and the clipboard, each with a text
// of two lines, and answers requests for them as a selection owner does.
struct SelectionOwner {
    Display *dpy;
    TestWindow win;
    Atom clipboard, utf8;

    explicit SelectionOwner(Display *d)
        : dpy(d), win(d), clipboard(atom(d, "CLIPBOARD")), utf8(atom(d, "UTF8_STRING")) {
        XSetSelectionOwner(dpy, XA_PRIMARY, win.win, CurrentTime);
        XSetSelectionOwner(dpy, clipboard, win.win, CurrentTime);
        XSync(dpy, False);
    }
    std::string text(Atom selection) const {
        return selection == XA_PRIMARY ? "selected text\nsecond line" : "copied text\nmore";
    }
    // Answers the first request that comes within the bound: the selection asked for, or None.
    Atom answer() {
        auto deadline = std::chrono::steady_clock::now() + defaultbound;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type != SelectionRequest) {
                    continue;
                }
                XSelectionRequestEvent &r = ev.xselectionrequest;
                EXPECT_EQ(r.target, utf8);
                std::string t = text(r.selection);
                XChangeProperty(dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(t.data()),
                                static_cast<int>(t.size()));
                XEvent n{};
                n.xselection = {SelectionNotify, 0,        True,       dpy,   r.requestor,
                                r.selection,     r.target, r.property, r.time};
                XSendEvent(dpy, r.requestor, False, 0, &n);
                XSync(dpy, False);
                return r.selection;
            }
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return None;
    }
};

// Each way to paste asks for its selection and types in its first line: the keys at the
// cursor, the middle click where it clicks (here before the text typed).
TEST_F(QpickTest, PasteKeysAndTheMiddleClickInsertTheirSelection) {
    SelectionOwner owner(dpy);
    struct Case {
        const char *what;
        std::function<void(const Rect &)> paste;
        Atom selection;
        std::string out;
    } cases[] = {
        {"Control+y", [&](const Rect &) { presskey(dpy, ControlMask, XK_y); }, XA_PRIMARY,
         "<selected text>\n"},
        {"Shift+Insert", [&](const Rect &) { presskey(dpy, ShiftMask, XK_Insert); }, XA_PRIMARY,
         "<selected text>\n"},
        {"Control+v", [&](const Rect &) { presskey(dpy, ControlMask, XK_v); }, owner.clipboard,
         "<copied text>\n"},
        {"middle click",
         [&](const Rect &r) {
             warppointer(dpy, r.x + 1, r.y + r.h / 2);  // left of the text
             clickbutton(dpy, 0, Button2);
         },
         XA_PRIMARY, "selected text><\n"},
    };
    for (const Case &c : cases) {
        QpickProcess q(server->display(), "item\n", {"-fn", "DejaVu Sans Mono:pixelsize=20"});
        Window w = waitqpick(dpy, &q);
        ASSERT_NE(w, None) << q.err();
        typetext(dpy, "<");
        c.paste(rootgeom(dpy, w));
        EXPECT_EQ(owner.answer(), c.selection) << c.what;
        typetext(dpy, ">");
        presskey(dpy, ShiftMask, XK_Return);
        EXPECT_EQ(q.wait(), 0) << c.what;
        EXPECT_EQ(q.out(), c.out) << c.what;
    }
}

// Insert alone, Control+Insert and a middle click on an item paste nothing.
TEST_F(QpickTest, OtherKeysAndClicksAskForNoSelection) {
    SelectionOwner owner(dpy);
    QpickProcess q(server->display(), "one\ntwo\n", {"-l", "2"});
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    Rect r = rootgeom(dpy, w);
    typetext(dpy, "<");
    presskey(dpy, 0, XK_Insert);
    presskey(dpy, ControlMask, XK_Insert);
    warppointer(dpy, r.x + 10, r.y + r.h / 3 + r.h / 6);  // on the first item
    clickbutton(dpy, 0, Button2);
    typetext(dpy, ">");
    presskey(dpy, ShiftMask, XK_Return);
    EXPECT_EQ(q.wait(), 0);
    EXPECT_EQ(q.out(), "<>\n");
    XSync(dpy, False);
    XEvent ev;
    bool asked = false;
    while (XPending(dpy)) {
        XNextEvent(dpy, &ev);
        asked = asked || ev.type == SelectionRequest;
    }
    EXPECT_FALSE(asked);
}

// Typed text and items in UTF-8: characters that the keyboard map lacks get a key of their
// own, and the input method turns them into UTF-8.
TEST_F(QpickTest, Utf8ItemsAreTypedAndPrinted) {
    mapkeys(dpy, "\u00e9\u0436");
    EXPECT_EQ(pick("cafe\ncaf\u00e9\n", {T("caf\u00e9"), K(XK_Return)}), "caf\u00e9\n");
    EXPECT_EQ(
        pick("\u0436\u0443\u043a\n\u0436\u0430\u0431\u0430\n", {T("\u0436\u0430"), K(XK_Return)}),
        "\u0436\u0430\u0431\u0430\n");
}

// Typed through the keyboard, a word matches whole characters only, in either form: Return
// prints the item when it matches and the typed text when nothing does.
TEST_F(QpickTest, AccentsAndHangulSyllablesMatchOnlyThemselves) {
    const std::string e = "\u00e9", decomposed = "e\u0301";
    struct Case {
        std::string items, typed, want;
    } cases[] = {
        {"caf" + e + "\n", "cafe", "cafe\n"},
        {"cafe\n", "caf" + e, "caf" + e + "\n"},
        {"caf" + decomposed + "\n", "caf" + e, "caf" + decomposed + "\n"},
        {"caf" + e + "\n", "caf" + decomposed, "caf" + e + "\n"},
        {"caf\u00e8\n", "e", "e\n"},
        {"\ud55c\uad6d\n", "\ud558", "\ud558\n"},
        {"\ud55c\uad6d\n", "\ud55c", "\ud55c\uad6d\n"},
    };
    for (const Case &c : cases) {
        mapkeys(dpy, c.typed);
        EXPECT_EQ(pick(c.items, {T(c.typed), K(XK_Return)}), c.want) << c.typed;
    }
}

TEST_F(QpickTest, AListStandsBelowTheInputAndTheBottomOptionMovesTheWindow) {
    QpickProcess one(server->display(), "a\nb\n");
    Window w1 = waitqpick(dpy, &one);
    ASSERT_NE(w1, None);
    Rect line = rootgeom(dpy, w1);
    presskey(dpy, 0, XK_Escape);
    one.wait();

    QpickProcess list(server->display(), "a\nb\nc\nd\ne\n", {"-l", "3", "-b"});
    Window w2 = waitqpick(dpy, &list);
    ASSERT_NE(w2, None);
    Rect r = rootgeom(dpy, w2);
    EXPECT_EQ(r.h, 4 * line.h) << "the input and three lines";
    EXPECT_EQ(r.y, 800 - r.h) << "at the bottom";
    EXPECT_EQ(r.w, 1280);
    for (int i = 0; i < 4; i++) {
        presskey(dpy, 0, XK_Down);
    }
    presskey(dpy, 0, XK_Return);
    EXPECT_EQ(list.wait(), 0);
    EXPECT_EQ(list.out(), "e\n");
}

constexpr unsigned long nb = 0x102030, nf = 0xc0d0e0, sb = 0x405060, sf = 0xf0e0d0;
const std::vector<std::string> colourargs = {"-nb", "#102030", "-nf", "#c0d0e0",
                                             "-sb", "#405060", "-sf", "#f0e0d0"};

bool hascolour(const Pixels &px, int x0, int x1, int y0, int y1, unsigned long c) {
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            if (px.at(x, y) == c) {
                return true;
            }
        }
    }
    return false;
}

// Whether anything but the background c is drawn in the box.
bool hasink(const Pixels &px, int x0, int x1, int y0, int y1, unsigned long c) {
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            if (px.at(x, y) != c) {
                return true;
            }
        }
    }
    return false;
}

// The x ranges [from, to) of the runs of colour c along row y.
std::vector<std::pair<int, int>> runs(const Pixels &px, int y, unsigned long c) {
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < px.w; x++) {
        if (px.at(x, y) == c && (x == 0 || px.at(x - 1, y) != c)) {
            out.emplace_back(x, x);
        }
        if (px.at(x, y) == c) {
            out.back().second = x + 1;
        }
    }
    return out;
}

TEST_F(QpickTest, SelectedAndNormalItemsHaveTheirColours) {
    // Lower half blocks: their glyphs cover whole pixels in the text colour, and leave the
    // top of the line to the background.
    std::vector<std::string> args = colourargs;
    QpickProcess q(server->display(), "\u2584\u2584\n\u2584\u2584\u2584\n", args);
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    Pixels px = windowpixels(dpy, w);
    // The top row is background only: the input's and the normal item's, and the selected.
    auto sel = runs(px, 0, sb);
    ASSERT_EQ(sel.size(), 1u) << "one selected item";
    auto [sx0, sx1] = sel[0];
    EXPECT_GT(sx0, 1280 / 3) << "right of the input field";
    EXPECT_EQ(px.at(sx0 - 1, 0), nb);
    EXPECT_EQ(px.at(sx1, 0), nb) << "the normal item follows";
    EXPECT_TRUE(hascolour(px, sx0, sx1, 0, px.h, sf)) << "the selected item's text";
    EXPECT_FALSE(hascolour(px, sx0, sx1, 0, px.h, nf));
    EXPECT_TRUE(hascolour(px, sx1, px.w, 0, px.h, nf)) << "the normal item's text";
    EXPECT_FALSE(hascolour(px, sx1, px.w, 0, px.h, sf));
    presskey(dpy, 0, XK_Escape);
    EXPECT_EQ(q.wait(), 1);

    // In a list: the selected row, then normal rows; the prompt in the selected colours.
    args.insert(args.end(), {"-l", "2", "-p", "run"});
    QpickProcess l(server->display(), "\u2584\n\u2584\n", args);
    w = waitqpick(dpy, &l);
    ASSERT_NE(w, None) << l.err();
    px = windowpixels(dpy, w);
    int row = px.h / 3;
    EXPECT_EQ(px.at(px.w - 1, row + 1), sb) << "row 1 selected";
    EXPECT_EQ(px.at(px.w - 1, 2 * row + 1), nb);
    EXPECT_TRUE(hascolour(px, 0, px.w, row, 2 * row, sf));
    EXPECT_TRUE(hascolour(px, 0, px.w, 2 * row, 3 * row, nf));
    EXPECT_EQ(px.at(0, 0), sb) << "the prompt";
    EXPECT_TRUE(hascolour(px, 0, px.w / 4, 0, row, sf)) << "the prompt's text";
    EXPECT_EQ(px.at(px.w / 2, 0), nb) << "the input";
}

// The ink of qpick's first item (white on black, right of the input field), cropped to its
// bounding box, with the tests' two fonts.
std::vector<unsigned long> itemink(const std::string &display, Display *d, const std::string &items,
                                   const char *font) {
    QpickProcess q(display, items,
                   {"-fn", font, "-nb", "#000000", "-sb", "#000000", "-sf", "#ffffff"},
                   {"FONTCONFIG_FILE=" + sourcepath("tests/fonts/fonts.conf")});
    Window w = waitqpick(d, &q);
    EXPECT_NE(w, None) << q.err();
    if (w == None) {
        return {};
    }
    Pixels px = windowpixels(d, w);
    int x0 = px.w, x1 = 0, y0 = px.h, y1 = 0;
    for (int y = 0; y < px.h; y++) {
        for (int x = px.w / 3; x < px.w; x++) {
            if (px.at(x, y) != 0) {
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
        }
    }
    std::vector<unsigned long> crop;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            crop.push_back(px.at(x, y));
        }
        crop.push_back(0xFF000000);  // end of a row
    }
    return crop;
}

// A character that the font lacks comes from another font of the system: qpick draws the
// Hebrew letter with DejaVu Sans when its font is DejaVu Sans Mono, exactly as DejaVu Sans
// itself draws it. (Sizes in pixels: the fallback search sizes a point size for 75 dpi,
// whatever the screen's.)
TEST_F(QpickTest, ACharacterTheFontLacksIsDrawnWithAFallbackFont) {
    std::vector<unsigned long> fallback =
        itemink(server->display(), dpy, "\u05d0\n", "DejaVu Sans Mono:pixelsize=24");
    std::vector<unsigned long> direct =
        itemink(server->display(), dpy, "\u05d0\n", "DejaVu Sans:pixelsize=24");
    EXPECT_GT(fallback.size(), 20u) << "the letter is drawn";
    EXPECT_EQ(fallback, direct);
}

TEST_F(QpickTest, InvalidUtf8IsShownAsReplacementCharacters) {
    const char *font = "DejaVu Sans Mono:pixelsize=24";
    std::vector<unsigned long> bad = itemink(server->display(), dpy, "x\xff\xc3(\n", font);
    std::vector<unsigned long> shown = itemink(server->display(), dpy, "x\ufffd\ufffd(\n", font);
    EXPECT_GT(bad.size(), 20u);
    EXPECT_EQ(bad, shown);
}

// More items than the line holds: '>' at its right end; on the next page '<' before them.
TEST_F(QpickTest, ArrowsShowThatMoreItemsLieBeyond) {
    std::string items;
    for (int i = 0; i < 60; i++) {
        items += "item" + std::to_string(i) + "\n";
    }
    QpickProcess q(server->display(), items, colourargs);
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    Pixels first = windowpixels(dpy, w);
    int left = first.w / 3, arrow = 2 * first.h;  // an arrow is narrower than two lines high
    EXPECT_TRUE(hasink(first, first.w - arrow, first.w, 0, first.h, nb)) << "'>'";
    EXPECT_FALSE(hasink(first, left, left + arrow / 2, 0, first.h, nb)) << "no '<' yet";
    presskey(dpy, 0, XK_Next);
    Pixels next = first;
    auto deadline = std::chrono::steady_clock::now() + defaultbound;
    while (next.p == first.p && std::chrono::steady_clock::now() < deadline) {
        next = windowpixels(dpy, w);
    }
    EXPECT_TRUE(hasink(next, left, left + arrow / 2, 0, next.h, nb)) << "'<'";
    EXPECT_TRUE(hasink(next, next.w - arrow, next.w, 0, next.h, nb)) << "still '>'";
    presskey(dpy, 0, XK_Escape);
    EXPECT_EQ(q.wait(), 1);
}

// Every line is kept, whatever the input's size: twice what was once a limit, from a file or
// from a pipe, with a line that is not UTF-8 near the end printed back byte for byte. The menu
// shows before it has read all: the keys wait until it has. (Reading takes a while under
// emulation: longer bounds.)
TEST_F(QpickTest, InputOfAnySizeIsKeptWhole) {
    std::string items;
    std::string line(1023, 'x');
    while (items.size() < (16u << 20)) {
        items += line + "\n";
    }
    std::string bad = "la\xff\xfest";
    items += std::string(100000, 'y') + "\n" + bad + "\n" + "end";
    struct Case {
        bool piped;
        std::string typed, want;
    } cases[] = {
        {false, "la", bad + "\n"}, {true, "en", "end\n"},  // the last line, without newline
    };
    for (const Case &c : cases) {
        QpickProcess q(server->display(), items, {}, {}, c.piped);
        Window w = waitqpick(dpy, &q, 3 * defaultbound);
        ASSERT_NE(w, None) << q.err();
        EXPECT_TRUE(q.waitinputread(3 * defaultbound));
        typetext(dpy, c.typed);
        presskey(dpy, 0, XK_Return);
        EXPECT_EQ(q.wait(), 0);
        EXPECT_EQ(q.out(), c.want) << (c.piped ? "piped" : "a file");
        EXPECT_EQ(q.err(), "");
    }
}

TEST(QpickMonitors, DashMPlacesTheWindowOnThatMonitor) {
    XServer server = XServer::xephyr({{0, 0, 800, 600}, {800, 0, 640, 480}});
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    struct Case {
        std::vector<std::string> args;
        int pointerx;
        Rect want;
    } cases[] = {
        {{"-m", "1"}, 10, {800, 0, 640, 0}},
        {{"-m", "0"}, 900, {0, 0, 800, 0}},
        {{"-m", "1", "-b"}, 10, {800, 480, 640, 0}},
        {{"-m", "7"}, 900, {800, 0, 640, 0}},  // no such monitor: the pointer's
        {{"-m", ":"}, 10, {0, 0, 800, 0}},     // kiv's monitor 10: none, the pointer's
        {{}, 10, {0, 0, 800, 0}},
        {{}, 900, {800, 0, 640, 0}},
    };
    for (const Case &c : cases) {
        warppointer(d, c.pointerx, 100);
        QpickProcess q(server.display(), "x\n", c.args);
        Window w = waitqpick(d, &q);
        ASSERT_NE(w, None) << q.err();
        Rect r = rootgeom(d, w);
        EXPECT_EQ(r.x, c.want.x) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.w, c.want.w) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.y, c.want.y ? c.want.y - r.h : 0) << ::testing::PrintToString(c.args);
        presskey(d, 0, XK_Escape);
        EXPECT_EQ(q.wait(), 1);
    }
    XCloseDisplay(d);
}

TEST(QpickScreen, WithoutXineramaTheWindowSpansTheScreen) {
    XServer server = XServer::xvfb(1024, 768, false);
    Display *d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    for (std::vector<std::string> args : {std::vector<std::string>{"-m", "1"}, {"-b"}}) {
        QpickProcess q(server.display(), "x\n", args);
        Window w = waitqpick(d, &q);
        ASSERT_NE(w, None) << q.err();
        Rect r = rootgeom(d, w);
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.w, 1024);
        EXPECT_EQ(r.y, args[0] == "-b" ? 768 - r.h : 0);
        presskey(d, 0, XK_Escape);
        EXPECT_EQ(q.wait(), 1);
    }
    XCloseDisplay(d);
}

TEST_F(QpickTest, KeyboardHeldForAMomentAtStartIsTakenOnceFree) {
    ASSERT_EQ(XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    QpickProcess q(server->display(), "alpha\nbeta\n");
    // qpick maps its window, then tries for the keyboard; let go once the window is there
    auto deadline = std::chrono::steady_clock::now() + defaultbound;
    while (qpickwindow(dpy) == None && q.running() && std::chrono::steady_clock::now() < deadline) {
        barrier(dpy);
    }
    ASSERT_NE(qpickwindow(dpy), None) << q.err();
    XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    ASSERT_NE(waitqpick(dpy, &q), None) << q.err();
    typetext(dpy, "b");
    presskey(dpy, 0, XK_Return);
    EXPECT_EQ(q.wait(), 0);
    EXPECT_EQ(q.out(), "beta\n");
}

TEST_F(QpickTest, KeyboardHeldForLongGivesUp) {
    ASSERT_EQ(XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(dpy, False);
    QpickProcess q(server->display(), "alpha\n");
    EXPECT_EQ(q.wait(), 1);
    EXPECT_EQ(q.err(), "qpick: cannot grab keyboard\n");
    EXPECT_EQ(q.out(), "");
}

TEST_F(QpickTest, BadArgumentsGetAMessageAndStatusOne) {
    const std::string usage =
        "usage: qpick [-a] [-b] [-i] [-v] [-o] [-n] [-M] [-P] [-l lines] [-m monitor]\n"
        "             [-p prompt] [-ms message] [-si line | -st text] [-k key]...\n"
        "             [-fn font] [-nb colour] [-nf colour] [-sb colour] [-sf colour]\n";
    std::vector<std::string> manykeys;
    for (int i = 0; i <= 100; i++) {
        manykeys.insert(manykeys.end(), {"-k", "F1"});
    }
    struct Case {
        std::vector<std::string> args;
        std::string err;  // standard error, exactly; or its last line when it starts with '*'
        bool display = true;
        std::vector<std::string> env = {};
    } cases[] = {
        {{"-x"}, usage},
        {{"item"}, usage},
        {{"-b", "--"}, usage},
        {{"-l"}, usage},
        {{"-m"}, usage},
        {{"-p"}, usage},
        {{"-fn"}, usage},
        {{"-nb"}, usage},
        {{"-nf"}, usage},
        {{"-sb"}, usage},
        {{"-sf"}, usage},
        {{"-si"}, usage},
        {{"-st"}, usage},
        {{"-k"}, usage},
        {{"-ms"}, usage},
        {{"-l", "abc"}, "qpick: -l takes a number of lines, not 'abc'\n"},
        {{"-si", "one"}, "qpick: -si takes a line number, not 'one'\n"},
        {{"-si", "-1"}, "qpick: -si takes a line number, not '-1'\n"},
        {{"-si", "1", "-st", "a"}, "qpick: -si and -st cannot be given together\n"},
        {{"-k", "Alt+"}, "qpick: -k takes a key such as Alt+1 or Control+Return, not 'Alt+'\n"},
        {{"-k", "Hyper+1"},
         "qpick: -k takes a key such as Alt+1 or Control+Return, not 'Hyper+1'\n"},
        {{"-k", "nosuchkey"},
         "qpick: -k takes a key such as Alt+1 or Control+Return, not 'nosuchkey'\n"},
        {{"-k", ""}, "qpick: -k takes a key such as Alt+1 or Control+Return, not ''\n"},
        {{"-k", "+"}, "qpick: -k takes a key such as Alt+1 or Control+Return, not '+'\n"},
        {manykeys, "qpick: -k can be given at most 100 times\n"},
        {{"-l", "-1"}, "qpick: -l takes a number of lines, not '-1'\n"},
        {{"-l", "99999999999"}, "qpick: -l takes a number of lines, not '99999999999'\n"},
        {{"-l", ""}, "qpick: -l takes a number of lines, not ''\n"},
        {{"-m", "one"}, "qpick: -m takes a monitor number, not 'one'\n"},
        {{"-nb", "#12345g"}, "qpick: cannot parse colour '#12345g'\n"},
        {{"-sf", "nosuchcolour"}, "qpick: cannot parse colour 'nosuchcolour'\n"},
        {{}, "qpick: cannot open display\n", false},
        {{"-fn", "monospace"},
         "qpick: cannot load font 'monospace'\n",
         true,
         {"FONTCONFIG_FILE=" + sourcepath("tests/nofonts.conf")}},
    };
    for (const Case &c : cases) {
        QpickProcess q(c.display ? server->display() : "", "a\n", c.args, c.env);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(q.wait(), 1) << what;
        std::string err = q.err();
        if (c.err[0] == '*') {
            std::string last = c.err.substr(1);
            EXPECT_TRUE(err.size() >= last.size() && err.ends_with(last)) << what << ": " << err;
        } else {
            EXPECT_EQ(err, c.err) << what;
        }
        EXPECT_EQ(q.out(), "") << what;
        EXPECT_EQ(qpickwindow(dpy), None) << what;
    }

    QpickProcess v(server->display(), "", {"-v"});
    EXPECT_EQ(v.wait(), 0);
    EXPECT_EQ(v.out(), "qpick-" + std::string(VERSION).substr(4) + "\n") << "kiv's version";
    EXPECT_EQ(v.err(), "");
}

// ---------------------------------------------------------------------------------------------
// The options for scripts.

// What qpick writes and its exit status after the strokes. A stroke that an option refuses
// leaves qpick running: the strokes after it show that it changed nothing.
struct ScriptCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<Stroke> strokes;
    std::string want;
    int status = 0;
    std::string items = "alpha\nbeta\nalpha\n\ngamma";
};

void PrintTo(const ScriptCase &c, std::ostream *os) {
    *os << c.name;
}

struct QpickScript : QpickTest, ::testing::WithParamInterface<ScriptCase> {};

TEST_P(QpickScript, WritesTheAnswerAndItsStatus) {
    const ScriptCase &c = GetParam();
    int status;
    EXPECT_EQ(pick(c.items, c.strokes, c.args, &status), c.want);
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Options, QpickScript,
    ::testing::Values(
        // -o: only an item can be chosen
        ScriptCase{"OnlyItemsRefusesReturnWithoutAMatch",
                   {"-o"},
                   {T("xyz"), K(XK_Return), K(XK_BackSpace), K(XK_BackSpace), K(XK_BackSpace),
                    T("gam"), K(XK_Return)},
                   "gamma\n"},
        ScriptCase{"OnlyItemsRefusesShiftReturn",
                   {"-o"},
                   {T("bet"), typed, T("a"), K(XK_Return)},
                   "beta\n"},
        ScriptCase{"OnlyItemsRefusesControlShiftReturn",
                   {"-o"},
                   {T("bet"), K(XK_Return, ControlMask | ShiftMask), K(XK_Return)},
                   "beta\n"},
        ScriptCase{"OnlyItemsWithoutItemsOnlyCancels",
                   {"-o"},
                   {T("a"), K(XK_Return), typed, K(XK_Escape)},
                   "",
                   1,
                   ""},
        ScriptCase{"OnlyItemsTakesTheSelectedItem",
                   {"-o"},
                   {T("a"), K(XK_Down), K(XK_Down), K(XK_Return)},
                   "beta\n"},
        // -n: the line number of the item, from 0, whatever the order of the matches
        ScriptCase{"IndexOfTheFirstMatch", {"-n"}, {K(XK_Return)}, "3\n"},
        ScriptCase{
            "IndexTellsEqualLinesApart", {"-n"}, {T("alpha"), K(XK_Down), K(XK_Return)}, "2\n"},
        ScriptCase{"IndexOfALastLineWithoutNewline", {"-n"}, {T("g"), K(XK_Return)}, "4\n"},
        ScriptCase{"IndexOfTheInputIsMinusOne", {"-n"}, {T("zz"), K(XK_Return)}, "-1\n"},
        ScriptCase{"IndexOfShiftReturnIsMinusOne", {"-n"}, {T("al"), typed}, "-1\n"},
        ScriptCase{"IndexAndOnlyItems",
                   {"-n", "-o"},
                   {T("zz"), K(XK_Return), K(XK_BackSpace), K(XK_BackSpace), T("be"), K(XK_Return)},
                   "1\n"},
        // -si and -st: the item selected at the start, wherever it stands among the matches
        ScriptCase{"PreselectByLine", {"-si", "1"}, {K(XK_Return)}, "beta\n"},
        ScriptCase{"PreselectTheEmptyLine", {"-si", "3", "-n"}, {K(XK_Return)}, "3\n"},
        // the matches are the empty line, then lines 0, 1, 2 and 4
        ScriptCase{"DownFromThePreselected", {"-si", "0", "-n"}, {K(XK_Down), K(XK_Return)}, "1\n"},
        ScriptCase{"PreselectTheLastLine", {"-si", "4", "-n", "-l", "2"}, {K(XK_Return)}, "4\n"},
        ScriptCase{"UpFromThePreselectedInAList",
                   {"-si", "4", "-n", "-l", "2"},
                   {K(XK_Up), K(XK_Return)},
                   "2\n"},
        ScriptCase{"PreselectByText", {"-st", "gamma"}, {K(XK_Return)}, "gamma\n"},
        ScriptCase{"PreselectTheFirstOfEqualTexts", {"-st", "alpha", "-n"}, {K(XK_Return)}, "0\n"},
        ScriptCase{"PreselectedTextIsTheWholeLine", {"-st", "alph", "-n"}, {K(XK_Return)}, "3\n"},
        ScriptCase{"PreselectNoSuchLine", {"-si", "5", "-n"}, {K(XK_Return)}, "3\n"},
        ScriptCase{
            "TypingSelectsTheFirstMatch", {"-st", "beta"}, {T("a"), K(XK_Return)}, "alpha\n"},
        // -k: extra accept keys, with statuses from 10 in the order given
        ScriptCase{"ExitKeysHaveTheirStatus",
                   {"-k", "Alt+1", "-k", "Alt+2"},
                   {T("bet"), K(XK_2, Mod1Mask)},
                   "beta\n",
                   11},
        ScriptCase{"ExitKeyNamedByItsKeysym", {"-k", "F2"}, {T("gam"), K(XK_F2)}, "gamma\n", 10},
        ScriptCase{"ExitKeyLettersInEitherCase",
                   {"-k", "Ctrl+Shift+Q"},
                   {K(XK_q, ControlMask | ShiftMask)},
                   "\n",
                   10},
        ScriptCase{"ExitKeyBeforeABuiltInKey",
                   {"-k", "Control+Return"},
                   {T("bet"), K(XK_Return, ControlMask)},
                   "beta\n",
                   10},
        ScriptCase{"ExitKeyWritesTheInputWithoutAMatch",
                   {"-k", "Alt+1"},
                   {T("zz"), K(XK_1, Mod1Mask)},
                   "zz\n",
                   10},
        ScriptCase{"ExitKeyRefusedWithOnlyItems",
                   {"-k", "Alt+1", "-o"},
                   {T("zz"), K(XK_1, Mod1Mask), K(XK_BackSpace), K(XK_BackSpace), K(XK_Return)},
                   "\n"},
        ScriptCase{"ExitKeyWritesTheIndex",
                   {"-k", "Alt+1", "-n"},
                   {T("gam"), K(XK_1, Mod1Mask)},
                   "4\n",
                   10},
        // -P: a secret, matched against nothing
        ScriptCase{"PasswordReadsNoItems", {"-P"}, {T("al"), K(XK_Return)}, "al\n"},
        ScriptCase{"PasswordBackSpaceTakesACharacter",
                   {"-P"},
                   {T("xe\u0301"), K(XK_BackSpace), T("y"), K(XK_Return)},
                   "xy\n"},
        // -M: Control+Return marks; Return writes the marked in input order, one a line
        ScriptCase{"MarkedItemsInInputOrder",
                   {"-M"},
                   {K(XK_End), K(XK_Return, ControlMask), K(XK_Home), K(XK_Down),
                    K(XK_Return, ControlMask), K(XK_Return)},
                   "alpha\ngamma\n"},
        ScriptCase{"MarkingAgainUnmarks",
                   {"-M"},
                   {K(XK_Down), K(XK_Return, ControlMask), K(XK_Down), K(XK_Return, ControlMask),
                    K(XK_Up), K(XK_Return, ControlMask), K(XK_Return)},
                   "beta\n"},
        ScriptCase{"WithoutMarksTheSelected",
                   {"-M"},
                   {K(XK_Down), K(XK_Return, ControlMask), K(XK_Return, ControlMask), K(XK_Down),
                    K(XK_Return)},
                   "beta\n"},
        ScriptCase{"MarksOutliveTheMatches",
                   {"-M"},
                   {T("gam"), K(XK_Return, ControlMask), K(XK_BackSpace), K(XK_BackSpace),
                    K(XK_BackSpace), T("bet"), K(XK_Return)},
                   "gamma\n"},
        ScriptCase{"MarkedLinesByNumber",
                   {"-M", "-n"},
                   {T("alpha"), K(XK_Return, ControlMask), K(XK_Down), K(XK_Return, ControlMask),
                    K(XK_Return)},
                   "0\n2\n"},
        ScriptCase{"AMarkedEmptyLine",
                   {"-M"},
                   {K(XK_Return, ControlMask), K(XK_Down), K(XK_Return, ControlMask), K(XK_Return)},
                   "alpha\n\n"},
        ScriptCase{"ShiftReturnWritesTheInputDespiteMarks",
                   {"-M"},
                   {K(XK_Return, ControlMask), T("zz"), typed},
                   "zz\n"},
        ScriptCase{"MarksWithoutAMatch",
                   {"-M", "-o"},
                   {T("bet"), K(XK_Return, ControlMask), T("zz"), K(XK_Return)},
                   "beta\n"},
        ScriptCase{"MarkingWithoutAMatchDoesNothing",
                   {"-M"},
                   {T("zz"), K(XK_Return, ControlMask), K(XK_Return)},
                   "zz\n"},
        ScriptCase{"ExitKeyWritesTheMarks",
                   {"-M", "-k", "Alt+1"},
                   {T("gam"), K(XK_Return, ControlMask), K(XK_BackSpace), K(XK_BackSpace),
                    K(XK_BackSpace), K(XK_Down), K(XK_Return, ControlMask), K(XK_1, Mod1Mask)},
                   "alpha\ngamma\n",
                   10},
        ScriptCase{
            "ControlReturnIsReturnWithoutM", {}, {T("bet"), K(XK_Return, ControlMask)}, "beta\n"},
        ScriptCase{
            "ExitKeyWithNumLockOn", {"-k", "Alt+1"}, {K(XK_1, Mod1Mask | Mod2Mask)}, "\n", 10},
        ScriptCase{"ExitKeyModifiersAreExact",
                   {"-k", "Alt+1"},
                   {K(XK_1, Mod1Mask | ControlMask), K(XK_Return)},
                   "\n"}),
    [](const ::testing::TestParamInfo<ScriptCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The mouse.

TEST_F(QpickTest, AClickOnAnItemChoosesIt) {
    // In a list: the rows below the input.
    QpickProcess l(server->display(), "one\ntwo\nthree\nfour\n", {"-l", "3"});
    Window w = waitqpick(dpy, &l);
    ASSERT_NE(w, None) << l.err();
    Rect r = rootgeom(dpy, w);
    int row = r.h / 4;
    warppointer(dpy, r.x + 40, r.y + 2 * row + row / 2);
    clickbutton(dpy, 0, Button1);
    EXPECT_EQ(l.wait(), 0);
    EXPECT_EQ(l.out(), "two\n");

    // In one line: the item after the selected one, found by its colours.
    QpickProcess q(server->display(), "\u2584\u2584\n\u2584\u2584\u2584\nthird\n", colourargs);
    w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    Pixels px = windowpixels(dpy, w);
    auto sel = runs(px, 0, sb);
    ASSERT_EQ(sel.size(), 1u);
    warppointer(dpy, sel[0].second + 4, px.h / 2);
    clickbutton(dpy, 0, Button1);
    EXPECT_EQ(q.wait(), 0);
    EXPECT_EQ(q.out(), "\u2584\u2584\u2584\n");
}

// With -M a click with Control marks or unmarks an item; a plain click then writes the marked.
// Without -M, Control and a click choose, as a click does.
TEST_F(QpickTest, AClickWithControlMarks) {
    for (bool multi : {true, false}) {
        std::vector<std::string> args = {"-l", "3"};
        if (multi) {
            args.push_back("-M");
        }
        QpickProcess q(server->display(), "one\ntwo\nthree\nfour\n", args);
        Window w = waitqpick(dpy, &q);
        ASSERT_NE(w, None) << q.err();
        Rect r = rootgeom(dpy, w);
        int row = r.h / 4;
        for (int k : {2, 3, 2, 1}) {
            warppointer(dpy, r.x + 40, r.y + k * row + row / 2);
            clickbutton(dpy, k == 1 ? 0 : ControlMask, Button1);
        }
        EXPECT_EQ(q.wait(), 0);
        EXPECT_EQ(q.out(), multi ? "three\n" : "two\n");
    }
}

TEST_F(QpickTest, AClickInTheInputMovesTheCursor) {
    QpickProcess q(server->display(), "item\n", {"-fn", "DejaVu Sans Mono:pixelsize=20"});
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    Rect r = rootgeom(dpy, w);
    typetext(dpy, "abcd");
    warppointer(dpy, r.x + 1, r.y + r.h / 2);  // left of the text: before its first character
    clickbutton(dpy, 0, Button1);
    typetext(dpy, "<");
    warppointer(dpy, r.x + r.w / 3 - 2, r.y + r.h / 2);  // right of the text: after its last
    clickbutton(dpy, 0, Button1);
    typetext(dpy, ">");
    presskey(dpy, ShiftMask, XK_Return);
    EXPECT_EQ(q.wait(), 0);
    EXPECT_EQ(q.out(), "<abcd>\n");
}

// -ms: a line of text under the input, above the list; a control character in it is a blank,
// and an empty message is no line.
TEST_F(QpickTest, AMessageStandsUnderTheInput) {
    auto shown = [&](std::vector<std::string> more) {
        std::vector<std::string> a = colourargs;
        a.insert(a.end(), more.begin(), more.end());
        QpickProcess q(server->display(), "one\ntwo\n", a);
        Window w = waitqpick(dpy, &q);
        EXPECT_NE(w, None) << q.err();
        Pixels px = w != None ? windowpixels(dpy, w) : Pixels{};
        presskey(dpy, 0, XK_Escape);
        EXPECT_EQ(q.wait(), 1);
        return px;
    };
    Pixels plain = shown({});
    int line = plain.h;
    Pixels msg = shown({"-ms", "hello"});
    ASSERT_EQ(msg.h, 2 * line);
    EXPECT_TRUE(std::equal(plain.p.begin(), plain.p.end(), msg.p.begin())) << "the same line";
    EXPECT_TRUE(hascolour(msg, 0, msg.w / 4, line, 2 * line, nf)) << "the message's text";
    EXPECT_FALSE(hascolour(msg, msg.w / 4, msg.w, line, 2 * line, nf)) << "at the left";
    EXPECT_EQ(shown({"-ms", "a\tb\nc"}).p, shown({"-ms", "a b c"}).p);
    EXPECT_EQ(shown({"-ms", ""}).p, plain.p);
    EXPECT_EQ(shown({"-ms", std::string(100000, 'm')}).h, 2 * line) << "cut, not refused";
    EXPECT_EQ(shown({"-ms", "hello", "-l", "3"}).h, 5 * line);

    // In a list the items stand below it, where a click finds them.
    std::vector<std::string> args = colourargs;
    args.insert(args.end(), {"-ms", "hello", "-l", "3"});
    QpickProcess q(server->display(), "one\ntwo\nthree\n", args);
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    Pixels px = windowpixels(dpy, w);
    EXPECT_EQ(px.at(px.w - 1, line + 1), nb) << "the message";
    EXPECT_EQ(px.at(px.w - 1, 2 * line + 1), sb) << "the first item, selected";
    Rect r = rootgeom(dpy, w);
    warppointer(dpy, r.x + 40, r.y + 3 * line + line / 2);
    clickbutton(dpy, 0, Button1);
    EXPECT_EQ(q.wait(), 0);
    EXPECT_EQ(q.out(), "two\n");
}

// With -M a marked item is underlined in the colour of its text, selected or not.
TEST_F(QpickTest, MarkedItemsAreUnderlined) {
    std::vector<std::string> args = colourargs;
    args.insert(args.end(), {"-l", "3", "-M"});
    QpickProcess q(server->display(), "one\ntwo\nthree\n", args);
    Window w = waitqpick(dpy, &q);
    ASSERT_NE(w, None) << q.err();
    // the colours of rows 1 to 3 at their right end: the bottom line, and the one above the mark
    auto rows = [&] {
        Pixels px = windowpixels(dpy, w);
        int row = px.h / 4;
        std::vector<unsigned long> c;
        for (int k = 1; k <= 3; k++) {
            c.push_back(px.at(px.w - 3, (k + 1) * row - 1));
            c.push_back(px.at(px.w - 3, (k + 1) * row - 3));
        }
        return c;
    };
    auto until = [&](const std::vector<unsigned long> &want) {
        auto deadline = std::chrono::steady_clock::now() + defaultbound;
        std::vector<unsigned long> c = rows();
        while (c != want && std::chrono::steady_clock::now() < deadline) {
            c = rows();
        }
        return c;
    };
    using V = std::vector<unsigned long>;
    EXPECT_EQ(rows(), (V{sb, sb, nb, nb, nb, nb})) << "none marked";
    presskey(dpy, ControlMask, XK_Return);
    EXPECT_EQ(until({sf, sb, nb, nb, nb, nb}), (V{sf, sb, nb, nb, nb, nb})) << "the selected";
    presskey(dpy, 0, XK_Down);
    EXPECT_EQ(until({nf, nb, sb, sb, nb, nb}), (V{nf, nb, sb, sb, nb, nb})) << "a normal one";
    presskey(dpy, 0, XK_Up);
    presskey(dpy, ControlMask, XK_Return);
    EXPECT_EQ(until({sb, sb, nb, nb, nb, nb}), (V{sb, sb, nb, nb, nb, nb})) << "unmarked";
    presskey(dpy, 0, XK_Escape);
    EXPECT_EQ(q.wait(), 1);
}

// With -P the input is a dot for each character, exactly as four dots that Tab completes from
// an item are drawn, and a click places the cursor among them.
TEST_F(QpickTest, APasswordIsShownAsDots) {
    std::string secret = "ab\u00e9e\u0301", dots = "\u2022\u2022\u2022\u2022";
    mapkeys(dpy, secret);
    auto field = [&](Window w) {  // the input field: the left third of the window
        Pixels px = windowpixels(dpy, w);
        std::vector<unsigned long> left;
        for (int y = 0; y < px.h; y++) {
            for (int x = 0; x < px.w / 3; x++) {
                left.push_back(px.at(x, y));
            }
        }
        return left;
    };
    auto until = [&](Window w, const std::function<bool(const std::vector<unsigned long> &)> &ok) {
        auto deadline = std::chrono::steady_clock::now() + defaultbound;
        std::vector<unsigned long> f = field(w);
        while (!ok(f) && std::chrono::steady_clock::now() < deadline) {
            f = field(w);
        }
        return f;
    };
    QpickProcess shown(server->display(), dots + "\n");
    Window w = waitqpick(dpy, &shown);
    ASSERT_NE(w, None) << shown.err();
    std::vector<unsigned long> empty = field(w);
    presskey(dpy, 0, XK_Tab);
    std::vector<unsigned long> want = until(w, [&](const auto &f) { return f != empty; });
    ASSERT_NE(want, empty);
    presskey(dpy, 0, XK_Escape);
    EXPECT_EQ(shown.wait(), 1);

    QpickProcess hidden(server->display(), "", {"-P"});
    w = waitqpick(dpy, &hidden);
    ASSERT_NE(w, None) << hidden.err();
    typetext(dpy, secret);
    EXPECT_TRUE(until(w, [&](const auto &f) { return f == want; }) == want);
    Rect r = rootgeom(dpy, w);
    warppointer(dpy, r.x + 1, r.y + r.h / 2);
    clickbutton(dpy, 0, Button1);
    typetext(dpy, "<");
    presskey(dpy, 0, XK_Return);
    EXPECT_EQ(hidden.wait(), 0);
    EXPECT_EQ(hidden.out(), "<" + secret + "\n") << "the cursor before the first dot";
    EXPECT_EQ(hidden.err(), "");
}

TEST_F(QpickTest, TheWheelMovesTheSelection) {
    EXPECT_EQ(pick("one\ntwo\nthree\nfour\n", {}, {"-l", "2"}, nullptr,
                   [&] {
                       warppointer(dpy, 100, 5);  // on the window: a click elsewhere cancels
                       for (unsigned int b : {Button5, Button5, Button5, Button4}) {
                           clickbutton(dpy, 0, b);
                       }
                   }),
              "three\n");
}

TEST_F(QpickTest, AClickOutsideTheMenuCancelsIt) {
    TestWindow other(dpy, {.geom = {10, 300, 200, 200}});
    other.map();
    XSync(dpy, False);
    QpickProcess q(server->display(), "one\ntwo\n", {"-l", "2"});
    ASSERT_NE(waitqpick(dpy, &q), None) << q.err();
    warppointer(dpy, 50, 400);
    clickbutton(dpy, 0, Button1);
    EXPECT_EQ(q.wait(), 1);
    EXPECT_EQ(q.out(), "");
    EXPECT_EQ(qpickwindow(dpy), None);
}

// ---------------------------------------------------------------------------------------------
// Shaped text, with the shaping tests' fonts: DejaVu Sans and Sans Mono, Noto Color Emoji.

// The ink of one row of qpick's list (white on black): its box in the window and its pixels.
struct Ink {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::vector<unsigned long> crop;  // row by row
    int w() const { return x1 - x0; }
    int h() const { return y1 - y0; }
    unsigned long at(int x, int y) const {
        return crop[static_cast<size_t>(y) * static_cast<size_t>(w()) + static_cast<size_t>(x)];
    }
    bool operator==(const Ink &) const = default;
};

Ink inkin(const Pixels &px, int top, int bottom) {
    Ink k{px.w, 0, bottom, top, {}};
    for (int y = top; y < bottom; y++) {
        for (int x = 0; x < px.w; x++) {
            if (px.at(x, y) != 0) {
                k.x0 = std::min(k.x0, x), k.x1 = std::max(k.x1, x + 1);
                k.y0 = std::min(k.y0, y), k.y1 = std::max(k.y1, y + 1);
            }
        }
    }
    if (k.x1 <= k.x0) {
        return {};
    }
    for (int y = k.y0; y < k.y1; y++) {
        for (int x = k.x0; x < k.x1; x++) {
            k.crop.push_back(px.at(x, y));
        }
    }
    return k;
}

struct QpickShaping : QpickTest {
    std::vector<std::string> env = {"FONTCONFIG_FILE=" +
                                    sourcepath("tests/fonts/shaping/fonts.conf")};

    // The ink of every item, each in a row of a list, in the font.
    std::vector<Ink> inks(const std::vector<std::string> &items, const std::string &font) {
        std::string in;
        for (const std::string &i : items) {
            in += i + "\n";
        }
        QpickProcess q(server->display(), in,
                       {"-l", std::to_string(items.size()), "-fn", font, "-nb", "#000000", "-sb",
                        "#000000", "-nf", "#ffffff", "-sf", "#ffffff"},
                       env);
        Window w = waitqpick(dpy, &q);
        EXPECT_NE(w, None) << q.err();
        if (w == None) {
            return std::vector<Ink>(items.size());
        }
        Pixels px = windowpixels(dpy, w);
        int row = px.h / static_cast<int>(items.size() + 1);
        std::vector<Ink> out;
        for (size_t i = 0; i < items.size(); i++) {
            out.push_back(inkin(px, static_cast<int>(i + 1) * row, static_cast<int>(i + 2) * row));
            out.back().y0 -= static_cast<int>(i + 1) * row;
            out.back().y1 -= static_cast<int>(i + 1) * row;
        }
        presskey(dpy, 0, XK_Escape);
        EXPECT_EQ(q.wait(), 1);
        EXPECT_EQ(q.err(), "");
        return out;
    }
};

const std::string lro = "\u202d", pdf = "\u202c";  // left-to-right override, and its end
const std::string alef = "\u05d0", bet = "\u05d1", gimel = "\u05d2";

// Right-to-left text is placed by the bidirectional algorithm: each line is drawn exactly as
// its characters forced left to right in the order expected on screen, whether the line is
// right-to-left, left-to-right with a right-to-left part, or Hebrew from a fallback font.
TEST_F(QpickShaping, RightToLeftRunsStandInVisualOrder) {
    std::string hebrew = alef + bet + gimel, shown = gimel + bet + alef;
    for (const char *font : {"DejaVu Sans:pixelsize=20", "DejaVu Sans Mono:pixelsize=20"}) {
        std::vector<Ink> k =
            inks({hebrew, lro + shown + pdf, "abc " + hebrew, lro + "abc " + shown + pdf,
                  hebrew + " abc", lro + "abc " + shown + pdf, lro + hebrew + pdf},
                 font);
        ASSERT_GT(k[0].w(), 10) << font;
        EXPECT_EQ(k[0], k[1]) << font << ": right to left";
        EXPECT_EQ(k[2], k[3]) << font << ": a right-to-left run in a left-to-right line";
        EXPECT_EQ(k[4], k[5]) << font << ": a left-to-right run in a right-to-left line";
        EXPECT_NE(k[0], k[6]) << font << ": not in the order of the characters";
    }
}

// Arabic letters join: beh three times is one connected stroke along the baseline, where the
// same letters kept apart by zero-width non-joiners leave gaps.
TEST_F(QpickShaping, ArabicLettersJoin) {
    std::string beh = "\u0628", zwnj = "\u200c";
    std::vector<Ink> k =
        inks({beh + beh + beh, beh + zwnj + beh + zwnj + beh}, "DejaVu Sans:pixelsize=24");
    auto gaps = [](const Ink &i) {
        int n = 0;
        for (int x = 0; x < i.w(); x++) {
            bool ink = false;
            for (int y = 0; y < i.h(); y++) {
                ink |= i.at(x, y) != 0;
            }
            n += !ink;
        }
        return n;
    };
    ASSERT_GT(k[0].w(), 20);
    EXPECT_EQ(gaps(k[0]), 0) << "joined";
    EXPECT_GT(gaps(k[1]), 0) << "apart";
    EXPECT_LT(k[0].w(), k[1].w()) << "joined forms are narrower";
}

// A combining mark sits on its letter: e with a combining acute is drawn as é, and a mark on a
// letter that has no composed form takes no room of its own.
TEST_F(QpickShaping, CombiningMarksStandOnTheirBase) {
    std::vector<Ink> k = inks({"e\u0301", "\u00e9", "q\u0301q\u0301q\u0301", "qqq", "q"},
                              "DejaVu Sans:pixelsize=24");
    ASSERT_GT(k[1].w(), 5);
    EXPECT_EQ(k[0], k[1]);
    EXPECT_LE(k[2].w(), k[3].w() + 2) << "no wider than the letters";
    EXPECT_LT(k[2].y0, k[3].y0) << "the marks above";
    EXPECT_GT(k[2].w(), 2 * k[4].w()) << "three letters, not stacked";
}

bool coloured(const Ink &k, unsigned long *reddest = nullptr, unsigned long *bluest = nullptr) {
    bool any = false;
    int red = -1000, blue = -1000;
    for (unsigned long p : k.crop) {
        int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff),
            b = static_cast<int>(p & 0xff);
        any |= std::abs(r - g) > 40 || std::abs(g - b) > 40;
        red = std::max(red, r - b);
        blue = std::max(blue, b - r);
    }
    if (reddest) {
        *reddest = static_cast<unsigned long>(std::max(red, 0));
    }
    if (bluest) {
        *bluest = static_cast<unsigned long>(std::max(blue, 0));
    }
    return any;
}

// Emoji come from the colour font, in colour, scaled to the text: a face, a thumb, the thumb
// with a skin tone as one glyph of its own, and a flag from two regional indicators.
TEST_F(QpickShaping, EmojiAreDrawnInColourAtTheSizeOfTheText) {
    std::vector<Ink> k =
        inks({"\U0001f600", "\U0001f44d", "\U0001f44d\U0001f3fd", "\U0001f1eb\U0001f1f7", "M"},
             "DejaVu Sans:pixelsize=20");
    const Ink &face = k[0], &thumb = k[1], &toned = k[2], &flag = k[3], &m = k[4];
    for (const Ink *e : {&face, &thumb, &toned, &flag}) {
        EXPECT_TRUE(coloured(*e)) << e - k.data();
        EXPECT_GE(e->h(), m.h() * 3 / 4) << e - k.data() << ": about the size of a capital";
        EXPECT_LE(e->h(), m.h() * 2) << e - k.data();
    }
    EXPECT_FALSE(coloured(m));
    EXPECT_LE(toned.w(), thumb.w() + 2) << "one glyph, not a thumb and a square";
    EXPECT_NE(toned, thumb) << "in another colour";
    unsigned long red, blue;
    coloured(flag, &red, &blue);
    EXPECT_GT(red, 100u) << "the red of the flag";
    EXPECT_GT(blue, 100u) << "its blue";
    EXPECT_LE(flag.w(), thumb.w() * 3 / 2) << "one flag, not two letters";
}

// A fallback font has the first font's pixel size whatever the screen's resolution (not the
// 75 dpi of fontconfig's defaults): Hebrew found for DejaVu Sans Mono at 12 points is as high
// as DejaVu Sans at 12 points.
TEST_F(QpickShaping, AFallbackFontHasTheSizeOfTheFirstFont) {
    double dpi = DisplayHeight(dpy, 0) * 25.4 / DisplayHeightMM(dpy, 0);
    ASSERT_GT(dpi, 90) << "a screen unlike the defaults";
    std::vector<Ink> fallback = inks({alef + "x"}, "DejaVu Sans Mono:size=12");
    std::vector<Ink> direct = inks({alef}, "DejaVu Sans:size=12");
    std::vector<Ink> x = inks({"x"}, "DejaVu Sans Mono:size=12");
    ASSERT_GT(direct[0].h(), 8);
    EXPECT_EQ(fallback[0].h(), direct[0].h());
    EXPECT_GE(fallback[0].w(), direct[0].w() + x[0].w());
}

// An item wider than the window ends in dots at the end of its line: on the right of a
// left-to-right line, on the left of a right-to-left one. The dots are low and small.
TEST_F(QpickShaping, AnItemThatDoesNotFitEndsInDots) {
    std::string latin, hebrew;
    for (int i = 0; i < 200; i++) {
        latin += "HW ";
        hebrew += alef + bet + " ";
    }
    std::vector<Ink> k = inks({latin, hebrew, "HW"}, "DejaVu Sans:pixelsize=20");
    const Ink &tall = k[2];
    auto lowonly = [&](const Ink &i, int from, int to) {
        for (int y = 0; y < i.h(); y++) {
            for (int x = from; x < to; x++) {
                if (i.at(x, y) != 0 && i.y0 + y < tall.y1 - tall.h() / 3) {
                    return false;
                }
            }
        }
        return true;
    };
    for (const Ink *i : {&k[0], &k[1]}) {
        EXPECT_LT(i->x1, 1280) << "cut within the window";
        EXPECT_GT(i->w(), 1100);
    }
    EXPECT_TRUE(lowonly(k[0], k[0].w() - 12, k[0].w())) << "dots at the right";
    EXPECT_FALSE(lowonly(k[0], 0, 12));
    EXPECT_TRUE(lowonly(k[1], 0, 12)) << "dots at the left";
    EXPECT_FALSE(lowonly(k[1], k[1].w() - 12, k[1].w()));
}

}  // namespace
