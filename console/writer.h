// The screen writer's rules, shared by every platform's screen: bell,
// backspace, line feed, carriage return, wrapping at the right edge,
// scrolling at the bottom, and cells sent in runs. Pure: the platform's
// sink does the drawing.
#pragma once

#include <cstdarg>

// One cell's worth of text as the platform draws it.
struct glyph {
    int length;       // bytes of the text this glyph stands for
    int width;        // cells it covers: 1 or 2, or 0 to join the cell before
    int byte_count;   // bytes to send to the terminal
    char bytes[8];
};

// Light grey on black: the attribute a screen starts in when its console
// cannot report its own (a terminal's own colours are taken to be these).
constexpr unsigned char CONSOLE_ATTRIBUTE = 0x07;

// Cells go to the sink in runs of at most this many.
constexpr int WRITER_RUN = 80;

struct writer_sink {
    void *context;
    // The next cell of `text` (at least one byte): how many bytes it takes,
    // how many cells it covers (1, 2, or 0 to join the cell before when
    // `may_join` is set) and what to send for it.
    glyph (*measure)(void *context, const unsigned char *text, int count, bool may_join);
    // Cells on one row from `column` on, left to right (a cell of width 0
    // joins the one before it).
    void (*put_cells)(void *context, int column, int row, const glyph *cells, int count);
    void (*bell)(void *context);
    // The whole window up one row; the new bottom row blank in the attribute.
    void (*scroll_up)(void *context);
};

// Where the writer stands; `may_join` says the last thing written was a
// cell that a following combining mark may join.
struct writer_state {
    int column;
    int row;
    bool may_join;
};

// Writes `text` at `state`'s cursor in a window of `width` x `height` cells
// and returns where the cursor ends. Every pending run reaches the sink
// before a bell or a scroll, and before the call returns.
writer_state write_cells(const writer_sink *sink, int width, int height, writer_state state,
                         const unsigned char *text, int count);

// set_text_color's rule: the background stays, the foreground and bit 7
// (a bright background) come from `color`.
unsigned char apply_text_color(unsigned char attribute, int color);

// Formats as vprintf does and hands the whole text to `sink` in one piece;
// returns the length, or a negative value when the format fails.
int format_text(void (*sink)(const char *text, int count), const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The screens are laid out for 80 x 25: a smaller screen gets a message and
// a wait until it grows or the user leaves.
constexpr int MIN_COLUMNS = 80;
constexpr int MIN_ROWS = 25;

bool screen_fits(int columns, int rows);

// The keys that leave the wait: q, Q, Esc and Ctrl+C.
bool leaves_small_screen(int code);

// Whether a screen too small may still grow while the editor waits: one
// that never learns a new size (Wine's console on a Unix terminal) can
// only be left and started again.
enum small_screen_growth {
    SCREEN_MAY_GROW,
    SCREEN_STAYS,
};

// The message for a screen of `columns` x `rows`, its lines ended by CR LF,
// into `text` as snprintf writes it; returns its length.
int format_small_screen(char *text, int size, int columns, int rows, small_screen_growth growth);
