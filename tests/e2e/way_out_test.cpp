// The way out of the editor against surroundings that hold still or lie:
// a standard output that takes nothing, a terminal whose answers come late,
// and a line that sends back everything the editor writes.
#include "e2e_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

using namespace term;
using namespace e2e_helpers;

namespace {

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}   // namespace

// Standard output that takes nothing (a full pipe nobody reads) never holds
// the end: the terminal is put back first, with its modes and its keyboard,
// and the editor ends within the way out's time, after q and after an edit.
TEST(E2eWayOut, AStandardOutputThatTakesNothingCannotHoldTheEnd)
{
    struct {
        const char *key;
        int status;
    } cases[] = {{"q", 1}, {"0", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key);
        game g;
        g.add_good({"A.SAV"});
        full_fifo pipe;
        ASSERT_GE(pipe.reader, 0);
        session_options opt = protocol_options(g);
        opt.stdout_path = pipe.path;
        session s;
        ASSERT_TRUE(launch_protocol(s, opt));
        ASSERT_TRUE(wait_idle(s));
        auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, c.key));
        EXPECT_TRUE(ended_with(s, c.status));
        EXPECT_LT(ms_since(pressed), 1500) << "the way out waited for the pipe";
        expect_terminal_restored(s);
        EXPECT_TRUE(keyboard_as_found(s.scr));
    }
}

// Standard output is another terminal whose output is suspended: the keys
// are read all the same, the prompt reaches that terminal once it takes
// output again, and q ends the editor whether or not it ever does.
TEST(E2eWayOut, AStandardOutputTerminalThatIsSuspendedNeverStopsTheKeys)
{
    for (bool resumed : {true, false}) {
        SCOPED_TRACE(resumed ? "output resumed at the menu" : "output never resumed");
        other_terminal other;
        ASSERT_GE(other.slave, 0);
        int other_slave = other.slave;
        termios raw{};
        ASSERT_EQ(tcgetattr(other_slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(other_slave, TCSANOW, &raw), 0);
        ASSERT_EQ(tcflow(other_slave, TCOOFF), 0);

        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.stdout_path = other.name;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        ASSERT_TRUE(wait_for_text(s, 12, "0) A.SAV")) << describe(s);
        if (resumed) {
            ASSERT_EQ(tcflow(other_slave, TCOON), 0);
            std::string seen;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
            fcntl(other.master, F_SETFL, fcntl(other.master, F_GETFL) | O_NONBLOCK);
            while (seen.find("(Q to quit): ") == std::string::npos && std::chrono::steady_clock::now() < until) {
                char buf[256];
                ssize_t n = read(other.master, buf, sizeof buf);
                if (n > 0) seen.append(buf, size_t(n));
                pump(s, 10);
            }
            EXPECT_NE(seen.find("Enter number of saved game to cheat on (Q to quit): "), std::string::npos)
                << "the prompt never reached the other terminal";
        }
        settle(s);
        auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_LT(ms_since(pressed), 1500);
        expect_terminal_restored(s);
    }
}

// The terminal answers the start's questions late, after the editor has
// stopped waiting for them, and the user ends at once: the editor waits for
// the answers it is owed and drops them, so the shell reads none of them as
// typing; it never waits past 2 s after the questions.
TEST(E2eWayOut, AnswersThatComeLateNeverReachTheShell)
{
    for (int delay_ms : {600, 1500}) {
        SCOPED_TRACE("answers " + std::to_string(delay_ms) + " ms late");
        game g;
        g.add_good({"A.SAV"});
        session_options opt = protocol_options(g);
        opt.argv = {"sh", "-c", left_for_shell_script(15), k3edit_path()};
        opt.reply_delay_ms = delay_ms;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_for_text(s, 23, "(Q to quit):")) << describe(s);
        ASSERT_TRUE(send(s, "q"));
        ASSERT_TRUE(wait_until(s, [](session &x) { return x.output.find(":end") != std::string::npos; }, 8000))
            << describe(s);
        EXPECT_NE(s.output.find("status 1"), std::string::npos) << describe(s);
        EXPECT_EQ(left_for_shell(s), "") << "bytes the shell read after the editor, in hex";
        EXPECT_LT(ms_since(started), 2500 + 1500 + 1000) << "the wait, the shell's read and its timeout";
    }
}

// A terminal that answers the position question promptly owes nothing: the
// way out does not wait, even within the 2 s after the questions.
TEST(E2eWayOut, NothingOwedMeansNoWait)
{
    game g;
    g.add_good({"A.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_LT(ms_since(pressed), 1000) << "the way out waited for an answer that came";
}

// Every byte the editor writes comes back as its input: its own position
// question read back says the line echoes. The "3" of the title and the
// digits of the list are no keys, nothing is edited, and the editor ends
// with the lost terminal's status, saying why.
TEST(E2eWayOut, ALineThatEchoesEditsNothing)
{
    game g;
    g.add_good({"S0.SAV", "S1.SAV", "S2.SAV", "S3.SAV"});
    session_options opt = g.options();
    opt.echoes_output = true;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    EXPECT_TRUE(ended_with(s, 2)) << describe(s);
    EXPECT_NE(s.output.find("k3edit: the terminal sends back everything the editor writes"), std::string::npos)
        << describe(s);
    g.expect_files();
    expect_terminal_restored(s);
}

// A terminal that takes no more output holds the editor's writes, but never
// while the signal keys are keys: Ctrl+C stays the interrupt, whether the
// write that waits is the first screen with its questions (250x60 without
// bce: more than the terminal holds, yet one write) or the repaints of resizes
// at the menu, and the way out then ends it within its time.
TEST(E2eWayOut, ATerminalThatTakesNoOutputLeavesCtrlCTheInterrupt)
{
    for (bool first_screen : {true, false}) {
        SCOPED_TRACE(first_screen ? "the first screen" : "repaints at the menu");
        game g;
        g.add_good(ten_saves());
        session_options opt = first_screen ? g.options(60, 250) : g.options();
        if (first_screen) {
            opt.erase_in_own_colors = true;
            opt.env = {"TERM=screen"};
        }
        session s;
        if (first_screen) {
            ASSERT_TRUE(start(s, opt)) << s.error;
            pause_reading(s, true);
        } else {
            ASSERT_TRUE(launch(s, opt));
            ASSERT_TRUE(hold_output(s, true));
            // Each resize has the whole window drawn again, until a write waits.
            for (int i = 0; i < 60 && is_running(s); i++) {
                ASSERT_TRUE(resize(s, 25 + i % 2, 80, false));
                pump(s, 5);
            }
        }
        // Full: the editor sleeps in its write.
        int last = -1, same = 0;
        auto full = [&last, &same, first_screen](session &t) {
            int now = first_screen ? output_pending(t) : int(t.output.size());
            same = now > 0 && now == last && process_state(t) == 'S' ? same + 1 : 0;
            last = now;
            return same >= 20;
        };
        ASSERT_TRUE(wait_until(s, full, WAIT_MS, 5000));
        auto typed = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, "\003"));
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << "Ctrl+C was taken for a key while a write waited";
        EXPECT_EQ(st.signal, SIGINT) << describe(st);
        EXPECT_LT(ms_since(typed), 2000);
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
    }
}
