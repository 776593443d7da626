// The real editor (its own main, flow and terminal layer) with some system
// calls wrapped at link time (-Wl,--wrap), so that a test can make one of
// them fail as the system would. The fault comes from the environment:
//
//   K3_FAULT=restore_once K3_FAULT_ERRNO=5 k3edit_failing_calls
//
// K3_FAULT_ERRNO is the errno the call fails with, and K3_FAULT_SIGNAL the
// signal whose handler a sigaction fault hits. Without K3_FAULT every call
// is the system's own. The wrappers are safe in a signal handler: the
// terminal layer calls tcsetattr from its handlers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

enum fault_kind {
    NO_FAULT,
    RESTORE_ONCE,            // the first tcsetattr that turns echo back on fails
    RESTORE_ON_DESCRIPTOR,   // every such call on the editor's own descriptor fails
    RESTORE_ALWAYS,          // every such call fails, on any descriptor
    HANGUP_AT_RESTORE,       // a SIGHUP comes just before the first such call
    HANGUP_AT_CLOSE,         // a SIGHUP comes just before the terminal's descriptor is closed
    SIGACTION_SET,           // the first sigaction that sets the signal's action fails
    SIGACTION_QUERY,         // the first sigaction that only reads it fails
    PIPE,                    // every pipe and pipe2 fails
    TERMINAL_FLAGS,          // the first fcntl on a terminal fails
    PIPE_NONBLOCK,           // every fcntl that sets O_NONBLOCK on a pipe fails
    TTY_OPEN,                // every open of a terminal fails
    SAVES_OPEN,              // every open of the folder "saves" (that spelling only) fails
    LOOKUP_HANGS,            // the terminfo lookup stops the process, then never returns
    STDOUT_WRITE_ONCE,       // the first write that carries the prompt to the terminal fails
    STOP_AT_STDOUT,          // a SIGTSTP comes just before the write that carries the prompt
};

struct fault_setting {
    const char *name;
    fault_kind kind;
};

constexpr fault_setting KINDS[] = {
    {"restore_once", RESTORE_ONCE},
    {"restore_on_descriptor", RESTORE_ON_DESCRIPTOR},
    {"restore_always", RESTORE_ALWAYS},
    {"hangup_at_restore", HANGUP_AT_RESTORE},
    {"hangup_at_close", HANGUP_AT_CLOSE},
    {"sigaction_set", SIGACTION_SET},
    {"sigaction_query", SIGACTION_QUERY},
    {"pipe", PIPE},
    {"terminal_flags", TERMINAL_FLAGS},
    {"pipe_nonblock", PIPE_NONBLOCK},
    {"tty_open", TTY_OPEN},
    {"saves_open", SAVES_OPEN},
    {"lookup_hangs", LOOKUP_HANGS},
    {"stdout_write_once", STDOUT_WRITE_ONCE},
    {"stop_at_stdout", STOP_AT_STDOUT},
};

struct fault {
    fault_kind kind = NO_FAULT;
    int error = EIO;
    int sig = 0;
};

fault read_fault()
{
    fault f;
    const char *name = getenv("K3_FAULT");
    if (name == nullptr) return f;
    for (const fault_setting &k : KINDS)
        if (strcmp(k.name, name) == 0) f.kind = k.kind;
    if (f.kind == NO_FAULT) abort();   // a test asked for a fault that does not exist
    if (const char *e = getenv("K3_FAULT_ERRNO")) f.error = atoi(e);
    if (const char *s = getenv("K3_FAULT_SIGNAL")) f.sig = atoi(s);
    return f;
}

// Read before main, so that no handler reads the environment.
const fault FAULT = read_fault();
volatile sig_atomic_t g_fired = 0;       // a once-only fault has struck
volatile sig_atomic_t g_first_fd = -1;   // the descriptor of the first tcsetattr

bool fire_once()
{
    if (g_fired) return false;
    g_fired = 1;
    return true;
}

bool is_terminal(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd);
}

bool is_pipe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

int fail_with(int error)
{
    errno = error;
    return -1;
}

}   // namespace

extern "C" {

int __real_tcsetattr(int fd, int how, const struct termios *t);
int __real_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
int __real_pipe(int fds[2]);
int __real_pipe2(int fds[2], int flags);
int __real_fcntl(int fd, int cmd, ...);
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
ssize_t __real_write(int fd, const void *bytes, size_t count);
ssize_t __real_writev(int fd, const struct iovec *parts, int count);
int __real_setupterm(const char *term, int fd, int *status);

int __wrap_tcsetattr(int fd, int how, const struct termios *t)
{
    if (g_first_fd < 0) g_first_fd = fd;
    // Only the modes as found have echo on: this call puts them back.
    bool restore = t != nullptr && (t->c_lflag & ECHO);
    if (restore) {
        switch (FAULT.kind) {
        case RESTORE_ONCE:
            if (fire_once()) return fail_with(FAULT.error);
            break;
        case RESTORE_ON_DESCRIPTOR:
            if (fd == g_first_fd) return fail_with(FAULT.error);
            break;
        case RESTORE_ALWAYS: return fail_with(FAULT.error);
        case HANGUP_AT_RESTORE:
            if (fire_once()) kill(getpid(), SIGHUP);
            break;
        default: break;
        }
    }
    return __real_tcsetattr(fd, how, t);
}

int __wrap_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (sig == FAULT.sig) {
        if (FAULT.kind == SIGACTION_SET && act != nullptr && fire_once()) return fail_with(FAULT.error);
        if (FAULT.kind == SIGACTION_QUERY && act == nullptr && fire_once()) return fail_with(FAULT.error);
    }
    return __real_sigaction(sig, act, old);
}

int __wrap_pipe(int fds[2])
{
    if (FAULT.kind == PIPE) return fail_with(FAULT.error);
    return __real_pipe(fds);
}

int __wrap_pipe2(int fds[2], int flags)
{
    if (FAULT.kind == PIPE) return fail_with(FAULT.error);
    return __real_pipe2(fds, flags);
}

int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (FAULT.kind == TERMINAL_FLAGS && (cmd == F_GETFL || cmd == F_SETFL) && is_terminal(fd) && fire_once())
        return fail_with(FAULT.error);
    if (FAULT.kind == PIPE_NONBLOCK && cmd == F_SETFL && (arg & O_NONBLOCK) && is_pipe(fd))
        return fail_with(FAULT.error);
    return __real_fcntl(fd, cmd, arg);
}

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    struct stat st;
    if (FAULT.kind == TTY_OPEN && stat(path, &st) == 0 && S_ISCHR(st.st_mode) &&
        strncmp(path, "/dev/null", 9) != 0)
        return fail_with(FAULT.error);
    if (FAULT.kind == SAVES_OPEN && strcmp(path, "saves") == 0) return fail_with(FAULT.error);
    return __real_open(path, flags, mode);
}

// The prompt leaves with the screen, in the terminal's one write; a fault
// "at standard output" strikes that write.
bool carries_prompt(int fd, const void *bytes, size_t count)
{
    static const char PROMPT_START[] = "Enter number";
    return is_terminal(fd) && memmem(bytes, count, PROMPT_START, sizeof PROMPT_START - 1) != nullptr;
}

// EINTR or EAGAIN, or a stop, at the write that carries the prompt.
bool stdout_fault(int fd, const void *bytes, size_t count, ssize_t *result)
{
    if (!carries_prompt(fd, bytes, count)) return false;
    if (FAULT.kind == STDOUT_WRITE_ONCE && fire_once()) {
        *result = fail_with(FAULT.error);
        return true;
    }
    if (FAULT.kind == STOP_AT_STDOUT && fire_once()) kill(getpid(), SIGTSTP);
    return false;
}

ssize_t __wrap_write(int fd, const void *bytes, size_t count)
{
    ssize_t result = 0;
    if (stdout_fault(fd, bytes, count, &result)) return result;
    return __real_write(fd, bytes, count);
}

ssize_t __wrap_writev(int fd, const struct iovec *parts, int count)
{
    for (int i = 0; i < count; i++) {
        ssize_t result = 0;
        if (stdout_fault(fd, parts[i].iov_base, parts[i].iov_len, &result)) return result;
    }
    return __real_writev(fd, parts, count);
}

// As an open of a FIFO in the entry's place would: the stop tells the test
// that the lookup has begun.
int __wrap_setupterm(const char *term, int fd, int *status)
{
    if (FAULT.kind == LOOKUP_HANGS) {
        kill(getpid(), SIGSTOP);
        for (;;) pause();
    }
    return __real_setupterm(term, fd, status);
}

int __wrap_close(int fd)
{
    if (FAULT.kind == HANGUP_AT_CLOSE && is_terminal(fd) && fire_once()) kill(getpid(), SIGHUP);
    return __real_close(fd);
}

}   // extern "C"
