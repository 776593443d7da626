// The real program in a pseudo-terminal. Terminals that send key records (win32-input-mode): keys read as on the
// console, and the mode turned off on every way out.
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

const std::string RECORDS_ON = "\033[?9001h";
const std::string RECORDS_OFF = "\033[?9001l";

// Control-key state bits of the console's key events.
constexpr unsigned long RECORD_ALT = 0x002;
constexpr unsigned long RECORD_CTRL = 0x008;
constexpr unsigned long RECORD_SHIFT = 0x010;
constexpr unsigned long RECORD_CAPS_LOCK = 0x080;

std::string key_record(unsigned vk, unsigned scan, unsigned character, bool down, unsigned long state)
{
    return "\033[" + std::to_string(vk) + ";" + std::to_string(scan) + ";" + std::to_string(character) + ";" +
           (down ? "1" : "0") + ";" + std::to_string(state) + ";1_";
}

// A key as such a terminal sends it: its modifier keys down, the key down
// and up, the modifiers up.
std::string record_press(unsigned vk, unsigned scan, unsigned character, unsigned long state)
{
    std::string modifiers_down, modifiers_up;
    const struct {
        unsigned long bit;
        unsigned vk, scan;
    } MODIFIERS[] = {{RECORD_SHIFT, 16, 42}, {RECORD_CTRL, 17, 29}, {RECORD_ALT, 18, 56}};
    unsigned long held = state & RECORD_CAPS_LOCK;
    for (const auto &m : MODIFIERS) {
        if (!(state & m.bit)) continue;
        held |= m.bit;
        modifiers_down += key_record(m.vk, m.scan, 0, true, held);
        modifiers_up = key_record(m.vk, m.scan, 0, false, held & ~m.bit) + modifiers_up;
    }
    return modifiers_down + key_record(vk, scan, character, true, state) +
           key_record(vk, scan, character, false, state) + modifiers_up;
}

// The request goes out with the first screen, before its position question.
testing::AssertionResult records_asked(const session &s)
{
    size_t on = s.output.find(RECORDS_ON), question = s.output.find("\033[6n");
    if (on != std::string::npos && on < question) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no " << testing::PrintToString(RECORDS_ON) << " before the first question";
}

// The mode is off, as the editor found it: every request was taken back.
testing::AssertionResult records_off(const session &s)
{
    size_t on = s.output.rfind(RECORDS_ON), off = s.output.rfind(RECORDS_OFF);
    if (on == std::string::npos || (off != std::string::npos && off > on)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the key records are left on";
}

// Keys sent as records read as on a Windows console: F5 and Ctrl+2 are
// echoed as their two codes, Caps Lock counts in the control-key state,
// key-up records and modifier keys alone do nothing, and Alt+B picks entry 0.
TEST(E2eKeyRecords, KeysReadAsOnTheConsole)
{
    for (bool protocol : {false, true}) {
        SCOPED_TRACE(protocol ? "with the keyboard protocol too" : "records only");
        game g;
        g.add_good(ten_saves());
        session s;
        ASSERT_TRUE(protocol ? launch_protocol(s, protocol_options(g)) : launch(s, g.options()));
        EXPECT_TRUE(records_asked(s));
        ASSERT_TRUE(send(s, record_press(116, 63, 0, 0)));   // F5
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(send(s, record_press(50, 3, '2', RECORD_CTRL)));   // Ctrl+2
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(send(s, record_press(81, 16, 'Q', RECORD_CAPS_LOCK)));   // q under Caps Lock
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(
            send(s, key_record(49, 2, '1', false, 0) + key_record(105, 73, '9', false, 0)));   // key-ups only
        settle(s, 200);
        EXPECT_TRUE(is_running(s));
        ASSERT_TRUE(send(s, record_press(66, 48, 'b', RECORD_ALT)));   // Alt+B
        EXPECT_TRUE(ended_with(s, 0));
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"?", " ", "\u2665", " ", "Q", " ", "0"}));
        EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening("SAVE0.SAV") + DONE}));
        g.expect_patched(0);
        g.expect_files();
        EXPECT_TRUE(records_off(s));
    }
}

TEST(E2eKeyRecords, ShiftF5AndXUnderCapsLockEnd)
{
    const struct {
        const char *what;
        std::string keys;
        std::string echo;
    } CASES[] = {
        {"Shift+F5", record_press(116, 63, 0, RECORD_SHIFT), "X"},
        {"x under Caps Lock", record_press(88, 45, 'X', RECORD_CAPS_LOCK), "X"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(send(s, c.keys));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {c.echo}));
        expect_closing_screen(s);
        g.expect_files();
        EXPECT_TRUE(records_off(s));
    }
}

// Whatever way the editor goes, the records are turned off; stopped, it
// turns them off, and continued, on again.
TEST(E2eKeyRecords, EveryWayOutTurnsThemOff)
{
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    const struct {
        const char *what;
        int sig;   // 0: the key q
        int code;
    } CASES[] = {
        {"q", 0, 1},
        {"SIGTERM", SIGTERM, -1},
        {"SIGSEGV", SIGSEGV, -1},
        {"SIGHUP", SIGHUP, 2},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        EXPECT_TRUE(records_asked(s));
        if (c.sig == 0) {
            ASSERT_TRUE(send(s, record_press(81, 16, 'q', 0)));
        } else {
            ASSERT_TRUE(send_signal(s, c.sig));
        }
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << describe(st);
        EXPECT_EQ(st.code, c.code) << describe(st);
        EXPECT_TRUE(records_off(s));
        expect_terminal_restored(s);
    }

    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch(s, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    EXPECT_TRUE(records_off(s)) << "while stopped";
    size_t before = s.output.size();
    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    auto asked_again = [&s, before](const screen &) {
        return s.output.find(RECORDS_ON, before) != std::string::npos;
    };
    EXPECT_TRUE(wait_for(s, asked_again, WAIT_MS)) << "continued, the records are not asked for again";
    ASSERT_TRUE(send(s, record_press(88, 45, 'X', RECORD_SHIFT)));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(records_off(s));
    expect_terminal_restored(s);
}

// The editor runs under a shell that then reads, unechoed, what is left on
// the terminal until a second passes with nothing, and shows it in hex
// between the marks.
// The key-up record of the q that ends the editor comes after the menu is
// over: the editor waits for it with the records still on, so it never
// reaches the shell, and it asks the terminal nothing whose answer could
// come after the editor has gone. A key typed after the release is the
// shell's. On a slow link the release comes later, within the wait. A key
// held long enough to repeat sends more than one key-down record, and its
// one release lets it go all the same: the way out then comes at once.
TEST(E2eKeyRecords, KeyUpOfTheEndingKeyIsNotLeftForTheShell)
{
    const struct {
        const char *what;
        int release_ms;   // after the press
        int downs;        // key-down records for the press
    } CASES[] = {
        {"released at once", 0, 1},
        {"released 150 ms later", 150, 1},
        {"repeated, then released", 0, 2},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.argv = {"sh", "-c", left_for_shell_script(10), k3edit_path()};
        session s;
        ASSERT_TRUE(launch(s, opt));
        EXPECT_TRUE(records_asked(s));
        size_t before = s.output.size();
        std::string press;
        for (int i = 0; i < c.downs; i++) press += key_record(81, 16, 'q', true, 0);
        ASSERT_TRUE(send(s, press));
        // The menu is over once the closing screen shows: what the editor
        // read before that is its own.
        ASSERT_TRUE(wait_for(s, [](const screen &sc) { return screen_contains(sc, "Good luck"); }, WAIT_MS));
        pause_for(s, c.release_ms);
        EXPECT_EQ(s.output.find(RECORDS_OFF, before), std::string::npos)
            << "the records went off before the release came";
        auto released = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, key_record(81, 16, 'q', false, 0) + "x"));
        auto out = [](session &t) { return t.output.find("status ") != std::string::npos; };
        EXPECT_TRUE(wait_until(s, out, WAIT_MS));
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
        EXPECT_TRUE(ended_with(s, 0));
        EXPECT_NE(s.output.find("status 1"), std::string::npos) << describe(s);
        EXPECT_EQ(left_for_shell(s), "78") << "bytes the shell read after the editor, in hex";
        EXPECT_EQ(s.output.find("\033[6n", before), std::string::npos) << "a question on the way out";
        EXPECT_TRUE(records_off(s));
        // Well short of the wait for a release that does not come.
        EXPECT_LT(ms, 250) << "the way out waited after the release";
    }
}

// A release that never comes (the key is held, or the terminal took the
// records off first) holds the way out up only for the wait's time.
TEST(E2eKeyRecords, AReleaseThatNeverComesCostsOnlyTheWait)
{
    game g;
    g.add_good({"A.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    size_t before = s.output.size();
    auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(s, record_press(16, 42, 0, 0) + key_record(88, 45, 'X', true, RECORD_SHIFT)));
    EXPECT_TRUE(ended_with(s, 1));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_GE(ms, 250) << "the editor did not wait for the release";
    EXPECT_LT(ms, 2000) << "the wait for the release is not bounded";
    EXPECT_EQ(s.output.find("\033[6n", before), std::string::npos) << "a question on the way out";
    expect_terminal_restored(s);
}

// A terminal that sent no record is asked nothing more on the way out.
TEST(E2eKeyRecords, NoRecordsNoQuestionOnTheWayOut)
{
    game g;
    g.add_good({"A.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    size_t before = s.output.size();
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    size_t off = s.output.find(RECORDS_OFF, before);
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(s.output.find("\033[6n", off), std::string::npos)
        << testing::PrintToString(s.output.substr(off));
    expect_terminal_restored(s);
}

}   // namespace
