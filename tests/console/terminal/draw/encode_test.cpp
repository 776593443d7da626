// What the screen sends for colours and positions, and where the terminal's
// own cursor goes when it prints text itself.
#include <string>

#include <gtest/gtest.h>

#include "console/terminal/draw/encode.h"

namespace {

// Fixed tables of attributes, positions and printed texts run through the encoder, and its bytes
// are compared exactly, so an equivalent sequence spelled differently still fails. The formatters
// fill a caller's buffer and return a count, which alone sets the string's length. The cursor
// cases compare no bytes: they advance a start state over a text on an 80 by 25 screen, counted
// from 1.
std::string attribute_bytes(unsigned char attribute, bool reset)
{
    char out[16];
    int n = format_attribute(out, attribute, reset);
    return std::string(out, static_cast<size_t>(n));
}

TEST(Attributes, PcColoursMapToTheTerminalPalette)
{
    // The low four bits are the foreground, the high four the background. PC colours keep blue in
    // bit 0 and red in bit 2, ANSI the reverse: 0x46 has background 4, sent as 41, and foreground
    // 6, sent as 33. Bit 3 of either half selects the bright codes from 90 or 100.
    struct {
        unsigned char attribute;
        const char *bytes;
    } cases[] = {
        {0x07, "\033[37;40m"},                           // light grey on black
        {0x01, "\033[34;40m"},                           // blue is ANSI 4
        {0x09, "\033[94;40m"},                           // light blue is bright 4
        {0x0E, "\033[93;40m"},                           // yellow is bright brown
        {0x0F, "\033[97;40m"},  {0x13, "\033[36;44m"},   // cyan on blue
        {0x46, "\033[33;41m"},                           // brown on red
        {0xF8, "\033[90;107m"},                          // dark grey on a bright white background
    };
    for (auto &c : cases) EXPECT_EQ(attribute_bytes(c.attribute, false), c.bytes) << int(c.attribute);
    // The 0 must come first: parameters apply left to right, so a later one would undo the
    // colours.
    EXPECT_EQ(attribute_bytes(0x07, true), "\033[0;37;40m");
}

TEST(Attributes, ChangesNameOnlyWhatDiffers)
{
    struct {
        unsigned char from, to;
        const char *bytes;
    } cases[] = {
        {0x07, 0x09, "\033[94m"},  {0x07, 0x17, "\033[44m"}, {0x07, 0x19, "\033[94;44m"},
        {0x07, 0x87, "\033[100m"}, {0x0E, 0x0E, ""},
    };
    for (auto &c : cases) {
        char out[16];
        int n = format_attribute_change(out, c.from, c.to);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << int(c.from) << " " << int(c.to);
    }
}

TEST(CursorMoves, AreShortest)
{
    // An omitted row or column counts as 1, so column 1 is never spelled out.
    char out[16];
    EXPECT_EQ(std::string(out, static_cast<size_t>(format_cursor_move(out, 1, 1))), "\033[H");
    EXPECT_EQ(std::string(out, static_cast<size_t>(format_cursor_move(out, 1, 23))), "\033[23H");
    EXPECT_EQ(std::string(out, static_cast<size_t>(format_cursor_move(out, 53, 23))), "\033[23;53H");
}

struct advance_case {
    const char *name;
    terminal_cursor start;
    std::string text;
    // When set, a line feed also returns to column 1.
    bool onlcr;
    // A filled last column leaves the cursor there with wrap_pending set; only the next character
    // wraps. So 80 characters end at 80,1 and 81 at 2,2.
    terminal_cursor end;
};

TEST(TerminalCursor, FollowsWhatTheTerminalDoes)
{
    const advance_case cases[] = {
        {"prompt", {1, 23, false}, std::string(52, 'p'), true, {53, 23, false}},
        {"line feeds with carriage return", {5, 4, false}, "\n\n", true, {1, 6, false}},
        {"bare line feed keeps the column", {5, 4, false}, "\n", false, {5, 5, false}},
        {"full row parks at the edge", {1, 1, false}, std::string(80, 'x'), true, {80, 1, true}},
        {"then wraps on the next character", {1, 1, false}, std::string(81, 'x'), true, {2, 2, false}},
        {"bottom row scrolls", {79, 25, false}, "abc", true, {2, 25, false}},
        {"line feed at the bottom", {3, 25, false}, "\n", true, {1, 25, false}},
        {"utf-8 takes one cell", {1, 1, false}, "\xc3\xa9", true, {2, 1, false}},
        {"tab stops", {3, 1, false}, "\t", true, {9, 1, false}},
        {"backspace", {1, 1, false}, "ab\b", true, {2, 1, false}},
        {"carriage return", {40, 7, false}, "\r", true, {1, 7, false}},
    };
    for (const auto &c : cases) {
        terminal_cursor e =
            advance_terminal_cursor(c.start, c.text.data(), static_cast<int>(c.text.size()), 80, 25, c.onlcr);
        EXPECT_EQ(e.column, c.end.column) << c.name;
        EXPECT_EQ(e.row, c.end.row) << c.name;
        EXPECT_EQ(e.wrap_pending, c.end.wrap_pending) << c.name;
    }
}

}   // namespace
