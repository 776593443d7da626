// What a cell shows for the bytes the writer places: never a terminal
// control, whatever the bytes are. Pure, given the C library's locale
// (character widths come from it).
#pragma once

struct glyph {
    int length;       // bytes of the text this glyph stands for
    int width;        // cells it covers: 1 or 2, or 0 to join the cell before
    int byte_count;   // bytes to send to the terminal
    char bytes[8];
};

// The glyph for the text at `text` (at least one byte). With `utf8` unset the
// terminal is taken to show only ASCII. `may_join` says whether a combining
// mark may join the cell written just before.
glyph render_glyph(const unsigned char *text, int count, bool utf8, bool may_join);

// The code page 437 picture of a byte, as a Unicode code point.
unsigned cp437_code_point(unsigned char byte);
