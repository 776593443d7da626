#include "console/console.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <langinfo.h>
#include <unistd.h>

#include "console/device.h"
#include "console/glyphs.h"
#include "console/keys.h"
#include "console/output.h"

namespace {

constexpr int MIN_COLUMNS = 80;
constexpr int MIN_ROWS = 25;
constexpr unsigned char CONSOLE_ATTRIBUTE = 0x07;   // what a terminal cannot report: light grey on black
constexpr int ESCAPE_WAIT_MS = 40;                  // how long an ESC waits for the rest of its sequence
constexpr int REPORT_WAIT_MS = 500;                 // how long a position report may take
constexpr int INPUT_SIZE = 512;
constexpr const char *LINUX_BELL = "\x1b[10;3000]\x1b[11;100]";
constexpr const char *LINUX_BELL_DEFAULT = "\x1b[10]\x1b[11]";
constexpr const char *RESET_RENDITION = "\x1b[m";

struct console_state {
    bool started;
    bool own_fd;
    int fd;
    int width;
    int height;
    bool utf8;
    bool shares_stdout;     // standard output is this terminal
    bool linux_console;

    unsigned char attribute;
    int column;             // the cursor as the screen sees it
    int row;
    bool cursor_known;      // false once standard output may have moved it
    terminal_cursor predicted;

    // What the terminal is known to be showing, to send only changes.
    bool terminal_at_known;
    int terminal_column;
    int terminal_row;
    bool terminal_colored;  // it is in `terminal_attribute`, not its own colours
    unsigned char terminal_attribute;
    bool may_join;          // the last thing sent was a cell the next mark may join

    int pending_code;       // second code of a two-code key, or -1
    int input_length;
    unsigned char input[INPUT_SIZE];
    output_buffer out;
};

console_state con;
char stdout_buffer[512];

void flush_output()
{
    if (con.out.length > 0) {
        device_write(con.out.data, con.out.length);
        con.out.length = 0;
    }
}

void append(const char *bytes, int count)
{
    if (!output_append(&con.out, bytes, count)) {
        flush_output();
        output_append(&con.out, bytes, count);
    }
}

void append_text(const char *text) { append(text, static_cast<int>(strlen(text))); }

// Back from a stop, the terminal shows its own colours and the shell may
// have moved its cursor: the next output names both again.
bool take_resume()
{
    if (!device_take_resume()) return false;
    con.terminal_colored = false;
    con.terminal_at_known = false;
    con.may_join = false;
    return true;
}

void terminal_move(int column, int row)
{
    take_resume();
    if (con.terminal_at_known && con.terminal_column == column && con.terminal_row == row) return;
    char seq[16];
    append(seq, format_cursor_move(seq, column, row));
    con.terminal_at_known = true;
    con.terminal_column = column;
    con.terminal_row = row;
    con.may_join = false;
}

void terminal_color()
{
    take_resume();
    if (con.terminal_colored && con.terminal_attribute == con.attribute) return;
    char seq[16];
    if (con.terminal_colored)
        append(seq, format_attribute_change(seq, con.terminal_attribute, con.attribute));
    else
        append(seq, format_attribute(seq, con.attribute, true));
    con.terminal_colored = true;
    con.terminal_attribute = con.attribute;
}

void terminal_own_colors()
{
    take_resume();
    if (!con.terminal_colored) return;
    append_text(RESET_RENDITION);
    con.terminal_colored = false;
}

// Sends what is pending, with the terminal's cursor where the screen's is.
void sync_terminal()
{
    if (con.cursor_known) terminal_move(con.column, con.row);
    flush_output();
}

void drop_input(int at, int count)
{
    memmove(con.input + at, con.input + at + count,
            static_cast<size_t>(con.input_length - at - count));
    con.input_length -= count;
}

// Reads more input into the queue; returns the device's answer.
int fill_input(int timeout_ms)
{
    int room = INPUT_SIZE - con.input_length;
    if (room <= 0) return DEVICE_TIMEOUT;
    int n = device_read(con.input + con.input_length, room, timeout_ms);
    if (n > 0) con.input_length += n;
    return n;
}

// Asks the terminal where its cursor is, keeping every key typed meanwhile
// for the reads that follow. Without an answer in time the position the
// terminal should have reached stands.
void query_cursor()
{
    terminal_cursor at = con.predicted;
    flush_output();
    bool raw = device_enter_raw();
    bool found = false;
    if (raw && device_write("\x1b[6n", 4)) {
        int scan = con.input_length;   // what was typed before the question is no answer
        long deadline = device_now_ms() + REPORT_WAIT_MS;
        while (!found) {
            while (scan < con.input_length) {
                input_item item = decode_input(con.input + scan, con.input_length - scan, false);
                if (item.kind == INPUT_NEED_MORE) break;
                key_event key;
                bool looks_like_key = report_as_key(item.row, item.column, &key);
                if (item.kind == INPUT_POSITION &&
                    (!looks_like_key || (item.row == at.row && item.column == at.column))) {
                    at.row = item.row;
                    at.column = item.column;
                    drop_input(scan, item.length);
                    found = true;
                    break;
                }
                scan += item.length;
            }
            if (found) break;
            long left = deadline - device_now_ms();
            if (left <= 0) break;
            int n = fill_input(static_cast<int>(left));
            if (n == DEVICE_GONE || n == DEVICE_FAILED) break;
        }
    }
    if (raw) device_leave_raw();
    if (at.column < 1) at.column = 1;
    if (at.column > con.width) at.column = con.width;
    if (at.row < 1) at.row = 1;
    if (at.row > con.height) at.row = con.height;
    con.column = at.column;
    con.row = at.row;
    con.cursor_known = true;
    con.terminal_at_known = true;
    con.terminal_column = at.column;
    con.terminal_row = at.row;
}

void know_cursor()
{
    if (!con.cursor_known) query_cursor();
}

void scroll_up()
{
    // IND at the bottom row scrolls the whole screen, which is the window;
    // the new row takes the current background.
    terminal_color();
    terminal_move(1, con.height);
    append_text("\x1b" "D");
}

void place(const glyph &g)
{
    if (g.width == 0) {
        append(g.bytes, g.byte_count);
        return;
    }
    if (g.width == 2 && con.column == con.width) {
        // A wide character never straddles the edge: the last cell stays blank.
        glyph blank = render_glyph(reinterpret_cast<const unsigned char *>(" "), 1, con.utf8, false);
        place(blank);
        if (con.row > con.height) {
            scroll_up();
            con.row = con.height;
        }
    }
    terminal_move(con.column, con.row);
    terminal_color();
    append(g.bytes, g.byte_count);
    con.column += g.width;
    con.terminal_column += g.width;
    // A cell in the last column leaves the terminal's cursor in its
    // deferred-wrap state, and a character from outside ASCII may be drawn
    // in another width than ours: either way, position again before the next.
    if (con.terminal_column > con.width || g.byte_count > 1) con.terminal_at_known = false;
    con.may_join = true;
    if (con.column > con.width) {
        con.column = 1;
        con.row++;
        con.may_join = false;
    }
}

void write_text(const unsigned char *text, int count)
{
    know_cursor();
    int i = 0;
    while (i < count) {
        unsigned char b = text[i];
        int used = 1;
        switch (b) {
        case 7:
            append_text("\a");
            con.may_join = false;
            break;
        case 8:
            if (con.column > 1) con.column--;
            con.may_join = false;
            break;
        case 10:
            con.row++;
            con.may_join = false;
            break;
        case 13:
            con.column = 1;
            con.may_join = false;
            break;
        default: {
            glyph g = render_glyph(text + i, count - i, con.utf8, con.may_join);
            used = g.length;
            place(g);
            break;
        }
        }
        if (con.row > con.height) {
            scroll_up();
            con.row = con.height;
        }
        i += used;
    }
}

__attribute__((format(printf, 2, 0)))
int format_and(void (*sink)(const char *, int), const char *format, va_list args)
{
    char small[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (n < static_cast<int>(sizeof small)) {
        sink(small, n);
    } else {
        char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (big) {
            vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
            sink(big, n);
            free(big);
        }
    }
    va_end(again);
    return n;
}

void screen_sink(const char *text, int count)
{
    write_text(reinterpret_cast<const unsigned char *>(text), count);
}

void stdout_sink(const char *text, int count)
{
    fwrite(text, 1, static_cast<size_t>(count), stdout);
    if (con.shares_stdout) {
        terminal_cursor from = con.cursor_known ? terminal_cursor{con.column, con.row, false}
                                                : con.predicted;
        con.predicted = advance_terminal_cursor(from, text, count, con.width, con.height,
                                                device_onlcr());
        con.cursor_known = false;
        con.terminal_at_known = false;
        con.may_join = false;
    }
}

// One key press decoded from the queue, reading more as needed; -1 when the
// terminal fails or is gone.
int next_key()
{
    for (;;) {
        if (con.input_length == 0) {
            int n = fill_input(-1);
            if (n == DEVICE_GONE || n == DEVICE_FAILED) return -1;
            // Continued after a stop: the cursor waits where it did.
            if (n == DEVICE_TIMEOUT && take_resume()) sync_terminal();
            continue;
        }
        input_item item = decode_input(con.input, con.input_length, false);
        if (item.kind == INPUT_NEED_MORE) {
            int n = fill_input(ESCAPE_WAIT_MS);
            if (n == DEVICE_GONE) return -1;
            if (n > 0) continue;
            item = decode_input(con.input, con.input_length, true);
        }
        if (item.length <= 0) item.length = 1;   // never stall on a byte
        drop_input(0, item.length);
        key_event key = item.key;
        if (item.kind == INPUT_POSITION && !report_as_key(item.row, item.column, &key))
            continue;   // a late answer to a position question
        if (item.kind != INPUT_KEY && item.kind != INPUT_POSITION) continue;
        key_codes codes = lookup_key(key);
        if (codes.count == 0) continue;
        if (codes.count == 2) con.pending_code = codes.code[1];
        return codes.code[0];
    }
}

// What every way out sends: the terminal's own colours, and the bell's
// defaults once the bell has been set.
void set_restore_bytes(bool bell_set)
{
    char bytes[64];
    int n = snprintf(bytes, sizeof bytes, "%s%s", RESET_RENDITION, bell_set ? LINUX_BELL_DEFAULT : "");
    device_set_restore_bytes(bytes, n);
}

// The screens need 80 x 25: until the terminal is that large, say so and
// wait for it to grow, or for the user to leave with q or Esc.
bool leaves_small_terminal(int code) { return code == 'q' || code == 'Q' || code == 27 || code == 3; }

console_start_result wait_for_size()
{
    for (;;) {
        int w = MIN_COLUMNS, h = MIN_ROWS;
        if (!device_size(&w, &h)) {
            // A serial line reports no size: take it to be the size needed.
            w = MIN_COLUMNS;
            h = MIN_ROWS;
        }
        if (w >= MIN_COLUMNS && h >= MIN_ROWS) {
            con.width = w;
            con.height = h;
            return CONSOLE_READY;
        }
        char text[256];
        int n = snprintf(text, sizeof text,
                         "\x1b[m\x1b[H\x1b[2JThe editor needs at least %d columns and %d rows."
                         "\r\nThis terminal has %d columns and %d rows.\r\nEnlarge it to start, "
                         "or press q to leave.",
                         MIN_COLUMNS, MIN_ROWS, w, h);
        device_write(text, n);
        // Keys until one leaves, or until the terminal changes size.
        while (!device_take_resize()) {
            if (!device_enter_raw()) return device_gone() ? CONSOLE_LOST : CONSOLE_NO_TERMINAL;
            int got = fill_input(-1);
            bool leave = false;
            while (got > 0 && con.input_length > 0 && !leave) {
                input_item item = decode_input(con.input, con.input_length, true);
                if (item.length <= 0) item.length = 1;
                drop_input(0, item.length);
                key_codes codes = item.kind == INPUT_KEY ? lookup_key(item.key) : key_codes{};
                leave = codes.count == 1 && leaves_small_terminal(codes.code[0]);
            }
            device_leave_raw();
            if (got == DEVICE_GONE) return CONSOLE_LOST;
            if (got == DEVICE_FAILED) return CONSOLE_NO_TERMINAL;
            if (leave) {
                device_start_leaving();
                device_write("\x1b[H\x1b[2J", 7);
                return CONSOLE_USER_LEFT;
            }
        }
    }
}

// The terminal's character set is the locale's. A locale that names UTF-8
// but is not installed still means a UTF-8 terminal: character widths then
// come from the built-in C.UTF-8.
bool take_terminal_charset()
{
    if (setlocale(LC_CTYPE, "") == nullptr) {
        const char *name = nullptr;
        for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            name = getenv(var);
            if (name && *name) break;
        }
        bool says_utf8 = name && (strcasestr(name, "UTF-8") || strcasestr(name, "UTF8"));
        return says_utf8 && setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    const char *codeset = nl_langinfo(CODESET);
    return codeset && strcmp(codeset, "UTF-8") == 0;
}

} // namespace

console_start_result console_start()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return CONSOLE_NO_TERMINAL;
    console_start_result r = console_start_on(fd);
    if (r == CONSOLE_READY)
        con.own_fd = true;
    else
        close(fd);
    return r;
}

console_start_result console_start_on(int tty_fd)
{
    if (con.started) return CONSOLE_READY;
    con = console_state{};
    con.fd = tty_fd;
    con.pending_code = -1;
    if (!device_open(tty_fd)) return CONSOLE_NO_TERMINAL;

    con.utf8 = take_terminal_charset();
    con.linux_console = device_is_linux_console();
    con.shares_stdout = device_same_terminal(STDOUT_FILENO);
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    set_restore_bytes(false);
    console_start_result r = wait_for_size();
    if (r != CONSOLE_READY) {
        con.input_length = 0;
        device_close(nullptr, 0);
        return r;
    }
    con.started = true;
    con.attribute = CONSOLE_ATTRIBUTE;
    con.column = 1;
    con.row = 1;
    con.cursor_known = false;   // wherever the shell left it
    con.predicted = {1, 1, false};
    if (con.linux_console) {
        append_text(LINUX_BELL);
        set_restore_bytes(true);
    }
    return CONSOLE_READY;
}

void console_stop()
{
    if (!con.started) return;
    device_start_leaving();
    if (device_gone()) {
        // A hang-up signal may have come from a process, not from the
        // terminal: the restore bytes still try to put the colours back.
        con.out.length = 0;
    } else if (con.cursor_known) {
        terminal_move(con.column, con.row);
    }
    fflush(stdout);
    // The colours and the bell come back with the restore bytes, in the
    // same write as the last output.
    device_close(con.out.data, con.out.length);
    con.out.length = 0;
    if (con.own_fd) close(con.fd);
    con.started = false;
}

bool console_terminal_lost() { return device_gone(); }

void clear_screen()
{
    // The erase takes the current background, so every cell gets the
    // attribute's colours.
    terminal_color();
    append_text("\x1b[2J");
    con.terminal_at_known = false;   // the next cell or flush positions it
    con.column = 1;
    con.row = 1;
    con.cursor_known = true;
    con.may_join = false;
}

void move_cursor(int column, int row)
{
    if (column < 1 || column > con.width || row < 1 || row > con.height) return;
    con.column = column;
    con.row = row;
    con.cursor_known = true;
    con.may_join = false;
}

void set_text_color(int color)
{
    con.attribute = static_cast<unsigned char>((con.attribute & 0x70) | (color & 0x8F));
}

unsigned char text_attribute() { return con.attribute; }

int screen_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = format_and(screen_sink, format, args);
    va_end(args);
    return n;
}

int stdout_printf(const char *format, ...)
{
    // Everything drawn so far reaches the terminal first, and the text then
    // appears in the terminal's own colours.
    if (con.started) {
        terminal_own_colors();
        sync_terminal();
    }
    va_list args;
    va_start(args, format);
    int n = format_and(stdout_sink, format, args);
    va_end(args);
    return n;
}

int cursor_column()
{
    know_cursor();
    return con.column;
}

int cursor_row()
{
    know_cursor();
    return con.row;
}

int read_key()
{
    if (con.pending_code >= 0) {
        int code = con.pending_code;
        con.pending_code = -1;
        return code;
    }
    if (!con.started || device_gone()) return -1;
    sync_terminal();
    if (!device_enter_raw()) return -1;
    int code = next_key();
    device_leave_raw();
    return code;
}

int read_key_echo()
{
    int code = read_key();
    if (code >= 0) {
        unsigned char b = static_cast<unsigned char>(code);
        write_text(&b, 1);
    }
    return code;
}
