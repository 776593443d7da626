// A terminal screen for tests: libvterm behind a few plain functions.
//
// Positions are 1-based, column first, row 1 at the top, the same way the
// program counts them, so a test can copy coordinates straight across.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// Colour values in cell_info besides the palette indexes 0..255.
constexpr int DEFAULT_COLOUR = -1;   // the terminal's own foreground/background
constexpr int RGB_COLOUR = -2;       // a direct colour; the value is in fg_rgb/bg_rgb
constexpr int NO_CELL = -3;          // the position is off the screen

struct cell_info {
    bool valid = false;   // false for a position off the screen
    std::string text;     // UTF-8; " " for a blank cell, "" for the right half of a wide glyph
    int width = 0;        // 1, 2 for a wide glyph, 0 for its right half
    int fg = NO_CELL;
    int bg = NO_CELL;
    unsigned fg_rgb = 0;   // 0xRRGGBB when fg == RGB_COLOUR
    unsigned bg_rgb = 0;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
};

struct position {
    int col = 0;
    int row = 0;
};

// The emulator keeps a pointer to this struct for its callbacks, so it is
// neither copied nor moved.
struct screen {
    VTerm *vt = nullptr;
    VTermScreen *vts = nullptr;
    int rows = 0;
    int cols = 0;
    std::string replies;   // what the terminal sends back (reports, typed keys)
    int bells = 0;
    int scrolls = 0;                       // lines pushed off the top of the main screen
    std::vector<std::string> scrollback;   // their text, oldest first
    bool cursor_visible = true;
    bool altscreen = false;
    // Set after screen_init for a terminal that speaks the progressive
    // keyboard protocol: it keeps the stack of flags the program pushes
    // (CSI > n u), pops (CSI < n u) and sets (CSI = n ; m u), and answers
    // CSI ? u. Otherwise those sequences are ignored, as older terminals do.
    bool kitty_keyboard = false;
    std::vector<int> kitty_stack;   // pushed flags, oldest first; the last is in force
    int kitty_base_flags = 0;       // in force while the stack is empty
    int modify_other_keys = 0;      // xterm's level, from CSI > 4 ; n m (any terminal)
    // Like st: the flags question CSI ? u is taken for CSI u, restore cursor.
    bool flags_question_restores_cursor = false;
    // Like konsole: the keyboard protocol's pop (CSI < u) and push
    // (CSI > n u) are taken for CSI u, restore cursor.
    bool pop_and_push_restore_cursor = false;
    // Like qterminal and cool-retro-term: the keyboard protocol's pop and
    // push (CSI < u, CSI > n u), which they do not know, print their final
    // byte "u" at the cursor.
    bool prints_unknown_u = false;
    // Like GNU screen by default (no "bce"): erased cells, and the rows an
    // escape scrolls in (IND, NEL, RI), take the terminal's own background,
    // not the current one. Escapes are then held back until whole.
    bool erase_in_own_colors = false;
    std::string held;    // the start of an escape sequence the output cut
    int csi_state = 0;   // where the output stopped: 1 after ESC, 2 inside CSI
    std::string csi_body;

    screen() = default;
    screen(int rows_, int cols_);
    ~screen();
    screen(const screen &) = delete;
    screen &operator=(const screen &) = delete;
};

// (Re)creates the emulator at the given size, blank, with all counters at zero.
void screen_init(screen &s, int rows, int cols);
void screen_free(screen &s);

// Program output into the emulator.
void feed(screen &s, const char *bytes, size_t n);
void feed(screen &s, std::string_view bytes);

// The keyboard protocol's flags in force.
int kitty_flags(const screen &s);

// Hands over (and clears) what the terminal would have sent to the program.
std::string take_replies(screen &s);

cell_info cell(const screen &s, int col, int row);
// The row's text, trailing blanks trimmed; "" for a row off the screen.
std::string row_text(const screen &s, int row);
// The text of `count` cells from (col, row), blanks kept.
std::string text_span(const screen &s, int col, int row, int count);
// True when some row holds the text.
bool screen_contains(const screen &s, std::string_view text);
position cursor(const screen &s);

// The whole screen as numbered lines, for failure messages; with colours,
// each row is followed by its foreground and background digits (hex index,
// '.' for the default colour, '*' for anything else).
std::string dump(const screen &s, bool colours = false);

}   // namespace term
