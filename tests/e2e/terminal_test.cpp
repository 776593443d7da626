// The real program in a pseudo-terminal. The program and its terminal: the answer to the position question,
// standard output redirected or closed, a hang-up, no terminal or no
// controlling terminal, and a terminal too small.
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

// The test program doubles as a starter for the editor. With this variable
// naming a program, it gives up its controlling terminal (it leads the
// session the harness made for it) and runs that program, which so starts
// without a controlling terminal on a terminal no session holds, as after
// the session that started it has ended.
constexpr const char *RELEASE_TERMINAL_VAR = "K3_TEST_RELEASE_TERMINAL";

[[maybe_unused]] const bool RELEASED_AND_RAN = [] {
    const char *program = getenv(RELEASE_TERMINAL_VAR);
    if (program == nullptr) return false;
    // Giving it up sends the terminal's foreground group (this one) a hang-up.
    signal(SIGHUP, SIG_IGN);
    if (ioctl(STDIN_FILENO, TIOCNOTTY) != 0) _exit(126);
    signal(SIGHUP, SIG_DFL);
    std::string path = program;
    unsetenv(RELEASE_TERMINAL_VAR);
    execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}();

std::string self_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The editor asks where the prompt left the cursor. Whatever comes with the
// answer or instead of it, its bytes never act as keys: the keys typed just
// before it count as themselves, a broken answer counts for nothing, and the
// prompt stays where it was computed.
TEST(E2eTerminal, TheAnswerToThePositionQuestionIsNeverTyping)
{
    const std::vector<std::string> three = {"A.SAV", "B.SAV", "C.SAV"};
    const answer_case CASES[] = {
        {"Esc", "\033", 0, three, {"\u2190"}},
        {"Esc, answer 100 ms late", "\033", 100, three, {"\u2190"}},
        {"Esc, answer after the wait for it", "\033", 800, three, {"\u2190"}},
        {"malformed report first", "\033[-1;-1R", 0, three, {}},
        {"Esc, malformed report", "\033\033[-1;-1R", 0, three, {"\u2190"}},
        {"report outside the window first", "\033[99;999R", 0, three, {}},
    };
    for (const answer_case &c : CASES) {
        SCOPED_TRACE(c.what);
        check_answer(c);
    }
    // A sequence cut short by the answer's ESC is passed over, never Alt+[
    // and 1; the rest of it, which follows the answer, is passed over up to
    // its final byte and never types: not F5's 5, nor the 0 of the 0 key's
    // record.
    const struct {
        answer_case c;
        const char *rest;
    } CUT[] = {
        {{"ESC [ 1", "\033[1", 0, {"A.SAV", "B.SAV"}, {}}, "5~"},
        {{"F5 cut by the answer", "\033[1", 0, ten_saves(), {}}, "5~"},
        {{"the 0 key's record cut by the answer", "\033[48;11;", 0, ten_saves(), {}}, "48;1;0;1_"},
    };
    for (const auto &k : CUT) {
        SCOPED_TRACE(k.c.what);
        check_answer(k.c, k.rest);
    }
}

// More type-ahead than the input queue holds: the wait for the answer reads
// on instead of spinning, and every key arrives, in order.
TEST(E2eTerminal, LongTypeAheadBeforeTheAnswerIsKeptAndCostsNoSpinning)
{
    game g;
    g.add_good({"A.SAV", "B.SAV", "C.SAV"});
    const std::string letters = "abcdefghijklmnop";   // none of them selects or ends
    std::string typed;
    while (typed.size() < 700) typed += letters;
    session_options opt = g.options();
    opt.before_reply = typed;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
    ASSERT_TRUE(answer_sent(s));
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    std::vector<std::string> echoes;
    for (char ch : typed) echoes.insert(echoes.end(), {std::string(1, ch), " "});
    echoes.push_back("q");
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), echoes));
    expect_closing_screen(s);
    double cpu_ms = (s.usage.ru_utime.tv_sec + s.usage.ru_stime.tv_sec) * 1e3 +
                    (s.usage.ru_utime.tv_usec + s.usage.ru_stime.tv_usec) / 1e3;
    EXPECT_LT(cpu_ms, 250) << "CPU time of the whole run, in ms";
    g.expect_files();
}

// --- standard output and the terminal --------------------------------------

TEST(E2eTerminal, RedirectedStandardOutputTakesOnlyThePromptAndTheSignature)
{
    game g;
    g.add({{"BAD.SAV", save_data(100, 1)}});
    temp_dir out_dir;
    session_options opt = g.options();
    opt.stdout_path = out_dir.path + "/stdout";
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    // Without the prompt on the screen the cursor waits where it would start.
    auto waiting = [](const screen &sc) {
        return row_text(sc, 12) == std::string(19, ' ') + "0) BAD.SAV" && cursor(sc).col == 1 &&
               cursor(sc).row == 23;
    };
    ASSERT_TRUE(wait_for(s, waiting, WAIT_MS)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, title_spans({"BAD.SAV"}, false)));

    ASSERT_TRUE(send(s, "0"));
    status_model status;
    status.write(opening("BAD.SAV") + NOT_A_SAVE);
    ASSERT_TRUE(wait_for(
        s, [&](const screen &sc) { return rows_show(sc, status) && waiting(sc); }, WAIT_MS))
        << describe(s, true);
    EXPECT_TRUE(spans_are(s.scr, status.spans()));

    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, 1, 23), {"0", " ", "q"}));
    EXPECT_TRUE(screen_is(s.scr, closing_spans(false)));
    EXPECT_EQ(read_file(opt.stdout_path), PROMPT_LINE + SIGNATURE_OUTPUT);
    expect_terminal_restored(s);
    g.expect_files();
}

// A terminal that stops reading for a while in the middle of the first
// screen, until the editor finds it full, then reads on: every cell of the
// screen arrives. Without bce every blank goes out as a space, so a large
// window's screen is more than the terminal holds.
TEST(E2eTerminal, ATerminalThatStopsReadingForAWhileGetsTheWholeScreen)
{
    game g;
    g.add_good(ten_saves());
    session_options opt = g.options(100, 250);
    opt.erase_in_own_colors = true;
    opt.env = {"TERM=screen"};
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    pause_reading(s, true);
    // Full: the editor sleeps and what waits to be read stops growing.
    int last = -1, same = 0;
    auto full = [&last, &same](session &t) {
        int now = output_pending(t);
        same = now > 0 && now == last && process_state(t) == 'S' ? same + 1 : 0;
        last = now;
        return same >= 20;
    };
    ASSERT_TRUE(wait_until(s, full, WAIT_MS, 5000)) << "pending " << last;
    long long written = bytes_written(s);
    pause_reading(s, false);
    std::vector<span> want = title_spans(ten_saves());
    auto whole = [&want](const screen &sc) { return prompt_waiting(sc) && screen_is(sc, want); };
    ASSERT_TRUE(wait_for(s, whole, WAIT_MS)) << describe(s, true);
    EXPECT_LT(written, static_cast<long long>(s.output.size())) << "the screen was whole before the pause";
    ASSERT_TRUE(wait_answered(s));
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_closing_screen(s);
    expect_terminal_restored(s);
    g.expect_files();
}

// Standard output on another terminal, which nobody reads and which is
// full by the time the menu ends, its descriptor left non-blocking: the
// signature cannot go out, and the way out waits for it only its own time.
TEST(E2eTerminal, AFullTerminalOnStandardOutputCannotHoldTheWayOut)
{
    other_terminal other(O_NONBLOCK);
    int out = other.slave;
    ASSERT_GE(out, 0) << strerror(errno);
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.stdout_fd = out;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_for_text(s, 12, std::string(19, ' ') + "0) A.SAV", WAIT_MS)) << describe(s, true);
    ASSERT_TRUE(wait_answered(s));
    const std::string block(512, 'x');
    while (write(out, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN) << strerror(errno);
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(s, "q"));
    exit_status st = wait_exit(s, 2000);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_TRUE(st.ended) << "still running after " << ms << " ms";
    EXPECT_EQ(st.code, 1) << describe(st);
    EXPECT_TRUE(screen_is(s.scr, closing_spans(false)));
    expect_terminal_restored(s);
}

// Standard output into a pipe nobody reads any more: the lost text is no
// reason to die with the terminal in the editor's modes.
TEST(E2eTerminal, AClosedPipeOnStandardOutputDoesNotKillIt)
{
    game g;
    g.add_good({"A.SAV"});
    temp_dir out_dir;
    std::string fifo = out_dir.path + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    session_options opt = g.options();
    opt.stdout_path = fifo;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    auto waiting = [](const screen &sc) { return cursor(sc).col == 1 && cursor(sc).row == 23; };
    ASSERT_TRUE(wait_for(s, waiting, WAIT_MS)) << describe(s, true);
    close(reader);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_terminal_restored(s);
    g.expect_files();
}

// The kernel's SIGHUP may come after the read has already seen the hang-up:
// the program must still end with its own status, not be killed by it.
TEST(E2eTerminal, AHangupEndsTheProgramPromptly)
{
    game g;
    g.add_good({"A.SAV", "B.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    auto before = std::chrono::steady_clock::now();
    exit_status st = hangup(s, WAIT_MS);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    ASSERT_TRUE(st.ended) << describe(st);
    EXPECT_EQ(st.signal, 0) << describe(st);
    EXPECT_EQ(st.code, 2);
    EXPECT_LT(ms, 2000);
    g.expect_files();
}

// A signal that comes while the terminal is left in one of the editor's
// colours (an echo is written in colour, unlike the prompt) still leaves
// the shell's next text in the terminal's own colours.
TEST(E2eTerminal, ASignalAfterAnEchoPutsTheColoursBack)
{
    struct echo_case {
        const char *what;
        std::vector<std::string> keys;
        int colour;   // the terminal's colour when the signal comes
    };
    const echo_case CASES[] = {
        {"after a key echoed at the prompt", {"7"}, LIGHT_BLUE},
        {"after a failed pick and a key echoed in yellow", {"1", "7"}, YELLOW},
    };
    for (const echo_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add({{"A.SAV", save_data(SAVE_SIZE, 1)}, {"SHORT.SAV", save_data(100, 2)}});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        for (const std::string &key : c.keys) {
            ASSERT_TRUE(send(s, key));
            expect_echo_erased(s, c.colour);
        }
        // What the shell would write now would be in the editor's colour.
        screen now(s.scr.rows, s.scr.cols);
        feed(now, s.output);
        position p = cursor(now);
        feed(now, "Z");
        ASSERT_EQ(cell(now, p.col, p.row).fg, c.colour) << "the terminal was not left in a colour";
        ASSERT_TRUE(send_signal(s, SIGTERM));
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << describe(st);
        EXPECT_EQ(st.signal, SIGTERM) << describe(st);
        expect_terminal_restored(s);
        g.expect_files();
    }
}

struct plain_run {
    bool ended = false;
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the editor with no controlling terminal at all: a new session,
// standard input from /dev/null, standard output and error to pipes.
plain_run run_without_terminal(const std::string &dir)
{
    plain_run r;
    std::string program = k3edit_path();
    char *argv[] = {program.data(), nullptr};
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (setsid() < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    close(null_fd);
    close(out[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    auto left = [&] {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        return ms > 0 ? int(ms) : 0;
    };
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && left() > 0) {
        if (poll(fds, 2, left()) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    if (pid < 0) return r;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (left() == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return r;
        }
        poll(nullptr, 0, 10);
    }
    r.ended = WIFEXITED(status);
    r.code = r.ended ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(E2eTerminal, WithoutATerminalItSaysSoAndEnds)
{
    game g;
    g.add_good({"A.SAV"});
    ASSERT_FALSE(k3edit_path().empty()) << "K3EDIT is not set";
    plain_run r = run_without_terminal(g.dir.path);
    ASSERT_TRUE(r.ended) << "did not end in time, or ended by a signal";
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("interactive terminal"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << r.err;
    g.expect_files();
}

// Started without a controlling terminal (setsid, su -c) on a terminal that
// another session holds (the shell that started it reads it too), it
// leaves the terminal alone and ends with status 2; on a terminal that no
// session holds, it takes it as its controlling terminal and runs there.
TEST(E2eTerminal, WithoutAControllingTerminalItTakesOnlyATerminalNoSessionHolds)
{
    enum held {
        HELD,
        FREE
    };
    struct session_case {
        const char *what;
        held terminal;
    };
    const session_case CASES[] = {
        {"the starting session gave the terminal up", FREE},
        {"setsid -w, the terminal held by the starting session", HELD},
    };
    for (const session_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        if (c.terminal == HELD) {
            opt.argv = {"setsid", "-w", k3edit_path()};
        } else {
            opt.argv = {self_path()};
            opt.env = {std::string(RELEASE_TERMINAL_VAR) + "=" + k3edit_path()};
        }
        session s;
        if (c.terminal == HELD) {
            ASSERT_TRUE(start(s, opt)) << s.error;
            EXPECT_TRUE(ended_with(s, 2));
            EXPECT_TRUE(screen_contains(s.scr, "interactive terminal")) << describe(s);
            EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
            ASSERT_TRUE(s.have_termios);
            expect_modes_restored(s.final_termios);
            g.expect_files();
            continue;
        }
        ASSERT_TRUE(launch(s, opt));
        pid_t holder = -1;
        EXPECT_EQ(ioctl(s.master, TIOCGSID, &holder), 0) << strerror(errno);
        EXPECT_EQ(holder, s.pid) << "the editor's session holds the terminal";
        EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
        ASSERT_TRUE(send(s, "0"));
        EXPECT_TRUE(ended_with(s, 0));
        expect_closing_screen(s);
        g.expect_patched(0);
        g.expect_files();
    }
}

TEST(E2eTerminal, TooSmallItSaysSoAndWaits)
{
    enum then {
        PRESS_Q,
        HANG_UP,
        GROW,
        SPLIT_KEY
    };
    struct size_case {
        const char *what;
        int rows, cols;
        then next;
    };
    const size_case CASES[] = {
        {"24 rows, q", 24, 80, PRESS_Q},
        {"79 columns, q", 25, 79, PRESS_Q},
        {"24 rows, hang-up", 24, 80, HANG_UP},
        {"24 rows, grown to 25", 24, 80, GROW},
        {"24 rows, an arrow key split after its ESC, then q", 24, 80, SPLIT_KEY},
    };
    for (const size_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(start(s, g.options(c.rows, c.cols))) << s.error;
        auto says_so = [](const screen &sc) {
            return screen_contains(sc, "80") && screen_contains(sc, "25");
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        settle(s);
        EXPECT_TRUE(is_running(s));
        EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
        switch (c.next) {
        case PRESS_Q:
            ASSERT_TRUE(send(s, "q"));
            EXPECT_TRUE(ended_with(s, 1));
            EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
            expect_terminal_restored(s);
            break;
        case HANG_UP: {
            exit_status st = hangup(s, WAIT_MS);
            EXPECT_TRUE(st.ended && st.signal == 0 && st.code == 2) << describe(st);
            break;
        }
        case GROW: {
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            ASSERT_EQ(ioctl(s.master, TIOCSWINSZ, &ws), 0);
            vterm_set_size(s.scr.vt, 25, 80);
            s.scr.rows = 25;
            ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
            EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
            ASSERT_TRUE(send(s, "q"));
            EXPECT_TRUE(ended_with(s, 1));
            expect_closing_screen(s);
            expect_terminal_restored(s);
            break;
        }
        case SPLIT_KEY:
            // The rest comes well within the wait for it: this is Up, not Esc.
            ASSERT_TRUE(send(s, "\033"));
            pause_for(s, 5);
            ASSERT_TRUE(send(s, "[A"));
            settle(s, 200);
            EXPECT_TRUE(is_running(s)) << describe(s);
            ASSERT_TRUE(send(s, "q"));
            EXPECT_TRUE(ended_with(s, 1));
            break;
        }
        g.expect_files();
    }
}

// Each key of the wait's table leaves it as q does, and the message gives
// the terminal's columns and rows, each in its own place.
TEST(E2eTerminal, TooSmallEachLeavingKeyLeavesAndTheMessageGivesBothSizes)
{
    struct leave_case {
        const char *what;
        const char *key;
    };
    const leave_case CASES[] = {{"q", "q"}, {"Q", "Q"}, {"Esc", "\033"}, {"Ctrl+C", "\x03"}};
    for (const leave_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(start(s, g.options(20, 70))) << s.error;
        auto says_so = [](const screen &sc) {
            return row_text(sc, 1) == "The editor needs at least 80 columns and 25 rows." &&
                   row_text(sc, 2) == "This terminal has 70 columns and 20 rows." &&
                   row_text(sc, 3) == "Enlarge it to start, or press q to leave.";
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        // Another key keeps it waiting.
        ASSERT_TRUE(send(s, "x"));
        settle(s);
        EXPECT_TRUE(is_running(s));
        ASSERT_TRUE(send(s, c.key));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// Leaving the wait takes its message with it: after each leaving key every
// cell is blank again, in the terminal's own background, and the shell's
// prompt comes back to an empty screen.
TEST(E2eTerminal, TooSmallLeavingErasesTheMessage)
{
    struct leave_case {
        const char *what;
        const char *key;
    };
    const leave_case CASES[] = {{"q", "q"}, {"Esc", "\033"}, {"Ctrl+C", "\x03"}};
    for (const leave_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(start(s, g.options(20, 70))) << s.error;
        auto says_so = [](const screen &sc) {
            return row_text(sc, 3) == "Enlarge it to start, or press q to leave.";
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        // The message goes out before the keys are read, and until then
        // Ctrl+C is the terminal's interrupt, not a key.
        termios t{};
        auto reading = [&t](session &x) { return read_termios(x, t) && !(t.c_lflag & ISIG); };
        ASSERT_TRUE(wait_until(s, reading, WAIT_MS)) << describe(s);
        ASSERT_TRUE(send(s, c.key));
        EXPECT_TRUE(ended_with(s, 1));
        // Each row with something left, from its first such cell.
        std::string left;
        for (int row = 1; row <= s.scr.rows; row++) {
            for (int col = 1; col <= s.scr.cols; col++) {
                cell_info got = cell(s.scr, col, row);
                if (got.text == " " && got.bg == OWN) continue;
                left += "row " + std::to_string(row) + " from column " + std::to_string(col) + ": " +
                        show(got) + ", reading \"" + row_text(s.scr, row) + "\"\n";
                break;
            }
        }
        EXPECT_EQ(left, "") << describe(s, true);
    }
}

}   // namespace
