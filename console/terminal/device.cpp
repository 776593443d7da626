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

namespace {

// How long a way out (the end of the run, a signal, a stop) waits for a
// terminal that takes no output before it goes on without it.
constexpr long LEAVE_WAIT_MS = 300;
// After a signal or a stop, the shell's next line starts at the left.
constexpr char LEAVE_LINE[] = "\r\n";

// Signal handlers read these, so they are plain globals set before the
// handlers go in.
int g_fd = -1;
int g_fd_flags = 0;   // the descriptor's flags as found
termios g_original;
termios g_run_mode;   // the original less echo and line editing
termios g_raw_mode;   // the run mode less signal keys
const termios *volatile g_current = nullptr;
volatile sig_atomic_t g_gone = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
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
// The terminal has sent key records: the key-up of the key that ends the run
// may still be on its way when the records are turned off.
bool g_key_records = false;
// Asked behind the keyboard's `off`: the answer comes after everything the
// terminal sent before it took the `off`.
constexpr char LEAVE_QUESTION[] = "\033[6n";

// Signals whose default action ends the process (the real-time ones are
// added at run time): the handler puts the terminal back, then raises the
// signal again under its default action, so the exit status shows it.
// clang-format off
constexpr int ENDING_SIGNALS[] = {
    SIGTERM, SIGINT,  SIGQUIT, SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL, SIGABRT,
    SIGTRAP, SIGSYS,  SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
// clang-format on
struct sigaction g_previous[NSIG];
bool g_taken[NSIG];

void wake()
{
    int saved = errno;
    char b = 1;
    if (g_wake[1] >= 0 && write(g_wake[1], &b, 1) < 0) {
        // A full pipe already wakes the wait.
    }
    errno = saved;
}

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
            if (is_gone_errno(errno)) g_gone = 1;
            return false;
        }
        // Short waits: a hang-up signal that comes between two is seen soon.
        long wait = 100;
        if (deadline >= 0) {
            long left = deadline - device_now_ms();
            if (left <= 0) return false;
            if (left < wait) wait = left;
        } else if (g_gone) {
            return false;
        }
        pollfd p = {g_fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(wait));
    }
    return true;
}

// The restore bytes and the modes as found, for a signal or a stop; a
// terminal that takes nothing gets its modes all the same.
void put_back_terminal()
{
    if (g_fd < 0) return;
    long deadline = device_now_ms() + LEAVE_WAIT_MS;
    bool sent = write_all(g_restore, g_restore_length, deadline);
    if (sent && g_keyboard_in_effect) {
        sent = write_all(g_keyboard_off, g_keyboard_off_length, deadline);
        // Taken off: a continue has the next write put them on again.
        if (sent) g_keyboard_in_effect = 0;
    }
    if (sent) write_all(LEAVE_LINE, sizeof LEAVE_LINE - 1, deadline);
    tcsetattr(g_fd, TCSANOW, &g_original);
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
        g_gone = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return n > on ? static_cast<int>(n) - on : 0;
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

void set_handler(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void on_stop(int)
{
    int saved = errno;
    put_back_terminal();
    set_handler(SIGTSTP, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued: take the terminal back in the mode it was in; the screen
    // learns that the terminal shows its own colours again.
    set_handler(SIGTSTP, on_stop, 0);
    if (g_current) tcsetattr(g_fd, TCSANOW, g_current);
    g_resumed = 1;
    wake();
    errno = saved;
}

void on_continue(int)
{
    int saved = errno;
    if (g_current) tcsetattr(g_fd, TCSANOW, g_current);
    g_resumed = 1;   // a shell may have drawn over the screen meanwhile
    wake();
    errno = saved;
}

// Installs `handler` for `sig`, keeping what was there for device_close. A
// signal ignored at start stays ignored when `keep_ignored` (as under
// nohup): it must not start ending the program.
void take_signal(int sig, void (*handler)(int), int flags, bool keep_ignored)
{
    struct sigaction old {};
    // Numbers the C library keeps for itself refuse a handler.
    if (sig <= 0 || sig >= NSIG || g_taken[sig] || sigaction(sig, nullptr, &old) != 0) return;
    if (keep_ignored && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &g_previous[sig]) == 0) g_taken[sig] = true;
}

void take_signals()
{
    for (int sig : ENDING_SIGNALS) take_signal(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER, true);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        take_signal(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER, true);
#endif
    take_signal(SIGHUP, on_hangup, 0, true);
    take_signal(SIGTSTP, on_stop, 0, true);
    take_signal(SIGWINCH, on_resize, 0, false);
    take_signal(SIGCONT, on_continue, SA_RESTART, false);
    // A failed write, not a killed editor in a silent terminal.
    take_signal(SIGXFSZ, SIG_IGN, 0, false);
    take_signal(SIGPIPE, SIG_IGN, 0, false);
}

void give_back_signals()
{
    for (int sig = 1; sig < NSIG; sig++) {
        if (g_taken[sig]) sigaction(sig, &g_previous[sig], nullptr);
        g_taken[sig] = false;
    }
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

// Reads and drops what the terminal sends until the answer to a position
// question (ESC [ digits ; digits R) has come, or until `deadline`. One byte
// at a time, so that what is typed after the answer stays for the shell.
void drop_until_answer(long deadline)
{
    int state = 0;   // 0 nothing, 1 ESC, 2 ESC [, 3 row digits, 4 ;, 5 column digits
    for (;;) {
        long left = deadline - device_now_ms();
        if (left <= 0 || g_gone) return;
        pollfd p = {g_fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        unsigned char c = 0;
        ssize_t got = read(g_fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return;
        bool digit = c >= '0' && c <= '9';
        if (c == 0x1b)
            state = 1;
        else if (state == 1 && c == '[')
            state = 2;
        else if ((state == 2 || state == 3) && digit)
            state = 3;
        else if (state == 3 && c == ';')
            state = 4;
        else if ((state == 4 || state == 5) && digit)
            state = 5;
        else if (state == 5 && c == 'R')
            return;
        else
            state = 0;
    }
}

// Set when a SIGCONT arrives while waiting to be brought to the foreground.
volatile sig_atomic_t g_continued = 0;

void on_continued_waiting(int) { g_continued = 1; }

// A stop signal can stop this process only when it is neither ignored nor
// blocked (an ignored SIGTTIN also lets the terminal's input through).
bool can_stop_for_terminal()
{
    struct sigaction sa {};
    sigset_t mask;
    if (sigaction(SIGTTIN, nullptr, &sa) != 0 || sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return false;
    if (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) return false;
    return !sigismember(&mask, SIGTTIN);
}

}   // namespace

bool device_open(int fd)
{
    if (!isatty(fd) || tcgetattr(fd, &g_original) != 0) return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || pipe(g_wake) != 0) return false;
    for (int end : g_wake) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, O_NONBLOCK);
    }
    g_fd = fd;
    // Writes never block: every wait on the terminal is a poll that a
    // hang-up, a signal or a deadline can end.
    g_fd_flags = flags;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    g_gone = 0;
    g_resized = 0;
    g_resumed = 0;
    g_leave_deadline = -1;
    g_keyboard_on_length = 0;
    g_keyboard_off_length = 0;
    g_keyboard_in_effect = 0;
    g_key_records = false;
    g_run_mode = g_original;
    // Type-ahead stays byte for byte as typed and is never echoed; only the
    // signal keys keep their meaning between reads.
    g_run_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    g_run_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
    g_run_mode.c_cc[VMIN] = 1;
    g_run_mode.c_cc[VTIME] = 0;
    g_raw_mode = g_run_mode;
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);

    take_signals();
    if (!set_mode(&g_run_mode)) {
        device_close(nullptr, 0);
        return false;
    }
    return true;
}

bool device_wait_foreground(int fd)
{
    for (;;) {
        // -1: not the controlling terminal (a descriptor the caller
        // opened), so no job control decides who may use it.
        pid_t foreground = tcgetpgrp(fd);
        if (foreground == -1 || foreground == getpgrp()) return true;
        if (!can_stop_for_terminal()) return false;
        // Stopped as a background read would stop it, until the shell
        // continues the job; a continue that leaves it in the background
        // (bg) stops it again.
        struct sigaction waiting {
        }, previous{};
        waiting.sa_handler = on_continued_waiting;
        sigemptyset(&waiting.sa_mask);
        sigset_t cont, mask;
        sigemptyset(&cont);
        sigaddset(&cont, SIGCONT);
        g_continued = 0;
        sigaction(SIGCONT, &waiting, &previous);
        sigprocmask(SIG_UNBLOCK, &cont, &mask);
        kill(0, SIGTTIN);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        sigaction(SIGCONT, &previous, nullptr);
        // A signal sent to itself arrives before kill returns: no continue
        // means no stop, as in a group whose shell has gone.
        if (!g_continued) return false;
    }
}

void device_start_leaving()
{
    if (g_leave_deadline < 0) g_leave_deadline = device_now_ms() + LEAVE_WAIT_MS;
}

bool device_leaving() { return g_leave_deadline >= 0; }

void device_note_key_records() { g_key_records = true; }

void device_close(const char *last, int count)
{
    if (g_fd < 0) return;
    device_start_leaving();
    // No stop or signal comes between here and the handlers' going: the
    // keyboard's modes come off once, and every write here is bounded.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // The last output and the restore bytes go out together.
    char joined[1024];
    int restore = g_restore_length;
    int off = g_keyboard_in_effect ? g_keyboard_off_length : 0;
    bool ask = g_key_records && off > 0 && !g_gone;
    int question = ask ? static_cast<int>(sizeof LEAVE_QUESTION) - 1 : 0;
    bool sent = false;
    if (count >= 0 && count + restore + off + question <= static_cast<int>(sizeof joined)) {
        if (count > 0) memcpy(joined, last, static_cast<size_t>(count));
        memcpy(joined + count, g_restore, static_cast<size_t>(restore));
        memcpy(joined + count + restore, g_keyboard_off, static_cast<size_t>(off));
        memcpy(joined + count + restore + off, LEAVE_QUESTION, static_cast<size_t>(question));
        sent = write_all(joined, count + restore + off + question, g_leave_deadline);
    } else if (write_all(last, count, g_leave_deadline) && write_all(g_restore, restore, g_leave_deadline)) {
        sent = write_all(g_keyboard_off, off, g_leave_deadline) &&
               write_all(LEAVE_QUESTION, question, g_leave_deadline);
    }
    g_keyboard_in_effect = 0;
    // Records already on their way when the terminal took the `off` come
    // before its answer: read unechoed and dropped, not left for the shell.
    if (ask && sent && set_mode(&g_raw_mode)) drop_until_answer(g_leave_deadline);
    // Let the last output reach the terminal before its modes change back,
    // as long as it is taking output at all; after a hang-up (or a hang-up
    // signal) there is nothing to wait for.
    bool drained = !g_gone && output_drained(g_leave_deadline);
    while (tcsetattr(g_fd, drained ? TCSADRAIN : TCSANOW, &g_original) != 0 && errno == EINTR) {
    }
    g_current = nullptr;
    // The handlers go first: they count on writes that do not block.
    give_back_signals();
    fcntl(g_fd, F_SETFL, g_fd_flags);
    // The kernel's SIGHUP for a hang-up already seen may still be on its
    // way; the program is ending with its own status, not killed by it.
    if (g_gone) signal(SIGHUP, SIG_IGN);
    close(g_wake[0]);
    close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
    g_restore_length = 0;
    g_keyboard_on_length = 0;
    g_keyboard_off_length = 0;
    g_leave_deadline = -1;
    g_fd = -1;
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

bool device_enter_raw() { return !g_gone && set_mode(&g_raw_mode); }
bool device_leave_raw() { return !g_gone && set_mode(&g_run_mode); }
bool device_newline_returns() { return (g_original.c_oflag & OPOST) && (g_original.c_oflag & ONLCR); }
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
            // A resize or a continue ends the wait early, but input that
            // came with it is read first: it came in the wait's time.
            if ((g_resized || g_resumed) && !(fds[0].revents & POLLIN)) return DEVICE_TIMEOUT;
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
    // The way out never puts the keyboard's modes on.
    bool keyboard_due = g_keyboard_on_length > 0 && !g_keyboard_in_effect && g_leave_deadline < 0 && !g_gone;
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
