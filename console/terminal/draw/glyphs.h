// What a cell shows for the bytes the writer places: never a terminal
// control, whatever the bytes are. Pure, given the C library's locale
// (character widths come from it).
#pragma once

#include "console/writer.h"

// The glyph for the text at `text` (at least one byte). With `utf8` unset the
// terminal is taken to show only ASCII. `may_join` says whether a combining
// mark may join the cell written just before.
glyph render_glyph(const unsigned char *text, int count, bool utf8, bool may_join);

// The code page 437 picture of a byte, as a Unicode code point.
unsigned cp437_code_point(unsigned char byte);
