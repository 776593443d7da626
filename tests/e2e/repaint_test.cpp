// The real program in a pseudo-terminal. Repainting: the whole screen comes back after a resize, a resume or a
// shell that wrote over it, on terminals of any size.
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

// What a shell prints over a stopped program, in its own colours.
const std::string SHELL_SCRIBBLE = "\033[m\033[H\033[2J$ jobs\r\n[1]+  Stopped                 k3edit\r\n$ "
                                   "ls saves\r\nA.SAV  SHORT.SAV\r\n$ fg\r\n";

// A terminal that lost its cells (resized) or had them drawn over (while the
// editor was stopped) gets the whole screen back: texts, list, the prompt in
// the terminal's own colours, the status line, and the cursor after the
// prompt; keys then echo and erase as before.
TEST(E2eRepaint, TheScreenComesBackAfterAResizeOrAResume)
{
    enum trigger {
        SAME_SIZE,
        LARGER,
        STOP_AND_CONTINUE,
        SHRINK_THEN_GROW
    };
    struct repaint_case {
        const char *what;
        trigger how;
        int stop_signal;
    };
    const repaint_case CASES[] = {
        {"resized to the same size", SAME_SIZE, 0},
        {"resized larger than the window", LARGER, 0},
        {"stopped, drawn over by a shell, continued", STOP_AND_CONTINUE, SIGSTOP},
        {"suspended as a shell's job, drawn over, continued", STOP_AND_CONTINUE, SIGTSTP},
        {"shrunk to 70x20, then back to 80x25", SHRINK_THEN_GROW, 0},
    };
    for (const repaint_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add({{"A.SAV", save_data(SAVE_SIZE, 1)}, {"SHORT.SAV", save_data(100, 2)}});
        const std::vector<std::string> shown = {"A.SAV", "SHORT.SAV"};
        session_options opt = g.options();
        opt.as_job = c.stop_signal == SIGTSTP;   // a suspend needs a shell to stop for
        session s;
        ASSERT_TRUE(launch(s, opt));
        // A failed pick first, so there is a status line to bring back.
        status_model status;
        status.write(opening("SHORT.SAV") + NOT_A_SAVE);
        ASSERT_TRUE(send(s, "1"));
        ASSERT_TRUE(wait_for(
            s, [&](const screen &sc) { return rows_show(sc, status) && prompt_waiting(sc); }, WAIT_MS))
            << describe(s, true);
        settle(s);
        std::vector<span> all = title_spans(shown);
        for (const span &sp : status.spans()) all.push_back(sp);
        auto whole_screen_back = [&](const screen &sc) {
            return prompt_waiting(sc) && row_text(sc, 1).find(TITLE_LINE) != std::string::npos &&
                   rows_show(sc, status);
        };

        switch (c.how) {
        case SAME_SIZE: ASSERT_TRUE(resize(s, 25, 80)); break;
        case LARGER: ASSERT_TRUE(resize(s, 30, 100)); break;
        case STOP_AND_CONTINUE:
            ASSERT_TRUE(send_signal(s, c.stop_signal));
            ASSERT_TRUE(wait_stopped(s, true, WAIT_MS));
            feed(s.scr, SHELL_SCRIBBLE);
            ASSERT_FALSE(screen_contains(s.scr, TITLE_LINE));
            ASSERT_TRUE(send_signal(s, SIGCONT));
            break;
        case SHRINK_THEN_GROW: {
            ASSERT_TRUE(resize(s, 20, 70));
            // What fits: the top 20 rows, 70 columns of each.
            auto top_back = [&](const screen &sc) {
                return row_text(sc, 1).find(TITLE_LINE) != std::string::npos &&
                       row_text(sc, 13) == "                   1) SHORT.SAV";
            };
            ASSERT_TRUE(wait_for(s, top_back, WAIT_MS)) << describe(s, true);
            settle(s);
            EXPECT_TRUE(screen_is(s.scr, all));
            ASSERT_TRUE(resize(s, 25, 80));
            break;
        }
        }
        ASSERT_TRUE(wait_for(s, whole_screen_back, WAIT_MS)) << describe(s, true);
        settle(s);
        EXPECT_TRUE(screen_is(s.scr, all));
        EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));

        // The layer knows the terminal's state again: a key echoes in the
        // current colour where the cursor waits, and is erased.
        ASSERT_TRUE(send(s, "7"));
        expect_echo_erased(s, YELLOW);
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"7", " "}));
        EXPECT_TRUE(screen_is(s.scr, all));
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(screen_is(s.scr, closing_spans()));
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// The editor keeps what it drew on a terminal of any size, and after a stop
// (the shell drew over it meanwhile) brings it all back.
TEST(E2eRepaint, TheScreenComesBackOnTerminalsOfAnySize)
{
    struct size_case {
        int cols, rows;
    };
    const size_case CASES[] = {{80, 25}, {255, 60}, {256, 60}, {300, 60}, {120, 256}, {300, 300}};
    for (const size_case &c : CASES) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options(c.rows, c.cols)));
        settle(s);
        const std::vector<span> all = title_spans({"A.SAV"});
        ASSERT_TRUE(screen_is(s.scr, all));
        ASSERT_TRUE(send_signal(s, SIGSTOP));
        ASSERT_TRUE(wait_stopped(s, true, WAIT_MS));
        feed(s.scr, SHELL_SCRIBBLE);
        ASSERT_FALSE(screen_contains(s.scr, TITLE_LINE));
        ASSERT_TRUE(send_signal(s, SIGCONT));
        EXPECT_TRUE(wait_for(
            s, [&all](const screen &sc) { return screen_is(sc, all) && prompt_waiting(sc); }, WAIT_MS))
            << describe(s, true);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
    }
}

}   // namespace
