#include "console/console.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <initializer_list>
#include <langinfo.h>
#include <unistd.h>

#include "console/terminal/cells.h"
#include "console/terminal/device.h"
#include "console/terminal/glyphs.h"
#include "console/keys.h"
#include "console/terminal/kitty_keys.h"
#include "console/terminal/encode.h"
#include "console/terminal/replies.h"
#include "console/platform.h"
#include "console/writer.h"

namespace {

constexpr int ESCAPE_WAIT_MS = 40;                  // how long an ESC waits for the rest of its sequence
constexpr int REPORT_WAIT_MS = 500;                 // how long a position report may take
constexpr int REPLY_START = 3;                      // ESC [ and a byte: the start of a report more than of a key
constexpr int INPUT_SIZE = 512;
constexpr int KEY_QUEUE_SIZE = 4096;                // keys decoded ahead while the position answer is awaited
constexpr const char *LINUX_BELL = "\x1b[10;3000]\x1b[11;100]";
constexpr const char *LINUX_BELL_DEFAULT = "\x1b[10]\x1b[11]";
constexpr const char *RESET_RENDITION = "\x1b[m";
constexpr const char *POSITION_QUESTION = "\x1b[6n";
// Some terminals (st) take the flags question for CSI u, restore cursor:
// saving it first makes that restore put it back where it is.
constexpr const char *SAVE_CURSOR = "\x1b" "7";

// The keyboard as the terminal was asked to send it.
enum keyboard_push {
    KEYBOARD_AS_FOUND,   // nothing asked
    KEYBOARD_QUEUED,     // the push waits in the output
    KEYBOARD_PUSHED,     // sent: every way out puts the keyboard back
};

// Whether the terminal took the protocol: asked with the flags question.
enum flags_question {
    FLAGS_UNASKED,
    FLAGS_OPEN,          // asked, no answer yet; keys wait for it
    FLAGS_CLOSED,        // answered, or no answer is coming
};

struct console_state {
    bool started;
    bool own_fd;
    int fd;
    int width;
    int height;
    bool utf8;
    bool shares_stdout;     // standard output is this terminal
    bool linux_console;
    bool bell_set;          // the Linux console's bell is the editor's

    keyboard_push keyboard;
    flags_question flags;
    long flags_deadline;
    bool protocol;          // the terminal speaks the keyboard protocol: keys decode by it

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
    bool repaint_due;       // resized or continued since the last wait for a key

    bool answer_owed;       // a position question went unanswered in its time
    int input_length;       // bytes read and not yet decoded
    unsigned char input[INPUT_SIZE];
    int key_first;          // keys decoded and not yet read, in order; they come before `input`
    int key_count;
    key_event keys[KEY_QUEUE_SIZE];
    output_buffer out;
};

console_state con;
cell_window shown;      // what the window shows, to repaint it
char stdout_buffer[512];

// What every way out sends: the terminal's own colours, the bell's defaults
// once the bell has been set, and the keyboard as found once it was asked
// to change.
void set_restore_bytes()
{
    char bytes[64];
    bool keyboard = con.keyboard != KEYBOARD_AS_FOUND;
    int n = snprintf(bytes, sizeof bytes, "%s%s%s%s", RESET_RENDITION, con.bell_set ? LINUX_BELL_DEFAULT : "",
                     keyboard ? KITTY_POP_FLAGS : "", keyboard ? MODIFY_OTHER_KEYS_OFF : "");
    device_set_restore_bytes(bytes, n);
}

// The push goes out with what is pending: from just before it goes, every
// way out pops it again (a pop too many at worst, never one too few).
void keyboard_going_out()
{
    if (con.keyboard != KEYBOARD_QUEUED) return;
    con.keyboard = KEYBOARD_PUSHED;
    set_restore_bytes();
}

void flush_output()
{
    keyboard_going_out();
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

// Every key as a report of the keyboard protocol, on a terminal that has it;
// xterm's report of the modifiers on every key, on one that has that.
void push_keyboard()
{
    append_text(KITTY_PUSH_FLAGS);
    append_text(MODIFY_OTHER_KEYS_ON);
    if (con.keyboard == KEYBOARD_AS_FOUND) con.keyboard = KEYBOARD_QUEUED;
}

// Back from a stop, the terminal shows its own colours and the shell may
// have moved its cursor: the next output names both again.
bool take_resume()
{
    if (!device_take_resume()) return false;
    // The stop popped the keyboard's flags: push them again.
    if (con.keyboard == KEYBOARD_PUSHED) push_keyboard();
    con.repaint_due = true;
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
    if (con.terminal_colored && con.terminal_attribute == text_attribute()) return;
    char seq[16];
    if (con.terminal_colored)
        append(seq, format_attribute_change(seq, con.terminal_attribute, text_attribute()));
    else
        append(seq, format_attribute(seq, text_attribute(), true));
    con.terminal_colored = true;
    con.terminal_attribute = text_attribute();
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

bool queue_key(key_event key)
{
    if (con.key_count == KEY_QUEUE_SIZE) return false;
    con.keys[(con.key_first + con.key_count) % KEY_QUEUE_SIZE] = key;
    con.key_count++;
    return true;
}

bool unqueue_key(key_event *key)
{
    if (con.key_count == 0) return false;
    *key = con.keys[con.key_first];
    con.key_first = (con.key_first + 1) % KEY_QUEUE_SIZE;
    con.key_count--;
    return true;
}

enum take_result {
    TAKE_WAIT,      // nothing whole in the input yet
    TAKE_HELD,      // the input waits for the flags answer, which decides how keys read
    TAKE_FULL,      // a key is next, but the key queue has no room
    TAKE_DONE,      // an item was taken
    TAKE_ANSWER,    // the answer to the question was taken: `taken`
    TAKE_REFUSED,   // an answer that cannot be right was taken
    TAKE_LATE,      // a report was dropped: no question was open
};

// True the first time: the flags question is to go out now, once the push
// has gone or goes with it.
bool ask_flags()
{
    if (con.flags != FLAGS_UNASKED || con.keyboard == KEYBOARD_AS_FOUND) return false;
    con.flags = FLAGS_OPEN;
    con.flags_deadline = device_now_ms() + REPORT_WAIT_MS;
    return true;
}

void take_flags(int flags)
{
    con.protocol = flags != 0;
    con.flags = FLAGS_CLOSED;
}

// Keys typed between the push and its taking hold come as reports, those
// typed before it as they always did, and the two decoders differ on some
// of the older forms (CSI 1 ~, the Linux console's Shift+F keys, xterm's
// Meta): so while the flags question is open, input waits undecoded for the
// answer. A terminal that answers both questions answers the flags first, so
// a position report alone says that no flags answer is coming.
bool held_for_flags()
{
    if (con.flags != FLAGS_OPEN) return false;
    reply first;
    find_reply(con.input, con.input_length, &first);
    if (first.kind == REPLY_KEYBOARD_FLAGS) {
        take_flags(first.flags);   // the keys ahead of it read as it says
        return false;
    }
    bool no_answer = first.kind == REPLY_POSITION || first.kind == REPLY_MALFORMED;
    if (no_answer || con.input_length == INPUT_SIZE || device_now_ms() >= con.flags_deadline) {
        con.flags = FLAGS_CLOSED;
        return false;
    }
    return true;
}

// Takes the first item off the input: a key joins the key queue, a reply is
// used or dropped, and no byte of a reply ever becomes a key.
// With TAKE_WAIT, `taken` tells whether a reply may be what waits.
take_result take_item(const position_question &question, bool complete, reply *taken)
{
    *taken = {};
    if (con.input_length == 0) return TAKE_WAIT;
    if (held_for_flags()) return TAKE_HELD;
    input_next next = next_input(con.input, con.input_length, complete, con.protocol);
    *taken = next.found;
    if (next.item.kind == INPUT_NEED_MORE) return TAKE_WAIT;
    if (next.found.kind == REPLY_KEYBOARD_FLAGS) {
        take_flags(next.found.flags);
        drop_input(0, next.item.length);
        return TAKE_DONE;
    }
    take_result result = TAKE_DONE;
    bool is_key = next.item.kind == INPUT_KEY;
    key_event key = next.item.key;
    if (next.found.kind != REPLY_NONE) {
        switch (use_report(next.found, question, &key)) {
        case REPORT_ANSWER: result = TAKE_ANSWER; break;
        case REPORT_KEY: is_key = true; break;
        case REPORT_REFUSED: result = TAKE_REFUSED; break;
        case REPORT_LATE: result = TAKE_LATE; break;
        }
    }
    if (is_key && lookup_key(key).count > 0 && !queue_key(key)) return TAKE_FULL;
    drop_input(0, next.item.length > 0 ? next.item.length : 1);   // never stall on a byte
    return result;
}

// Asks the terminal where its cursor is, keeping every key typed meanwhile
// for the reads that follow. Without a sound answer in time the position the
// terminal should have reached stands.
void query_cursor()
{
    terminal_cursor at = con.predicted;
    flush_output();
    position_question question = {false, at.column, at.row, con.width, con.height};
    reply taken = {};
    // What came before the question is no answer to it.
    take_result before;
    do before = take_item(question, false, &taken);
    while (before == TAKE_DONE || before == TAKE_LATE);
    bool raw = device_enter_raw();
    // The flags question goes with the first position question, ahead of
    // it: one round trip answers both.
    char ask[16];
    bool flags = ask_flags();
    int ask_length = snprintf(ask, sizeof ask, "%s%s%s", flags ? SAVE_CURSOR : "", flags ? KITTY_QUERY_FLAGS : "",
                              POSITION_QUESTION);
    if (raw && device_write(ask, ask_length)) {
        question.open = true;
        con.answer_owed = true;
        long deadline = device_now_ms() + REPORT_WAIT_MS;
        for (;;) {
            take_result r;
            do r = take_item(question, false, &taken);
            while (r == TAKE_DONE);
            if (r == TAKE_ANSWER) {
                at.row = taken.row;
                at.column = taken.column;
            }
            if (r == TAKE_ANSWER || r == TAKE_REFUSED) {
                con.answer_owed = false;
                break;
            }
            // Typed keys fill both queues (or the input, held for the flags
            // answer), so the answer cannot be read in time; the key reader
            // drops it when it comes.
            if (con.input_length == INPUT_SIZE) break;
            long left = deadline - device_now_ms();
            if (left <= 0) break;
            int n = fill_input(static_cast<int>(left));
            if (n == DEVICE_GONE || n == DEVICE_FAILED) break;
        }
    }
    if (raw) device_leave_raw();
    if (con.flags == FLAGS_OPEN) con.flags = FLAGS_CLOSED;   // the answer to both is in, or never came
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
    cells_scroll_up(&shown, text_attribute(), false);
}

// One cell as the terminal draws it, with the terminal's cursor tracked.
void send_cell(int column, int row, const glyph &g)
{
    if (g.width == 0) {
        append(g.bytes, g.byte_count);
        cells_put(&shown, column, row, g, text_attribute());
        return;
    }
    terminal_move(column, row);
    terminal_color();
    append(g.bytes, g.byte_count);
    cells_put(&shown, column, row, g, text_attribute());
    con.terminal_column += g.width;
    // A cell in the last column leaves the terminal's cursor in its
    // deferred-wrap state, and a character from outside ASCII may be drawn
    // in another width than ours: either way, position again before the next.
    if (con.terminal_column > con.width || g.byte_count > 1) con.terminal_at_known = false;
}

glyph measure_cell(void *, const unsigned char *text, int count, bool may_join)
{
    return render_glyph(text, count, con.utf8, may_join);
}

void put_cells(void *, int column, int row, const glyph *cells, int count)
{
    for (int i = 0; i < count; i++) {
        send_cell(column, row, cells[i]);
        column += cells[i].width;
    }
}

void ring_bell(void *) { append_text("\a"); }

void scroll_window(void *) { scroll_up(); }

constexpr writer_sink TERMINAL_SINK = {nullptr, measure_cell, put_cells, ring_bell, scroll_window};

void write_text(const unsigned char *text, int count)
{
    know_cursor();
    writer_state end = write_cells(&TERMINAL_SINK, con.width, con.height,
                                   {con.column, con.row, con.may_join}, text, count);
    con.column = end.column;
    con.row = end.row;
    con.may_join = end.may_join;
}

void stdout_sink(const char *text, int count)
{
    fwrite(text, 1, static_cast<size_t>(count), stdout);
    if (con.shares_stdout) {
        terminal_cursor from = con.cursor_known ? terminal_cursor{con.column, con.row, false}
                                                : con.predicted;
        con.predicted = cells_print(&shown, from, text, count, device_onlcr());
        con.cursor_known = false;
        con.terminal_at_known = false;
        con.may_join = false;
    }
}

void emit_repaint(void *, const char *bytes, int count) { append(bytes, count); }

// The terminal lost cells (a resize) or had them drawn over (while the
// program was stopped): everything the window shows goes out again in one
// write, clipped to the terminal's size now, with the cursor where it was.
void repaint()
{
    if (!shown.kept) return;
    int columns = con.width, rows = con.height;
    if (!device_size(&columns, &rows)) {
        columns = con.width;
        rows = con.height;
    }
    terminal_cursor at = con.cursor_known ? terminal_cursor{con.column, con.row, false}
                                          : con.predicted;
    repaint_end end = cells_encode(&shown, columns, rows, at.column, at.row, emit_repaint, nullptr);
    flush_output();
    con.terminal_colored = end.colored;
    con.terminal_attribute = end.attribute;
    con.terminal_at_known = end.cursor_placed;
    con.terminal_column = end.column;
    con.terminal_row = end.row;
    con.may_join = false;
}

// One key press decoded from the queue, reading more as needed; false when
// the terminal fails or is gone.
bool next_key(key_codes *codes)
{
    const position_question none = {};   // late answers are dropped
    reply taken = {};
    for (;;) {
        key_event key;
        if (unqueue_key(&key)) {
            *codes = lookup_key(key);
            if (codes->count == 0) continue;
            return true;
        }
        take_result r = take_item(none, false, &taken);
        if (r == TAKE_LATE) con.answer_owed = false;
        if (r == TAKE_HELD) {
            int n = fill_input(static_cast<int>(std::max(0L, con.flags_deadline - device_now_ms())));
            if (n == DEVICE_GONE || n == DEVICE_FAILED) return false;
            continue;
        }
        if (r != TAKE_WAIT) continue;
        if (con.input_length == 0) {
            // Resized, or continued after a stop (perhaps while drawing): the
            // whole window again, the cursor where it waits.
            if (device_take_resize()) con.repaint_due = true;
            take_resume();
            if (con.repaint_due) {
                con.repaint_due = false;
                repaint();
            }
            flush_output();   // the keyboard's push again, with nothing to repaint too
            int n = fill_input(-1);
            if (n == DEVICE_GONE || n == DEVICE_FAILED) return false;
            continue;
        }
        // A sequence has begun: wait a little for the rest of it, or as long
        // as an answer may take when it looks like the owed one.
        bool answer_coming = con.answer_owed && taken.kind == REPLY_PARTIAL && taken.length >= REPLY_START;
        int n = fill_input(answer_coming ? REPORT_WAIT_MS : ESCAPE_WAIT_MS);
        if (n == DEVICE_GONE) return false;
        if (n > 0) continue;
        take_item(none, true, &taken);
    }
}

// Until the terminal is large enough for the screens, say so and wait for
// it to grow, or for the user to leave.
console_start_result wait_for_size()
{
    for (;;) {
        int w = MIN_COLUMNS, h = MIN_ROWS;
        if (!device_size(&w, &h)) {
            // A serial line reports no size: take it to be the size needed.
            w = MIN_COLUMNS;
            h = MIN_ROWS;
        }
        if (screen_fits(w, h)) {
            con.width = w;
            con.height = h;
            return CONSOLE_READY;
        }
        char text[256] = "\x1b[m\x1b[H\x1b[2J";
        int clear = static_cast<int>(strlen(text));
        int n = clear + format_small_screen(text + clear, static_cast<int>(sizeof text) - clear, w, h);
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
                leave = codes.count == 1 && leaves_small_screen(codes.code[0]);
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

// The controlling terminal; a program started without one (su -c, setsid)
// may still have been started on a terminal, which its standard streams
// then name.
int open_terminal()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const char *name = isatty(std_fd) ? ttyname(std_fd) : nullptr;
        if (name == nullptr) continue;
        fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && isatty(fd)) return fd;
        if (fd >= 0) close(fd);
    }
    return -1;
}

} // namespace

console_start_result console_start()
{
    int fd = open_terminal();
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
        if (!device_wait_foreground(tty_fd)) return CONSOLE_BACKGROUND;
    if (!device_open(tty_fd)) return CONSOLE_NO_TERMINAL;

    con.utf8 = take_terminal_charset();
    con.linux_console = device_is_linux_console();
    con.shares_stdout = device_same_terminal(STDOUT_FILENO);
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    set_restore_bytes();
    console_start_result r = wait_for_size();
    if (r != CONSOLE_READY) {
        con.input_length = 0;
        device_close(nullptr, 0);
        return r;
    }
    con.started = true;
    screen_start(CONSOLE_ATTRIBUTE);
    con.column = 1;
    con.row = 1;
    con.cursor_known = false;   // wherever the shell left it
    con.predicted = {1, 1, false};
    cells_reset(&shown, con.width, con.height);
    if (con.linux_console) {
        append_text(LINUX_BELL);
        con.bell_set = true;
        set_restore_bytes();
    }
    // Only now that the screens fit: the wait above and leaving from it find
    // the keyboard as it was.
    push_keyboard();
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
    keyboard_going_out();
    // The colours, the bell and the keyboard come back with the restore
    // bytes, in the same write as the last output.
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
    cells_clear(&shown, text_attribute());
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

void platform_stdout_begin()
{
    // Everything drawn so far reaches the terminal first, and the text then
    // appears in the terminal's own colours.
    if (con.started) {
        terminal_own_colors();
        sync_terminal();
    }
}

void platform_stdout_write(const char *text, int count) { stdout_sink(text, count); }

void platform_write_text(const unsigned char *text, int count) { write_text(text, count); }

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

bool platform_read_key(key_codes *codes)
{
    if (!con.started || device_gone()) return false;
    // No position question went with the flags question: it goes now.
    if (ask_flags()) {
        append_text(SAVE_CURSOR);
        append_text(KITTY_QUERY_FLAGS);
    }
    sync_terminal();
    if (!device_enter_raw()) return false;
    bool read = next_key(codes);
    device_leave_raw();
    return read;
}

