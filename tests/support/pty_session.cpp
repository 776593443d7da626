/*
 * Runs a program on a pseudo-terminal and plays the terminal for it: what the program writes goes
 * into an emulated screen, and the emulator's answers and typed keys go back as input. A session
 * carries all the state, and no thread runs beside the test, so bytes move only while a call here
 * pumps. After start() succeeds, the waits loop over pump(), which writes queued input, polls the
 * master, reads and reaps the child. Once the child is reaped its last output is drained and
 * output_done ends the screen waits. stop() kills what is left and may be called at any point.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// start() copies this into a list and edits the copy, so the test's own environment stays as it
// is.
extern char **environ;

namespace term {

namespace {

using clock_type = std::chrono::steady_clock;

// Rounds down, so 0.9 ms left counts as 0 and the deadline as passed. The result is never
// negative, because poll() takes a negative timeout as "wait for ever".
int ms_left(clock_type::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? int(left) : 0;
}

// The finer clock, for wait_until() steps and held answers that fall due within a millisecond.
long us_left(clock_type::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock_type::now()).count();
    return left > 0 ? long(left) : 0;
}

clock_type::time_point deadline_in(int ms) { return clock_type::now() + std::chrono::milliseconds(ms); }

// 2500000 us becomes 2 s and 500000000 ns; the remainder keeps the nanosecond field below one
// second, as ppoll() demands.
timespec as_timespec(long us) { return timespec{us / 1000000, (us % 1000000) * 1000}; }

// ppoll() without descriptors is a plain sleep. A signal may cut it short, which does no harm
// because the callers loop on a condition of their own.
void nap_us(long us)
{
    timespec t = as_timespec(us);
    ppoll(nullptr, 0, &t, nullptr);
}

// The -1 makes a second close harmless, and it is what the `master >= 0` tests elsewhere look for.
void close_fd(int &fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Collects the exit status without blocking, and once only: after the reap the kernel may give the
// pid to another process, so `reaped` also guards the later kill() calls.
void check_reap(session &s)
{
    if (s.pid <= 0 || s.reaped) return;
    int st = 0;
    // While the child runs, WNOHANG makes this return 0; an error gives -1. Both leave the session
    // untouched.
    pid_t r = wait4(s.pid, &st, WNOHANG, &s.usage);
    if (r != s.pid) return;
    s.reaped = true;
    s.status.ended = true;
    if (WIFEXITED(st)) {
        s.status.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.status.signal = WTERMSIG(st);
    }
    // The child is gone, so these are the modes it left behind.
    if (s.master >= 0 && tcgetattr(s.master, &s.final_termios) == 0) s.have_termios = true;
}

// The terminal's answers to what the child just wrote, held back as the
// options ask.
void hold_replies(session &s)
{
    std::string replies = take_replies(s.scr);
    if (replies.empty()) return;
    // The delay counts from the first answer held. Later ones join it and are released together,
    // without pushing the moment back.
    if (s.held_replies.empty()) s.release_at = deadline_in(s.reply_delay_ms);
    // before_reply goes ahead of the first answers only, since it is cleared right after.
    s.held_replies += s.before_reply + replies;
    s.before_reply.clear();
}

// Writes what it can of to_child without blocking.
void flush_to_child(session &s)
{
    // With a delay of 0 ms release_at has already passed, so answers held a moment ago go out in
    // this same call.
    if (!s.held_replies.empty() && ms_left(s.release_at) == 0) {
        s.to_child += s.held_replies;
        s.held_replies.clear();
    }
    // read_available() takes the emulator's answers straight after feeding it, so what a key press
    // leaves here is not subject to the reply delay.
    s.to_child += take_replies(s.scr);   // keys typed through the emulator
    while (!s.to_child.empty() && s.master >= 0) {
        // The terminal may accept just part of the queue; the accepted bytes are erased and the
        // rest waits for the next flush.
        ssize_t n = write(s.master, s.to_child.data(), s.to_child.size());
        if (n > 0) {
            s.to_child.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN: the child is not reading; EIO: nobody holds the terminal.
            if (n < 0 && errno != EAGAIN) s.to_child.clear();
            break;
        }
    }
}

// Reads whatever is there without blocking. Returns the bytes read; sets
// hup when no process holds the terminal open any more.
size_t read_available(session &s, bool &hup)
{
    size_t total = 0;
    char buf[4096];
    hup = false;
    // The cap is tested before each read, so a child that writes without pause cannot keep the
    // caller here. The total can pass 256 KiB by less than one buffer.
    while (s.master >= 0 && total < 256 * 1024) {
        ssize_t n = read(s.master, buf, sizeof buf);
        if (n > 0) {
            // start() zeroes the count, so the time to the first output is taken once per run.
            if (s.bytes_received == 0)
                s.first_byte_ms =
                    std::chrono::duration<double, std::milli>(clock_type::now() - s.started).count();
            s.bytes_received += size_t(n);
            total += size_t(n);
            s.output.append(buf, size_t(n));
            if (s.echoes_output) s.to_child.append(buf, size_t(n));
            // The order matters: feeding the screen produces the answers, hold_replies() collects
            // them, and the flush sends those already due before the next read.
            feed(s.scr, buf, size_t(n));
            hold_replies(s);
            flush_to_child(s);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Linux reports EIO on the master when the program's side is closed everywhere. EAGAIN
            // merely means nothing is there yet and leaves hup false.
            if (n == 0 || errno == EIO) hup = true;
            break;
        }
    }
    return total;
}

// After the child has ended: takes its last output. A grandchild may still
// hold the terminal, so this gives up after a short while.
void drain(session &s)
{
    // While reading is paused output_done stays false, so the last output can still be taken by a
    // pump after reading resumes.
    if (s.output_done || s.reading_paused) return;
    auto deadline = deadline_in(500);
    while (s.master >= 0) {
        pollfd p{s.master, POLLIN, 0};
        // 20 ms without output ends the loop, so a quiet grandchild that keeps the terminal open
        // costs no more than that.
        int r = poll(&p, 1, std::min(20, ms_left(deadline)));
        if (r <= 0) break;
        bool hup = false;
        size_t n = read_available(s, hup);
        if (hup || (n == 0 && ms_left(deadline) == 0)) break;
    }
    s.output_done = true;
}

// The flags are read first and written back with one bit added, so the others survive.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The shell side of a background job, for its "fg" (SIGUSR1).
int g_job_tty = -1;
// Globals, because a signal handler gets no other data. They are set in the forked process that
// waits for the job; in the test's own process they stay -1.
pid_t g_job = -1;

void on_foreground_request(int)
{
    // The interrupted code may be about to look at errno, as the waitpid() loops do, so it is put
    // back at the end.
    int saved = errno;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    // On a second request this process is itself in the background, where tcsetpgrp() raises
    // SIGTTOU and would stop it; blocking the signal lets the call through.
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(g_job_tty, g_job);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // The job gets the terminal before it is continued, so it wakes up already in the foreground.
    // The negative pid reaches its whole group.
    kill(-g_job, SIGCONT);
    errno = saved;
}

// Ends as the job ended, from its wait status.
void pass_on(int st)
{
    if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
    // A death by signal is repeated rather than turned into a code, so the test sees the same
    // status. A job killed by SIGTERM (15) makes this process die of SIGTERM; the exit with 128 +
    // 15 = 143 is the fallback if the signal does not end it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(WTERMSIG(st), &dfl, nullptr);
    kill(getpid(), WTERMSIG(st));
    _exit(128 + WTERMSIG(st));
}

// The orphaned job: a keeper whose parent has gone leads a group of its own
// in the background, runs the program in it, and sends its wait status back
// to this process over a pipe.
void run_orphaned(int tty, int report, char *const argv[], char *const envp[])
{
    int back[2];
    // This function returns only when the pipe or the first fork fails; the caller then reports
    // stage 5.
    if (pipe2(back, O_CLOEXEC) != 0) return;
    pid_t middle = fork();
    if (middle < 0) return;
    if (middle == 0) {
        // Taken before the fork, so the keeper can tell when its parent has gone: getppid() then
        // gives another pid.
        pid_t first_parent = getpid();
        pid_t keeper = fork();
        if (keeper != 0) _exit(0);
        while (getppid() == first_parent) nap_us(1000);
        // After the wait above, the keeper's parent is outside this session, so its new group is
        // orphaned, and the job forked next inherits it. The kernel does not stop members of such
        // a group for terminal job-control signals.
        setpgid(0, 0);
        pid_t job = fork();
        if (job == 0) {
            execvpe(argv[0], argv, envp);
            // Stage 4 is "exec" in start()'s STAGES table, followed by the errno to show.
            int msg[2] = {4, errno};
            ssize_t ignored = write(report, msg, sizeof msg);
            (void)ignored;
            _exit(127);
        }
        // Either stage 0 with the job's pid, or stage 5 with the errno of the failed fork.
        int msg[2] = {job < 0 ? 5 : 0, job < 0 ? errno : job};
        ssize_t ignored = write(report, msg, sizeof msg);
        // start() sees the end of the report only when every copy of the write end is closed; the
        // job's own copy closes on exec.
        close(report);
        for (int fd : {0, 1, 2}) close(fd);
        close(tty);
        int st = 0;
        if (job > 0)
            while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
            }
        ignored = write(back[1], &st, sizeof st);
        (void)ignored;
        _exit(0);
    }
    // With this copy left open, the read below would never end if the keeper died without writing.
    close(back[1]);
    close(report);
    for (int fd : {0, 1, 2}) close(fd);
    int st = 0;
    while (waitpid(middle, &st, 0) < 0 && errno == EINTR) {
    }
    // The middle process was waited for just to reap it; the status passed on is the job's, from
    // the pipe.
    st = 0;
    while (read(back[0], &st, sizeof st) < 0 && errno == EINTR) {
    }
    pass_on(st);
}

// In the forked child, as a shell would run a job: the program gets a
// process group of its own in the foreground, and this process waits for it
// and ends the same way. It reports the program's pid (stage 0) on `report`.
// Only async-signal-safe calls; returns only if fork fails.
void run_as_job(int tty, bool in_background, int report, char *const argv[], char *const envp[])
{
    pid_t job = fork();
    if (job < 0) return;
    if (job == 0) {
        setpgid(0, 0);
        // A background job skips tcsetpgrp(), so the foreground stays with the group of the
        // process waiting for it.
        if (in_background) {
            execvpe(argv[0], argv, envp);
            int msg[2] = {4, errno};
            ssize_t ignored = write(report, msg, sizeof msg);
            (void)ignored;
            _exit(127);
        }
        // Taking the foreground from the background needs SIGTTOU held off.
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        tcsetpgrp(tty, getpid());
        // The signal mask survives exec, so without this the program would start with SIGTTOU
        // blocked.
        sigprocmask(SIG_SETMASK, &old, nullptr);
        execvpe(argv[0], argv, envp);
        int msg[2] = {4, errno};
        ssize_t ignored = write(report, msg, sizeof msg);
        (void)ignored;
        _exit(127);
    }
    setpgid(job, job);   // either side may get there first
    if (in_background) {
        g_job_tty = tty;
        g_job = job;
        struct sigaction fg {};
        fg.sa_handler = on_foreground_request;
        fg.sa_flags = SA_RESTART;
        sigemptyset(&fg.sa_mask);
        // Installed before the job is reported below: once start() has the pid, a SIGUSR1 finds
        // the handler instead of the default action, which would end this process.
        sigaction(SIGUSR1, &fg, nullptr);
    }
    int msg[2] = {0, job};
    ssize_t ignored = write(report, msg, sizeof msg);
    (void)ignored;
    // Leaves the job's copy as the last write end, so its exec shows as the end of the report.
    close(report);
    for (int fd : {0, 1, 2}) close(fd);
    // For a background job the handler still needs the terminal for tcsetpgrp().
    if (!in_background) close(tty);
    int st = 0;
    while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
    }
    pass_on(st);
}

// The state letter in /proc/PID/stat, after the parenthesised name.
char state_of(pid_t pid)
{
    if (pid <= 0) return 0;
    std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself hold spaces and parentheses, so the last one counts. In "42 (a b) S 1"
    // it is at index 7, and the letter S at 9. A process that has gone gives an empty line and so
    // 0.
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return 0;
    return line[close_paren + 2];
}

// The terminal's program side, opened anew; -1 if it cannot be.
int open_slave(const session &s)
{
    char name[128];
    if (s.master < 0 || ptsname_r(s.master, name, sizeof name) != 0) return -1;
    // Callers close this again at once: a copy kept open would stop the master from reporting a
    // hangup. O_NOCTTY keeps it from becoming the test's own controlling terminal.
    return open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// The child's environment as "NAME=value" entries, with at most one per name that was applied.
struct env_builder {
    std::vector<std::string> vars;

    void remove(const std::string &name)
    {
        // The "=" belongs to the prefix, so removing LC leaves LC_ALL=C alone.
        std::string prefix = name + "=";
        std::erase_if(vars, [&](const std::string &v) { return v.compare(0, prefix.size(), prefix) == 0; });
    }
    // "NAME=value" replaces an earlier entry, "NAME=" sets it empty, and a bare "NAME" removes it.
    void apply(const std::string &entry)
    {
        size_t eq = entry.find('=');
        remove(entry.substr(0, eq));
        if (eq != std::string::npos) vars.push_back(entry);
    }
};

}   // namespace

// stop() reaps the child as well, so a finished test leaves no zombie of it.
session::~session() { stop(*this); }

bool start(session &s, const session_options &opt)
{
    // Ends an earlier run first, since its pid and master are about to be overwritten. This lets
    // one session be started again.
    stop(s);
    s.pid = -1;
    s.job_pid = -1;
    s.reaped = false;
    s.output_done = false;
    s.reading_paused = false;
    s.status = {};
    s.to_child.clear();
    s.held_replies.clear();
    s.reply_delay_ms = opt.reply_delay_ms;
    s.echoes_output = opt.echoes_output;
    s.before_reply = opt.before_reply;
    s.output.clear();
    s.bytes_received = 0;
    s.first_byte_ms = -1;
    s.have_termios = false;
    s.final_termios = {};
    s.usage = {};
    s.error.clear();
    if (opt.argv.empty() || opt.argv[0].empty()) {
        s.error = "no program given";
        return false;
    }
    screen_init(s.scr, opt.rows, opt.cols);
    s.scr.kitty_keyboard = opt.kitty_keyboard;
    s.scr.flags_question_restores_cursor = opt.flags_question_restores_cursor;
    s.scr.prints_unknown_u = opt.prints_unknown_u;
    s.scr.pop_and_push_restore_cursor = opt.pop_and_push_restore_cursor;
    s.scr.erase_in_own_colors = opt.erase_in_own_colors;

    env_builder env;
    for (char **e = environ; *e; e++) env.vars.push_back(*e);
    if (opt.clean_env) env.vars.clear();
    // These defaults come before the test's entries, so opt.env can override them. LC_ALL, COLUMNS
    // and LINES are removed: an inherited value could outvote LANG or contradict the size given in
    // opt.
    for (const char *d : {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL", "COLUMNS", "LINES"}) env.apply(d);
    for (const std::string &e : opt.env) env.apply(e);

    // Everything the child needs is ready before fork: it only calls
    // async-signal-safe functions before exec.
    std::vector<char *> argv, envp;
    // The arrays point into opt.argv and env.vars, which must not change from here until the fork.
    for (const std::string &a : opt.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : env.vars) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the master out of the program; with a copy in there, closing ours would
    // not hang the terminal up.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        s.error = std::string("posix_openpt: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return false;
    }
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        s.error = std::string("ptsname: ") + std::strerror(errno);
        close(master);
        return false;
    }
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        s.error = std::string("open ") + slave_name + ": " + std::strerror(errno);
        close(master);
        return false;
    }
    winsize ws{};
    ws.ws_row = (unsigned short)opt.rows;
    ws.ws_col = (unsigned short)opt.cols;
    // Set before the fork, so the program finds the right size the first time it asks.
    ioctl(slave, TIOCSWINSZ, &ws);

    // Standard error stays on the terminal whatever is redirected. The extra_ descriptors are
    // those opened here and closed again; opt.stdout_fd stays the caller's.
    int in_fd = slave, out_fd = slave;
    int extra_in = -1, extra_out = -1;
    if (opt.stdin_null) {
        extra_in = in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (!opt.stdout_path.empty()) {
        extra_out = out_fd = open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (opt.stdout_fd >= 0) {
        out_fd = opt.stdout_fd;
    }
    int report[2] = {-1, -1};
    if (in_fd < 0 || out_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        s.error = std::string("redirection: ") + std::strerror(errno);
        close_fd(extra_in);
        close_fd(extra_out);
        close(slave);
        close(master);
        return false;
    }
    const char *dir = opt.dir.empty() ? nullptr : opt.dir.c_str();

    pid_t pid = fork();
    if (pid == 0) {
        // The child: a new session whose controlling terminal is the slave.
        int stage = 0;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // Ignored signals and the mask are inherited through exec, so the test runner's settings
        // would reach the program. The call fails for SIGKILL and SIGSTOP, which cannot be changed
        // anyway.
        for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        // After the reset, which would undo it.
        for (int sig : opt.ignored_signals) sigaction(sig, &ign, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // setsid() has to come first: only a session leader without a terminal can take one with
        // TIOCSCTTY.
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) {
            stage = 1;
        } else if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(slave, 2) < 0) {
            stage = 2;
        } else if (dir && chdir(dir) != 0) {
            stage = 3;
        } else if (opt.as_job && opt.in_background && opt.orphaned) {
            run_orphaned(slave, report[1], argv.data(), envp.data());
            // Reached only when the job could not be set up, as both job functions otherwise end
            // in _exit().
            stage = 5;
        } else if (opt.as_job) {
            run_as_job(slave, opt.in_background, report[1], argv.data(), envp.data());
            stage = 5;
        } else {
            execvpe(argv[0], argv.data(), envp.data());
            stage = 4;
        }
        // errno is still that of the call that failed, as nothing ran in between.
        int msg[2] = {stage, errno};
        ssize_t ignored = write(report[1], msg, sizeof msg);
        (void)ignored;
        // _exit(), not exit(): the test's buffered output and exit handlers were copied by fork
        // and must not run twice.
        _exit(127);
    }
    // A copy left open here would keep the master from ever reporting that the program let go of
    // the terminal.
    close(slave);
    close_fd(extra_in);
    close_fd(extra_out);
    // Otherwise the reads below would wait for an end that this process itself holds off.
    close(report[1]);
    if (pid < 0) {
        s.error = std::string("fork: ") + std::strerror(errno);
        close(report[0]);
        close(master);
        return false;
    }
    s.pid = pid;
    s.master = master;
    s.started = clock_type::now();

    // The report pipe closes on exec; a message means the child failed first
    // (or, for a job, first names the job).
    int msg[2] = {0, 0};
    pollfd p{report[0], POLLIN, 0};
    ssize_t got = 0;
    if (poll(&p, 1, DEFAULT_TIMEOUT_MS) > 0) got = read(report[0], msg, sizeof msg);
    // A job sends its pid first, and the second read then tells how its exec went. With {0, 4711}
    // followed by the end of the pipe, job_pid is 4711, got is 0 and the start counts as
    // successful.
    if (got == ssize_t(sizeof msg) && msg[0] == 0) {
        s.job_pid = msg[1];
        got = 0;
        if (poll(&p, 1, DEFAULT_TIMEOUT_MS) > 0) got = read(report[0], msg, sizeof msg);
    }
    close(report[0]);
    if (got == ssize_t(sizeof msg)) {
        static const char *const STAGES[] = {"?", "setsid/TIOCSCTTY", "dup2", "chdir", "exec", "fork"};
        // {3, ENOENT} gives "chdir", the directory and "No such file or directory". A stage
        // outside 1 to 5 shows as "?" instead of reading past the table.
        s.error = std::string(STAGES[msg[0] >= 1 && msg[0] <= 5 ? msg[0] : 0]) + " " +
                  (msg[0] == 3 ? opt.dir : opt.argv[0]) + ": " + std::strerror(msg[1]);
        // stop() leaves s.error alone, so the message is still there for the caller.
        stop(s);
        return false;
    }
    // The read and write loops run until EAGAIN and would hang on a blocking master.
    set_nonblocking(s.master);
    return true;
}

namespace {

// One round of work, after which the caller tests its condition again; it may return well before
// the timeout.
size_t pump_us(session &s, long timeout_us)
{
    timeout_us = std::max(timeout_us, 0L);
    flush_to_child(s);
    if (s.master < 0 || s.reading_paused) {
        check_reap(s);
        // No descriptor can wake this wait, so it is cut into naps of 2 ms or less to notice the
        // child's end soon.
        if (!s.reaped) nap_us(std::min(timeout_us, 2000L));
        return 0;
    }
    pollfd p{s.master, POLLIN, 0};
    // Asked for only with bytes queued: a terminal with room is writable all the time and would
    // end each wait at once.
    if (!s.to_child.empty()) p.events |= POLLOUT;
    // Held answers wake the wait when they are due.
    if (!s.held_replies.empty()) timeout_us = std::min(timeout_us, us_left(s.release_at));
    timespec t = as_timespec(timeout_us);
    int r = ppoll(&p, 1, &t, nullptr);
    size_t n = 0;
    bool hup = false;
    // A hangup is read too, because the last output may still be in the terminal.
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) n = read_available(s, hup);
    flush_to_child(s);
    // Reaping comes after the read, and drain() then takes what the child wrote in between.
    check_reap(s);
    if (s.reaped) {
        drain(s);
    } else if (hup && n == 0) {
        // Nobody holds the terminal for the moment (the child may reopen it);
        // wait a little rather than spin on the hangup.
        nap_us(std::min(timeout_us, 2000L));
    }
    return n;
}

}   // namespace

// A timeout of 0 makes one round without waiting. The result counts this round's read but not what
// drain() takes after the child's end.
size_t pump(session &s, int timeout_ms) { return pump_us(s, long(timeout_ms) * 1000); }

// True means the terminal took the bytes, not that the program has read them; input_pending()
// tells that. After a timeout the rest stays queued and goes out with later pumps.
bool send(session &s, std::string_view bytes, int timeout_ms)
{
    s.to_child.append(bytes);
    auto deadline = deadline_in(timeout_ms);
    flush_to_child(s);
    while (!s.to_child.empty() && s.master >= 0 && !s.output_done) {
        if (ms_left(deadline) == 0) return false;
        // Keep reading while waiting, so a child blocked on output cannot stall us.
        pump(s, std::min(ms_left(deadline), 50));
    }
    return s.to_child.empty() && s.master >= 0 && !s.output_done;
}

bool press_key(session &s, VTermKey key, VTermModifier mod)
{
    if (!s.scr.vt) return false;
    // The emulator turns the key into bytes and keeps them among its replies, where the flush
    // inside the empty send() picks them up.
    vterm_keyboard_key(s.scr.vt, key, mod);
    return send(s, "");
}

bool type_char(session &s, uint32_t ch, VTermModifier mod)
{
    if (!s.scr.vt) return false;
    vterm_keyboard_unichar(s.scr.vt, ch, mod);
    return send(s, "");
}

// Builds the escape sequence for one key event. Code 97 with shifted 65 and modifiers 1 gives ESC
// [ 97:65;2u, as the modifier bits are sent plus one. With event 3 and no modifiers the last part
// is ;1:3, since an event needs a modifier field before it.
std::string kitty_report(const kitty_key &k)
{
    std::string mods;
    if (k.modifiers != 0 || k.event != 1) {
        mods = std::to_string(1 + k.modifiers);
        if (k.event != 1) mods.append(":").append(std::to_string(k.event));
    }
    // Keys with a letter at the end do not carry their code: final byte A gives ESC [ A, and with
    // modifiers 4 it gives ESC [ 1;5A.
    bool letter = k.final_byte != 'u' && k.final_byte != '~';
    std::string report = "\033[";
    if (letter) {
        if (!mods.empty()) report.append("1;").append(mods);
        return report + k.final_byte;
    }
    report += std::to_string(k.code);
    // A base key without a shifted one leaves the field between empty, as in 97::99, so that the
    // base keeps its place.
    if (k.shifted || k.base) report.append(":").append(k.shifted ? std::to_string(k.shifted) : "");
    if (k.base) report.append(":").append(std::to_string(k.base));
    if (!mods.empty()) report.append(";").append(mods);
    return report + k.final_byte;
}

bool send_kitty_key(session &s, const kitty_key &k)
{
    // Refuses unless the emulated terminal has the protocol and the program has switched some of
    // its flags on.
    if (!s.scr.kitty_keyboard || kitty_flags(s.scr) == 0) return false;
    return send(s, kitty_report(k));
}

bool send_kitty_key(session &s, int code, int modifiers, char final_byte)
{
    kitty_key k;
    k.code = code;
    k.modifiers = modifiers;
    k.final_byte = final_byte;
    return send_kitty_key(s, k);
}

bool wait_for(session &s, const std::function<bool(const screen &)> &pred, int timeout_ms)
{
    auto deadline = deadline_in(timeout_ms);
    for (;;) {
        // Tested before the end of the child is, so a screen that is already right passes even
        // with a timeout of 0, and so does text written just before the program ended.
        if (pred(s.scr)) return true;
        if (s.output_done || s.pid <= 0) return false;
        int left = ms_left(deadline);
        if (left == 0) return false;
        // The cap only matters when the child ends while something else keeps
        // the terminal open: output itself wakes the poll at once.
        pump(s, std::min(left, 50));
    }
}

// Unlike wait_for(), this goes on until the deadline after the child has ended, and `done` sees
// the whole session. step_us bounds the time between two checks.
bool wait_until(session &s, const std::function<bool(session &)> &done, int timeout_ms, int step_us)
{
    auto deadline = deadline_in(timeout_ms);
    // A step of 0 would make the loop spin without sleeping.
    long step = std::max(step_us, 1);
    for (;;) {
        if (done(s)) return true;
        long left = us_left(deadline);
        if (left == 0) return false;
        // Once all output is in, there is nothing to wake the wait early.
        if (s.output_done || s.pid <= 0)
            nap_us(std::min(left, step));
        else
            pump_us(s, std::min(left, step));
    }
}

bool wait_for_text(session &s, int row, std::string_view text, int timeout_ms)
{
    std::string want(text);
    return wait_for(
        s,
        [row, want](const screen &sc) {
            // Row 0 stands for the whole screen.
            return row == 0 ? screen_contains(sc, want) : row_text(sc, row).find(want) != std::string::npos;
        },
        timeout_ms);
}

// Returns once no output has come for quiet_ms, or at max_ms. With 50 and 1000, a program that
// writes every 30 ms keeps renewing the quiet time, and the call ends after 1000 ms.
void settle(session &s, int quiet_ms, int max_ms)
{
    auto deadline = deadline_in(max_ms);
    auto quiet_until = deadline_in(quiet_ms);
    while (!s.output_done && s.pid > 0) {
        int left = std::min(ms_left(deadline), ms_left(quiet_until));
        if (left == 0) return;
        if (pump(s, left) > 0) quiet_until = deadline_in(quiet_ms);
    }
}

exit_status wait_exit(session &s, int timeout_ms)
{
    auto deadline = deadline_in(timeout_ms);
    while (s.pid > 0 && !s.reaped) {
        int left = ms_left(deadline);
        if (left == 0) break;
        pump(s, std::min(left, 50));
    }
    // is_running() and others may have reaped the child without draining. If the output was
    // already taken, this does nothing.
    if (s.reaped) drain(s);
    // After a timeout `ended` is still false in this status.
    return s.status;
}

bool is_running(session &s)
{
    check_reap(s);
    return s.pid > 0 && !s.reaped;
}

exit_status hangup(session &s, int timeout_ms)
{
    if (s.master >= 0) {
        // The last output and terminal modes are taken now; once the master is closed neither can
        // be read.
        pump(s, 0);
        if (!s.reaped && tcgetattr(s.master, &s.final_termios) == 0) s.have_termios = true;
    }
    s.to_child.clear();
    // Closing the master is the hangup itself: the kernel sends SIGHUP to the session's leader,
    // and reads on the terminal end.
    close_fd(s.master);
    return wait_exit(s, timeout_ms);
}

bool send_signal(session &s, int sig)
{
    check_reap(s);
    if (s.pid <= 0 || s.reaped) return false;
    // For a job the signal goes to the program, not to the process waiting for it.
    return kill(s.job_pid > 0 ? s.job_pid : s.pid, sig) == 0;
}

// Meant for a session started with as_job and in_background but not orphaned: there s.pid has the
// SIGUSR1 handler. In another job's waiting process the signal would have its default effect and
// end it.
bool bring_to_foreground(session &s)
{
    check_reap(s);
    if (s.pid <= 0 || s.reaped || s.job_pid <= 0) return false;
    return kill(s.pid, SIGUSR1) == 0;
}

char process_state(const session &s)
{
    if (s.pid <= 0 || s.reaped) return 0;
    return state_of(s.job_pid > 0 ? s.job_pid : s.pid);
}

bool wait_stopped(session &s, bool stopped, int timeout_ms)
{
    auto deadline = deadline_in(timeout_ms);
    for (;;) {
        char st = process_state(s);
        // T is the state of a stopped process. A state of 0 means it has gone, so neither answer
        // can come any more.
        if (st != 0 && (st == 'T') == stopped) return true;
        if (st == 0 || ms_left(deadline) == 0) return false;
        pump(s, std::min(ms_left(deadline), 5));
    }
}

bool wait_idle(session &s, int quiet_ms, int timeout_ms)
{
    // Bytes written reach the program's side of the terminal a little after
    // the write, and a program between two writes may look asleep: only a
    // stretch of all of it together says the program is waiting for a key.
    auto deadline = deadline_in(timeout_ms);
    auto quiet_until = deadline_in(quiet_ms);
    for (;;) {
        check_reap(s);
        if (s.pid <= 0 || s.reaped) return false;
        // Idle needs four things at once: nothing queued here, no held answers, no unread input in
        // the terminal, and a sleeping process (S). A failed input_pending() gives -1 and so
        // counts as busy.
        bool idle = s.to_child.empty() && s.held_replies.empty() && input_pending(s) == 0 &&
                    process_state(s) == 'S';
        if (!idle) quiet_until = deadline_in(quiet_ms);
        else if (ms_left(quiet_until) == 0) return true;
        if (ms_left(deadline) == 0) return false;
        if (pump(s, std::min(ms_left(deadline), 5)) > 0) quiet_until = deadline_in(quiet_ms);
    }
}

// Works like Ctrl+S and Ctrl+Q at a keyboard: the terminal itself suspends the program's output,
// while this side could still read.
bool hold_output(session &s, bool hold)
{
    int fd = open_slave(s);
    if (fd < 0) return false;
    bool ok = tcflow(fd, hold ? TCOOFF : TCOON) == 0;
    close(fd);
    return ok;
}

// While paused, pumps still send input but read nothing, so a program that goes on writing blocks
// once the terminal's buffer is full.
void pause_reading(session &s, bool paused) { s.reading_paused = paused; }

// Bytes the program has written that were not read here yet; -1 when the master is closed or the
// question fails.
int output_pending(const session &s)
{
    int n = -1;
    if (s.master < 0 || ioctl(s.master, FIONREAD, &n) != 0) return -1;
    return n;
}

// The opposite direction: bytes sent to the program that it has not read. It has to be asked on
// the program's side, hence the short-lived descriptor.
int input_pending(const session &s)
{
    int fd = open_slave(s);
    if (fd < 0) return -1;
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0) n = -1;
    close(fd);
    return n;
}

bool resize(session &s, int rows, int cols, bool lose_cells)
{
    check_reap(s);
    if (s.master < 0 || s.pid <= 0 || s.reaped || !s.scr.vt) return false;
    // Output drawn for the old size must reach the emulator before its size changes.
    pump(s, 0);
    winsize before{};
    // The kernel sends SIGWINCH only on a real change, so the old size decides whether the signal
    // has to be sent by hand: from 24 by 80 to 24 by 80 it does.
    if (ioctl(s.master, TIOCGWINSZ, &before) != 0) return false;
    winsize ws{};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    if (ioctl(s.master, TIOCSWINSZ, &ws) != 0) return false;
    vterm_set_size(s.scr.vt, rows, cols);
    s.scr.rows = rows;
    s.scr.cols = cols;
    // Save the cursor and pen, erase in the default colours, restore.
    if (lose_cells) feed(s.scr, "\0337\033[m\033[2J\0338");
    if (before.ws_row != ws.ws_row || before.ws_col != ws.ws_col) return true;
    // As the kernel does on a change: to the terminal's foreground group.
    pid_t group = tcgetpgrp(s.master);
    // A negative pid addresses the whole group; without a foreground group the child itself gets
    // the signal.
    return kill(group > 0 ? -group : s.pid, SIGWINCH) == 0;
}

bool read_termios(const session &s, termios &t) { return s.master >= 0 && tcgetattr(s.master, &t) == 0; }

// Harmless on a session that was never started or has been stopped already.
void stop(session &s)
{
    check_reap(s);
    if (s.pid > 0 && !s.reaped) {
        // The whole process group: shells leave children of their own.
        kill(-s.pid, SIGKILL);
        if (s.job_pid > 0) kill(-s.job_pid, SIGKILL);
        if (s.job_pid > 0) kill(s.job_pid, SIGKILL);   // an orphaned job is not its group's leader
        // Also by pid, since the group does not exist until the child has called setsid().
        kill(s.pid, SIGKILL);
        int st = 0;
        while (waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
        }
        s.reaped = true;
        s.status.ended = true;
        s.status.code = -1;
        // The child may have died of another signal just before, so the wait status is asked
        // first.
        s.status.signal = WIFSIGNALED(st) ? WTERMSIG(st) : SIGKILL;
    }
    close_fd(s.master);
    s.output_done = true;
}

std::string describe(const exit_status &st)
{
    if (!st.ended) return "still running";
    if (st.signal)
        return std::string("killed by signal ") + std::to_string(st.signal) + " (" + strsignal(st.signal) +
               ")";
    return "exited with code " + std::to_string(st.code);
}

std::string describe(const session &s, bool colours)
{
    std::ostringstream out;
    out << "child " << s.pid << ": " << (s.pid <= 0 ? "not started" : describe(s.status)) << ", "
        << s.bytes_received << " bytes of output";
    if (!s.error.empty()) out << ", error: " << s.error;
    out << "\n" << dump(s.scr, colours);
    return out.str();
}

// An unset K3EDIT gives an empty path, which start() answers with "no program given" when it is
// used as argv[0].
std::string k3edit_path()
{
    const char *p = std::getenv("K3EDIT");
    return p ? p : "";
}

temp_dir::temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/k3test.XXXXXX";
    // mkdtemp() writes the chosen name over the X's in place. On failure `path` stays empty, and
    // the destructor then removes nothing.
    if (mkdtemp(tmpl.data())) path = tmpl;
}

temp_dir::~temp_dir()
{
    if (path.empty()) return;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

full_fifo::full_fifo() : path(dir.path + "/pipe")
{
    if (mkfifo(path.c_str(), 0600) != 0) return;
    // The reader must be opened first, as a non-blocking open for writing fails on a pipe without
    // one. It stays open so that the filling is kept and later writers block instead of getting
    // SIGPIPE.
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0) return;
    const std::string block(4096, 'f');
    // Ends when the pipe has no room for another block; a pipe of 65536 bytes takes 16.
    for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) filled += size_t(n);
    close(filler);
}

full_fifo::~full_fifo()
{
    if (reader >= 0) close(reader);
}

bool write_file(const std::string &path, std::string_view data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // If the open failed this writes nothing, and the result is false.
    f.write(data.data(), std::streamsize(data.size()));
    return bool(f);
}

// A file that cannot be opened gives the same empty string as an empty one. It reads to the end
// instead of asking for the size, because files under /proc report a size of 0.
std::string read_file(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return out;
}

}   // namespace term
