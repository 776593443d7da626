// The real program in a pseudo-terminal. The title screen: its texts, the list of saved games and the prompt, in
// place and in colour, and names as the terminal's character set shows them.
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

TEST(E2eTitleScreen, TextsListAndPromptInPlaceAndColour)
{
    struct list_case {
        const char *what;
        bool saves_folder;
        std::vector<std::string> files;   // created in this order
        std::vector<std::string> shown;   // the list as it should read
    };
    std::vector<std::string> twelve;
    for (int i : {7, 11, 0, 3, 9, 1, 10, 5, 2, 8, 4, 6})
        twelve.push_back("S" + std::to_string(10 + i) + ".SAV");
    const list_case CASES[] = {
        {"one save", true, {"GAME1.SAV"}, {"GAME1.SAV"}},
        // Letters fold to upper case, so "_" sorts after "Z"; ties go by bytes.
        {"sorted",
         true,
         {"b.SAV", "_x.SAV", "notes.txt", "a.SAV", "Zed.SAV", "A.sav", "old.SAVE"},
         {"A.sav", "a.SAV", "b.SAV", "Zed.SAV", "_x.SAV"}},
        {"twelve saves, ten listed",
         true,
         twelve,
         {"S10.SAV", "S11.SAV", "S12.SAV", "S13.SAV", "S14.SAV", "S15.SAV", "S16.SAV", "S17.SAV", "S18.SAV",
          "S19.SAV"}},
        // A name holding a control byte could act on the screen: never listed.
        {"control bytes in names", true, {"a\033[2Jb.SAV", "t\tb.SAV", "ok.SAV"}, {"ok.SAV"}},
        {"no saves folder", false, {}, {}},
        {"empty saves folder", true, {}, {}},
        {"no saved games in the folder", true, {"readme.txt", "x.SAVE"}, {}},
    };
    for (const list_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        if (c.saves_folder) g.add_good(c.files);
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        EXPECT_TRUE(screen_is(s.scr, title_spans(c.shown)));
        EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        expect_closing_screen(s);
        g.expect_files();
    }
}

// A name's UTF-8 shows as its characters wherever the locale says the
// terminal takes UTF-8, even a locale that is not installed; elsewhere only
// ASCII reaches the terminal.
TEST(E2eTitleScreen, NamesShowInTheTerminalsCharacterSet)
{
    const struct {
        const char *env;
        const char *shown;
    } cases[] = {
        {"LANG=C.UTF-8", "0) caf\xc3\xa9.SAV"},
        {"LANG=xx_YY.UTF-8", "0) caf\xc3\xa9.SAV"},
        {"LC_ALL=C", "0) caf??.SAV"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        game g;
        g.add_good({"caf\xc3\xa9.SAV"});
        session_options opt = g.options();
        opt.env = {c.env};
        session s;
        ASSERT_TRUE(launch(s, opt));
        EXPECT_EQ(trim_right(text_span(s.scr, 20, 12, 12)), c.shown) << describe(s);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
    }
}

}   // namespace
