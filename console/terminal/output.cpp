#include "console/terminal/output.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "console/control_codes.h"
#include "console/terminal/tty.h"
#include "console/terminal/way_out.h"
#include "console/terminal/draw/cells.h"
#include "console/terminal/draw/glyphs.h"
#include "console/writer.h"

namespace {

constexpr const char *LINUX_BELL = "\033[10;3000]\033[11;100]";
constexpr const char *LINUX_BELL_DEFAULT = "\033[10]\033[11]";
constexpr const char *INDEX = "\033D";
// Redirected standard output is fully buffered, in blocks of this size.
constexpr int STDOUT_BLOCK = 512;
// What standard output may owe at once; the editor writes two short texts.
constexpr int STDOUT_PENDING_SIZE = 4096;

// Standard output when it is not this terminal: what it has not taken yet.
struct stdout_state {
    bool buffered;   // not a terminal: written a block at a time
    bool failed;     // refused for good: nothing more is tried
    int length;
    char data[STDOUT_PENDING_SIZE];
};

struct output_state {
    output_settings settings;
    bool bell_set;   // the Linux console's bell is the editor's
    unsigned char attribute;   // the colour the screen draws and clears in now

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

output_state drawing;
stdout_state standard_output;
cell_window window_cells;   // what the window shows, to repaint it

// What every way out sends: the terminal's own colours, and the bell's
// defaults once the bell has been set.
void set_restore_bytes()
{
    char bytes[RESTORE_BYTES_MAX + 1];
    int n = snprintf(bytes, sizeof bytes, "%s%s", RESET_RENDITION, drawing.bell_set ? LINUX_BELL_DEFAULT : "");
    tty_set_restore_bytes(bytes, n);
}


void terminal_move(int column, int row)
{
    output_take_resume();
    if (drawing.terminal_at_known && drawing.terminal_column == column && drawing.terminal_row == row) return;
    char seq[SEQUENCE_SIZE];
    output_send(seq, format_cursor_move(seq, column, row));
    drawing.terminal_at_known = true;
    drawing.terminal_column = column;
    drawing.terminal_row = row;
    drawing.may_join = false;
}

void terminal_color()
{
    output_take_resume();
    if (drawing.terminal_colored && drawing.terminal_attribute == drawing.attribute) return;
    char seq[SEQUENCE_SIZE];
    if (drawing.terminal_colored)
        output_send(seq, format_attribute_change(seq, drawing.terminal_attribute, drawing.attribute));
    else
        output_send(seq, format_attribute(seq, drawing.attribute, true));
    drawing.terminal_colored = true;
    drawing.terminal_attribute = drawing.attribute;
}

// The terminal's size now, or the window's when the terminal does not say.
void terminal_size(int *columns, int *rows)
{
    if (tty_size(columns, rows)) return;
    *columns = drawing.settings.width;
    *rows = drawing.settings.height;
}

void scroll_up()
{
    // IND at the bottom row scrolls the whole screen, which is the window;
    // the new row takes the current background, or on a terminal that
    // erases in its own colours is written over with spaces in it, as wide
    // as the terminal is now: no blank left in its own colours on a wider
    // one, no wrap (and a second scroll) on a narrower one.
    terminal_color();
    terminal_move(1, drawing.settings.height);
    output_send_text(INDEX);
    cells_scroll_up(&window_cells, drawing.attribute, false);
    if (drawing.settings.erase_in_color) return;
    int columns = 0, rows = 0;
    terminal_size(&columns, &rows);
    constexpr int SPACES_COUNT = 32;
    static const char SPACES[SPACES_COUNT + 1] = "                                ";
    for (int left = columns; left > 0; left -= SPACES_COUNT)
        output_send(SPACES, left < SPACES_COUNT ? left : SPACES_COUNT);
    // Past the last column, in its deferred-wrap state.
    drawing.terminal_at_known = false;
}

// One cell as the terminal draws it, with the terminal's cursor tracked.
void send_cell(int column, int row, const glyph &g)
{
    if (g.width == 0) {
        output_send(g.bytes, g.byte_count);
        cells_put(&window_cells, column, row, g, drawing.attribute);
        return;
    }
    terminal_move(column, row);
    terminal_color();
    output_send(g.bytes, g.byte_count);
    cells_put(&window_cells, column, row, g, drawing.attribute);
    drawing.terminal_column += g.width;
    // A cell in the last column leaves the terminal's cursor in its
    // deferred-wrap state, and a character from outside ASCII may be drawn
    // in another width than ours: either way, position again before the next.
    if (drawing.terminal_column > drawing.settings.width || g.byte_count > 1) drawing.terminal_at_known = false;
}

glyph measure_cell(void *, const unsigned char *text, int count, bool may_join)
{
    return render_glyph(text, count, drawing.settings.utf8, may_join);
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

// Writes what standard output owes, as much as it takes now and without
// waiting: a pipe nobody reads or a terminal whose output is suspended must
// not hold the keys. One that refuses, or cannot even be made non-blocking
// (closed, say), is given up rather than tried again at every wait.
void write_stdout_now()
{
    stdout_state &out = standard_output;
    if (out.length == 0 || out.failed) return;
    int written = 0;
    write_result r = write_standard_output(out.data, out.length, 0, &written);
    if (r == WRITE_FAILED || r == WRITE_GONE) {
        out.failed = true;
        out.length = 0;
        return;
    }
    memmove(out.data, out.data + written, static_cast<size_t>(out.length - written));
    out.length -= written;
}

// Standard output on a terminal is unbuffered, redirected it goes a block
// at a time; what it cannot take now waits for the next wait for a key.
void write_stdout(const char *text, int count)
{
    stdout_state &out = standard_output;
    if (out.failed) return;
    int room = STDOUT_PENDING_SIZE - out.length;
    if (count > room) count = room;   // a reader that takes nothing loses the rest
    memcpy(out.data + out.length, text, static_cast<size_t>(count));
    out.length += count;
    if (!out.buffered || out.length >= STDOUT_BLOCK) write_stdout_now();
}

// The window's cells as the encoder sends them, and the terminal as they
// leave it.
void encode_cells(int columns, int rows, terminal_cursor at)
{
    repaint_end end = cells_encode(&window_cells, columns, rows, at.column, at.row,
                                   drawing.settings.erase_in_color, emit_repaint, nullptr);
    drawing.terminal_colored = end.colored;
    drawing.terminal_attribute = end.attribute;
    drawing.terminal_at_known = end.cursor_placed;
    drawing.terminal_column = end.column;
    drawing.terminal_row = end.row;
    drawing.may_join = false;
}

// The terminal lost cells (a resize) or had them drawn over (while the
// program was stopped): everything the window shows goes out again in one
// write, clipped to the terminal's size now, with the cursor where it was.
void repaint()
{
    int columns = 0, rows = 0;
    terminal_size(&columns, &rows);
    encode_cells(columns, rows, output_expected_cursor());
    output_flush();
}

}   // namespace

bool output_append(output_buffer *out, const char *bytes, int count)
{
    if (count < 0 || count > OUTPUT_BUFFER_SIZE - out->length) return false;
    memcpy(out->data + out->length, bytes, static_cast<size_t>(count));
    out->length += count;
    return true;
}

void output_reset()
{
    drawing = output_state{};
    standard_output.buffered = !isatty(STDOUT_FILENO);
    standard_output.failed = false;
    standard_output.length = 0;
    set_restore_bytes();
}

void output_begin(const output_settings &settings)
{
    drawing.settings = settings;
    drawing.column = 1;
    drawing.row = 1;
    drawing.cursor_known = false;   // wherever the shell left it
    drawing.predicted = {1, 1, false};
    cells_reset(&window_cells, settings.width, settings.height);
    if (settings.linux_console) {
        output_send_text(LINUX_BELL);
        drawing.bell_set = true;
        set_restore_bytes();
    }
}

void output_stop()
{
    if (tty_gone()) {
        // A hang-up signal may have come from a process, not from the
        // terminal: the restore bytes still try to put the colours back.
        drawing.out.length = 0;
    } else if (drawing.cursor_known) {
        terminal_move(drawing.column, drawing.row);
    }
    // The colours, the bell and the keyboard come back with the restore
    // bytes, in the same write as the last output; standard output follows
    // once the terminal is back.
    tty_close(drawing.out.data, drawing.out.length, standard_output.data, standard_output.length);
    drawing.out.length = 0;
    standard_output.length = 0;
}

int output_stdout_watch_fd()
{
    const stdout_state &out = standard_output;
    bool due = out.length > 0 && !out.failed && (!out.buffered || out.length >= STDOUT_BLOCK);
    return due ? STDOUT_FILENO : -1;
}

void output_stdout_retry() { write_stdout_now(); }

void output_flush()
{
    // Even with nothing pending: the keyboard's modes may be due.
    tty_write(drawing.out.data, drawing.out.length);
    drawing.out.length = 0;
}

void output_send(const char *bytes, int count)
{
    if (!output_append(&drawing.out, bytes, count)) {
        output_flush();
        output_append(&drawing.out, bytes, count);
    }
}

void output_send_text(const char *text) { output_send(text, static_cast<int>(strlen(text))); }

void output_place_cursor()
{
    if (drawing.cursor_known) terminal_move(drawing.column, drawing.row);
}

void output_sync()
{
    output_place_cursor();
    output_flush();
}


// Back from a stop, the terminal shows its own colours and the shell may
// have moved its cursor: the next output names both again (the device puts
// the keyboard's modes back if the stop took them off).
bool output_take_resume()
{
    if (!tty_take_resume()) return false;
    drawing.repaint_due = true;
    drawing.terminal_colored = false;
    drawing.terminal_at_known = false;
    drawing.may_join = false;
    return true;
}

bool output_repaint_due()
{
    if (tty_take_resize()) drawing.repaint_due = true;
    output_take_resume();
    return drawing.repaint_due;
}

void output_before_wait()
{
    // Resized, or continued after a stop (perhaps while drawing): the
    // whole window again, the cursor where it waits.
    if (output_repaint_due()) {
        drawing.repaint_due = false;
        repaint();
    }
    output_flush();
}

terminal_cursor output_expected_cursor()
{
    return drawing.cursor_known ? terminal_cursor{drawing.column, drawing.row, false} : drawing.predicted;
}

void output_cursor_found(int column, int row)
{
    drawing.column = column;
    drawing.row = row;
    drawing.cursor_known = true;
    drawing.terminal_at_known = true;
    drawing.terminal_column = column;
    drawing.terminal_row = row;
}

void output_clear(unsigned char attribute)
{
    drawing.attribute = attribute;
    cells_clear(&window_cells, drawing.attribute);
    if (drawing.settings.erase_in_color) {
        // The erase takes the current background, so every cell gets the
        // attribute's colours.
        terminal_color();
        output_send_text(ERASE_DISPLAY);
        drawing.terminal_at_known = false;   // the next cell or flush positions it
    } else {
        // The erase leaves the terminal's own background: the blanks go out
        // as spaces in the attribute's colours, as a repaint sends them, to
        // the edges of a terminal enlarged since the start.
        output_take_resume();
        int columns = 0, rows = 0;
        terminal_size(&columns, &rows);
        encode_cells(columns, rows, {1, 1, false});
    }
    drawing.column = 1;
    drawing.row = 1;
    drawing.cursor_known = true;
    drawing.may_join = false;
}

void output_move(int column, int row)
{
    if (column < 1 || column > drawing.settings.width || row < 1 || row > drawing.settings.height) return;
    drawing.column = column;
    drawing.row = row;
    drawing.cursor_known = true;
    drawing.may_join = false;
}

bool output_cursor_known() { return drawing.cursor_known; }

int output_column() { return drawing.column; }

int output_row() { return drawing.row; }

void output_text(const unsigned char *text, int count, unsigned char attribute)
{
    drawing.attribute = attribute;
    writer_state end = write_cells(&TERMINAL_SINK, drawing.settings.width, drawing.settings.height,
                                   {drawing.column, drawing.row, drawing.may_join}, text, count);
    drawing.column = end.column;
    drawing.row = end.row;
    drawing.may_join = end.may_join;
}

void output_stdout_begins()
{
    output_take_resume();
    if (drawing.terminal_colored) {
        output_send_text(RESET_RENDITION);
        drawing.terminal_colored = false;
    }
    // The text follows in the same buffer, so the one write keeps the order.
    output_place_cursor();
}

void output_stdout_text(const char *text, int count)
{
    // On this very terminal the text goes in order with the screen's bytes,
    // in the same write.
    if (drawing.settings.shares_stdout)
        output_send(text, count);
    else
        write_stdout(text, count);
    if (drawing.settings.shares_stdout) {
        drawing.predicted = cells_print(&window_cells, output_expected_cursor(), text, count, tty_newline_returns());
        drawing.cursor_known = false;
        drawing.terminal_at_known = false;
        drawing.may_join = false;
    }
}
