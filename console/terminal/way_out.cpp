#include "console/terminal/way_out.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// After a signal or a stop, the shell's next line starts at the left.
constexpr char LEAVE_LINE[] = "\r\n";
constexpr char MODES_LOST_TEXT[] =
    "k3edit: the terminal's modes could not be put back; \"stty sane\" restores them\n";
// Short waits: a hang-up signal that comes between two is seen soon.
constexpr int WRITE_POLL_MS = 100;

// Signal handlers read these, so they are plain globals set before the
// handlers can need them.
volatile sig_atomic_t g_gone = 0;   // hang-up, end of file, EIO, or modes that cannot be put back
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;   // stopped and continued
int g_fd = -1;
int g_fd_flags = 0;
// The same terminal by name, for a restore that the descriptor itself
// refuses (EBADF, ENOTTY); empty when it has none.
char g_path[128];
termios g_original;
const termios *volatile g_current = nullptr;
volatile long g_leave_deadline = -1;
int g_wake[2] = {-1, -1};
char g_restore[RESTORE_BYTES_MAX + 1];
volatile sig_atomic_t g_restore_length = 0;
char g_keyboard_off[RESTORE_BYTES_MAX + 1];
volatile sig_atomic_t g_keyboard_off_length = 0;
volatile sig_atomic_t g_keyboard_in_effect = 0;

bool is_gone_errno(int e) { return e == EIO || e == EBADF || e == ENXIO || e == ENOTTY; }

bool set_attributes(int fd, int how, const termios *mode)
{
    while (tcsetattr(fd, how, mode) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Waits until the terminal has sent all it was given, until `deadline`.
bool output_drained(long deadline)
{
    for (;;) {
        int queued = 0;
        if (ioctl(g_fd, TIOCOUTQ, &queued) != 0) return false;
        if (queued <= 0) return true;
        if (way_out_now_ms() >= deadline) return false;
        poll(nullptr, 0, 5);
    }
}

}   // namespace

long way_out_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

write_result bounded_write(int fd, const char *bytes, int count, long deadline, int *written)
{
    int done = 0;
    write_result result = WRITE_DONE;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            result = is_gone_errno(errno) ? WRITE_GONE : WRITE_FAILED;
            break;
        }
        long wait = WRITE_POLL_MS;
        if (deadline >= 0) {
            long left = deadline - way_out_now_ms();
            if (left <= 0) {
                result = WRITE_TIMED_OUT;
                break;
            }
            if (left < wait) wait = left;
        } else if (g_gone) {
            result = WRITE_GONE;
            break;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(wait));
    }
    if (written) *written = done;
    return result;
}

write_result write_standard_output(const char *out, int count, long deadline, int *written)
{
    if (written) *written = 0;
    if (count <= 0) return WRITE_DONE;
    // Every signal but SIGPIPE: no handler runs while the flags are changed,
    // and SIGPIPE, which the handlers ignore, is not kept for later as a
    // blocked signal would be, so a reader that has gone costs only the text.
    sigset_t all_but_pipe, old;
    sigfillset(&all_but_pipe);
    sigdelset(&all_but_pipe, SIGPIPE);
    sigprocmask(SIG_SETMASK, &all_but_pipe, &old);
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    bool set = flags >= 0 && ((flags & O_NONBLOCK) || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0);
    // A descriptor that cannot be made non-blocking may block: it gets no
    // write at all, rather than one that might hold the editor.
    write_result r = set ? bounded_write(STDOUT_FILENO, out, count, deadline, written) : WRITE_FAILED;
    if (set && !(flags & O_NONBLOCK)) fcntl(STDOUT_FILENO, F_SETFL, flags);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return r;
}

void way_out_arm(int fd, const char *path, const termios &original, int fd_flags)
{
    g_original = original;
    g_fd_flags = fd_flags;
    size_t length = path ? strlen(path) : 0;
    if (length >= sizeof g_path) length = 0;
    memcpy(g_path, path ? path : "", length);
    g_path[length] = '\0';
    g_current = nullptr;
    g_leave_deadline = -1;
    g_keyboard_in_effect = 0;
    g_keyboard_off_length = 0;
    g_fd = fd;
}

void way_out_set_current(const termios *mode) { g_current = mode; }

const termios &way_out_original() { return g_original; }

bool way_out_put_modes(int how, const termios *mode)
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

void way_out_set_restore_bytes(const char *bytes, int count)
{
    if (count < 0 || count > RESTORE_BYTES_MAX) count = 0;
    // Shortened first: a handler in between sends a prefix, never garbage.
    g_restore_length = 0;
    memcpy(g_restore, bytes, static_cast<size_t>(count));
    g_restore_length = count;
}

void way_out_set_keyboard_off(const char *bytes, int count)
{
    if (count < 0 || count > RESTORE_BYTES_MAX) count = 0;
    // Changed while the run goes on: no handler sees it half written.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    memcpy(g_keyboard_off, bytes, static_cast<size_t>(count));
    g_keyboard_off_length = count;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void way_out_set_keyboard_in_effect(bool on) { g_keyboard_in_effect = on ? 1 : 0; }

bool way_out_keyboard_in_effect() { return g_keyboard_in_effect != 0; }

bool way_out_open_wake()
{
    // The pipe never blocks: a drain of it must not wait.
    return pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) == 0;
}

int way_out_wake_fd() { return g_wake[0]; }

void way_out_wake()
{
    int saved = errno;
    char b = 1;
    if (g_wake[1] >= 0 && write(g_wake[1], &b, 1) < 0) {
        // A full pipe already wakes the wait.
    }
    errno = saved;
}

void way_out_close_wake()
{
    if (g_wake[0] >= 0) close(g_wake[0]);
    if (g_wake[1] >= 0) close(g_wake[1]);
    g_wake[0] = g_wake[1] = -1;
}

void way_out_mark_gone() { g_gone = 1; }
bool way_out_gone() { return g_gone != 0; }
void way_out_mark_resized() { g_resized = 1; }
void way_out_mark_resumed() { g_resumed = 1; }

bool way_out_take_resized()
{
    bool r = g_resized != 0;
    g_resized = 0;
    return r;
}

bool way_out_take_resumed()
{
    bool r = g_resumed != 0;
    g_resumed = 0;
    return r;
}

void way_out_clear_flags()
{
    g_gone = 0;
    g_resized = 0;
    g_resumed = 0;
}

void way_out_start_leaving()
{
    if (g_leave_deadline < 0) g_leave_deadline = way_out_now_ms() + LEAVE_WAIT_MS;
}

bool way_out_leaving() { return g_leave_deadline >= 0; }

long way_out_deadline() { return g_leave_deadline; }

// A terminal that takes nothing gets its modes all the same.
bool way_out_put_back()
{
    if (g_fd < 0) return true;
    long deadline = way_out_now_ms() + LEAVE_WAIT_MS;
    bool sent = bounded_write(g_fd, g_restore, g_restore_length, deadline) == WRITE_DONE;
    if (sent && g_keyboard_in_effect) {
        sent = bounded_write(g_fd, g_keyboard_off, g_keyboard_off_length, deadline) == WRITE_DONE;
        // Taken off: a continue has the next write put them on again.
        if (sent) g_keyboard_in_effect = 0;
    }
    if (sent) bounded_write(g_fd, LEAVE_LINE, sizeof LEAVE_LINE - 1, deadline);
    return way_out_put_modes(TCSANOW, &g_original);
}

bool way_out_take_back()
{
    const termios *mode = g_current;
    return g_fd < 0 || mode == nullptr || way_out_put_modes(TCSANOW, mode);
}

void way_out_say_modes_lost()
{
    // Bounded: standard error may be this very terminal, taking no output.
    pollfd p = {STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(LEAVE_WAIT_MS)) > 0 && (p.revents & POLLOUT) &&
        write(STDERR_FILENO, MODES_LOST_TEXT, sizeof MODES_LOST_TEXT - 1) < 0) {
        // Nowhere left to say it.
    }
}

void way_out_leave(const char *last, int count, const char *out, int out_count, void (*give_back_handlers)())
{
    if (g_fd < 0) {
        write_standard_output(out, out_count, way_out_now_ms() + LEAVE_WAIT_MS, nullptr);
        return;
    }
    way_out_start_leaving();
    // No stop or signal comes between here and the handlers' going: the
    // keyboard's modes come off once, every write here is bounded, and a
    // hang-up never cuts the restore short.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // The last output, the restore bytes and the keyboard's `off` together.
    char joined[1024];
    int restore = g_restore_length;
    int off = g_keyboard_in_effect ? g_keyboard_off_length : 0;
    long deadline = g_leave_deadline;
    if (count >= 0 && count + restore + off <= static_cast<int>(sizeof joined)) {
        if (count > 0) memcpy(joined, last, static_cast<size_t>(count));
        memcpy(joined + count, g_restore, static_cast<size_t>(restore));
        memcpy(joined + count + restore, g_keyboard_off, static_cast<size_t>(off));
        if (bounded_write(g_fd, joined, count + restore + off, deadline) == WRITE_GONE) g_gone = 1;
    } else if (bounded_write(g_fd, last, count, deadline) == WRITE_DONE &&
               bounded_write(g_fd, g_restore, restore, deadline) == WRITE_DONE) {
        bounded_write(g_fd, g_keyboard_off, off, deadline);
    }
    g_keyboard_in_effect = 0;
    // Let the last output reach the terminal before its modes change back,
    // as long as it is taking output at all; after a hang-up (or a hang-up
    // signal) there is nothing to wait for.
    bool drained = !g_gone && output_drained(deadline);
    bool restored = way_out_put_modes(drained ? TCSADRAIN : TCSANOW, &g_original);
    g_current = nullptr;
    // The terminal is the shell's again: whatever standard output still
    // owes goes now, while a closed pipe is still no signal, and a reader
    // that takes nothing costs only this time.
    write_standard_output(out, out_count, way_out_now_ms() + LEAVE_WAIT_MS, nullptr);
    // The handlers go: they count on writes that do not block. A
    // hang-up that came meanwhile reaches the hang-up's handler, which
    // stays, once the signals are let through.
    if (give_back_handlers) give_back_handlers();
    if (fcntl(g_fd, F_SETFL, g_fd_flags) != 0 && fcntl(g_fd, F_SETFL, g_fd_flags) != 0) {
        // Twice refused: the descriptor keeps O_NONBLOCK, and the terminal's
        // modes, which the shell needs, are back all the same.
    }
    way_out_close_wake();
    g_restore_length = 0;
    g_keyboard_off_length = 0;
    g_leave_deadline = -1;
    g_fd = -1;
    if (!restored) {
        g_gone = 1;
        way_out_say_modes_lost();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
