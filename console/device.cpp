#include "console/device.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/kd.h>
#endif

namespace {

// Signal handlers read these, so they are plain globals set before the
// handlers go in.
int g_fd = -1;
termios g_original;
termios g_run_mode;     // the original less echo and line editing
termios g_raw_mode;     // the run mode less signal keys
const termios *volatile g_current = nullptr;
volatile sig_atomic_t g_gone = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;   // resumed: a shell may have drawn over the screen
int g_wake[2] = {-1, -1};
char g_restore[64];
volatile sig_atomic_t g_restore_length = 0;

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGQUIT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                   SIGABRT, SIGHUP,  SIGWINCH, SIGTSTP, SIGCONT, SIGXFSZ,
                                   SIGPIPE};
struct sigaction g_previous[sizeof HANDLED_SIGNALS / sizeof HANDLED_SIGNALS[0]];

void wake()
{
    int saved = errno;
    char b = 1;
    if (g_wake[1] >= 0 && write(g_wake[1], &b, 1) < 0) {
        // A full pipe already wakes the wait.
    }
    errno = saved;
}

void put_back_terminal()
{
    if (g_fd < 0) return;
    if (g_restore_length > 0 && write(g_fd, g_restore, static_cast<size_t>(g_restore_length)) < 0) {
        // Nothing more can be done from a signal handler.
    }
    tcsetattr(g_fd, TCSANOW, &g_original);
}

void on_ending_signal(int sig)
{
    put_back_terminal();
    // SA_RESETHAND put the default back; SA_NODEFER lets it act at once.
    raise(sig);
}

void on_hangup(int)
{
    g_gone = 1;
    wake();
}

void on_resize(int)
{
    g_resized = 1;
    wake();
}

void on_stop(int)
{
    int saved = errno;
    tcsetattr(g_fd, TCSANOW, &g_original);
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued: take the terminal back in the mode it was in.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    if (g_current) tcsetattr(g_fd, TCSANOW, g_current);
    errno = saved;
}

void on_continue(int)
{
    int saved = errno;
    if (g_current) tcsetattr(g_fd, TCSANOW, g_current);
    g_continued = 1;
    wake();
    errno = saved;
}

void install(int sig, void (*handler)(int), int flags, struct sigaction *previous)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, previous);
}

bool set_mode(const termios *mode)
{
    while (tcsetattr(g_fd, TCSANOW, mode) != 0) {
        if (errno == EINTR) continue;
        if (errno == EIO || errno == EBADF || errno == ENOTTY || errno == ENXIO) g_gone = 1;
        return false;
    }
    g_current = mode;
    return true;
}

bool is_gone_errno(int e)
{
    return e == EIO || e == EBADF || e == ENXIO || e == ENOTTY;
}

} // namespace

bool device_open(int fd)
{
    if (!isatty(fd) || tcgetattr(fd, &g_original) != 0) return false;
    if (pipe(g_wake) != 0) return false;
    for (int end : g_wake) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, O_NONBLOCK);
    }
    g_fd = fd;
    g_gone = 0;
    g_resized = 0;
    g_continued = 0;
    g_run_mode = g_original;
    // Type-ahead stays byte for byte as typed and is never echoed; only the
    // signal keys keep their meaning between reads.
    g_run_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    g_run_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
    g_run_mode.c_cc[VMIN] = 1;
    g_run_mode.c_cc[VTIME] = 0;
    g_raw_mode = g_run_mode;
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);

    int i = 0;
    for (int sig : HANDLED_SIGNALS) {
        bool ending = false;
        for (int e : ENDING_SIGNALS) ending = ending || e == sig;
        for (int e : CRASH_SIGNALS) ending = ending || e == sig;
        if (ending)
            install(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER, &g_previous[i]);
        else if (sig == SIGHUP)
            install(sig, on_hangup, 0, &g_previous[i]);
        else if (sig == SIGWINCH)
            install(sig, on_resize, 0, &g_previous[i]);
        else if (sig == SIGTSTP)
            install(sig, on_stop, 0, &g_previous[i]);
        else if (sig == SIGCONT)
            install(sig, on_continue, SA_RESTART, &g_previous[i]);
        else  // SIGXFSZ, SIGPIPE: a failed write, not a killed editor in a silent terminal
            install(sig, SIG_IGN, 0, &g_previous[i]);
        i++;
    }
    if (!set_mode(&g_run_mode)) {
        device_close();
        return false;
    }
    return true;
}

void device_close()
{
    if (g_fd < 0) return;
    // Let the last output reach the terminal before its modes change back;
    // after a hang-up (or a hang-up signal) there is nothing to wait for.
    while (tcsetattr(g_fd, g_gone ? TCSANOW : TCSADRAIN, &g_original) != 0 && errno == EINTR) {
    }
    g_current = nullptr;
    int i = 0;
    for (int sig : HANDLED_SIGNALS) sigaction(sig, &g_previous[i++], nullptr);
    // The kernel's SIGHUP for a hang-up already seen may still be on its
    // way; the program is ending with its own status, not killed by it.
    if (g_gone) signal(SIGHUP, SIG_IGN);
    close(g_wake[0]);
    close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
    g_restore_length = 0;
    g_fd = -1;
}

bool device_size(int *columns, int *rows)
{
    winsize ws {};
    if (ioctl(g_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

bool device_enter_raw() { return !g_gone && set_mode(&g_raw_mode); }
bool device_leave_raw() { return !g_gone && set_mode(&g_run_mode); }
bool device_onlcr() { return (g_original.c_oflag & OPOST) && (g_original.c_oflag & ONLCR); }
bool device_gone() { return g_gone != 0; }

int device_read(unsigned char *buffer, int size, int timeout_ms)
{
    long deadline = timeout_ms >= 0 ? device_now_ms() + timeout_ms : 0;
    for (;;) {
        if (g_gone) return DEVICE_GONE;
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
            if (g_gone) return DEVICE_GONE;
            if (g_resized || g_continued) return DEVICE_TIMEOUT;
        }
        if (n == 0) return DEVICE_TIMEOUT;
        if (fds[0].revents & POLLIN) {
            ssize_t got = read(g_fd, buffer, static_cast<size_t>(size));
            if (got > 0) return static_cast<int>(got);
            if (got == 0 || is_gone_errno(errno)) {
                g_gone = 1;
                return DEVICE_GONE;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            return DEVICE_FAILED;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            g_gone = 1;
            return DEVICE_GONE;
        }
    }
}

bool device_write(const char *bytes, int count)
{
    while (count > 0) {
        ssize_t n = write(g_fd, bytes, static_cast<size_t>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p = {g_fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (is_gone_errno(errno)) g_gone = 1;
            return false;
        }
        bytes += n;
        count -= static_cast<int>(n);
    }
    return true;
}

bool device_take_resize()
{
    bool r = g_resized != 0;
    g_resized = 0;
    return r;
}

bool device_take_continue()
{
    bool r = g_continued != 0;
    g_continued = 0;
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
    struct stat a {}, b {};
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

long device_now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
