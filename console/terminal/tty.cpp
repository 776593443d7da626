#include "console/terminal/tty.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/kd.h>
#endif

#include "console/terminal/signals.h"
#include "console/terminal/way_out.h"

namespace {

int g_fd = -1;
termios g_run_mode;   // the original less echo and line editing
termios g_raw_mode;   // the run mode less signal keys
char g_keyboard_on[RESTORE_BYTES_MAX + 1];
int g_keyboard_on_length = 0;

bool is_gone_errno(int e) { return e == EIO || e == EBADF || e == ENXIO || e == ENOTTY; }

// Writes the keyboard's `on` with as much of `bytes` as the terminal takes
// at once, and returns how many of `bytes` went. No handler runs between the
// write and the flag that says the modes are in effect, so the `off` of a
// stop or a way out follows exactly an `on` that went out.
int write_keyboard_on(const char *bytes, int count)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    iovec parts[2] = {{g_keyboard_on, static_cast<size_t>(g_keyboard_on_length)},
                      {const_cast<char *>(bytes), static_cast<size_t>(count)}};
    ssize_t n = writev(g_fd, parts, count > 0 ? 2 : 1);
    int on = n > 0 ? static_cast<int>(n < g_keyboard_on_length ? n : g_keyboard_on_length) : 0;
    if (on > 0) {
        // A terminal short of room took part of it: the rest, briefly, so
        // that no `off` cuts it.
        if (on < g_keyboard_on_length)
            bounded_write(g_fd, g_keyboard_on + on, g_keyboard_on_length - on, way_out_now_ms() + LEAVE_WAIT_MS);
        way_out_set_keyboard_in_effect(true);
    } else if (n < 0 && is_gone_errno(errno)) {
        way_out_mark_gone();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return n > on ? static_cast<int>(n) - on : 0;
}

bool set_mode(const termios *mode)
{
    while (tcsetattr(g_fd, TCSANOW, mode) != 0) {
        if (errno == EINTR) continue;
        if (is_gone_errno(errno)) way_out_mark_gone();
        return false;
    }
    way_out_set_current(mode);
    return true;
}

// The name to open the terminal by again: /dev/tty for the controlling
// terminal, else its own name.
void keep_path(int fd, char *path, size_t size)
{
    path[0] = '\0';
    if (tcgetpgrp(fd) != -1)
        snprintf(path, size, "%s", "/dev/tty");
    else if (ttyname_r(fd, path, size) != 0)
        path[0] = '\0';
}

tty_start_result refuse_start(tty_start_result why)
{
    int error = errno;
    signals_give_back();
    way_out_close_wake();
    errno = error;
    return why;
}

}   // namespace

tty_start_result tty_wait_foreground(int fd)
{
    switch (signals_wait_foreground(fd)) {
    case FOREGROUND_READY: return TTY_STARTED;
    case FOREGROUND_NEVER: return TTY_IN_BACKGROUND;
    case FOREGROUND_NO_HANDLERS: break;
    }
    return TTY_NO_HANDLERS;
}

tty_start_result tty_open(int fd)
{
    termios original;
    if (!isatty(fd) || tcgetattr(fd, &original) != 0) return TTY_NOT_A_TERMINAL;
    g_fd = -1;
    g_keyboard_on_length = 0;
    way_out_clear_flags();
    way_out_arm(-1, "", original, 0);
    // The handlers go in first: the terminal is touched only once every way
    // out can put it back. Until the descriptor is armed they leave it alone.
    if (!signals_take()) return refuse_start(TTY_NO_HANDLERS);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || !way_out_open_wake()) return refuse_start(TTY_NO_RESOURCES);
    // Writes never block: every wait on the terminal is a poll that a
    // hang-up, a signal or a deadline can end.
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return refuse_start(TTY_NO_RESOURCES);
    char path[128];
    keep_path(fd, path, sizeof path);
    g_run_mode = original;
    // Type-ahead stays byte for byte as typed and is never echoed; only the
    // signal keys keep their meaning between reads.
    g_run_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    g_run_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
    g_run_mode.c_cc[VMIN] = 1;
    g_run_mode.c_cc[VTIME] = 0;
    g_raw_mode = g_run_mode;
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    g_fd = fd;
    way_out_arm(fd, path, original, flags);

    if (!set_mode(&g_run_mode)) {
        tty_close(nullptr, 0, nullptr, 0);
        return TTY_NOT_A_TERMINAL;
    }
    return TTY_STARTED;
}

void tty_start_leaving() { way_out_start_leaving(); }

void tty_close(const char *last, int count, const char *out, int out_count)
{
    way_out_leave(last, count, out, out_count, g_fd >= 0 ? signals_give_back : nullptr);
    g_keyboard_on_length = 0;
    g_fd = -1;
}

bool tty_size(int *columns, int *rows)
{
    winsize ws{};
    if (ioctl(g_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

bool tty_enter_raw() { return !way_out_gone() && set_mode(&g_raw_mode); }
bool tty_leave_raw() { return !way_out_gone() && set_mode(&g_run_mode); }

bool tty_newline_returns()
{
    const termios &original = way_out_original();
    return (original.c_oflag & OPOST) && (original.c_oflag & ONLCR);
}

bool tty_gone() { return way_out_gone(); }

void tty_mark_gone() { way_out_mark_gone(); }

int tty_read(unsigned char *buffer, int size, int timeout_ms, int watch_fd)
{
    long deadline = timeout_ms >= 0 ? way_out_now_ms() + timeout_ms : 0;
    for (;;) {
        if (way_out_gone()) return TTY_GONE;
        pollfd fds[3] = {{g_fd, POLLIN, 0}, {way_out_wake_fd(), POLLIN, 0}, {watch_fd, POLLOUT, 0}};
        int wait = -1;
        if (timeout_ms >= 0) {
            long left = deadline - way_out_now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = poll(fds, watch_fd >= 0 ? 3 : 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return TTY_FAILED;
        }
        if (fds[1].revents & POLLIN) {
            char drain[16];
            while (read(way_out_wake_fd(), drain, sizeof drain) > 0) {
            }
            if (way_out_gone()) return TTY_GONE;
        }
        if (n == 0) return TTY_TIMEOUT;
        if (fds[0].revents & POLLIN) {
            ssize_t got = read(g_fd, buffer, static_cast<size_t>(size));
            if (got > 0) return static_cast<int>(got);
            if (got == 0 || is_gone_errno(errno)) {
                way_out_mark_gone();
                return TTY_GONE;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            return TTY_FAILED;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            way_out_mark_gone();
            return TTY_GONE;
        }
        // A resize or a continue ends the wait early; input that came with
        // it was read first, since it came in the wait's time.
        if (fds[1].revents & POLLIN) return TTY_TIMEOUT;
        // A standard output that errs can take no more: the writer finds why.
        if (watch_fd >= 0 && fds[2].revents) return TTY_WRITABLE;
    }
}

bool tty_write(const char *bytes, int count)
{
    // The way out never puts the keyboard's modes on.
    bool keyboard_due =
        g_keyboard_on_length > 0 && !way_out_keyboard_in_effect() && !way_out_leaving() && !way_out_gone();
    if (keyboard_due) {
        int sent = write_keyboard_on(bytes, count);
        bytes += sent;
        count -= sent;
    }
    write_result r = bounded_write(g_fd, bytes, count, way_out_deadline());
    if (r == WRITE_GONE) way_out_mark_gone();
    return r == WRITE_DONE;
}

bool tty_take_resize() { return way_out_take_resized(); }

bool tty_take_resume() { return way_out_take_resumed(); }

bool tty_is_linux_console()
{
#ifdef __linux__
    char type = 0;
    return ioctl(g_fd, KDGKBTYPE, &type) == 0;
#else
    return false;
#endif
}

bool tty_same_terminal(int fd)
{
    struct stat a {
    }, b{};
    if (!isatty(fd) || fstat(fd, &a) != 0 || fstat(g_fd, &b) != 0) return false;
    if (S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev) return true;
    // Opened as /dev/tty, the tty reports that name's number, not the
    // terminal's: both are the same when both are the controlling terminal.
    return tcgetpgrp(fd) != -1 && tcgetpgrp(g_fd) != -1;
}

void tty_set_restore_bytes(const char *bytes, int count) { way_out_set_restore_bytes(bytes, count); }

void tty_set_keyboard(const char *on, int on_count, const char *off, int off_count)
{
    if (on_count < 0 || on_count > RESTORE_BYTES_MAX || off_count < 0 || off_count > RESTORE_BYTES_MAX)
        return;
    // Set once, before any write carries them: no handler reads them yet.
    memcpy(g_keyboard_on, on, static_cast<size_t>(on_count));
    g_keyboard_on_length = on_count;
    way_out_set_keyboard_off(off, off_count);
}

void tty_set_keyboard_off(const char *off, int off_count) { way_out_set_keyboard_off(off, off_count); }

long tty_now_ms() { return way_out_now_ms(); }
