// The least bytes a screen needs, from the finished screen in libvterm.
#include "least_bytes.h"

#include "bench.h"

#include <algorithm>

namespace bench {

namespace {

struct cell_look {
    bool blank;
    int fg;   // -1: the terminal's own colour
    int bg;
    int bytes;
};

// A direct colour counts as a change of its own.
int colour_of(int colour) { return colour == term::RGB_COLOUR ? 1000 : colour; }

// Rows and columns from 0, as the measure counts them.
cell_look look_at(const term::screen &sc, int row, int col)
{
    term::cell_info c = term::cell(sc, col + 1, row + 1);
    // The right half of a wide glyph is not blank and adds no bytes.
    return {c.text == " ", colour_of(c.fg), colour_of(c.bg), static_cast<int>(c.text.size())};
}

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

int colour_part_length(int colour, bool fg)
{
    if (colour < 0) return 2;             // 39 / 49
    if (colour < 8) return 2;             // 3x / 4x
    if (colour < 16) return fg ? 2 : 3;   // 9x / 10x
    return 5 + digits(colour);            // 38;5;n
}

// The shortest SGR that takes the terminal from one pair of colours to
// another: only the parts that change, or a plain reset.
int sgr_length(int fg_from, int bg_from, int fg_to, int bg_to)
{
    if (fg_from == fg_to && bg_from == bg_to) return 0;
    if (fg_to < 0 && bg_to < 0) return 3;   // ESC [ m
    int parts = 0, length = 3;
    if (fg_from != fg_to) {
        length += colour_part_length(fg_to, true);
        parts++;
    }
    if (bg_from != bg_to) {
        length += colour_part_length(bg_to, false);
        parts++;
    }
    return length + parts - 1;
}

}   // namespace

std::string screen_cells(const term::screen &sc)
{
    std::string out;
    for (int r = 1; r <= ROWS; r++)
        for (int c = 1; c <= COLS; c++) {
            term::cell_info cell = term::cell(sc, c, r);
            // A blank's foreground cannot be seen, and a terminal without
            // bce gets its blanks as spaces in whatever foreground is set.
            bool blank = cell.text == " ";
            out += strf("%zu:%s%d/%d;", cell.text.size(), cell.text.c_str(), blank ? 0 : colour_of(cell.fg),
                        colour_of(cell.bg));
        }
    term::position p = term::cursor(sc);
    return out + strf("cursor %d,%d", p.col, p.row);
}

// What the screen needs at least: an erase in the background most of it
// shows, then per row one cursor move to its first marked cell, the cells
// up to its last marked one, and the shortest colour change wherever the
// colours change; plus the position questions that were asked (at most one)
// and the keyboard requests made (`requests` bytes).
void measure_screen(const term::screen &sc, int questions, int requests, int *nonblank, int *needed)
{
    int bg_count[1002] = {};
    int blank_bg = -1;
    int best = -1;
    for (int r = 0; r < ROWS; r++)
        for (int c = 0; c < COLS; c++) {
            cell_look l = look_at(sc, r, c);
            if (!l.blank) continue;
            int slot = l.bg < 0 ? 1001 : std::min(l.bg, 1000);
            if (++bg_count[slot] > best) {
                best = bg_count[slot];
                blank_bg = l.bg;
            }
        }
    int fg = -1, bg = -1;
    int bytes = sgr_length(fg, bg, fg, blank_bg) + 4;   // then ESC [ 2 J
    bg = blank_bg;
    int shown = 0;
    for (int r = 0; r < ROWS; r++) {
        int first = -1, last = -1;
        for (int c = 0; c < COLS; c++) {
            cell_look l = look_at(sc, r, c);
            if (!l.blank || l.bg != blank_bg) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        bytes += first == 0 ? 3 + digits(r + 1) : 4 + digits(r + 1) + digits(first + 1);
        for (int c = first; c <= last; c++) {
            cell_look l = look_at(sc, r, c);
            int want_fg = l.blank ? fg : l.fg;   // a blank shows no foreground
            bytes += sgr_length(fg, bg, want_fg, l.bg);
            fg = want_fg;
            bg = l.bg;
            bytes += l.blank ? 1 : l.bytes;   // an erased cell inside the span is sent as a space
            if (!l.blank && l.bytes > 0) shown++;
        }
    }
    bytes += 4 * std::min(questions, 1) + requests;
    *nonblank = shown;
    *needed = bytes;
}

}   // namespace bench
