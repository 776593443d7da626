// The text screen on a POSIX terminal, and the one place that drives its
// parts: starting and stopping, the keyboard's conversation (keyboard.h
// decides, this does), and the cursor asked for where standard output moved
// it. Between two waits everything drawn leaves in one write: the flush
// before each wait (platform_read_key, ask_terminal) is the only one. Input
// and output never call each other.
#include "console/console.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/platform.h"
#include "console/terminal/input.h"
#include "console/terminal/keyboard.h"
#include "console/terminal/output.h"
#include "console/terminal/terminfo.h"
#include "console/terminal/tty.h"
#include "console/writer.h"

namespace {

struct terminal_state {
    bool started;
    bool own_fd;
    bool echoes;   // the line sends back what the editor writes
    int fd;
    int width;
    int height;
};

terminal_state terminal;
keyboard_state keyboard;
keyboard_modes keyboard_bytes;

// What the keyboard learnt may change what takes its modes off.
void follow_keyboard()
{
    if (keyboard_off_now(&keyboard, &keyboard_bytes))
        tty_set_keyboard_off(keyboard_bytes.off, keyboard_bytes.off_count);
}

// The line echoes: none of its input is the user's, so it counts as lost.
void lose_to_echo()
{
    terminal.echoes = true;
    tty_mark_gone();
}

// Until the terminal is large enough for the screens, say so and wait for
// it to grow, or for the user to leave.
console_start_result wait_for_size()
{
    for (;;) {
        int w = MIN_COLUMNS, h = MIN_ROWS;
        if (!tty_size(&w, &h)) {
            // A serial line reports no size: take it to be the size needed.
            w = MIN_COLUMNS;
            h = MIN_ROWS;
        }
        if (screen_fits(w, h)) {
            terminal.width = w;
            terminal.height = h;
            return CONSOLE_READY;
        }
        char text[256];
        int clear = snprintf(text, sizeof text, "%s%s%s", RESET_RENDITION, CURSOR_HOME, ERASE_DISPLAY);
        int n = clear + format_small_screen(text + clear, static_cast<int>(sizeof text) - clear, w, h,
                                            SCREEN_MAY_GROW);
        tty_write(text, n);
        // Keys until one leaves, or until the terminal changes size.
        while (!tty_take_resize()) {
            if (!tty_enter_raw()) return tty_gone() ? CONSOLE_LOST : CONSOLE_NO_TERMINAL;
            int got = 0;
            bool leave = input_small_screen_keys(&got);
            tty_leave_raw();
            if (got == TTY_GONE) return CONSOLE_LOST;
            if (got == TTY_FAILED) return CONSOLE_NO_TERMINAL;
            if (leave) {
                tty_start_leaving();
                char erase[SEQUENCE_SIZE];
                tty_write(erase, snprintf(erase, sizeof erase, "%s%s", CURSOR_HOME, ERASE_DISPLAY));
                return CONSOLE_USER_LEFT;
            }
        }
    }
}

// The terminal's character set is the locale's. A locale that names UTF-8
// but is not installed still means a UTF-8 terminal: character widths then
// come from the built-in C.UTF-8.
bool take_terminal_charset()
{
    if (setlocale(LC_CTYPE, "") == nullptr) {
        const char *name = nullptr;
        for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            name = getenv(var);
            if (name && *name) break;
        }
        bool says_utf8 = name && (strcasestr(name, "UTF-8") || strcasestr(name, "UTF8"));
        return says_utf8 && setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    const char *codeset = nl_langinfo(CODESET);
    return codeset && strcmp(codeset, "UTF-8") == 0;
}

bool lacks_resources(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }

// Where /dev/tty will not open (a bare container or chroot has none, and
// often no node under the terminal's own name either), a standard stream
// that already is the controlling terminal serves, through a descriptor of
// its own.
int controlling_standard_stream()
{
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isatty(std_fd) || tcgetsid(std_fd) != getsid(0)) continue;
        int fd = fcntl(std_fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0 || lacks_resources(errno)) return fd;
    }
    return -1;
}

// The controlling terminal. A program started without one (su -c, setsid)
// may still have been started on a terminal, which its standard streams
// then name: it is taken as the controlling terminal, which succeeds only
// when no other session holds it. A terminal another session holds is
// left alone, since the shell there may be reading it too.
// Failing, errno says why /dev/tty would not open, or what the system
// lacked to open a terminal.
int open_terminal()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    int tty_error = errno;
    int lacking = lacks_resources(errno) ? errno : 0;
    // Short of descriptors or memory, the start says so rather than run
    // on what is left.
    if (!lacking) {
        fd = controlling_standard_stream();
        if (fd >= 0) return fd;
        if (lacks_resources(errno)) lacking = errno;
    }
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const char *name = isatty(std_fd) ? ttyname(std_fd) : nullptr;
        if (name == nullptr) continue;
        fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && lacks_resources(errno)) lacking = errno;
        // 0: never take it from a session that holds it, even as root.
        if (fd >= 0 && isatty(fd) && ioctl(fd, TIOCSCTTY, 0) == 0) return fd;
        if (fd >= 0) close(fd);
    }
    errno = lacking ? lacking : tty_error;
    return -1;
}

// Why the tty would not start, as the console says it.
console_start_result start_refused(tty_start_result why)
{
    switch (why) {
    case TTY_IN_BACKGROUND: return CONSOLE_BACKGROUND;
    case TTY_NO_RESOURCES: return CONSOLE_NO_RESOURCES;
    case TTY_NO_HANDLERS: return CONSOLE_NO_HANDLERS;
    case TTY_STARTED:
    case TTY_NOT_A_TERMINAL: break;
    }
    return CONSOLE_NO_TERMINAL;
}

}   // namespace

console_start_result console_start()
{
    int fd = open_terminal();
    if (fd < 0) return lacks_resources(errno) ? CONSOLE_NO_RESOURCES : CONSOLE_NO_DEVICE;
    console_start_result r = console_start_on(fd);
    if (r == CONSOLE_READY) {
        terminal.own_fd = true;
    } else {
        int error = errno;   // CONSOLE_NO_RESOURCES names it
        close(fd);
        errno = error;
    }
    return r;
}

console_start_result console_start_on(int tty_fd)
{
    if (terminal.started) return CONSOLE_READY;
    terminal = terminal_state{};
    keyboard = keyboard_state{};
    terminal.fd = tty_fd;
    input_reset();
    // Before the terminal is touched: a lookup that hangs leaves it as it
    // was found, with Ctrl+C still the shell's signal.
    bool erase_in_color = terminfo_erase_in_color(tty_fd);
    tty_start_result opened = tty_wait_foreground(tty_fd);
    if (opened == TTY_STARTED) opened = tty_open(tty_fd);
    if (opened != TTY_STARTED) return start_refused(opened);

    output_settings settings = {};
    settings.utf8 = take_terminal_charset();
    settings.linux_console = tty_is_linux_console();
    settings.shares_stdout = tty_same_terminal(STDOUT_FILENO);
    settings.erase_in_color = erase_in_color;

    output_reset();
    console_start_result r = wait_for_size();
    if (r != CONSOLE_READY) {
        input_reset();
        tty_close(nullptr, 0, nullptr, 0);
        return r;
    }
    terminal.started = true;
    screen_start(CONSOLE_ATTRIBUTE);
    settings.width = terminal.width;
    settings.height = terminal.height;
    output_begin(settings);
    // Only now that the screens fit: the wait for a larger terminal and
    // leaving from it find the keyboard as it was.
    keyboard_bytes = keyboard_push(&keyboard);
    tty_set_keyboard(keyboard_bytes.on, keyboard_bytes.on_count, keyboard_bytes.off, keyboard_bytes.off_count);
    return CONSOLE_READY;
}

void console_stop()
{
    if (!terminal.started) return;
    long leaving = tty_now_ms();
    tty_start_leaving();
    if (keyboard_owes(&keyboard, leaving) && !tty_gone()) {
        // An answer still to come, or the release of the key that ended the
        // run, must not reach the shell as typing: the closing screen goes
        // out, and input is read and dropped until nothing is owed.
        output_sync();
        tty_enter_raw();
        input_drain_owed(&keyboard, leaving);
        follow_keyboard();
    }
    output_stop();
    if (terminal.own_fd) close(terminal.fd);
    terminal.started = false;
}

void console_begin_leaving()
{
    if (terminal.started) tty_start_leaving();
}

bool console_terminal_lost() { return tty_gone(); }

bool console_terminal_echoes() { return terminal.echoes; }

namespace {

// Asks the terminal where its cursor is, with the flags question the first
// time: everything drawn and the questions leave in one write. Standard
// output moved the cursor where the screen cannot follow it for certain, so
// the answer stands, unless the cursor was known: then the questions go
// only for the flags answer. A stop hands the terminal to the shell, which
// moves its cursor, so an answer asked around a stop tells where the shell
// left it: the cursor the screen drew stands instead.
void ask_terminal()
{
    bool known = output_cursor_known();
    input_before_question(&keyboard);
    char ask[sizeof FLAGS_QUESTION + sizeof POSITION_QUESTION];
    int ask_length = keyboard_ask(&keyboard, tty_now_ms(), ask, static_cast<int>(sizeof ask));
    output_place_cursor();
    terminal_cursor drawn = output_expected_cursor();
    bool stopped_before = output_take_resume();
    output_send(ask, ask_length);
    // The write goes with the signal keys working, as every write does: a
    // terminal that takes no output must leave Ctrl+C the interrupt. Keys
    // typed while the answer is awaited are keys.
    output_flush();
    bool raw = tty_enter_raw();
    cursor_answer answer = input_await_answer(&keyboard, drawn, terminal.width, terminal.height);
    if (raw) tty_leave_raw();
    follow_keyboard();
    if (answer.echoes) lose_to_echo();
    terminal_cursor at = answer.at;
    bool stopped_during = output_take_resume();
    if (known || stopped_before || stopped_during) at = drawn;
    output_cursor_found(at.column, at.row);
}

void find_cursor()
{
    if (!output_cursor_known()) ask_terminal();
}

}   // namespace

void clear_screen() { output_clear(text_attribute()); }

void move_cursor(int column, int row) { output_move(column, row); }

int cursor_column()
{
    find_cursor();
    return output_column();
}

int cursor_row()
{
    find_cursor();
    return output_row();
}

void platform_write_text(const unsigned char *text, int count)
{
    find_cursor();
    output_text(text, count, text_attribute());
}

void platform_stdout_begin()
{
    // Everything drawn so far reaches the terminal first, and the text then
    // appears in the terminal's own colours.
    if (terminal.started) output_stdout_begins();
}

void platform_stdout_write(const char *text, int count) { output_stdout_text(text, count); }

bool platform_read_key(key_codes *codes)
{
    if (!terminal.started || tty_gone()) return false;
    // No position question went with the flags question yet: both go now.
    if (keyboard_flags_due(&keyboard)) ask_terminal();
    if (tty_gone()) return false;
    output_sync();
    if (!tty_enter_raw()) return false;
    input_step step;
    while ((step = input_take_key(&keyboard, codes)) == INPUT_MUST_WAIT) {
        // Resized, or continued: the whole window again first; whatever is
        // pending goes out before the wait. A terminal that takes no output
        // holds a write: the repaint goes with the signal keys working, as
        // every other write does. Standard output that owes text is written
        // as it takes it, never ahead of the keys.
        bool repaint = output_repaint_due();
        if (repaint) tty_leave_raw();
        output_before_wait();
        if (repaint && !tty_enter_raw()) {
            step = INPUT_FAILED;
            break;
        }
        wait_end end = input_wait(output_stdout_watch_fd());
        if (end == WAIT_WRITABLE) output_stdout_retry();
        if (end == WAIT_FAILED) {
            step = INPUT_FAILED;
            break;
        }
    }
    tty_leave_raw();
    follow_keyboard();
    if (step == INPUT_ECHOES) lose_to_echo();
    return step == INPUT_GOT_KEY;
}
