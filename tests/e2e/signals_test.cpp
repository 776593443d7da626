// The real program in a pseudo-terminal. Signals and job control: the terminal as found after every ending signal,
// suspend and resume, the background, and a terminal that takes no output.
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

// A failed pick leaves the terminal in the status line's colours, so a way
// out that forgets them shows.
testing::AssertionResult launch_coloured(session &s, game &g, session_options opt)
{
    g.add({{"0BAD.SAV", save_data(100, 1)}});   // first in the list
    testing::AssertionResult up = launch(s, opt);
    if (!up) return up;
    if (!send(s, "0")) return testing::AssertionFailure() << "could not type";
    if (!wait_for(
            s,
            [](const screen &sc) {
                return row_text(sc, 24).rfind(opening("0BAD.SAV") + "Error", 0) == 0 && prompt_waiting(sc);
            },
            WAIT_MS))
        return testing::AssertionFailure() << "no failed pick\n" << describe(s, true);
    return testing::AssertionSuccess();
}

// Every signal whose default ends the process puts the terminal back first
// (modes and colours) and then ends it as that signal would, at once, while
// it waits for a key; a hang-up signal from another process ends it like a
// hang-up, though the terminal is still there.
TEST(E2eSignals, EndingSignalsLeaveTheTerminalAsFound)
{
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    // clang-format off
  struct signal_case {
    std::string what;
    int sig;
  };
  std::vector<signal_case> cases;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT})
    cases.push_back({sigabbrev_np(sig), sig});
  cases.push_back({"RTMIN", SIGRTMIN});
  cases.push_back({"RTMIN+1", SIGRTMIN + 1});
  cases.push_back({"RTMAX", SIGRTMAX});
  for (const signal_case &c : cases) {
    SCOPED_TRACE(c.what);
    game g;
    g.add_good({"A.SAV"});
    session s;
    ASSERT_TRUE(launch_coloured(s, g, g.options()));
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_signal(s, c.sig));
    exit_status st = wait_exit(s, WAIT_MS);
    ASSERT_TRUE(st.ended) << describe(st);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    // Nothing to wait for: the margin is for a loaded machine.
    EXPECT_LT(ms, 2000);
    if (c.sig == SIGHUP) {
      EXPECT_EQ(st.code, 2) << describe(st);
    } else {
      EXPECT_EQ(st.signal, c.sig) << describe(st);
    }
    expect_terminal_restored(s);
    g.expect_files();
  }
    // clang-format on
}

// As under nohup, or a shell that ignores them for a background job:
// signals ignored at start stay ignored.
TEST(E2eSignals, SignalsIgnoredAtStartStayIgnored)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.ignored_signals = {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGRTMIN};
    session s;
    ASSERT_TRUE(launch_coloured(s, g, opt));
    for (int sig : opt.ignored_signals) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(send_signal(s, sig));
        settle(s, 150);
        ASSERT_TRUE(is_running(s)) << describe(s, true);
        EXPECT_TRUE(prompt_waiting(s.scr));
    }
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_closing_screen(s);
    expect_terminal_restored(s);
    g.expect_files();
}

// A terminal that takes no more output (the emulator stopped reading, or
// XOFF) cannot hold the way out: the signal ends the program soon, with the
// terminal's modes back, whether the program waited for a key or was
// blocked in the middle of drawing.
TEST(E2eSignals, ATerminalThatTakesNoOutputCannotHoldTheWayOut)
{
    // The way out gives up on the terminal after 0.3 s; one that waits on it
    // never ends. The margin is for a loaded machine.
    constexpr double BOUND_MS = 5000;
    struct stop_case {
        const char *what;
        int sig;
        bool mid_draw;
    };
    const stop_case CASES[] = {
        {"SIGTERM waiting for a key", SIGTERM, false}, {"SIGINT waiting for a key", SIGINT, false},
        {"SIGHUP waiting for a key", SIGHUP, false},   {"SIGTERM while drawing", SIGTERM, true},
        {"SIGINT while drawing", SIGINT, true},        {"SIGHUP while drawing", SIGHUP, true},
    };
    for (const stop_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(hold_output(s, true));
        if (c.mid_draw) {
            // The echo of a key cannot go out: once the key is read and the
            // program sleeps, it is waiting to write. Bytes sent reach the
            // program's side of the terminal a little later, so an empty input
            // queue alone does not say they were read: the count of bytes read
            // does, once the answers to the start's questions are in.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
            settle(s, 50);
            while (input_pending(s) != 0 && std::chrono::steady_clock::now() < deadline) pump(s, 5);
            long long before_key = bytes_read(s);
            ASSERT_GE(before_key, 0);
            ASSERT_TRUE(send(s, "x"));
            while (!(bytes_read(s) > before_key && input_pending(s) == 0 && process_state(s) == 'S') &&
                   std::chrono::steady_clock::now() < deadline)
                pump(s, 5);
            ASSERT_EQ(input_pending(s), 0);
            settle(s, 50);
        }
        auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_signal(s, c.sig));
        exit_status st = wait_exit(s, int(BOUND_MS));
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LT(ms, BOUND_MS);
        if (!st.ended) {
            ADD_FAILURE() << "still running after " << ms << " ms";
            continue;
        }
        if (c.sig == SIGHUP) {
            EXPECT_TRUE(st.code == 2 || st.signal == SIGHUP) << describe(st);
        } else {
            EXPECT_EQ(st.signal, c.sig) << describe(st);
        }
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
        g.expect_files();
    }
}

// Suspended, the editor hands the terminal back as it found it (modes and
// colours), every time; continued, it takes its modes again, the cursor
// waits after the prompt, and the next output brings its own colours. A
// stop it cannot see (SIGSTOP) leaves the modes to the shell, which puts
// its own on; the continue alone must bring the editor's back.
TEST(E2eSignals, SuspendGivesTheTerminalBackAndResumeTakesItAgain)
{
    const struct {
        const char *what;
        int stop;
    } CASES[] = {
        {"SIGTSTP", SIGTSTP},
        {"SIGSTOP, the shell's modes put on meanwhile", SIGSTOP},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.as_job = true;
        session s;
        ASSERT_TRUE(launch_coloured(s, g, opt));
        auto look = [](const screen &sc) {
            cell_info cl = cell(sc, PROMPT_END, 23);
            return cl.text + " " + std::to_string(cl.fg) + "/" + std::to_string(cl.bg);
        };
        std::string yellow = " " + std::to_string(YELLOW) + "/" + std::to_string(BLACK);
        std::vector<std::string> echoes = {" " + yellow};
        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE("stop " + std::to_string(round));
            ASSERT_TRUE(send_signal(s, c.stop));
            ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
            settle(s);
            if (c.stop == SIGTSTP) {
                termios during{};
                ASSERT_TRUE(read_termios(s, during));
                expect_modes_restored(during);
                expect_own_colours_next(s);
            } else {
                termios shell = fresh_pty_modes();
                ASSERT_EQ(tcsetattr(s.master, TCSANOW, &shell), 0) << strerror(errno);
            }

            size_t continued = s.output.size();
            ASSERT_TRUE(send_signal(s, SIGCONT));
            ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
            // The screen is drawn again, and only then waits for a key: a
            // key read first would have its erasure drawn over.
            auto redrawn = [continued](session &x) {
                return x.output.find(TITLE_LINE, continued) != std::string::npos;
            };
            EXPECT_TRUE(wait_until(s, redrawn, WAIT_MS)) << describe(s, true);
            EXPECT_TRUE(wait_answered(s));
            EXPECT_TRUE(prompt_waiting(s.scr)) << describe(s, true);
            termios after{};
            wait_until(
                s, [&after](session &x) { return !read_termios(x, after) || !(after.c_lflag & ECHO); },
                WAIT_MS);
            EXPECT_EQ(after.c_lflag & (ECHO | ICANON), 0u);
            ASSERT_TRUE(send(s, "x"));
            expect_echo_erased(s, YELLOW);
            echoes.insert(echoes.end(), {"x" + yellow, " " + yellow});
            EXPECT_TRUE(seen_in_order(history(s.output, look), echoes));
        }

        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        expect_closing_screen(s);
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// While the editor is stopped the shell writes on the same screen (the
// job's state, a prompt, the next command), and that text scrolls the
// editor's screen up. Continued, the user must see the editor's screen again,
// with the cursor after the prompt, not the shell's lines around it.
TEST(E2eSignals, ContinuedAfterTheShellWroteTheEditorsScreenIsBack)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch_coloured(s, g, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    feed(s.scr, "\r\n[1]+  Stopped                 k3edit\r\n$ ls\r\nsaves\r\n$ fg\r\nk3edit\r\n");

    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    status_model status;
    status.write(opening("0BAD.SAV") + NOT_A_SAVE);
    std::vector<span> want = title_spans({"0BAD.SAV", "A.SAV"});
    for (const span &sp : status.spans()) want.push_back(sp);
    // A redraw comes at once on continuing; the bound only covers a slow machine.
    EXPECT_TRUE(wait_for(
        s, [&want](const screen &sc) { return screen_is(sc, want) && prompt_waiting(sc); }, 3000));
    EXPECT_TRUE(screen_is(s.scr, want));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));

    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    g.expect_files();
}

// Started in the background ("k3edit &"), it waits, stopped by job control,
// until it is brought to the foreground, and only then takes the terminal.
TEST(E2eSignals, StartedInTheBackgroundItWaitsForTheForeground)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    opt.in_background = true;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s, 150);
    EXPECT_EQ(s.output, "");
    termios during{};
    ASSERT_TRUE(read_termios(s, during));
    expect_modes_restored(during);
    // Continued but left in the background ("bg"): it stops again.
    ASSERT_TRUE(send_signal(s, SIGCONT));
    settle(s, 150);
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    EXPECT_EQ(s.output, "");

    ASSERT_TRUE(bring_to_foreground(s));
    ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
    ASSERT_TRUE(send(s, "0"));
    EXPECT_TRUE(ended_with(s, 0));
    expect_closing_screen(s);
    expect_terminal_restored(s);
    g.expect_patched(0);
    g.expect_files();
}

// In the background with the stop signals ignored (trap '' TTIN TTOU), or
// in a group whose shell has gone, where the kernel drops them, it cannot
// wait: it leaves the terminal alone, says why and ends.
TEST(E2eSignals, InTheBackgroundWithoutAStopItSaysSoAndEnds)
{
    struct ignored_case {
        const char *what;
        std::vector<int> ignored;
        bool orphaned;
    };
    const ignored_case CASES[] = {
        {"SIGTTIN and SIGTTOU ignored", {SIGTTIN, SIGTTOU}, false},
        {"SIGTTIN ignored", {SIGTTIN}, false},
        {"an orphaned group", {}, true},
    };
    for (const ignored_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.as_job = true;
        opt.in_background = true;
        opt.ignored_signals = c.ignored;
        opt.orphaned = c.orphaned;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        EXPECT_TRUE(ended_with(s, 2));
        // Only the line on standard error, which is the terminal here.
        EXPECT_EQ(s.output, "k3edit: started in the background; run it in the foreground\r\n");
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
        g.expect_files();
    }
}

// Once the menu has ended, a terminal that takes no output (XOFF, or an
// emulator that stopped reading) holds the closing screen up no longer than
// the way out's time: q ends, and a pick edits and ends.
TEST(E2eSignals, ATerminalThatTakesNoOutputCannotHoldTheEnd)
{
    constexpr double BOUND_MS = 3000;   // the way out gives up well before this
    struct end_case {
        const char *what;
        const char *key;
        int code;
    };
    const end_case CASES[] = {
        {"q", "q", 1},
        {"a pick", "0", 0},
    };
    for (const end_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        settle(s);
        ASSERT_TRUE(hold_output(s, true));
        auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, c.key));
        exit_status st = wait_exit(s, int(BOUND_MS));
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        if (!st.ended) {
            ADD_FAILURE() << "still running after " << ms << " ms";
            hold_output(s, false);
            continue;
        }
        EXPECT_LT(ms, BOUND_MS);
        EXPECT_EQ(st.code, c.code) << describe(st);
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
        if (c.code == 0) g.expect_patched(0);
        g.expect_files();
    }
}

}   // namespace
