#include "console/terminal/draw/cells.h"

#include <cstring>

namespace {

constexpr int OWN_BACKGROUND = -1;   // a blank in the terminal's own colours

// Positions are 1-based and unchecked, so callers test inside() or loop within the kept size. With
// 80 kept columns, column 3 of row 2 is index 80 + 2 = 82.
cell *cell_at(cell_window *w, int column, int row) { return &w->cells[(row - 1) * w->kept_width + column - 1]; }

const cell *cell_at(const cell_window *w, int column, int row)
{
    return &w->cells[(row - 1) * w->kept_width + column - 1];
}

bool inside(const cell_window *w, int column, int row)
{
    return column >= 1 && column <= w->kept_width && row >= 1 && row <= w->kept_height;
}

cell blank(unsigned char attribute, bool own_colors)
{
    cell c{};
    c.text[0] = ' ';
    c.length = 1;
    c.width = 1;
    c.attribute = attribute;
    c.own_colors = own_colors;
    return c;
}

// A space with a mark joined to it has a length above 1, so it counts as text and is still sent.
bool is_blank(const cell &c) { return c.width == 1 && c.length == 1 && c.text[0] == ' '; }

// A blank shows only its background.
int background_of(const cell &c) { return c.own_colors ? OWN_BACKGROUND : c.attribute & 0xF0; }

// Blanks the other half of a wide glyph that a new cell at column, row cuts.
void cut_wide(cell_window *w, int column, int row)
{
    cell *c = cell_at(w, column, row);
    if (c->width == 0 && column > 1) {
        cell *head = cell_at(w, column - 1, row);
        *head = blank(head->attribute, head->own_colors);
    } else if (c->width == 2 && column < w->kept_width) {
        cell *tail = cell_at(w, column + 1, row);
        *tail = blank(tail->attribute, tail->own_colors);
    }
}

void join(cell *c, const char *bytes, int count)
{
    // Bytes that do not fit are dropped as a whole, so a cell never holds part of one join.
    if (count <= 0 || c->length + count > CELL_TEXT_SIZE) return;
    memcpy(c->text + c->length, bytes, static_cast<size_t>(count));
    c->length = static_cast<unsigned char>(c->length + count);
}

void set_cell(cell_window *w, int column, int row, const char *bytes, int count, int width,
              unsigned char attribute, bool own_colors)
{
    if (!inside(w, column, row)) return;
    cut_wide(w, column, row);
    // The new right half can land on another glyph's left half: a wide glyph put at 4 over one at
    // 5-6 must also blank 6.
    if (width == 2 && column < w->kept_width) cut_wide(w, column + 1, row);
    cell c = blank(attribute, own_colors);
    c.length = 0;
    c.width = static_cast<signed char>(width);
    join(&c, bytes, count);
    *cell_at(w, column, row) = c;
    // In the last kept column a wide glyph is stored without a right half, as the next index would
    // belong to the following row.
    if (width == 2 && column < w->kept_width) {
        cell tail = blank(attribute, own_colors);
        tail.length = 0;
        tail.width = 0;
        *cell_at(w, column + 1, row) = tail;
    }
}

// The bytes go out through `emit`, and the terminal's colours are tracked
// so that each change names only what differs.
struct encoder {
    void (*emit)(void *, const char *, int);
    void *context;
    bool colored;
    unsigned char attribute;

    void send(const char *bytes, int count)
    {
        if (count > 0) emit(context, bytes, count);
    }
    void send_text(const char *text) { send(text, static_cast<int>(strlen(text))); }

    void own_colors()
    {
        if (!colored) return;
        send_text(RESET_RENDITION);
        colored = false;
    }
    void color(unsigned char to)
    {
        char seq[SEQUENCE_SIZE];
        // From the terminal's own colours there is no known attribute to compare with, so the full
        // one is sent.
        if (!colored)
            send(seq, format_attribute(seq, to, false));
        else
            send(seq, format_attribute_change(seq, attribute, to));
        colored = true;
        attribute = to;
    }
    // A blank needs only its background: the foreground stays as it is.
    void colors_for(const cell &c)
    {
        if (c.own_colors)
            own_colors();
        else if (is_blank(c) && colored)
            color(static_cast<unsigned char>((attribute & 0x0F) | (c.attribute & 0xF0)));
        else
            color(c.attribute);
    }
};

// The background most blanks show, and an attribute that has it: the erase
// draws those, so they need not be sent.
int erase_background(const cell_window *w, int columns, int rows, unsigned char *attribute)
{
    // Backgrounds are the high nibble; slot 16 is the terminal's own.
    int count[17] = {};
    // The first attribute seen for each background; its foreground comes along when that
    // background is used for the erase.
    unsigned char example[17] = {};
    for (int r = 1; r <= rows; r++)
        for (int c = 1; c <= columns; c++) {
            const cell &x = *cell_at(w, c, r);
            if (!is_blank(x)) continue;
            int slot = x.own_colors ? 16 : x.attribute >> 4;
            if (count[slot]++ == 0) example[slot] = x.attribute;
        }
    // Starting at slot 16 with a strict comparison lets the terminal's own background win ties,
    // and also a window with no blanks.
    int best = 16;
    for (int slot = 0; slot < 16; slot++)
        if (count[slot] > count[best]) best = slot;
    *attribute = example[best];
    // Same form as background_of, so the two can be compared: slot 1 becomes 0x10.
    return best == 16 ? OWN_BACKGROUND : best << 4;
}

int kept_side(int side) { return side < 0 ? 0 : side > CELLS_MAX_SIDE ? CELLS_MAX_SIDE : side; }

}   // namespace

void cells_reset(cell_window *w, int width, int height)
{
    w->width = width;
    w->height = height;
    w->kept_width = kept_side(width);
    w->kept_height = kept_side(height);
    for (int i = 0; i < w->kept_width * w->kept_height; i++) w->cells[i] = blank(CONSOLE_ATTRIBUTE, true);
}

void cells_clear(cell_window *w, unsigned char attribute)
{
    for (int i = 0; i < w->kept_width * w->kept_height; i++) w->cells[i] = blank(attribute, false);
}

void cells_put(cell_window *w, int column, int row, const glyph &g, unsigned char attribute)
{
    if (g.width != 0) {
        set_cell(w, column, row, g.bytes, g.byte_count, g.width, attribute, false);
        return;
    }
    // A mark belongs to the character before its column. With a wide glyph at 4-5 and a mark at 6,
    // column 5 has width 0, so the mark goes to 4. At column 1 there is nothing to join and it is
    // dropped.
    int target = column - 1;
    if (inside(w, target, row) && cell_at(w, target, row)->width == 0) target--;
    if (inside(w, target, row)) join(cell_at(w, target, row), g.bytes, g.byte_count);
}

void cells_scroll_up(cell_window *w, unsigned char attribute, bool own_colors)
{
    // With no rows, the count below would turn negative and become a huge size.
    if (w->kept_height < 1) return;
    int row_cells = w->kept_width;
    memmove(w->cells, w->cells + row_cells,
            sizeof(cell) * static_cast<size_t>(row_cells * (w->kept_height - 1)));
    for (int c = 1; c <= w->kept_width; c++) *cell_at(w, c, w->kept_height) = blank(attribute, own_colors);
}

terminal_cursor cells_print(cell_window *w, terminal_cursor cursor, const char *text, int count, bool onlcr)
{
    // Column 0 is never inside the window, so it stands for "no character to join".
    int last_column = 0, last_row = 0;   // the character continuation bytes join
    for (int i = 0; i < count; i++) {
        // The cursor moves by the full window size, not the kept one, so wrapping stays right
        // where cells are not kept.
        terminal_step step =
            advance_terminal_byte(&cursor, static_cast<unsigned char>(text[i]), w->width, w->height, onlcr);
        // The scroll comes before the new character is stored, and the remembered character moves
        // up with its row.
        if (step.scrolled) {
            cells_scroll_up(w, CONSOLE_ATTRIBUTE, true);
            last_row--;
        }
        if (step.placed) {
            set_cell(w, step.column, step.row, text + i, 1, 1, CONSOLE_ATTRIBUTE, true);
            last_column = step.column;
            last_row = step.row;
        } else if (step.continues && inside(w, last_column, last_row)) {
            join(cell_at(w, last_column, last_row), text + i, 1);
        } else {
            last_column = 0;
        }
    }
    return cursor;
}

repaint_end cells_encode(const cell_window *w, int columns, int rows, int column, int row,
                         bool erase_in_color, void (*emit)(void *, const char *, int), void *context)
{
    encoder e{emit, context, false, CONSOLE_ATTRIBUTE};
    // The terminal's own size, which the blanks beyond the window fill.
    int terminal_columns = columns, terminal_rows = rows;
    if (columns > w->width) columns = w->width;
    if (rows > w->height) rows = w->height;
    // The cells drawn: those kept, of what fits.
    int draw_columns = columns < w->kept_width ? columns : w->kept_width;
    int draw_rows = rows < w->kept_height ? rows : w->kept_height;

    // The screen's background: what an erase in colour would leave in every
    // cell the window's cells do not cover, beyond the window too.
    unsigned char screen_attribute = CONSOLE_ATTRIBUTE;
    int screen_bg = erase_background(w, draw_columns, draw_rows, &screen_attribute);
    const cell beyond = blank(screen_attribute, screen_bg == OWN_BACKGROUND);
    // A wide glyph in the last kept column has no kept right half.
    cell beyond_half = beyond;
    beyond_half.length = 0;
    beyond_half.width = 0;
    auto shown = [&](int c, int r) -> const cell & {
        if (c <= draw_columns && r <= draw_rows) return *cell_at(w, c, r);
        if (c == draw_columns + 1 && r <= draw_rows && c > 1 && cell_at(w, c - 1, r)->width == 2)
            return beyond_half;
        return beyond;
    };

    int erase_bg = erase_in_color ? screen_bg : OWN_BACKGROUND;
    char seq[SEQUENCE_SIZE];
    if (erase_bg == OWN_BACKGROUND) {
        e.send_text(RESET_RENDITION);
    } else {
        e.send(seq, format_attribute(seq, screen_attribute, true));
        e.colored = true;
        e.attribute = screen_attribute;
    }
    e.send_text(ERASE_DISPLAY);

    // Where the terminal's cursor stands after the last row sent, when
    // that is sure: after ASCII only, short of the right edge. A blank in
    // the bottom-right cell leaves the cursor in its deferred wrap, which
    // the cursor move after it ends without a scroll.
    bool after_known = false;
    int after_column = 0, after_row = 0;
    for (int r = 1; r <= terminal_rows; r++) {
        auto erased = [&](int c) {
            const cell &x = shown(c, r);
            return is_blank(x) && background_of(x) == erase_bg;
        };
        int first = 1, last = terminal_columns;
        while (first <= terminal_columns && erased(first)) first++;
        while (last >= first && erased(last)) last--;
        if (first > last) continue;
        e.send(seq, format_cursor_move(seq, first, r));
        after_known = last < terminal_columns;
        after_column = last + 1;
        after_row = r;
        for (int c = first; c <= last; c++) {
            const cell &x = shown(c, r);
            if (x.length != 1 || x.width != 1) after_known = false;
            if (x.width == 0) continue;   // drawn with its left half
            if (x.width == 2 && c == terminal_columns) {
                // Cut by the terminal's edge: a blank where it would not fit.
                cell b = blank(x.attribute, x.own_colors);
                e.colors_for(b);
                e.send(" ", 1);
                continue;
            }
            e.colors_for(x);
            e.send(x.text, x.length);
        }
    }

    repaint_end end{};
    end.cursor_placed = column >= 1 && column <= columns && row >= 1 && row <= rows;
    end.column = column < 1 ? 1 : column > columns ? columns : column;
    end.row = row < 1 ? 1 : row > rows ? rows : row;
    bool already_there = after_known && after_column == end.column && after_row == end.row;
    if (columns >= 1 && rows >= 1 && !already_there)
        e.send(seq, format_cursor_move(seq, end.column, end.row));
    end.colored = e.colored;
    end.attribute = e.attribute;
    return end;
}
