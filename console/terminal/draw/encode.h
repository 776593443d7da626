// Pure formatters for what the screen sends to the terminal, and the
// terminal's own cursor motion for text it prints itself.
#pragma once

// Select graphic rendition with no parameter: the terminal's own colours,
// and no bold, underline or other rendition.
constexpr const char *RESET_RENDITION = "\033[m";
// Erases the whole display in the current background; the cursor stays.
constexpr const char *ERASE_DISPLAY = "\033[2J";
// The cursor to the top-left cell.
constexpr const char *CURSOR_HOME = "\033[H";

// The room a formatted sequence below needs, its terminating NUL included.
constexpr int SEQUENCE_SIZE = 16;

// The terminal's SGR colour numbers for a PC attribute: foreground 30-37 or
// 90-97, background 40-47 or, with bit 7 set, 100-107.
int sgr_foreground(unsigned char attribute);
int sgr_background(unsigned char attribute);

// Selects `attribute`; with `reset` set also clears any other rendition
// (bold, underline, ...) the terminal may have been left in. Returns the
// length written to `out` (SEQUENCE_SIZE bytes of room).
int format_attribute(char *out, unsigned char attribute, bool reset);

// Changes the terminal from `from` to `to`, naming only what differs.
int format_attribute_change(char *out, unsigned char from, unsigned char to);

// Moves the terminal's cursor (1-based). Returns the length written to
// `out` (SEQUENCE_SIZE bytes of room).
int format_cursor_move(char *out, int column, int row);

// Where the terminal's cursor ends after it prints `text` itself, starting
// at `column`, `row` in a screen of `width` x `height`: the terminal wraps
// (deferred, at the right edge), scrolls at the bottom, and with `onlcr` a
// line feed also returns to column 1. `wrap_pending` tracks a cursor parked
// past the last column.
struct terminal_cursor {
    int column;
    int row;
    bool wrap_pending;
};

terminal_cursor advance_terminal_cursor(terminal_cursor start, const char *text, int count, int width,
                                        int height, bool onlcr);

// The same rules one byte at a time, saying what the byte did to the
// screen, for a caller that keeps the terminal's cells as well.
struct terminal_step {
    bool scrolled;    // the screen went up one row (before any cell below)
    bool placed;      // the byte began a character in the cell at column, row
    bool continues;   // the byte belongs to the character placed before it
    int column;
    int row;
};

terminal_step advance_terminal_byte(terminal_cursor *cursor, unsigned char byte, int width, int height,
                                    bool onlcr);
