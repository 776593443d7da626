// The writer's rules, on a sink that records what it is asked to do.
#include "console/writer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Test glyphs: 'W' is a wide character, 'm' a mark that joins the cell
// before when it may, 0x81 a lead byte that takes the next byte with it.
glyph test_measure(void *, const unsigned char *text, int count, bool may_join)
{
    // A glyph keeps its byte length apart from its width in columns. The special bytes below make
    // the two differ, so a writer that mixed them up would fail the cases.
    glyph g{};
    g.length = 1;
    g.width = 1;
    // One byte, two columns.
    if (text[0] == 'W') g.width = 2;
    // When joining is not allowed the mark keeps width 1 and takes a cell like a letter.
    if (text[0] == 'm' && may_join) g.width = 0;
    // A lead byte that ends the text has no partner, so it stays a one-byte, one-column glyph and
    // text[1] is not read.
    if (text[0] == 0x81 && count >= 2) g.length = g.width = 2;
    g.byte_count = g.length;
    for (int i = 0; i < g.length; i++) g.bytes[i] = static_cast<char>(text[i]);
    return g;
}

// The cast holds only because the sink's context is the address of a std::vector<std::string>, as
// the test below sets it.
std::vector<std::string> *log_of(void *context) { return static_cast<std::vector<std::string> *>(context); }

// Logs one entry per call, so the log also shows where the writer split its runs. The number after
// the position is the sum of the widths, not the glyph count: 0x81 0x40 z gives "3 <81>@z", and a
// lone joined mark gives 0.
void test_put(void *context, int column, int row, const glyph *cells, int count)
{
    std::string text;
    int width = 0;
    for (int i = 0; i < count; i++) {
        for (int b = 0; b < cells[i].byte_count; b++) {
            // Without the unsigned type a byte such as 0xFF could turn negative and print as more
            // than two hex digits.
            unsigned char c = static_cast<unsigned char>(cells[i].bytes[b]);
            if (c >= 0x20 && c < 0x7F) {
                text += static_cast<char>(c);
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "<%02X>", c);
                text += hex;
            }
        }
        width += cells[i].width;
    }
    log_of(context)->push_back("cells " + std::to_string(column) + "," + std::to_string(row) + " " +
                               std::to_string(width) + " " + text);
}

// Bells and scrolls go into the same log as the cells, so their order among the runs is checked
// too.
void test_bell(void *context) { log_of(context)->push_back("bell"); }
void test_scroll(void *context) { log_of(context)->push_back("scroll"); }

// The text is a std::string so that a case can hold a zero byte. The third value of start says
// whether a mark at the very beginning may join the cell before it.
struct writer_case {
    const char *title;
    int width;
    int height;
    writer_state start;
    std::string text;
    std::vector<std::string> operations;
    int end_column;
    int end_row;
};

// Test names and failure messages show the case by its title.
void PrintTo(const writer_case &c, std::ostream *os) { *os << c.title; }

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Columns and rows count from 1. Filling the last column moves on at once: x at 80,25 scrolls and
// leaves the cursor at 1,25 with no further text. A wide cell that meets column 80 puts a blank
// there first. A run is bounded in glyphs as well as columns: of "a" and 100 marks, the first run
// takes 1 + 79 = 80 glyphs in one column, and the other 21 marks follow at column 2 with width 0.
const writer_case WRITER_CASES[] = {
    {"text_and_line_feed_keeps_the_column", 80, 25, {25, 1, false}, "abc\n", {"cells 25,1 3 abc"}, 28, 2},
    {"carriage_return_goes_to_the_left_column",
     80,
     25,
     {10, 3, false},
     "ab\rc",
     {"cells 10,3 2 ab", "cells 1,3 1 c"},
     2,
     3},
    {"backspace_steps_left", 80, 25, {10, 3, false}, "ab\b\bc", {"cells 10,3 2 ab", "cells 10,3 1 c"}, 11, 3},
    {"backspace_stops_at_the_left_column", 80, 25, {1, 3, false}, "\b\bx", {"cells 1,3 1 x"}, 2, 3},
    {"bell_sends_the_run_first_and_leaves_no_cell",
     80,
     25,
     {5, 5, false},
     "ab\acd",
     {"cells 5,5 2 ab", "bell", "cells 7,5 2 cd"},
     9,
     5},
    {"other_control_bytes_are_cells",
     80,
     25,
     {1, 1, false},
     std::string("\t\033\x00\xff", 4),
     {"cells 1,1 4 <09><1B><00><FF>"},
     5,
     1},
    {"last_column_wraps_to_the_next_row",
     80,
     25,
     {80, 5, false},
     "xy",
     {"cells 80,5 1 x", "cells 1,6 1 y"},
     2,
     6},
    {"last_cell_of_the_bottom_row_scrolls",
     80,
     25,
     {80, 25, false},
     "x",
     {"cells 80,25 1 x", "scroll"},
     1,
     25},
    {"line_feed_on_the_bottom_row_scrolls", 80, 25, {5, 25, false}, "\n\n", {"scroll", "scroll"}, 5, 25},
    {"runs_of_at_most_80_cells",
     120,
     25,
     {1, 1, false},
     repeat('a', 100),
     {"cells 1,1 80 " + repeat('a', 80), "cells 81,1 20 " + repeat('a', 20)},
     101,
     1},
    {"runs_end_at_the_row_end",
     80,
     25,
     {1, 1, false},
     repeat('a', 100),
     {"cells 1,1 80 " + repeat('a', 80), "cells 1,2 20 " + repeat('a', 20)},
     21,
     2},
    {"runs_in_a_narrow_window",
     10,
     3,
     {1, 3, false},
     repeat('b', 12),
     {"cells 1,3 10 " + repeat('b', 10), "scroll", "cells 1,3 2 bb"},
     3,
     3},
    {"wide_cell_never_straddles_the_edge",
     80,
     25,
     {80, 2, false},
     "W",
     {"cells 80,2 1  ", "cells 1,3 2 W"},
     3,
     3},
    {"wide_cell_at_the_bottom_corner_scrolls_first",
     80,
     25,
     {80, 25, false},
     "W",
     {"cells 80,25 1  ", "scroll", "cells 1,25 2 W"},
     3,
     25},
    {"double_byte_pair_fills_two_cells", 80, 25, {1, 1, false}, "\x81\x40z", {"cells 1,1 3 <81>@z"}, 4, 1},
    {"mark_joins_the_cell_before", 80, 25, {1, 1, false}, "am", {"cells 1,1 1 am"}, 2, 1},
    {"mark_after_a_move_is_a_cell", 80, 25, {1, 1, false}, "m", {"cells 1,1 1 m"}, 2, 1},
    {"mark_may_join_across_calls", 80, 25, {2, 1, true}, "m", {"cells 2,1 0 m"}, 2, 1},
    {"mark_after_a_line_feed_is_a_cell",
     80,
     25,
     {1, 1, false},
     "a\nm",
     {"cells 1,1 1 a", "cells 2,2 1 m"},
     3,
     2},
    {"endless_marks_stay_in_bounded_runs",
     80,
     25,
     {1, 1, false},
     "a" + repeat('m', 100),
     {"cells 1,1 1 a" + repeat('m', 79), "cells 2,1 0 " + repeat('m', 21)},
     2,
     1},
};

class Writer : public testing::TestWithParam<writer_case> {};

TEST_P(Writer, SendsCellsBellsAndScrollsInOrder)
{
    const writer_case &c = GetParam();
    std::vector<std::string> log;
    // The sink keeps only the log's address, so the log must outlive the write_cells call.
    writer_sink sink = {&log, test_measure, test_put, test_bell, test_scroll};
    // The length is passed along because a zero byte in the text is a cell, not an end.
    writer_state end =
        write_cells(&sink, c.width, c.height, c.start, reinterpret_cast<const unsigned char *>(c.text.data()),
                    static_cast<int>(c.text.size()));
    // Comparing whole logs makes an extra, missing, reordered or differently split operation fail.
    EXPECT_EQ(log, c.operations);
    EXPECT_EQ(end.column, c.end_column);
    EXPECT_EQ(end.row, c.end_row);
}

// The titles become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, Writer, testing::ValuesIn(WRITER_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

// The expected values follow (attribute & 0x70) | (color & 0x8F): 0x1F with 0x8E gives 0x10 | 0x8E
// = 0x9E.
TEST(WriterColor, BackgroundStaysAndTheColourGivesForegroundAndBit7)
{
    struct {
        unsigned char attribute;
        int color;
        unsigned char want;
    } cases[] = {
        {0x17, 9, 0x19},                       // light grey on blue, then light blue: still on blue
        {0x07, 14, 0x0E},   {0x9F, 1, 0x11},   // a bright background is lost
        {0x1F, 0x8E, 0x9E},                    // bit 7 comes from the colour
        {0x4F, 0x7A, 0x4A},                    // background bits of the colour are ignored
    };
    for (const auto &c : cases)
        EXPECT_EQ(apply_text_color(c.attribute, c.color), c.want) << int(c.attribute) << " + " << c.color;
}

// Global because the callback below gets no context pointer. It only appends, so each check clears
// this first.
std::string formatted;
void keep(const char *text, int count) { formatted.append(text, static_cast<size_t>(count)); }

// The attribute stands on a separate declaration since GCC does not accept it there on a
// definition. It has the compiler check the arguments against the format.
int format_for_test(const char *format, ...) __attribute__((format(printf, 1, 2)));
int format_for_test(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = format_text(keep, format, args);
    va_end(args);
    return n;
}

TEST(WriterFormat, LongTextReachesTheSinkWhole)
{
    std::string big = repeat('z', 5000);
    formatted.clear();
    // 5003 is the three characters of "7) " plus the 5000 of the long string.
    EXPECT_EQ(format_for_test("%d) %s", 7, big.c_str()), 5003);
    EXPECT_EQ(formatted, "7) " + big);
    formatted.clear();
    // A zero from %c counts as a character and must not end the text, so the expected string is
    // built with an explicit length of 2.
    EXPECT_EQ(format_for_test("%c%c", 0, 125), 2);
    EXPECT_EQ(formatted, std::string("\0}", 2));
}

}   // namespace
