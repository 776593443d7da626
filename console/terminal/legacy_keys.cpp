// Terminal input bytes to key events.
//
// The decoder understands the keyboard dialects of the common terminals:
// xterm and those that follow it (modifier parameters on CSI and SS3
// sequences, both cursor-key modes, the application keypad, the
// modifyOtherKeys and CSI u forms), rxvt ($ ^ @ suffixes, lower-case
// arrow finals), the Linux console (CSI [ A to E), screen, tmux and the
// vt220. Alt arrives as an ESC in front of a key's bytes.
#include "console/terminal/legacy_keys.h"

#include "console/control_codes.h"

namespace {

// No terminal sends a key sequence anywhere near this long. A longer one
// is dropped, whole when it ends within the buffer and as far as the
// buffer goes when it does not, so that the caller never has to hold more
// than this many bytes of one sequence and never sees its tail as typing.
constexpr int MAX_SEQUENCE_LENGTH = 64;

// Numeric parameters saturate here; nothing meaningful is larger.
constexpr int PARAM_LIMIT = 65535;
constexpr int MAX_PARAMS = 4;   // further parameters are counted, not kept

// ---------------------------------------------------------------------------
// Escape sequences

enum scan_status { SCAN_DONE, SCAN_PARTIAL, SCAN_BAD };

struct scan_result {
    scan_status status;
    int end;   // DONE: bytes taken; BAD: where it broke off; PARTIAL: all
};

struct sequence {
    int param_count;
    int param[MAX_PARAMS];
    bool private_marker;   // < = > ? among the parameters: a report, no key
    int intermediates;
    unsigned char final_byte;
    unsigned char linux_key;   // the byte after CSI [ on the Linux console
    bool x10_mouse;
};

int param(const sequence &s, int index)
{
    return index < s.param_count && index < MAX_PARAMS ? s.param[index] : 0;
}

void push_param(sequence *s, int value)
{
    if (s->param_count < MAX_PARAMS)
        s->param[s->param_count] = value;
    if (s->param_count < PARAM_LIMIT)
        ++s->param_count;
}

// Scans a CSI (`csi`) or SS3 sequence from bytes[0] == ESC. The body is
// parameter bytes, intermediate bytes and one final byte, with the
// exceptions of rxvt (a final $ after a plain number), the Linux console
// (CSI [ and one more byte) and the old mouse report (three raw bytes
// after CSI M).
scan_result scan_control(const unsigned char *bytes, int count, bool csi, sequence *s)
{
    *s = {};
    int i = 2;
    if (csi && i < count && bytes[i] == '[') {
        if (i + 1 >= count)
            return {SCAN_PARTIAL, count};
        if (bytes[i + 1] < 0x40 || bytes[i + 1] > 0x7E)
            return {SCAN_BAD, i + 1};
        s->final_byte = '[';
        s->linux_key = bytes[i + 1];
        return {SCAN_DONE, i + 2};
    }
    int value = 0;
    bool have_value = false;   // a parameter has begun since the last ';'
    bool in_subparam = false;  // after ':' the rest of a parameter is ignored
    bool digits_only = true;
    for (; i < count; ++i) {
        unsigned char c = bytes[i];
        if (c >= '0' && c <= '9' && s->intermediates == 0) {
            if (!in_subparam) {
                value = value * 10 + (c - '0');
                if (value > PARAM_LIMIT)
                    value = PARAM_LIMIT;
            }
            have_value = true;
            continue;
        }
        if (c == ';' && s->intermediates == 0) {
            push_param(s, value);
            value = 0;
            have_value = false;
            in_subparam = false;
            digits_only = false;
            continue;
        }
        if (c >= ':' && c <= '?' && s->intermediates == 0) {
            if (c == ':')
                in_subparam = true;
            else
                s->private_marker = true;
            digits_only = false;
            continue;
        }
        if (csi && c == '$' && digits_only && have_value && s->intermediates == 0) {
            push_param(s, value);
            s->final_byte = c;
            return {SCAN_DONE, i + 1};
        }
        if (c >= 0x20 && c <= 0x2F) {
            ++s->intermediates;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            if (have_value || s->param_count > 0)
                push_param(s, value);
            s->final_byte = c;
            ++i;
            if (csi && c == 'M' && s->param_count == 0 && !s->private_marker &&
                s->intermediates == 0) {
                s->x10_mouse = true;
                // Its three bytes are 32 and up; a control byte (an ESC
                // that begins the next item) says this is no mouse report.
                for (int k = 0; k < 3; ++k, ++i) {
                    if (i == count)
                        return {SCAN_PARTIAL, count};
                    if (bytes[i] < 0x20)
                        return {SCAN_BAD, i};
                }
            }
            return {SCAN_DONE, i};
        }
        return {SCAN_BAD, i};
    }
    return {SCAN_PARTIAL, count};
}

// An operating system command (a terminal's answer to a query): ESC ] up
// to BEL or ESC backslash.
scan_result scan_osc(const unsigned char *bytes, int count)
{
    for (int i = 2; i < count; ++i) {
        unsigned char c = bytes[i];
        if (c == BEL)
            return {SCAN_DONE, i + 1};
        if (c == ESC) {
            // The ESC may begin what follows, so an overlong command
            // dropped here keeps it.
            if (i + 1 >= count)
                return {SCAN_PARTIAL, i};
            if (bytes[i + 1] == '\\')
                return {SCAN_DONE, i + 2};
            return {SCAN_BAD, i};
        }
        if (c < 0x20 || c == 0x7F)
            return {SCAN_BAD, i};
    }
    return {SCAN_PARTIAL, count};
}

bool too_long(scan_result r)
{
    return r.status == SCAN_DONE ? r.end > MAX_SEQUENCE_LENGTH : r.end >= MAX_SEQUENCE_LENGTH;
}

// xterm's modifier parameter: 1 + a bitmask of Shift 1, Alt 2, Ctrl 4 and
// Meta 8 (taken as Alt); higher bits (Super, Hyper, lock states) are
// dropped. False for a value no terminal sends.
bool modifiers_from_param(int value, unsigned char *modifiers)
{
    *modifiers = 0;
    if (value <= 1)
        return true;
    if (value > 256)
        return false;
    int bits = value - 1;
    if (bits & 1)
        *modifiers |= MOD_SHIFT;
    if (bits & (2 | 8))
        *modifiers |= MOD_ALT;
    if (bits & 4)
        *modifiers |= MOD_CTRL;
    return true;
}

struct numbered_key {
    int number;
    key_id key;
    unsigned char modifiers;
};

// CSI n ~. The codes from 25 on are the F13 to F20 of the vt220, which
// the Linux console and rxvt send for Shift+F3 to Shift+F10.
constexpr numbered_key TILDE_KEYS[] = {
    {1, KEY_HOME, 0}, {2, KEY_INSERT, 0}, {3, KEY_DELETE, 0}, {4, KEY_END, 0},
    {5, KEY_PAGE_UP, 0}, {6, KEY_PAGE_DOWN, 0}, {7, KEY_HOME, 0}, {8, KEY_END, 0},
    {11, KEY_F1, 0}, {12, KEY_F2, 0}, {13, KEY_F3, 0}, {14, KEY_F4, 0}, {15, KEY_F5, 0},
    {17, KEY_F6, 0}, {18, KEY_F7, 0}, {19, KEY_F8, 0}, {20, KEY_F9, 0}, {21, KEY_F10, 0},
    {23, KEY_F11, 0}, {24, KEY_F12, 0},
    {25, KEY_F3, MOD_SHIFT}, {26, KEY_F4, MOD_SHIFT}, {28, KEY_F5, MOD_SHIFT},
    {29, KEY_F6, MOD_SHIFT}, {31, KEY_F7, MOD_SHIFT}, {32, KEY_F8, MOD_SHIFT},
    {33, KEY_F9, MOD_SHIFT}, {34, KEY_F10, MOD_SHIFT},
};

struct final_key {
    unsigned char final_byte;
    key_id key;
    unsigned char character;
    unsigned char modifiers;
};

// Keys named by the final byte of CSI or SS3 (either cursor-key mode).
// E and G are the keypad's middle key with Num Lock off, a key a console
// reports with no character.
constexpr final_key LETTER_KEYS[] = {
    {'A', KEY_UP, 0, 0}, {'B', KEY_DOWN, 0, 0}, {'C', KEY_RIGHT, 0, 0}, {'D', KEY_LEFT, 0, 0},
    {'H', KEY_HOME, 0, 0}, {'F', KEY_END, 0, 0},
    {'P', KEY_F1, 0, 0}, {'Q', KEY_F2, 0, 0}, {'R', KEY_F3, 0, 0}, {'S', KEY_F4, 0, 0},
    {'E', KEY_OTHER, 0, 0}, {'G', KEY_OTHER, 0, 0},
};

// rxvt: CSI a to d are Shift+arrows.
constexpr final_key RXVT_CSI_KEYS[] = {
    {'a', KEY_UP, 0, MOD_SHIFT}, {'b', KEY_DOWN, 0, MOD_SHIFT},
    {'c', KEY_RIGHT, 0, MOD_SHIFT}, {'d', KEY_LEFT, 0, MOD_SHIFT},
    {'Z', KEY_TAB, 9, MOD_SHIFT},
};

// SS3 only: rxvt's Ctrl+arrows and the application keypad.
constexpr final_key SS3_KEYS[] = {
    {'a', KEY_UP, 0, MOD_CTRL}, {'b', KEY_DOWN, 0, MOD_CTRL},
    {'c', KEY_RIGHT, 0, MOD_CTRL}, {'d', KEY_LEFT, 0, MOD_CTRL},
    {'p', KEY_PAD_0, '0', 0}, {'q', KEY_PAD_1, '1', 0}, {'r', KEY_PAD_2, '2', 0},
    {'s', KEY_PAD_3, '3', 0}, {'t', KEY_PAD_4, '4', 0}, {'u', KEY_PAD_5, '5', 0},
    {'v', KEY_PAD_6, '6', 0}, {'w', KEY_PAD_7, '7', 0}, {'x', KEY_PAD_8, '8', 0},
    {'y', KEY_PAD_9, '9', 0},
    {'j', KEY_PAD_STAR, '*', 0}, {'k', KEY_PAD_PLUS, '+', 0}, {'m', KEY_PAD_MINUS, '-', 0},
    {'n', KEY_PAD_DOT, '.', 0}, {'o', KEY_PAD_SLASH, '/', 0},
    {'M', KEY_ENTER, 13, 0}, {'I', KEY_TAB, 9, 0},
    // Keypad keys a PC keyboard lacks: just their characters.
    {'l', KEY_OTHER, ',', 0}, {'X', KEY_OTHER, '=', 0},
};

template <int N>
const final_key *find_final(const final_key (&keys)[N], unsigned char final_byte)
{
    for (const final_key &k : keys) {
        if (k.final_byte == final_byte)
            return &k;
    }
    return nullptr;
}

input_item ignored(int length)
{
    input_item item = {};
    item.kind = INPUT_IGNORED;
    item.length = length;
    return item;
}

input_item key_item(key_event key, int length)
{
    input_item item = {};
    item.kind = INPUT_KEY;
    item.length = length;
    item.key = key;
    return item;
}

// A key from a final byte, modified by the sequence's parameters: CSI 1;m X
// and the older CSI m X and SS3 m X forms.
input_item final_key_item(const final_key &k, const sequence &s, int length)
{
    int value = s.param_count >= 2 ? param(s, 1) : param(s, 0);
    unsigned char modifiers;
    if (s.param_count > 2 || !modifiers_from_param(value, &modifiers))
        return ignored(length);
    return key_item(make_event(k.key, k.character, k.modifiers | modifiers), length);
}

input_item numbered_key_item(int number, unsigned char extra, int length)
{
    for (const numbered_key &k : TILDE_KEYS) {
        if (k.number == number)
            return key_item(make_event(k.key, 0, k.modifiers | extra), length);
    }
    return ignored(length);
}

input_item codepoint_item(int code, int modifier_param, int length)
{
    unsigned char modifiers;
    key_event e;
    if (!modifiers_from_param(modifier_param, &modifiers) || !key_from_codepoint(code, modifiers, &e))
        return ignored(length);
    return key_item(e, length);
}

input_item interpret_csi(const sequence &s, int length)
{
    if (s.private_marker || s.x10_mouse || s.intermediates > 0)
        return ignored(length);
    unsigned char f = s.final_byte;
    if (f == '[') {
        if (s.linux_key >= 'A' && s.linux_key <= 'E')
            return key_item(make_event(static_cast<key_id>(KEY_F1 + (s.linux_key - 'A')), 0, 0), length);
        return ignored(length);
    }
    if (f == '~') {
        if (param(s, 0) == 27 && s.param_count == 3)   // modifyOtherKeys
            return codepoint_item(param(s, 2), param(s, 1), length);
        unsigned char modifiers;
        if (s.param_count > 2 || !modifiers_from_param(param(s, 1), &modifiers))
            return ignored(length);
        return numbered_key_item(param(s, 0), modifiers, length);
    }
    if (f == '$' || f == '^' || f == '@') {   // rxvt: Shift, Ctrl, both
        if (s.param_count != 1)
            return ignored(length);
        unsigned char modifiers = f == '$' ? MOD_SHIFT : f == '^' ? MOD_CTRL : MOD_CTRL | MOD_SHIFT;
        return numbered_key_item(param(s, 0), modifiers, length);
    }
    if (f == 'u') {
        if (s.param_count < 1 || s.param_count > 3)
            return ignored(length);
        return codepoint_item(param(s, 0), param(s, 1), length);
    }
    if (f == 'R' && s.param_count == 2) {
        // A cursor position report, or a modified F3: the caller knows.
        input_item item = {};
        item.kind = INPUT_POSITION;
        item.length = length;
        item.row = param(s, 0);
        item.column = param(s, 1);
        return item;
    }
    if (const final_key *k = find_final(LETTER_KEYS, f))
        return final_key_item(*k, s, length);
    if (const final_key *k = find_final(RXVT_CSI_KEYS, f))
        return final_key_item(*k, s, length);
    return ignored(length);   // focus, mouse and all the rest
}

input_item interpret_ss3(const sequence &s, int length)
{
    if (s.private_marker || s.intermediates > 0)
        return ignored(length);
    if (const final_key *k = find_final(LETTER_KEYS, s.final_byte))
        return final_key_item(*k, s, length);
    if (const final_key *k = find_final(SS3_KEYS, s.final_byte))
        return final_key_item(*k, s, length);
    return ignored(length);
}

// Decodes the sequence that starts with ESC and one of [ O ]. DONE gives
// the item; PARTIAL and BAD leave the caller to decide.
scan_status decode_sequence(const unsigned char *bytes, int count, input_item *item)
{
    scan_result r;
    sequence s;
    if (bytes[1] == ']')
        r = scan_osc(bytes, count);
    else
        r = scan_control(bytes, count, bytes[1] == '[', &s);
    if (too_long(r)) {
        *item = ignored(r.end);
        return SCAN_DONE;
    }
    if (r.status != SCAN_DONE)
        return r.status;
    if (bytes[1] == ']')
        *item = ignored(r.end);
    else if (bytes[1] == '[')
        *item = interpret_csi(s, r.end);
    else
        *item = interpret_ss3(s, r.end);
    return SCAN_DONE;
}

input_item alt_key(unsigned char b, int length)
{
    key_event e = key_from_byte(b);
    e.modifiers |= MOD_ALT;
    return key_item(e, length);
}

input_item need_more()
{
    input_item item = {};
    item.kind = INPUT_NEED_MORE;
    return item;
}

input_item decode_escape(const unsigned char *bytes, int count, bool complete)
{
    if (count == 1)
        return complete ? key_item(key_from_byte(ESC), 1) : need_more();
    unsigned char second = bytes[1];
    if (second == '[' || second == 'O' || second == ']') {
        input_item item;
        scan_status status = decode_sequence(bytes, count, &item);
        if (status == SCAN_DONE)
            return item;
        if (status == SCAN_PARTIAL && !complete)
            return need_more();
        return alt_key(second, 2);   // ESC then the first byte, Alt held
    }
    if (second == ESC) {
        // Alt on a key that sends a sequence (rxvt): ESC ESC [ A.
        if (count == 2 && !complete)
            return need_more();
        if (count >= 3 && (bytes[2] == '[' || bytes[2] == 'O' || bytes[2] == ']')) {
            input_item inner;
            scan_status status = decode_sequence(bytes + 1, count - 1, &inner);
            if (status == SCAN_DONE && inner.kind == INPUT_KEY) {
                inner.key.modifiers |= MOD_ALT;
                inner.length += 1;
                return inner;
            }
            // Esc, then a report or another sequence that is no key: each
            // on its own, so that no part of the sequence reads as typing.
            if (status == SCAN_DONE)
                return key_item(key_from_byte(ESC), 1);
            if (status == SCAN_PARTIAL && !complete)
                return need_more();
        }
    }
    return alt_key(second, 2);
}

}   // namespace

input_item decode_input(const unsigned char *bytes, int count, bool complete)
{
    if (bytes == nullptr || count <= 0)
        return need_more();   // nothing to decode yet
    input_item item = bytes[0] == ESC ? decode_escape(bytes, count, complete)
                                      : key_item(key_from_byte(bytes[0]), 1);
    // Alt on the keypad's digits enters a character code on a console; the
    // key press itself reports no character.
    if (item.kind == INPUT_KEY && (item.key.modifiers & MOD_ALT) && item.key.key >= KEY_PAD_0 &&
        item.key.key <= KEY_PAD_9)
        item.key.character = 0;
    return item;
}

bool report_as_key(int row, int column, key_event *key)
{
    unsigned char modifiers;
    if (row != 1 || column < 2 || column > 16 || !modifiers_from_param(column, &modifiers))
        return false;
    *key = make_event(KEY_F3, 0, modifiers);
    return true;
}
