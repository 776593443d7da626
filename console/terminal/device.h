// The terminal device: its descriptor and modes, reads and writes that a
// hang-up, a signal or a deadline can end (a pipe wakes a waiting read), the
// bytes every way out sends and the modes it puts back, and what the
// terminal is (its size, the Linux console, the same terminal as another
// descriptor). Its signal handlers and job control are in signals.h.
#pragma once

#include "console/terminal/signals.h"

enum device_read_result {
    DEVICE_TIMEOUT = 0,   // nothing arrived in time (or a resize woke the wait)
    DEVICE_FAILED = -1,   // this read failed; the terminal may still be there
    DEVICE_GONE = -2,     // hang-up, end of file or EIO: the terminal is gone
};

// Takes `fd` (a terminal) as the device: saves its modes, installs the
// signal handlers that restore them (signals ignored at start stay ignored)
// and then turns echo off for the whole run. False, with the terminal as it
// was, when it cannot (device_start_failure() tells why).
bool device_open(int fd);

// Why device_wait_foreground or device_open said no.
enum device_start_result {
    DEVICE_NOT_A_TERMINAL,   // no terminal, or one that refuses the editor's modes
    DEVICE_IN_BACKGROUND,    // a background job that job control cannot stop
    DEVICE_NO_RESOURCES,     // a descriptor or flag the device needs was refused; errno says why
    DEVICE_NO_HANDLERS,      // a signal handler the way out counts on could not be installed
};
device_start_result device_start_failure();
// The way out begins: from now on writes, and the wait for the terminal to
// send them, give up after a short time, so a terminal that takes no output
// cannot hold the program.
void device_start_leaving();
// True once the way out has begun.
bool device_leaving();
// Sends `last` (count bytes), the restore bytes and the keyboard's `off`,
// restores the saved modes and the signal dispositions; within the way
// out's time. It reads nothing. Modes that cannot be put back by any means
// are said on standard error, and the terminal then counts as gone.
void device_close(const char *last, int count);

bool device_size(int *columns, int *rows);
// Keys only: no signals from Ctrl+C, Ctrl+Z, Ctrl+\ while reading.
bool device_enter_raw();
bool device_leave_raw();
// The terminal's output processing turns a line feed into CR LF.
bool device_newline_returns();

// Reads what is there, waiting at most `timeout_ms` (-1: no limit). Returns
// the byte count, or a device_read_result.
int device_read(unsigned char *buffer, int size, int timeout_ms);
bool device_write(const char *bytes, int count);
// The terminal hung up, reached end of file or failed with EIO, or its
// modes could not be put back; it stays so after device_close.
bool device_gone();

// A resize since the last call.
bool device_take_resize();
// A stop and continue since the last call: the terminal was handed back in
// its own colours and modes, and its cursor may be anywhere. A read waiting
// at the time returns DEVICE_TIMEOUT.
bool device_take_resume();
// The Linux virtual console, whose bell has a settable pitch and length.
bool device_is_linux_console();
// `fd` writes to this very terminal.
bool device_same_terminal(int fd);

// Bytes that undo what the program changed in the terminal (colours, bell
// settings): sent on every way out, at device_close, when a signal ends the
// process and when it is stopped (at most RESTORE_BYTES_MAX bytes).
constexpr int RESTORE_BYTES_MAX = 63;
void device_set_restore_bytes(const char *bytes, int count);

// The keyboard as the program wants it while it runs: `on` puts its modes
// on the terminal and `off` takes exactly those off (each at most
// RESTORE_BYTES_MAX bytes). Whenever the modes are not in effect (at first,
// and after a stop took them off) the next write sends `on` ahead of its
// bytes; every stop and way out sends `off` after the restore bytes while
// they are. An uncaught stop (SIGSTOP) or a continue alone changes nothing,
// and the way out never puts them on.
void device_set_keyboard(const char *on, int on_count, const char *off, int off_count);

long device_now_ms();
