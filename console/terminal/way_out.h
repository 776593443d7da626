// Every way out of the terminal, in one place: the end of the run, a signal
// that ends the process, and a stop. It holds what they all need (the bytes
// that undo the editor's changes, the keyboard's modes and whether they are
// in effect, the modes as found and the means to put them back, the one
// bounded write, the wake of a waiting read, the flags the signal handlers
// raise) and the order of the end: the terminal back first, then standard
// output within its time. Everything here is safe in a signal handler. It
// includes nothing else of the terminal's part.
#pragma once

#include <csignal>
#include <termios.h>

// How long a way out (the end of the run, a signal, a stop) waits for a
// terminal that takes no output before it goes on without it; standard
// output then gets as long again.
constexpr long LEAVE_WAIT_MS = 300;

// Bytes that undo what the program changed in the terminal (colours, bell
// settings), and each of the keyboard's two strings: at most this many.
constexpr int RESTORE_BYTES_MAX = 63;

long way_out_now_ms();

enum write_result {
    WRITE_DONE,
    WRITE_TIMED_OUT,   // the deadline came first; `written` says how far it got
    WRITE_FAILED,      // refused for good (a full disk, a closed pipe)
    WRITE_GONE,        // hang-up or EIO: the descriptor's terminal is gone
};

// The one write loop: all of `bytes` to `fd`, which does not block, waiting
// for room until `deadline` (-1: as long as the terminal is there, which a
// hang-up ends; 0: no wait at all). `written`, if given, says how many went.
write_result bounded_write(int fd, const char *bytes, int count, long deadline, int *written = nullptr);

// Standard output, when it is not the terminal: a pipe nobody reads, or
// another terminal whose output is suspended, may take nothing, so it is
// written without blocking (O_NONBLOCK on only for this call, since its
// flags are shared with whoever else holds it) and only until `deadline`
// (0: no wait). WRITE_FAILED too where it cannot be made non-blocking.
write_result write_standard_output(const char *out, int count, long deadline, int *written);

// Takes the terminal `fd` for the run: its modes as found, the name to open
// it by again (may be empty), and its descriptor's flags as found. Called
// before the first mode changes; nothing is armed before it.
void way_out_arm(int fd, const char *path, const termios &original, int fd_flags);
// The mode the run is in now, taken back after a continue.
void way_out_set_current(const termios *mode);
const termios &way_out_original();
// Puts `mode` on the terminal by every means there is: `how`, then at once,
// then through a descriptor opened anew on the same terminal.
bool way_out_put_modes(int how, const termios *mode);

// The bytes every way out sends ahead of the keyboard's `off`.
void way_out_set_restore_bytes(const char *bytes, int count);
// The keyboard's `off`, sent by every way out and stop while the modes are
// in effect.
void way_out_set_keyboard_off(const char *bytes, int count);
// The keyboard's `on` has gone out whole, or a stop took the modes off.
void way_out_set_keyboard_in_effect(bool on);
bool way_out_keyboard_in_effect();

// Ends a wait in a read: the read end of the pipe is polled with the terminal.
bool way_out_open_wake();
int way_out_wake_fd();
void way_out_wake();
void way_out_close_wake();

// Raised by the handlers and by failed calls, read and cleared by the tty.
void way_out_mark_gone();
bool way_out_gone();
void way_out_mark_resized();
bool way_out_take_resized();
void way_out_mark_resumed();
bool way_out_take_resumed();
// Every flag down, at the start of a run.
void way_out_clear_flags();

// From the end of the run on, every write gives up after the way out's time.
void way_out_start_leaving();
bool way_out_leaving();
// When the way out stops waiting for the terminal, or -1 before it began.
long way_out_deadline();

// For a signal or a stop: the restore bytes, the keyboard's `off` while its
// modes are in effect, a new line, and the modes as found. False when the
// modes could not be put back by any means.
bool way_out_put_back();
// Once continued: the mode the run was in, by any means. False when it could
// not be taken again.
bool way_out_take_back();
// Says on standard error that the shell is left with the editor's modes.
void way_out_say_modes_lost();

// The end of the run, in its order. First the terminal: `last` (the last
// output), the restore bytes and the keyboard's `off` in one write, the
// modes as found once it has sent them, then `give_back_handlers` and the
// descriptor's flags as found. Then `out` goes to standard output (not the
// terminal), within LEAVE_WAIT_MS of the terminal's being back. Modes that
// cannot be put back are said on standard error, and the terminal then
// counts as gone.
void way_out_leave(const char *last, int count, const char *out, int out_count, void (*give_back_handlers)());
