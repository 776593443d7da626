// The terminal harness itself: if it misreads cells or mishandles the
// terminal, every screen test above it would lie.
#include "support/bounded_call.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace term;

// Runs a shell script as the session's program. The options come in by value, so setting argv here
// never touches the caller's copy, and an argv the caller had filled in is replaced. The shell is
// the child itself, so "$$" in a script names the process the session watches.
bool start_sh(session &s, const std::string &script, session_options opt = {})
{
    opt.argv = {"/bin/sh", "-c", script};
    return start(s, opt);
}

// --- the emulator alone -------------------------------------------------

TEST(HarnessScreen, ColoursComeBackAsPaletteIndexes)
{
    struct colour_case {
        const char *sgr;
        int fg, bg;
        bool bold, reverse;
    };
    // The plain codes 30 to 37 and 40 to 47 give the indexes 0 to 7, the bright ones 90 to 97 and
    // 100 to 107 give 8 to 15: 94 is 94 - 90 + 8 = 12, and 104 is 104 - 100 + 8 = 12.
    const colour_case CASES[] = {
        {"", DEFAULT_COLOUR, DEFAULT_COLOUR, false, false},
        {"\033[34m", 4, DEFAULT_COLOUR, false, false},
        {"\033[94m", 12, DEFAULT_COLOUR, false, false},
        {"\033[104m", DEFAULT_COLOUR, 12, false, false},
        {"\033[37;44m", 7, 4, false, false},
        {"\033[1;34m", 4, DEFAULT_COLOUR, true, false},   // bold does not brighten the index
        {"\033[97;100m", 15, 8, false, false},
        {"\033[38;5;200m", 200, DEFAULT_COLOUR, false, false},
        {"\033[34;44m\033[39;49m", DEFAULT_COLOUR, DEFAULT_COLOUR, false, false},
        {"\033[33;41;7m", 3, 1, false, true},   // reverse is an attribute, the colours stay
    };
    for (const colour_case &c : CASES) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.sgr)));
        // A new screen for each case, so that no pen setting carries over from the row before.
        screen sc(25, 80);
        // The escape sequence names the row first, cell() the column first: "3;4" is row 3, column
        // 4, hence cell(sc, 4, 3).
        feed(sc, std::string("\033[3;4H") + c.sgr + "X");
        cell_info x = cell(sc, 4, 3);
        EXPECT_EQ(x.text, "X");
        EXPECT_EQ(x.fg, c.fg);
        EXPECT_EQ(x.bg, c.bg);
        EXPECT_EQ(x.bold, c.bold);
        EXPECT_EQ(x.reverse, c.reverse);
        // The cell just left of the X was never written, so the pen must not have coloured it.
        cell_info before = cell(sc, 3, 3);
        EXPECT_EQ(before.fg, DEFAULT_COLOUR);
        EXPECT_EQ(before.bg, DEFAULT_COLOUR);
    }
}

// A 24-bit colour has no palette index: fg then holds the marker RGB_COLOUR, and the value itself
// is in fg_rgb as 0xRRGGBB, so 1, 2, 3 becomes 0x010203.
TEST(HarnessScreen, DirectColourIsNotMistakenForAnIndex)
{
    screen sc(25, 80);
    feed(sc, "\033[38;2;1;2;3mX");
    cell_info x = cell(sc, 1, 1);
    EXPECT_EQ(x.fg, RGB_COLOUR);
    EXPECT_EQ(x.fg_rgb, 0x010203u);
}

TEST(HarnessScreen, ClearingFillsWithTheCurrentBackground)
{
    screen sc(25, 80);
    // The pen gets a blue background before the erase, and the erase paints with it. The text goes
    // in first so that cell 1,1 shows the old letter being replaced as well.
    feed(sc, "abc\033[1;44m\033[2J");
    for (position p : {position{1, 1}, position{80, 1}, position{40, 13}, position{80, 25}}) {
        cell_info c = cell(sc, p.col, p.row);
        EXPECT_EQ(c.text, " ") << p.col << "," << p.row;
        EXPECT_EQ(c.bg, 4) << p.col << "," << p.row;
    }
    // Each cleared cell reads as a single space, but row_text drops trailing blanks, so a row of
    // nothing but coloured blanks is an empty string.
    EXPECT_EQ(row_text(sc, 1), "");
}

TEST(HarnessScreen, PositionsAreOneBasedColumnFirst)
{
    screen sc(25, 80);
    feed(sc, "\033[5;10HAB\033[25;80HZ");
    EXPECT_EQ(cell(sc, 10, 5).text, "A");
    EXPECT_EQ(cell(sc, 11, 5).text, "B");
    EXPECT_EQ(cell(sc, 9, 5).text, " ");
    // The same numbers the other way round. Were column and row swapped anywhere, the A would turn
    // up here.
    EXPECT_EQ(cell(sc, 5, 10).text, " ");
    EXPECT_EQ(row_text(sc, 5), "         AB");
    // Unlike row_text, text_span keeps its trailing blanks: columns 9 to 12 are a blank, A, B and
    // another blank.
    EXPECT_EQ(text_span(sc, 9, 5, 4), " AB ");
    EXPECT_EQ(cell(sc, 80, 25).text, "Z");
    EXPECT_EQ(cursor(sc).col, 80);   // pending wrap: the cursor stays in the last column
    EXPECT_EQ(cursor(sc).row, 25);
    feed(sc, "\033[7;3H");
    EXPECT_EQ(cursor(sc).col, 3);
    EXPECT_EQ(cursor(sc).row, 7);
    EXPECT_TRUE(screen_contains(sc, "AB"));
    EXPECT_FALSE(screen_contains(sc, "BA"));
}

TEST(HarnessScreen, OffScreenPositionsAreNotCells)
{
    screen sc(25, 80);
    // One position just past each of the four edges of an 80 by 25 screen.
    for (position p : {position{0, 1}, position{81, 1}, position{1, 0}, position{1, 26}}) {
        cell_info c = cell(sc, p.col, p.row);
        EXPECT_FALSE(c.valid) << p.col << "," << p.row;
        EXPECT_EQ(c.fg, NO_CELL);
    }
    // A row that does not exist reads the same as a blank one, so row_text cannot tell the two
    // apart; the valid flag of a cell can.
    EXPECT_EQ(row_text(sc, 26), "");
}

TEST(HarnessScreen, Utf8AndWideGlyphs)
{
    screen sc(25, 80);
    // The last hex escape ends at the x only because x is not a hex digit. A letter from a to f in
    // its place would be taken into the escape.
    feed(sc, "\xc3\xa9\xe4\xb8\xadx");   // é, a wide CJK glyph, x
    EXPECT_EQ(cell(sc, 1, 1).text, "\xc3\xa9");
    EXPECT_EQ(cell(sc, 1, 1).width, 1);
    EXPECT_EQ(cell(sc, 2, 1).text, "\xe4\xb8\xad");
    EXPECT_EQ(cell(sc, 2, 1).width, 2);
    // The second column of the wide glyph is a cell of its own with no text and width 0. That is
    // why the x lands in column 4, and why row_text can join the cells without a gap after the
    // glyph.
    EXPECT_EQ(cell(sc, 3, 1).text, "");
    EXPECT_EQ(cell(sc, 3, 1).width, 0);
    EXPECT_EQ(cell(sc, 4, 1).text, "x");
    EXPECT_EQ(row_text(sc, 1), "\xc3\xa9\xe4\xb8\xadx");
}

TEST(HarnessScreen, ReportsAreCollectedForTheProgram)
{
    screen sc(25, 80);
    feed(sc, "\033[3;7H\033[6n");
    // Taking the replies also empties the queue, so the second call finds nothing. A reply left
    // behind would be sent to the program twice.
    EXPECT_EQ(take_replies(sc), "\033[3;7R");
    EXPECT_EQ(take_replies(sc), "");
}

TEST(HarnessScreen, KeyboardProtocolFlagsAreStackedAndReported)
{
    screen sc(25, 80);
    sc.kitty_keyboard = true;
    // Each step starts from the state the one before it left, so their order matters. In binary:
    // 13 is 1101, setting bit 2 gives 1111 (15), clearing bit 4 gives 1011 (11). The push of 1
    // covers that 11, "set all to 8" changes only the top, and one pop brings 11 back. Popping too
    // much empties the stack and the flags go to 0; a set on the empty stack changes the flags but
    // adds no entry.
    const struct {
        const char *what;
        const char *bytes;
        int flags;
        size_t depth;
    } steps[] = {
        {"nothing yet", "", 0, 0},
        {"push 13", "\033[>13u", 13, 1},
        {"set bit 2", "\033[=2;2u", 15, 1},
        {"clear bit 4", "\033[=4;3u", 11, 1},
        {"push 1", "\033[>1u", 1, 2},
        {"set all to 8", "\033[=8u", 8, 2},
        {"pop one", "\033[<u", 11, 1},
        {"pop more than there is", "\033[<5u", 0, 0},
        {"set with an empty stack", "\033[=5;1u", 5, 0},
    };
    for (const auto &step : steps) {
        feed(sc, step.bytes);
        // The flags are checked twice, as the program would learn them from the answer and as
        // kitty_flags reports them to a test.
        feed(sc, "\033[?u");
        EXPECT_EQ(take_replies(sc), "\033[?" + std::to_string(step.flags) + "u") << step.what;
        EXPECT_EQ(kitty_flags(sc), step.flags) << step.what;
        EXPECT_EQ(sc.kitty_stack.size(), step.depth) << step.what;
    }
    // None of it leaves a mark or changes the pen.
    feed(sc, "\033[1;1Ha\033[>4;2m\033[>13u\033[<ub");
    EXPECT_EQ(row_text(sc, 1), "ab");
    // The sequence with "4;2m" between the a and the b differs from a plain underline only by its
    // ">". If the emulator missed that, the b would be the first cell to show it.
    EXPECT_FALSE(cell(sc, 2, 1).underline);
    EXPECT_EQ(cell(sc, 2, 1).fg, DEFAULT_COLOUR);
    EXPECT_EQ(cursor(sc).col, 3);
    EXPECT_EQ(cursor(sc).row, 1);
    // A sequence split across two writes counts once it is whole.
    feed(sc, "\033[>");
    // The push and pop above cancelled out, so the stack is empty, and an unfinished sequence must
    // not add to it.
    EXPECT_EQ(sc.kitty_stack.size(), 0u);
    feed(sc, "9u");
    EXPECT_EQ(kitty_flags(sc), 9);
}

// Answers come back in the order of the questions, and a terminal like st
// takes the flags question for restore cursor, at its place in the output.
TEST(HarnessScreen, AnswersKeepTheQuestionsOrder)
{
    screen kitty(25, 80);
    kitty.kitty_keyboard = true;
    feed(kitty, "\033[3;7H\033[6n\033[?u\033[6n");
    // The flags answer sits between the two cursor reports, where its question was asked. A
    // program that matches answers to questions by their order depends on this.
    EXPECT_EQ(take_replies(kitty), "\033[3;7R\033[?0u\033[3;7R");

    screen st(25, 80);
    st.flags_question_restores_cursor = true;
    // With nothing saved yet, the first flags question sends the cursor home, so the position
    // report says 1;1 and no flags answer comes. The second returns to the position saved at row
    // 5, column 9, where the X lands. "\0337" is ESC followed by the digit 7 (save cursor), since
    // an octal escape takes at most three digits.
    feed(st, "\033[3;7H\033[?u\033[6n\033[5;9H\0337\033[2;2H\033[?uX");
    EXPECT_EQ(take_replies(st), "\033[1;1R");
    EXPECT_EQ(cell(st, 9, 5).text, "X");
}

// A terminal like konsole takes the pop and the push for restore cursor:
// the issue's own line, with C landing right after A.
TEST(HarnessScreen, APopOrPushCanRestoreTheCursor)
{
    for (const char *seq : {"\033[<u", "\033[>13u"}) {
        // Skips the ESC byte, so that the trace is printable.
        SCOPED_TRACE(seq + 1);
        screen sc(25, 80);
        sc.pop_and_push_restore_cursor = true;
        // The cursor is saved after the A, at row 5, column 11. The B is written at row 10, column
        // 20, and the restore then brings C to column 11, next to the A.
        feed(sc, std::string("\033[5;10HA\0337\033[10;20HB") + seq + "C");
        EXPECT_EQ(text_span(sc, 10, 5, 2), "AC");
        // The control: without the option the same bytes leave the cursor alone, and C follows B
        // in column 21 of row 10.
        screen plain(25, 80);
        feed(plain, std::string("\033[5;10HA\0337\033[10;20HB") + seq + "C");
        EXPECT_EQ(text_span(plain, 20, 10, 2), "BC");
    }
}

// A terminal without bce: erases, and the rows a scroll brings in, show
// the terminal's own background whatever the pen; the pen itself is kept,
// also across an escape cut between two writes.
TEST(HarnessScreen, ATerminalWithoutBceErasesInItsOwnColours)
{
    screen sc(25, 80);
    sc.erase_in_own_colors = true;
    // The final ESC is completed by the D of the next write. ESC D in the bottom row scrolls the
    // screen up by one, which takes the A from row 3 to row 2 and brings in a new row 25.
    feed(sc, "\033[44m\033[2J\033[3;1HA\033[K\033[25;1H\033");
    feed(sc, "D\033[5;5HB");
    EXPECT_EQ(cell(sc, 1, 1).bg, DEFAULT_COLOUR);
    EXPECT_EQ(row_text(sc, 2), "A");   // scrolled up by the IND
    // The A was written, not erased, so its cell has the pen's background. The cell next to it was
    // erased by the K and shows the terminal's own.
    EXPECT_EQ(cell(sc, 1, 2).bg, 4);
    EXPECT_EQ(cell(sc, 2, 2).bg, DEFAULT_COLOUR);
    EXPECT_EQ(cell(sc, 40, 25).bg, DEFAULT_COLOUR);
    // Written after the erases and the scroll, this cell is blue only if the pen came through them
    // unchanged.
    EXPECT_EQ(cell(sc, 5, 5).bg, 4);
    EXPECT_EQ(cell(sc, 5, 5).text, "B");

    // The control: by default an erase uses the pen's background.
    screen bce(25, 80);
    feed(bce, "\033[44m\033[2J");
    EXPECT_EQ(cell(bce, 1, 1).bg, 4);
}

TEST(HarnessScreen, OtherTerminalsIgnoreTheKeyboardProtocol)
{
    screen sc(25, 80);
    // With kitty_keyboard left off, the push must not count and the question must get no answer,
    // which is how a program finds out that the protocol is missing.
    feed(sc, "\033[>13u\033[?u");
    EXPECT_EQ(take_replies(sc), "");
    EXPECT_EQ(kitty_flags(sc), 0);
    EXPECT_TRUE(sc.kitty_stack.empty());
    // modifyOtherKeys is tracked on any terminal; no value means the initial one.
    feed(sc, "\033[>4;2m");
    EXPECT_EQ(sc.modify_other_keys, 2);
    feed(sc, "\033[>4m");
    EXPECT_EQ(sc.modify_other_keys, 0);
}

TEST(HarnessScreen, KeyReportsAreEncodedAsTheProtocolSendsThem)
{
    // The modifier field is 1 plus the bits: Caps Lock gives 1 + 64 = 65, Num Lock 1 + 128 = 129,
    // Ctrl 1 + 4 = 5. It is left out when there is nothing to report, but a release has to write
    // the 1, since the event follows it ("1:3"). A base key without a shifted one leaves that
    // place empty, giving two colons in a row.
    const struct {
        const char *what;
        kitty_key key;
        const char *report;
    } cases[] = {
        {"plain letter", {.code = 'q'}, "\033[113u"},
        {"letter under Caps Lock", {.code = 'q', .modifiers = KITTY_CAPS_LOCK}, "\033[113;65u"},
        {"shifted key", {.code = 'x', .modifiers = KITTY_SHIFT, .shifted = 'X'}, "\033[120:88;2u"},
        {"base key only", {.code = 224, .base = '0'}, "\033[224::48u"},
        {"shifted and base",
         {.code = 38, .modifiers = KITTY_SHIFT, .shifted = '1', .base = '1'},
         "\033[38:49:49;2u"},
        {"release", {.code = 'q', .event = 3}, "\033[113;1:3u"},
        {"tilde key", {.code = 13, .final_byte = '~'}, "\033[13~"},
        {"modified tilde key", {.code = 3, .modifiers = KITTY_NUM_LOCK, .final_byte = '~'}, "\033[3;129~"},
        {"plain letter key", {.code = 1, .final_byte = 'A'}, "\033[A"},
        {"modified letter key", {.code = 1, .modifiers = KITTY_CTRL, .final_byte = 'P'}, "\033[1;5P"},
    };
    for (const auto &c : cases) EXPECT_EQ(kitty_report(c.key), c.report) << c.what;
}

TEST(HarnessScreen, BellsCursorVisibilityAndScrolling)
{
    screen sc(25, 80);
    // The two bells are counted but take up no cell, so the letters stay next to each other.
    feed(sc, "a\a\ab");
    EXPECT_EQ(sc.bells, 2);
    EXPECT_EQ(row_text(sc, 1), "ab");
    EXPECT_TRUE(sc.cursor_visible);
    feed(sc, "\033[?25l");
    EXPECT_FALSE(sc.cursor_visible);
    feed(sc, "\033[?25h");
    EXPECT_TRUE(sc.cursor_visible);

    feed(sc, "\033[H\033[2J");
    for (int i = 1; i <= 26; i++) feed(sc, "line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(sc.scrolls, 2);
    ASSERT_EQ(sc.scrollback.size(), 2u);
    EXPECT_EQ(sc.scrollback[0], "line1");
    EXPECT_EQ(row_text(sc, 1), "line3");
    EXPECT_EQ(row_text(sc, 24), "line26");
    EXPECT_EQ(row_text(sc, 25), "");
}

TEST(HarnessScreen, DumpShowsRowsAndColours)
{
    screen sc(3, 10);
    feed(sc, "\033[2;3H\033[94;44mAB");
    std::string d = dump(sc, true);
    EXPECT_NE(d.find(" 2|  AB\n"), std::string::npos) << d;
    // The colour rows have one character per column: a dot for the default colour, otherwise the
    // index as a hex digit, so foreground 12 is c and background 4 is 4.
    EXPECT_NE(d.find("  f ..cc......\n  b ..44......\n"), std::string::npos) << d;
}

// --- a program in the pseudo-terminal -----------------------------------

TEST(HarnessSession, OutputLandsInTheRightCells)
{
    session s;
    // The doubled backslash passes the escape on to the shell's printf as text, and printf turns
    // it into the ESC byte.
    ASSERT_TRUE(start_sh(s, "printf '\\033[5;10H\\033[94;44mAB'")) << s.error;
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
    EXPECT_EQ(cell(s.scr, 10, 5).text, "A") << describe(s);
    EXPECT_EQ(cell(s.scr, 11, 5).text, "B");
    EXPECT_EQ(cell(s.scr, 10, 5).fg, 12);
    EXPECT_EQ(cell(s.scr, 11, 5).bg, 4);
    EXPECT_EQ(cell(s.scr, 12, 5).bg, DEFAULT_COLOUR);
    // 7 bytes to move, 8 for the colours and 2 letters, 17 in all. The script prints no newline,
    // which the terminal would turn into CR LF and so change the count.
    EXPECT_EQ(s.bytes_received, std::string("\033[5;10H\033[94;44mAB").size());
    EXPECT_GE(s.first_byte_ms, 0);
    EXPECT_EQ(s.output, "\033[5;10H\033[94;44mAB");
}

// The child reads the 7 bytes of the answer itself. Raw mode lets them through without a newline
// and -echo keeps them off the screen; tr then makes the ESC a visible E, so that the answer can
// be found as text.
TEST(HarnessSession, CursorPositionRequestIsAnswered)
{
    session s;
    // Without an answer, dd would block until the test gives up.
    ASSERT_TRUE(start_sh(s, "stty raw -echo; printf '\\033[5;10H\\033[6n'; r=$(dd bs=1 count=7 2>/dev/null); "
                            "stty sane; printf '\\033[10;1H'; printf '%s' \"$r\" | tr '\\033' E"))
        << s.error;
    EXPECT_TRUE(wait_for_text(s, 10, "E[5;10R")) << describe(s);
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
}

// A slow terminal, and keys typed just before its answer.
TEST(HarnessSession, AnswersCanComeLateWithKeysAheadOfThem)
{
    session_options opt;
    opt.reply_delay_ms = 300;
    // The child reads 9 bytes: these 2 and the 7 of the answer.
    opt.before_reply = "ab";
    session s;
    ASSERT_TRUE(start_sh(s,
                         "stty raw -echo; t0=$(date +%s%N); printf '\\033[5;10H\\033[6n'; "
                         "r=$(dd bs=1 count=9 2>/dev/null); t1=$(date +%s%N); stty sane; "
                         "printf '\\033[10;1H%s %s' \"$(printf '%s' \"$r\" | tr '\\033' E)\" "
                         "$(( (t1 - t0) / 1000000 ))",
                         opt))
        << s.error;
    ASSERT_TRUE(wait_for_text(s, 10, "abE[5;10R ")) << describe(s);
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
    // The row holds the answer, one space and the milliseconds, so the number starts after the
    // first space. It is read after the child's exit, when the row is complete. The child takes
    // its first time before asking, so the whole delay lies within what it measures.
    std::string row = row_text(s.scr, 10);
    EXPECT_GE(std::atoi(row.substr(row.find(' ') + 1).c_str()), 300) << row;
}

TEST(HarnessSession, ExitStatusPassesThrough)
{
    struct exit_case {
        const char *script;
        int code, signal;
    };
    // The last two scripts signal their own shell, so the child really dies of the signal: the
    // code stays -1 and the signal is given instead.
    const exit_case CASES[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"kill -TERM $$", -1, SIGTERM},
        {"kill -SEGV $$", -1, SIGSEGV},
    };
    for (const exit_case &c : CASES) {
        SCOPED_TRACE(c.script);
        session s;
        ASSERT_TRUE(start_sh(s, c.script)) << s.error;
        exit_status st = wait_exit(s);
        EXPECT_TRUE(st.ended);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(st.signal, c.signal);
        EXPECT_FALSE(is_running(s));
    }
}

TEST(HarnessSession, EnvironmentSizeAndFolder)
{
    temp_dir dir;
    // An empty path would leave the child in the test's own directory.
    ASSERT_FALSE(dir.path.empty());
    setenv("LC_ALL", "C", 1);   // the child must not inherit it
    session_options opt;
    opt.dir = dir.path;
    opt.env = {"K3_PROBE=yes"};
    session s;
    ASSERT_TRUE(start_sh(s,
                         "printf '%s|%s|%s|%s|%s\\r\\n' \"$TERM\" \"$LANG\" \"${LC_ALL-unset}\" "
                         "\"$(stty size)\" \"$K3_PROBE\"; pwd -P",
                         opt))
        << s.error;
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
    unsetenv("LC_ALL");
    // "${LC_ALL-unset}" gives the word only when the variable is missing; one that is set but
    // empty would print nothing.
    EXPECT_EQ(row_text(s.scr, 1), "xterm-256color|C.UTF-8|unset|25 80|yes") << describe(s);
    // pwd -P prints the path with symbolic links resolved, so the expected path has to be resolved
    // too.
    EXPECT_EQ(row_text(s.scr, 2), std::filesystem::canonical(dir.path).string()) << describe(s);
}

TEST(HarnessSession, OtherSizesReachTheChild)
{
    session_options opt;
    opt.rows = 30;
    opt.cols = 100;
    session s;
    ASSERT_TRUE(start_sh(s, "stty size; printf '\\033[30;100HZ'", opt)) << s.error;
    EXPECT_EQ(wait_exit(s).code, 0);
    EXPECT_EQ(row_text(s.scr, 1), "30 100") << describe(s);
    // The bottom right corner exists only if the emulator got the new size along with the
    // terminal.
    EXPECT_EQ(cell(s.scr, 100, 30).text, "Z") << describe(s);
}

TEST(HarnessSession, ACleanEnvironmentHoldsOnlyWhatIsGiven)
{
    setenv("K3_INHERITED", "yes", 1);
    session_options opt;
    // The environment starts empty, yet the defaults for TERM and LANG are still put in, and then
    // the entries of env.
    opt.clean_env = true;
    opt.env = {"K3_PROBE=given"};
    session s;
    ASSERT_TRUE(
        start_sh(s, "printf '%s|%s|%s|%s' \"$TERM\" \"$LANG\" \"${K3_INHERITED-unset}\" \"$K3_PROBE\"", opt))
        << s.error;
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
    unsetenv("K3_INHERITED");
    EXPECT_EQ(row_text(s.scr, 1), "xterm-256color|C.UTF-8|unset|given") << describe(s);
}

// A resize reaches the child as SIGWINCH, to the same size too; losing the
// cells blanks the screen but keeps the cursor and the pen.
TEST(HarnessSession, ResizeSignalsTheChildAndCanLoseTheCells)
{
    // The shell runs a trap only once its current command is finished, so it sleeps in short steps
    // to report a new size quickly.
    session s;
    ASSERT_TRUE(start_sh(s, "trap 'stty size' WINCH; printf 'ready\\r\\n'; while :; do sleep 0.02; done"))
        << s.error;
    ASSERT_TRUE(wait_for_text(s, 1, "ready")) << describe(s);
    // Goes straight to the emulator, without the child knowing. The child never sets a colour, so
    // a blue background under its later reports proves that the resize kept the pen.
    feed(s.scr, "\033[44m");
    struct resize_step {
        const char *what;
        int rows, cols;
        bool lose_cells;
        int report_row;   // where the child's "rows cols" lands
    };
    // The steps build on each other: each report ends with a newline, so the next lands one row
    // lower, on a blanked screen too, because the cursor stays where it was.
    const resize_step STEPS[] = {
        {"larger, cells lost", 30, 100, true, 2},
        {"same size, cells kept", 30, 100, false, 3},
        {"smaller, cells lost", 20, 70, true, 4},
    };
    for (const resize_step &st : STEPS) {
        SCOPED_TRACE(st.what);
        std::string before = row_text(s.scr, st.report_row - 1);
        ASSERT_TRUE(resize(s, st.rows, st.cols, st.lose_cells));
        EXPECT_EQ(s.scr.rows, st.rows);
        EXPECT_EQ(s.scr.cols, st.cols);
        // Checks the row above the coming report: blank if the cells were lost, unchanged if not.
        EXPECT_EQ(row_text(s.scr, st.report_row - 1), st.lose_cells ? "" : before);
        std::string size = std::to_string(st.rows) + " " + std::to_string(st.cols);
        ASSERT_TRUE(wait_for_text(s, st.report_row, size)) << describe(s);
        EXPECT_EQ(cell(s.scr, 1, st.report_row).bg, 4) << describe(s, true);
    }
}

TEST(HarnessSession, TypedTextReachesTheChild)
{
    session s;
    ASSERT_TRUE(start_sh(s, "read line; printf 'got:%s' \"$line\"")) << s.error;
    // The terminal turns the typed CR into a newline, which completes the line for the shell's
    // read.
    ASSERT_TRUE(send(s, "abc\r"));
    EXPECT_TRUE(wait_for_text(s, 0, "got:abc")) << describe(s);
    EXPECT_EQ(row_text(s.scr, 1), "abc") << describe(s);   // the terminal's own echo
    EXPECT_EQ(wait_exit(s).code, 0);
}

TEST(HarnessSession, KeyboardProtocolReachesTheChild)
{
    temp_dir dir;
    session s;
    session_options opt;
    opt.kitty_keyboard = true;
    opt.dir = dir.path;
    // Asks for the flags and keeps the answer, takes one key report, pops.
    ASSERT_TRUE(start_sh(s,
                         "stty raw -echo; printf '\033[>13u\033[?u'; dd bs=1 count=6 of=reply 2>/dev/null; "
                         "dd bs=1 count=9 of=key 2>/dev/null; printf '\033[<u'; stty sane",
                         opt))
        << s.error;
    // send_kitty_key refuses until the emulator has seen the push, so the test waits for the flags
    // first.
    ASSERT_TRUE(wait_for(s, [](const screen &sc) { return kitty_flags(sc) == 13; })) << describe(s);
    EXPECT_TRUE(send_kitty_key(s, 'q', KITTY_CAPS_LOCK));
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
    // The byte counts in the script match these strings, 6 for the answer and 9 for the key
    // report. A shorter report would leave dd waiting.
    EXPECT_EQ(read_file(dir.path + "/reply"), "\033[?13u");
    EXPECT_EQ(read_file(dir.path + "/key"), "\033[113;65u");
    EXPECT_TRUE(s.scr.kitty_stack.empty());
    EXPECT_EQ(kitty_flags(s.scr), 0);
}

TEST(HarnessSession, NoKeyReportsUntilTheProgramAsksForThem)
{
    session plain;
    ASSERT_TRUE(start_sh(plain, "printf '\033[>13u'; sleep 5")) << plain.error;
    // Lets the push reach the emulator, so that the refusal below is due to the kind of terminal
    // and not to output still on its way.
    settle(plain);
    EXPECT_FALSE(send_kitty_key(plain, 'q'));   // not a kitty terminal

    session_options opt;
    opt.kitty_keyboard = true;
    session s;
    ASSERT_TRUE(start_sh(s, "printf ready; sleep 5", opt)) << s.error;
    ASSERT_TRUE(wait_for_text(s, 1, "ready")) << describe(s);
    EXPECT_FALSE(send_kitty_key(s, 'q'));   // flags never pushed
}

TEST(HarnessSession, KeysFollowTheCursorKeyModeTheProgramChose)
{
    struct key_case {
        const char *mode;
        VTermKey key;
        const char *hex;
    };
    const key_case CASES[] = {
        {"", VTERM_KEY_UP, "1b 5b 41"},
        {"\\033[?1h", VTERM_KEY_UP, "1b 4f 41"},
        {"", VTermKey(VTERM_KEY_FUNCTION(5)), "1b 5b 31 35 7e"},
    };
    for (const key_case &c : CASES) {
        SCOPED_TRACE(c.hex);
        // n bytes in hex take 3n - 1 characters, so "1b 5b 41" with 8 gives (8 + 1) / 3 = 3. dd
        // must read exactly as many bytes as the key sends, or it would cut the sequence short or
        // block.
        int n = int((std::string(c.hex).size() + 1) / 3);
        session s;
        ASSERT_TRUE(start_sh(s, std::string("stty raw -echo; printf '") + c.mode + "ready'; dd bs=1 count=" +
                                    std::to_string(n) + " 2>/dev/null | od -An -tx1; stty sane"))
            << s.error;
        // "ready" is printed after the mode sequence and after stty, so once it shows, the
        // emulator knows the cursor-key mode and the terminal is raw.
        ASSERT_TRUE(wait_for_text(s, 1, "ready")) << describe(s);
        ASSERT_TRUE(press_key(s, c.key));
        EXPECT_TRUE(wait_for_text(s, 0, c.hex)) << describe(s);
        EXPECT_EQ(wait_exit(s).code, 0);
    }
}

TEST(HarnessSession, HangupEndsAChildBlockedInRead)
{
    temp_dir dir;
    {
        // Killed by the hangup signal. The read may see the end of input
        // just before the signal comes, so the shell has more to do.
        session s;
        ASSERT_TRUE(start_sh(s, "printf ready; read x; sleep 2")) << s.error;
        ASSERT_TRUE(wait_for_text(s, 1, "ready")) << describe(s);
        exit_status st = hangup(s);
        EXPECT_TRUE(st.ended);
        EXPECT_EQ(st.signal, SIGHUP) << describe(st);
    }
    {
        // Ignoring the signal, the read fails instead.
        session_options opt;
        opt.dir = dir.path;
        session s;
        // The result goes to a file because the terminal is gone by the time the read returns.
        ASSERT_TRUE(start_sh(s, "trap '' HUP; printf ready; read x; echo \"rc=$?\" > rc.txt", opt))
            << s.error;
        ASSERT_TRUE(wait_for_text(s, 1, "ready")) << describe(s);
        exit_status st = hangup(s);
        EXPECT_TRUE(st.ended);
        EXPECT_EQ(st.code, 0);
        std::string rc = read_file(dir.path + "/rc.txt");
        EXPECT_EQ(rc.substr(0, 3), "rc=");
        // Any status but 0 will do: the read has to fail, but its exact code is left open.
        EXPECT_NE(rc, "rc=0\n");
    }
}

// --- bounded calls ------------------------------------------------------

TEST(HarnessBounded, ABlockedReadIsEndedByHangingUpItsTerminal)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto t0 = std::chrono::steady_clock::now();
    bounded b = call_bounded(
        [&] {
            // Waits without a limit, so only the hangup of the other end can end it. The -1 stands
            // for having seen POLLHUP, which shows that the call was released and not just
            // abandoned.
            pollfd p{slave, POLLIN, 0};
            return poll(&p, 1, -1) == 1 && (p.revents & POLLHUP) ? -1 : 0;
        },
        master, 200);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(b.timed_out);
    EXPECT_EQ(b.value, -1);
    // Slightly under the bound of 200 ms, to allow for rounding of the clocks.
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    close(slave);
}

TEST(HarnessBounded, ACallWithinTheBoundGivesItsValue)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    bounded b = call_bounded([] { return 42; }, master, 2000);
    EXPECT_FALSE(b.timed_out);
    EXPECT_EQ(b.value, 42);
    // The terminal was left alone.
    EXPECT_EQ(write(master, "x", 1), 1);
    // The call ended in time, so its terminal was not hung up and both ends are still the test's
    // to close.
    close(master);
    close(slave);
}

// Started as a job, a program stops on SIGTSTP and goes on after SIGCONT;
// signals can start out ignored; held output waits until released.
TEST(HarnessSession, JobsIgnoredSignalsAndHeldOutput)
{
    {
        session_options opt;
        opt.as_job = true;
        session s;
        ASSERT_TRUE(start_sh(s, "printf up; read x; printf \" got $x\"; exit 3", opt)) << s.error;
        ASSERT_TRUE(wait_for_text(s, 1, "up")) << describe(s);
        ASSERT_TRUE(send_signal(s, SIGTSTP));
        EXPECT_TRUE(wait_stopped(s, true)) << process_state(s);
        ASSERT_TRUE(send_signal(s, SIGCONT));
        EXPECT_TRUE(wait_stopped(s, false)) << process_state(s);
        ASSERT_TRUE(send(s, "hi\n"));
        // Typed after "up", the echoed "hi" and its newline fill row 1, so the program's answer
        // starts in row 2.
        EXPECT_TRUE(wait_for_text(s, 2, " got hi")) << describe(s);   // below the echoed line
        EXPECT_EQ(wait_exit(s).code, 3);
    }
    {
        session_options opt;
        opt.as_job = true;
        session s;
        ASSERT_TRUE(start_sh(s, "printf up; read x", opt)) << s.error;
        ASSERT_TRUE(wait_for_text(s, 1, "up")) << describe(s);
        ASSERT_TRUE(send_signal(s, SIGTERM));
        exit_status st = wait_exit(s);
        // A death by signal comes through the job's parent as a signal, not as an exit code.
        EXPECT_EQ(st.signal, SIGTERM) << describe(st);
    }
    {
        session_options opt;
        // SIGUSR1 would normally kill the shell. A signal ignored before exec stays ignored after
        // it, so the script lives to print.
        opt.ignored_signals = {SIGUSR1};
        session s;
        ASSERT_TRUE(start_sh(s, "kill -USR1 $$; printf alive", opt)) << s.error;
        EXPECT_EQ(wait_exit(s).code, 0);
        EXPECT_EQ(row_text(s.scr, 1), "alive");
    }
    {
        session s;
        ASSERT_TRUE(start_sh(s, "read x; printf \"got $x\"; read y")) << s.error;
        ASSERT_TRUE(hold_output(s, true));
        ASSERT_TRUE(send(s, "a\n"));
        settle(s, 200);
        EXPECT_EQ(row_text(s.scr, 1), "");
        // The blank row alone could mean that the shell was slow. The empty input queue shows that
        // it has read its line, so only the output is being held.
        EXPECT_EQ(input_pending(s), 0);
        ASSERT_TRUE(hold_output(s, false));
        EXPECT_TRUE(wait_for_text(s, 1, "got a")) << describe(s);
    }
}

TEST(HarnessSession, RedirectedStandardStreams)
{
    temp_dir dir;
    session_options opt;
    opt.stdout_path = dir.path + "/out.txt";
    opt.stdin_null = true;
    session s;
    ASSERT_TRUE(
        start_sh(s, "printf out; printf err >&2; printf tty >/dev/tty; read x; printf \"rc=%s\" $? >&2", opt))
        << s.error;
    EXPECT_EQ(wait_exit(s).code, 0) << describe(s);
    EXPECT_EQ(read_file(opt.stdout_path), "out");
    // Standard error and /dev/tty still lead to the terminal, so their words follow each other in
    // row 1. The read from /dev/null meets the end of input at once, hence status 1.
    EXPECT_EQ(row_text(s.scr, 1), "errttyrc=1") << describe(s);
}

TEST(HarnessSession, TerminalModesAsTheChildLeftThem)
{
    struct mode_case {
        const char *script;
        bool echo, canonical;
    };
    // The last case changes the modes and puts them back, so it passes only if the modes are those
    // at the end, not some seen earlier.
    const mode_case CASES[] = {
        {"true", true, true},
        {"stty -echo -icanon", false, false},
        {"stty -echo -icanon; stty echo icanon", true, true},
    };
    for (const mode_case &c : CASES) {
        SCOPED_TRACE(c.script);
        session s;
        ASSERT_TRUE(start_sh(s, c.script)) << s.error;
        EXPECT_EQ(wait_exit(s).code, 0);
        // final_termios means something only when this flag is set.
        ASSERT_TRUE(s.have_termios);
        EXPECT_EQ((s.final_termios.c_lflag & ECHO) != 0, c.echo);
        EXPECT_EQ((s.final_termios.c_lflag & ICANON) != 0, c.canonical);
    }
}

TEST(HarnessSession, WaitingStopsWhenTheChildEnds)
{
    session s;
    ASSERT_TRUE(start_sh(s, "printf bye")) << s.error;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_text(s, 0, "never", 20000));
    // Far below the 20 seconds allowed, so the wait can only have ended because the child did.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(row_text(s.scr, 1), "bye");
    EXPECT_FALSE(send(s, "x"));
}

TEST(HarnessSession, WaitsGiveUpOnAChildThatNeverEnds)
{
    session s;
    ASSERT_TRUE(start_sh(s, "printf ready; read x")) << s.error;
    EXPECT_FALSE(wait_for_text(s, 0, "never", 200));
    EXPECT_EQ(row_text(s.scr, 1), "ready");
    // Giving up does not touch the child: it stays alive, and a later wait can still collect its
    // status.
    EXPECT_FALSE(wait_exit(s, 200).ended);
    EXPECT_TRUE(is_running(s));
    EXPECT_TRUE(send_signal(s, SIGTERM));
    EXPECT_EQ(wait_exit(s).signal, SIGTERM);
    // Once the child is reaped its pid may belong to another process, so no signal may be sent to
    // it.
    EXPECT_FALSE(send_signal(s, SIGTERM));
}

// A wait on anything: it sees output and the child's end, and gives up
// within its bound.
TEST(HarnessSession, WaitUntilSeesOutputAndTheEndAndIsBounded)
{
    session s;
    ASSERT_TRUE(start_sh(s, "read x; printf got; sleep 0.2")) << s.error;
    EXPECT_TRUE(send(s, "a\n"));
    EXPECT_TRUE(wait_until(
        s, [](session &x) { return row_text(x.scr, 2) == "got"; }, 10000));
    EXPECT_TRUE(wait_until(
        s, [](session &x) { return !is_running(x); }, 10000));
    // An ended child does not end the wait: only the bound does.
    int asked = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The predicate never holds and only counts its calls. With 300 ms and a step of 20 ms, about
    // 15 are expected; the limits of 2 and 40 leave room for a busy machine.
    EXPECT_FALSE(wait_until(
        s, [&asked](session &) { return ++asked < 0; }, 300, 20000));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_GE(asked, 2);
    EXPECT_LE(asked, 40) << "asked without pause";
    // Even with no time left, the predicate is asked once.
    EXPECT_TRUE(wait_until(
        s, [](session &) { return true; }, 0));
}

// The bound also holds for a child that never ends, asked at least every step.
TEST(HarnessSession, WaitUntilAsksAtEachStep)
{
    session s;
    ASSERT_TRUE(start_sh(s, "sleep 100")) << s.error;
    int asked = 0;
    auto t0 = std::chrono::steady_clock::now();
    // 200 ms in steps of 10 ms makes about 20 calls. The child prints nothing, so no output wakes
    // the wait early and the count depends on the step alone.
    EXPECT_FALSE(wait_until(
        s, [&asked](session &) { return ++asked < 0; }, 200, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_GE(asked, 10);
    EXPECT_LE(asked, 40);
}

TEST(HarnessSession, CleanupKillsTheChild)
{
    pid_t pid;
    {
        session s;
        ASSERT_TRUE(start_sh(s, "sleep 100")) << s.error;
        // Copied out, because the session is gone by the time the pid is checked.
        pid = s.pid;
        ASSERT_TRUE(is_running(s));
    }
    // Signal 0 sends nothing and only asks whether the process exists. It would still succeed for
    // a zombie.
    EXPECT_EQ(kill(pid, 0), -1);   // reaped, not a zombie left behind
    EXPECT_EQ(errno, ESRCH);
}

TEST(HarnessSession, StartFailuresAreReported)
{
    {
        session s;
        session_options opt;
        opt.argv = {"/nonexistent/program"};
        EXPECT_FALSE(start(s, opt));
        // The error names both the step that failed and its path, so a wrong program and a wrong
        // folder can be told apart.
        EXPECT_NE(s.error.find("exec /nonexistent/program"), std::string::npos) << s.error;
    }
    {
        session s;
        session_options opt;
        opt.dir = "/nonexistent/folder";
        EXPECT_FALSE(start_sh(s, "true", opt));
        EXPECT_NE(s.error.find("chdir /nonexistent/folder"), std::string::npos) << s.error;
    }
}

}   // namespace
