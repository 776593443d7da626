// The real program in a pseudo-terminal that plays a real terminal's
// departures from xterm: one that takes the keyboard protocol's pop and push
// for restore cursor, and one that erases in its own colours (no "bce").
#include "e2e/e2e_helpers.h"
#include "support/e2e_fixtures.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace term;
using namespace e2e;
using namespace e2e_helpers;

// What a shell writes once the editor has handed the terminal back.
constexpr char SHELL_TEXT[] = "$ ";

// The shell's next text lands where the editor left the cursor.
testing::AssertionResult shell_text_at(session &s, int col, int row)
{
    feed(s.scr, SHELL_TEXT);
    if (text_span(s.scr, col, row, 2) == SHELL_TEXT) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the shell's text is not at column " << col << ", row " << row << "\n"
           << dump(s.scr);
}

// Started on a menu of A.SAV, the title screen shows exactly, its blanks
// went out as spaces (a row's worth) or not, and q ends on the closing screen.
void expect_blanks_as_spaces(const session_options &opt, bool spaces)
{
    const std::string ROW_OF_SPACES(80, ' ');
    session s;
    ASSERT_TRUE(launch(s, opt));
    settle(s);
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
    EXPECT_EQ(s.output.find(ROW_OF_SPACES) != std::string::npos, spaces);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_closing_screen(s);
}

// The ways a run ends that the keyboard's `off` must survive.
enum way {
    KEY_Q,
    EDIT,
    STOP_CONTINUE_Q,   // a stop, a continue, then q: the program must run as a job
    ENDING_SIGNAL,
};

// Ends the run on the menu of A.SAV and B.SAV that way.
void end_by(session &s, game &g, way how)
{
    switch (how) {
    case KEY_Q: ASSERT_TRUE(send(s, "q")); break;
    case EDIT:
        ASSERT_TRUE(send(s, "1"));
        g.expect_patched(1);
        break;
    case STOP_CONTINUE_Q:
        ASSERT_TRUE(send_signal(s, SIGTSTP));
        ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
        settle(s);
        EXPECT_TRUE(shell_text_at(s, 1, 24));
        ASSERT_TRUE(send_signal(s, SIGCONT));
        ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
        ASSERT_TRUE(wait_for(
            s,
            [](const screen &sc) { return screen_is(sc, title_spans({"A.SAV", "B.SAV"})) && prompt_waiting(sc); },
            WAIT_MS))
            << describe(s, true);
        ASSERT_TRUE(send(s, "q"));
        break;
    case ENDING_SIGNAL: ASSERT_TRUE(send_signal(s, SIGTERM)); break;
    }
}

// On a terminal that takes CSI < u (and CSI > n u) for restore cursor, the
// way out still leaves the cursor below the closing screen, on the row
// after the signature, and a stop leaves it on the row after the prompt:
// not where the cursor was last saved.
TEST(E2eTerminalQuirks, APopTakenForRestoreCursorMovesNoCursor)
{
    struct way_case {
        const char *what;
        way how;
        int code;
    };
    const way_case CASES[] = {
        {"q", KEY_Q, 1},
        {"an edit", EDIT, 0},
        {"a stop, a continue, then q", STOP_CONTINUE_Q, 1},
    };
    for (const way_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV"});
        session_options opt = g.options();
        opt.pop_and_push_restore_cursor = true;
        opt.as_job = c.how == STOP_CONTINUE_Q;
        session s;
        ASSERT_TRUE(launch(s, opt));
        ASSERT_TRUE(answer_sent(s));
        ASSERT_NO_FATAL_FAILURE(end_by(s, g, c.how));
        EXPECT_TRUE(ended_with(s, c.code));
        expect_closing_screen(s);
        EXPECT_TRUE(shell_text_at(s, 1, 6));
        g.expect_files();
    }
}

// A terminal that answers the position question but not the flags question
// does not have the keyboard protocol, so no way out sends it the pop:
// one that prints the final byte of a sequence it does not know leaves no
// "u" where the shell's line begins, after q, an edit or an ending signal.
// Where nothing is known yet (neither answer has come), the pop goes.
TEST(E2eTerminalQuirks, NoPopWhereTheFlagsQuestionWentUnanswered)
{
    const std::string POP = "\033[<u";
    const struct {
        const char *what;
        way how;
        int code;
    } CASES[] = {
        {"q", KEY_Q, 1},
        {"an edit", EDIT, 0},
        {"SIGTERM", ENDING_SIGNAL, -1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV"});
        session_options opt = g.options();
        opt.prints_unknown_u = true;
        session s;
        ASSERT_TRUE(launch(s, opt));
        ASSERT_TRUE(answer_sent(s));
        ASSERT_TRUE(wait_idle(s));
        ASSERT_NO_FATAL_FAILURE(end_by(s, g, c.how));
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended);
        if (c.code >= 0) {
            EXPECT_EQ(st.code, c.code);
        } else {
            EXPECT_EQ(st.signal, SIGTERM);
        }
        EXPECT_EQ(s.output.find(POP), std::string::npos) << "the pop went to a terminal without the protocol";
        if (c.how == ENDING_SIGNAL) {
            EXPECT_EQ(text_span(s.scr, PROMPT_END, 23, 1), " ") << dump(s.scr);
            EXPECT_TRUE(shell_text_at(s, 1, 24));
        } else {
            expect_closing_screen(s);
        }
    }
    // Neither answer came before the way out: the pop goes, to be sure.
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.reply_delay_ms = 60000;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_for_text(s, 23, "(Q to quit):")) << describe(s);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_NE(s.output.find(POP), std::string::npos);
}

// GNU screen by default erases in the terminal's own background, and its
// terminfo entry says so (no "bce"): every cell of the title screen, of a
// repaint and of the closing screen is still black, the cells beyond the
// window too once the terminal is enlarged, and nothing scrolls.
TEST(E2eTerminalQuirks, WithoutBceEveryCellIsBlack)
{
    struct size {
        int rows, cols;
    };
    struct resize_case {
        const char *what;
        std::vector<size> sizes;   // the terminal's sizes, one after the other
    };
    const resize_case CASES[] = {
        {"resized to the same size", {{25, 80}}},
        {"enlarged to 100x30", {{30, 100}}},
        {"only wider", {{25, 100}}},
        {"only taller", {{30, 80}}},
        {"shrunk to 70x20, then enlarged to 100x30", {{20, 70}, {30, 100}}},
    };
    for (const resize_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.erase_in_own_colors = true;
        opt.env = {"TERM=screen"};
        session s;
        ASSERT_TRUE(launch(s, opt));
        settle(s);
        const std::vector<span> title = title_spans({"A.SAV"});
        EXPECT_TRUE(screen_is(s.scr, title));
        EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));

        // A terminal that lost its cells gets them back black, all of them.
        // (The harness's terminal pushes rows off its top as it shrinks:
        // only the scrolls after the last resize are the editor's.)
        int scrolls = 0;
        for (const size &z : c.sizes) {
            ASSERT_TRUE(resize(s, z.rows, z.cols));
            scrolls = s.scr.scrolls;
            EXPECT_TRUE(wait_for(
                s,
                [&title](const screen &sc) {
                    return (sc.rows < 25 || prompt_waiting(sc)) && screen_is(sc, title);
                },
                WAIT_MS))
                << describe(s, true);
        }
        settle(s);
        EXPECT_TRUE(screen_is(s.scr, title));
        ASSERT_TRUE(send(s, "7"));
        expect_echo_erased(s, LIGHT_BLUE);

        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        expect_closing_screen(s);
        EXPECT_EQ(s.scr.scrolls, scrolls);
        expect_terminal_restored(s);
    }
}

// The spaces go only to a terminal whose entry lacks "bce": one that has
// it, or one the terminfo database does not know (or no TERM at all), gets
// the one erase in black.
TEST(E2eTerminalQuirks, OnlyATerminalWithoutBceGetsTheBlanksAsSpaces)
{
    struct term_case {
        const char *what;
        std::string term;   // as session_options::env takes it
        bool spaces;
    };
    const term_case CASES[] = {
        {"xterm-256color", "TERM=xterm-256color", false},
        {"no TERM", "TERM", false},
        {"an unknown TERM", "TERM=k3edit-no-such-terminal", false},
        {"screen", "TERM=screen", true},
    };
    for (const term_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.env = {c.term};
        ASSERT_NO_FATAL_FAILURE(expect_blanks_as_spaces(opt, c.spaces));
    }
}

// An entry that is not a file (a FIFO, which the terminfo library would
// wait on for good, in any folder it searches) counts as missing: the
// editor starts as on an unknown terminal. A file there is still read.
TEST(E2eTerminalQuirks, ATerminfoEntryThatIsNotAFileCountsAsMissing)
{
    std::string screen_entry;
    for (const char *dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        if (screen_entry.empty() && access((std::string(dir) + "/s/screen").c_str(), R_OK) == 0)
            screen_entry = std::string(dir) + "/s/screen";
    ASSERT_FALSE(screen_entry.empty()) << "no terminfo entry for screen";
    struct entry_case {
        const char *what;
        std::string var;     // the variable that names the folder, "HOME" for ~/.terminfo
        std::string entry;   // below the folder
        bool fifo;           // else a copy of screen's entry
        bool spaces;
    };
    const entry_case CASES[] = {
        {"a FIFO in TERMINFO", "TERMINFO", "x/xterm-256color", true, false},
        {"a FIFO in ~/.terminfo", "HOME", ".terminfo/x/xterm-256color", true, false},
        {"a FIFO in TERMINFO_DIRS", "TERMINFO_DIRS", "x/xterm-256color", true, false},
        {"a file in TERMINFO", "TERMINFO", "x/xterm-256color", false, true},
    };
    for (const entry_case &c : CASES) {
        SCOPED_TRACE(c.what);
        temp_dir folder;
        std::filesystem::path entry = std::filesystem::path(folder.path) / c.entry;
        std::filesystem::create_directories(entry.parent_path());
        if (c.fifo) {
            ASSERT_EQ(mkfifo(entry.c_str(), 0644), 0);
        } else {
            ASSERT_TRUE(write_file(entry, read_file(screen_entry)));
        }
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.env = {c.var + "=" + (c.var == "TERMINFO_DIRS" ? folder.path + ":" : folder.path)};
        opt.erase_in_own_colors = c.spaces;
        ASSERT_NO_FATAL_FAILURE(expect_blanks_as_spaces(opt, c.spaces));
    }
}

}   // namespace
