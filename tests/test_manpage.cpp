// The manual page and the READMEs against the compiled-in tables: every binding, rule and
// launcher argument.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace {

std::string readfile(const std::string &path) {
    std::ifstream in(KIV_SOURCE_DIR "/" + path);
    EXPECT_TRUE(in) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string manpage() {
    return readfile("doc/kiv.1");
}

// A minus sign in roff source is written \-.
std::string roff(std::string_view s) {
    std::string out;
    for (char ch : s) {
        if (ch == '-') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

std::string modifiers(unsigned int mod) {
    std::string s;
    if (mod & Mod1Mask) {
        s += "Mod1+";
    }
    if (mod & ControlMask) {
        s += "Control+";
    }
    if (mod & ShiftMask) {
        s += "Shift+";
    }
    return s;
}

// The key column of the page: the digit keys 1 to 9 are the tag keys, one row with n each
// (written tagname, \fIn\fR in the page).
std::string keylabel(const Key &k, const std::string &tagname = "\\fIn\\fR") {
    std::string name = k.keysym >= XK_1 && k.keysym <= XK_9 ? tagname : XKeysymToString(k.keysym);
    return modifiers(k.mod) + name;
}

std::string clickname(unsigned int click) {
    switch (click) {
        case ClickTagBar:
            return "tag";
        case ClickLayoutSymbol:
            return "layout symbol";
        case ClickStatusText:
            return "status text";
        case ClickWindowTitle:
            return "window title";
        case ClickClientWindow:
            return "window";
        default:
            return "root";
    }
}

// The first cells of the rows of the table that follows a line of the page, up to "n" cells.
std::set<std::string> tablerows(const std::string &page, std::string_view header, int n) {
    std::set<std::string> rows;
    size_t at = page.find(std::string(header) + "\n_\n");
    EXPECT_NE(at, std::string::npos) << "no table headed " << header;
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream in(page.substr(at, page.find(".TE", at) - at));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        size_t end = 0;
        for (int i = 0; i < n && end != std::string::npos; i++) {
            end = line.find('|', end ? end + 1 : 0);
        }
        if (end != std::string::npos) {
            rows.insert(line.substr(0, end));
        }
    }
    return rows;
}

// The lines of a section of a plain-text file: from its title (underlined on the next line)
// to the next title.
std::vector<std::string> section(const std::string &text, std::string_view title) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    std::string previous;
    while (std::getline(in, line)) {
        if (!line.empty() && line.find_first_not_of('-') == std::string::npos) {
            inside = previous == title;
            if (!lines.empty() && !inside) {
                lines.pop_back();  // the title of the next section
                break;
            }
        } else if (inside) {
            lines.push_back(line);
        }
        previous = line;
    }
    EXPECT_FALSE(lines.empty()) << "no section " << title;
    return lines;
}

// The first cells of the rows of a Markdown table with the given header row.
std::set<std::string> markdownrows(const std::string &text, std::string_view header) {
    std::set<std::string> rows;
    size_t at = text.find(std::string(header) + "\n|---");
    EXPECT_NE(at, std::string::npos) << "no table headed " << header;
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream in(text.substr(at));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line) && line.starts_with("| ")) {
        rows.insert(line.substr(2, line.find(" |", 2) - 2));
    }
    return rows;
}

}  // namespace

// The users' README in the package lists the keys as "  KEYS  action", one binding a line.
TEST(UsersReadme, ListsEveryKeyBindingAndNoOther) {
    std::set<std::string> bound;
    for (const Key &k : keys) {
        bound.insert(keylabel(k, "n"));
    }
    for (std::span<const Key> t :
         {std::span<const Key>(keepstatekeys), std::span<const Key>(minimizekeys)}) {
        for (const Key &k : t) {  // said to need the switch
            bound.insert(keylabel(k, "n"));
        }
    }
    std::set<std::string> listed;
    for (const std::string &line : section(readfile("doc/README"), "Keys")) {
        if (line.starts_with("  Mod1")) {
            listed.insert(line.substr(2, line.find("  ", 2) - 2));
        }
    }
    EXPECT_EQ(listed, bound);
}

// Installed, the README has no source tree to point into: it has no Markdown link, and it says
// how to start kiv, how to change its configuration and where to report.
TEST(UsersReadme, LinksNowhereAndSaysHowToStartChangeAndReport) {
    std::string text = readfile("doc/README");
    EXPECT_EQ(text.find("]("), std::string::npos);
    for (std::string_view title :
         {"Starting kiv", "Keys", "Changing the configuration", "Reporting a problem"}) {
        EXPECT_FALSE(section(text, title).empty());
    }
    EXPECT_NE(text.find("exec kiv -w"), std::string::npos);
    EXPECT_NE(text.find("scripts/install.sh"), std::string::npos);
    EXPECT_NE(text.find("startx (package xinit)"), std::string::npos);
}

TEST(Readme, ListsEveryWindowRule) {
    std::set<std::string> classes;
    for (const Rule &r : rules) {
        classes.insert(r.klass);
    }
    EXPECT_EQ(markdownrows(readfile("README.md"), "| Class | Result |"), classes);
}

TEST(ManPage, ListsEveryKeyBindingAndNoOther) {
    std::set<std::string> bound;
    for (const Key &k : keys) {
        bound.insert(keylabel(k));
    }
    for (std::span<const Key> t :
         {std::span<const Key>(keepstatekeys), std::span<const Key>(minimizekeys)}) {
        for (const Key &k : t) {  // said to need the switch
            bound.insert(keylabel(k));
        }
    }
    EXPECT_EQ(tablerows(manpage(), "Key|Action", 1), bound);
}

TEST(ManPage, ListsEveryButtonBindingAndNoOther) {
    std::set<std::string> bound;
    for (const Button &b : buttons) {
        bound.insert(clickname(b.click) + "|" + modifiers(b.mask) + "Button" +
                     std::to_string(b.button));
    }
    std::string page = manpage();
    std::set<std::string> listed = tablerows(page, "Where|Button|Action", 2);
    // The second table of the same heading lists the bar clicks.
    size_t second = page.find("Where|Button|Action\n_\n");
    second = page.find("Where|Button|Action\n_\n", second + 1);
    ASSERT_NE(second, std::string::npos);
    listed.merge(tablerows(page.substr(second), "Where|Button|Action", 2));
    EXPECT_EQ(listed, bound);
}

TEST(ManPage, ListsEveryWindowRule) {
    std::set<std::string> classes;
    for (const Rule &r : rules) {
        classes.insert(roff(r.klass));
    }
    EXPECT_EQ(tablerows(manpage(), "Class|Tags|Floating|Overlay", 1), classes);
}

TEST(ManPage, GivesTheProgramsAndTheLauncherArguments) {
    std::string page = manpage();
    EXPECT_NE(page.find(".B " + std::string(termcmd[0])), std::string::npos);
    EXPECT_EQ(std::size(qpickcmd) - 1, 13u) << "the page speaks of 13 arguments";
    for (const char *const *a = qpickcmd; *a; a++) {
        if (*a == qpickmon) {
            continue;  // the monitor number, written as \fImonitor\fR
        }
        EXPECT_NE(page.find(" " + roff(*a)), std::string::npos) << *a;
    }
}
