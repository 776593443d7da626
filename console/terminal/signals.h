// The terminal's signal handlers and job control: signals that end
// the process put the terminal back first, a stop hands it back and a
// continue takes it again, a hang-up and a resize wake the tty's wait,
// and a start in the background waits, stopped, for the foreground.
#pragma once

// Installs every handler, keeping what was there (signals ignored at start
// stay ignored, as under nohup). False when one cannot be installed or the
// one there cannot be read; every handler is then given back, and the way
// out could not be trusted, so the terminal must not be touched.
bool signals_take();
// Gives back what signals_take installed. The hang-up's handler stays: a
// hang-up after the way out still counts as a lost terminal and never ends
// the program by the signal's default.
void signals_give_back();

enum foreground_wait {
    FOREGROUND_READY,         // in the foreground, or no job control decides
    FOREGROUND_NEVER,         // a background job that job control cannot stop, or no continue came
    FOREGROUND_NO_HANDLERS,   // the handler that sees the continue could not be installed
};

// Before the terminal `fd` is touched: while this process is a background
// job of that terminal, has job control stop it until it is continued in the
// foreground.
foreground_wait signals_wait_foreground(int fd);
