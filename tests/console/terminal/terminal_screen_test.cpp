// The screen layer on a real pseudo-terminal, its output read back through
// a terminal emulator cell by cell.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/bounded_call.h"
#include "support/vterm_screen.h"

namespace {

// Longer than any key read takes, with room for a loaded machine.
constexpr int READ_LIMIT_MS = 3000;

constexpr int BLACK = 0, BLUE = 4, LIGHT_GREY = 7, DARK_GREY = 8, LIGHT_BLUE = 12, YELLOW = 11;

class ConsoleScreen : public testing::Test {
  protected:
    int master = -1;
    int slave = -1;
    int saved_stdout = -1;
    term::screen scr{25, 80};
    termios before{};

    void SetUp() override
    {
        setenv("LC_ALL", "C.UTF-8", 1);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
    }

    void TearDown() override
    {
        console_stop();
        share_stdout(false);
        if (master >= 0) close(master);
        close(slave);
        unsetenv("LC_ALL");
    }

    void start() { ASSERT_EQ(console_start_on(slave), CONSOLE_READY); }

    // Standard output on the same terminal, as when run from a shell.
    void share_stdout(bool on)
    {
        if (on && saved_stdout < 0) {
            fflush(stdout);
            saved_stdout = dup(STDOUT_FILENO);
            dup2(slave, STDOUT_FILENO);
        } else if (!on && saved_stdout >= 0) {
            dup2(saved_stdout, STDOUT_FILENO);
            close(saved_stdout);
            saved_stdout = -1;
        }
    }

    // Everything the layer sent, into the emulator; stops the layer first so
    // that it has sent all it holds.
    void finish()
    {
        console_stop();
        pump();
    }

    void pump()
    {
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) break;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            term::feed(scr, buf, static_cast<size_t>(n));
        }
    }

    void type(const std::string &bytes)
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // read_key() and read_key_echo(), bounded: a read still waiting after
    // READ_LIMIT_MS hangs the terminal up, which ends it, and fails the test.
    int bounded_read(int (*read)())
    {
        term::bounded b = term::call_bounded(read, master, READ_LIMIT_MS);
        if (b.timed_out) {
            master = -1;
            ADD_FAILURE() << "a key read still waited after " << READ_LIMIT_MS << " ms";
        }
        return b.value;
    }
    int key() { return bounded_read(read_key); }
    int key_echo() { return bounded_read(read_key_echo); }

    std::string dump() { return term::dump(scr, true); }
};

TEST_F(ConsoleScreen, ClearFillsEveryCellWithTheAttributeColours)
{
    term::feed(scr, "\033[44mjunk everywhere\033[0m");
    start();
    clear_screen();
    finish();
    for (int row = 1; row <= 25; row++)
        for (int col = 1; col <= 80; col++) {
            term::cell_info c = term::cell(scr, col, row);
            ASSERT_EQ(c.text, " ") << col << "," << row;
            ASSERT_EQ(c.bg, BLACK) << col << "," << row;
            ASSERT_EQ(c.fg, LIGHT_GREY) << col << "," << row;
        }
    EXPECT_EQ(term::cursor(scr).col, 1);
    EXPECT_EQ(term::cursor(scr).row, 1);
}

TEST_F(ConsoleScreen, WriterRules)
{
    start();
    clear_screen();

    // A line feed keeps the column.
    move_cursor(25, 1);
    EXPECT_EQ(screen_printf("%s\n", "abc"), 4);
    EXPECT_EQ(cursor_column(), 28);
    EXPECT_EQ(cursor_row(), 2);

    // Carriage return and backspace.
    move_cursor(7, 3);
    screen_printf("ab\rc");
    move_cursor(5, 5);
    screen_printf("\bZ");
    move_cursor(1, 6);
    screen_printf("\b\bW");

    // Positions outside the window leave the cursor where it was.
    move_cursor(10, 10);
    move_cursor(0, 5);
    move_cursor(81, 1);
    move_cursor(5, 0);
    move_cursor(5, 26);
    EXPECT_EQ(cursor_column(), 10);
    EXPECT_EQ(cursor_row(), 10);

    // The bell marks no cell and moves nothing.
    screen_printf("\a");
    EXPECT_EQ(cursor_column(), 10);
    EXPECT_EQ(cursor_row(), 10);

    // Past the right edge to the next row.
    move_cursor(75, 12);
    screen_printf("0123456789");
    EXPECT_EQ(cursor_column(), 5);
    EXPECT_EQ(cursor_row(), 13);
    move_cursor(80, 14);
    screen_printf("e");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 15);
    finish();

    EXPECT_EQ(term::text_span(scr, 25, 1, 3), "abc") << dump();
    EXPECT_EQ(term::row_text(scr, 3), "c     ab") << dump();
    EXPECT_EQ(term::text_span(scr, 4, 5, 1), "Z");
    EXPECT_EQ(term::text_span(scr, 1, 6, 1), "W");
    EXPECT_EQ(term::cell(scr, 10, 10).text, " ");
    EXPECT_EQ(scr.bells, 1);
    EXPECT_EQ(term::text_span(scr, 75, 12, 6), "012345");
    EXPECT_EQ(term::text_span(scr, 1, 13, 4), "6789");
    EXPECT_EQ(term::text_span(scr, 80, 14, 1), "e");
    EXPECT_EQ(term::cursor(scr).col, 1);
    EXPECT_EQ(term::cursor(scr).row, 15);
}

TEST_F(ConsoleScreen, LastCellOfTheBottomRowScrollsTheWindow)
{
    start();
    clear_screen();
    move_cursor(1, 1);
    screen_printf("top");
    move_cursor(1, 2);
    screen_printf("second");
    set_text_color(9);
    move_cursor(80, 25);
    screen_printf("y");
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 25);
    screen_printf("\nz");
    finish();
    EXPECT_EQ(term::row_text(scr, 1), "") << dump();   // "top", then "second" went up
    EXPECT_EQ(term::text_span(scr, 80, 23, 1), "y") << dump();
    EXPECT_EQ(term::text_span(scr, 1, 25, 1), "z") << dump();
    // The rows that came in take the attribute's background.
    EXPECT_EQ(term::cell(scr, 40, 25).bg, BLACK);
    EXPECT_EQ(term::cell(scr, 40, 24).bg, BLACK);
    EXPECT_EQ(term::cell(scr, 80, 23).fg, LIGHT_BLUE);
}

// A terminal whose entry lacks bce erases in its own colours: the clear
// and the rows a scroll brings in still show the attribute's background in
// every cell.
TEST_F(ConsoleScreen, WithoutBceClearAndScrollStillFillEveryCell)
{
    const char *term_before = getenv("TERM");
    std::string kept = term_before ? term_before : "";
    setenv("TERM", "screen", 1);
    scr.erase_in_own_colors = true;
    term::feed(scr, "\033[44mjunk everywhere\033[0m");
    start();
    clear_screen();
    set_text_color(9);
    move_cursor(80, 25);
    screen_printf("y\nz");
    finish();
    if (term_before)
        setenv("TERM", kept.c_str(), 1);
    else
        unsetenv("TERM");
    EXPECT_EQ(term::text_span(scr, 80, 23, 1), "y") << dump();   // two scrolls: the cell, the line feed
    EXPECT_EQ(term::text_span(scr, 1, 25, 1), "z") << dump();
    for (int row = 1; row <= 25; row++)
        for (int col = 1; col <= 80; col++)
            ASSERT_EQ(term::cell(scr, col, row).bg, BLACK) << col << "," << row << "\n" << dump();
}

// Resized since the start, a terminal without bce still shows the
// attribute's background in every cell after a clear and a scroll: out to
// the edges of a wider one, and with no wrap (and no second scroll) on a
// narrower one.
TEST_F(ConsoleScreen, WithoutBceAResizedTerminalIsFilledToItsEdges)
{
    struct size_case {
        const char *name;
        unsigned short columns;
    };
    const size_case SIZES[] = {{"wider", 100}, {"narrower", 70}};
    const char *term_before = getenv("TERM");
    std::string kept = term_before ? term_before : "";
    setenv("TERM", "screen", 1);
    for (const size_case &z : SIZES) {
        SCOPED_TRACE(z.name);
        term::screen_init(scr, 25, 80);
        scr.erase_in_own_colors = true;
        start();
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = z.columns;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
        term::screen_init(scr, 25, z.columns);
        scr.erase_in_own_colors = true;
        term::feed(scr, "\033[44mjunk everywhere\033[0m");
        clear_screen();
        set_text_color(9);
        move_cursor(1, 25);
        screen_printf("a\nb");
        finish();
        EXPECT_EQ(scr.scrolls, 1) << dump();
        EXPECT_EQ(term::text_span(scr, 1, 24, 1), "a") << dump();
        EXPECT_EQ(term::text_span(scr, 2, 25, 1), "b") << dump();
        int not_black = 0;
        for (int row = 1; row <= 25; row++)
            for (int col = 1; col <= z.columns; col++) not_black += term::cell(scr, col, row).bg != BLACK;
        EXPECT_EQ(not_black, 0) << dump();
        ws.ws_col = 80;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    }
    if (term_before)
        setenv("TERM", kept.c_str(), 1);
    else
        unsetenv("TERM");
}

TEST_F(ConsoleScreen, ColoursFollowTheAttribute)
{
    start();
    clear_screen();
    EXPECT_EQ(text_attribute(), 0x07);
    set_text_color(9);
    EXPECT_EQ(text_attribute(), 0x09);
    screen_printf("b");
    set_text_color(1);
    screen_printf("c");
    set_text_color(0x8E);   // foreground and bit 7 come from the colour
    EXPECT_EQ(text_attribute(), 0x8E);
    screen_printf("d");
    set_text_color(14);   // ... so a bright background is lost again
    EXPECT_EQ(text_attribute(), 0x0E);
    screen_printf("e");
    finish();
    EXPECT_EQ(term::cell(scr, 1, 1).fg, LIGHT_BLUE);
    EXPECT_EQ(term::cell(scr, 2, 1).fg, BLUE);
    EXPECT_EQ(term::cell(scr, 3, 1).fg, YELLOW);
    EXPECT_EQ(term::cell(scr, 3, 1).bg, DARK_GREY);
    EXPECT_EQ(term::cell(scr, 4, 1).bg, BLACK);
    EXPECT_EQ(term::cell(scr, 4, 1).fg, YELLOW);
}

TEST_F(ConsoleScreen, ControlBytesShowAsPicturesAndNeverAct)
{
    start();
    clear_screen();
    move_cursor(1, 5);
    screen_printf("keep");
    move_cursor(1, 1);
    screen_printf("X\033[2J\033]0;t\x9b"
                  "2J\t\x7f\xff|");
    move_cursor(1, 2);
    screen_printf("caf\xc3\xa9 \xe6\xbc\xa2!");
    finish();
    EXPECT_EQ(term::row_text(scr, 5), "keep") << dump();
    EXPECT_EQ(term::text_span(scr, 1, 1, 17), "X\xe2\x86\x90[2J\xe2\x86\x90]0;t\xc2\xa2"
                                              "2J\xe2\x97\x8b\xe2\x8c\x82\xc2\xa0|")
        << dump();
    // UTF-8 shows as its characters, a wide one over two cells.
    EXPECT_EQ(term::text_span(scr, 1, 2, 5), "caf\xc3\xa9 ");
    EXPECT_EQ(term::cell(scr, 6, 2).width, 2);
    EXPECT_EQ(term::text_span(scr, 8, 2, 1), "!");
}

// A wide character never straddles the right edge: the last cell stays
// blank, the character starts the next row, and what follows lands after it.
TEST_F(ConsoleScreen, WideCharacterInTheLastColumnGoesToTheNextRow)
{
    const struct {
        const char *name;
        int row;         // where it is written, in column 80
        int lands_on;    // the row it shows on
        int top_after;   // what row 1 then holds
    } cases[] = {
        {"middle row", 3, 4, 1},
        {"bottom row scrolls", 25, 25, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        term::screen_init(scr, 25, 80);
        start();
        clear_screen();
        move_cursor(1, 1);
        screen_printf("row %d", 1);
        move_cursor(1, 2);
        screen_printf("row %d", 2);
        move_cursor(79, c.row);
        screen_printf("a\xe4\xb8\xad"
                      "b");   // a U+4E2D b
        EXPECT_EQ(cursor_column(), 4);
        EXPECT_EQ(cursor_row(), c.lands_on);
        screen_printf("c");
        finish();
        int above = c.lands_on - 1;
        EXPECT_EQ(term::text_span(scr, 79, above, 2), "a ") << dump();
        EXPECT_EQ(term::cell(scr, 1, c.lands_on).text, "\xe4\xb8\xad") << dump();
        EXPECT_EQ(term::cell(scr, 1, c.lands_on).width, 2);
        EXPECT_EQ(term::text_span(scr, 3, c.lands_on, 2), "bc") << dump();
        EXPECT_EQ(term::row_text(scr, 1), "row " + std::to_string(c.top_after)) << dump();
        EXPECT_EQ(term::cursor(scr).col, 5);
        EXPECT_EQ(term::cursor(scr).row, c.lands_on);
    }
}

// Runs `body` in a forked child, its waits bounded by an alarm; gives the
// child's exit code, or 128 + the signal that ended it.
int run_in_child(int (*body)(), unsigned seconds = 10)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The kernel's SIGHUP for a hang-up the reads have already seen may arrive
// after the layer has stopped: the program ends with its own status, not
// killed by that signal. In a child, the late signal is raised by hand.
TEST(ConsoleHangup, ALateHangupSignalAfterStopDoesNotKill)
{
    int code = run_in_child([] {
        int m = -1, sl = -1;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&m, &sl, nullptr, nullptr, &ws) != 0) return 10;
        setenv("LC_ALL", "C.UTF-8", 1);
        if (console_start_on(sl) != CONSOLE_READY) return 11;
        close(m);   // the terminal hangs up
        if (read_key() != -1 || !console_terminal_lost()) return 12;
        console_stop();
        raise(SIGHUP);
        return 0;
    });
    EXPECT_EQ(code, 0) << (code > 128 ? strsignal(code - 128) : "exit code");
}

TEST_F(ConsoleScreen, KeysArriveAsPcCodes)
{
    start();
    struct {
        const char *typed;
        std::vector<int> codes;
    } cases[] = {
        {"\033[15~", {0, 0x3F}},     // F5
        {"\033[15;2~", {0, 0x58}},   // Shift+F5
        {"\033[21;3~", {0, 0x71}},   // Alt+F10
        {"\033b", {0, 0x30}},        // Alt+B
        {"qQxX", {'q', 'Q', 'x', 'X'}},
        {"\x13\r", {19, 13}},   // Ctrl+S; Enter
        {"\x7f", {8}},
        {"\xc3\xa9", {0xC3, 0xA9}},   // UTF-8 as its bytes
    };
    for (auto &c : cases) {
        type(c.typed);
        for (int expected : c.codes) EXPECT_EQ(key(), expected) << c.typed;
    }
    // Keys typed while a read waits are raw: the signal keys arrive as keys.
    for (int ctrl : {3, 26, 28}) {
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char b = static_cast<char>(ctrl);
            EXPECT_EQ(write(master, &b, 1), 1);
        });
        EXPECT_EQ(key(), ctrl);
        typist.join();
    }
    // A lone Esc is a key once the short wait has passed, once the terminal
    // owes no answer (it answers the first read's question late here).
    type("\033[1;1R");
    type("\033");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(key(), 27);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(ConsoleScreen, EchoWritesBothCodesOfAnExtendedKey)
{
    start();
    clear_screen();
    move_cursor(10, 3);
    type("\033[15~");
    EXPECT_EQ(key_echo(), 0);
    EXPECT_EQ(key_echo(), 0x3F);
    finish();
    EXPECT_EQ(term::text_span(scr, 10, 3, 2), " ?");
    EXPECT_EQ(term::cursor(scr).col, 12);
}

TEST_F(ConsoleScreen, HangUpIsReportedAndEndsReads)
{
    start();
    close(master);
    master = -1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(key(), -1);
    EXPECT_TRUE(console_terminal_lost());
    EXPECT_EQ(key(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST_F(ConsoleScreen, TerminalModesComeBackAtStop)
{
    start();
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);   // no echo of type-ahead between reads
    console_stop();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// Standard output moves the terminal's cursor; the layer asks where it is.
class SharedStdout : public ConsoleScreen {
  protected:
    void SetUp() override
    {
        ConsoleScreen::SetUp();
        share_stdout(true);
        start();
        clear_screen();
        move_cursor(1, 23);
        set_text_color(9);
    }
    void prompt() { stdout_printf("%s", std::string(52, 'p').c_str()); }
};

TEST_F(SharedStdout, PositionComesFromTheReportAndTypedKeysAreKept)
{
    type("a\033[1;2R\033[23;53Rb");   // Shift+F3 has a report's shape
    prompt();
    EXPECT_EQ(cursor_column(), 53);
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(key(), 'a');
    EXPECT_EQ(key(), 0);
    EXPECT_EQ(key(), 0x56);
    EXPECT_EQ(key(), 'b');
}

TEST_F(SharedStdout, ATerminalThatNeverAnswersGetsTheComputedPosition)
{
    prompt();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cursor_column(), 53);
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    type("\033[23;53Rk");   // the late answer is no key
    EXPECT_EQ(key(), 'k');
}

// Without an answer the position is computed, and the terminal turns the
// line feed of standard output into CR LF.
TEST_F(SharedStdout, ComputedPositionFollowsTheLineFeedOfStandardOutput)
{
    stdout_printf("%s", "ab\ncd");
    EXPECT_EQ(cursor_column(), 3);
    EXPECT_EQ(cursor_row(), 24);
    screen_printf("Z");
    finish();
    EXPECT_EQ(term::text_span(scr, 1, 23, 2), "ab") << dump();
    EXPECT_EQ(term::text_span(scr, 1, 24, 3), "cdZ") << dump();
}

// More type-ahead than both queues hold: the question gives up at once,
// without spinning, and no key is lost.
TEST_F(SharedStdout, TypeAheadBeyondTheQueuesEndsTheWaitAndKeepsEveryKey)
{
    std::string typed;
    for (int i = 0; i < 6000; i++) typed += static_cast<char>('a' + i % 16);
    type(typed + "\033[23;53Rk");
    prompt();
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    EXPECT_EQ(cursor_column(), 53);
    EXPECT_EQ(cursor_row(), 23);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    double cpu_ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 200);
    std::string got;
    for (size_t i = 0; i < typed.size() + 1; i++) got += static_cast<char>(read_key());
    EXPECT_EQ(got, typed + "k");
}

TEST_F(SharedStdout, ALateAnswerInTwoPiecesIsNoTyping)
{
    prompt();
    EXPECT_EQ(cursor_column(), 53);   // no answer in time
    type("\033[23;5");
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(write(master, "3Rk", 3), 3);
    });
    EXPECT_EQ(read_key(), 'k');
    rest.join();
    // Once it has come, the same start waits only the short wait; what is
    // left of it after that is passed over, never typed.
    type("\033[2");
    std::thread tail([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(write(master, "3~k", 3), 3);
    });
    EXPECT_EQ(read_key(), 'k');
    tail.join();
}

TEST_F(SharedStdout, StandardOutputKeepsTheTerminalsOwnColours)
{
    type("\033[23;53R");
    prompt();
    EXPECT_EQ(cursor_column(), 53);
    screen_printf("1");
    finish();
    EXPECT_EQ(term::cell(scr, 1, 23).fg, term::DEFAULT_COLOUR) << dump();
    EXPECT_EQ(term::cell(scr, 1, 23).bg, term::DEFAULT_COLOUR);
    EXPECT_EQ(term::cell(scr, 53, 23).text, "1");
    EXPECT_EQ(term::cell(scr, 53, 23).fg, LIGHT_BLUE);
    EXPECT_EQ(term::cell(scr, 53, 23).bg, BLACK);
}

}   // namespace
