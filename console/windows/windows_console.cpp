// The text screen on a Windows console: cells written straight into the
// screen buffer, keys read as console input events.
#include "console/console.h"
// Before windows.h, whose MOD_SHIFT and friends are macros.
#include "console/key_records.h"
#include "console/platform.h"
#include "console/windows/system_calls.h"
#include "console/writer.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD COOKED_INPUT = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
constexpr int FAILED_READS_LOST = 3;   // reads failing in a row: the console is gone
constexpr DWORD BELL_HZ = 3000;
constexpr DWORD BELL_MS = 100;
constexpr const char *CLOSE_HINT = "Press any key to close this window.";
// Redirected standard output is fully buffered in this many bytes, and no
// write of them is waited for longer than this: a pipe nobody reads must
// not keep the program from ending.
constexpr int STDOUT_BUFFER = 512;
constexpr DWORD STDOUT_WAIT_MS = 300;

using read_input_call = BOOL(WINAPI *)(HANDLE, INPUT_RECORD *, DWORD, DWORD *);
using input_page_call = UINT(WINAPI *)();

struct console_state {
    bool started;
    // The wide read gives the character as the keyboard made it: the
    // 8-bit read would give a best fit of it ("1" for a fullwidth one).
    read_input_call read_input;
    input_page_call input_page;
    HANDLE in;
    HANDLE out;
    int width;   // the whole screen buffer, as ints: 9001 rows are 9001
    int height;
    WORD console_attribute;   // the console's own, put back at the end
    DWORD input_mode;         // the mode found at start, put back at the end
    UINT code_page;
    int failed_reads;
    bool lost;
};

console_state console;

// Standard output when it is not the console: text mode and the buffer as
// the C library's, but each write made by a thread of its own, so a wait
// for it has a bound. A write that outlasts the bound is given up, with
// the rest of the text; its thread ends with the process. (A pipe's
// non-blocking mode would need no thread, but Wine's pipe or FIFO from a
// Unix shell refuses it, ERROR_INVALID_HANDLE, as it refuses a reopening
// for overlapped writes: only a thread bounds the write there.)
struct redirected_output {
    bool active;
    HANDLE handle;
    char pending[STDOUT_BUFFER];
    int used;
    char sending[STDOUT_BUFFER];   // the thread's own copy
    int sending_count;
    bool stuck;
};

redirected_output redirected;

// The spelled-out values of the pure key translation are the console's.
static_assert(CONSOLE_RIGHT_ALT == RIGHT_ALT_PRESSED && CONSOLE_LEFT_ALT == LEFT_ALT_PRESSED &&
              CONSOLE_RIGHT_CTRL == RIGHT_CTRL_PRESSED && CONSOLE_LEFT_CTRL == LEFT_CTRL_PRESSED &&
              CONSOLE_SHIFT == SHIFT_PRESSED && CONSOLE_NUM_LOCK == NUMLOCK_ON &&
              CONSOLE_SCROLL_LOCK == SCROLLLOCK_ON && CONSOLE_CAPS_LOCK == CAPSLOCK_ON &&
              CONSOLE_ENHANCED_KEY == ENHANCED_KEY);

// With processed input off, Ctrl+C is a key and Windows sends no event for
// it; Wine on a Unix terminal sends one all the same (the terminal still
// makes a signal of it). Taken as handled, it cannot end the program in the
// middle of a read.
bool ctrl_c_is_a_key(DWORD event)
{
    DWORD mode;
    return event == CTRL_C_EVENT && GetConsoleMode(console.in, &mode) && !(mode & ENABLE_PROCESSED_INPUT);
}

// Ctrl+Break, closing the window, logging off: each ends the process from
// another thread, so the console gets its mode and attribute back first,
// and the default handler then ends the process.
BOOL WINAPI on_console_event(DWORD event)
{
    if (ctrl_c_is_a_key(event)) return TRUE;
    SetConsoleMode(console.in, console.input_mode);
    SetConsoleTextAttribute(console.out, console.console_attribute);
    return FALSE;
}

// The screen buffer's cell (counted from 0) of a column and row counted from 1.
COORD cell_position(int column, int row)
{
    return {static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1)};
}

bool read_cursor(int *column, int *row)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console.out, &info)) return false;
    *column = info.dwCursorPosition.X + 1;
    *row = info.dwCursorPosition.Y + 1;
    return true;
}

glyph measure_cell(void *, const unsigned char *text, int count, bool)
{
    glyph g{};
    // In a double-byte code page a lead byte and its trail fill two cells.
    int length = count >= 2 && IsDBCSLeadByteEx(console.code_page, text[0]) ? 2 : 1;
    g.length = length;
    g.width = length;
    g.byte_count = length;
    for (int i = 0; i < length; i++) g.bytes[i] = static_cast<char>(text[i]);
    return g;
}

// A console that no longer answers a question about its screen is gone.
bool console_answers()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(console.out, &info) != 0;
}

// A failed output call on a console that went away marks it lost, as
// repeated failed reads do: the next read then fails at once instead of
// waiting. A call that fails on a console still there costs only what it
// would have drawn: the keys go on being read.
void output_done(BOOL ok)
{
    if (!ok && !console_answers()) console.lost = true;
}

void put_cells(void *, int column, int row, const glyph *cells, int count)
{
    CHAR_INFO buffer[WRITER_RUN];
    int n = 0;
    for (int i = 0; i < count && n < WRITER_RUN; i++) {
        for (int b = 0; b < cells[i].byte_count && n < WRITER_RUN; b++) {
            WORD kind = cells[i].byte_count < 2 ? 0
                        : b == 0                ? COMMON_LVB_LEADING_BYTE
                                                : COMMON_LVB_TRAILING_BYTE;
            buffer[n].Char.AsciiChar = cells[i].bytes[b];
            buffer[n].Attributes = static_cast<WORD>(text_attribute() | kind);
            n++;
        }
    }
    SMALL_RECT area = {static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1),
                       static_cast<SHORT>(column - 2 + n), static_cast<SHORT>(row - 1)};
    output_done(WriteConsoleOutputA(console.out, buffer, {static_cast<SHORT>(n), 1}, {0, 0}, &area));
}

void ring_bell(void *) { Beep(BELL_HZ, BELL_MS); }

void scroll_window(void *)
{
    // A window of one row has nothing to move: its row is only blanked (the
    // rectangle below the top would be empty, and the call refuses it).
    if (console.height < 2) {
        DWORD done;
        output_done(
            FillConsoleOutputCharacterA(console.out, ' ', static_cast<DWORD>(console.width), {0, 0}, &done));
        output_done(FillConsoleOutputAttribute(console.out, text_attribute(),
                                               static_cast<DWORD>(console.width), {0, 0}, &done));
        return;
    }
    SMALL_RECT below_top = {0, 1, static_cast<SHORT>(console.width - 1),
                            static_cast<SHORT>(console.height - 1)};
    CHAR_INFO blank;
    blank.Char.AsciiChar = ' ';
    blank.Attributes = text_attribute();
    output_done(ScrollConsoleScreenBufferA(console.out, &below_top, nullptr, {0, 0}, &blank));
}

constexpr writer_sink CONSOLE_SINK = {nullptr, measure_cell, put_cells, ring_bell, scroll_window};

void write_text(const unsigned char *text, int count)
{
    writer_state s{1, 1, false};
    if (!read_cursor(&s.column, &s.row)) return;
    s = write_cells(&CONSOLE_SINK, console.width, console.height, s, text, count);
    output_done(SetConsoleCursorPosition(console.out, cell_position(s.column, s.row)));
}

void read_failed()
{
    if (++console.failed_reads >= FAILED_READS_LOST) console.lost = true;
}

// One input record; false when the console fails.
bool read_record(INPUT_RECORD *record)
{
    DWORD got = 0;
    return console.read_input(console.in, record, 1, &got) && got == 1;
}

// The character's byte in the console's input code page, which the codes
// are in; CONSOLE_NO_BYTE where the page has no byte of its own for it.
int character_byte(wchar_t unit)
{
    if (unit == 0) return 0;
    UINT page = console.input_page != nullptr ? console.input_page() : console.code_page;
    char spelt[8];
    return exact_spelling(page, &unit, 1, spelt, sizeof spelt) == 1 ? static_cast<unsigned char>(spelt[0])
                                                                    : CONSOLE_NO_BYTE;
}

// The codes of one input record: none for all but a key-down.
key_codes record_codes(const INPUT_RECORD &record)
{
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return {};
    const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
    wchar_t unit = key.uChar.UnicodeChar;
    return console_wide_key_codes({key.wVirtualKeyCode, static_cast<unsigned short>(unit),
                                   character_byte(unit), key.dwControlKeyState});
}

// One key press from the console input, in raw mode for the read alone.
bool next_key(key_codes *codes)
{
    DWORD mode;
    if (!GetConsoleMode(console.in, &mode)) return false;
    if (!SetConsoleMode(console.in, mode & ~COOKED_INPUT)) return false;
    bool read = false;
    INPUT_RECORD record;
    while (read_record(&record)) {
        *codes = record_codes(record);
        if (codes->count == 0) continue;
        read = true;
        break;
    }
    SetConsoleMode(console.in, mode);
    return read;
}

bool read_size(int *columns, int *rows)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console.out, &info)) return false;
    *columns = info.dwSize.X;
    *rows = info.dwSize.Y;
    return true;
}

using largest_window_call = COORD(WINAPI *)(HANDLE);

// Wine's console on a Unix terminal: its buffer, its window and its largest
// window are all the terminal's size at the start, and stay so however the
// terminal grows (no size event comes either). That terminal is the shell's
// and stays when the program ends. A console window, Wine's or Windows',
// can be made larger than it is, and its buffer grows through its
// properties.
bool console_is_unix_terminal()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
    auto largest_window = kernel32_call<largest_window_call>("GetLargestConsoleWindowSize");
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (largest_window == nullptr || !GetConsoleScreenBufferInfo(console.out, &info)) return false;
    COORD largest = largest_window(console.out);
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return largest.X == columns && largest.Y == rows && info.dwSize.X == columns && info.dwSize.Y == rows;
}

void show_small_screen(int columns, int rows)
{
    console.width = columns;
    console.height = rows;
    clear_screen();
    char text[256];
    small_screen_growth growth = console_is_unix_terminal() ? SCREEN_STAYS : SCREEN_MAY_GROW;
    int n = format_small_screen(text, static_cast<int>(sizeof text), columns, rows, growth);
    if (n > 0) write_text(reinterpret_cast<const unsigned char *>(text), n);
}

// Until the screen buffer is large enough for the screens, say so and wait
// for it to grow, or for the user to leave. A size event, or any other
// event, has the size read again; the input mode is put back either way.
console_start_result wait_for_size()
{
    int columns = 0, rows = 0;
    if (!read_size(&columns, &rows)) return CONSOLE_NO_TERMINAL;
    if (screen_fits(columns, rows)) {
        console.width = columns;
        console.height = rows;
        return CONSOLE_READY;
    }
    if (!SetConsoleMode(console.in, (console.input_mode & ~COOKED_INPUT) | ENABLE_WINDOW_INPUT))
        return CONSOLE_NO_TERMINAL;
    show_small_screen(columns, rows);
    console_start_result result = CONSOLE_READY;
    for (;;) {
        INPUT_RECORD record;
        if (!read_record(&record)) {
            result = CONSOLE_LOST;
            break;
        }
        key_codes codes = record_codes(record);
        if (codes.count == 1 && leaves_small_screen(codes.code[0])) {
            clear_screen();
            result = CONSOLE_USER_LEFT;
            break;
        }
        int now_columns = 0, now_rows = 0;
        if (!read_size(&now_columns, &now_rows)) {
            result = CONSOLE_LOST;
            break;
        }
        if (screen_fits(now_columns, now_rows)) {
            console.width = now_columns;
            console.height = now_rows;
            break;
        }
        if (now_columns != columns || now_rows != rows) {
            columns = now_columns;
            rows = now_rows;
            show_small_screen(columns, rows);
        }
    }
    SetConsoleMode(console.in, console.input_mode);
    return result;
}

DWORD WINAPI send_pending(void *)
{
    const char *text = redirected.sending;
    DWORD left = static_cast<DWORD>(redirected.sending_count);
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(redirected.handle, text, left, &written, nullptr) || written == 0) break;
        text += written;
        left -= written;
    }
    return 0;
}

void flush_redirected()
{
    if (redirected.used == 0 || redirected.stuck) {
        redirected.used = 0;
        return;
    }
    std::memcpy(redirected.sending, redirected.pending, static_cast<size_t>(redirected.used));
    redirected.sending_count = redirected.used;
    redirected.used = 0;
    HANDLE writer = CreateThread(nullptr, 0, send_pending, nullptr, 0, nullptr);
    if (writer == nullptr) {
        send_pending(nullptr);
        return;
    }
    if (WaitForSingleObject(writer, STDOUT_WAIT_MS) != WAIT_OBJECT_0) redirected.stuck = true;
    CloseHandle(writer);
}

void write_redirected(const char *text, int count)
{
    for (int i = 0; i < count && !redirected.stuck; i++) {
        // Text mode: a line feed goes out as CR LF, the pair never split.
        if (text[i] == '\n') {
            if (redirected.used + 2 > STDOUT_BUFFER) flush_redirected();
            redirected.pending[redirected.used++] = '\r';
        } else if (redirected.used == STDOUT_BUFFER) {
            flush_redirected();
        }
        redirected.pending[redirected.used++] = text[i];
    }
}

// The console is this process's alone when it was opened for it, as by a
// double-click: it closes with the process, so the last screen waits. A
// Unix terminal is never one: the program was started from its shell,
// whether Wine's launcher shares the console (64-bit) or not (32-bit).
bool console_is_own()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && !console_is_unix_terminal();
}

bool stdout_is_console()
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode);
}

HANDLE open_device(const char *name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}   // namespace

console_start_result console_start()
{
    if (console.started) return CONSOLE_READY;
    console = console_state{};
    console.read_input = kernel32_call<read_input_call>("ReadConsoleInputW");
    console.input_page = kernel32_call<input_page_call>("GetConsoleCP");
    console.in = open_device("CONIN$");
    console.out = open_device("CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console.read_input == nullptr || console.in == INVALID_HANDLE_VALUE ||
        console.out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console.out, &info) ||
        !GetConsoleMode(console.in, &console.input_mode)) {
        if (console.in != INVALID_HANDLE_VALUE) CloseHandle(console.in);
        if (console.out != INVALID_HANDLE_VALUE) CloseHandle(console.out);
        return CONSOLE_NO_TERMINAL;
    }
    console.console_attribute = info.wAttributes;
    screen_start(static_cast<unsigned char>(info.wAttributes & 0xFF));
    console.code_page = GetConsoleOutputCP();
    SetConsoleCtrlHandler(on_console_event, TRUE);
    console_start_result r = wait_for_size();
    if (r != CONSOLE_READY) {
        SetConsoleCtrlHandler(on_console_event, FALSE);
        CloseHandle(console.in);
        CloseHandle(console.out);
        return r;
    }

    redirected = redirected_output{};
    if (stdout_is_console()) {
        _setmode(_fileno(stdout), _O_TEXT);
        setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
        fflush(stdout);
        redirected.active = true;
        redirected.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    console.started = true;
    return CONSOLE_READY;
}

void console_stop()
{
    if (!console.started) return;
    if (redirected.active)
        flush_redirected();
    else
        fflush(stdout);
    if (!console.lost && console_is_own()) {
        int column, row;
        if (read_cursor(&column, &row)) {
            screen_printf("%s", CLOSE_HINT);
            key_codes any;
            next_key(&any);
        }
    }
    SetConsoleMode(console.in, console.input_mode);
    SetConsoleTextAttribute(console.out, console.console_attribute);
    SetConsoleCtrlHandler(on_console_event, FALSE);
    CloseHandle(console.in);
    CloseHandle(console.out);
    console.started = false;
}

// The console's way out has no time limit to start.
void console_begin_leaving() {}

bool console_terminal_lost() { return console.lost; }

// A console never sends back what is written to it.
bool console_terminal_echoes() { return false; }

void clear_screen()
{
    DWORD cells = static_cast<DWORD>(console.width) * static_cast<DWORD>(console.height);
    DWORD done;
    output_done(FillConsoleOutputCharacterA(console.out, ' ', cells, {0, 0}, &done));
    output_done(FillConsoleOutputAttribute(console.out, text_attribute(), cells, {0, 0}, &done));
    output_done(SetConsoleCursorPosition(console.out, {0, 0}));
}

void move_cursor(int column, int row)
{
    if (column < 1 || column > console.width || row < 1 || row > console.height) return;
    output_done(SetConsoleCursorPosition(console.out, cell_position(column, row)));
}

int cursor_column()
{
    int column = 1, row = 1;
    read_cursor(&column, &row);
    return column;
}

int cursor_row()
{
    int column = 1, row = 1;
    read_cursor(&column, &row);
    return row;
}

bool platform_read_key(key_codes *codes)
{
    if (!console.started || console.lost) return false;
    bool read = next_key(codes);
    if (!read)
        read_failed();
    else
        console.failed_reads = 0;
    return read;
}

void platform_write_text(const unsigned char *text, int count) { write_text(text, count); }

void platform_stdout_begin() {}

void platform_stdout_write(const char *text, int count)
{
    if (redirected.active)
        write_redirected(text, count);
    else
        fwrite(text, 1, static_cast<size_t>(count), stdout);
}
