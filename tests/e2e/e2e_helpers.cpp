/*
 * Runs the real editor in a pseudo-terminal session and judges what it drew, what it left in its
 * files and how it left the terminal. A test starts it with `launch` or `launch_protocol`, which
 * return once it waits for a key, then sends keys and compares the emulated screen cell by cell.
 * The session is the shared state: the live screen is checked as it stands, while the history
 * functions replay the whole recorded output to find states that have since been overwritten. The
 * checks of the restored terminal belong after the program has ended.
 */
#include "e2e/e2e_helpers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e_helpers {

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The lead byte alone gives the length: 0x41 takes one byte, 0xC3 two, 0xE2 three, 0xF0 four.
// Nothing is validated, so the text must be UTF-8 already; a sequence cut off at the end yields
// the bytes that are left.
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

std::string show(const cell_info &c)
{
    return "'" + c.text + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg);
}

// Lays the spans out in a grid of expected cells, then compares the grid with the screen. Columns
// and rows count from 1, so on 80 columns column 3 of row 2 is index 1 * 80 + 2 = 82. Where spans
// overlap the later one wins, and text past the right edge is dropped rather than wrapped.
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
            // Only the foreground can be waived; text and background must match in each checked
            // cell.
            if (got.text == e.text && (e.fg == ANY || got.fg == e.fg) && got.bg == e.bg) continue;
            // The first ten differences are spelled out, but all are counted; the screen dump
            // after them shows the rest.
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

std::vector<span> title_spans(const std::vector<std::string> &shown, bool prompt_on_screen)
{
    return e2e::title_spans(TERMINAL_LOOK, shown, prompt_on_screen);
}

std::vector<span> closing_spans(bool signature_on_screen)
{
    return e2e::closing_spans(TERMINAL_LOOK, signature_on_screen);
}

bool rows_show(const screen &sc, const status_model &m)
{
    return row_text(sc, 24) == m.row(24) && row_text(sc, 25) == m.row(25);
}

// The list starts with the probe of the blank screen, so it is never empty and a place that never
// changed gives exactly one entry. Only neighbouring repeats merge: blank, "q", blank stays three
// entries. The replay screen is 25 by 80 whatever size the session had.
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

// Other states may come before, between and after the wanted ones, and each state seen satisfies
// at most one of them. An empty `want` succeeds.
testing::AssertionResult seen_in_order(const std::vector<std::string> &seen,
                                       const std::vector<std::string> &want)
{
    size_t next = 0;
    for (const std::string &x : seen)
        if (next < want.size() && x == want[next]) next++;
    if (next == want.size()) return testing::AssertionSuccess();
    testing::AssertionResult r = testing::AssertionFailure();
    // `next` stopped at the first wanted state that was not found, so that is the one to name.
    r << "never saw '" << want[next] << "' (after the earlier ones); saw in turn:";
    for (const std::string &x : seen) r << " '" << x << "'";
    return r;
}

std::string save_data(size_t size, unsigned salt)
{
    std::string d(size, '\0');
    // i * 131 repeats every 256 bytes, so i >> 9 shifts the pattern by one every 512 bytes, and a
    // block copied to the wrong place can show. The salt sets files apart: byte 0 is 7 for salt 1
    // and 14 for salt 2.
    for (size_t i = 0; i < size; i++) d[i] = char((i * 131 + salt * 7 + (i >> 9)) & 0xFF);
    // The gold is stored low byte first: 0x2C, 0x01 is 0x012C, or 300. Data shorter than SAVE_SIZE
    // keeps the plain pattern.
    if (size >= SAVE_SIZE) {
        d[GOLD_AT] = char(0x2C);
        d[GOLD_AT + 1] = char(0x01);
    }
    return d;
}

// Changes just the two gold bytes, 0x7D00 being 32000, so comparing whole files also proves that
// nothing else was written. `d` must reach past GOLD_AT + 1.
std::string with_gold_32000(std::string d)
{
    d[GOLD_AT] = char(0x00);
    d[GOLD_AT + 1] = char(0x7D);
    return d;
}

testing::AssertionResult wait_answered(session &s)
{
    if (wait_idle(s)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the editor never settled to wait for a key\n" << describe(s, true);
}

testing::AssertionResult launch(session &s, const session_options &opt)
{
    if (k3edit_path().empty()) return testing::AssertionFailure() << "K3EDIT is not set";
    testing::AssertionResult up = e2e::launch(s, opt, WAIT_MS);
    if (!up) return up;
    return wait_answered(s);
}

testing::AssertionResult ended_with(session &s, int code) { return e2e::ended_with(s, code, WAIT_MS); }

void pause_for(session &s, int ms)
{
    // The condition never holds, so the wait runs its full time while still serving the terminal.
    // Zero or less returns at once.
    if (ms > 0)
        wait_until(
            s, [](session &) { return false; }, ms);
}

// Gives the modes the system sets on a new pseudo-terminal, as the standard to compare with. A
// failure is recorded against the test and the modes come back incomplete or zeroed.
termios fresh_pty_modes()
{
    termios t{};
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m >= 0) {
        // The message is made before the close, which could overwrite errno.
        if (grantpt(m) != 0 || unlockpt(m) != 0 || tcgetattr(m, &t) != 0)
            ADD_FAILURE() << "fresh pty: " << strerror(errno);
        close(m);
    } else {
        ADD_FAILURE() << "posix_openpt: " << strerror(errno);
    }
    return t;
}

void expect_modes_restored(const termios &t)
{
    termios fresh = fresh_pty_modes();
    // These two do not depend on the fresh terminal, so they still mean something if it could not
    // be opened.
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_EQ(t.c_lflag, fresh.c_lflag);
    EXPECT_EQ(t.c_iflag, fresh.c_iflag);
    EXPECT_EQ(t.c_oflag, fresh.c_oflag);
    EXPECT_EQ(t.c_cflag, fresh.c_cflag);
    EXPECT_EQ(t.c_cc[VMIN], fresh.c_cc[VMIN]);
    EXPECT_EQ(t.c_cc[VTIME], fresh.c_cc[VTIME]);
}

void expect_own_colours_next(const session &s)
{
    // The probe letter goes to a copy of the screen built from the output, leaving the session's
    // own untouched. The cursor is read before the letter is fed, since drawing it moves the
    // cursor.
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
    // A failed ASSERT leaves only this function: the remaining checks are skipped, but the calling
    // test goes on.
    ASSERT_TRUE(s.have_termios);
    expect_modes_restored(s.final_termios);
    EXPECT_FALSE(s.scr.altscreen);
    EXPECT_TRUE(s.scr.cursor_visible);
    expect_own_colours_next(s);
}

void expect_closing_screen(const session &s)
{
    EXPECT_TRUE(screen_is(s.scr, closing_spans()));
    EXPECT_TRUE(cursor_at(s.scr, 1, 6));
}

void expect_echo_erased(session &s, int colour)
{
    settle(s);
    EXPECT_TRUE(is_running(s)) << describe(s, true);
    EXPECT_TRUE(spans_are(s.scr, {{PROMPT_END, 23, " ", colour, BLACK}}));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
}

testing::AssertionResult answer_sent(session &s)
{
    // The condition looks at the session's queues, not at the screen it is handed. All three must
    // be empty, as bytes in any one of them are still to be sent.
    auto sent = [&s](const screen &) {
        return s.before_reply.empty() && s.held_replies.empty() && s.to_child.empty();
    };
    if (wait_for(s, sent, WAIT_MS)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the answer was not sent\n" << describe(s, true);
}

// Bytes typed around the terminal's answer must change nothing: the title screen stays, no status
// line appears, and "q" still ends the editor with status 1 and the saves intact.
void check_answer(const answer_case &c, const std::string &rest)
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
    if (!rest.empty()) {
        ASSERT_TRUE(send(s, rest));
    }
    settle(s, 300);
    EXPECT_TRUE(is_running(s)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, title_spans(c.saves)));
    EXPECT_TRUE(cursor_at(s.scr, PROMPT_END, 23));
    send(s, "q");
    EXPECT_TRUE(ended_with(s, 1));
    std::vector<std::string> echoes;
    // Each echo must be followed by its erasure: echoes "a" and "b" give "a", blank, "b", blank,
    // and then the final "q".
    for (const std::string &e : c.echoes) echoes.insert(echoes.end(), {e, " "});
    echoes.push_back("q");
    EXPECT_TRUE(seen_in_order(cell_history(s, PROMPT_END, 23), echoes));
    std::vector<std::string> status = row_history(s, 24);
    // One entry means row 24 never changed from its blank start, so even a status shown for a
    // moment would be caught.
    EXPECT_EQ(status.size(), 1u) << "a status line appeared: " << testing::PrintToString(status);
    EXPECT_EQ(s.scr.scrolls, 0);
    g.expect_files();
}

namespace {

// `field` is a scanf pattern tried on each line of the process's /proc io file. A reaped process
// is refused because its number may already belong to another. The job's own process is preferred
// when it is known.
long long io_count(const session &s, const char *field)
{
    if (s.pid <= 0 || s.reaped) return -1;
    FILE *f = fopen(("/proc/" + std::to_string(s.job_pid > 0 ? s.job_pid : s.pid) + "/io").c_str(), "r");
    if (!f) return -1;
    long long n = -1;
    char line[128];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, field, &n) == 1) break;
    fclose(f);
    return n;
}

}   // namespace

long long bytes_read(const session &s) { return io_count(s, "rchar: %lld"); }

long long bytes_written(const session &s) { return io_count(s, "wchar: %lld"); }

bool wait_read(session &s, long long want)
{
    return wait_until(
        s,
        [want](session &t) {
            // An unknown count ends the wait as well, so a program that has ended does not hold it
            // until the timeout. `want` is a total since the start: after 5000 bytes, waiting for
            // 3 more means 5003.
            long long n = bytes_read(t);
            return n < 0 || n >= want;
        },
        WAIT_MS, 200);
}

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

testing::AssertionResult launch_protocol(session &s, const session_options &opt)
{
    if (k3edit_path().empty()) return testing::AssertionFailure() << "K3EDIT is not set";
    if (!start(s, opt)) return testing::AssertionFailure() << s.error;
    // Puts the outer entry on the emulated screen before the wait for the editor's flags, which
    // must land on top of it. It is not part of the session's output, so a replay of that output
    // lacks it.
    feed(s.scr, "\033[>" + std::to_string(OUTER_FLAGS) + "u");
    // With standard output elsewhere the prompt is not on the screen: the
    // cursor waits where it would begin.
    bool redirected = !opt.stdout_path.empty();
    auto ready = [redirected](const screen &sc) {
        bool waiting = redirected ? cursor(sc).col == 1 && cursor(sc).row == 23 : prompt_waiting(sc);
        return waiting && stack_is(sc, {OUTER_FLAGS, EDITOR_FLAGS});
    };
    if (!wait_for(s, ready, WAIT_MS))
        return testing::AssertionFailure() << "no prompt with the flags pushed, " << stack_text(s.scr) << "\n"
                                           << describe(s, true);
    // The flags alone are not enough: xterm's level must have been raised to 2 as well.
    if (s.scr.modify_other_keys != 2) return testing::AssertionFailure() << stack_text(s.scr);
    return wait_answered(s);
}

std::vector<std::string> ten_saves()
{
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++) names.push_back("SAVE" + std::to_string(i) + ".SAV");
    return names;
}

testing::AssertionResult keyboard_as_found(const screen &sc)
{
    if (stack_is(sc, {OUTER_FLAGS}) && sc.modify_other_keys == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << stack_text(sc);
}

// The stty runs after the editor so that it does not alter the modes the editor starts with. With
// min 0, a read returns empty after the idle time and od takes that as the end; 5 means half a
// second. Echo is off so that the leftover bytes do not mix with the hex between the two markers.
std::string left_for_shell_script(int idle_tenths)
{
    return "\"$0\"; echo \"status $?\"; stty -icanon min 0 time " + std::to_string(idle_tenths) +
           " -echo; echo left:; od -An -tx1; echo :end";
}

// Drops the spacing od adds, so " 1b 5b 41" becomes "1b5b41". Missing markers give a text of their
// own, because an empty result means nothing was left.
std::string left_for_shell(const session &s)
{
    size_t from = s.output.find("left:"), to = s.output.find(":end");
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no reader output)";
    std::string hex;
    for (char c : s.output.substr(from + 5, to - from - 5))
        if (c != '\r' && c != '\n' && c != ' ') hex += c;
    return hex;
}

// Any failing step returns early with `slave` at -1 and `name` empty, so callers can test `slave`.
// Close-on-exec keeps both descriptors out of programs started later.
other_terminal::other_terminal(int slave_flags)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0)
        return;
    name = path;
    slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | slave_flags);
}

other_terminal::~other_terminal()
{
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
}

}   // namespace e2e_helpers
