// The text screen on a POSIX terminal, and the one place that drives its
// parts: starting and stopping, the keyboard's conversation, output flushed
// before every wait for input, and the cursor asked for where standard
// output moved it. Input and output never call each other.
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
#include <unistd.h>

#include "console/platform.h"
#include "console/terminal/device.h"
#include "console/terminal/input.h"
#include "console/terminal/keyboard.h"
#include "console/terminal/output.h"
#include "console/terminal/terminfo.h"
#include "console/writer.h"

namespace {

// How long the way out waits for the release of the keys a terminal's
// records show held down.
constexpr int RELEASE_WAIT_MS = 300;

struct terminal_state {
    bool started;
    bool own_fd;
    int fd;
    int width;
    int height;
};

terminal_state terminal;
keyboard_state keyboard;
char stdout_buffer[512];

// Until the terminal is large enough for the screens, say so and wait for
// it to grow, or for the user to leave.
console_start_result wait_for_size()
{
    for (;;) {
        int w = MIN_COLUMNS, h = MIN_ROWS;
        if (!device_size(&w, &h)) {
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
        device_write(text, n);
        // Keys until one leaves, or until the terminal changes size.
        while (!device_take_resize()) {
            if (!device_enter_raw()) return device_gone() ? CONSOLE_LOST : CONSOLE_NO_TERMINAL;
            int got = 0;
            bool leave = input_small_screen_keys(&got);
            device_leave_raw();
            if (got == DEVICE_GONE) return CONSOLE_LOST;
            if (got == DEVICE_FAILED) return CONSOLE_NO_TERMINAL;
            if (leave) {
                device_start_leaving();
                char erase[SEQUENCE_SIZE];
                device_write(erase, snprintf(erase, sizeof erase, "%s%s", CURSOR_HOME, ERASE_DISPLAY));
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

// The controlling terminal. A program started without one (su -c, setsid)
// may still have been started on a terminal, which its standard streams
// then name: it is taken as the controlling terminal, which succeeds only
// when no other session holds it. A terminal another session holds is
// left alone, since the shell there may be reading it too.
// Failing, errno says ENXIO, or what the system lacked to open one.
int open_terminal()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    int lacking = lacks_resources(errno) ? errno : 0;
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const char *name = isatty(std_fd) ? ttyname(std_fd) : nullptr;
        if (name == nullptr) continue;
        fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && lacks_resources(errno)) lacking = errno;
        // 0: never take it from a session that holds it, even as root.
        if (fd >= 0 && isatty(fd) && ioctl(fd, TIOCSCTTY, 0) == 0) return fd;
        if (fd >= 0) close(fd);
    }
    errno = lacking ? lacking : ENXIO;
    return -1;
}

// Why the device would not start, as the console says it.
console_start_result start_refused()
{
    switch (device_start_failure()) {
    case DEVICE_IN_BACKGROUND: return CONSOLE_BACKGROUND;
    case DEVICE_NO_RESOURCES: return CONSOLE_NO_RESOURCES;
    case DEVICE_NO_HANDLERS: return CONSOLE_NO_HANDLERS;
    case DEVICE_NOT_A_TERMINAL: break;
    }
    return CONSOLE_NO_TERMINAL;
}

}   // namespace

console_start_result console_start()
{
    int fd = open_terminal();
    if (fd < 0) return lacks_resources(errno) ? CONSOLE_NO_RESOURCES : CONSOLE_NO_TERMINAL;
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
    if (!device_wait_foreground(tty_fd) || !device_open(tty_fd)) return start_refused();

    output_settings settings = {};
    settings.utf8 = take_terminal_charset();
    settings.linux_console = device_is_linux_console();
    settings.shares_stdout = device_same_terminal(STDOUT_FILENO);
    settings.erase_in_color = terminfo_erase_in_color(tty_fd);
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    output_reset();
    console_start_result r = wait_for_size();
    if (r != CONSOLE_READY) {
        input_reset();
        device_close(nullptr, 0);
        return r;
    }
    terminal.started = true;
    screen_start(CONSOLE_ATTRIBUTE);
    settings.width = terminal.width;
    settings.height = terminal.height;
    output_begin(settings);
    // Only now that the screens fit: the wait for a larger terminal and
    // leaving from it find the keyboard as it was.
    keyboard_push(&keyboard);
    return CONSOLE_READY;
}

void console_stop()
{
    if (!terminal.started) return;
    device_start_leaving();
    if (keyboard_keys_held(&keyboard) && !device_gone()) {
        // The key that ended the run is still down: its release comes as a
        // record, which must not reach the shell as typing.
        output_sync();
        device_enter_raw();
        input_wait_for_release(&keyboard, RELEASE_WAIT_MS);
    }
    output_stop();
    if (terminal.own_fd) close(terminal.fd);
    terminal.started = false;
}

void console_begin_leaving()
{
    if (terminal.started) device_start_leaving();
}

bool console_terminal_lost() { return device_gone(); }

namespace {

// Standard output moved the cursor where the screen cannot follow it for
// certain: the terminal says where it is. A stop hands the terminal to the
// shell, which moves its cursor, so an answer asked around a stop tells
// where the shell left it: the cursor the screen drew stands instead.
void find_cursor()
{
    if (output_cursor_known()) return;
    bool ask_flags = keyboard_open_flags_question(&keyboard, device_now_ms());
    output_flush();
    terminal_cursor drawn = output_expected_cursor();
    bool stopped_before = output_take_resume();
    terminal_cursor at = input_query_cursor(&keyboard, drawn, terminal.width, terminal.height, ask_flags);
    bool stopped_during = output_take_resume();
    if (stopped_before || stopped_during) at = drawn;
    output_cursor_found(at.column, at.row);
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
    if (!terminal.started || device_gone()) return false;
    // No position question went with the flags question: it goes now.
    if (keyboard_open_flags_question(&keyboard, device_now_ms())) output_send_text(FLAGS_QUESTION);
    output_sync();
    if (!device_enter_raw()) return false;
    input_step step;
    while ((step = input_take_key(&keyboard, codes)) == INPUT_MUST_WAIT) {
        // Resized, or continued: the whole window again first; whatever is
        // pending goes out before the wait.
        output_before_wait();
        if (!input_wait()) {
            step = INPUT_FAILED;
            break;
        }
    }
    device_leave_raw();
    return step == INPUT_GOT_KEY;
}
