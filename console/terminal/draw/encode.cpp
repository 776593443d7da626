/*
 * Turns PC colour attributes and cursor positions into terminal escape sequences, and models how
 * the terminal's cursor moves as it prints bytes. The formatters keep no state: each writes into
 * the caller's buffer and returns the length. The motion model changes only the cursor it is
 * handed, so bytes must be fed in printing order.
 */
#include "console/terminal/draw/encode.h"

#include <cstdio>
#include <cstring>

#include "console/control_codes.h"

namespace {

// PC colour order (blue first) against the terminal's (red first).
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}   // namespace


int sgr_foreground(unsigned char attribute)
{
    // Bit 3 picks the bright range: 0x1E has foreground 14, giving 90 + 3 = 93, and background 1,
    // giving 40 + 4 = 44.
    int fg = attribute & 0x0F;
    return (fg & 8 ? 90 : 30) + ANSI_OF_PC[fg & 7];
}

int sgr_background(unsigned char attribute)
{
    return (attribute & 0x80 ? 100 : 40) + ANSI_OF_PC[(attribute >> 4) & 7];
}

int format_attribute(char *out, unsigned char attribute, bool reset)
{
    return snprintf(out, SEQUENCE_SIZE, reset ? "\033[0;%d;%dm" : "\033[%d;%dm", sgr_foreground(attribute),
                    sgr_background(attribute));
}

int format_attribute_change(char *out, unsigned char from, unsigned char to)
{
    int fg = sgr_foreground(to), bg = sgr_background(to);
    bool fg_changes = fg != sgr_foreground(from), bg_changes = bg != sgr_background(from);
    if (fg_changes && bg_changes) return format_attribute(out, to, false);
    if (fg_changes || bg_changes) return snprintf(out, SEQUENCE_SIZE, "\033[%dm", fg_changes ? fg : bg);
    // Nothing is written here, not even a NUL, so the caller must go by the length.
    return 0;
}

int format_cursor_move(char *out, int column, int row)
{
    if (column == 1 && row == 1) return snprintf(out, SEQUENCE_SIZE, "%s", CURSOR_HOME);
    if (column == 1) return snprintf(out, SEQUENCE_SIZE, "\033[%dH", row);
    return snprintf(out, SEQUENCE_SIZE, "\033[%d;%dH", row, column);
}

terminal_step advance_terminal_byte(terminal_cursor *cursor, unsigned char b, int width, int height,
                                    bool onlcr)
{
    terminal_cursor &c = *cursor;
    terminal_step step{};
    auto line_feed = [&]() {
        if (c.row < height)
            c.row++;
        else
            step.scrolled = true;
    };
    switch (b) {
    case LINE_FEED:
        line_feed();
        if (onlcr) c.column = 1;
        // A line feed after a full row moves down one row, not two, because the pending wrap is
        // dropped.
        c.wrap_pending = false;
        break;
    case CARRIAGE_RETURN:
        c.column = 1;
        c.wrap_pending = false;
        break;
    case BACKSPACE:
        if (c.column > 1) c.column--;
        c.wrap_pending = false;
        break;
    case TAB:
        // Stops are at 1, 9, 17 and so on: columns 1 to 8 all go to 9.
        c.column = ((c.column - 1) / 8 + 1) * 8 + 1;
        if (c.column > width) c.column = width;
        c.wrap_pending = false;
        break;
    default:
        // Control bytes take no cell; UTF-8 continuation bytes join the
        // character before.
        if (b >= 0x80 && b < 0xC0) step.continues = true;
        // Leaving before the wrap check keeps a character's later bytes from wrapping when it sits
        // in the last column.
        if (b < 0x20 || b == DEL || (b >= 0x80 && b < 0xC0)) break;
        if (c.wrap_pending) {
            c.column = 1;
            line_feed();
            c.wrap_pending = false;
        }
        // Recorded after any wrap, so the cell is the one in the scrolled screen.
        step.placed = true;
        step.column = c.column;
        step.row = c.row;
        if (c.column < width)
            c.column++;
        else
            c.wrap_pending = true;
        break;
    }
    return step;
}

terminal_cursor advance_terminal_cursor(terminal_cursor c, const char *text, int count, int width, int height,
                                        bool onlcr)
{
    // The cursor is a copy, so the caller's own stays as it was.
    for (int i = 0; i < count; i++)
        advance_terminal_byte(&c, static_cast<unsigned char>(text[i]), width, height, onlcr);
    return c;
}
