/*
 * Runs a program's terminal output through libvterm and keeps the result in a screen that tests
 * can query. screen_init builds the emulator and hooks callbacks to it; feed then pushes bytes
 * through, while the callbacks and the keyboard-sequence code update the counters, scrollback,
 * modes and pending replies in the same struct. Replies pile up there until take_replies collects
 * them. The query functions count columns and rows from 1, where libvterm counts from 0. The
 * emulator keeps the screen's address as callback data, so a screen must not move in memory after
 * screen_init.
 */
#include "support/vterm_screen.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace term {

namespace {

// Picks the length from the size of the code point, then puts six bits in each continuation byte.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// libvterm marks the right half of a wide glyph with this.
constexpr uint32_t WIDE_TAIL = 0xFFFFFFFFu;

// The right half of a wide glyph gives no text, so joining a row's cells yields the glyph once. An
// empty cell gives a space, which keeps later text in its column. Combining characters follow
// their base in chars, which ends at a zero or at its full length.
std::string cell_chars(const VTermScreenCell &c)
{
    if (c.chars[0] == WIDE_TAIL) return "";
    if (c.chars[0] == 0) return " ";
    std::string out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; i++) append_utf8(out, c.chars[i]);
    return out;
}

// The default test must come first: libvterm flags a default colour in addition to its indexed or
// RGB type. rgb is written only for RGB_COLOUR, so red 0x12, green 0x34, blue 0x56 gives 0x123456;
// otherwise the caller's value stays.
int colour_value(const VTermColor &c, bool is_fg, unsigned &rgb)
{
    if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return DEFAULT_COLOUR;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    rgb = (unsigned(c.rgb.red) << 16) | (unsigned(c.rgb.green) << 8) | unsigned(c.rgb.blue);
    return RGB_COLOUR;
}

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Returning 1 accepts the change; on 0 libvterm would not store the new property value.
int on_settermprop(VTermProp prop, VTermValue *val, void *user)
{
    screen &s = *static_cast<screen *>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s.cursor_visible = val->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) s.altscreen = val->boolean;
    return 1;
}

int on_bell(void *user)
{
    static_cast<screen *>(user)->bells++;
    return 1;
}

// libvterm calls this once for each line leaving the top, so scrolls counts lines, and scrollback
// holds them oldest first.
int on_sb_pushline(int cols, const VTermScreenCell *cells, void *user)
{
    screen &s = *static_cast<screen *>(user);
    s.scrolls++;
    std::string line;
    for (int i = 0; i < cols; i++) line += cell_chars(cells[i]);
    s.scrollback.push_back(trim_right(line));
    return 1;
}

// Appends, because several answers can arrive before take_replies runs, and the keyboard flag
// answers go into the same string.
void on_output(const char *bytes, size_t len, void *user)
{
    static_cast<screen *>(user)->replies.append(bytes, len);
}

// Returns a reference so that a set request edits the current entry in place. A push or pop on the
// stack can invalidate it.
int &kitty_flags_in_force(screen &s)
{
    return s.kitty_stack.empty() ? s.kitty_base_flags : s.kitty_stack.back();
}

// Acts on the keyboard sequences libvterm does not know: the keyboard
// protocol's flags and xterm's modifyOtherKeys level. `body` is what came
// between CSI and the final byte.
void keyboard_sequence(screen &s, const std::string &body, char final_byte)
{
    if (body.empty() || (final_byte != 'u' && final_byte != 'm')) return;
    char leader = body[0];
    // For CSI >4;2m the body is ">4;2": the leader is '>' and args becomes {4, 2}. The first
    // character is always taken as the leader, even when it is a digit.
    std::vector<long> args;   // -1 for an empty parameter
    std::string rest = body.substr(1);
    size_t at = 0;
    do {
        size_t end = rest.find(';', at);
        std::string p = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Nine digits at most keep the value within a 32-bit int, so neither stol nor the later
        // casts can overflow. Anything longer or not purely digits counts as not given.
        if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos || p.size() > 9)
            args.push_back(-1);
        else
            args.push_back(std::stol(p));
        at = end == std::string::npos ? std::string::npos : end + 1;
    } while (at != std::string::npos);
    auto arg = [&](size_t i, long fallback) { return i < args.size() && args[i] >= 0 ? args[i] : fallback; };
    // These switches act even when kitty_keyboard is off. The callers have already given libvterm
    // the complete sequence, so the bytes written here start afresh. An octal escape takes at most
    // three digits, so the string is ESC followed by '8', which restores the saved cursor.
    if (final_byte == 'u' && body == "?" && s.flags_question_restores_cursor)
        vterm_input_write(s.vt, "\0338", 2);
    if (final_byte == 'u' && (leader == '<' || leader == '>') && s.pop_and_push_restore_cursor)
        vterm_input_write(s.vt, "\0338", 2);
    if (final_byte == 'u' && (leader == '<' || leader == '>') && s.prints_unknown_u)
        vterm_input_write(s.vt, "u", 1);
    if (final_byte == 'm') {
        // CSI >4;2m sets level 2, and CSI >4m without a level sets 0. Ordinary colour sequences
        // have no '>' and fall through to the return.
        if (leader == '>' && arg(0, -1) == 4) s.modify_other_keys = int(arg(1, 0));
        return;
    }
    if (!s.kitty_keyboard) return;
    if (leader == '>') {
        s.kitty_stack.push_back(int(arg(0, 0)));
    } else if (leader == '<') {
        // The count defaults to 1, and the loop stops at an empty stack however large the count
        // is. A pop on a stack that is already empty still clears the base flags.
        for (long n = arg(0, 1); n > 0 && !s.kitty_stack.empty(); n--) s.kitty_stack.pop_back();
        // Popping the last entry resets the flags.
        if (s.kitty_stack.empty()) s.kitty_base_flags = 0;
    } else if (leader == '=') {
        int flags = int(arg(0, 0));
        int &f = kitty_flags_in_force(s);
        // With flags 5 in force and 3 given, mode 1 leaves 3, mode 2 leaves 7 and mode 3 leaves 4.
        // An omitted mode means 1; an unknown one changes nothing.
        switch (arg(1, 1)) {
        case 1: f = flags; break;
        case 2: f |= flags; break;
        case 3: f &= ~flags; break;
        default: break;
        }
    } else if (leader == '?' && body.size() == 1) {
        s.replies += "\033[?" + std::to_string(kitty_flags(s)) + "u";
    }
}

// Follows CSI sequences through the output, across feeds, for the above:
// true when `c` ends one, its final byte then in `final_byte`.
bool csi_ends(screen &s, unsigned char c, char *final_byte)
{
    constexpr size_t MAX_BODY = 32;   // longer ones are none of these
    if (c == 0x1B) {
        // State 1 means an ESC was just seen, state 2 that the body is being collected, and 0
        // neither. An ESC restarts the tracking from any state, dropping a half-read sequence.
        s.csi_state = 1;
    } else if (s.csi_state == 1) {
        s.csi_state = c == '[' ? 2 : 0;
        s.csi_body.clear();
    } else if (s.csi_state == 2) {
        if (c >= 0x20 && c <= 0x3F && s.csi_body.size() < MAX_BODY) {
            s.csi_body += char(c);
        } else {
            s.csi_state = 0;
            *final_byte = char(c);
            // A control byte, or a 33rd body byte, also ends the tracking but returns false, so
            // the caller acts on nothing.
            return c >= 0x40 && c <= 0x7E;
        }
    }
    return false;
}

// libvterm keeps a pointer to this table instead of copying it, so it must outlive every emulator.
// Null entries are skipped; cell contents are read on demand, so damage needs no handler.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = on_settermprop,
    .bell = on_bell,
    .resize = nullptr,
    .sb_pushline = on_sb_pushline,
    .sb_popline = nullptr,
};

// The SGR that selects the pen's background as it is now.
std::string background_sgr(const screen &s)
{
    VTermValue v{};
    vterm_state_get_penattr(vterm_obtain_state(s.vt), VTERM_ATTR_BACKGROUND, &v);
    const VTermColor &c = v.color;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return "\033[49m";
    if (VTERM_COLOR_IS_INDEXED(&c)) return "\033[48;5;" + std::to_string(c.indexed.idx) + "m";
    return "\033[48;2;" + std::to_string(c.rgb.red) + ";" + std::to_string(c.rgb.green) + ";" +
           std::to_string(c.rgb.blue) + "m";
}

// A terminal without "bce": each erase or scrolling escape runs with the
// pen's background set to the terminal's own, then the pen is put back.
// libvterm itself always erases in the current background.
void feed_erasing_in_own_colors(screen &s, const char *bytes, size_t n)
{
    // An escape split between two feeds is put together again here before it is examined.
    std::string data = s.held + std::string(bytes, n);
    s.held.clear();
    auto write = [&s](const std::string &b) {
        if (!b.empty()) vterm_input_write(s.vt, b.data(), b.size());
    };
    size_t done = 0, i = 0;
    while (i < data.size()) {
        if (data[i] != '\033') {
            i++;
            continue;
        }
        // Breaking off with i still on the ESC is what marks the escape as unfinished for the code
        // after the loop.
        if (i + 1 >= data.size()) break;
        bool csi = data[i + 1] == '[';
        size_t end = i + 2;
        if (csi) {
            while (end < data.size() && data[end] >= 0x20 && data[end] <= 0x3F) end++;
            if (end >= data.size()) break;
            end++;
        }
        char final_byte = data[end - 1];
        // Inserting, deleting and scrolling belong here too, since they expose blank cells that
        // libvterm fills with the pen's background. Without a '[', the byte after ESC is the one
        // tested.
        bool erases = csi ? std::string_view("JKX@PLMST").find(final_byte) != std::string_view::npos
                          : std::string_view("DEM").find(final_byte) != std::string_view::npos;
        // The text before the escape must reach libvterm first, because background_sgr reads the
        // pen as it stands after everything written so far.
        write(data.substr(done, i - done));
        std::string seq = data.substr(i, end - i);
        if (erases) {
            std::string pen = background_sgr(s);
            write("\033[49m" + seq + pen);
        } else {
            write(seq);
        }
        // Cuts off ESC, '[' and the final byte: the 7 bytes of CSI >4;2m leave the 4-byte body
        // ">4;2".
        if (csi) keyboard_sequence(s, data.substr(i + 2, end - i - 3), final_byte);
        done = i = end;
    }
    // An escape cut short waits for its rest.
    if (i < data.size()) s.held = data.substr(i);
    // If the loop ran to the end, i is the data size and this writes the remaining text; after a
    // break it stops just before the held escape.
    write(data.substr(done, i - done));
    vterm_screen_flush_damage(s.vts);
}

}   // namespace

screen::screen(int rows_, int cols_) { screen_init(*this, rows_, cols_); }

screen::~screen() { screen_free(*this); }

void screen_free(screen &s)
{
    // The screen layer belongs to the emulator and is freed with it. Clearing both pointers makes
    // a second call harmless and lets feed, cell and cursor detect a freed screen.
    if (s.vt) vterm_free(s.vt);
    s.vt = nullptr;
    s.vts = nullptr;
}

void screen_init(screen &s, int rows, int cols)
{
    // Allows a screen to be set up again, but means s.vt must be null or a live emulator on entry.
    // The behaviour switches are reset below as well, so callers must set them after this call.
    screen_free(s);
    s.rows = rows;
    s.cols = cols;
    s.replies.clear();
    s.bells = 0;
    s.scrolls = 0;
    s.scrollback.clear();
    s.cursor_visible = true;
    s.altscreen = false;
    s.kitty_keyboard = false;
    s.flags_question_restores_cursor = false;
    s.pop_and_push_restore_cursor = false;
    s.prints_unknown_u = false;
    s.erase_in_own_colors = false;
    s.held.clear();
    s.kitty_stack.clear();
    s.kitty_base_flags = 0;
    s.modify_other_keys = 0;
    s.csi_state = 0;
    s.csi_body.clear();
    s.vt = vterm_new(rows, cols);
    vterm_set_utf8(s.vt, 1);
    vterm_output_set_callback(s.vt, on_output, &s);
    s.vts = vterm_obtain_screen(s.vt);
    // Like a real xterm: programs that switch to the alternate screen get it.
    vterm_screen_enable_altscreen(s.vts, 1);
    vterm_screen_set_callbacks(s.vts, &SCREEN_CALLBACKS, &s);
    // The reset comes after the callbacks are in place, so the properties it reports reach the
    // screen.
    vterm_screen_reset(s.vts, 1);
}

void feed(screen &s, const char *bytes, size_t n)
{
    if (!s.vt || n == 0) return;
    if (s.erase_in_own_colors) {
        feed_erasing_in_own_colors(s, bytes, n);
        return;
    }
    // libvterm takes everything up to each such sequence first, so its
    // answers and these come back in the order of the questions.
    size_t done = 0;
    // In "ab", CSI ?u, "cd", the first write ends with the 'u', then the flags are answered, and
    // "cd" goes out after the loop.
    for (size_t i = 0; i < n; i++) {
        char final_byte = 0;
        if (!csi_ends(s, static_cast<unsigned char>(bytes[i]), &final_byte)) continue;
        vterm_input_write(s.vt, bytes + done, i + 1 - done);
        done = i + 1;
        keyboard_sequence(s, s.csi_body, final_byte);
    }
    // This tail may end inside a sequence: libvterm keeps its own parsing state between writes, as
    // csi_ends does in the screen.
    if (done < n) vterm_input_write(s.vt, bytes + done, n - done);
    vterm_screen_flush_damage(s.vts);
}

void feed(screen &s, std::string_view bytes) { feed(s, bytes.data(), bytes.size()); }

int kitty_flags(const screen &s) { return s.kitty_stack.empty() ? s.kitty_base_flags : s.kitty_stack.back(); }

std::string take_replies(screen &s)
{
    // Swapping leaves replies empty, so each answer is handed out once.
    std::string out;
    out.swap(s.replies);
    return out;
}

cell_info cell(const screen &s, int col, int row)
{
    cell_info info;
    // Outside the screen, or once it is freed, the caller gets a cell_info as constructed, with
    // valid not set to true here.
    if (!s.vts || col < 1 || col > s.cols || row < 1 || row > s.rows) return info;
    VTermScreenCell c{};
    VTermPos pos{row - 1, col - 1};
    if (!vterm_screen_get_cell(s.vts, pos, &c)) return info;
    info.valid = true;
    info.text = cell_chars(c);
    // Width 0 tells the right half of a wide glyph from a real blank cell, which has a width of
    // its own.
    info.width = c.chars[0] == WIDE_TAIL ? 0 : c.width;
    info.fg = colour_value(c.fg, true, info.fg_rgb);
    info.bg = colour_value(c.bg, false, info.bg_rgb);
    info.bold = c.attrs.bold;
    info.underline = c.attrs.underline != 0;
    info.blink = c.attrs.blink;
    info.reverse = c.attrs.reverse;
    return info;
}

// count is in columns, not characters: a wide glyph covers two of them but adds its text once.
std::string text_span(const screen &s, int col, int row, int count)
{
    std::string out;
    for (int c = col; c < col + count; c++) out += cell(s, c, row).text;
    return out;
}

std::string row_text(const screen &s, int row)
{
    if (row < 1 || row > s.rows) return "";
    return trim_right(text_span(s, 1, row, s.cols));
}

// Rows are searched one at a time with trailing blanks removed, so text that wraps onto the next
// row, or that relies on spaces at a row's end, is not found.
bool screen_contains(const screen &s, std::string_view text)
{
    for (int r = 1; r <= s.rows; r++)
        if (row_text(s, r).find(text) != std::string::npos) return true;
    return false;
}

position cursor(const screen &s)
{
    position p;
    if (!s.vt) return p;
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &pos);
    p.col = pos.col + 1;
    p.row = pos.row + 1;
    return p;
}

std::string dump(const screen &s, bool colours)
{
    char head[160];
    position p = cursor(s);
    std::snprintf(head, sizeof head, "screen %dx%d, cursor at column %d row %d (%s), bells %d, scrolled %d\n",
                  s.cols, s.rows, p.col, p.row, s.cursor_visible ? "visible" : "hidden", s.bells, s.scrolls);
    std::string out = head;
    for (int r = 1; r <= s.rows; r++) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", r);
        out += num;
        out += row_text(s, r);
        out += '\n';
        if (!colours) continue;
        std::string fg = "  f ", bg = "  b ";
        for (int c = 1; c <= s.cols; c++) {
            cell_info ci = cell(s, c, r);
            // One character per column: '.' for the default colour, a hex digit for indexes 0 to
            // 15, '*' for the rest. Index 12 shows as 'c', index 200 as '*'.
            auto digit = [](int v) {
                return v == DEFAULT_COLOUR ? '.' : (v >= 0 && v < 16) ? "0123456789abcdef"[v] : '*';
            };
            fg += digit(ci.fg);
            bg += digit(ci.bg);
        }
        out += fg + '\n' + bg + '\n';
    }
    return out;
}

}   // namespace term
