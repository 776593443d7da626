#include "console/terminal/output.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/control_codes.h"
#include "console/terminal/draw/cells.h"
#include "console/terminal/device.h"
#include "console/terminal/draw/glyphs.h"
#include "console/terminal/input.h"
#include "console/terminal/decode/kitty_keys.h"
#include "console/terminal/decode/records.h"
#include "console/writer.h"

namespace {

constexpr const char *LINUX_BELL = "\x1b[10;3000]\x1b[11;100]";
constexpr const char *LINUX_BELL_DEFAULT = "\x1b[10]\x1b[11]";
constexpr const char *INDEX = "\033D";

struct output_state {
    output_settings settings;
    bool bell_set;         // the Linux console's bell is the editor's
    bool keyboard_asked;   // the terminal is to send keys as the editor asks

    int column;   // the cursor as the screen sees it
    int row;
    bool cursor_known;   // false once standard output may have moved it
    terminal_cursor predicted;

    // What the terminal is known to be showing, to send only changes.
    bool terminal_at_known;
    int terminal_column;
    int terminal_row;
    bool terminal_colored;   // it is in `terminal_attribute`, not its own colours
    unsigned char terminal_attribute;
    bool may_join;      // the last thing sent was a cell the next mark may join
    bool repaint_due;   // resized or continued since the last wait for a key

    output_buffer out;
};

output_state st;
cell_window shown;   // what the window shows, to repaint it

// What every way out sends: the terminal's own colours, and the bell's
// defaults once the bell has been set.
void set_restore_bytes()
{
    char bytes[RESTORE_BYTES_MAX + 1];
    int n = snprintf(bytes, sizeof bytes, "%s%s", RESET_RENDITION, st.bell_set ? LINUX_BELL_DEFAULT : "");
    device_set_restore_bytes(bytes, n);
}

// Every key as a report of the keyboard protocol, on a terminal that has it;
// xterm's report of the modifiers on every key, on one that has that; the
// console's own key records, on one that speaks win32-input-mode. The device
// puts them on with the next write and takes them off at every stop and way
// out, as many times as it put them on.
void push_keyboard()
{
    char on[RESTORE_BYTES_MAX + 1], off[RESTORE_BYTES_MAX + 1];
    int on_count =
        snprintf(on, sizeof on, "%s%s%s", KITTY_PUSH_FLAGS, MODIFY_OTHER_KEYS_ON, WIN32_INPUT_MODE_ON);
    int off_count =
        snprintf(off, sizeof off, "%s%s%s", KITTY_POP_FLAGS, MODIFY_OTHER_KEYS_OFF, WIN32_INPUT_MODE_OFF);
    device_set_keyboard(on, on_count, off, off_count);
    st.keyboard_asked = true;
}

void terminal_move(int column, int row)
{
    output_take_resume();
    if (st.terminal_at_known && st.terminal_column == column && st.terminal_row == row) return;
    char seq[SEQUENCE_SIZE];
    output_send(seq, format_cursor_move(seq, column, row));
    st.terminal_at_known = true;
    st.terminal_column = column;
    st.terminal_row = row;
    st.may_join = false;
}

void terminal_color()
{
    output_take_resume();
    if (st.terminal_colored && st.terminal_attribute == text_attribute()) return;
    char seq[SEQUENCE_SIZE];
    if (st.terminal_colored)
        output_send(seq, format_attribute_change(seq, st.terminal_attribute, text_attribute()));
    else
        output_send(seq, format_attribute(seq, text_attribute(), true));
    st.terminal_colored = true;
    st.terminal_attribute = text_attribute();
}

void know_cursor()
{
    if (st.cursor_known) return;
    terminal_cursor at = input_query_cursor(st.predicted, st.settings.width, st.settings.height);
    output_cursor_found(at.column, at.row);
}

void scroll_up()
{
    // IND at the bottom row scrolls the whole screen, which is the window;
    // the new row takes the current background.
    terminal_color();
    terminal_move(1, st.settings.height);
    output_send_text(INDEX);
    cells_scroll_up(&shown, text_attribute(), false);
}

// One cell as the terminal draws it, with the terminal's cursor tracked.
void send_cell(int column, int row, const glyph &g)
{
    if (g.width == 0) {
        output_send(g.bytes, g.byte_count);
        cells_put(&shown, column, row, g, text_attribute());
        return;
    }
    terminal_move(column, row);
    terminal_color();
    output_send(g.bytes, g.byte_count);
    cells_put(&shown, column, row, g, text_attribute());
    st.terminal_column += g.width;
    // A cell in the last column leaves the terminal's cursor in its
    // deferred-wrap state, and a character from outside ASCII may be drawn
    // in another width than ours: either way, position again before the next.
    if (st.terminal_column > st.settings.width || g.byte_count > 1) st.terminal_at_known = false;
}

glyph measure_cell(void *, const unsigned char *text, int count, bool may_join)
{
    return render_glyph(text, count, st.settings.utf8, may_join);
}

void put_cells(void *, int column, int row, const glyph *cells, int count)
{
    for (int i = 0; i < count; i++) {
        send_cell(column, row, cells[i]);
        column += cells[i].width;
    }
}

void ring_bell(void *)
{
    char bell = static_cast<char>(BEL);
    output_send(&bell, 1);
}

void scroll_window(void *) { scroll_up(); }

constexpr writer_sink TERMINAL_SINK = {nullptr, measure_cell, put_cells, ring_bell, scroll_window};

void emit_repaint(void *, const char *bytes, int count) { output_send(bytes, count); }

// The terminal lost cells (a resize) or had them drawn over (while the
// program was stopped): everything the window shows goes out again in one
// write, clipped to the terminal's size now, with the cursor where it was.
void repaint()
{
    int columns = st.settings.width, rows = st.settings.height;
    if (!device_size(&columns, &rows)) {
        columns = st.settings.width;
        rows = st.settings.height;
    }
    terminal_cursor at = output_expected_cursor();
    repaint_end end = cells_encode(&shown, columns, rows, at.column, at.row, emit_repaint, nullptr);
    output_flush();
    st.terminal_colored = end.colored;
    st.terminal_attribute = end.attribute;
    st.terminal_at_known = end.cursor_placed;
    st.terminal_column = end.column;
    st.terminal_row = end.row;
    st.may_join = false;
}

}   // namespace

void output_prepare()
{
    st = output_state{};
    set_restore_bytes();
}

void output_start(const output_settings &settings)
{
    st.settings = settings;
    st.column = 1;
    st.row = 1;
    st.cursor_known = false;   // wherever the shell left it
    st.predicted = {1, 1, false};
    cells_reset(&shown, settings.width, settings.height);
    if (settings.linux_console) {
        output_send_text(LINUX_BELL);
        st.bell_set = true;
        set_restore_bytes();
    }
    // Only now that the screens fit: the wait for a larger terminal and
    // leaving from it find the keyboard as it was.
    push_keyboard();
}

void output_stop()
{
    if (device_gone()) {
        // A hang-up signal may have come from a process, not from the
        // terminal: the restore bytes still try to put the colours back.
        st.out.length = 0;
    } else if (st.cursor_known) {
        terminal_move(st.column, st.row);
    }
    fflush(stdout);
    // The colours, the bell and the keyboard come back with the restore
    // bytes, in the same write as the last output.
    device_close(st.out.data, st.out.length);
    st.out.length = 0;
}

void output_flush()
{
    // Even with nothing pending: the keyboard's modes may be due.
    device_write(st.out.data, st.out.length);
    st.out.length = 0;
}

void output_send(const char *bytes, int count)
{
    if (!output_append(&st.out, bytes, count)) {
        output_flush();
        output_append(&st.out, bytes, count);
    }
}

void output_send_text(const char *text) { output_send(text, static_cast<int>(strlen(text))); }

void output_sync()
{
    if (st.cursor_known) terminal_move(st.column, st.row);
    output_flush();
}

bool output_keyboard_pushed() { return st.keyboard_asked; }

// Back from a stop, the terminal shows its own colours and the shell may
// have moved its cursor: the next output names both again (the device puts
// the keyboard's modes back if the stop took them off).
bool output_take_resume()
{
    if (!device_take_resume()) return false;
    st.repaint_due = true;
    st.terminal_colored = false;
    st.terminal_at_known = false;
    st.may_join = false;
    return true;
}

void output_before_wait()
{
    // Resized, or continued after a stop (perhaps while drawing): the
    // whole window again, the cursor where it waits.
    if (device_take_resize()) st.repaint_due = true;
    output_take_resume();
    if (st.repaint_due) {
        st.repaint_due = false;
        repaint();
    }
    output_flush();
}

terminal_cursor output_expected_cursor()
{
    return st.cursor_known ? terminal_cursor{st.column, st.row, false} : st.predicted;
}

void output_cursor_found(int column, int row)
{
    st.column = column;
    st.row = row;
    st.cursor_known = true;
    st.terminal_at_known = true;
    st.terminal_column = column;
    st.terminal_row = row;
}

void output_clear()
{
    // The erase takes the current background, so every cell gets the
    // attribute's colours.
    terminal_color();
    output_send_text(ERASE_DISPLAY);
    cells_clear(&shown, text_attribute());
    st.terminal_at_known = false;   // the next cell or flush positions it
    st.column = 1;
    st.row = 1;
    st.cursor_known = true;
    st.may_join = false;
}

void output_move(int column, int row)
{
    if (column < 1 || column > st.settings.width || row < 1 || row > st.settings.height) return;
    st.column = column;
    st.row = row;
    st.cursor_known = true;
    st.may_join = false;
}

int output_column()
{
    know_cursor();
    return st.column;
}

int output_row()
{
    know_cursor();
    return st.row;
}

void output_text(const unsigned char *text, int count)
{
    know_cursor();
    writer_state end = write_cells(&TERMINAL_SINK, st.settings.width, st.settings.height,
                                   {st.column, st.row, st.may_join}, text, count);
    st.column = end.column;
    st.row = end.row;
    st.may_join = end.may_join;
}

void output_stdout_begins()
{
    output_take_resume();
    if (st.terminal_colored) {
        output_send_text(RESET_RENDITION);
        st.terminal_colored = false;
    }
    output_sync();
}

void output_stdout_text(const char *text, int count)
{
    // Unbuffered standard output on this very terminal would write without
    // a time limit: on the way out the same bytes go with the screen's.
    if (st.settings.shares_stdout && device_leaving())
        output_send(text, count);
    else
        fwrite(text, 1, static_cast<size_t>(count), stdout);
    if (st.settings.shares_stdout) {
        st.predicted = cells_print(&shown, output_expected_cursor(), text, count, device_onlcr());
        st.cursor_known = false;
        st.terminal_at_known = false;
        st.may_join = false;
    }
}
