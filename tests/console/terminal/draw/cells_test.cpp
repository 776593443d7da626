// The window's cells and their repaint: each case draws a screen twice, once
// as the screen layer sends it straight to a terminal and once into the cell
// model, then repaints the model into a second terminal that holds a
// shell's leftovers. Both terminals must show the same, cell by cell.
#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/draw/cells.h"
#include "console/terminal/draw/encode.h"
#include "support/vterm_screen.h"

namespace {

constexpr int W = 80;
constexpr int H = 25;

// What a shell may leave: text everywhere and a rendition left on.
const std::string LEFTOVERS = "\033[1;4;7;45;33m\033[H" + std::string(W * H - 1, '#') + "\033[3;3H";

enum op_kind {
    CLEAR,
    PUT,
    PRINT,
    SCROLL
};

struct op {
    op_kind kind;
    unsigned char attribute;
    int column;
    int row;
    std::string text;
};

void append_sink(void *context, const char *bytes, int count)
{
    static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(count));
}

std::string attribute_sgr(unsigned char attribute)
{
    char seq[16];
    return std::string(seq, static_cast<size_t>(format_attribute(seq, attribute, true)));
}

std::string move_to(int column, int row)
{
    char seq[16];
    return std::string(seq, static_cast<size_t>(format_cursor_move(seq, column, row)));
}

// Applies the ops to the model and returns the bytes a terminal would have
// received for them; `cursor` ends where the last op left it.
std::string draw(cell_window *w, const std::vector<op> &ops, terminal_cursor *cursor)
{
    std::string direct;
    for (const op &o : ops) {
        switch (o.kind) {
        case CLEAR:
            cells_clear(w, o.attribute);
            direct += attribute_sgr(o.attribute) + "\033[2J";
            *cursor = {1, 1, false};
            break;
        case PUT: {
            direct += move_to(o.column, o.row) + attribute_sgr(o.attribute);
            auto *text = reinterpret_cast<const unsigned char *>(o.text.data());
            int column = o.column;
            bool may_join = false;
            int row = o.row;
            for (size_t i = 0; i < o.text.size();) {
                glyph g = render_glyph(text + i, static_cast<int>(o.text.size() - i), true, may_join);
                cells_put(w, column, row, g, o.attribute);
                direct.append(g.bytes, static_cast<size_t>(g.byte_count));
                column += g.width;
                may_join = true;
                i += static_cast<size_t>(g.length);
                if (column > W) {   // the writer goes on at the next row; the terminal wraps
                    column = 1;
                    row++;
                    may_join = false;
                }
            }
            *cursor = {column, row, false};
            break;
        }
        case PRINT: {
            // The terminal's output processing turns each line feed into CR LF.
            direct += "\033[m" + move_to(o.column, o.row);
            for (char b : o.text) direct += b == '\n' ? std::string("\r\n") : std::string(1, b);
            *cursor = cells_print(w, {o.column, o.row, false}, o.text.data(), static_cast<int>(o.text.size()),
                                  true);
            break;
        }
        case SCROLL:
            cells_scroll_up(w, o.attribute, false);
            direct += attribute_sgr(o.attribute) + move_to(1, H) + "\033D";
            break;
        }
    }
    return direct;
}

std::string show(const term::cell_info &c)
{
    return "'" + c.text + "' width " + std::to_string(c.width) + " fg " + std::to_string(c.fg) + " bg " +
           std::to_string(c.bg);
}

// Same text and background in every cell, same foreground where a
// character shows (a blank's foreground cannot be seen).
testing::AssertionResult same_screens(const term::screen &want, const term::screen &got)
{
    std::string errors;
    int wrong = 0;
    for (int row = 1; row <= got.rows; row++)
        for (int col = 1; col <= got.cols; col++) {
            term::cell_info a = term::cell(want, col, row), b = term::cell(got, col, row);
            // The right half of a wide glyph is drawn with its left.
            bool blank = a.text == " ", half = a.width == 0;
            bool same = a.text == b.text && a.width == b.width && (half || a.bg == b.bg) &&
                        (blank || half || a.fg == b.fg) && !b.bold && !b.underline && !b.reverse;
            if (!same && ++wrong <= 8)
                errors += "  " + std::to_string(col) + "," + std::to_string(row) + ": want " + show(a) +
                          ", got " + show(b) + "\n";
        }
    if (wrong == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " cells differ:\n"
                                       << errors << "want:\n"
                                       << term::dump(want, true) << "got:\n"
                                       << term::dump(got, true);
}

std::string colours_of(const term::cell_info &c)
{
    return (c.fg < 0 ? std::string("\033[39m") : "\033[38;5;" + std::to_string(c.fg) + "m") +
           (c.bg < 0 ? std::string("\033[49m") : "\033[48;5;" + std::to_string(c.bg) + "m");
}

// Bytes that draw the top-left `columns` x `rows` cells of `from`, each in
// its colours, into the same place of another terminal.
std::string cells_of(const term::screen &from, int columns, int rows)
{
    std::string bytes;
    for (int r = 1; r <= rows; r++) {
        bytes += "\033[m" + move_to(1, r);
        for (int col = 1; col <= columns; col++) {
            term::cell_info ci = term::cell(from, col, r);
            // A wide glyph cut by the edge shows as a blank.
            bool cut = ci.width == 2 && col == columns;
            if (ci.width == 0) continue;
            bytes += colours_of(ci) + (cut ? std::string(" ") : ci.text);
        }
    }
    return bytes;
}

class Cells : public testing::Test {
  protected:
    std::unique_ptr<cell_window> window = std::make_unique<cell_window>();

    void SetUp() override
    {
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        cells_reset(window.get(), W, H);
    }

    std::string encode(int columns, int rows, terminal_cursor at, repaint_end *end,
                       bool erase_in_color = true)
    {
        std::string bytes;
        *end =
            cells_encode(window.get(), columns, rows, at.column, at.row, erase_in_color, append_sink, &bytes);
        return bytes;
    }
};

struct screen_case {
    const char *name;
    std::vector<op> ops;
};

const screen_case SCREENS[] = {
    {"coloured texts and standard output's prompt",
     {{CLEAR, 0x07, 0, 0, ""},
      {PUT, 0x09, 25, 1, "- Title -"},
      {PUT, 0x01, 25, 2, "byline"},
      {PUT, 0x0F, 5, 4, "white notes"},
      {PUT, 0x07, 20, 12, "0) A.SAV"},
      {PRINT, 0, 1, 23, "Enter number: "},
      {PUT, 0x0E, 1, 24, std::string(85, 'y')}}},
    {"blanks on other backgrounds, the bright one too",
     {{CLEAR, 0x17, 0, 0, ""},
      {PUT, 0x07, 1, 1, "   "},
      {PUT, 0x87, 78, 5, "   x"},
      {PUT, 0x1E, 10, 10, "a b"},
      {PUT, 0x17, 80, 24, "z"}}},
    {"a window that was never cleared keeps the terminal's own colours",
     {{PUT, 0x4E, 3, 3, "red"}, {PRINT, 0, 1, 5, "own\ncolours"}}},
    {"wide glyphs and a joined mark",
     {{CLEAR, 0x07, 0, 0, ""},
      {PUT, 0x07, 1, 2, "caf\xc3\xa9 \xe6\xbc\xa2!"},
      {PUT, 0x0A, 1, 3, "e\xcc\x81t\xc3\xa9"},
      {PUT, 0x0C, 79, 4, "\xe6\xbc\xa2"}}},
    {"scrolled up under the writer's background",
     {{CLEAR, 0x07, 0, 0, ""},
      {PUT, 0x07, 1, 1, "gone"},
      {PUT, 0x09, 1, 2, "stays"},
      {SCROLL, 0x17, 0, 0, ""},
      {PUT, 0x0E, 1, 25, "new"}}},
    {"standard output wrapping and scrolling at the bottom",
     {{CLEAR, 0x07, 0, 0, ""},
      {PUT, 0x09, 1, 1, "top"},
      {PUT, 0x09, 1, 2, "second"},
      {PRINT, 0, 75, 24, "0123456789\n\nend \xc3\xa9"}}},
};

// With bce the erase paints the blanks; without it (the terminal erases in
// its own colours) the repaint sends every blank the screen's colours show.
// Either way the terminal ends up showing the same as one that was sent the
// screen straight.
TEST_F(Cells, RepaintShowsWhatTheTerminalWasSent)
{
    for (bool bce : {true, false}) {
        for (const screen_case &c : SCREENS) {
            SCOPED_TRACE(std::string(c.name) + (bce ? "" : ", without bce"));
            cells_reset(window.get(), W, H);
            terminal_cursor at{1, 1, false};
            std::string direct = draw(window.get(), c.ops, &at);
            term::screen want(H, W);
            term::feed(want, direct + move_to(at.column, at.row));

            repaint_end end{};
            std::string repaint = encode(W, H, at, &end, bce);
            term::screen got(H, W);
            got.erase_in_own_colors = !bce;
            term::feed(got, LEFTOVERS + repaint);
            EXPECT_TRUE(same_screens(want, got));
            term::position p = term::cursor(got);
            EXPECT_EQ(p.col, at.column);
            EXPECT_EQ(p.row, at.row);
            EXPECT_TRUE(end.cursor_placed);

            // The terminal is in the colours the encoder says it left.
            term::feed(got, "Q");
            term::cell_info q = term::cell(got, at.column, at.row);
            if (end.colored) {
                EXPECT_EQ(q.bg, sgr_background(end.attribute) % 10 + (end.attribute & 0x80 ? 8 : 0));
            } else {
                EXPECT_EQ(q.fg, term::DEFAULT_COLOUR);
                EXPECT_EQ(q.bg, term::DEFAULT_COLOUR);
            }
        }
    }
}

// Without bce the bytes are the erase in the terminal's own colours, then
// each row whole, the colours changed only where a character needs it.
TEST_F(Cells, WithoutBceTheRepaintSendsTheBlanksAsSpaces)
{
    // The bytes: the erase in the terminal's own colours, then each row
    // whole, the colours changed only where a character needs it.
    cells_reset(window.get(), W, H);
    cells_clear(window.get(), 0x07);
    glyph a = render_glyph(reinterpret_cast<const unsigned char *>("a"), 1, true, false);
    cells_put(window.get(), 3, 2, a, 0x09);
    repaint_end end{};
    std::string want = "\033[m\033[2J\033[H\033[37;40m" + std::string(W, ' ') + "\033[2H  \033[94ma" +
                       std::string(W - 3, ' ');
    for (int r = 3; r <= H; r++) want += move_to(1, r) + std::string(W, ' ');
    want += "\033[H";
    EXPECT_EQ(encode(W, H, {1, 1, false}, &end, false), want);
    EXPECT_TRUE(end.colored);
    EXPECT_EQ(end.attribute, 0x09);
}

// A terminal smaller than the window shows the part that fits and nothing
// else: no row or column beyond it is drawn over what fits.
TEST_F(Cells, RepaintIntoASmallerTerminalShowsWhatFits)
{
    struct size_case {
        const char *name;
        int columns;
        int rows;
    };
    const size_case SIZES[] = {{"70 x 20", 70, 20}, {"narrower by one", 79, 25}, {"shorter by one", 80, 24}};
    const std::vector<op> ops = {{CLEAR, 0x07, 0, 0, ""},
                                 {PUT, 0x0F, 5, 4, std::string(68, 'n')},
                                 {PUT, 0x07, 66, 10,
                                  "abcd\xe6\xbc\xa2"
                                  "efghijk"},
                                 {PUT, 0x0E, 1, 24, std::string(85, 'y')},
                                 {PRINT, 0, 1, 23, "Enter number: "}};
    for (const size_case &s : SIZES) {
        SCOPED_TRACE(s.name);
        cells_reset(window.get(), W, H);
        terminal_cursor at{1, 1, false};
        std::string direct = draw(window.get(), ops, &at);
        // What the whole window shows, cut to the smaller size.
        term::screen whole(H, W);
        term::feed(whole, direct);
        term::screen want(s.rows, s.columns);
        term::feed(want, cells_of(whole, s.columns, s.rows));
        repaint_end end{};
        std::string repaint = encode(s.columns, s.rows, at, &end);
        term::screen got(s.rows, s.columns);
        term::feed(got, LEFTOVERS + repaint);
        EXPECT_TRUE(same_screens(want, got));
        bool inside = at.column <= s.columns && at.row <= s.rows;
        EXPECT_EQ(end.cursor_placed, inside);
        term::position p = term::cursor(got);
        EXPECT_EQ(p.col, std::min(at.column, s.columns));
        EXPECT_EQ(p.row, std::min(at.row, s.rows));
    }
}

// A terminal larger than the window shows the window's cells and, in every
// cell beyond them, the background most blanks show, as an erase in that
// colour leaves it: sent as spaces to a terminal without bce, out to the
// bottom-right cell with no scroll; with bce the bytes are those for a
// terminal of the window's size.
TEST_F(Cells, RepaintIntoALargerTerminalFillsItWithTheScreensBackground)
{
    struct size_case {
        const char *name;
        int columns;
        int rows;
    };
    const size_case SIZES[] = {{"100 x 30", 100, 30}, {"wider", 100, 25}, {"taller", 80, 30}};
    // The screen's background, what most blanks show.
    struct background_case {
        const screen_case *screen;
        const char *sgr;
    };
    const background_case CASES[] = {
        {&SCREENS[0], "\033[40m"}, {&SCREENS[1], "\033[44m"}, {&SCREENS[2], "\033[49m"},
        {&SCREENS[3], "\033[40m"}, {&SCREENS[4], "\033[40m"}, {&SCREENS[5], "\033[40m"},
    };
    for (bool bce : {true, false}) {
        for (const background_case &c : CASES) {
            for (const size_case &z : SIZES) {
                SCOPED_TRACE(std::string(c.screen->name) + ", " + z.name + (bce ? "" : ", without bce"));
                cells_reset(window.get(), W, H);
                terminal_cursor at{1, 1, false};
                std::string direct = draw(window.get(), c.screen->ops, &at);
                // The window's cells at the top left, the rest erased.
                term::screen whole(H, W);
                term::feed(whole, direct);
                term::screen want(z.rows, z.columns);
                term::feed(want, std::string("\033[m") + c.sgr + "\033[2J" + cells_of(whole, W, H) +
                                     move_to(at.column, at.row));

                repaint_end end{};
                std::string repaint = encode(z.columns, z.rows, at, &end, bce);
                term::screen got(z.rows, z.columns);
                got.erase_in_own_colors = !bce;
                term::feed(got, LEFTOVERS + repaint);
                EXPECT_TRUE(same_screens(want, got));
                EXPECT_EQ(got.scrolls, 0);
                EXPECT_EQ(term::cursor(got).col, at.column);
                EXPECT_EQ(term::cursor(got).row, at.row);
                if (bce) {
                    repaint_end same{};
                    EXPECT_EQ(repaint, encode(W, H, at, &same, bce));
                }
            }
        }
    }
}

// Only the cells the erase does not already show are sent, with colour
// changes naming only what differs, and the cursor is moved last unless
// the last cell sent left it there.
TEST_F(Cells, RepaintSendsOnlyWhatTheEraseDoesNotShow)
{
    struct cursor_case {
        const char *name;
        terminal_cursor cursor;
        const char *tail;
    };
    const cursor_case CURSORS[] = {
        {"cursor elsewhere", {5, 2, false}, "\033[2;5H"},
        {"cursor right after the last cell sent", {3, 6, false}, ""},
    };
    for (const cursor_case &c : CURSORS) {
        SCOPED_TRACE(c.name);
        cells_reset(window.get(), W, H);
        cells_clear(window.get(), 0x07);
        glyph a = render_glyph(reinterpret_cast<const unsigned char *>("a"), 1, true, false);
        cells_put(window.get(), 3, 2, a, 0x09);
        cells_put(window.get(), 4, 2, a, 0x19);
        terminal_cursor own = cells_print(window.get(), {1, 5, false}, "p ", 2, true);
        EXPECT_EQ(own.column, 3);
        cells_put(window.get(), 1, 6, a, 0x19);
        cells_put(window.get(), 2, 6, a, 0x19);
        repaint_end end{};
        std::string bytes = encode(W, H, c.cursor, &end);
        EXPECT_EQ(bytes, std::string("\033[0;37;40m\033[2J"
                                     "\033[2;3H\033[94ma\033[44ma"
                                     "\033[5H\033[mp "
                                     "\033[6H\033[94;44maa") +
                             c.tail);
        EXPECT_TRUE(end.colored);
        EXPECT_EQ(end.attribute, 0x19);
        EXPECT_TRUE(end.cursor_placed);
    }
}

// A window of any size keeps the cells of its first 255 columns and rows
// (the most a window with byte-sized sides has) and repaints them; standard
// output's cursor is followed across the whole window.
TEST_F(Cells, LargeWindowsKeepTheirFirstColumnsAndRows)
{
    struct size_case {
        int columns;
        int rows;
    };
    const size_case SIZES[] = {{255, 60}, {256, 60}, {300, 60}, {120, 256}, {300, 300}};
    for (bool bce : {true, false}) {
        for (const size_case &s : SIZES) {
            SCOPED_TRACE(std::to_string(s.columns) + " x " + std::to_string(s.rows) +
                         (bce ? "" : ", without bce"));
            cells_reset(window.get(), s.columns, s.rows);
            int last_column = std::min(s.columns, CELLS_MAX_SIDE),
                last_row = std::min(s.rows, CELLS_MAX_SIDE);
            std::vector<op> ops = {{CLEAR, 0x07, 0, 0, ""},
                                   {PUT, 0x09, 25, 1, "- Title -"},
                                   {PUT, 0x0E, 1, 24, std::string(70, 'y')},
                                   {PUT, 0x0C, last_column, last_row, "z"},
                                   {PRINT, 0, 1, 23, "Enter number: "}};
            // A wide glyph in the last kept column, its right half not kept.
            if (s.columns > CELLS_MAX_SIDE) ops.push_back({PUT, 0x0C, CELLS_MAX_SIDE, 2, "\xe6\xbc\xa2"});
            terminal_cursor at{1, 1, false};
            std::string direct = draw(window.get(), ops, &at);
            term::screen want(s.rows, s.columns);
            term::feed(want, direct + move_to(at.column, at.row));

            repaint_end end{};
            std::string repaint = encode(s.columns, s.rows, at, &end, bce);
            term::screen got(s.rows, s.columns);
            got.erase_in_own_colors = !bce;
            term::feed(got, LEFTOVERS + repaint);
            EXPECT_TRUE(same_screens(want, got));
            EXPECT_TRUE(end.cursor_placed);
            EXPECT_EQ(term::cursor(got).col, at.column);
            EXPECT_EQ(term::cursor(got).row, at.row);
        }
    }

    // Beyond the kept cells nothing is repainted, but the cursor is followed.
    cells_reset(window.get(), 300, 40);
    terminal_cursor c = cells_print(window.get(), {298, 1, false}, "abcd", 4, true);
    EXPECT_EQ(c.column, 2);
    EXPECT_EQ(c.row, 2);
    repaint_end end{};
    std::string repaint = encode(300, 40, c, &end);
    EXPECT_EQ(repaint.find("abc"), std::string::npos);
    EXPECT_NE(repaint.find("d"), std::string::npos);
}

}   // namespace
