// What the end-to-end tests of the terminal program share: the screen
// checked cell by cell, what it went through, the game folder, starting the
// editor up to its prompt, and the terminal as the program leaves it.
#pragma once

#include "support/e2e_fixtures.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace e2e_helpers {

using namespace term;
using namespace e2e;

constexpr int WAIT_MS = 15000;   // generous: the suite runs in parallel and under the sanitizers

constexpr int ANY = -100;   // a blank cell's foreground is not looked at

std::string trim_right(std::string s);

// One string per cell: the text is split into its code points.
std::vector<std::string> code_points(std::string_view s);

// --- what the screen should hold ----------------------------------------

struct expected_cell {
    std::string text = " ";
    int fg = ANY;
    int bg = BLACK;
};

std::string show(const cell_info &c);

// Checks the spans cell by cell; with whole_screen, every other cell must
// be a blank on black, as the program's own clearing leaves it.
testing::AssertionResult cells_match(const screen &sc, const std::vector<span> &spans, bool whole_screen);

testing::AssertionResult screen_is(const screen &sc, const std::vector<span> &spans);

testing::AssertionResult spans_are(const screen &sc, const std::vector<span> &spans);

testing::AssertionResult cursor_at(const screen &sc, int col, int row);

std::vector<span> title_spans(const std::vector<std::string> &shown, bool prompt_on_screen = true);

std::vector<span> closing_spans(bool signature_on_screen = true);

// Rows 24 and 25 as successive status texts leave them: each is written
// from column 1 of row 24 over what stands there.
struct status_model {
    std::vector<std::string> cells;

    void write(const std::string &text)
    {
        std::vector<std::string> cp = code_points(text);
        if (cp.size() > cells.size()) cells.resize(cp.size());
        std::copy(cp.begin(), cp.end(), cells.begin());
    }
    std::string joined(size_t from, size_t to) const
    {
        std::string s;
        for (size_t i = from; i < std::min(to, cells.size()); i++) s += cells[i];
        return s;
    }
    std::string row(int r) const { return trim_right(r == 24 ? joined(0, 80) : joined(80, 160)); }
    std::vector<span> spans() const
    {
        std::vector<span> v = {{1, 24, joined(0, 80), YELLOW, BLACK}};
        if (cells.size() > 80) v.push_back({1, 25, joined(80, 160), YELLOW, BLACK});
        return v;
    }
};

bool rows_show(const screen &sc, const status_model &m);

// --- what the screen went through --------------------------------------

// Replays the program's output byte by byte into a fresh 80x25 screen and
// lists every state the probe saw, repeats merged: it shows what was on the
// screen only for a moment, such as an echoed key before its erasure.
std::vector<std::string> history(const std::string &output,
                                 const std::function<std::string(const screen &)> &probe);

std::vector<std::string> cell_history(const session &s, int col, int row);

std::vector<std::string> row_history(const session &s, int row);

testing::AssertionResult seen_in_order(const std::vector<std::string> &seen,
                                       const std::vector<std::string> &want);

// --- the game folder -------------------------------------------------------

// Bytes that differ from their neighbours, so any stray write shows; the
// gold field holds 300.
std::string save_data(size_t size, unsigned salt);

std::string with_gold_32000(std::string d);

struct save_file {
    std::string name;
    std::string data;
    bool read_only = false;
};

struct game {
    temp_dir dir;
    std::vector<save_file> files;   // with the contents they should have

    std::string saves_dir() const { return dir.path + "/saves"; }

    void add(const std::vector<save_file> &list)
    {
        mkdir(saves_dir().c_str(), 0755);
        for (const save_file &f : list) {
            std::string path = saves_dir() + "/" + f.name;
            ASSERT_TRUE(write_file(path, f.data)) << path;
            if (f.read_only) {
                ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path;
            }
            files.push_back(f);
        }
    }
    // Ordinary good saves, one per name.
    void add_good(const std::vector<std::string> &names)
    {
        std::vector<save_file> list;
        for (const std::string &n : names)
            list.push_back({n, save_data(SAVE_SIZE + 1000, unsigned(files.size() + list.size()))});
        add(list);
    }
    void expect_patched(size_t i) { files[i].data = with_gold_32000(files[i].data); }

    session_options options(int rows = 25, int cols = 80) const
    {
        session_options opt;
        opt.argv = {k3edit_path()};
        opt.dir = dir.path;
        opt.rows = rows;
        opt.cols = cols;
        return opt;
    }

    // Every file holds what it should, and nothing was added to the folder.
    void expect_files() const
    {
        for (const save_file &f : files) {
            std::string got = read_file(saves_dir() + "/" + f.name);
            if (got == f.data) continue;
            size_t at = 0;
            while (at < got.size() && at < f.data.size() && got[at] == f.data[at]) at++;
            ADD_FAILURE() << testing::PrintToString(f.name) << ": " << got.size() << " bytes (want "
                          << f.data.size() << "), first difference at offset " << at;
        }
        size_t entries = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(saves_dir(), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            entries++;
        EXPECT_EQ(entries, files.size()) << "files in " << saves_dir();
    }
};

// The prompt is drawn before the start's questions go out: keys typed as
// soon as it shows would reach the editor ahead of the terminal's answers,
// in an order no terminal sends. Tests type once the answers are taken.
testing::AssertionResult wait_answered(session &s);

// Starts the editor and waits until it waits for a key after the prompt.
testing::AssertionResult launch(session &s, const session_options &opt);

testing::AssertionResult ended_with(session &s, int code);

// Pumps the terminal for `ms`, whatever comes meanwhile.
void pause_for(session &s, int ms);

termios fresh_pty_modes();

// After the program has ended: the terminal's modes are as a fresh one's,
// the colours are the terminal's own again, the main screen was used and
// the cursor is visible.
void expect_modes_restored(const termios &t);

// Whatever the shell writes next comes out in the terminal's own colours.
void expect_own_colours_next(const session &s);

void expect_terminal_restored(const session &s);

// The closing screen, with the cursor below the signature.
void expect_closing_screen(const session &s);

// --- keys echoed and erased -----------------------------------------------

// The key's echo is erased with a space in the current colour and the
// cursor waits after the prompt again.
void expect_echo_erased(session &s, int colour);

// --- the terminal's answer to the position question --------------------------

// Until the terminal has sent its answer and what was typed ahead of it.
testing::AssertionResult answer_sent(session &s);

struct answer_case {
    const char *what;
    std::string before;   // typed just ahead of the answer
    int delay_ms;
    std::vector<std::string> saves;
    std::vector<std::string> echoes;   // at the prompt, in turn, each erased again
    bool protocol = false;             // a terminal with the keyboard protocol
};

// With `rest`, those bytes follow the answer at once: the rest of a
// sequence that `before` began and the answer cut short.
void check_answer(const answer_case &c, const std::string &rest = "");

// Bytes the program has read so far, files and terminal alike; -1 when
// not known.
long long bytes_read(const session &s);
// The same for bytes written.
long long bytes_written(const session &s);

// Pumps until the program has read `want` bytes in all, or has ended.
bool wait_read(session &s, long long want);

// --- terminals with the keyboard protocol -------------------------------

// What an outer program (a shell, say) left on the terminal's stack of
// keyboard flags: the editor pushes its own on top and must take off
// exactly that one on every way out.
constexpr int OUTER_FLAGS = 1;
constexpr int EDITOR_FLAGS = 13;

bool stack_is(const screen &sc, const std::vector<int> &want);

std::string stack_text(const screen &sc);

session_options protocol_options(const game &g);

// Starts the editor on a protocol terminal that holds the outer entry, and
// waits until it waits for a key with its flags in force (after the prompt,
// or where the prompt would begin when standard output goes to a file).
testing::AssertionResult launch_protocol(session &s, const session_options &opt);

std::vector<std::string> ten_saves();

// The editor waits this long for the rest of a sequence; steps that send a
// rest sooner than that test it arriving in the wait's time, and the
// harness must then really send it within IN_TIME_MS.
constexpr int ESCAPE_WAIT_MS = 40;
constexpr int IN_TIME_MS = 30;
constexpr int TIMING_ATTEMPTS = 5;

// The keyboard as the editor found it: only the outer entry, and xterm's
// level back to the user's.
testing::AssertionResult keyboard_as_found(const screen &sc);

// --- what the shell reads after the editor --------------------------------

// Runs the editor ("$0"), then says its status and reads, as a shell would
// next, what is left in the terminal's input for up to `idle_tenths` tenths
// of a second of quiet.
std::string left_for_shell_script(int idle_tenths);
// Those bytes in hex, "" for none.
std::string left_for_shell(const session &s);

// Another terminal, for standard output: its two sides, open.
struct other_terminal {
    int master = -1;
    int slave = -1;
    std::string name;
    explicit other_terminal(int slave_flags = 0);
    ~other_terminal();
    other_terminal(const other_terminal &) = delete;
    other_terminal &operator=(const other_terminal &) = delete;
};

}   // namespace e2e_helpers
