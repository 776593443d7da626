#include "console/writer.h"

#include <cstdio>
#include <cstdlib>

#include "console/control_codes.h"

namespace {

struct run {
    int column;
    int row;
    int count;   // glyphs held
    int width;   // cells they cover
    glyph cells[WRITER_RUN];
};

void send_run(const writer_sink *sink, run *r)
{
    if (r->count > 0) sink->put_cells(sink->context, r->column, r->row, r->cells, r->count);
    r->count = 0;
    r->width = 0;
}

// Adds a cell at the cursor to the run, starting a new run when the cell
// does not follow on from it.
void add_cell(const writer_sink *sink, run *r, int column, int row, const glyph &g)
{
    // A run at column 5 covering 3 cells goes on only at column 8 of the same row. A joining glyph
    // adds to count but not to width, so both are checked to keep cells from overflowing.
    bool follows = r->count > 0 && r->count < WRITER_RUN && r->row == row &&
                   r->width + g.width <= WRITER_RUN && (g.width == 0 || r->column + r->width == column);
    if (!follows) {
        send_run(sink, r);
        r->column = column;
        r->row = row;
    }
    r->cells[r->count++] = g;
    r->width += g.width;
}

void scroll_if_below(const writer_sink *sink, run *r, int height, writer_state *s)
{
    if (s->row > height) {
        // Pending cells hold row numbers from before the scroll, so they must go out first.
        send_run(sink, r);
        sink->scroll_up(sink->context);
        s->row = height;
    }
}

void place(const writer_sink *sink, run *r, int width, int height, writer_state *s, const glyph &g)
{
    if (g.width == 0) {
        add_cell(sink, r, s->column, s->row, g);
        return;
    }
    if (g.width == 2 && s->column == width) {
        // A wide character never straddles the edge: the last cell stays blank.
        glyph blank{};
        blank.length = 1;
        blank.width = 1;
        blank.byte_count = 1;
        blank.bytes[0] = ' ';
        // At column 80 of 80 the blank wraps the cursor to column 1, and the wide glyph then
        // covers 1 and 2.
        place(sink, r, width, height, s, blank);
        // The blank may have moved the row to height + 1; without this the wide glyph would land
        // below the window.
        scroll_if_below(sink, r, height, s);
    }
    add_cell(sink, r, s->column, s->row, g);
    s->column += g.width;
    s->may_join = true;
    if (s->column > width) {
        s->column = 1;
        s->row++;
        // The last cell is now on the row above the cursor, so a mark must not join it.
        s->may_join = false;
    }
}

}   // namespace

writer_state write_cells(const writer_sink *sink, int width, int height, writer_state state,
                         const unsigned char *text, int count)
{
    run r;
    r.count = 0;
    r.width = 0;
    writer_state s = state;
    int i = 0;
    while (i < count) {
        int used = 1;
        switch (text[i]) {
        case BEL:
            send_run(sink, &r);
            sink->bell(sink->context);
            s.may_join = false;
            break;
        case BACKSPACE:
            if (s.column > 1) s.column--;
            s.may_join = false;
            break;
        case LINE_FEED:
            s.row++;
            s.may_join = false;
            break;
        case CARRIAGE_RETURN:
            s.column = 1;
            s.may_join = false;
            break;
        default: {
            glyph g = sink->measure(sink->context, text + i, count - i, s.may_join);
            // At least one byte is used up, so the loop ends even when measure reports no length.
            used = g.length > 0 ? g.length : 1;
            place(sink, &r, width, height, &s, g);
            break;
        }
        }
        scroll_if_below(sink, &r, height, &s);
        i += used;
    }
    send_run(sink, &r);
    return s;
}

unsigned char apply_text_color(unsigned char attribute, int color)
{
    // Attribute 0x17 with colour 0x0E gives 0x10 | 0x0E = 0x1E.
    return static_cast<unsigned char>((attribute & 0x70) | (color & 0x8F));
}

int format_text(void (*sink)(const char *, int), const char *format, va_list args)
{
    char small[1024];
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    // n leaves out the NUL: 1023 bytes fit here, 1024 go to the heap.
    if (n >= 0 && n < static_cast<int>(sizeof small)) {
        sink(small, n);
    } else if (n >= 0) {
        char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (big) {
            vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
            sink(big, n);
            free(big);
        }
    }
    va_end(again);
    return n;
}

bool screen_fits(int columns, int rows) { return columns >= MIN_COLUMNS && rows >= MIN_ROWS; }

bool leaves_small_screen(int code) { return code == 'q' || code == 'Q' || code == ESC || code == CTRL_C; }

int format_small_screen(char *text, int size, int columns, int rows, small_screen_growth growth)
{
    const char *way = growth == SCREEN_MAY_GROW ? "Enlarge it to start, or press q to leave."
                                                : "Press q to leave, then start it in a larger terminal.";
    return snprintf(text, static_cast<size_t>(size),
                    "The editor needs at least %d columns and %d rows.\r\nThis terminal has %d columns "
                    "and %d rows.\r\n%s",
                    MIN_COLUMNS, MIN_ROWS, columns, rows, way);
}
