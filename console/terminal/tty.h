// The terminal's descriptor: its modes, reads and writes that a hang-up, a
// signal or a deadline can end (a pipe wakes a waiting read), and what the
// terminal is (its size, the Linux console, the same terminal as another
// descriptor). Every way out, and what it sends, is in way_out.h.
#pragma once

enum tty_read_result {
    TTY_TIMEOUT = 0,    // nothing arrived in time (or a resize or a continue woke the wait)
    TTY_FAILED = -1,    // this read failed; the terminal may still be there
    TTY_GONE = -2,      // hang-up, end of file or EIO: the terminal is gone
    TTY_WRITABLE = -3,  // the descriptor watched for room can take output now
};

enum tty_start_result {
    TTY_STARTED,
    TTY_NOT_A_TERMINAL,   // no terminal, or one that refuses the editor's modes
    TTY_IN_BACKGROUND,    // a background job that job control cannot stop
    TTY_NO_RESOURCES,     // a descriptor or flag the tty needs was refused; errno says why
    TTY_NO_HANDLERS,      // a signal handler the way out counts on could not be installed
};

// Before `fd` (a terminal) is touched: waits, stopped, while this process is
// a background job of it.
tty_start_result tty_wait_foreground(int fd);
// Takes `fd` as the tty: saves its modes, installs the signal handlers that
// restore them (signals ignored at start stay ignored) and then turns echo
// off for the whole run. Anything but TTY_STARTED leaves the terminal as it
// was.
tty_start_result tty_open(int fd);
// The way out begins: from now on writes, and the wait for the terminal to
// send them, give up after a short time.
void tty_start_leaving();
// Ends the run on the terminal (way_out_leave): `last` (count bytes), the
// restore bytes and the keyboard's `off`, the modes as found, then `out` to
// standard output; all within the way out's time. It reads nothing.
void tty_close(const char *last, int count, const char *out, int out_count);

bool tty_size(int *columns, int *rows);
// Keys only: no signals from Ctrl+C, Ctrl+Z, Ctrl+\ while reading.
bool tty_enter_raw();
bool tty_leave_raw();
// The terminal's output processing turns a line feed into CR LF.
bool tty_newline_returns();

// Reads what is there, waiting at most `timeout_ms` (-1: no limit). Returns
// the byte count, or a tty_read_result. With `watch_fd` >= 0 the wait also
// ends, with TTY_WRITABLE, once that descriptor can take output.
int tty_read(unsigned char *buffer, int size, int timeout_ms, int watch_fd = -1);
bool tty_write(const char *bytes, int count);
// The terminal hung up, reached end of file or failed with EIO, or its
// modes could not be put back, or it echoes what the editor writes; it stays
// so after tty_close.
bool tty_gone();
void tty_mark_gone();

// A resize since the last call.
bool tty_take_resize();
// A stop and continue since the last call: the terminal was handed back in
// its own colours and modes, and its cursor may be anywhere. A read waiting
// at the time returns TTY_TIMEOUT.
bool tty_take_resume();
// The Linux virtual console, whose bell has a settable pitch and length.
bool tty_is_linux_console();
// `fd` writes to this very terminal.
bool tty_same_terminal(int fd);

// Sent on every way out, at tty_close, when a signal ends the process and
// when it is stopped (at most RESTORE_BYTES_MAX bytes).
void tty_set_restore_bytes(const char *bytes, int count);

// The keyboard as the program wants it while it runs: `on` puts its modes
// on the terminal and `off` takes exactly those off (each at most
// RESTORE_BYTES_MAX bytes). Whenever the modes are not in effect (at first,
// and after a stop took them off) the next write sends `on` ahead of its
// bytes; every stop and way out sends `off` after the restore bytes while
// they are. An uncaught stop (SIGSTOP) or a continue alone changes nothing,
// and the way out never puts them on.
void tty_set_keyboard(const char *on, int on_count, const char *off, int off_count);

// What the keyboard learnt changes what takes its modes off.
void tty_set_keyboard_off(const char *off, int off_count);

long tty_now_ms();
