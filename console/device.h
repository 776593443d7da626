// The terminal device itself, kept thin: open, size, input modes, raw
// bytes in and out, and putting the terminal back as it was found.
#pragma once

enum device_read_result {
    DEVICE_TIMEOUT = 0,   // nothing arrived in time (or a resize or resume woke the wait)
    DEVICE_FAILED = -1,   // this read failed; the terminal may still be there
    DEVICE_GONE = -2,     // hang-up, end of file or EIO: the terminal is gone
};

// Takes `fd` (a terminal) as the device: saves its modes, turns echo off for
// the whole run and installs the signal handlers that restore it.
bool device_open(int fd);
// Restores the saved modes and the signal dispositions.
void device_close();

bool device_size(int *columns, int *rows);
// Keys only: no signals from Ctrl+C, Ctrl+Z, Ctrl+\ while reading.
bool device_enter_raw();
bool device_leave_raw();
// Output processing turns a line feed into CR LF.
bool device_onlcr();

// Reads what is there, waiting at most `timeout_ms` (-1: no limit). Returns
// the byte count, or a device_read_result.
int device_read(unsigned char *buffer, int size, int timeout_ms);
bool device_write(const char *bytes, int count);
bool device_gone();

// A resize since the last call.
bool device_take_resize();
// A resume (SIGCONT) since the last call.
bool device_take_continue();
// The Linux virtual console, whose bell has a settable pitch and length.
bool device_is_linux_console();
// `fd` writes to this very terminal.
bool device_same_terminal(int fd);

// Bytes sent when the process is ended by a signal, to undo colours and
// the bell settings (at most 63 bytes).
void device_set_restore_bytes(const char *bytes, int count);

long device_now_ms();
