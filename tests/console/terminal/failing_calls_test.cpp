// System calls of the terminal's set-up and way out failing as the system
// can make them fail, once or for good: the editor still puts the terminal
// back, or says that it could not and ends with the lost-terminal status,
// and a start it cannot make safe touches nothing. The editor under test is
// the real program with those calls wrapped (failing_calls.cpp beside this),
// driven in a pseudo-terminal like the end-to-end tests.
#include "e2e/e2e_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace e2e_helpers;

constexpr int LOST_TERMINAL = 2;

// Spelled out here, not taken from the program.
const std::string MODES_LOST = "the terminal's modes could not be put back";
const std::string NO_HANDLERS = "cannot install the signal handlers";
const std::string CANNOT_SET_UP = "cannot set up the terminal: ";
const std::string NEEDS_TERMINAL = "needs an interactive terminal";

struct fault {
    const char *kind;
    int error = EIO;
    int sig = 0;
};

std::string describe(const fault &f)
{
    std::string s = std::string(f.kind) + " " + strerrorname_np(f.error);
    if (f.sig) s += std::string(" SIG") + sigabbrev_np(f.sig);
    return s;
}

// A game folder with one save, A.SAV as entry 0, and the editor with the
// fault started in it.
struct faulty_game : game {
    faulty_game() { add_good({"A.SAV"}); }

    session_options options(const fault &f) const
    {
        session_options opt = game::options();
        opt.argv = {K3EDIT_FAILING_CALLS};
        opt.env = {std::string("K3_FAULT=") + f.kind, "K3_FAULT_ERRNO=" + std::to_string(f.error),
                   "K3_FAULT_SIGNAL=" + std::to_string(f.sig)};
        return opt;
    }
};

// The modes are those of a fresh terminal, as the editor found them.
testing::AssertionResult modes_as_found(const termios &t)
{
    termios fresh = fresh_pty_modes();
    if (t.c_lflag == fresh.c_lflag && t.c_iflag == fresh.c_iflag && t.c_oflag == fresh.c_oflag &&
        t.c_cflag == fresh.c_cflag && t.c_cc[VMIN] == fresh.c_cc[VMIN] && t.c_cc[VTIME] == fresh.c_cc[VTIME])
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hex << "lflag " << t.c_lflag << " (want " << fresh.c_lflag
                                       << "), iflag " << t.c_iflag << " (want " << fresh.c_iflag << ")";
}

testing::AssertionResult left_as_found(const session &s)
{
    if (!s.have_termios) return testing::AssertionFailure() << "the modes were never read";
    return modes_as_found(s.final_termios);
}

bool says(const session &s, const std::string &text) { return s.output.find(text) != std::string::npos; }

// --- the way out's restore ---------------------------------------------------

// A restore that fails once, or fails on the editor's own descriptor, is
// made by other means: the shell gets its modes back and the run ends as
// it would.
TEST(FailingRestore, TheWayOutPutsTheModesBackByOtherMeans)
{
    const fault FAULTS[] = {
        {"restore_once", EIO},          {"restore_once", EBADF},          {"restore_once", ENOTTY},
        {"restore_once", EINTR},        {"restore_on_descriptor", EBADF}, {"restore_on_descriptor", ENOTTY},
        {"restore_on_descriptor", EIO},
    };
    for (const fault &f : FAULTS) {
        SCOPED_TRACE(describe(f));
        faulty_game g;
        session s;
        ASSERT_TRUE(launch(s, g.options(f)));
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(left_as_found(s));
        EXPECT_FALSE(says(s, MODES_LOST)) << describe(s);
        g.expect_files();
    }
}

// Where the modes cannot be put back at all, the editor says so on
// standard error and ends with the lost-terminal status, edit or not.
TEST(FailingRestore, ModesThatCannotBePutBackAreReported)
{
    const fault FAULTS[] = {{"restore_always", EIO}, {"restore_always", EBADF}, {"restore_always", ENOTTY}};
    for (const fault &f : FAULTS) {
        for (const char *key : {"q", "0"}) {
            SCOPED_TRACE(describe(f) + " after " + key);
            faulty_game g;
            session s;
            ASSERT_TRUE(launch(s, g.options(f)));
            ASSERT_TRUE(send(s, key));
            EXPECT_TRUE(ended_with(s, LOST_TERMINAL));
            EXPECT_TRUE(says(s, MODES_LOST)) << describe(s);
            if (*key == '0') g.expect_patched(0);
            g.expect_files();
        }
    }
}

// A signal that ends the editor puts the modes back by other means too, or
// says that it could not, and ends the editor as it would.
TEST(FailingRestore, AnEndingSignalPutsTheModesBackOrSaysItCouldNot)
{
    const struct {
        fault f;
        bool put_back;
    } CASES[] = {
        {{"restore_once", EIO}, true},
        {{"restore_once", EBADF}, true},
        {{"restore_on_descriptor", ENOTTY}, true},
        {{"restore_always", EIO}, false},
    };
    for (const auto &c : CASES) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(describe(c.f) + " SIG" + sigabbrev_np(sig));
            faulty_game g;
            session s;
            ASSERT_TRUE(launch(s, g.options(c.f)));
            ASSERT_TRUE(send_signal(s, sig));
            exit_status st = wait_exit(s, WAIT_MS);
            ASSERT_TRUE(st.ended) << describe(st);
            EXPECT_EQ(st.signal, sig) << describe(st);
            EXPECT_EQ(bool(left_as_found(s)), c.put_back);
            EXPECT_EQ(says(s, MODES_LOST), !c.put_back) << describe(s);
            g.expect_files();
        }
    }
}

// Stopped, the editor hands the shell its modes even when the first try
// fails; continued, it takes the terminal again and ends as it would.
TEST(FailingRestore, AStopPutsTheModesBackByOtherMeans)
{
    const fault FAULTS[] = {{"restore_once", EIO},
                            {"restore_once", EBADF},
                            {"restore_once", ENOTTY},
                            {"restore_on_descriptor", EBADF}};
    for (const fault &f : FAULTS) {
        SCOPED_TRACE(describe(f));
        faulty_game g;
        session_options opt = g.options(f);
        opt.as_job = true;
        session s;
        ASSERT_TRUE(launch(s, opt));
        ASSERT_TRUE(send_signal(s, SIGTSTP));
        ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
        termios stopped{};
        ASSERT_TRUE(read_termios(s, stopped));
        EXPECT_TRUE(modes_as_found(stopped)) << "while stopped";
        ASSERT_TRUE(send_signal(s, SIGCONT));
        ASSERT_TRUE(wait_stopped(s, false, WAIT_MS));
        ASSERT_TRUE(wait_for(s, e2e::prompt_waiting, WAIT_MS)) << describe(s);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(left_as_found(s));
    }
}

// A stop that cannot hand the modes back does not leave the shell with the
// editor's: the editor does not stop, says so and ends as on a lost terminal.
TEST(FailingRestore, AStopThatCannotPutTheModesBackEndsTheRun)
{
    faulty_game g;
    session_options opt = g.options({"restore_always", EIO});
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch(s, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    EXPECT_TRUE(ended_with(s, LOST_TERMINAL));
    EXPECT_TRUE(says(s, MODES_LOST)) << describe(s);
    g.expect_files();
}

// --- a hang-up at the end ------------------------------------------------------

// A hang-up that comes while the editor puts the terminal back, or as it
// closes it, ends the run with the lost-terminal status, not the signal's;
// the restore it came in is made whole.
TEST(HangupAtTheEnd, EndsWithTheLostTerminalStatus)
{
    struct hangup_case {
        const char *kind;
        const char *key;
    };
    const hangup_case CASES[] = {
        {"hangup_at_restore", "q"},
        {"hangup_at_restore", "0"},
        {"hangup_at_close", "q"},
        {"hangup_at_close", "0"},
    };
    for (const hangup_case &c : CASES) {
        SCOPED_TRACE(std::string(c.kind) + " after " + c.key);
        faulty_game g;
        session s;
        ASSERT_TRUE(launch(s, g.options({c.kind})));
        ASSERT_TRUE(send(s, c.key));
        EXPECT_TRUE(ended_with(s, LOST_TERMINAL));
        EXPECT_TRUE(left_as_found(s));
        if (*c.key == '0') g.expect_patched(0);
        g.expect_files();
    }
}

// --- the wake pipe ----------------------------------------------------------------

// Had the pipe that wakes a wait been left blocking, the first resize
// would hang the editor in its drain.
TEST(WakePipe, AResizeNeverHangsTheEditor)
{
    faulty_game g;
    session s;
    ASSERT_TRUE(launch(s, g.options({"pipe_nonblock", EINVAL})));
    ASSERT_TRUE(resize(s, 30, 100));
    ASSERT_TRUE(wait_idle(s)) << describe(s);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(left_as_found(s));
}

// --- a start that cannot be made safe -----------------------------------------

// Without a handler that the way out counts on, or without the descriptors
// and flags the terminal needs, the editor does not start: it says what
// failed and ends with the lost-terminal status, the terminal untouched.
TEST(FailedStart, SaysWhatFailedAndLeavesTheTerminalAlone)
{
    struct start_case {
        fault f;
        std::string message;
    };
    std::vector<start_case> cases;
    for (int sig : {SIGTSTP, SIGCONT, SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGWINCH, SIGPIPE, SIGXFSZ})
        cases.push_back({{"sigaction_set", EINVAL, sig}, NO_HANDLERS});
    for (int sig : {SIGTSTP, SIGTERM}) cases.push_back({{"sigaction_query", EINVAL, sig}, NO_HANDLERS});
    for (int e : {EMFILE, ENFILE}) cases.push_back({{"pipe", e}, CANNOT_SET_UP + strerror(e)});
    cases.push_back({{"terminal_flags", ENOMEM}, CANNOT_SET_UP + strerror(ENOMEM)});
    for (int e : {ENOMEM, EMFILE, ENFILE}) cases.push_back({{"tty_open", e}, CANNOT_SET_UP + strerror(e)});
    for (const start_case &c : cases) {
        SCOPED_TRACE(describe(c.f));
        faulty_game g;
        session s;
        ASSERT_TRUE(start(s, g.options(c.f))) << s.error;
        EXPECT_TRUE(ended_with(s, LOST_TERMINAL));
        EXPECT_TRUE(says(s, "k3edit: " + c.message)) << describe(s);
        EXPECT_FALSE(says(s, NEEDS_TERMINAL));
        EXPECT_EQ(s.output.find('\033'), std::string::npos) << "the terminal was written to";
        EXPECT_TRUE(left_as_found(s));
        g.expect_files();
    }
}

// A terminfo lookup that never returns (an entry on a file system that
// hangs) comes before the terminal is touched: its modes stay as found,
// nothing is written, and Ctrl+C ends the editor as the signal it is.
TEST(FailedStart, ALookupThatHangsLeavesTheTerminalToCtrlC)
{
    faulty_game g;
    session s;
    ASSERT_TRUE(start(s, g.options({"lookup_hangs"}))) << s.error;
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    termios hanging{};
    ASSERT_TRUE(read_termios(s, hanging));
    EXPECT_TRUE(modes_as_found(hanging)) << "while the lookup hangs";
    ASSERT_TRUE(send(s, "\x03"));
    exit_status st = wait_exit(s, WAIT_MS);
    ASSERT_TRUE(st.ended) << describe(st);
    EXPECT_EQ(st.signal, SIGINT) << describe(st);
    EXPECT_EQ(s.output.find('\033'), std::string::npos) << "the terminal was written to";
    EXPECT_TRUE(left_as_found(s));
    g.expect_files();
}

// In a root without /dev/tty, nor a node for the terminal's own name (a
// bare container, a chroot), a standard stream that is the controlling
// terminal is the terminal: the editor runs and edits as anywhere.
TEST(NoTerminalNode, AStandardStreamThatIsTheControllingTerminalServes)
{
    for (int error : {ENOENT, EACCES}) {
        SCOPED_TRACE(strerrorname_np(error));
        faulty_game g;
        session s;
        ASSERT_TRUE(launch(s, g.options({"tty_open", error})));
        EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
        ASSERT_TRUE(send(s, "0"));
        EXPECT_TRUE(ended_with(s, 0));
        expect_closing_screen(s);
        EXPECT_TRUE(left_as_found(s));
        g.expect_patched(0);
        g.expect_files();
    }
}

// Where no stream is the controlling terminal either (setsid), the editor
// says what failed, and leaves the terminal alone.
TEST(NoTerminalNode, WithoutAControllingStreamItSaysWhatFailed)
{
    faulty_game g;
    session_options opt = g.options({"tty_open", ENOENT});
    opt.argv.insert(opt.argv.begin(), {"setsid", "-w"});
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    EXPECT_TRUE(ended_with(s, LOST_TERMINAL));
    EXPECT_TRUE(
        says(s, NEEDS_TERMINAL + " or console to run in (cannot open /dev/tty: " + strerror(ENOENT) + ")"))
        << describe(s);
    EXPECT_EQ(s.output.find('\033'), std::string::npos) << "the terminal was written to";
    EXPECT_TRUE(left_as_found(s));
    g.expect_files();
}

// Started in the background, the editor waits for the foreground with a
// handler that sees the continue; without it a continue could not be told
// from none, so it refuses as above instead of calling itself a background
// job that cannot wait.
TEST(FailedStart, InTheBackgroundWithoutTheContinuesHandlerItSaysSo)
{
    faulty_game g;
    session_options opt = g.options({"sigaction_set", EINVAL, SIGCONT});
    opt.as_job = true;
    opt.in_background = true;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    auto stopped_or_ended = [](session &t) { return !is_running(t) || process_state(t) == 'T'; };
    ASSERT_TRUE(wait_until(s, stopped_or_ended, WAIT_MS));
    if (is_running(s)) {
        ASSERT_TRUE(bring_to_foreground(s));
    }
    EXPECT_TRUE(ended_with(s, LOST_TERMINAL));
    EXPECT_TRUE(says(s, "k3edit: " + NO_HANDLERS)) << describe(s);
    EXPECT_EQ(s.output.find('\033'), std::string::npos) << "the terminal was written to";
    EXPECT_TRUE(left_as_found(s));
    g.expect_files();
}

// --- a saves folder that cannot be read ----------------------------------------

// A saves/ the user may not read (EACCES) lists as empty: the hint shows, a
// SAVES/ beside it is neither listed nor touched (the other spellings stand
// in only for a saves/ that is not there), and once the terminal is the
// shell's again, standard error says why.
TEST(UnreadableSaves, TheHintShowsAndStandardErrorSaysWhy)
{
    const std::string WHY = "k3edit: cannot read the saves folder: " + std::string(strerror(EACCES)) + "\r\n";
    for (bool saves_beside : {false, true}) {
        SCOPED_TRACE(saves_beside ? "SAVES beside" : "saves alone");
        faulty_game g;
        std::string other = g.dir.path + "/SAVES/B.SAV";
        std::string other_data = save_data(SAVE_SIZE + 10, 5);
        if (saves_beside) {
            ASSERT_EQ(mkdir((g.dir.path + "/SAVES").c_str(), 0755), 0);
            ASSERT_TRUE(write_file(other, other_data));
        }
        session s;
        ASSERT_TRUE(launch(s, g.options({"saves_open", EACCES})));
        EXPECT_TRUE(screen_is(s.scr, title_spans({})));
        ASSERT_TRUE(send(s, "0"));
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        size_t at = s.output.find(WHY);
        ASSERT_NE(at, std::string::npos) << describe(s);
        EXPECT_EQ(s.output.find('\033', at), std::string::npos) << "said before the terminal was put back";
        EXPECT_EQ(at + WHY.size(), s.output.size()) << "said more than once";
        EXPECT_TRUE(left_as_found(s));
        g.expect_files();
        if (saves_beside) {
            EXPECT_TRUE(read_file(other) == other_data);
        }
    }
}

// --- the prompt on standard output --------------------------------------------

// A write of the prompt that a resize interrupts (EINTR), or that a
// descriptor another program left non-blocking refuses for now (EAGAIN),
// is made again: the whole prompt shows, and the cursor waits after it.
TEST(FailingStdout, ThePromptAlwaysReachesTheTerminalWhole)
{
    for (int error : {EINTR, EAGAIN}) {
        SCOPED_TRACE(strerrorname_np(error));
        faulty_game g;
        session s;
        ASSERT_TRUE(launch(s, g.options({"stdout_write_once", error})));
        EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
        EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
        ASSERT_TRUE(send(s, "x"));
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
    }
}

// Stopped as the prompt goes out and continued, the editor does not trust
// where the terminal's cursor is then (the shell moved it): the screen is
// drawn again and the cursor waits after the prompt, where a key's echo lands.
TEST(FailingStdout, AStopAsThePromptGoesOutLeavesTheCursorAfterIt)
{
    faulty_game g;
    session_options opt = g.options({"stop_at_stdout", 0});
    opt.as_job = true;
    session s;
    ASSERT_TRUE(start(s, opt));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    ASSERT_TRUE(wait_idle(s));
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
    ASSERT_TRUE(send(s, "x"));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
}

}   // namespace
