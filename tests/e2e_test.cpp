// The real program in a pseudo-terminal: what the user sees, cell by cell,
// what each key does, and what is left of the saved games and of the
// terminal afterwards.
#include "support/e2e_fixtures.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace term;

// The test program doubles as a starter for the editor. With this variable
// naming a program, it gives up its controlling terminal (it leads the
// session the harness made for it) and runs that program, which so starts
// without a controlling terminal on a terminal no session holds, as after
// the session that started it has ended.
constexpr const char *RELEASE_TERMINAL_VAR = "K3_TEST_RELEASE_TERMINAL";

[[maybe_unused]] const bool RELEASED_AND_RAN = [] {
    const char *program = getenv(RELEASE_TERMINAL_VAR);
    if (program == nullptr) return false;
    // Giving it up sends the terminal's foreground group (this one) a hang-up.
    signal(SIGHUP, SIG_IGN);
    if (ioctl(STDIN_FILENO, TIOCNOTTY) != 0) _exit(126);
    signal(SIGHUP, SIG_DFL);
    std::string path = program;
    unsetenv(RELEASE_TERMINAL_VAR);
    execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}();

std::string self_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

constexpr int WAIT_MS = 15000;   // generous: the suite runs in parallel and under the sanitizers

using namespace e2e;

constexpr int ANY = -100;   // a blank cell's foreground is not looked at

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One string per cell: the text is split into its code points.
std::vector<std::string> code_points(std::string_view s)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.emplace_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// --- what the screen should hold ----------------------------------------

struct expected_cell {
    std::string text = " ";
    int fg = ANY;
    int bg = BLACK;
};

std::string show(const cell_info &c)
{
    return "'" + c.text + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg);
}

// Checks the spans cell by cell; with whole_screen, every other cell must
// be a blank on black, as the program's own clearing leaves it.
testing::AssertionResult cells_match(const screen &sc, const std::vector<span> &spans, bool whole_screen)
{
    std::vector<expected_cell> want(size_t(sc.rows * sc.cols));
    std::vector<bool> checked(want.size(), whole_screen);
    for (const span &sp : spans) {
        int col = sp.col;
        for (const std::string &cp : code_points(sp.text)) {
            if (col <= sc.cols && sp.row <= sc.rows) {
                size_t at = size_t((sp.row - 1) * sc.cols + col - 1);
                want[at] = {cp, sp.fg, sp.bg};
                checked[at] = true;
            }
            col++;
        }
    }
    std::string errors;
    int wrong = 0;
    for (int row = 1; row <= sc.rows; row++) {
        for (int col = 1; col <= sc.cols; col++) {
            size_t at = size_t((row - 1) * sc.cols + col - 1);
            if (!checked[at]) continue;
            const expected_cell &e = want[at];
            cell_info got = cell(sc, col, row);
            if (got.text == e.text && (e.fg == ANY || got.fg == e.fg) && got.bg == e.bg) continue;
            if (++wrong <= 10) {
                errors += "  " + std::to_string(col) + "," + std::to_string(row) + ": got " + show(got) +
                          ", want '" + e.text + "' fg " +
                          (e.fg == ANY ? std::string("any") : std::to_string(e.fg)) + " bg " +
                          std::to_string(e.bg) + "\n";
            }
        }
    }
    if (wrong == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " cells differ:\n" << errors << dump(sc, true);
}

testing::AssertionResult screen_is(const screen &sc, const std::vector<span> &spans)
{
    return cells_match(sc, spans, true);
}
testing::AssertionResult spans_are(const screen &sc, const std::vector<span> &spans)
{
    return cells_match(sc, spans, false);
}

testing::AssertionResult cursor_at(const screen &sc, int col, int row)
{
    position p = cursor(sc);
    if (p.col == col && p.row == row) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "cursor at " << p.col << "," << p.row << ", want " << col << "," << row;
}

std::vector<span> title_spans(const std::vector<std::string> &shown, bool prompt_on_screen = true)
{
    return e2e::title_spans(TERMINAL_LOOK, shown, prompt_on_screen);
}

std::vector<span> closing_spans(bool signature_on_screen = true)
{
    return e2e::closing_spans(TERMINAL_LOOK, signature_on_screen);
}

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

bool rows_show(const screen &sc, const status_model &m)
{
    return row_text(sc, 24) == m.row(24) && row_text(sc, 25) == m.row(25);
}

// --- what the screen went through --------------------------------------

// Replays the program's output byte by byte into a fresh 80x25 screen and
// lists every state the probe saw, repeats merged: it shows what was on the
// screen only for a moment, such as an echoed key before its erasure.
std::vector<std::string> history(const std::string &output,
                                 const std::function<std::string(const screen &)> &probe)
{
    screen sc(25, 80);
    std::vector<std::string> seen = {probe(sc)};
    for (char b : output) {
        feed(sc, &b, 1);
        std::string now = probe(sc);
        if (now != seen.back()) seen.push_back(now);
    }
    return seen;
}

std::vector<std::string> cell_history(const session &s, int col, int row)
{
    return history(s.output, [col, row](const screen &sc) { return cell(sc, col, row).text; });
}

std::vector<std::string> row_history(const session &s, int row)
{
    return history(s.output, [row](const screen &sc) { return row_text(sc, row); });
}

testing::AssertionResult seen_in_order(const std::vector<std::string> &seen,
                                       const std::vector<std::string> &want)
{
    size_t next = 0;
    for (const std::string &x : seen)
        if (next < want.size() && x == want[next]) next++;
    if (next == want.size()) return testing::AssertionSuccess();
    testing::AssertionResult r = testing::AssertionFailure();
    r << "never saw '" << want[next] << "' (after the earlier ones); saw in turn:";
    for (const std::string &x : seen) r << " '" << x << "'";
    return r;
}

// --- the game folder -------------------------------------------------------

// Bytes that differ from their neighbours, so any stray write shows; the
// gold field holds 300.
std::string save_data(size_t size, unsigned salt)
{
    std::string d(size, '\0');
    for (size_t i = 0; i < size; i++) d[i] = char((i * 131 + salt * 7 + (i >> 9)) & 0xFF);
    if (size >= SAVE_SIZE) {
        d[GOLD_AT] = char(0x2C);
        d[GOLD_AT + 1] = char(0x01);
    }
    return d;
}

std::string with_gold_32000(std::string d)
{
    d[GOLD_AT] = char(0x00);
    d[GOLD_AT + 1] = char(0x7D);
    return d;
}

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
testing::AssertionResult wait_answered(session &s)
{
    if (wait_idle(s)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the editor never settled to wait for a key\n" << describe(s, true);
}

// Starts the editor and waits until it waits for a key after the prompt.
testing::AssertionResult launch(session &s, const session_options &opt)
{
    if (k3edit_path().empty()) return testing::AssertionFailure() << "K3EDIT is not set";
    testing::AssertionResult up = e2e::launch(s, opt, WAIT_MS);
    if (!up) return up;
    return wait_answered(s);
}

testing::AssertionResult ended_with(session &s, int code) { return e2e::ended_with(s, code, WAIT_MS); }

// Pumps the terminal for `ms`, whatever comes meanwhile.
void pause_for(session &s, int ms)
{
    if (ms > 0)
        wait_until(
            s, [](session &) { return false; }, ms);
}

termios fresh_pty_modes()
{
    termios t{};
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m >= 0) {
        if (grantpt(m) != 0 || unlockpt(m) != 0 || tcgetattr(m, &t) != 0)
            ADD_FAILURE() << "fresh pty: " << strerror(errno);
        close(m);
    } else {
        ADD_FAILURE() << "posix_openpt: " << strerror(errno);
    }
    return t;
}

// After the program has ended: the terminal's modes are as a fresh one's,
// the colours are the terminal's own again, the main screen was used and
// the cursor is visible.
void expect_modes_restored(const termios &t)
{
    termios fresh = fresh_pty_modes();
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_EQ(t.c_lflag, fresh.c_lflag);
    EXPECT_EQ(t.c_iflag, fresh.c_iflag);
    EXPECT_EQ(t.c_oflag, fresh.c_oflag);
    EXPECT_EQ(t.c_cflag, fresh.c_cflag);
    EXPECT_EQ(t.c_cc[VMIN], fresh.c_cc[VMIN]);
    EXPECT_EQ(t.c_cc[VTIME], fresh.c_cc[VTIME]);
}

// Whatever the shell writes next comes out in the terminal's own colours.
void expect_own_colours_next(const session &s)
{
    screen after(s.scr.rows, s.scr.cols);
    feed(after, s.output);
    position p = cursor(after);
    feed(after, "Z");
    cell_info z = cell(after, p.col, p.row);
    EXPECT_EQ(z.text, "Z");
    EXPECT_EQ(z.fg, DEF);
    EXPECT_EQ(z.bg, DEF);
    EXPECT_FALSE(z.bold || z.reverse || z.underline || z.blink);
}

void expect_terminal_restored(const session &s)
{
    ASSERT_TRUE(s.have_termios);
    expect_modes_restored(s.final_termios);
    EXPECT_FALSE(s.scr.altscreen);
    EXPECT_TRUE(s.scr.cursor_visible);
    expect_own_colours_next(s);
}

// The closing screen, with the cursor below the signature.
void expect_closing_screen(const session &s)
{
    EXPECT_TRUE(screen_is(s.scr, closing_spans()));
    EXPECT_TRUE(cursor_at(s.scr, 1, 6));
}

// --- title screen and list -------------------------------------------------

TEST(e2e_title_screen, TextsListAndPromptInPlaceAndColour)
{
    struct list_case {
        const char *what;
        bool saves_folder;
        std::vector<std::string> files;   // created in this order
        std::vector<std::string> shown;   // the list as it should read
    };
    std::vector<std::string> twelve;
    for (int i : {7, 11, 0, 3, 9, 1, 10, 5, 2, 8, 4, 6})
        twelve.push_back("S" + std::to_string(10 + i) + ".SAV");
    const list_case CASES[] = {
        {"one save", true, {"GAME1.SAV"}, {"GAME1.SAV"}},
        // Letters fold to upper case, so "_" sorts after "Z"; ties go by bytes.
        {"sorted",
         true,
         {"b.SAV", "_x.SAV", "notes.txt", "a.SAV", "Zed.SAV", "A.sav", "old.SAVE"},
         {"A.sav", "a.SAV", "b.SAV", "Zed.SAV", "_x.SAV"}},
        {"twelve saves, ten listed",
         true,
         twelve,
         {"S10.SAV", "S11.SAV", "S12.SAV", "S13.SAV", "S14.SAV", "S15.SAV", "S16.SAV", "S17.SAV", "S18.SAV",
          "S19.SAV"}},
        // A name holding a control byte could act on the screen: never listed.
        {"control bytes in names", true, {"a\x1b[2Jb.SAV", "t\tb.SAV", "ok.SAV"}, {"ok.SAV"}},
        {"no saves folder", false, {}, {}},
        {"empty saves folder", true, {}, {}},
        {"no saved games in the folder", true, {"readme.txt", "x.SAVE"}, {}},
    };
    for (const list_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        if (c.saves_folder) g.add_good(c.files);
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        EXPECT_TRUE(screen_is(s.scr, title_spans(c.shown)));
        EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        expect_closing_screen(s);
        g.expect_files();
    }
}

// --- keys in the menu ------------------------------------------------------

// The key's echo is erased with a space in the current colour and the
// cursor waits after the prompt again.
void expect_echo_erased(session &s, int colour)
{
    settle(s);
    EXPECT_TRUE(is_running(s)) << describe(s, true);
    EXPECT_TRUE(spans_are(s.scr, {{PROMPT_END, 23, " ", colour, BLACK}}));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
}

TEST(e2e_menu, WithNoSavesDigitsAreEchoedErasedAndDoNothing)
{
    game g;
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    for (const char *key : {"0", "5", "9"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(send(s, key));
        expect_echo_erased(s, LIGHT_BLUE);
    }
    EXPECT_TRUE(screen_is(s.scr, title_spans({})));
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"0", " ", "5", " ", "9", " ", "q"}));
    expect_closing_screen(s);
    expect_terminal_restored(s);
}

TEST(e2e_menu, KeysThatSelectNothingAreEchoedAndErased)
{
    struct key_case {
        const char *what;
        const char *bytes;
        const char *echo;   // the last code's picture at the prompt, or "" when it has none to check
    };
    // Three saves: '0' to '2' would select.
    const key_case CASES[] = {
        {"Q", "Q", "Q"},
        {"x", "x", "x"},
        {"3", "3", "3"},
        {"7", "7", "7"},
        {"/ (just below 0)", "/", "/"},
        {"a letter", "a", "a"},
        {"space", " ", ""},
        {"Esc (its picture)", "\x1b", "\u2190"},
        {"F5 (0 then '?')", "\x1b[15~", "?"},
        {"Alt+X (0 then '-')", "\x1bx", "-"},
        {"Alt+Q (0 then 0x10)", "\x1bq", "\u25BA"},
        {"Alt+0 (0 then 0x81, negative as a char)", "\0330", "\u00FC"},
        {"Up", "\x1b[A", "H"},
    };
    game g;
    g.add_good({"A.SAV", "B.SAV", "C.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    std::vector<std::string> echoes;
    for (const key_case &c : CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(send(s, c.bytes));
        expect_echo_erased(s, LIGHT_BLUE);
        if (*c.echo) echoes.insert(echoes.end(), {c.echo, " "});
    }
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV", "B.SAV", "C.SAV"})));
    ASSERT_TRUE(send(s, "X"));
    EXPECT_TRUE(ended_with(s, 1));
    echoes.push_back("X");
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), echoes));
    for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
    g.expect_files();
}

// A key code of 128 or more selects nothing and ends nothing, even one
// whose low seven bits are a listed digit, 'q' or 'X' (0xB1, 0xB0, 0xF1,
// 0xD8): typed as single bytes where the locale is not UTF-8, and both as
// characters (their UTF-8 bytes) and as lone bytes where it is.
TEST(e2e_menu, CodesFrom128UpNeitherSelectNorEnd)
{
    struct locale_case {
        const char *what;
        const char *env;
        std::vector<std::string> keys;
    };
    const locale_case CASES[] = {
        {"C locale", "LC_ALL=C", {"\xb1", "\xb0", "\xf1", "\xd8"}},
        {"POSIX locale", "LC_ALL=POSIX", {"\xb1", "\xf1"}},
        {"Latin-1 locale", "LANG=de_DE.ISO-8859-1", {"\xb1", "\xb0", "\xf1", "\xd8"}},
        {"UTF-8 characters", "LANG=C.UTF-8", {"\xc2\xb1", "\xc3\xb0", "\xc3\xb1", "\xc3\x98"}},
        {"UTF-8 locale, lone bytes", "LANG=C.UTF-8", {"\xb1", "\xf1"}},
    };
    for (const locale_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV"});
        session_options opt = g.options();
        opt.env = {"LANG", "LC_ALL", c.env};
        session s;
        ASSERT_TRUE(launch(s, opt));
        for (const std::string &key : c.keys) {
            SCOPED_TRACE(testing::PrintToString(key));
            ASSERT_TRUE(send(s, key));
            expect_echo_erased(s, LIGHT_BLUE);
        }
        for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
    }
}

TEST(e2e_menu, EndingKeysEndAtOnceWithoutTouchingFiles)
{
    struct key_case {
        const char *what;
        const char *bytes;
        const char *code;   // the code that ends, as echoed
    };
    const key_case CASES[] = {
        {"X", "X", "X"},
        {"q", "q", "q"},
        {"Shift+F5 (0 then 'X')", "\x1b[15;2~", "X"},
        {"Alt+F10 (0 then 'q')", "\x1b[21;3~", "q"},
    };
    for (const key_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV", "C.SAV"});
        g.add({{"SHORT.SAV", save_data(100, 9)}, {"RO.SAV", save_data(SAVE_SIZE, 10), true}});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(send(s, c.bytes));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {c.code}));
        for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
        expect_closing_screen(s);
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// --- editing ---------------------------------------------------------------

TEST(e2e_editing, AGoodPickSetsTheGoldAndEndsAtOnce)
{
    struct edit_case {
        const char *what;
        const char *bytes;
        size_t entry;
        std::string data;   // of that entry
    };
    std::string rich = with_gold_32000(save_data(SAVE_SIZE + 50, 4));
    const edit_case CASES[] = {
        {"longer file", "1", 1, save_data(SAVE_SIZE + 4096, 1)},
        {"file ending with the gold field", "1", 1, save_data(SAVE_SIZE, 2)},
        {"gold already 32000", "1", 1, rich},
        {"last entry", "2", 2, save_data(SAVE_SIZE + 7, 3)},
        {"Alt+B (0 then '0')", "\033b", 0, save_data(SAVE_SIZE + 1, 5)},
    };
    for (const edit_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        const char *names[3] = {"A.SAV", "B.SAV", "C.SAV"};
        for (size_t i = 0; i < 3; i++)
            g.add({{names[i], i == c.entry ? c.data : save_data(SAVE_SIZE + 300, unsigned(20 + i))}});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(send(s, c.bytes));
        EXPECT_TRUE(ended_with(s, 0));
        g.expect_patched(c.entry);
        g.expect_files();
        // "done!" stood on the status line until the closing screen replaced it.
        EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening(names[c.entry]) + DONE, ""}));
        expect_closing_screen(s);
        expect_terminal_restored(s);
    }
}

TEST(e2e_editing, FailedPicksAreReportedAndTheUserCanPickAgain)
{
    game g;
    g.add({
        {"BAD.SAV", save_data(1000, 1)},
        {"GOOD.SAV", save_data(SAVE_SIZE + 10, 2)},
        {"RO.SAV", save_data(SAVE_SIZE + 10, 3), true},
        {"SHORT1.SAV", save_data(SAVE_SIZE - 1, 4)},
    });
    const std::vector<std::string> shown = {"BAD.SAV", "GOOD.SAV", "RO.SAV", "SHORT1.SAV"};
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    status_model status;
    struct step {
        const char *key;
        std::string text;
    };
    const step STEPS[] = {
        {"0", opening("BAD.SAV") + NOT_A_SAVE},      // runs on to row 25
        {"3", opening("SHORT1.SAV") + NOT_A_SAVE},   // one byte short of the gold's end
        {"2", opening("RO.SAV") + CANNOT_OPEN},      // shorter: the tail of the last stays
        {"0", opening("BAD.SAV") + NOT_A_SAVE},    {"2", opening("RO.SAV") + CANNOT_OPEN},
    };
    for (const step &st : STEPS) {
        SCOPED_TRACE(st.text);
        status.write(st.text);
        ASSERT_TRUE(send(s, st.key));
        ASSERT_TRUE(wait_for(
            s, [&](const screen &sc) { return rows_show(sc, status) && prompt_waiting(sc); }, WAIT_MS))
            << describe(s, true);
        expect_echo_erased(s, YELLOW);
        std::vector<span> all = title_spans(shown);
        for (const span &sp : status.spans()) all.push_back(sp);
        EXPECT_TRUE(screen_is(s.scr, all));
    }
    // The line the last attempt left, with the tail of the longer one before it.
    std::string ro = opening("RO.SAV") + CANNOT_OPEN, bad = opening("BAD.SAV") + NOT_A_SAVE;
    EXPECT_EQ(row_text(s.scr, 24), ro + bad.substr(ro.size(), 80 - ro.size()));
    g.expect_files();

    ASSERT_TRUE(send(s, "1"));
    EXPECT_TRUE(ended_with(s, 0));
    status.write(opening("GOOD.SAV") + DONE);
    EXPECT_TRUE(seen_in_order(row_history(s, 24), {status.row(24)}));
    g.expect_patched(1);
    g.expect_files();
    expect_closing_screen(s);
    expect_terminal_restored(s);
}

// A name's UTF-8 shows as its characters wherever the locale says the
// terminal takes UTF-8, even a locale that is not installed; elsewhere only
// ASCII reaches the terminal.
TEST(e2e_title_screen, NamesShowInTheTerminalsCharacterSet)
{
    const struct {
        const char *env;
        const char *shown;
    } cases[] = {
        {"LANG=C.UTF-8", "0) caf\xc3\xa9.SAV"},
        {"LANG=xx_YY.UTF-8", "0) caf\xc3\xa9.SAV"},
        {"LC_ALL=C", "0) caf??.SAV"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        game g;
        g.add_good({"caf\xc3\xa9.SAV"});
        session_options opt = g.options();
        opt.env = {c.env};
        session s;
        ASSERT_TRUE(launch(s, opt));
        EXPECT_EQ(trim_right(text_span(s.scr, 20, 12, 12)), c.shown) << describe(s);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
    }
}

// A hostile folder: a carriage return or backspaces in a name would draw
// "0) mine.SAV" over the row of the other file, so picking 0 would edit it.
TEST(e2e_editing, NamesWithControlBytesCannotRelabelTheList)
{
    game g;
    g.add({{"a\r                   0) mine.SAV", save_data(SAVE_SIZE + 3, 1)},
           {"b\b\b\b0) mine.SAV", save_data(SAVE_SIZE + 3, 2)},
           {"c\n\n.SAV", save_data(SAVE_SIZE + 3, 3)},
           {"mine.SAV", save_data(SAVE_SIZE + 3, 4)}});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    EXPECT_TRUE(screen_is(s.scr, title_spans({"mine.SAV"})));
    ASSERT_TRUE(send(s, "0"));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening("mine.SAV") + DONE}));
    g.expect_patched(3);
    g.expect_files();
    expect_closing_screen(s);
}

// --- the terminal's answer to the position question --------------------------

// Until the terminal has sent its answer and what was typed ahead of it.
testing::AssertionResult answer_sent(session &s)
{
    auto sent = [&s](const screen &) {
        return s.before_reply.empty() && s.held_replies.empty() && s.to_child.empty();
    };
    if (wait_for(s, sent, WAIT_MS)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the answer was not sent\n" << describe(s, true);
}

struct answer_case {
    const char *what;
    std::string before;   // typed just ahead of the answer
    int delay_ms;
    std::vector<std::string> saves;
    std::vector<std::string> echoes;   // at the prompt, in turn, each erased again
    bool protocol = false;             // a terminal with the keyboard protocol
};

void check_answer(const answer_case &c)
{
    game g;
    g.add_good(c.saves);
    session_options opt = g.options();
    opt.before_reply = c.before;
    opt.reply_delay_ms = c.delay_ms;
    opt.kitty_keyboard = c.protocol;
    session s;
    ASSERT_TRUE(launch(s, opt));
    ASSERT_TRUE(answer_sent(s));
    settle(s, 300);
    EXPECT_TRUE(is_running(s)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, title_spans(c.saves)));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
    send(s, "q");
    EXPECT_TRUE(ended_with(s, 1));
    std::vector<std::string> echoes;
    for (const std::string &e : c.echoes) echoes.insert(echoes.end(), {e, " "});
    echoes.push_back("q");
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), echoes));
    std::vector<std::string> status = row_history(s, 24);
    EXPECT_EQ(status.size(), 1u) << "a status line appeared: " << testing::PrintToString(status);
    EXPECT_EQ(s.scr.scrolls, 0);
    g.expect_files();
}

// The editor asks where the prompt left the cursor. Whatever comes with the
// answer or instead of it, its bytes never act as keys: the keys typed just
// before it count as themselves, a broken answer counts for nothing, and the
// prompt stays where it was computed.
TEST(e2e_terminal, TheAnswerToThePositionQuestionIsNeverTyping)
{
    const std::vector<std::string> three = {"A.SAV", "B.SAV", "C.SAV"};
    const answer_case CASES[] = {
        {"Esc", "\x1b", 0, three, {"\u2190"}},
        {"Esc, answer 100 ms late", "\x1b", 100, three, {"\u2190"}},
        {"Esc, answer after the wait for it", "\x1b", 800, three, {"\u2190"}},
        // A sequence cut short by the answer's ESC is passed over: never Alt+[ and 1.
        {"ESC [ 1", "\x1b[1", 0, {"A.SAV", "B.SAV"}, {}},
        {"malformed report first", "\x1b[-1;-1R", 0, three, {}},
        {"Esc, malformed report", "\x1b\x1b[-1;-1R", 0, three, {"\u2190"}},
        {"report outside the window first", "\x1b[99;999R", 0, three, {}},
    };
    for (const answer_case &c : CASES) {
        SCOPED_TRACE(c.what);
        check_answer(c);
    }
}

// More type-ahead than the input queue holds: the wait for the answer reads
// on instead of spinning, and every key arrives, in order.
TEST(e2e_terminal, LongTypeAheadBeforeTheAnswerIsKeptAndCostsNoSpinning)
{
    game g;
    g.add_good({"A.SAV", "B.SAV", "C.SAV"});
    const std::string letters = "abcdefghijklmnop";   // none of them selects or ends
    std::string typed;
    while (typed.size() < 700) typed += letters;
    session_options opt = g.options();
    opt.before_reply = typed;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
    ASSERT_TRUE(answer_sent(s));
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    std::vector<std::string> echoes;
    for (char ch : typed) echoes.insert(echoes.end(), {std::string(1, ch), " "});
    echoes.push_back("q");
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), echoes));
    expect_closing_screen(s);
    double cpu_ms = (s.usage.ru_utime.tv_sec + s.usage.ru_stime.tv_sec) * 1e3 +
                    (s.usage.ru_utime.tv_usec + s.usage.ru_stime.tv_usec) / 1e3;
    EXPECT_LT(cpu_ms, 250) << "CPU time of the whole run, in ms";
    g.expect_files();
}

// --- standard output and the terminal --------------------------------------

TEST(e2e_terminal, RedirectedStandardOutputTakesOnlyThePromptAndTheSignature)
{
    game g;
    g.add({{"BAD.SAV", save_data(100, 1)}});
    temp_dir out_dir;
    session_options opt = g.options();
    opt.stdout_path = out_dir.path + "/stdout";
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    // Without the prompt on the screen the cursor waits where it would start.
    auto waiting = [](const screen &sc) {
        return row_text(sc, 12) == std::string(19, ' ') + "0) BAD.SAV" && cursor(sc).col == 1 &&
               cursor(sc).row == 23;
    };
    ASSERT_TRUE(wait_for(s, waiting, WAIT_MS)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, title_spans({"BAD.SAV"}, false)));

    ASSERT_TRUE(send(s, "0"));
    status_model status;
    status.write(opening("BAD.SAV") + NOT_A_SAVE);
    ASSERT_TRUE(wait_for(
        s, [&](const screen &sc) { return rows_show(sc, status) && waiting(sc); }, WAIT_MS))
        << describe(s, true);
    EXPECT_TRUE(spans_are(s.scr, status.spans()));

    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, 1, 23), {"0", " ", "q"}));
    EXPECT_TRUE(screen_is(s.scr, closing_spans(false)));
    EXPECT_EQ(read_file(opt.stdout_path), PROMPT_LINE + SIGNATURE_OUTPUT);
    expect_terminal_restored(s);
    g.expect_files();
}

// Standard output into a pipe nobody reads any more: the lost text is no
// reason to die with the terminal in the editor's modes.
TEST(e2e_terminal, AClosedPipeOnStandardOutputDoesNotKillIt)
{
    game g;
    g.add_good({"A.SAV"});
    temp_dir out_dir;
    std::string fifo = out_dir.path + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    session_options opt = g.options();
    opt.stdout_path = fifo;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    auto waiting = [](const screen &sc) { return cursor(sc).col == 1 && cursor(sc).row == 23; };
    ASSERT_TRUE(wait_for(s, waiting, WAIT_MS)) << describe(s, true);
    close(reader);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_terminal_restored(s);
    g.expect_files();
}

// The kernel's SIGHUP may come after the read has already seen the hang-up:
// the program must still end with its own status, not be killed by it.
TEST(e2e_terminal, AHangupEndsTheProgramPromptly)
{
    game g;
    g.add_good({"A.SAV", "B.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    auto before = std::chrono::steady_clock::now();
    exit_status st = hangup(s, WAIT_MS);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    ASSERT_TRUE(st.ended) << describe(st);
    EXPECT_EQ(st.signal, 0) << describe(st);
    EXPECT_EQ(st.code, 2);
    EXPECT_LT(ms, 2000);
    g.expect_files();
}

// A failed pick leaves the terminal in the status line's colours, so a way
// out that forgets them shows.
testing::AssertionResult launch_coloured(session &s, game &g, session_options opt)
{
    g.add({{"0BAD.SAV", save_data(100, 1)}});   // first in the list
    testing::AssertionResult up = launch(s, opt);
    if (!up) return up;
    if (!send(s, "0")) return testing::AssertionFailure() << "could not type";
    if (!wait_for(
            s,
            [](const screen &sc) {
                return row_text(sc, 24).rfind(opening("0BAD.SAV") + "Error", 0) == 0 && prompt_waiting(sc);
            },
            WAIT_MS))
        return testing::AssertionFailure() << "no failed pick\n" << describe(s, true);
    return testing::AssertionSuccess();
}

// Every signal whose default ends the process puts the terminal back first
// (modes and colours) and then ends it as that signal would; a hang-up
// signal from another process ends it like a hang-up.
TEST(e2e_signals, EndingSignalsLeaveTheTerminalAsFound)
{
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    // clang-format off
  struct signal_case {
    std::string what;
    int sig;
  };
  std::vector<signal_case> cases;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT})
    cases.push_back({sigabbrev_np(sig), sig});
  cases.push_back({"RTMIN", SIGRTMIN});
  cases.push_back({"RTMIN+1", SIGRTMIN + 1});
  cases.push_back({"RTMAX", SIGRTMAX});
  for (const signal_case &c : cases) {
    SCOPED_TRACE(c.what);
    game g;
    g.add_good({"A.SAV"});
    session s;
    ASSERT_TRUE(launch_coloured(s, g, g.options()));
    ASSERT_TRUE(send_signal(s, c.sig));
    exit_status st = wait_exit(s, WAIT_MS);
    ASSERT_TRUE(st.ended) << describe(st);
    if (c.sig == SIGHUP) {
      EXPECT_EQ(st.code, 2) << describe(st);
    } else {
      EXPECT_EQ(st.signal, c.sig) << describe(st);
    }
    expect_terminal_restored(s);
    g.expect_files();
  }
    // clang-format on
}

// A signal that comes while the terminal is left in one of the editor's
// colours (an echo is written in colour, unlike the prompt) still leaves
// the shell's next text in the terminal's own colours.
TEST(e2e_terminal, ASignalAfterAnEchoPutsTheColoursBack)
{
    struct echo_case {
        const char *what;
        std::vector<std::string> keys;
        int colour;   // the terminal's colour when the signal comes
    };
    const echo_case CASES[] = {
        {"after a key echoed at the prompt", {"7"}, LIGHT_BLUE},
        {"after a failed pick and a key echoed in yellow", {"1", "7"}, YELLOW},
    };
    for (const echo_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add({{"A.SAV", save_data(SAVE_SIZE, 1)}, {"SHORT.SAV", save_data(100, 2)}});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        for (const std::string &key : c.keys) {
            ASSERT_TRUE(send(s, key));
            expect_echo_erased(s, c.colour);
        }
        // What the shell would write now would be in the editor's colour.
        screen now(s.scr.rows, s.scr.cols);
        feed(now, s.output);
        position p = cursor(now);
        feed(now, "Z");
        ASSERT_EQ(cell(now, p.col, p.row).fg, c.colour) << "the terminal was not left in a colour";
        ASSERT_TRUE(send_signal(s, SIGTERM));
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << describe(st);
        EXPECT_EQ(st.signal, SIGTERM) << describe(st);
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// As under nohup, or a shell that ignores them for a background job:
// signals ignored at start stay ignored.
TEST(e2e_signals, SignalsIgnoredAtStartStayIgnored)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.ignored_signals = {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGRTMIN};
    session s;
    ASSERT_TRUE(launch_coloured(s, g, opt));
    for (int sig : opt.ignored_signals) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(send_signal(s, sig));
        settle(s, 150);
        ASSERT_TRUE(is_running(s)) << describe(s, true);
        EXPECT_TRUE(prompt_waiting(s.scr));
    }
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_closing_screen(s);
    expect_terminal_restored(s);
    g.expect_files();
}

// Bytes the program has read so far, files and terminal alike; -1 when
// not known.
long long bytes_read(const session &s)
{
    if (s.pid <= 0 || s.reaped) return -1;
    FILE *f = fopen(("/proc/" + std::to_string(s.job_pid > 0 ? s.job_pid : s.pid) + "/io").c_str(), "r");
    if (!f) return -1;
    long long n = -1;
    char line[128];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "rchar: %lld", &n) == 1) break;
    fclose(f);
    return n;
}

// Pumps until the program has read `want` bytes in all, or has ended.
bool wait_read(session &s, long long want)
{
    return wait_until(
        s,
        [want](session &t) {
            long long n = bytes_read(t);
            return n < 0 || n >= want;
        },
        WAIT_MS, 200);
}

// A terminal that takes no more output (the emulator stopped reading, or
// XOFF) cannot hold the way out: the signal ends the program soon, with the
// terminal's modes back, whether the program waited for a key or was
// blocked in the middle of drawing.
TEST(e2e_signals, ATerminalThatTakesNoOutputCannotHoldTheWayOut)
{
    // The way out gives up on the terminal after 0.3 s; one that waits on it
    // never ends. The margin is for a loaded machine.
    constexpr double BOUND_MS = 5000;
    struct stop_case {
        const char *what;
        int sig;
        bool mid_draw;
    };
    const stop_case CASES[] = {
        {"SIGTERM waiting for a key", SIGTERM, false}, {"SIGINT waiting for a key", SIGINT, false},
        {"SIGHUP waiting for a key", SIGHUP, false},   {"SIGTERM while drawing", SIGTERM, true},
        {"SIGINT while drawing", SIGINT, true},        {"SIGHUP while drawing", SIGHUP, true},
    };
    for (const stop_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(hold_output(s, true));
        if (c.mid_draw) {
            // The echo of a key cannot go out: once the key is read and the
            // program sleeps, it is waiting to write. Bytes sent reach the
            // program's side of the terminal a little later, so an empty input
            // queue alone does not say they were read: the count of bytes read
            // does, once the answers to the start's questions are in.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
            settle(s, 50);
            while (input_pending(s) != 0 && std::chrono::steady_clock::now() < deadline) pump(s, 5);
            long long before_key = bytes_read(s);
            ASSERT_GE(before_key, 0);
            ASSERT_TRUE(send(s, "x"));
            while (!(bytes_read(s) > before_key && input_pending(s) == 0 && process_state(s) == 'S') &&
                   std::chrono::steady_clock::now() < deadline)
                pump(s, 5);
            ASSERT_EQ(input_pending(s), 0);
            settle(s, 50);
        }
        auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_signal(s, c.sig));
        exit_status st = wait_exit(s, int(BOUND_MS));
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LT(ms, BOUND_MS);
        if (!st.ended) {
            ADD_FAILURE() << "still running after " << ms << " ms";
            continue;
        }
        if (c.sig == SIGHUP) {
            EXPECT_TRUE(st.code == 2 || st.signal == SIGHUP) << describe(st);
        } else {
            EXPECT_EQ(st.signal, c.sig) << describe(st);
        }
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
        g.expect_files();
    }
}

// Suspended, the editor hands the terminal back as it found it (modes and
// colours); continued, it takes its modes again, the cursor waits after the
// prompt, and the next output brings its own colours.
TEST(e2e_signals, SuspendGivesTheTerminalBackAndResumeTakesItAgain)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch_coloured(s, g, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    termios during{};
    ASSERT_TRUE(read_termios(s, during));
    expect_modes_restored(during);
    expect_own_colours_next(s);

    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    EXPECT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
    termios after{};
    wait_until(
        s, [&after](session &x) { return !read_termios(x, after) || !(after.c_lflag & ECHO); }, WAIT_MS);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), 0u);
    ASSERT_TRUE(send(s, "x"));
    expect_echo_erased(s, YELLOW);
    auto look = [](const screen &sc) {
        cell_info c = cell(sc, PROMPT_END, 23);
        return c.text + " " + std::to_string(c.fg) + "/" + std::to_string(c.bg);
    };
    std::string yellow = " " + std::to_string(YELLOW) + "/" + std::to_string(BLACK);
    EXPECT_TRUE(seen_in_order(history(s.output, look), {" " + yellow, "x" + yellow, " " + yellow}));

    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    expect_closing_screen(s);
    expect_terminal_restored(s);
    g.expect_files();
}

// While the editor is stopped the shell writes on the same screen (the
// job's state, a prompt, the next command), and that text scrolls the
// editor's screen up. Continued, the user must see the editor's screen again,
// with the cursor after the prompt, not the shell's lines around it.
TEST(e2e_signals, ContinuedAfterTheShellWroteTheEditorsScreenIsBack)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch_coloured(s, g, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    feed(s.scr, "\r\n[1]+  Stopped                 k3edit\r\n$ ls\r\nsaves\r\n$ fg\r\nk3edit\r\n");

    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    status_model status;
    status.write(opening("0BAD.SAV") + NOT_A_SAVE);
    std::vector<span> want = title_spans({"0BAD.SAV", "A.SAV"});
    for (const span &sp : status.spans()) want.push_back(sp);
    // A redraw comes at once on continuing; the bound only covers a slow machine.
    EXPECT_TRUE(wait_for(
        s, [&want](const screen &sc) { return screen_is(sc, want) && prompt_waiting(sc); }, 3000));
    EXPECT_TRUE(screen_is(s.scr, want));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));

    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    g.expect_files();
}

// Started in the background ("k3edit &"), it waits, stopped by job control,
// until it is brought to the foreground, and only then takes the terminal.
TEST(e2e_signals, StartedInTheBackgroundItWaitsForTheForeground)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    opt.in_background = true;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s, 150);
    EXPECT_EQ(s.output, "");
    termios during{};
    ASSERT_TRUE(read_termios(s, during));
    expect_modes_restored(during);
    // Continued but left in the background ("bg"): it stops again.
    ASSERT_TRUE(send_signal(s, SIGCONT));
    settle(s, 150);
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    EXPECT_EQ(s.output, "");

    ASSERT_TRUE(bring_to_foreground(s));
    ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
    ASSERT_TRUE(send(s, "0"));
    EXPECT_TRUE(ended_with(s, 0));
    expect_closing_screen(s);
    expect_terminal_restored(s);
    g.expect_patched(0);
    g.expect_files();
}

// In the background with the stop signals ignored (trap '' TTIN TTOU) it
// cannot wait: it leaves the terminal alone, says why and ends.
TEST(e2e_signals, InTheBackgroundWithoutAStopItSaysSoAndEnds)
{
    struct ignored_case {
        const char *what;
        std::vector<int> ignored;
    };
    const ignored_case CASES[] = {
        {"SIGTTIN and SIGTTOU ignored", {SIGTTIN, SIGTTOU}},
        {"SIGTTIN ignored", {SIGTTIN}},
    };
    for (const ignored_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        opt.as_job = true;
        opt.in_background = true;
        opt.ignored_signals = c.ignored;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        EXPECT_TRUE(ended_with(s, 2));
        // Only the line on standard error, which is the terminal here.
        EXPECT_EQ(s.output, "k3edit: started in the background; run it in the foreground\r\n");
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
        g.expect_files();
    }
}

struct plain_run {
    bool ended = false;
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the editor with no controlling terminal at all: a new session,
// standard input from /dev/null, standard output and error to pipes.
plain_run run_without_terminal(const std::string &dir)
{
    plain_run r;
    std::string program = k3edit_path();
    char *argv[] = {program.data(), nullptr};
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (setsid() < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    close(null_fd);
    close(out[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    auto left = [&] {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        return ms > 0 ? int(ms) : 0;
    };
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && left() > 0) {
        if (poll(fds, 2, left()) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    if (pid < 0) return r;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (left() == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return r;
        }
        poll(nullptr, 0, 10);
    }
    r.ended = WIFEXITED(status);
    r.code = r.ended ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(e2e_terminal, WithoutATerminalItSaysSoAndEnds)
{
    game g;
    g.add_good({"A.SAV"});
    ASSERT_FALSE(k3edit_path().empty()) << "K3EDIT is not set";
    plain_run r = run_without_terminal(g.dir.path);
    ASSERT_TRUE(r.ended) << "did not end in time, or ended by a signal";
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("interactive terminal"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << r.err;
    g.expect_files();
}

// Started without a controlling terminal (setsid, su -c) on a terminal that
// another session holds (the shell that started it reads it too), it
// leaves the terminal alone and ends with status 2; on a terminal that no
// session holds, it takes it as its controlling terminal and runs there.
TEST(e2e_terminal, WithoutAControllingTerminalItTakesOnlyATerminalNoSessionHolds)
{
    enum held {
        HELD,
        FREE
    };
    struct session_case {
        const char *what;
        held terminal;
    };
    const session_case CASES[] = {
        {"the starting session gave the terminal up", FREE},
        {"setsid -w, the terminal held by the starting session", HELD},
    };
    for (const session_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = g.options();
        if (c.terminal == HELD) {
            opt.argv = {"setsid", "-w", k3edit_path()};
        } else {
            opt.argv = {self_path()};
            opt.env = {std::string(RELEASE_TERMINAL_VAR) + "=" + k3edit_path()};
        }
        session s;
        if (c.terminal == HELD) {
            ASSERT_TRUE(start(s, opt)) << s.error;
            EXPECT_TRUE(ended_with(s, 2));
            EXPECT_TRUE(screen_contains(s.scr, "interactive terminal")) << describe(s);
            EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
            ASSERT_TRUE(s.have_termios);
            expect_modes_restored(s.final_termios);
            g.expect_files();
            continue;
        }
        ASSERT_TRUE(launch(s, opt));
        pid_t holder = -1;
        EXPECT_EQ(ioctl(s.master, TIOCGSID, &holder), 0) << strerror(errno);
        EXPECT_EQ(holder, s.pid) << "the editor's session holds the terminal";
        EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
        ASSERT_TRUE(send(s, "0"));
        EXPECT_TRUE(ended_with(s, 0));
        expect_closing_screen(s);
        g.expect_patched(0);
        g.expect_files();
    }
}

TEST(e2e_terminal, TooSmallItSaysSoAndWaits)
{
    enum then {
        PRESS_Q,
        HANG_UP,
        GROW,
        SPLIT_KEY
    };
    struct size_case {
        const char *what;
        int rows, cols;
        then next;
    };
    const size_case CASES[] = {
        {"24 rows, q", 24, 80, PRESS_Q},
        {"79 columns, q", 25, 79, PRESS_Q},
        {"24 rows, hang-up", 24, 80, HANG_UP},
        {"24 rows, grown to 25", 24, 80, GROW},
        {"24 rows, an arrow key split after its ESC, then q", 24, 80, SPLIT_KEY},
    };
    for (const size_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(start(s, g.options(c.rows, c.cols))) << s.error;
        auto says_so = [](const screen &sc) {
            return screen_contains(sc, "80") && screen_contains(sc, "25");
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        settle(s);
        EXPECT_TRUE(is_running(s));
        EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
        switch (c.next) {
        case PRESS_Q:
            ASSERT_TRUE(send(s, "q"));
            EXPECT_TRUE(ended_with(s, 1));
            EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
            expect_terminal_restored(s);
            break;
        case HANG_UP: {
            exit_status st = hangup(s, WAIT_MS);
            EXPECT_TRUE(st.ended && st.signal == 0 && st.code == 2) << describe(st);
            break;
        }
        case GROW: {
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            ASSERT_EQ(ioctl(s.master, TIOCSWINSZ, &ws), 0);
            vterm_set_size(s.scr.vt, 25, 80);
            s.scr.rows = 25;
            ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
            EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV"})));
            ASSERT_TRUE(send(s, "q"));
            EXPECT_TRUE(ended_with(s, 1));
            expect_closing_screen(s);
            expect_terminal_restored(s);
            break;
        }
        case SPLIT_KEY:
            // The rest comes well within the wait for it: this is Up, not Esc.
            ASSERT_TRUE(send(s, "\x1b"));
            pause_for(s, 5);
            ASSERT_TRUE(send(s, "[A"));
            settle(s, 200);
            EXPECT_TRUE(is_running(s)) << describe(s);
            ASSERT_TRUE(send(s, "q"));
            EXPECT_TRUE(ended_with(s, 1));
            break;
        }
        g.expect_files();
    }
}

// --- repainting ------------------------------------------------------------

// What a shell prints over a stopped program, in its own colours.
const std::string SHELL_SCRIBBLE = "\x1b[m\x1b[H\x1b[2J$ jobs\r\n[1]+  Stopped                 k3edit\r\n$ "
                                   "ls saves\r\nA.SAV  SHORT.SAV\r\n$ fg\r\n";

// A terminal that lost its cells (resized) or had them drawn over (while the
// editor was stopped) gets the whole screen back: texts, list, the prompt in
// the terminal's own colours, the status line, and the cursor after the
// prompt; keys then echo and erase as before.
TEST(e2e_repaint, TheScreenComesBackAfterAResizeOrAResume)
{
    enum trigger {
        SAME_SIZE,
        LARGER,
        STOP_AND_CONTINUE,
        SHRINK_THEN_GROW
    };
    struct repaint_case {
        const char *what;
        trigger how;
        int stop_signal;
    };
    const repaint_case CASES[] = {
        {"resized to the same size", SAME_SIZE, 0},
        {"resized larger than the window", LARGER, 0},
        {"stopped, drawn over by a shell, continued", STOP_AND_CONTINUE, SIGSTOP},
        {"suspended as a shell's job, drawn over, continued", STOP_AND_CONTINUE, SIGTSTP},
        {"shrunk to 70x20, then back to 80x25", SHRINK_THEN_GROW, 0},
    };
    for (const repaint_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add({{"A.SAV", save_data(SAVE_SIZE, 1)}, {"SHORT.SAV", save_data(100, 2)}});
        const std::vector<std::string> shown = {"A.SAV", "SHORT.SAV"};
        session_options opt = g.options();
        opt.as_job = c.stop_signal == SIGTSTP;   // a suspend needs a shell to stop for
        session s;
        ASSERT_TRUE(launch(s, opt));
        // A failed pick first, so there is a status line to bring back.
        status_model status;
        status.write(opening("SHORT.SAV") + NOT_A_SAVE);
        ASSERT_TRUE(send(s, "1"));
        ASSERT_TRUE(wait_for(
            s, [&](const screen &sc) { return rows_show(sc, status) && prompt_waiting(sc); }, WAIT_MS))
            << describe(s, true);
        settle(s);
        std::vector<span> all = title_spans(shown);
        for (const span &sp : status.spans()) all.push_back(sp);
        auto whole_screen_back = [&](const screen &sc) {
            return prompt_waiting(sc) && row_text(sc, 1).find(TITLE_LINE) != std::string::npos &&
                   rows_show(sc, status);
        };

        switch (c.how) {
        case SAME_SIZE: ASSERT_TRUE(resize(s, 25, 80)); break;
        case LARGER: ASSERT_TRUE(resize(s, 30, 100)); break;
        case STOP_AND_CONTINUE:
            ASSERT_TRUE(send_signal(s, c.stop_signal));
            ASSERT_TRUE(wait_stopped(s, true, WAIT_MS));
            feed(s.scr, SHELL_SCRIBBLE);
            ASSERT_FALSE(screen_contains(s.scr, TITLE_LINE));
            ASSERT_TRUE(send_signal(s, SIGCONT));
            break;
        case SHRINK_THEN_GROW: {
            ASSERT_TRUE(resize(s, 20, 70));
            // What fits: the top 20 rows, 70 columns of each.
            auto top_back = [&](const screen &sc) {
                return row_text(sc, 1).find(TITLE_LINE) != std::string::npos &&
                       row_text(sc, 13) == "                   1) SHORT.SAV";
            };
            ASSERT_TRUE(wait_for(s, top_back, WAIT_MS)) << describe(s, true);
            settle(s);
            EXPECT_TRUE(screen_is(s.scr, all));
            ASSERT_TRUE(resize(s, 25, 80));
            break;
        }
        }
        ASSERT_TRUE(wait_for(s, whole_screen_back, WAIT_MS)) << describe(s, true);
        settle(s);
        EXPECT_TRUE(screen_is(s.scr, all));
        EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));

        // The layer knows the terminal's state again: a key echoes in the
        // current colour where the cursor waits, and is erased.
        ASSERT_TRUE(send(s, "7"));
        expect_echo_erased(s, YELLOW);
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"7", " "}));
        EXPECT_TRUE(screen_is(s.scr, all));
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(screen_is(s.scr, closing_spans()));
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// --- terminals with the keyboard protocol -------------------------------

// What an outer program (a shell, say) left on the terminal's stack of
// keyboard flags: the editor pushes its own on top and must take off
// exactly that one on every way out.
constexpr int OUTER_FLAGS = 1;
constexpr int EDITOR_FLAGS = 13;

bool stack_is(const screen &sc, const std::vector<int> &want) { return sc.kitty_stack == want; }

std::string stack_text(const screen &sc)
{
    std::string out = "stack [";
    for (int f : sc.kitty_stack) out += " " + std::to_string(f);
    return out + " ], modifyOtherKeys " + std::to_string(sc.modify_other_keys);
}

session_options protocol_options(const game &g)
{
    session_options opt = g.options();
    opt.kitty_keyboard = true;
    return opt;
}

// Starts the editor on a protocol terminal that holds the outer entry, and
// waits until it waits for a key with its flags in force.
testing::AssertionResult launch_protocol(session &s, const session_options &opt)
{
    if (k3edit_path().empty()) return testing::AssertionFailure() << "K3EDIT is not set";
    if (!start(s, opt)) return testing::AssertionFailure() << s.error;
    feed(s.scr, "\x1b[>" + std::to_string(OUTER_FLAGS) + "u");
    auto ready = [](const screen &sc) {
        return prompt_waiting(sc) && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
    };
    if (!wait_for(s, ready, WAIT_MS))
        return testing::AssertionFailure() << "no prompt with the flags pushed, " << stack_text(s.scr) << "\n"
                                           << describe(s, true);
    if (s.scr.modify_other_keys != 2) return testing::AssertionFailure() << stack_text(s.scr);
    return wait_answered(s);
}

// The keyboard as the editor found it: only the outer entry, and xterm's
// level back to the user's.
testing::AssertionResult keyboard_as_found(const screen &sc)
{
    if (stack_is(sc, {OUTER_FLAGS}) && sc.modify_other_keys == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << stack_text(sc);
}

std::vector<std::string> ten_saves()
{
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++) names.push_back("SAVE" + std::to_string(i) + ".SAV");
    return names;
}

// Caps Lock reaches the editor as a lock bit: q under it is 'Q', which does
// not end, and x under it is 'X', which does; the lock key itself is no key.
TEST(e2e_keyboard_protocol, CapsLockCountsAsOnAConsole)
{
    game g;
    g.add_good({"A.SAV", "B.SAV"});
    session s;
    ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
    constexpr int CAPS_LOCK_KEY = 57358;
    ASSERT_TRUE(send_kitty_key(s, CAPS_LOCK_KEY, KITTY_CAPS_LOCK));
    ASSERT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send_kitty_key(s, 'x', KITTY_CAPS_LOCK));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {" ", "Q", " ", "X"}));
    for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "a status line appeared";
    expect_closing_screen(s);
    EXPECT_TRUE(keyboard_as_found(s.scr));
    g.expect_files();
}

// The keypad's 9 is Page Up with Num Lock off (0, then 0x49 'I': no pick)
// and the digit 9 with it on (the tenth save).
TEST(e2e_keyboard_protocol, KeypadFollowsNumLock)
{
    constexpr int KEYPAD_9 = 57408;
    constexpr int KEYPAD_PAGE_UP = 57421;
    game g;
    g.add_good(ten_saves());
    session s;
    ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
    ASSERT_TRUE(send_kitty_key(s, KEYPAD_PAGE_UP));
    expect_echo_erased(s, LIGHT_BLUE);
    for (const std::string &r : row_history(s, 24)) EXPECT_EQ(r, "") << "Page Up picked a save";
    ASSERT_TRUE(send_kitty_key(s, KEYPAD_9, KITTY_NUM_LOCK));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {" ", "I", " ", "9"}));
    EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening("SAVE9.SAV") + DONE, ""}));
    g.expect_patched(9);
    g.expect_files();
    EXPECT_TRUE(keyboard_as_found(s.scr));
}

// Esc arrives as a report of its own, so it is read at once rather than
// after the wait that tells a lone Esc from the start of a sequence, and an
// Esc typed just before a digit stays two keys.
TEST(e2e_keyboard_protocol, EscIsReadAtOnce)
{
    constexpr double ESCAPE_WAIT_MS = 40;   // the wait a lone Esc byte gets
    game g;
    g.add_good({"A.SAV", "B.SAV"});
    session s;
    ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
    double fastest = 1e9;
    for (int i = 0; i < 3; i++) {
        size_t before = s.bytes_received;
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_kitty_key(s, 27));
        wait_until(
            s, [before](session &x) { return x.bytes_received != before; }, WAIT_MS);
        ASSERT_GT(s.bytes_received, before) << "no echo";
        fastest = std::min(
            fastest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        expect_echo_erased(s, LIGHT_BLUE);
    }
    EXPECT_LT(fastest, ESCAPE_WAIT_MS * 0.75) << "the echo of Esc came this late (ms), its fastest of three";

    ASSERT_TRUE(send_kitty_key(s, 27));
    poll(nullptr, 0, 2);
    ASSERT_TRUE(send_kitty_key(s, '1'));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"\u2190", " ", "1"}));
    g.expect_patched(1);
    g.expect_files();
}

// Keys typed while the answers to the first screen's questions are on
// their way read as the terminal meant them: as reports where the protocol
// has taken hold (Caps Lock q is no q), in the older forms elsewhere (Home
// as CSI 1 ~, which the protocol's decoder does not know).
TEST(e2e_keyboard_protocol, KeysTypedBeforeTheAnswersReadAsTheTerminalSentThem)
{
    const std::vector<std::string> three = {"A.SAV", "B.SAV", "C.SAV"};
    const answer_case CASES[] = {
        {"protocol: Caps Lock q", "\x1b[113;65u", 0, three, {"Q"}, true},
        {"protocol: Caps Lock q, answers 100 ms late", "\x1b[113;65u", 100, three, {"Q"}, true},
        {"protocol: keypad 9 with Num Lock off", "\x1b[57421u", 0, three, {"I"}, true},
        {"protocol: Esc, then Caps Lock q", "\x1b[27u\x1b[113;65u", 0, three, {"\u2190", "Q"}, true},
        {"legacy: Home as CSI 1 ~", "\x1b[1~", 0, three, {"G"}},
        {"legacy: Home as CSI 1 ~, answer 100 ms late", "\x1b[1~", 100, three, {"G"}},
    };
    for (const answer_case &c : CASES) {
        SCOPED_TRACE(c.what);
        check_answer(c);
    }
}

// With standard output elsewhere the editor asks no position question, and
// the flags question goes out alone before the first key.
TEST(e2e_keyboard_protocol, RedirectedStandardOutputStillTakesTheProtocol)
{
    game g;
    g.add_good({"A.SAV"});
    temp_dir out_dir;
    session_options opt = protocol_options(g);
    opt.stdout_path = out_dir.path + "/out";
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    feed(s.scr, "\x1b[>" + std::to_string(OUTER_FLAGS) + "u");
    auto waiting = [](const screen &sc) {
        return cursor(sc).col == 1 && cursor(sc).row == 23 && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
    };
    ASSERT_TRUE(wait_for(s, waiting, WAIT_MS)) << stack_text(s.scr) << "\n" << describe(s, true);
    ASSERT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    ASSERT_TRUE(send_kitty_key(s, 'x', KITTY_CAPS_LOCK));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, 1, 23), {"Q", " ", "X"}));
    EXPECT_EQ(s.output.find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(read_file(opt.stdout_path), PROMPT_LINE + SIGNATURE_OUTPUT);
    EXPECT_TRUE(keyboard_as_found(s.scr));
    expect_terminal_restored(s);
}

// A terminal that takes the flags question for restore cursor (st) leaves
// the cursor where the prompt put it, and the echo comes there.
TEST(e2e_keyboard_protocol, TheFlagsQuestionMovesNoCursor)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.flags_question_restores_cursor = true;
    session s;
    ASSERT_TRUE(launch(s, opt));
    ASSERT_TRUE(answer_sent(s));
    ASSERT_TRUE(send(s, "7"));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {" ", "7", " ", "q"}));
    EXPECT_TRUE(screen_is(s.scr, closing_spans()));
}

// Every way out puts the keyboard back as found: the editor's flags off
// the stack (and only those) and xterm's level reset.
TEST(e2e_keyboard_protocol, EveryWayOutPutsTheKeyboardBack)
{
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    enum way {
        KEY_Q,
        EDIT,
        SIGNAL
    };
    struct way_case {
        const char *what;
        way how;
        int sig;
        int code;   // exit code, or -1 when ended by the signal
    };
    const way_case CASES[] = {
        {"q", KEY_Q, 0, 1},
        {"an edit", EDIT, 0, 0},
        {"SIGTERM", SIGNAL, SIGTERM, -1},
        {"SIGSEGV", SIGNAL, SIGSEGV, -1},
        {"SIGHUP", SIGNAL, SIGHUP, 2},
    };
    for (const way_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV", "B.SAV"});
        session s;
        ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
        switch (c.how) {
        case KEY_Q: ASSERT_TRUE(send_kitty_key(s, 'q')); break;
        case EDIT:
            ASSERT_TRUE(send_kitty_key(s, '1'));
            g.expect_patched(1);
            break;
        case SIGNAL: ASSERT_TRUE(send_signal(s, c.sig)); break;
        }
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << describe(st);
        EXPECT_EQ(st.code, c.code) << describe(st);
        if (c.code < 0) {
            EXPECT_EQ(st.signal, c.sig) << describe(st);
        }
        EXPECT_TRUE(keyboard_as_found(s.scr));
        expect_terminal_restored(s);
        g.expect_files();
    }
}

// Stopped, the editor gives the keyboard back; continued, it pushes its
// flags again (once) and keys read as reports again.
TEST(e2e_keyboard_protocol, SuspendGivesTheKeyboardBackAndResumeTakesItAgain)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = protocol_options(g);
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch_protocol(s, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    EXPECT_TRUE(keyboard_as_found(s.scr)) << "while stopped";

    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    auto pushed = [](const screen &sc) {
        return stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS}) && sc.modify_other_keys == 2;
    };
    EXPECT_TRUE(wait_for(s, pushed, WAIT_MS)) << stack_text(s.scr);
    ASSERT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    expect_echo_erased(s, LIGHT_BLUE);
    ASSERT_TRUE(send_kitty_key(s, 'q'));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(keyboard_as_found(s.scr));
    expect_terminal_restored(s);
}

// Too small, the editor waits with the keyboard as found, and leaving from
// there leaves it so; grown, it takes the keyboard with the first screen.
TEST(e2e_keyboard_protocol, TheWaitForASizeLeavesTheKeyboardAlone)
{
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grown to 25 rows" : "q in the wait");
        game g;
        g.add_good({"A.SAV"});
        session_options opt = protocol_options(g);
        opt.rows = 24;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        feed(s.scr, "\x1b[>" + std::to_string(OUTER_FLAGS) + "u");
        auto says_so = [](const screen &sc) {
            return screen_contains(sc, "80") && screen_contains(sc, "25");
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        settle(s);
        EXPECT_TRUE(keyboard_as_found(s.scr)) << "in the wait";
        if (grow) {
            winsize ws{};
            ws.ws_row = 25;
            ws.ws_col = 80;
            ASSERT_EQ(ioctl(s.master, TIOCSWINSZ, &ws), 0);
            vterm_set_size(s.scr.vt, 25, 80);
            s.scr.rows = 25;
            auto ready = [](const screen &sc) {
                return prompt_waiting(sc) && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
            };
            ASSERT_TRUE(wait_for(s, ready, WAIT_MS)) << stack_text(s.scr) << "\n" << describe(s, true);
            ASSERT_TRUE(send_kitty_key(s, 'q'));
        } else {
            ASSERT_TRUE(send(s, "q"));
        }
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(keyboard_as_found(s.scr));
        expect_terminal_restored(s);
    }
}

// --- where the saves are -------------------------------------------------------

// A save is a file inside saves/: a link planted there that leads out is not
// listed, and a listed file swapped for such a link before the key is not
// opened; the file outside keeps every byte.
TEST(e2e_saves_folder, NoLinkLeadsTheEditOutsideTheFolder)
{
    game g;
    g.add_good({"A.SAV", "C.SAV"});
    std::string outside = g.dir.path + "/outside.dat";
    std::string outside_data = save_data(SAVE_SIZE + 100, 9);
    ASSERT_TRUE(write_file(outside, outside_data));
    ASSERT_EQ(symlink("../outside.dat", (g.saves_dir() + "/B.SAV").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (g.saves_dir() + "/D.SAV").c_str()), 0);
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV", "C.SAV"})));

    std::string listed = g.saves_dir() + "/A.SAV";
    ASSERT_EQ(unlink(listed.c_str()), 0);
    ASSERT_EQ(symlink("../outside.dat", listed.c_str()), 0);
    ASSERT_TRUE(send(s, "0"));
    EXPECT_TRUE(wait_for_text(s, 24, opening("A.SAV") + CANNOT_OPEN, WAIT_MS)) << describe(s, true);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(read_file(outside) == outside_data) << "the file outside saves/ changed";
    EXPECT_TRUE(read_file(g.saves_dir() + "/C.SAV") == g.files[1].data);
}

// A game folder from Windows may hold SAVES or Saves: with no saves/, the
// one folder named so in any letter case is listed and edited.
TEST(e2e_saves_folder, AFolderSpeltSAVESOrSavesIsUsedWhenThereIsNoSaves)
{
    struct folder_case {
        const char *what;
        std::vector<std::string> folders;   // each holds <folder>.SAV
        bool file_named_saves;              // a plain file SAVES in the game folder
        const char *used;                   // nullptr: the hints
    };
    const folder_case CASES[] = {
        {"SAVES", {"SAVES"}, false, "SAVES"},
        {"Saves", {"Saves"}, false, "Saves"},
        {"saves and SAVES", {"SAVES", "saves"}, false, "saves"},
        {"a file named SAVES", {}, true, nullptr},
    };
    for (const folder_case &c : CASES) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        std::vector<std::string> saves;
        for (const std::string &folder : c.folders) {
            ASSERT_EQ(mkdir((dir.path + "/" + folder).c_str(), 0755), 0);
            saves.push_back(dir.path + "/" + folder + "/" + folder + ".SAV");
            ASSERT_TRUE(write_file(saves.back(), save_data(SAVE_SIZE + 10, unsigned(saves.size()))));
        }
        std::string file = dir.path + "/SAVES";
        if (c.file_named_saves) {
            ASSERT_TRUE(write_file(file, save_data(SAVE_SIZE + 10, 7)));
        }
        session_options opt;
        opt.argv = {k3edit_path()};
        opt.dir = dir.path;
        session s;
        ASSERT_TRUE(launch(s, opt));
        std::vector<std::string> shown;
        if (c.used) shown.push_back(std::string(c.used) + ".SAV");
        EXPECT_TRUE(screen_is(s.scr, title_spans(shown)));
        ASSERT_TRUE(send(s, c.used ? "0" : "q"));
        EXPECT_TRUE(ended_with(s, c.used ? 0 : 1));
        for (size_t i = 0; i < c.folders.size(); i++) {
            std::string want = save_data(SAVE_SIZE + 10, unsigned(i + 1));
            if (c.used && c.folders[i] == c.used) want = with_gold_32000(want);
            EXPECT_TRUE(read_file(saves[i]) == want) << saves[i];
        }
        if (c.file_named_saves) {
            EXPECT_TRUE(read_file(file) == save_data(SAVE_SIZE + 10, 7));
        }
    }
}

// Once the menu has ended, a terminal that takes no output (XOFF, or an
// emulator that stopped reading) holds the closing screen up no longer than
// the way out's time: q ends, and a pick edits and ends.
TEST(e2e_signals, ATerminalThatTakesNoOutputCannotHoldTheEnd)
{
    constexpr double BOUND_MS = 3000;   // the way out gives up well before this
    struct end_case {
        const char *what;
        const char *key;
        int code;
    };
    const end_case CASES[] = {
        {"q", "q", 1},
        {"a pick", "0", 0},
    };
    for (const end_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        settle(s);
        ASSERT_TRUE(hold_output(s, true));
        auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, c.key));
        exit_status st = wait_exit(s, int(BOUND_MS));
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        if (!st.ended) {
            ADD_FAILURE() << "still running after " << ms << " ms";
            hold_output(s, false);
            continue;
        }
        EXPECT_LT(ms, BOUND_MS);
        EXPECT_EQ(st.code, c.code) << describe(st);
        ASSERT_TRUE(s.have_termios);
        expect_modes_restored(s.final_termios);
        if (c.code == 0) g.expect_patched(0);
        g.expect_files();
    }
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// Whatever the stops and continues, the terminal holds exactly one push of
// the editor's keyboard flags while the editor runs, and none once it ends:
// a continue with no stop before it, a stop that cannot be caught, and
// quick suspends that land anywhere among the editor's writes.
TEST(e2e_keyboard_protocol, OnePushWhateverTheStopsAndContinues)
{
    enum how {
        BARE_CONTINUES,
        UNCAUGHT_STOP,
        QUICK_SUSPENDS
    };
    struct stop_case {
        const char *what;
        how stops;
    };
    const stop_case CASES[] = {
        {"five continues without a stop", BARE_CONTINUES},
        {"SIGSTOP, then SIGCONT", UNCAUGHT_STOP},
        {"1000 quick suspends and continues as a job", QUICK_SUSPENDS},
    };
    const std::string PUSH = "\x1b[>" + std::to_string(EDITOR_FLAGS) + "u";
    const std::string POP = "\x1b[<u";
    for (const stop_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session_options opt = protocol_options(g);
        opt.as_job = c.stops == QUICK_SUSPENDS;   // a suspend needs a shell to stop for
        session s;
        ASSERT_TRUE(launch_protocol(s, opt));
        switch (c.stops) {
        case BARE_CONTINUES:
            for (int i = 0; i < 5; i++) {
                ASSERT_TRUE(send_signal(s, SIGCONT));
                settle(s);
            }
            break;
        case UNCAUGHT_STOP:
            ASSERT_TRUE(send_signal(s, SIGSTOP));
            ASSERT_TRUE(wait_stopped(s, true, WAIT_MS));
            ASSERT_TRUE(send_signal(s, SIGCONT));
            ASSERT_TRUE(wait_stopped(s, false, WAIT_MS));
            break;
        case QUICK_SUSPENDS:
            for (int i = 0; i < 1000; i++) {
                ASSERT_TRUE(send_signal(s, SIGTSTP));
                ASSERT_TRUE(send_signal(s, SIGCONT));
                pump(s, 0);
            }
            // A suspend taken after the last continue leaves it stopped.
            for (int i = 0; i < 50 && (settle(s), process_state(s) == 'T'); i++)
                ASSERT_TRUE(send_signal(s, SIGCONT));
            ASSERT_NE(process_state(s), 'T');
            break;
        }
        auto running = [](const screen &sc) {
            return prompt_waiting(sc) && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
        };
        EXPECT_TRUE(wait_for(s, running, WAIT_MS)) << stack_text(s.scr);
        settle(s, 300);
        EXPECT_TRUE(stack_is(s.scr, {OUTER_FLAGS, EDITOR_FLAGS})) << stack_text(s.scr);
        EXPECT_EQ(occurrences(s.output, PUSH), occurrences(s.output, POP) + 1) << "while it runs";
        ASSERT_TRUE(send_kitty_key(s, 'q'));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(keyboard_as_found(s.scr));
        EXPECT_EQ(occurrences(s.output, PUSH), occurrences(s.output, POP)) << "once it has ended";
        g.expect_files();
    }
}

// The editor keeps what it drew on a terminal of any size, and after a stop
// (the shell drew over it meanwhile) brings it all back.
TEST(e2e_repaint, TheScreenComesBackOnTerminalsOfAnySize)
{
    struct size_case {
        int cols, rows;
    };
    const size_case CASES[] = {{80, 25}, {255, 60}, {256, 60}, {300, 60}, {120, 256}, {300, 300}};
    for (const size_case &c : CASES) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options(c.rows, c.cols)));
        settle(s);
        const std::vector<span> all = title_spans({"A.SAV"});
        ASSERT_TRUE(screen_is(s.scr, all));
        ASSERT_TRUE(send_signal(s, SIGSTOP));
        ASSERT_TRUE(wait_stopped(s, true, WAIT_MS));
        feed(s.scr, SHELL_SCRIBBLE);
        ASSERT_FALSE(screen_contains(s.scr, TITLE_LINE));
        ASSERT_TRUE(send_signal(s, SIGCONT));
        EXPECT_TRUE(wait_for(
            s, [&all](const screen &sc) { return screen_is(sc, all) && prompt_waiting(sc); }, WAIT_MS))
            << describe(s, true);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
    }
}

// --- sequences split across reads, too long or malformed ----------------

struct input_step {
    std::string bytes;   // typed in one write
    int signal = 0;      // then sent to the program
    int pause_ms = 0;    // then this long before the next step
};

struct input_case {
    const char *what;
    bool protocol;
    std::vector<input_step> steps;
    int picks = -1;   // the save the steps pick, when a key in them is the user's; -1: none
};

// The editor waits this long for the rest of a sequence; steps that send a
// rest sooner than that test it arriving in the wait's time, and the
// harness must then really send it within IN_TIME_MS.
constexpr int ESCAPE_WAIT_MS = 40;
constexpr int IN_TIME_MS = 30;
constexpr int TIMING_ATTEMPTS = 5;

// Sends the steps; false when a rest meant to come within the wait was sent
// too late (a busy machine), so the run says nothing about the editor.
bool send_steps(session &s, const std::vector<input_step> &steps)
{
    using clock = std::chrono::steady_clock;
    bool kept = true;
    bool sent_before = false;
    clock::time_point last_sent;
    int planned = 0;   // ms planned since the last bytes
    for (const input_step &step : steps) {
        if (!step.bytes.empty()) {
            double since = std::chrono::duration<double, std::milli>(clock::now() - last_sent).count();
            if (sent_before && planned < ESCAPE_WAIT_MS && since > IN_TIME_MS) kept = false;
            long long before = bytes_read(s);
            if (!send(s, step.bytes)) return kept;
            last_sent = clock::now();
            // A pause meant to outlast the wait starts once the editor has
            // the bytes, or a busy machine could hand it both pieces at once.
            if (step.pause_ms >= ESCAPE_WAIT_MS && before >= 0)
                wait_read(s, before + static_cast<long long>(step.bytes.size()));
            sent_before = true;
            planned = 0;
        }
        if (step.signal != 0 && !send_signal(s, step.signal)) return kept;
        pause_for(s, step.pause_ms);
        planned += step.pause_ms;
    }
    return kept;
}

// With ten saves, a digit from anywhere picks one: after the steps, the
// editor still waits at the prompt, q ends it, and no save was touched
// (or, with `picks`, just that save was edited and the editor ended).
void expect_no_pick(const input_case &c)
{
    for (int attempt = 1;; attempt++) {
        game g;
        g.add_good(ten_saves());
        session s;
        ASSERT_TRUE(c.protocol ? launch_protocol(s, protocol_options(g)) : launch(s, g.options()));
        if (!send_steps(s, c.steps)) {
            if (attempt < TIMING_ATTEMPTS) continue;
            ADD_FAILURE() << "the machine was too busy to send a rest within the wait, " << attempt << " times";
            return;
        }
        if (c.picks >= 0) {
            EXPECT_TRUE(ended_with(s, 0));
            g.expect_patched(size_t(c.picks));
            g.expect_files();
            return;
        }
        settle(s, 200);
        EXPECT_TRUE(is_running(s)) << describe(s, true);
        std::vector<std::string> status = row_history(s, 24);
        EXPECT_EQ(status.size(), 1u) << "a status line appeared: " << testing::PrintToString(status);
        ASSERT_TRUE(c.protocol ? send_kitty_key(s, 'q') : send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
        return;
    }
}

// A resize or a continue wakes the short wait for the rest of a sequence;
// the rest still counts when it comes in the wait's time, and when it comes
// later it is passed over, never typed.
TEST(e2e_input, ASequenceSplitAcrossReadsNeverBecomesDigits)
{
    // clang-format off
  const input_case CASES[] = {
      {"F5 split, SIGWINCH between", false, {{"\x1b[1", 0, 5}, {"", SIGWINCH, 10}, {"5~"}}},
      {"F5 split, SIGCONT between", false, {{"\x1b[1", 0, 5}, {"", SIGCONT, 10}, {"5~"}}},
      {"F5 split, SIGWINCH between, protocol on", true, {{"\x1b[1", 0, 5}, {"", SIGWINCH, 10}, {"5~"}}},
      {"F5 split, SIGCONT between, protocol on", true, {{"\x1b[1", 0, 5}, {"", SIGCONT, 10}, {"5~"}}},
      {"F5 split after the wait", false, {{"\x1b[1", 0, 100}, {"5~"}}},
      {"the key 1 split, protocol on", true, {{"\x1b[4", 0, 60}, {"9u"}}},
      {"F5 split after its ESC, SIGWINCH between", false, {{"\x1b", 0, 5}, {"", SIGWINCH, 10}, {"[15~"}}},
      {"F5 split after ESC [, SIGCONT between, protocol on", true, {{"\x1b[", 0, 5}, {"", SIGCONT, 10}, {"15~"}}},
      {"F5 split, ten wake-ups over 100 ms", false,
       {{"\x1b[1", 0, 0}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10},
        {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10}, {"", SIGWINCH, 10},
        {"", SIGWINCH, 10}, {"5~"}}},
      {"Shift+F1 as SS3 split, SIGWINCH between", false, {{"\x1bO", 0, 5}, {"", SIGWINCH, 10}, {"2P"}}},
      {"an OSC cut by a wake-up", false, {{"\x1b]0;33", 0, 5}, {"", SIGWINCH, 10}, {"33\x07"}}},
      {"an OSC cut by the wait", false, {{"\x1b]0;33", 0, 60}, {"33\x07"}}},
      {"ESC [ alone and the rest after the wait, protocol on", true, {{"\x1b[", 0, 60}, {"49u"}}},
      {"the key 1 split, SIGWINCH between, protocol on", true, {{"\x1b[4", 0, 5}, {"", SIGWINCH, 10}, {"9u"}}, 1},
      {"the key 1 split after its ESC, SIGCONT between, protocol on", true,
       {{"\x1b", 0, 5}, {"", SIGCONT, 10}, {"[49u"}}, 1},
      // With the protocol on no key sends a lone ESC or ESC O: what follows
      // after the wait is the rest of a sequence, as after ESC [.
      {"the key 1 split after its ESC, rest after the wait, protocol on", true, {{"\x1b", 0, 60}, {"[49u"}}},
      {"Shift+F1 as SS3 split after ESC O, rest after the wait, protocol on", true, {{"\x1bO", 0, 60}, {"2P"}}},
  };
    // clang-format on
    for (const input_case &c : CASES) {
        SCOPED_TRACE(c.what);
        expect_no_pick(c);
    }
}

// The rest of a key that came in the wait's time counts even when the
// editor only looks after the wait has run out: here it is stopped between
// reading the start and the rest, as a busy machine may leave it unrun.
TEST(e2e_input, ARestThatCameInTimeCountsWhenTheEditorLooksLate)
{
    for (int attempt = 1;; attempt++) {
        game g;
        g.add_good(ten_saves());
        session s;
        ASSERT_TRUE(launch_protocol(s, protocol_options(g)));
        long long before = bytes_read(s);
        ASSERT_GE(before, 0);
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(s, "\x1b[4"));   // the key 1 is CSI 49 u
        ASSERT_TRUE(wait_read(s, before + 3));
        // Stopped before the rest comes, or its coming would end the wait.
        ASSERT_TRUE(send_signal(s, SIGSTOP));
        ASSERT_TRUE(wait_until(s, [](session &t) { return process_state(t) == 'T'; }, WAIT_MS, 200));
        ASSERT_TRUE(send(s, "9u"));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
        if (ms > IN_TIME_MS) {
            ASSERT_LT(attempt, TIMING_ATTEMPTS) << "the machine was too busy to send the rest in time";
            continue;
        }
        pause_for(s, 4 * ESCAPE_WAIT_MS);
        ASSERT_TRUE(send_signal(s, SIGCONT));
        EXPECT_TRUE(ended_with(s, 0));
        g.expect_patched(1);
        g.expect_files();
        return;
    }
}

TEST(e2e_input, OverlongAndMalformedSequencesLeakNothing)
{
    std::string parts = "\x1b[2";
    for (int i = 0; i < 100; i++) parts += ":1";
    parts += ";53R";
    const input_case CASES[] = {
        {"CSI, 600 nines and u", false, {{"\x1b[" + std::string(600, '9') + "u"}}},
        {"CSI, 600 nines and u, protocol on", true, {{"\x1b[" + std::string(600, '9') + "u"}}},
        {"a report of 100 parts split after 70 bytes",
         false,
         {{parts.substr(0, 70), 0, 100}, {parts.substr(70)}}},
        {"a 600-byte OSC", false, {{"\x1b]0;" + std::string(600, '3') + "\x07"}}},
        {"a parameter after an intermediate", false, {{"\x1b[?-1u"}}},
        {"a parameter after an intermediate, protocol on", true, {{"\x1b[?-1u"}}},
        {"a parameter after an intermediate, split by the wait", false, {{"\x1b[?-", 0, 60}, {"1u"}}},
        {"a CSI of 300 nines split at the length limit",
         false,
         {{"\x1b[" + std::string(62, '9'), 0, 100}, {std::string(238, '9') + "u"}}},
        {"a 600-byte OSC split by the wait",
         false,
         {{"\x1b]0;" + std::string(300, '3'), 0, 60}, {std::string(300, '3') + "\x07"}}},
        {"a digit typed after a CSI of 600 nines is typing",
         false,
         {{"\x1b[" + std::string(600, '9') + "u", 0, 100}, {"3"}},
         3},
        {"a digit typed after a CSI of 600 nines in three pieces is typing, protocol on",
         true,
         {{"\x1b[" + std::string(300, '9'), 0, 60}, {std::string(300, '9'), 0, 60}, {"u", 0, 60}, {"3"}},
         3},
    };
    for (const input_case &c : CASES) {
        SCOPED_TRACE(c.what);
        expect_no_pick(c);
    }
}

// The answer to the position question comes late, in two pieces: its ESC
// 0.7 s after the question and the rest 60 ms later, or its first five
// bytes and the rest 1.1 s later. Neither piece is typing.
TEST(e2e_input, ALateAnswerInTwoPiecesPicksNothing)
{
    const struct {
        const char *what;
        size_t split;
        int gap_ms;
    } CASES[] = {
        {"split after its ESC", 1, 60},
        {"split after ESC [ 2 3", 5, 1100},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good(ten_saves());
        session_options opt = g.options();
        opt.reply_delay_ms = 60000;   // held: the test sends it
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        auto asked = [&s](const screen &) { return !s.held_replies.empty(); };
        ASSERT_TRUE(wait_for(s, asked, WAIT_MS)) << describe(s, true);
        auto question = std::chrono::steady_clock::now();
        std::string answer = s.held_replies;
        s.held_replies.clear();
        ASSERT_EQ(answer.substr(0, 4), "\x1b[23");
        ASSERT_TRUE(wait_for(s, prompt_waiting, WAIT_MS)) << describe(s, true);
        pause_for(s, 700 - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - question)
                                   .count()));
        ASSERT_TRUE(send(s, answer.substr(0, c.split)));
        pause_for(s, c.gap_ms);
        ASSERT_TRUE(send(s, answer.substr(c.split)));
        settle(s, 200);
        EXPECT_TRUE(is_running(s)) << describe(s, true);
        std::vector<std::string> status = row_history(s, 24);
        EXPECT_EQ(status.size(), 1u) << "a status line appeared: " << testing::PrintToString(status);
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        g.expect_files();
    }
}

// --- terminals that send the console's key records (win32-input-mode) -----

const std::string RECORDS_ON = "\x1b[?9001h";
const std::string RECORDS_OFF = "\x1b[?9001l";

// Control-key state bits of the console's key events.
constexpr unsigned long RECORD_ALT = 0x002;
constexpr unsigned long RECORD_CTRL = 0x008;
constexpr unsigned long RECORD_SHIFT = 0x010;
constexpr unsigned long RECORD_CAPS_LOCK = 0x080;

std::string key_record(unsigned vk, unsigned scan, unsigned character, bool down, unsigned long state)
{
    return "\x1b[" + std::to_string(vk) + ";" + std::to_string(scan) + ";" + std::to_string(character) + ";" +
           (down ? "1" : "0") + ";" + std::to_string(state) + ";1_";
}

// A key as such a terminal sends it: its modifier keys down, the key down
// and up, the modifiers up.
std::string record_press(unsigned vk, unsigned scan, unsigned character, unsigned long state)
{
    std::string modifiers_down, modifiers_up;
    const struct {
        unsigned long bit;
        unsigned vk, scan;
    } MODIFIERS[] = {{RECORD_SHIFT, 16, 42}, {RECORD_CTRL, 17, 29}, {RECORD_ALT, 18, 56}};
    unsigned long held = state & RECORD_CAPS_LOCK;
    for (const auto &m : MODIFIERS) {
        if (!(state & m.bit)) continue;
        held |= m.bit;
        modifiers_down += key_record(m.vk, m.scan, 0, true, held);
        modifiers_up = key_record(m.vk, m.scan, 0, false, held & ~m.bit) + modifiers_up;
    }
    return modifiers_down + key_record(vk, scan, character, true, state) +
           key_record(vk, scan, character, false, state) + modifiers_up;
}

// The request goes out with the first screen, before its position question.
testing::AssertionResult records_asked(const session &s)
{
    size_t on = s.output.find(RECORDS_ON), question = s.output.find("\x1b[6n");
    if (on != std::string::npos && on < question) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no " << testing::PrintToString(RECORDS_ON) << " before the first question";
}

// The mode is off, as the editor found it: every request was taken back.
testing::AssertionResult records_off(const session &s)
{
    size_t on = s.output.rfind(RECORDS_ON), off = s.output.rfind(RECORDS_OFF);
    if (on == std::string::npos || (off != std::string::npos && off > on)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the key records are left on";
}

// Keys sent as records read as on a Windows console: F5 and Ctrl+2 are
// echoed as their two codes, Caps Lock counts in the control-key state,
// key-up records and modifier keys alone do nothing, and Alt+B picks entry 0.
TEST(e2e_key_records, KeysReadAsOnTheConsole)
{
    for (bool protocol : {false, true}) {
        SCOPED_TRACE(protocol ? "with the keyboard protocol too" : "records only");
        game g;
        g.add_good(ten_saves());
        session s;
        ASSERT_TRUE(protocol ? launch_protocol(s, protocol_options(g)) : launch(s, g.options()));
        EXPECT_TRUE(records_asked(s));
        ASSERT_TRUE(send(s, record_press(116, 63, 0, 0)));   // F5
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(send(s, record_press(50, 3, '2', RECORD_CTRL)));   // Ctrl+2
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(send(s, record_press(81, 16, 'Q', RECORD_CAPS_LOCK)));   // q under Caps Lock
        expect_echo_erased(s, LIGHT_BLUE);
        ASSERT_TRUE(
            send(s, key_record(49, 2, '1', false, 0) + key_record(105, 73, '9', false, 0)));   // key-ups only
        settle(s, 200);
        EXPECT_TRUE(is_running(s));
        ASSERT_TRUE(send(s, record_press(66, 48, 'b', RECORD_ALT)));   // Alt+B
        EXPECT_TRUE(ended_with(s, 0));
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {"?", " ", "\u2665", " ", "Q", " ", "0"}));
        EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening("SAVE0.SAV") + DONE}));
        g.expect_patched(0);
        g.expect_files();
        EXPECT_TRUE(records_off(s));
    }
}

TEST(e2e_key_records, ShiftF5AndXUnderCapsLockEnd)
{
    const struct {
        const char *what;
        std::string keys;
        std::string echo;
    } CASES[] = {
        {"Shift+F5", record_press(116, 63, 0, RECORD_SHIFT), "X"},
        {"x under Caps Lock", record_press(88, 45, 'X', RECORD_CAPS_LOCK), "X"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(send(s, c.keys));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), {c.echo}));
        expect_closing_screen(s);
        g.expect_files();
        EXPECT_TRUE(records_off(s));
    }
}

// Whatever way the editor goes, the records are turned off; stopped, it
// turns them off, and continued, on again.
TEST(e2e_key_records, EveryWayOutTurnsThemOff)
{
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    const struct {
        const char *what;
        int sig;   // 0: the key q
        int code;
    } CASES[] = {
        {"q", 0, 1},
        {"SIGTERM", SIGTERM, -1},
        {"SIGSEGV", SIGSEGV, -1},
        {"SIGHUP", SIGHUP, 2},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        EXPECT_TRUE(records_asked(s));
        if (c.sig == 0) {
            ASSERT_TRUE(send(s, record_press(81, 16, 'q', 0)));
        } else {
            ASSERT_TRUE(send_signal(s, c.sig));
        }
        exit_status st = wait_exit(s, WAIT_MS);
        ASSERT_TRUE(st.ended) << describe(st);
        EXPECT_EQ(st.code, c.code) << describe(st);
        EXPECT_TRUE(records_off(s));
        expect_terminal_restored(s);
    }

    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.as_job = true;
    session s;
    ASSERT_TRUE(launch(s, opt));
    ASSERT_TRUE(send_signal(s, SIGTSTP));
    ASSERT_TRUE(wait_stopped(s, true, WAIT_MS)) << "state " << process_state(s);
    settle(s);
    EXPECT_TRUE(records_off(s)) << "while stopped";
    size_t before = s.output.size();
    ASSERT_TRUE(send_signal(s, SIGCONT));
    ASSERT_TRUE(wait_stopped(s, false, WAIT_MS)) << "state " << process_state(s);
    auto asked_again = [&s, before](const screen &) {
        return s.output.find(RECORDS_ON, before) != std::string::npos;
    };
    EXPECT_TRUE(wait_for(s, asked_again, WAIT_MS)) << "continued, the records are not asked for again";
    ASSERT_TRUE(send(s, record_press(88, 45, 'X', RECORD_SHIFT)));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(records_off(s));
    expect_terminal_restored(s);
}

// The editor runs under a shell that then reads, unechoed, what is left on
// the terminal until a second passes with nothing, and shows it in hex
// between the marks.
const char LEFT_FOR_SHELL_SCRIPT[] =
    "\"$0\"; echo \"status $?\"; stty -icanon min 0 time 10 -echo; echo left:; od -An -tx1; echo :end";

std::string left_for_shell(const session &s)
{
    size_t from = s.output.find("left:"), to = s.output.find(":end");
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no reader output)";
    std::string hex;
    for (char c : s.output.substr(from + 5, to - from - 5))
        if (c != '\r' && c != '\n' && c != ' ') hex += c;
    return hex;
}

// The key-up record of the q that ends the editor, still on its way when the
// records were turned off, is read by the editor and not left for the shell;
// a key typed after the terminal's answer to the last question is.
TEST(e2e_key_records, KeyUpOfTheEndingKeyIsNotLeftForTheShell)
{
    game g;
    g.add_good({"A.SAV"});
    session_options opt = g.options();
    opt.argv = {"sh", "-c", LEFT_FOR_SHELL_SCRIPT, k3edit_path()};
    session s;
    ASSERT_TRUE(launch(s, opt));
    EXPECT_TRUE(records_asked(s));
    // From here the terminal's answers wait until the test hands them over.
    s.reply_delay_ms = 60000;
    size_t before = s.output.size();
    ASSERT_TRUE(send(s, key_record(81, 16, 'q', true, 0)));
    auto turned_off = [&s, before](session &) {
        return s.output.find(RECORDS_OFF, before) != std::string::npos;
    };
    ASSERT_TRUE(wait_until(s, turned_off, WAIT_MS)) << describe(s);
    size_t off = s.output.find(RECORDS_OFF, before);
    auto asked = [&s, off](session &) { return s.output.find("\x1b[6n", off) != std::string::npos; };
    EXPECT_TRUE(wait_until(s, asked, 300)) << "no position question after the records went off";
    // The key-up left the terminal before it took the off, so it comes
    // ahead of the answer; the x is typed after it.
    ASSERT_TRUE(send(s, key_record(81, 16, 'q', false, 0)));
    std::string answer = s.held_replies;
    s.held_replies.clear();
    s.reply_delay_ms = 0;
    ASSERT_TRUE(send(s, answer + "x"));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_NE(s.output.find("status 1"), std::string::npos) << describe(s);
    EXPECT_EQ(left_for_shell(s), "78") << "bytes the shell read after the editor, in hex";
    EXPECT_TRUE(records_off(s));
}

// A terminal that sent no record is asked nothing more on the way out.
TEST(e2e_key_records, NoRecordsNoQuestionOnTheWayOut)
{
    game g;
    g.add_good({"A.SAV"});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    size_t before = s.output.size();
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    size_t off = s.output.find(RECORDS_OFF, before);
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(s.output.find("\x1b[6n", off), std::string::npos)
        << testing::PrintToString(s.output.substr(off));
    expect_terminal_restored(s);
}

// Each key of the wait's table leaves it as q does, and the message gives
// the terminal's columns and rows, each in its own place.
TEST(e2e_terminal, TooSmallEachLeavingKeyLeavesAndTheMessageGivesBothSizes)
{
    struct leave_case {
        const char *what;
        const char *key;
    };
    const leave_case CASES[] = {{"q", "q"}, {"Q", "Q"}, {"Esc", "\x1b"}, {"Ctrl+C", "\x03"}};
    for (const leave_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        g.add_good({"A.SAV"});
        session s;
        ASSERT_TRUE(start(s, g.options(20, 70))) << s.error;
        auto says_so = [](const screen &sc) {
            return row_text(sc, 1) == "The editor needs at least 80 columns and 25 rows." &&
                   row_text(sc, 2) == "This terminal has 70 columns and 20 rows." &&
                   row_text(sc, 3) == "Enlarge it to start, or press q to leave.";
        };
        ASSERT_TRUE(wait_for(s, says_so, WAIT_MS)) << describe(s);
        // Another key keeps it waiting.
        ASSERT_TRUE(send(s, "x"));
        settle(s);
        EXPECT_TRUE(is_running(s));
        ASSERT_TRUE(send(s, c.key));
        EXPECT_TRUE(ended_with(s, 1));
        EXPECT_FALSE(screen_contains(s.scr, TITLE_LINE));
        expect_terminal_restored(s);
        g.expect_files();
    }
}

}   // namespace
