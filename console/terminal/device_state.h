// What the device (device.cpp) and its signal handlers (signals.cpp) share:
// the flags the handlers raise, and the device's steps a handler takes.
// Everything here is safe in a signal handler. Only those two files use it.
#pragma once

#include <csignal>

#include "console/terminal/device.h"

// Raised by the handlers, read and cleared by the device.
extern volatile sig_atomic_t g_terminal_gone;   // hang-up, end of file, EIO, or modes that cannot be put back
extern volatile sig_atomic_t g_resized;
extern volatile sig_atomic_t g_resumed;   // stopped and continued
// Why the start was refused, for device_start_failure().
extern device_start_result g_start_failure;

// Ends a wait in device_read.
void device_wake();
// For a signal or a stop: the restore bytes, the keyboard's `off` while its
// modes are in effect, a new line, and the modes as found. False when the
// modes could not be put back by any means.
bool device_put_back();
// Once continued: the modes the run was in, by any means. False when they
// could not be taken again.
bool device_take_back();
// Says on standard error that the shell is left with the editor's modes.
void device_say_modes_lost();
