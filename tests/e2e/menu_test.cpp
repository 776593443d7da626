// The real program in a pseudo-terminal. Keys in the menu: what is echoed and erased, what selects nothing, and
// the keys that end the program.
#include "e2e/e2e_helpers.h"
#include "support/e2e_fixtures.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace term;
using namespace e2e;
using namespace e2e_helpers;

TEST(E2eMenu, WithNoSavesDigitsAreEchoedErasedAndDoNothing)
{
    game g;
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    for (const char *key : {"0", "5", "9"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(send(s, key));
        expect_echo_erased(s, LIGHT_BLUE);
    }
    EXPECT_TRUE(screen_is(s.scr, title_spans({})));
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"0", " ", "5", " ", "9", " ", "q"}));
    expect_closing_screen(s);
    expect_terminal_restored(s);
}

TEST(E2eMenu, KeysThatSelectNothingAreEchoedAndErased)
{
    struct key_case {
        const char *what;
        const char *bytes;
        const char *echo;   // the last code's picture at the prompt, or "" when it has none to check
    };
    // Three saves: '0' to '2' would select.
    const key_case CASES[] = {
        {"Q", "Q", "Q"},
        {"x", "x", "x"},
        {"3", "3", "3"},
        {"7", "7", "7"},
        {"/ (just below 0)", "/", "/"},
        {"a letter", "a", "a"},
        {"space", " ", ""},
        {"Esc (its picture)", "\033", "\u2190"},
        {"F5 (0 then '?')", "\033[15~", "?"},
        {"Alt+X (0 then '-')", "\033x", "-"},
        {"Alt+Q (0 then 0x10)", "\033q", "\u25BA"},
        {"Alt+0 (0 then 0x81, negative as a char)", "\0330", "\u00FC"},
        {"Up", "\033[A", "H"},
    };
    game g;
    g.add_good({"A.SAV", "B.SAV", "C.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    std::vector<std::string> echoes;
    for (const key_case &c : CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(send(s, c.bytes));
        expect_echo_erased(s, LIGHT_BLUE);
        if (*c.echo) echoes.insert(echoes.end(), {c.echo, " "});
    }
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV", "B.SAV", "C.SAV"})));
    ASSERT_TRUE(send(s, "X"));
    EXPECT_TRUE(ended_with(s, 1));
    echoes.push_back("X");
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), echoes));
    for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
    g.expect_files();
}

// A key code of 128 or more selects nothing and ends nothing, even one
// whose low seven bits are a listed digit, 'q' or 'X' (0xB1, 0xB0, 0xF1,
// 0xD8): typed as single bytes where the locale is not UTF-8, and both as
// characters (their UTF-8 bytes) and as lone bytes where it is.
TEST(E2eMenu, CodesFrom128UpNeitherSelectNorEnd)
{
    struct locale_case {
        const char *what;
        const char *env;
        std::vector<std::string> keys;
    };
    const locale_case CASES[] = {
        {"C locale", "LC_ALL=C", {"\xb1", "\xb0", "\xf1", "\xd8"}},
        {"POSIX locale", "LC_ALL=POSIX", {"\xb1", "\xf1"}},
        {"Latin-1 locale", "LANG=de_DE.ISO-8859-1", {"\xb1", "\xb0", "\xf1", "\xd8"}},
        {"UTF-8 characters", "LANG=C.UTF-8", {"\xc2\xb1", "\xc3\xb0", "\xc3\xb1", "\xc3\x98"}},
        {"UTF-8 locale, lone bytes", "LANG=C.UTF-8", {"\xb1", "\xf1"}},
    };
    for (const locale_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV"});
        session_options opt = g.options();
        opt.env = {"LANG", "LC_ALL", c.env};
        session s;
        ASSERT_TRUE(launch(s, opt));
        for (const std::string &key : c.keys) {
            SCOPED_TRACE(testing::PrintToString(key));
            ASSERT_TRUE(send(s, key));
            expect_echo_erased(s, LIGHT_BLUE);
        }
        for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
    }
}

TEST(E2eMenu, EndingKeysEndAtOnceWithoutTouchingFiles)
{
    struct key_case {
        const char *what;
        const char *bytes;
        const char *code;   // the code that ends, as echoed
    };
    const key_case CASES[] = {
        {"X", "X", "X"},
        {"q", "q", "q"},
        {"Shift+F5 (0 then 'X')", "\033[15;2~", "X"},
        {"Alt+F10 (0 then 'q')", "\033[21;3~", "q"},
    };
    for (const key_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV", "C.SAV"});
        g.add({{"SHORT.SAV", save_data(100, 9)}, {"RO.SAV", save_data(SAVE_SIZE, 10), true}});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(send(s, c.bytes));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {c.code}));
        for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
        expect_closing_screen(s);
        expect_terminal_restored(s);
        g.expect_files();
    }
}

}   // namespace
