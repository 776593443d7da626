// The output side of the terminal screen: what the screen draws goes into
// one buffer and out in one write between waits; the cells the window
// shows are kept for a repaint; the cursor and colours the terminal is
// known to be in are tracked so that only changes are sent.
#pragma once

#include "console/terminal/draw/encode.h"

// Everything the screen draws between two waits goes out in one write.
constexpr int OUTPUT_BUFFER_SIZE = 16384;

struct output_buffer {
    int length;
    char data[OUTPUT_BUFFER_SIZE];
};

// Adds `bytes` whole, or nothing when they do not fit.
bool output_append(output_buffer *out, const char *bytes, int count);

struct output_settings {
    int width;
    int height;
    bool utf8;            // the terminal shows UTF-8; otherwise ASCII only
    bool shares_stdout;   // standard output is this terminal
    bool linux_console;   // its bell has a settable pitch and length
    // An erase fills the cells with the current background; otherwise with
    // the terminal's own, and the screen's colours are written as spaces.
    bool erase_in_color;
};

// Before anything is drawn: nothing changed yet, so the way out restores
// only the terminal's own colours.
void output_reset();
// Begins drawing on a terminal of the given size, its cursor wherever the
// shell left it.
void output_begin(const output_settings &settings);
// The way out: the last output and the restore bytes in one write, then
// what standard output still owes.
void output_stop();
// Standard output (when it is not this terminal) owes text it could not
// take: the descriptor to watch for room during the wait for a key, or -1.
int output_stdout_watch_fd();
// It has room: as much as it takes now.
void output_stdout_retry();

void output_send(const char *bytes, int count);
void output_send_text(const char *text);
void output_flush();
// Puts the terminal's cursor where the screen's is, when that is known.
void output_place_cursor();
// Sends what is pending, with the terminal's cursor where the screen's is.
void output_sync();

// The screen's operations. The cursor is known (output_cursor_known)
// before the column or row is read and before text is written.
void output_clear(unsigned char attribute);
void output_move(int column, int row);
bool output_cursor_known();
int output_column();
int output_row();
// Text and clearing take the attribute they draw in.
void output_text(const unsigned char *text, int count, unsigned char attribute);
// Standard output's text: on this terminal it goes with the screen's bytes
// in the terminal's own colours, and is followed into the cells; elsewhere
// it is written as that output takes it, never waiting.
void output_stdout_begins();
void output_stdout_text(const char *text, int count);

// Before a wait for keys: a resize or a continue since the last one has
// the whole window drawn again; whatever is pending goes out.
void output_before_wait();
// A resize or a continue since the last wait has the window drawn again.
bool output_repaint_due();
// Back from a stop: nothing about the terminal's state is taken as known.
// True when a continue was taken.
bool output_take_resume();

// Where the terminal's cursor should be now, and where it was found.
terminal_cursor output_expected_cursor();
void output_cursor_found(int column, int row);
