// The text screen on a POSIX terminal: starting and stopping, and the
// screen's operations handed to the output and input sides.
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
#include "console/terminal/output.h"
#include "console/writer.h"

namespace {

struct terminal_state {
    bool started;
    bool own_fd;
    int fd;
    int width;
    int height;
};

terminal_state term;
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
            term.width = w;
            term.height = h;
            return CONSOLE_READY;
        }
        char text[256];
        int clear = snprintf(text, sizeof text, "%s%s%s", RESET_RENDITION, CURSOR_HOME, ERASE_DISPLAY);
        int n = clear + format_small_screen(text + clear, static_cast<int>(sizeof text) - clear, w, h);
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
        term.own_fd = true;
    } else {
        int error = errno;   // CONSOLE_NO_RESOURCES names it
        close(fd);
        errno = error;
    }
    return r;
}

console_start_result console_start_on(int tty_fd)
{
    if (term.started) return CONSOLE_READY;
    term = terminal_state{};
    term.fd = tty_fd;
    input_reset();
    if (!device_wait_foreground(tty_fd) || !device_open(tty_fd)) return start_refused();

    output_settings settings = {};
    settings.utf8 = take_terminal_charset();
    settings.linux_console = device_is_linux_console();
    settings.shares_stdout = device_same_terminal(STDOUT_FILENO);
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    output_prepare();
    console_start_result r = wait_for_size();
    if (r != CONSOLE_READY) {
        input_reset();
        device_close(nullptr, 0);
        return r;
    }
    term.started = true;
    screen_start(CONSOLE_ATTRIBUTE);
    settings.width = term.width;
    settings.height = term.height;
    output_start(settings);
    return CONSOLE_READY;
}

void console_stop()
{
    if (!term.started) return;
    device_start_leaving();
    output_stop();
    if (term.own_fd) close(term.fd);
    term.started = false;
}

void console_begin_leaving()
{
    if (term.started) device_start_leaving();
}

bool console_terminal_lost() { return device_gone(); }

void clear_screen() { output_clear(); }

void move_cursor(int column, int row) { output_move(column, row); }

int cursor_column() { return output_column(); }

int cursor_row() { return output_row(); }

void platform_write_text(const unsigned char *text, int count) { output_text(text, count); }

void platform_stdout_begin()
{
    // Everything drawn so far reaches the terminal first, and the text then
    // appears in the terminal's own colours.
    if (term.started) output_stdout_begins();
}

void platform_stdout_write(const char *text, int count) { output_stdout_text(text, count); }

bool platform_read_key(key_codes *codes)
{
    if (!term.started || device_gone()) return false;
    // No position question went with the flags question: it goes now.
    if (input_ask_flags()) input_send_flags_question();
    output_sync();
    if (!device_enter_raw()) return false;
    bool read = input_read_key(codes);
    device_leave_raw();
    return read;
}
