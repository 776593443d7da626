// The terminal device: open, size, input modes, raw
// bytes in and out, and putting the terminal back as it was found.
#pragma once

enum device_read_result {
    DEVICE_TIMEOUT = 0,   // nothing arrived in time (or a resize woke the wait)
    DEVICE_FAILED = -1,   // this read failed; the terminal may still be there
    DEVICE_GONE = -2,     // hang-up, end of file or EIO: the terminal is gone
};

// Takes `fd` (a terminal) as the device: saves its modes, turns echo off for
// the whole run and installs the signal handlers that restore it (signals
// ignored at start stay ignored).
bool device_open(int fd);
// Before the terminal `fd` is touched: while this process is a background
// job of that terminal, has job control stop it until it is continued in the
// foreground. False when it is in the background and cannot be stopped.
bool device_wait_foreground(int fd);
// The way out begins: from now on writes, and the wait for the terminal to
// send them, give up after a short time, so a terminal that takes no output
// cannot hold the program.
void device_start_leaving();
// True once the way out has begun.
bool device_leaving();
// Sends `last` (count bytes) and the restore bytes, restores the saved
// modes and the signal dispositions; within the way out's time. After a
// terminal sent key records it also waits, within that time, for the answer
// to a position question sent behind the keyboard's `off`, and drops what
// came before it: the key-up records of the key that ended the run.
void device_close(const char *last, int count);
// The terminal has sent a console key record (win32_keys.h).
void device_note_key_records();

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
