// What the window shows, cell by cell, kept apart from the code that sends
// it: the writer and standard output record here what they put on the
// terminal, and the encoder turns the whole window back into one string of
// bytes for a terminal that has lost it (resized, or drawn over while the
// program was stopped). Pure: no device, no globals.
#pragma once

#include "console/terminal/draw/glyphs.h"
#include "console/terminal/draw/encode.h"

// The cells kept: those of the window's first 255 columns and rows, the
// most a window whose sizes are bytes has, and far beyond where the
// screens draw.
constexpr int CELLS_MAX_SIDE = 255;
constexpr int CELL_TEXT_SIZE = 13;

struct cell {
    char text[CELL_TEXT_SIZE];   // the bytes as sent, a joined mark included
    unsigned char length;
    signed char width;   // 1, 2 for a wide glyph, 0 for its right half
    unsigned char attribute;
    bool own_colors;   // standard output's text: the terminal's own colours
};

struct cell_window {
    int width;   // the window, in which the terminal's own text moves
    int height;
    int kept_width;   // the part of it whose cells are kept
    int kept_height;
    cell cells[CELLS_MAX_SIDE * CELLS_MAX_SIDE];
};

// A window of `width` x `height` blanks in the terminal's own colours; of a
// window larger than CELLS_MAX_SIDE a side the first cells that fit are kept.
void cells_reset(cell_window *w, int width, int height);
// Every cell a blank in `attribute`, as an erase in that colour leaves it.
void cells_clear(cell_window *w, unsigned char attribute);
// The writer's glyph at column, row (1-based). A glyph of width 0 joins the
// character left of it. Writing over half of a wide glyph blanks its other
// half, as terminals do.
void cells_put(cell_window *w, int column, int row, const glyph &g, unsigned char attribute);
// Up one row; the new bottom row blank in `attribute` (or, with
// `own_colors`, in the terminal's own colours). Below the kept rows the
// model knows nothing: the row that comes up from there is taken as blank.
void cells_scroll_up(cell_window *w, unsigned char attribute, bool own_colors);
// Text the terminal prints itself (standard output), from `start`: its
// cells in the terminal's own colours, placed by the terminal's cursor
// rules. Returns where the terminal's cursor ends.
terminal_cursor cells_print(cell_window *w, terminal_cursor start, const char *text, int count, bool onlcr);

// What the terminal is left in after a repaint.
struct repaint_end {
    bool colored;   // in `attribute`, not in its own colours
    unsigned char attribute;
    bool cursor_placed;   // the cursor is at the position asked for
    int column;           // where it is
    int row;
};

// The whole window as one byte string for a terminal of `columns` x `rows`
// (only what fits, and only the kept cells): its colours reset, an erase,
// each row's cells from the first to the last that the erase does not
// already show, the fewest colour changes, and the cursor at column, row.
// Every other cell of the terminal, beyond the window or the kept cells,
// shows the background most blanks show. With `erase_in_color` the erase
// takes that background; without, the terminal erases in its own colours,
// so every other blank, out to the terminal's edges, is sent as a space.
// `emit` takes the bytes in pieces.
repaint_end cells_encode(const cell_window *w, int columns, int rows, int column, int row,
                         bool erase_in_color, void (*emit)(void *context, const char *bytes, int count),
                         void *context);
