#include "console/terminal/signals.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "console/terminal/way_out.h"

namespace {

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

void on_ending_signal(int sig)
{
    if (!way_out_put_back()) way_out_say_modes_lost();
    // SA_RESETHAND put the default back; SA_NODEFER lets it act at once.
    raise(sig);
}

void on_hangup(int)
{
    way_out_mark_gone();
    way_out_wake();
}

void on_resize(int)
{
    way_out_mark_resized();
    way_out_wake();
}

bool set_handler(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) == 0;
}

void on_stop(int);

// Stops as SIGTSTP's default would, so the shell reports the job as
// stopped from the terminal. Where the default cannot be put in place for a
// moment, SIGSTOP stops it all the same.
void stop_here()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    if (!set_handler(SIGTSTP, SIG_DFL, 0)) {
        raise(SIGSTOP);
        return;
    }
    if (sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0)
        raise(SIGTSTP);
    else
        raise(SIGSTOP);
    // Continued. Without the handler, a later stop would leave the terminal
    // raw: the run ends instead, as on a lost terminal.
    if (!set_handler(SIGTSTP, on_stop, 0) && !set_handler(SIGTSTP, on_stop, 0)) way_out_mark_gone();
}

void on_stop(int)
{
    int saved = errno;
    if (!way_out_put_back()) {
        // Stopped now, the shell would be left with the editor's modes. The
        // run ends instead, and its way out tries once more.
        way_out_mark_gone();
        way_out_wake();
        errno = saved;
        return;
    }
    stop_here();
    // Continued: take the terminal back in the mode it was in; the screen
    // learns that the terminal shows its own colours again.
    way_out_take_back();
    way_out_mark_resumed();
    way_out_wake();
    errno = saved;
}

void on_continue(int)
{
    int saved = errno;
    way_out_take_back();
    way_out_mark_resumed();   // a shell may have drawn over the screen meanwhile
    way_out_wake();
    errno = saved;
}

// Installs `handler` for `sig`, keeping what was there for the way out. A
// signal ignored at start stays ignored when `keep_ignored` (as under
// nohup): it must not start ending the program. False when the handler
// there cannot be read or this one cannot be installed.
bool take_signal(int sig, void (*handler)(int), int flags, bool keep_ignored)
{
    // Two names for one number (SIGIO and SIGPOLL, say) are taken once.
    if (g_taken[sig]) return true;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return false;
    if (keep_ignored && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return true;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &g_previous[sig]) != 0) return false;
    g_taken[sig] = true;
    return true;
}

bool take_all()
{
    for (int sig : ENDING_SIGNALS)
        if (!take_signal(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER, true)) return false;
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        if (!take_signal(sig, on_ending_signal, SA_RESETHAND | SA_NODEFER, true)) return false;
#endif
    // A failed write, not a killed editor in a silent terminal.
    return take_signal(SIGHUP, on_hangup, 0, true) && take_signal(SIGTSTP, on_stop, 0, true) &&
           take_signal(SIGWINCH, on_resize, 0, false) &&
           take_signal(SIGCONT, on_continue, SA_RESTART, false) && take_signal(SIGXFSZ, SIG_IGN, 0, false) &&
           take_signal(SIGPIPE, SIG_IGN, 0, false);
}

void give_back(bool keep_hangup)
{
    for (int sig = 1; sig < NSIG; sig++) {
        if (!g_taken[sig]) continue;
        // The next start finds the hang-up's handler there and keeps it.
        g_taken[sig] = false;
        if (keep_hangup && sig == SIGHUP) continue;
        // Failing, it leaves this process's own handler, which does no harm
        // once the terminal is given back.
        sigaction(sig, &g_previous[sig], nullptr);
    }
}

// Set when a SIGCONT arrives while waiting to be brought to the foreground.
volatile sig_atomic_t g_continued = 0;

void on_continued_waiting(int) { g_continued = 1; }

// A stop signal can stop this process only when it is neither ignored nor
// blocked (an ignored SIGTTIN also lets the terminal's input through).
foreground_wait can_stop_for_terminal()
{
    struct sigaction sa {};
    sigset_t mask;
    if (sigaction(SIGTTIN, nullptr, &sa) != 0 || sigprocmask(SIG_BLOCK, nullptr, &mask) != 0)
        return FOREGROUND_NO_HANDLERS;
    if (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) return FOREGROUND_NEVER;
    return sigismember(&mask, SIGTTIN) ? FOREGROUND_NEVER : FOREGROUND_READY;
}

}   // namespace

bool signals_take()
{
    if (take_all()) return true;
    give_back(false);
    return false;
}

void signals_give_back() { give_back(true); }

foreground_wait signals_wait_foreground(int fd)
{
    for (;;) {
        // -1: not the controlling terminal (a descriptor the caller
        // opened), so no job control decides who may use it.
        pid_t foreground = tcgetpgrp(fd);
        if (foreground == -1 || foreground == getpgrp()) return FOREGROUND_READY;
        foreground_wait can_stop = can_stop_for_terminal();
        if (can_stop != FOREGROUND_READY) return can_stop;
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
        // Without the handler, a continue could not be told from none.
        if (sigaction(SIGCONT, &waiting, &previous) != 0) return FOREGROUND_NO_HANDLERS;
        bool unblocked = sigprocmask(SIG_UNBLOCK, &cont, &mask) == 0;
        if (unblocked) {
            kill(0, SIGTTIN);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
        }
        if (sigaction(SIGCONT, &previous, nullptr) != 0 || !unblocked) return FOREGROUND_NO_HANDLERS;
        // A signal sent to itself arrives before kill returns: no continue
        // means no stop, as in a group whose shell has gone.
        if (!g_continued) return FOREGROUND_NEVER;
    }
}
