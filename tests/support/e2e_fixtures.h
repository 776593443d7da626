// What both platforms' end-to-end tests expect of the editor's screens: its
// colours as the terminal's palette, its fixed texts, where the gold is,
// the title and closing screens as spans of cells, and starting the program
// up to its prompt.
//
// The texts are spelled out here, not taken from the program's own copy
// (editor/texts.h), so that a slip in the program's copy shows as a failure.
#pragma once

#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

// Terminal palette indexes of the PC colours the editor uses.
constexpr int BLACK = 0;         // PC 0
constexpr int BLUE = 4;          // PC 1
constexpr int LIGHT_GREY = 7;    // PC 7
constexpr int LIGHT_BLUE = 12;   // PC 9
constexpr int YELLOW = 11;       // PC 14
constexpr int WHITE = 15;        // PC 15
// The terminal's own colours (standard output keeps them; Wine draws the
// console's own attribute, light grey on black, in them).
constexpr int DEF = term::DEFAULT_COLOUR;
constexpr int OWN = term::DEFAULT_COLOUR;

constexpr size_t GOLD_AT = 210138;
constexpr size_t SAVE_SIZE = GOLD_AT + 2;   // the shortest file that holds the gold

const std::string TITLE_LINE = "- Kelvaran 3 Saved Game Editor -";
const std::string BYLINE_LINE = "by the k3edit developers";
const std::string NOTE_TEXT[7] = {
    "This cheat has only been tested on saved games that were based",
    "on the built in campaign missions.  I was only able to give",
    "32000 gold pieces, but considering the gold you probably would",
    "have had without this cheat, I'm sure it's an improvement.  Anyhow,",
    "have fun with this game because we probably won't see another",
    "Kelvaran like this for years, if at all. BTW-Sorry I'm still writing",
    "DOS based cheats.  One of these days I'll convert.",
};
const std::string HINT_LINE = "This cheat must be placed in the Kelvaran 3 home directory.";
const std::string EXAMPLE_LINE = " i.e. - C:KELVARAN3";
const std::string PROMPT_LINE = "Enter number of saved game to cheat on (Q to quit): ";
constexpr int PROMPT_END = 53;   // where the cursor waits after the prompt
const std::string CANNOT_OPEN = "Error: Cannot open input file";
const std::string NOT_A_SAVE = "Error: File does not match typical saved game.";
const std::string DONE = "done!";
const std::string GREETING_LINE_1 = "Thank you for using the Kelvaran 3 Saved Game Editor.";
const std::string GREETING_LINE_2 = "Good luck with your campaign!";
const std::string SIGNATURE_LINE = "             - The k3edit developers, see README.md to reach us";
// The Windows zip holds README.txt, and its signature names that.
const std::string WINDOWS_SIGNATURE_LINE = "             - The k3edit developers, see README.txt to reach us";
// On standard output the signature is followed by an empty line.
const std::string SIGNATURE_OUTPUT = SIGNATURE_LINE + "\n\n";
const std::string WINDOWS_SIGNATURE_OUTPUT = WINDOWS_SIGNATURE_LINE + "\n\n";

inline std::string opening(const std::string &shown_name)
{
    return "Please wait... opening .\\saves\\" + shown_name + "...";
}

struct span {
    int col;
    int row;
    std::string text;   // UTF-8, one code point per cell
    int fg;
    int bg = BLACK;
};

// How a platform's screen shows what the editor draws in black and light
// grey, and the terminal's own colours of standard output.
struct look {
    int black;
    int light_grey;
    int own_fg;
    int own_bg;
    bool windows;   // the signature names README.txt
};
constexpr look TERMINAL_LOOK = {BLACK, LIGHT_GREY, DEF, DEF, false};
constexpr look WINE_LOOK = {OWN, OWN, OWN, OWN, true};

// The title screen: `shown` are the names as the screen shows them; none
// means the hints.
inline std::vector<span> title_spans(const look &l, const std::vector<std::string> &shown,
                                     bool prompt_on_screen = true)
{
    std::vector<span> v = {{25, 1, TITLE_LINE, LIGHT_BLUE, l.black}, {25, 2, BYLINE_LINE, BLUE, l.black}};
    for (int i = 0; i < 7; i++) v.push_back({5, 4 + i, NOTE_TEXT[i], WHITE, l.black});
    if (shown.empty()) {
        v.push_back({10, 12, HINT_LINE, YELLOW, l.black});
        v.push_back({30, 13, EXAMPLE_LINE, YELLOW, l.black});
    }
    for (size_t j = 0; j < shown.size(); j++)
        v.push_back({20, 12 + int(j), std::to_string(j) + ") " + shown[j], l.light_grey, l.black});
    if (prompt_on_screen) v.push_back({1, 23, PROMPT_LINE, l.own_fg, l.own_bg});
    return v;
}

inline std::vector<span> closing_spans(const look &l, bool signature_on_screen = true)
{
    std::vector<span> v = {{1, 1, GREETING_LINE_1, LIGHT_BLUE, l.black},
                           {1, 2, GREETING_LINE_2, LIGHT_BLUE, l.black}};
    if (signature_on_screen)
        v.push_back({1, 4, l.windows ? WINDOWS_SIGNATURE_LINE : SIGNATURE_LINE, l.own_fg, l.own_bg});
    return v;
}

// The prompt is on row 23 and the cursor waits after it.
inline bool prompt_waiting(const term::screen &sc)
{
    std::string prompt = PROMPT_LINE;
    while (!prompt.empty() && prompt.back() == ' ') prompt.pop_back();
    term::position p = term::cursor(sc);
    return term::row_text(sc, 23) == prompt && p.col == PROMPT_END && p.row == 23;
}

// Starts the program and waits until it waits for a key after the prompt.
inline testing::AssertionResult launch(term::session &s, const term::session_options &opt, int timeout_ms)
{
    if (!term::start(s, opt)) return testing::AssertionFailure() << s.error;
    if (!term::wait_for(s, prompt_waiting, timeout_ms))
        return testing::AssertionFailure() << "no prompt with the cursor after it\n"
                                           << term::describe(s, true);
    return testing::AssertionSuccess();
}

inline testing::AssertionResult ended_with(term::session &s, int code, int timeout_ms)
{
    term::exit_status st = term::wait_exit(s, timeout_ms);
    if (st.ended && st.signal == 0 && st.code == code) return testing::AssertionSuccess();
    return testing::AssertionFailure() << term::describe(st) << ", want exit code " << code << "\n"
                                       << term::describe(s, true);
}

}   // namespace e2e
