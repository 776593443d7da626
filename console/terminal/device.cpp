#include "console/terminal/device.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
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

#include "console/terminal/device_state.h"

volatile sig_atomic_t g_terminal_gone = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
device_start_result g_start_failure = DEVICE_NOT_A_TERMINAL;

namespace {

// How long a way out (the end of the run, a signal, a stop) waits for a
// terminal that takes no output before it goes on without it.
constexpr long LEAVE_WAIT_MS = 300;
// After a signal or a stop, the shell's next line starts at the left.
constexpr char LEAVE_LINE[] = "\r\n";
constexpr char MODES_LOST_TEXT[] =
    "k3edit: the terminal's modes could not be put back; \"stty sane\" restores them\n";

// Signal handlers read these, so they are plain globals set before the
// handlers go in.
int g_fd = -1;
int g_fd_flags = 0;   // the descriptor's flags as found
// The same terminal by name, for a restore that the descriptor itself
// refuses (EBADF, ENOTTY); empty when it has none.
char g_path[128];
termios g_original;
termios g_run_mode;   // the original less echo and line editing
termios g_raw_mode;   // the run mode less signal keys
const termios *volatile g_current = nullptr;
volatile long g_leave_deadline = -1;   // once the way out has begun: when it stops waiting
int g_wake[2] = {-1, -1};
char g_restore[RESTORE_BYTES_MAX + 1];
volatile sig_atomic_t g_restore_length = 0;
// The keyboard's modes: `on` goes out ahead of a write while they are not
// in effect, `off` with the restore bytes while they are.
char g_keyboard_on[RESTORE_BYTES_MAX + 1];
char g_keyboard_off[RESTORE_BYTES_MAX + 1];
int g_keyboard_on_length = 0;
volatile sig_atomic_t g_keyboard_off_length = 0;
volatile sig_atomic_t g_keyboard_in_effect = 0;

bool is_gone_errno(int e) { return e == EIO || e == EBADF || e == ENXIO || e == ENOTTY; }

// Writes all of `bytes` to the terminal (whose descriptor does not block).
// With a `deadline` it gives up then; without one it waits as long as the
// terminal is there, and a hang-up (or its signal) ends the wait.
// Safe in a signal handler.
bool write_all(const char *bytes, int count, long deadline)
{
    while (count > 0) {
        ssize_t n = write(g_fd, bytes, static_cast<size_t>(count));
        if (n > 0) {
            bytes += n;
            count -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            if (is_gone_errno(errno)) g_terminal_gone = 1;
            return false;
        }
        // Short waits: a hang-up signal that comes between two is seen soon.
        long wait = 100;
        if (deadline >= 0) {
            long left = deadline - device_now_ms();
            if (left <= 0) return false;
            if (left < wait) wait = left;
        } else if (g_terminal_gone) {
            return false;
        }
        pollfd p = {g_fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(wait));
    }
    return true;
}

bool set_attributes(int fd, int how, const termios *mode)
{
    while (tcsetattr(fd, how, mode) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Puts `mode` on the terminal by every means there is: `how`, then at once,
// then through a descriptor opened anew on the same terminal, since the
// descriptor itself may be what fails. A restore that fails leaves the shell
// without echo or line editing. Safe in a signal handler.
bool put_modes(int how, const termios *mode)
{
    if (set_attributes(g_fd, how, mode)) return true;
    if (how != TCSANOW && set_attributes(g_fd, TCSANOW, mode)) return true;
    if (g_path[0] == '\0') return false;
    int fd;
    do {
        fd = open(g_path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool put = set_attributes(fd, TCSANOW, mode);
    close(fd);
    return put;
}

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
            write_all(g_keyboard_on + on, g_keyboard_on_length - on, device_now_ms() + LEAVE_WAIT_MS);
        g_keyboard_in_effect = 1;
    } else if (n < 0 && is_gone_errno(errno)) {
        g_terminal_gone = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return n > on ? static_cast<int>(n) - on : 0;
}

bool set_mode(const termios *mode)
{
    while (tcsetattr(g_fd, TCSANOW, mode) != 0) {
        if (errno == EINTR) continue;
        if (is_gone_errno(errno)) g_terminal_gone = 1;
        return false;
    }
    g_current = mode;
    return true;
}

// Waits until the terminal has sent all it was given, until `deadline`.
bool output_drained(long deadline)
{
    for (;;) {
        int queued = 0;
        if (ioctl(g_fd, TIOCOUTQ, &queued) != 0) return false;
        if (queued <= 0) return true;
        if (device_now_ms() >= deadline) return false;
        poll(nullptr, 0, 5);
    }
}

// The name to open the terminal by again: /dev/tty for the controlling
// terminal, else its own name.
void keep_path(int fd)
{
    g_path[0] = '\0';
    if (tcgetpgrp(fd) != -1)
        memcpy(g_path, "/dev/tty", sizeof "/dev/tty");
    else if (ttyname_r(fd, g_path, sizeof g_path) != 0)
        g_path[0] = '\0';
}

bool refuse_start(device_start_result why)
{
    int error = errno;
    signals_give_back();
    if (g_wake[0] >= 0) close(g_wake[0]);
    if (g_wake[1] >= 0) close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
    g_start_failure = why;
    errno = error;
    return false;
}

}   // namespace

void device_wake()
{
    int saved = errno;
    char b = 1;
    if (g_wake[1] >= 0 && write(g_wake[1], &b, 1) < 0) {
        // A full pipe already wakes the wait.
    }
    errno = saved;
}

// A terminal that takes nothing gets its modes all the same.
bool device_put_back()
{
    if (g_fd < 0) return true;
    long deadline = device_now_ms() + LEAVE_WAIT_MS;
    bool sent = write_all(g_restore, g_restore_length, deadline);
    if (sent && g_keyboard_in_effect) {
        sent = write_all(g_keyboard_off, g_keyboard_off_length, deadline);
        // Taken off: a continue has the next write put them on again.
        if (sent) g_keyboard_in_effect = 0;
    }
    if (sent) write_all(LEAVE_LINE, sizeof LEAVE_LINE - 1, deadline);
    return put_modes(TCSANOW, &g_original);
}

bool device_take_back()
{
    const termios *mode = g_current;
    return g_fd < 0 || mode == nullptr || put_modes(TCSANOW, mode);
}

void device_say_modes_lost()
{
    // Bounded: standard error may be this very terminal, taking no output.
    pollfd p = {STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(LEAVE_WAIT_MS)) > 0 && (p.revents & POLLOUT) &&
        write(STDERR_FILENO, MODES_LOST_TEXT, sizeof MODES_LOST_TEXT - 1) < 0) {
        // Nowhere left to say it.
    }
}

bool device_open(int fd)
{
    g_start_failure = DEVICE_NOT_A_TERMINAL;
    if (!isatty(fd) || tcgetattr(fd, &g_original) != 0) return false;
    g_fd = -1;
    g_terminal_gone = 0;
    g_resized = 0;
    g_resumed = 0;
    g_leave_deadline = -1;
    g_keyboard_on_length = 0;
    g_keyboard_off_length = 0;
    g_keyboard_in_effect = 0;
    // The handlers go in first: the terminal is touched only once every way
    // out can put it back. Until the descriptor is set they leave it alone.
    if (!signals_take()) return refuse_start(DEVICE_NO_HANDLERS);
    // The pipe never blocks: a drain of it must not wait.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) return refuse_start(DEVICE_NO_RESOURCES);
    // Writes never block: every wait on the terminal is a poll that a
    // hang-up, a signal or a deadline can end.
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return refuse_start(DEVICE_NO_RESOURCES);
    g_fd_flags = flags;
    keep_path(fd);
    g_run_mode = g_original;
    // Type-ahead stays byte for byte as typed and is never echoed; only the
    // signal keys keep their meaning between reads.
    g_run_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    g_run_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
    g_run_mode.c_cc[VMIN] = 1;
    g_run_mode.c_cc[VTIME] = 0;
    g_raw_mode = g_run_mode;
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    g_fd = fd;

    if (!set_mode(&g_run_mode)) {
        device_close(nullptr, 0);
        g_start_failure = DEVICE_NOT_A_TERMINAL;
        return false;
    }
    return true;
}

device_start_result device_start_failure() { return g_start_failure; }

void device_start_leaving()
{
    if (g_leave_deadline < 0) g_leave_deadline = device_now_ms() + LEAVE_WAIT_MS;
}

bool device_leaving() { return g_leave_deadline >= 0; }

void device_close(const char *last, int count)
{
    if (g_fd < 0) return;
    device_start_leaving();
    // No stop or signal comes between here and the handlers' going: the
    // keyboard's modes come off once, every write here is bounded, and a
    // hang-up never cuts the restore short.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // The last output and the restore bytes go out together.
    char joined[1024];
    int restore = g_restore_length;
    int off = g_keyboard_in_effect ? g_keyboard_off_length : 0;
    if (count >= 0 && count + restore + off <= static_cast<int>(sizeof joined)) {
        if (count > 0) memcpy(joined, last, static_cast<size_t>(count));
        memcpy(joined + count, g_restore, static_cast<size_t>(restore));
        memcpy(joined + count + restore, g_keyboard_off, static_cast<size_t>(off));
        write_all(joined, count + restore + off, g_leave_deadline);
    } else if (write_all(last, count, g_leave_deadline) && write_all(g_restore, restore, g_leave_deadline)) {
        write_all(g_keyboard_off, off, g_leave_deadline);
    }
    g_keyboard_in_effect = 0;
    // Let the last output reach the terminal before its modes change back,
    // as long as it is taking output at all; after a hang-up (or a hang-up
    // signal) there is nothing to wait for.
    bool drained = !g_terminal_gone && output_drained(g_leave_deadline);
    bool restored = put_modes(drained ? TCSADRAIN : TCSANOW, &g_original);
    g_current = nullptr;
    // The handlers go first: they count on writes that do not block. A
    // hang-up that came meanwhile reaches the hang-up's handler, which
    // stays, once the signals are let through.
    signals_give_back();
    if (fcntl(g_fd, F_SETFL, g_fd_flags) != 0 && fcntl(g_fd, F_SETFL, g_fd_flags) != 0) {
        // Twice refused: the descriptor keeps O_NONBLOCK, and the terminal's
        // modes, which the shell needs, are back all the same.
    }
    close(g_wake[0]);
    close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
    g_restore_length = 0;
    g_keyboard_on_length = 0;
    g_keyboard_off_length = 0;
    g_leave_deadline = -1;
    g_fd = -1;
    if (!restored) {
        g_terminal_gone = 1;
        device_say_modes_lost();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool device_size(int *columns, int *rows)
{
    winsize ws{};
    if (ioctl(g_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

bool device_enter_raw() { return !g_terminal_gone && set_mode(&g_raw_mode); }
bool device_leave_raw() { return !g_terminal_gone && set_mode(&g_run_mode); }
bool device_newline_returns() { return (g_original.c_oflag & OPOST) && (g_original.c_oflag & ONLCR); }
bool device_gone() { return g_terminal_gone != 0; }

int device_read(unsigned char *buffer, int size, int timeout_ms)
{
    long deadline = timeout_ms >= 0 ? device_now_ms() + timeout_ms : 0;
    for (;;) {
        if (g_terminal_gone) return DEVICE_GONE;
        pollfd fds[2] = {{g_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        int wait = -1;
        if (timeout_ms >= 0) {
            long left = deadline - device_now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DEVICE_FAILED;
        }
        if (fds[1].revents & POLLIN) {
            char drain[16];
            while (read(g_wake[0], drain, sizeof drain) > 0) {
            }
            if (g_terminal_gone) return DEVICE_GONE;
            // A resize or a continue ends the wait early, but input that
            // came with it is read first: it came in the wait's time.
            if ((g_resized || g_resumed) && !(fds[0].revents & POLLIN)) return DEVICE_TIMEOUT;
        }
        if (n == 0) return DEVICE_TIMEOUT;
        if (fds[0].revents & POLLIN) {
            ssize_t got = read(g_fd, buffer, static_cast<size_t>(size));
            if (got > 0) return static_cast<int>(got);
            if (got == 0 || is_gone_errno(errno)) {
                g_terminal_gone = 1;
                return DEVICE_GONE;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            return DEVICE_FAILED;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            g_terminal_gone = 1;
            return DEVICE_GONE;
        }
    }
}

bool device_write(const char *bytes, int count)
{
    // The way out never puts the keyboard's modes on.
    bool keyboard_due =
        g_keyboard_on_length > 0 && !g_keyboard_in_effect && g_leave_deadline < 0 && !g_terminal_gone;
    if (keyboard_due) {
        int sent = write_keyboard_on(bytes, count);
        bytes += sent;
        count -= sent;
    }
    return write_all(bytes, count, g_leave_deadline);
}

bool device_take_resize()
{
    bool r = g_resized != 0;
    g_resized = 0;
    return r;
}

bool device_take_resume()
{
    bool r = g_resumed != 0;
    g_resumed = 0;
    return r;
}

bool device_is_linux_console()
{
#ifdef __linux__
    char type = 0;
    return ioctl(g_fd, KDGKBTYPE, &type) == 0;
#else
    return false;
#endif
}

bool device_same_terminal(int fd)
{
    struct stat a {
    }, b{};
    if (!isatty(fd) || fstat(fd, &a) != 0 || fstat(g_fd, &b) != 0) return false;
    if (S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev) return true;
    // Opened as /dev/tty, the device reports that name's number, not the
    // terminal's: both are the same when both are the controlling terminal.
    return tcgetpgrp(fd) != -1 && tcgetpgrp(g_fd) != -1;
}

void device_set_restore_bytes(const char *bytes, int count)
{
    if (count < 0 || count >= static_cast<int>(sizeof g_restore)) count = 0;
    g_restore_length = 0;
    memcpy(g_restore, bytes, static_cast<size_t>(count));
    g_restore_length = count;
}

void device_set_keyboard(const char *on, int on_count, const char *off, int off_count)
{
    if (on_count < 0 || on_count > RESTORE_BYTES_MAX || off_count < 0 || off_count > RESTORE_BYTES_MAX)
        return;
    // Set once, before any write carries them: no handler reads them yet.
    memcpy(g_keyboard_on, on, static_cast<size_t>(on_count));
    memcpy(g_keyboard_off, off, static_cast<size_t>(off_count));
    g_keyboard_on_length = on_count;
    g_keyboard_off_length = off_count;
}

long device_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
