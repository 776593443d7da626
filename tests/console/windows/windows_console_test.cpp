// The screen layer on a Windows console of the test's own: cells, colours
// and the cursor read back from the screen buffer, keys put into the input
// buffer as the keyboard would. Under Wine the console needs a display
// (scripts/test-windows.sh gives it a virtual one); without a console the
// tests are skipped.
#include "console/console.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/key_record_cases.h"
#include "console/windows/windows_fixtures.h"

namespace {

struct console_cell {
    char character;
    WORD attribute;
};

class WindowsScreen : public testing::Test {
  protected:
    static bool have_console;
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD mode_before = 0;

    static void SetUpTestSuite() { have_console = make_own_console(); }

    void SetUp() override
    {
        if (!have_console) GTEST_SKIP() << "no console could be made for the test";
        mode_before = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
        ASSERT_NO_FATAL_FAILURE(open_own_console(&in, &out, mode_before));
    }

    void TearDown() override
    {
        if (!have_console) return;
        stop();
        CloseHandle(in);
        CloseHandle(out);
    }

    // Starts the layer on a screen buffer of this size and attribute.
    void start(int columns, int rows, WORD attribute)
    {
        ASSERT_TRUE(SetConsoleScreenBufferSize(out, {static_cast<SHORT>(columns), static_cast<SHORT>(rows)}));
        ASSERT_TRUE(SetConsoleTextAttribute(out, attribute));
        ASSERT_EQ(console_start(), CONSOLE_READY);
        started = true;
    }

    // The console is the test's alone, so the layer waits for a key at the
    // end: one is typed first.
    void stop()
    {
        if (!started) return;
        type({key_record(VK_SPACE, ' ', 0)});
        console_stop();
        started = false;
    }

    void type(const std::vector<INPUT_RECORD> &records) { ASSERT_TRUE(type_records(in, records)); }

    console_cell cell_at(int column, int row)
    {
        CHAR_INFO c{};
        SMALL_RECT area = {static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1),
                           static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1)};
        EXPECT_TRUE(ReadConsoleOutputA(out, &c, {1, 1}, {0, 0}, &area));
        return {c.Char.AsciiChar, static_cast<WORD>(c.Attributes & 0xFF)};
    }

    std::string text_at(int column, int row, int count)
    {
        std::string s;
        for (int i = 0; i < count; i++) s += cell_at(column + i, row).character;
        return s;
    }

    COORD cursor()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        EXPECT_TRUE(GetConsoleScreenBufferInfo(out, &info));
        return {static_cast<SHORT>(info.dwCursorPosition.X + 1),
                static_cast<SHORT>(info.dwCursorPosition.Y + 1)};
    }

    bool started = false;
};

// A console smaller than the screens: the start waits in a thread of its
// own while the test looks at the screen and types.
struct start_call {
    HANDLE thread;
    console_start_result result;
};

DWORD WINAPI run_start(void *call)
{
    static_cast<start_call *>(call)->result = console_start();
    return 0;
}

constexpr DWORD WAIT_MS = 10000;

class WindowsSmallScreen : public WindowsScreen {
  protected:
    start_call call{nullptr, CONSOLE_NO_TERMINAL};

    void TearDown() override
    {
        // A wait still going would read the next test's keys: q ends it.
        if (call.thread && WaitForSingleObject(call.thread, 0) == WAIT_TIMEOUT) {
            type({key_record('Q', 'q', 0)});
            WaitForSingleObject(call.thread, WAIT_MS);
        }
        if (call.thread) CloseHandle(call.thread);
        started = call.result == CONSOLE_READY;
        WindowsScreen::TearDown();
    }

    void start_small(int columns, int rows)
    {
        // A buffer is never smaller than its window, nor a window larger
        // than its buffer: the window shrinks to one cell first.
        SMALL_RECT cell = {0, 0, 0, 0};
        ASSERT_TRUE(SetConsoleWindowInfo(out, TRUE, &cell));
        ASSERT_TRUE(SetConsoleScreenBufferSize(out, {static_cast<SHORT>(columns), static_cast<SHORT>(rows)}));
        SMALL_RECT window = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
        ASSERT_TRUE(SetConsoleWindowInfo(out, TRUE, &window));
        ASSERT_TRUE(SetConsoleTextAttribute(out, 0x1F));
        call.thread = CreateThread(nullptr, 0, run_start, &call, 0, nullptr);
        ASSERT_NE(call.thread, nullptr);
    }

    // Whether the message for this size is on the screen, within the wait.
    bool says_too_small(int columns, int rows)
    {
        std::string second = "This terminal has " + std::to_string(columns) + " columns and " +
                             std::to_string(rows) + " rows.";
        for (DWORD waited = 0; waited < WAIT_MS; waited += 20) {
            if (text_at(1, 1, 49) == "The editor needs at least 80 columns and 25 rows." &&
                text_at(1, 2, static_cast<int>(second.size())) == second &&
                text_at(1, 3, 41) == "Enlarge it to start, or press q to leave.")
                return true;
            Sleep(20);
        }
        return false;
    }

    bool start_ended() { return WaitForSingleObject(call.thread, WAIT_MS) == WAIT_OBJECT_0; }

    DWORD cooked_mode()
    {
        DWORD mode = 0;
        EXPECT_TRUE(GetConsoleMode(in, &mode));
        return mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
    }
};

bool WindowsScreen::have_console = false;

TEST_F(WindowsScreen, ClearFillsTheWholeBufferInTheAttribute)
{
    start(80, 25, 0x17);
    set_text_color(9);
    EXPECT_EQ(text_attribute(), 0x19);
    move_cursor(30, 10);
    screen_printf("junk");
    clear_screen();
    for (COORD at : {COORD{1, 1}, COORD{30, 10}, COORD{80, 25}}) {
        console_cell c = cell_at(at.X, at.Y);
        EXPECT_EQ(c.character, ' ') << at.X << "," << at.Y;
        EXPECT_EQ(c.attribute, 0x19) << at.X << "," << at.Y;
    }
    EXPECT_EQ(cursor().X, 1);
    EXPECT_EQ(cursor().Y, 1);
}

TEST_F(WindowsScreen, WriterPlacesCellsAndMovesTheConsoleCursor)
{
    start(80, 25, 0x07);
    clear_screen();
    move_cursor(25, 1);
    set_text_color(14);
    EXPECT_EQ(screen_printf("%s\n", "abc"), 4);
    EXPECT_EQ(text_at(25, 1, 3), "abc");
    EXPECT_EQ(cell_at(25, 1).attribute, 0x0E);
    EXPECT_EQ(cursor_column(), 28);
    EXPECT_EQ(cursor_row(), 2);

    // Outside the window: the cursor stays.
    move_cursor(0, 5);
    move_cursor(81, 1);
    move_cursor(5, 26);
    EXPECT_EQ(cursor_column(), 28);
    EXPECT_EQ(cursor_row(), 2);

    // Control bytes other than the four are cells; BS and CR move.
    move_cursor(1, 3);
    screen_printf("x\t\033\b\by\rz");
    EXPECT_EQ(text_at(1, 3, 3), "zy\033");
    EXPECT_EQ(cursor_column(), 2);

    // The last column wraps to the next row.
    move_cursor(80, 4);
    screen_printf("pq");
    EXPECT_EQ(cell_at(80, 4).character, 'p');
    EXPECT_EQ(cell_at(1, 5).character, 'q');
    EXPECT_EQ(cursor_column(), 2);
    EXPECT_EQ(cursor_row(), 5);
}

TEST_F(WindowsScreen, TallBufferKeepsEveryRowAndScrollsAtItsBottom)
{
    start(80, 9001, 0x07);
    clear_screen();
    move_cursor(1, 9001);
    EXPECT_EQ(cursor_row(), 9001);
    screen_printf("A");
    move_cursor(80, 9001);
    set_text_color(14);
    screen_printf("x");
    EXPECT_EQ(cell_at(1, 9000).character, 'A');
    EXPECT_EQ(cell_at(80, 9000).character, 'x');
    EXPECT_EQ(cell_at(1, 9001).character, ' ');
    EXPECT_EQ(cell_at(1, 9001).attribute, 0x0E);
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 9001);
}

TEST_F(WindowsScreen, KeysArriveOnePerKeyDownInPcCodes)
{
    start(80, 25, 0x07);
    // Typed as during a read, which turns the console's own Ctrl+C off.
    ASSERT_TRUE(SetConsoleMode(in, 0));
    type({
        key_record('Q', 'q', 0, false),           // a release: dropped
        key_record(VK_SHIFT, 0, SHIFT_PRESSED),   // Shift alone: passed over
        key_record(VK_F5, 0, 0, true, 3),         // held: still one key
        key_record('C', 3, LEFT_CTRL_PRESSED),    // Ctrl+C is a key
        key_record('B', 0, LEFT_ALT_PRESSED), key_record('Q', 'Q', CAPSLOCK_ON),
        // The right-hand modifiers, and AltGr as Windows reports it.
        key_record('2', 0, RIGHT_CTRL_PRESSED), key_record(VK_F5, 0, RIGHT_CTRL_PRESSED),
        key_record(VK_F5, 0, RIGHT_ALT_PRESSED), key_record('Q', '@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),
        key_record('Z', 'z', 0),   // the last: read up to it, however many came before
    });
    ASSERT_TRUE(SetConsoleMode(in, mode_before));
    std::vector<int> codes;
    for (int code = 0; code != 'z' && code >= 0 && codes.size() < 20;) {
        code = read_key();
        codes.push_back(code);
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 0x3F, 3, 0, 0x30, 'Q', 0, 0x03, 0, 0x62, 0, 0x6C, 0, 0x10, 'z'}));
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(in, &mode));
    EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), mode_before);
}

// A key read in a thread of its own, so that the test can look at the
// console while the read waits.
struct read_call {
    HANDLE thread;
    int code;
};

DWORD WINAPI run_read(void *call)
{
    static_cast<read_call *>(call)->code = read_key();
    return 0;
}

volatile LONG ctrl_c_events = 0;
volatile LONG ctrl_c_passed_on = 0;

// Called before the layer's own handler; the layer decides.
BOOL WINAPI count_ctrl_c(DWORD event)
{
    if (event == CTRL_C_EVENT) InterlockedIncrement(&ctrl_c_events);
    return FALSE;
}

// Called after the layer's handler, where the default one would end the
// process: reached only when the layer passed the event on.
BOOL WINAPI stand_in_for_the_default(DWORD event)
{
    if (event == CTRL_C_EVENT) InterlockedIncrement(&ctrl_c_passed_on);
    return TRUE;
}

// While a key is read, the console has line input, echo and processed
// input off, so Ctrl+C is a key; a Ctrl+C event that comes all the same
// (Wine on a Unix terminal sends one) does not end the program.
TEST_F(WindowsScreen, ReadWaitsInRawModeAndOutlivesACtrlCEvent)
{
    ctrl_c_events = 0;
    ctrl_c_passed_on = 0;
    ASSERT_TRUE(SetConsoleCtrlHandler(stand_in_for_the_default, TRUE));
    start(80, 25, 0x07);
    constexpr DWORD COOKED = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    read_call call{nullptr, -2};
    call.thread = CreateThread(nullptr, 0, run_read, &call, 0, nullptr);
    ASSERT_NE(call.thread, nullptr);
    DWORD mode = mode_before;
    for (DWORD waited = 0; waited < WAIT_MS && mode == mode_before; waited += 10) {
        Sleep(10);
        ASSERT_TRUE(GetConsoleMode(in, &mode));
    }
    EXPECT_EQ(mode & COOKED, 0u) << "the mode during the read: " << mode;
    EXPECT_EQ(WaitForSingleObject(call.thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    if (mode & ENABLE_PROCESSED_INPUT) {
        // The event would end this test's process with it: no event.
        type({key_record('X', 'x', 0)});
        WaitForSingleObject(call.thread, WAIT_MS);
        CloseHandle(call.thread);
        SetConsoleCtrlHandler(stand_in_for_the_default, FALSE);
        return;
    }

    ASSERT_TRUE(SetConsoleCtrlHandler(count_ctrl_c, TRUE));
    bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    for (DWORD waited = 0; sent && waited < WAIT_MS && ctrl_c_events == 0; waited += 10) Sleep(10);
    // The layer's handler runs straight after the first one.
    Sleep(200);
    SetConsoleCtrlHandler(count_ctrl_c, FALSE);
    SetConsoleCtrlHandler(stand_in_for_the_default, FALSE);
    EXPECT_EQ(ctrl_c_passed_on, 0) << "the event went on to the default handler, which ends the process";

    type({key_record('X', 'x', 0)});
    ASSERT_EQ(WaitForSingleObject(call.thread, WAIT_MS), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(call.thread);
    EXPECT_EQ(call.code, 'x');
    ASSERT_TRUE(GetConsoleMode(in, &mode));
    EXPECT_EQ(mode & COOKED, mode_before) << "the mode after the read";
    if (!sent || ctrl_c_events == 0) GTEST_SKIP() << "this console sent no Ctrl+C event";
}

// The codes read up to F12 (0 then 0x86), which ends each case, without it.
std::string codes_up_to_f12()
{
    std::vector<int> codes;
    while (codes.size() < 12) {
        codes.push_back(read_key());
        if (codes.back() < 0) return "read failed";
        size_t n = codes.size();
        if (n >= 2 && codes[n - 2] == 0 && codes[n - 1] == 0x86) break;
    }
    if (codes.size() < 2 || codes[codes.size() - 2] != 0 || codes.back() != 0x86) return "F12 never came";
    std::string text;
    for (size_t i = 0; i + 2 < codes.size(); i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", codes[i]);
        if (!text.empty()) text += ' ';
        text += hex;
    }
    return text;
}

const INPUT_RECORD F12 = wide_key_record(VK_F12, 88, 0, 0);

// The key records a terminal sends, put into the console's input as the
// wide calls carry them: each gives the codes the terminal's build reads
// for it, with the input code page Latin-1, the 8-bit page those records
// are read in. Its key-up gives none.
TEST_F(WindowsScreen, KeyRecordsGiveTheCodesATerminalGives)
{
    start(80, 25, 0x07);
    UINT page_before = GetConsoleCP();
    if (!SetConsoleCP(28591)) GTEST_SKIP() << "this console has no Latin-1 input code page";
    // Typed as during a read, which turns the console's own Ctrl+C off.
    ASSERT_TRUE(SetConsoleMode(in, 0));
    for (const key_record_case &c : KEY_RECORD_CASES) {
        SCOPED_TRACE(c.title);
        WORD vk = static_cast<WORD>(c.virtual_key), scan = static_cast<WORD>(c.scan_code);
        WCHAR unit = static_cast<WCHAR>(c.character);
        ASSERT_TRUE(type_wide_records(in, {wide_key_record(vk, scan, unit, c.state),
                                           wide_key_record(vk, scan, unit, c.state, false), F12}));
        EXPECT_EQ(codes_up_to_f12(), c.codes);
    }
    SetConsoleCP(page_before);
}

struct page_case {
    const char *title;
    UINT page;
    WCHAR unit;
    const char *codes;
};

// With no virtual key the character alone decides, in the console's input
// code page: only where the page spells it exactly. A best fit would make
// a fullwidth or superscript 1 pick a save, and a fullwidth q leave.
TEST_F(WindowsScreen, ACharacterCountsOnlyWhereTheInputCodePageSpellsItExactly)
{
    const page_case CASES[] = {
        {"fullwidth 1, page 1252", 1252, 0xFF11, ""},
        {"fullwidth 1, page 437", 437, 0xFF11, ""},
        {"superscript 1, page 437", 437, 0x00B9, ""},
        {"superscript 1, page 1252", 1252, 0x00B9, "B9"},
        {"fullwidth q, page 1252", 1252, 0xFF51, ""},
        {"e acute, page 437", 437, 0x00E9, "82"},
        {"e acute, page 1252", 1252, 0x00E9, "E9"},
        {"e acute, UTF-8: no byte of its own", CP_UTF8, 0x00E9, ""},
        {"q, UTF-8", CP_UTF8, L'q', "71"},
    };
    start(80, 25, 0x07);
    UINT page_before = GetConsoleCP();
    ASSERT_TRUE(SetConsoleMode(in, 0));
    for (const page_case &c : CASES) {
        SCOPED_TRACE(c.title);
        if (!SetConsoleCP(c.page)) {
            ADD_FAILURE() << "the console takes no input code page " << c.page;
            continue;
        }
        ASSERT_TRUE(type_wide_records(in, {wide_key_record(0, 0, c.unit, 0), F12}));
        EXPECT_EQ(codes_up_to_f12(), c.codes);
    }
    SetConsoleCP(page_before);
}

TEST_F(WindowsScreen, EchoWritesEachCodeAtTheCursor)
{
    start(80, 25, 0x07);
    clear_screen();
    move_cursor(53, 23);
    type({key_record(VK_F5, 0, 0)});
    EXPECT_EQ(read_key_echo(), 0);
    EXPECT_EQ(read_key_echo(), 0x3F);
    EXPECT_EQ(text_at(53, 23, 2), std::string("\0?", 2));
    EXPECT_EQ(cursor_column(), 55);
}

TEST_F(WindowsScreen, StopWaitsOnAConsoleOfItsOwnAndPutsTheConsoleBack)
{
    start(80, 25, 0x1E);
    set_text_color(7);
    clear_screen();
    move_cursor(1, 6);
    stop();
    EXPECT_EQ(text_at(1, 6, 35), "Press any key to close this window.");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(info.wAttributes & 0xFF, 0x1E);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(in, &mode));
    EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), mode_before);
    DWORD pending = 1;
    ASSERT_TRUE(GetNumberOfConsoleInputEvents(in, &pending));
    EXPECT_EQ(pending, 0u) << "the closing key was not read";
}

TEST_F(WindowsSmallScreen, EachLeavingKeyLeavesTheWaitWithTheConsoleAsFound)
{
    struct leave_case {
        const char *name;
        INPUT_RECORD key;
    };
    const leave_case CASES[] = {
        {"q", key_record('Q', 'q', 0)},
        {"Q", key_record('Q', 'Q', SHIFT_PRESSED)},
        {"Esc", key_record(VK_ESCAPE, 27, 0)},
        {"Ctrl+C", key_record('C', 3, LEFT_CTRL_PRESSED)},
    };
    for (const leave_case &c : CASES) {
        SCOPED_TRACE(c.name);
        call = {nullptr, CONSOLE_NO_TERMINAL};
        start_small(70, 20);
        ASSERT_TRUE(says_too_small(70, 20));
        EXPECT_EQ(cell_at(1, 1).attribute, 0x1F);
        // Other keys and a size event that changes nothing keep it waiting.
        INPUT_RECORD same_size{};
        same_size.EventType = WINDOW_BUFFER_SIZE_EVENT;
        same_size.Event.WindowBufferSizeEvent.dwSize = {70, 20};
        type({key_record('A', 'a', 0), key_record(VK_RETURN, '\r', 0), same_size});
        EXPECT_EQ(WaitForSingleObject(call.thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));
        type({c.key});
        ASSERT_TRUE(start_ended());
        EXPECT_EQ(call.result, CONSOLE_USER_LEFT);
        EXPECT_EQ(text_at(1, 1, 49), std::string(49, ' ')) << "the message is cleared away";
        EXPECT_EQ(cooked_mode(), mode_before);
        CloseHandle(call.thread);
        call.thread = nullptr;
    }
}

// The message on a buffer of one row, or of one column, scrolls its only
// row or wraps at every cell; neither is a console lost: grown, it starts
// and reads keys, and q leaves as the user's own choice.
TEST_F(WindowsSmallScreen, OneRowOrOneColumnIsNoConsoleLost)
{
    const COORD SIZES[] = {{80, 1}, {1, 1}, {1, 25}};
    for (COORD size : SIZES) {
        for (bool grow : {true, false}) {
            SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) + (grow ? ", grown" : ", q"));
            call = {nullptr, CONSOLE_NO_TERMINAL};
            // A key that keeps it waiting, read once the message is written.
            type({key_record('A', 'a', 0)});
            ASSERT_NO_FATAL_FAILURE(start_small(size.X, size.Y));
            DWORD pending = 1;
            for (DWORD waited = 0; waited < WAIT_MS && pending > 0; waited += 10) {
                Sleep(10);
                ASSERT_TRUE(GetNumberOfConsoleInputEvents(in, &pending));
            }
            ASSERT_EQ(pending, 0u) << "the wait never read the key";
            if (grow) {
                ASSERT_TRUE(SetConsoleScreenBufferSize(out, {80, 25}));
                INPUT_RECORD resized{};
                resized.EventType = WINDOW_BUFFER_SIZE_EVENT;
                resized.Event.WindowBufferSizeEvent.dwSize = {80, 25};
                type({resized});
            } else {
                type({key_record('Q', 'q', 0)});
            }
            ASSERT_TRUE(start_ended());
            EXPECT_EQ(call.result, grow ? CONSOLE_READY : CONSOLE_USER_LEFT);
            EXPECT_FALSE(console_terminal_lost());
            if (grow) {
                type({key_record('1', '1', 0)});
                EXPECT_EQ(read_key(), '1');
                started = true;
                stop();
            }
            CloseHandle(call.thread);
            call.thread = nullptr;
        }
    }
}

TEST_F(WindowsSmallScreen, GrownBufferStartsAfterSayingEachSize)
{
    start_small(70, 20);
    ASSERT_TRUE(says_too_small(70, 20));
    // Wider but still short: the message follows the size.
    ASSERT_TRUE(SetConsoleScreenBufferSize(out, {90, 24}));
    INPUT_RECORD resized{};
    resized.EventType = WINDOW_BUFFER_SIZE_EVENT;
    resized.Event.WindowBufferSizeEvent.dwSize = {90, 24};
    type({resized});
    ASSERT_TRUE(says_too_small(90, 24));
    EXPECT_EQ(WaitForSingleObject(call.thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(SetConsoleScreenBufferSize(out, {80, 25}));
    resized.Event.WindowBufferSizeEvent.dwSize = {80, 25};
    type({resized});
    ASSERT_TRUE(start_ended());
    ASSERT_EQ(call.result, CONSOLE_READY);
    started = true;
    EXPECT_EQ(cooked_mode(), mode_before);
    // The window is the grown buffer.
    move_cursor(80, 25);
    EXPECT_EQ(cursor_column(), 80);
    EXPECT_EQ(cursor_row(), 25);
    clear_screen();
    EXPECT_EQ(cell_at(80, 25).character, ' ');
    EXPECT_EQ(cell_at(80, 25).attribute, 0x1F);
}

}   // namespace
