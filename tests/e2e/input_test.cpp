// The real program in a pseudo-terminal. Input in several reads: a sequence split across reads, its rest in time
// or late, and overlong or malformed sequences.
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

// --- sequences split across reads, too long or malformed ----------------

struct input_step {
    std::string bytes;   // typed in one write
    int signal = 0;      // then sent to the program
    int pause_ms = 0;    // then this long before the next step
};

struct input_case {
    const char *what;
    bool protocol;
    std::vector<input_step> steps;
    int picks = -1;          // the save the steps pick, when a key in them is the user's; -1: none
    std::string echo = "";   // what a whole key in them shows at the prompt before its erasure; "": nothing
};

// Sends the steps; false when a rest meant to come within the wait was sent
// too late (a busy machine), so the run says nothing about the editor.
bool send_steps(session &s, const std::vector<input_step> &steps)
{
    using clock = std::chrono::steady_clock;
    bool kept = true;
    bool sent_before = false;
    clock::time_point last_sent;
    int planned = 0;   // ms planned since the last bytes
    for (const input_step &step : steps) {
        if (!step.bytes.empty()) {
            double since = std::chrono::duration<double, std::milli>(clock::now() - last_sent).count();
            if (sent_before && planned < ESCAPE_WAIT_MS && since > IN_TIME_MS) kept = false;
            long long before = bytes_read(s);
            if (!send(s, step.bytes)) return kept;
            last_sent = clock::now();
            // A pause meant to outlast the wait starts once the editor has
            // the bytes, or a busy machine could hand it both pieces at once.
            if (step.pause_ms >= ESCAPE_WAIT_MS && before >= 0)
                wait_read(s, before + static_cast<long long>(step.bytes.size()));
            sent_before = true;
            planned = 0;
        }
        if (step.signal != 0 && !send_signal(s, step.signal)) return kept;
        pause_for(s, step.pause_ms);
        planned += step.pause_ms;
    }
    return kept;
}

// With ten saves, a digit from anywhere picks one: after the steps, the
// editor still waits at the prompt, q ends it, and no save was touched
// (or, with `picks`, just that save was edited and the editor ended).
void expect_no_pick(const input_case &c)
{
    for (int attempt = 1;; attempt++) {
        game g;
        g.add_good(ten_saves());
        session s;
        ASSERT_TRUE(c.protocol ? launch_protocol(s, protocol_options(g)) : launch(s, g.options()));
        if (!send_steps(s, c.steps)) {
            if (attempt < TIMING_ATTEMPTS) continue;
            ADD_FAILURE() << "the machine was too busy to send a rest within the wait, " << attempt << " times";
            return;
        }
        if (c.picks >= 0) {
            EXPECT_TRUE(ended_with(s, 0));
            g.expect_patched(size_t(c.picks));
            g.expect_files();
            return;
        }
        settle(s, 200);
        EXPECT_TRUE(is_running(s)) << describe(s, true);
        std::vector<std::string> status = row_history(s, 24);
        EXPECT_EQ(status.size(), 1u) << "a status line appeared: " << testing::PrintToString(status);
        std::vector<std::string> want = {" "};
        if (!c.echo.empty()) want.insert(want.end(), {c.echo, " "});
        EXPECT_EQ(cell_history(s, PROMPT_END, 23), want) << "at the prompt";
        ASSERT_TRUE(c.protocol ? send_kitty_key(s, 'q') : send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
        return;
    }
}

// Shift pressed and released, as a terminal that sends key records sends it.
const std::string SHIFT_TAPPED = "\033[16;42;0;1;16;1_\033[16;42;0;0;0;1_";

// A resize or a continue wakes the short wait for the rest of a sequence;
// the rest still counts when it comes in the wait's time, and when it comes
// later it is passed over, never typed.
TEST(E2eInput, ASequenceSplitAcrossReadsNeverBecomesDigits)
{
    // clang-format off
  const input_case CASES[] = {
      {"F5 split, SIGWINCH between", false, {{"\033[1", 0, 5}, {"", SIGWINCH, 10}, {"5~"}}, -1, "?"},
      {"F5 split, SIGCONT between", false, {{"\033[1", 0, 5}, {"", SIGCONT, 10}, {"5~"}}, -1, "?"},
      {"F5 split, SIGWINCH between, protocol on", true, {{"\033[1", 0, 5}, {"", SIGWINCH, 10}, {"5~"}}, -1, "?"},
      {"F5 split, SIGCONT between, protocol on", true, {{"\033[1", 0, 5}, {"", SIGCONT, 10}, {"5~"}}, -1, "?"},
      {"F5 split after the wait", false, {{"\033[1", 0, 100}, {"5~"}}},
      // The terminal's answer put inside a rest that came after the wait:
      // what follows the answer is still that rest.
      {"F5 split after the wait, an answer inside its rest", false, {{"\033[1", 0, 100}, {";5\033[3;5R5~"}}},
      {"F5 split after the wait, an answer inside its rest, protocol on", true,
       {{"\033[1", 0, 100}, {";5\033[3;5R5~"}}},
      // Cut short by an ESC that the wait then leaves alone: with the
      // protocol on that ESC begins no key, so the next bytes are still rest.
      {"F5 cut by a lone ESC, its rest after the wait, protocol on", true, {{"\033[1\033", 0, 60}, {"5~"}}},
      {"the key 1 split, protocol on", true, {{"\033[4", 0, 60}, {"9u"}}},
      {"F5 split after its ESC, SIGWINCH between", false, {{"\033", 0, 5}, {"", SIGWINCH, 10}, {"[15~"}}, -1, "?"},
      {"F5 split after ESC [, SIGCONT between, protocol on", true, {{"\033[", 0, 5}, {"", SIGCONT, 10}, {"15~"}}, -1, "?"},
      {"F5 split, ten wake-ups over 100 ms", false,
       {{"\033[1", 0, 0}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10},
        {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10},
        {"", SIGWINCH, 10}, {"5~"}}},
      {"Shift+F1 as SS3 split, SIGWINCH between", false, {{"\033O", 0, 5}, {"", SIGWINCH, 10}, {"2P"}}, -1, "T"},
      {"an OSC cut by a wake-up", false, {{"\033]0;33", 0, 5}, {"", SIGWINCH, 10}, {"33\x07"}}},
      {"an OSC cut by the wait", false, {{"\033]0;33", 0, 60}, {"33\x07"}}},
      {"ESC [ alone and the rest after the wait, protocol on", true, {{"\033[", 0, 60}, {"49u"}}},
      {"the key 1 split, SIGWINCH between, protocol on", true, {{"\033[4", 0, 5}, {"", SIGWINCH, 10}, {"9u"}}, 1},
      {"the key 1 split after its ESC, SIGCONT between, protocol on", true,
       {{"\033", 0, 5}, {"", SIGCONT, 10}, {"[49u"}}, 1},
      // With the protocol on no key sends a lone ESC or ESC O: what follows
      // after the wait is the rest of a sequence, as after ESC [.
      {"the key 1 split after its ESC, rest after the wait, protocol on", true, {{"\033", 0, 60}, {"[49u"}}},
      {"Shift+F1 as SS3 split after ESC O, rest after the wait, protocol on", true, {{"\033O", 0, 60}, {"2P"}}},
      // Once a terminal has sent key records, every key is a record (Esc
      // too): a lone ESC or ESC [ cut off by the wait is a record's start.
      {"a record split after its ESC, records seen", false,
       {{SHIFT_TAPPED, 0, 50}, {"\033", 0, 60}, {"[54;7;54;1;0;1_"}}},
      {"a record split after ESC [, records seen", false,
       {{SHIFT_TAPPED, 0, 50}, {"\033[", 0, 60}, {"54;7;54;1;0;1_"}}},
      {"a record split after ESC [, records seen, protocol on", true,
       {{SHIFT_TAPPED, 0, 50}, {"\033[", 0, 60}, {"54;7;54;1;0;1_"}}},
  };
    // clang-format on
    for (const input_case &c : CASES) {
        SCOPED_TRACE(c.what);
        expect_no_pick(c);
    }
}

// The rest of a key that came in the wait's time counts even when the
// editor only looks after the wait has run out: here it is stopped between
// reading the start and the rest, as a busy machine may leave it unrun.
TEST(E2eInput, ARestThatCameInTimeCountsWhenTheEditorLooksLate)
{
    for (int attempt = 1;; attempt++) {
        game g;
        g.add_good(ten_saves());
        session s;
        ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
        long long before = bytes_read(s);
        ASSERT_GE(before, 0);
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, "\033[4"));   // the key 1 is CSI 49 u
        ASSERT_TRUE(wait_read(s, before + 3));
        // Stopped before the rest comes, or its coming would end the wait.
        ASSERT_TRUE(send_signal(s, SIGSTOP));
        ASSERT_TRUE(wait_until(s, [](session &t) { return process_state(t) == 'T'; }, WAIT_MS, 200));
        ASSERT_TRUE(send(s, "9u"));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
        if (ms > IN_TIME_MS) {
            ASSERT_LT(attempt, TIMING_ATTEMPTS) << "the machine was too busy to send the rest in time";
            continue;
        }
        pause_for(s, 4 * ESCAPE_WAIT_MS);
        ASSERT_TRUE(send_signal(s, SIGCONT));
        EXPECT_TRUE(ended_with(s, 0));
        g.expect_patched(1);
        g.expect_files();
        return;
    }
}

TEST(E2eInput, OverlongAndMalformedSequencesLeakNothing)
{
    std::string parts = "\033[2";
    for (int i = 0; i < 100; i++) parts += ":1";
    parts += ";53R";
    const input_case CASES[] = {
        {"CSI, 600 nines and u", false, {{"\033[" + std::string(600, '9') + "u"}}},
        {"CSI, 600 nines and u, protocol on", true, {{"\033[" + std::string(600, '9') + "u"}}},
        {"a report of 100 parts split after 70 bytes",
         false,
         {{parts.substr(0, 70), 0, 100}, {parts.substr(70)}}},
        {"a 600-byte OSC", false, {{"\033]0;" + std::string(600, '3') + "\x07"}}},
        {"a parameter after an intermediate", false, {{"\033[?-1u"}}},
        {"a parameter after an intermediate, protocol on", true, {{"\033[?-1u"}}},
        {"a parameter after an intermediate, split by the wait", false, {{"\033[?-", 0, 60}, {"1u"}}},
        {"an answer after a CSI's 64th byte", false, {{"\033[" + std::string(70, '9') + "\033[3;5R5~"}}},
        {"an answer after a CSI's 64th byte, split at the limit",
         false,
         {{"\033[" + std::string(62, '9'), 0, 100}, {std::string(8, '9') + "\033[3;5R5~"}}},
        {"a CSI of 300 nines split at the length limit",
         false,
         {{"\033[" + std::string(62, '9'), 0, 100}, {std::string(238, '9') + "u"}}},
        {"a 600-byte OSC split by the wait",
         false,
         {{"\033]0;" + std::string(300, '3'), 0, 60}, {std::string(300, '3') + "\x07"}}},
        {"a digit typed after a CSI of 600 nines is typing",
         false,
         {{"\033[" + std::string(600, '9') + "u", 0, 100}, {"3"}},
         3},
        {"a digit typed after a CSI of 600 nines in three pieces is typing, protocol on",
         true,
         {{"\033[" + std::string(300, '9'), 0, 60}, {std::string(300, '9'), 0, 60}, {"u", 0, 60}, {"3"}},
         3},
    };
    for (const input_case &c : CASES) {
        SCOPED_TRACE(c.what);
        expect_no_pick(c);
    }
}

// The answer to the position question comes late, in two pieces: its ESC
// 0.7 s after the question and the rest 60 ms later, or its first five
// bytes and the rest 1.1 s later. Neither piece is typing.
TEST(E2eInput, ALateAnswerInTwoPiecesPicksNothing)
{
    const struct {
        const char *what;
        size_t split;
        int gap_ms;
    } CASES[] = {
        {"split after its ESC", 1, 60},
        {"split after ESC [ 2 3", 5, 1100},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good(ten_saves());
        session_options opt = g.options();
        opt.reply_delay_ms = 60000;   // held: the test sends it
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        auto asked = [&s](const screen &) { return !s.held_replies.empty(); };
        ASSERT_TRUE(wait_for(s, asked, WAIT_MS)) << describe(s, true);
        auto question = std::chrono::steady_clock::now();
        std::string answer = s.held_replies;
        s.held_replies.clear();
        ASSERT_EQ(answer.substr(0, 4), "\033[23");
        ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
        pause_for(s, 700 - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - question)
                                   .count()));
        ASSERT_TRUE(send(s, answer.substr(0, c.split)));
        pause_for(s, c.gap_ms);
        ASSERT_TRUE(send(s, answer.substr(c.split)));
        settle(s, 200);
        EXPECT_TRUE(is_running(s)) << describe(s, true);
        std::vector<std::string> status = row_history(s, 24);
        EXPECT_EQ(status.size(), 1u) << "a status line appeared: " << testing::PrintToString(status);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
    }
}

}   // namespace
