// The real program in a pseudo-terminal. Terminals with the keyboard protocol: the keys it reports, and its stack
// of flags as found on every way out.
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

// Caps Lock reaches the editor as a lock bit: q under it is 'Q', which does
// not end, and x under it is 'X', which does; the lock key itself is no key.
TEST(E2eKeyboardProtocol, CapsLockCountsAsOnAConsole)
{
    game g;
    g.add_good({"A.SAV", "B.SAV"});
    session s;
    ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
    constexpr int CAPS_LOCK_KEY = 57358;
    ASSERT_TRUE(send_kitty_key(s, CAPS_LOCK_KEY, KITTY_CAPS_LOCK));
    ASSERT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send_kitty_key(s, 'x', KITTY_CAPS_LOCK));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {" ", "Q", " ", "X"}));
    for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
    expect_closing_screen(s);
    EXPECT_TRUE(keyboard_as_found(s.scr));
    g.expect_files();
}

// The keypad's 9 is Page Up with Num Lock off (0, then 0x49 'I': no pick)
// and the digit 9 with it on (the tenth save).
TEST(E2eKeyboardProtocol, KeypadFollowsNumLock)
{
    constexpr int KEYPAD_9 = 57408;
    constexpr int KEYPAD_PAGE_UP = 57421;
    game g;
    g.add_good(ten_saves());
    session s;
    ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
    ASSERT_TRUE(send_kitty_key(s, KEYPAD_PAGE_UP));
    expect_echo_erased(s, LIGHT_BLUE);
    for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "Page Up picked a save";
    ASSERT_TRUE(send_kitty_key(s, KEYPAD_9, KITTY_NUM_LOCK));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {" ", "I", " ", "9"}));
    EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening("SAVE9.SAV") + DONE, ""}));
    g.expect_patched(9);
    g.expect_files();
    EXPECT_TRUE(keyboard_as_found(s.scr));
}

// Esc arrives as a report of its own, so it is read at once rather than
// after the wait that tells a lone Esc from the start of a sequence, and an
// Esc typed just before a digit stays two keys.
TEST(E2eKeyboardProtocol, EscIsReadAtOnce)
{
    constexpr double ESCAPE_WAIT_MS = 40;   // the wait a lone Esc byte gets
    game g;
    g.add_good({"A.SAV", "B.SAV"});
    session s;
    ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
    double fastest = 1e9;
    for (int i = 0; i < 3; i++) {
        size_t before = s.bytes_received;
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_kitty_key(s, 27));
        wait_until(
            s, [before](session &x) { return x.bytes_received != before; }, WAIT_MS);
        ASSERT_GT(s.bytes_received, before) << "no echo";
        fastest = std::min(
            fastest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        expect_echo_erased(s, LIGHT_BLUE);
    }
    EXPECT_LT(fastest, ESCAPE_WAIT_MS * 0.75) << "the echo of Esc came this late (ms), its fastest of three";

    ASSERT_TRUE(send_kitty_key(s, 27));
    poll(nullptr, 0, 2);
    ASSERT_TRUE(send_kitty_key(s, '1'));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"\u2190", " ", "1"}));
    g.expect_patched(1);
    g.expect_files();
}

// Keys typed while the answers to the first screen's questions are on
// their way read as the terminal meant them: as reports where the protocol
// has taken hold (Caps Lock q is no q), in the older forms elsewhere (Home
// as CSI 1 ~, which the protocol's decoder does not know).
TEST(E2eKeyboardProtocol, KeysTypedBeforeTheAnswersReadAsTheTerminalSentThem)
{
    const std::vector<std::string> three = {"A.SAV", "B.SAV", "C.SAV"};
    const answer_case CASES[] = {
        {"protocol: Caps Lock q", "\033[113;65u", 0, three, {"Q"}, true},
        {"protocol: Caps Lock q, answers 100 ms late", "\033[113;65u", 100, three, {"Q"}, true},
        {"protocol: keypad 9 with Num Lock off", "\033[57421u", 0, three, {"I"}, true},
        {"protocol: Esc, then Caps Lock q", "\033[27u\033[113;65u", 0, three, {"\u2190", "Q"}, true},
        {"legacy: Home as CSI 1 ~", "\033[1~", 0, three, {"G"}},
        {"legacy: Home as CSI 1 ~, answer 100 ms late", "\033[1~", 100, three, {"G"}},
    };
    for (const answer_case &c : CASES) {
        SCOPED_TRACE(c.what);
        check_answer(c);
    }
}

// With standard output elsewhere the cursor is known: before the first key
// the flags question goes with one position question, whose answer says
// that no flags answer is owed.
TEST(E2eKeyboardProtocol, RedirectedStandardOutputStillTakesTheProtocol)
{
    game g;
    g.add_good({"A.SAV"});
    temp_dir out_dir;
    session_options opt = protocol_options(g);
    opt.stdout_path = out_dir.path + "/out";
    session s;
    ASSERT_TRUE(launch_protocol(s, opt));
    ASSERT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    ASSERT_TRUE(send_kitty_key(s, 'x', KITTY_CAPS_LOCK));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, 1, 23), {"Q", " ", "X"}));
    // The cursor is known, so the one position question is the flags
    // question's companion, whose answer says that nothing more is owed.
    size_t asked = s.output.find("\033[?u\033[6n");
    EXPECT_NE(asked, std::string::npos);
    EXPECT_EQ(s.output.find("\033[6n", asked + 10), std::string::npos);
    EXPECT_EQ(read_file(opt.stdout_path), PROMPT_LINE + SIGNATURE_OUTPUT);
    EXPECT_TRUE(keyboard_as_found(s.scr));
    expect_terminal_restored(s);
}

// A terminal that takes the flags question for restore cursor (st) leaves
// the cursor where the prompt put it, and the echo comes there.
TEST(E2eKeyboardProtocol, TheFlagsQuestionMovesNoCursor)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.flags_question_restores_cursor = true;
    session s;
    ASSERT_TRUE(launch(s, opt));
    ASSERT_TRUE(answer_sent(s));
    ASSERT_TRUE(send(s, "7"));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {" ", "7", " ", "q"}));
    EXPECT_TRUE(screen_is(s.scr, closing_spans()));
}

// Every way out puts the keyboard back as found: the editor's flags off
// the stack (and only those) and xterm's level reset.
TEST(E2eKeyboardProtocol, EveryWayOutPutsTheKeyboardBack)
{
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    enum way {
        KEY_Q,
        EDIT,
        SIGNAL
    };
    struct way_case {
        const char *what;
        way how;
        int sig;
        int code;   // exit code, or -1 when ended by the signal
    };
    const way_case CASES[] = {
        {"q", KEY_Q, 0, 1},
        {"an edit", EDIT, 0, 0},
        {"SIGTERM", SIGNAL, SIGTERM, -1},
        {"SIGSEGV", SIGNAL, SIGSEGV, -1},
        {"SIGHUP", SIGNAL, SIGHUP, 2},
    };
    for (const way_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV"});
        session s;
        ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
        switch (c.how) {
        case KEY_Q: ASSERT_TRUE(send_kitty_key(s, 'q')); break;
        case EDIT:
            ASSERT_TRUE(send_kitty_key(s, '1'));
            g.expect_patched(1);
            break;
        case SIGNAL: ASSERT_TRUE(send_signal(s, c.sig)); break;
        }
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << describe(st);
        EXPECT_EQ(st.code, c.code) << describe(st);
        if (c.code < 0) {
            EXPECT_EQ(st.signal, c.sig) << describe(st);
        }
        EXPECT_TRUE(keyboard_as_found(s.scr));
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// Stopped, the editor gives the keyboard back; continued, it pushes its
// flags again (once) and keys read as reports again.
TEST(E2eKeyboardProtocol, SuspendGivesTheKeyboardBackAndResumeTakesItAgain)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = protocol_options(g);
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch_protocol(s, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    EXPECT_TRUE(keyboard_as_found(s.scr)) << "while stopped";

    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    auto pushed = [](const screen &sc) {
        return stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS}) && sc.modify_other_keys == 2;
    };
    EXPECT_TRUE(wait_for(s, pushed, WAIT_MS)) << stack_text(s.scr);
    ASSERT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send_kitty_key(s, 'q'));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(keyboard_as_found(s.scr));
    expect_terminal_restored(s);
}

// Too small, the editor waits with the keyboard as found, and leaving from
// there leaves it so; grown, it takes the keyboard with the first screen.
TEST(E2eKeyboardProtocol, TheWaitForASizeLeavesTheKeyboardAlone)
{
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grown to 25 rows" : "q in the wait");
        game g;
        g.add_good({"A.SAV"});
        session_options opt = protocol_options(g);
        opt.rows = 24;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        feed(s.scr, "\033[>" + std::to_string(OUTER_FLAGS) + "u");
        auto says_so = [](const screen &sc) {
            return screen_contains(sc, "80") && screen_contains(sc, "25");
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        settle(s);
        EXPECT_TRUE(keyboard_as_found(s.scr)) << "in the wait";
        if (grow) {
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            ASSERT_EQ(ioctl(s.master, TIOCSWINSZ, &ws), 0);
            vterm_set_size(s.scr.vt, 25, 80);
            s.scr.rows = 25;
            auto ready = [](const screen &sc) {
                return prompt_waiting(sc) && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
            };
            ASSERT_TRUE(wait_for(s, ready, WAIT_MS)) << stack_text(s.scr) << "\n" << describe(s, true);
            ASSERT_TRUE(send_kitty_key(s, 'q'));
        } else {
            ASSERT_TRUE(send(s, "q"));
        }
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(keyboard_as_found(s.scr));
        expect_terminal_restored(s);
    }
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// Whatever the stops and continues, the terminal holds exactly one push of
// the editor's keyboard flags while the editor runs, and none once it ends:
// a continue with no stop before it, a stop that cannot be caught, and
// quick suspends that land anywhere among the editor's writes.
TEST(E2eKeyboardProtocol, OnePushWhateverTheStopsAndContinues)
{
    enum how {
        BARE_CONTINUES,
        UNCAUGHT_STOP,
        QUICK_SUSPENDS
    };
    struct stop_case {
        const char *what;
        how stops;
    };
    const stop_case CASES[] = {
        {"five continues without a stop", BARE_CONTINUES},
        {"SIGSTOP, then SIGCONT", UNCAUGHT_STOP},
        {"1000 quick suspends and continues as a job", QUICK_SUSPENDS},
    };
    const std::string PUSH = "\033[>" + std::to_string(EDITOR_FLAGS) + "u";
    const std::string POP = "\033[<u";
    for (const stop_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = protocol_options(g);
        opt.as_job = c.stops == QUICK_SUSPENDS;   // a suspend needs a shell to stop for
        session s;
        ASSERT_TRUE(launch_protocol(s, opt));
        switch (c.stops) {
        case BARE_CONTINUES:
            for (int i = 0; i < 5; i++) {
                ASSERT_TRUE(send_signal(s, SIGCONT));
                settle(s);
            }
            break;
        case UNCAUGHT_STOP:
            ASSERT_TRUE(send_signal(s, SIGSTOP));
            ASSERT_TRUE(wait_stopped(s, true, WAIT_MS));
            ASSERT_TRUE(send_signal(s, SIGCONT));
            ASSERT_TRUE(wait_stopped(s, false, WAIT_MS));
            break;
        case QUICK_SUSPENDS:
            for (int i = 0; i < 1000; i++) {
                ASSERT_TRUE(send_signal(s, SIGTSTP));
                ASSERT_TRUE(send_signal(s, SIGCONT));
                pump(s, 0);
            }
            // A suspend taken after the last continue leaves it stopped, and
            // one whose handler has not run yet (a busy machine) stops it
            // later: it is done once it sleeps, waiting for a key.
            for (int i = 0; i < 50 && !wait_idle(s, 100, 1000); i++) {
                if (process_state(s) == 'T') {
                    ASSERT_TRUE(send_signal(s, SIGCONT));
                }
            }
            ASSERT_TRUE(wait_idle(s, 100)) << "state " << process_state(s);
            break;
        }
        auto running = [](const screen &sc) {
            return prompt_waiting(sc) && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
        };
        EXPECT_TRUE(wait_for(s, running, WAIT_MS)) << stack_text(s.scr);
        settle(s, 300);
        EXPECT_TRUE(stack_is(s.scr, {OUTER_FLAGS, EDITOR_FLAGS})) << stack_text(s.scr);
        EXPECT_EQ(occurrences(s.output, PUSH), occurrences(s.output, POP) + 1) << "while it runs";
        ASSERT_TRUE(send_kitty_key(s, 'q'));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(keyboard_as_found(s.scr));
        EXPECT_EQ(occurrences(s.output, PUSH), occurrences(s.output, POP)) << "once it has ended";
        g.expect_files();
    }
}

}   // namespace
