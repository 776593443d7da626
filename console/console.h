// The text screen: positioned, coloured output and PC key codes on the
// terminal the program runs in. Positions are 1-based within the window.
#pragma once

enum console_start_result {
    CONSOLE_READY,         // the screens may be drawn
    CONSOLE_NO_TERMINAL,   // there is no terminal to draw on
    CONSOLE_NO_DEVICE,     // no terminal device would open; errno says why
    CONSOLE_USER_LEFT,     // the terminal was too small and the user left
    CONSOLE_LOST,          // the terminal went away while waiting to start
    CONSOLE_BACKGROUND,    // a background job that cannot wait for the foreground
    CONSOLE_NO_RESOURCES,  // the system refused a descriptor or flag the terminal needs; errno says why
    CONSOLE_NO_HANDLERS,   // a signal handler the way out counts on could not be installed
};

// Opens the controlling terminal and takes the window from its size.
console_start_result console_start();
// The same on an already open terminal; the caller keeps the descriptor.
console_start_result console_start_on(int tty_fd);
// The program's end has begun (the menu is over): from now on every write
// gives up after the way out's short time, so a terminal that takes no
// output cannot hold the end up.
void console_begin_leaving();
// Sends what is pending and leaves the terminal as it was found.
void console_stop();
// True once the terminal has hung up, reached end of file or failed with
// EIO, or its modes could not be put back (said on standard error); it
// stays true after console_stop.
bool console_terminal_lost();
// The terminal was lost because it sends back what the editor writes to it
// (a loopback or an echoing line): its input cannot be told from the screen.
bool console_terminal_echoes();

void clear_screen();
void move_cursor(int column, int row);
void set_text_color(int color);
int screen_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int cursor_column();
int cursor_row();
int read_key();   // 0 to 255, or -1 when the read fails
int read_key_echo();

// Formatted standard output that keeps its place among the screen's output.
int stdout_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The current attribute byte (foreground, background, bright background).
unsigned char text_attribute();
