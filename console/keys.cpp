// Terminal input bytes to key events, and key events to PC key codes.
//
// The decoder understands the keyboard dialects of the common terminals:
// xterm and those that follow it (modifier parameters on CSI and SS3
// sequences, both cursor-key modes, the application keypad, the
// modifyOtherKeys and CSI u forms), rxvt ($ ^ @ suffixes, lower-case
// arrow finals), the Linux console (CSI [ A to E), screen, tmux and the
// vt220. Alt arrives as an ESC in front of a key's bytes.
#include "console/keys.h"

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;

// No terminal sends a key sequence anywhere near this long. A longer one
// is dropped, whole when it ends within the buffer and as far as the
// buffer goes when it does not, so that the caller never has to hold more
// than this many bytes of one sequence and never sees its tail as typing.
constexpr int MAX_SEQUENCE_LENGTH = 64;

// Numeric parameters saturate here; nothing meaningful is larger.
constexpr int PARAM_LIMIT = 65535;
constexpr int MAX_PARAMS = 4;   // further parameters are counted, not kept

// ---------------------------------------------------------------------------
// The key table

constexpr key_code NONE = {CODE_EMPTY, 0};
constexpr key_code CHAR = {CODE_CHARACTER, 0};

constexpr key_code p(int value) { return {CODE_PLAIN, static_cast<unsigned char>(value)}; }
constexpr key_code x(int value) { return {CODE_EXTENDED, static_cast<unsigned char>(value)}; }

constexpr key_table_row letter(key_id key, char upper, int scan_code)
{
    return {key, {CHAR, p(upper), p(upper - 'A' + 1), x(scan_code)}};
}

// Rows are in key_id order, so that a key's row is found by its number.
constexpr key_table_row KEY_TABLE[KEY_TABLE_SIZE] = {
    {KEY_BACKSPACE, {p(8), p(8), p(127), x(0x0E)}},
    {KEY_TAB, {p(9), x(0x0F), x(0x94), x(0xA5)}},
    {KEY_ENTER, {p(13), p(13), p(10), x(0xA6)}},
    {KEY_ESC, {p(27), p(27), p(27), x(0x01)}},
    {KEY_SPACE, {p(' '), p(' '), x(0x03), p(' ')}},

    {KEY_0, {p('0'), p(')'), NONE, x(0x81)}},
    {KEY_1, {p('1'), p('!'), NONE, x(0x78)}},
    {KEY_2, {p('2'), p('@'), x(0x03), x(0x79)}},
    {KEY_3, {p('3'), p('#'), NONE, x(0x7A)}},
    {KEY_4, {p('4'), p('$'), NONE, x(0x7B)}},
    {KEY_5, {p('5'), p('%'), NONE, x(0x7C)}},
    {KEY_6, {p('6'), p('^'), p(0x1E), x(0x7D)}},
    {KEY_7, {p('7'), p('&'), NONE, x(0x7E)}},
    {KEY_8, {p('8'), p('*'), NONE, x(0x7F)}},
    {KEY_9, {p('9'), p('('), NONE, x(0x80)}},

    letter(KEY_A, 'A', 0x1E), letter(KEY_B, 'B', 0x30), letter(KEY_C, 'C', 0x2E),
    letter(KEY_D, 'D', 0x20), letter(KEY_E, 'E', 0x12), letter(KEY_F, 'F', 0x21),
    letter(KEY_G, 'G', 0x22), letter(KEY_H, 'H', 0x23), letter(KEY_I, 'I', 0x17),
    letter(KEY_J, 'J', 0x24), letter(KEY_K, 'K', 0x25), letter(KEY_L, 'L', 0x26),
    letter(KEY_M, 'M', 0x32), letter(KEY_N, 'N', 0x31), letter(KEY_O, 'O', 0x18),
    letter(KEY_P, 'P', 0x19), letter(KEY_Q, 'Q', 0x10), letter(KEY_R, 'R', 0x13),
    letter(KEY_S, 'S', 0x1F), letter(KEY_T, 'T', 0x14), letter(KEY_U, 'U', 0x16),
    letter(KEY_V, 'V', 0x2F), letter(KEY_W, 'W', 0x11), letter(KEY_X, 'X', 0x2D),
    letter(KEY_Y, 'Y', 0x15), letter(KEY_Z, 'Z', 0x2C),

    {KEY_PAGE_UP, {x(0x49), x(0x49), x(0x84), x(0x99)}},
    {KEY_PAGE_DOWN, {x(0x51), x(0x51), x(0x76), x(0xA1)}},
    {KEY_END, {x(0x4F), x(0x4F), x(0x75), x(0x9F)}},
    {KEY_HOME, {x(0x47), x(0x47), x(0x77), x(0x97)}},
    {KEY_LEFT, {x(0x4B), x(0x4B), x(0x73), x(0x9B)}},
    {KEY_UP, {x(0x48), x(0x48), x(0x8D), x(0x98)}},
    {KEY_RIGHT, {x(0x4D), x(0x4D), x(0x74), x(0x9D)}},
    {KEY_DOWN, {x(0x50), x(0x50), x(0x91), x(0xA0)}},
    {KEY_INSERT, {x(0x52), x(0x52), x(0x92), x(0xA2)}},
    {KEY_DELETE, {x(0x53), x(0x53), x(0x93), x(0xA3)}},

    // Shift turns the keypad into the navigation keys printed on it.
    {KEY_PAD_0, {p('0'), x(0x52), x(0x92), NONE}},
    {KEY_PAD_1, {p('1'), x(0x4F), x(0x75), NONE}},
    {KEY_PAD_2, {p('2'), x(0x50), x(0x91), NONE}},
    {KEY_PAD_3, {p('3'), x(0x51), x(0x76), NONE}},
    {KEY_PAD_4, {p('4'), x(0x4B), x(0x73), NONE}},
    {KEY_PAD_5, {p('5'), x(0x4C), x(0x8F), NONE}},
    {KEY_PAD_6, {p('6'), x(0x4D), x(0x74), NONE}},
    {KEY_PAD_7, {p('7'), x(0x47), x(0x77), NONE}},
    {KEY_PAD_8, {p('8'), x(0x48), x(0x8D), NONE}},
    {KEY_PAD_9, {p('9'), x(0x49), x(0x84), NONE}},
    {KEY_PAD_STAR, {p('*'), p('*'), x(0x96), x(0x37)}},
    {KEY_PAD_PLUS, {p('+'), p('+'), x(0x90), x(0x4E)}},
    {KEY_PAD_MINUS, {p('-'), p('-'), x(0x8E), x(0x4A)}},
    {KEY_PAD_DOT, {p('.'), p('.'), x(0x53), x(0x93)}},
    {KEY_PAD_SLASH, {p('/'), p('/'), x(0x95), x(0xA4)}},

    {KEY_F1, {x(0x3B), x(0x54), x(0x5E), x(0x68)}},
    {KEY_F2, {x(0x3C), x(0x55), x(0x5F), x(0x69)}},
    {KEY_F3, {x(0x3D), x(0x56), x(0x60), x(0x6A)}},
    {KEY_F4, {x(0x3E), x(0x57), x(0x61), x(0x6B)}},
    {KEY_F5, {x(0x3F), x(0x58), x(0x62), x(0x6C)}},
    {KEY_F6, {x(0x40), x(0x59), x(0x63), x(0x6D)}},
    {KEY_F7, {x(0x41), x(0x5A), x(0x64), x(0x6E)}},
    {KEY_F8, {x(0x42), x(0x5B), x(0x65), x(0x6F)}},
    {KEY_F9, {x(0x43), x(0x5C), x(0x66), x(0x70)}},
    {KEY_F10, {x(0x44), x(0x5D), x(0x67), x(0x71)}},
    {KEY_F11, {x(0x85), x(0x87), x(0x89), x(0x8B)}},
    {KEY_F12, {x(0x86), x(0x88), x(0x8A), x(0x8C)}},

    {KEY_BACKSLASH, {p('\\'), p('|'), p(0x1C), x(0x2B)}},
    {KEY_SLASH, {p('/'), p('?'), NONE, x(0x35)}},
    {KEY_MINUS, {p('-'), p('_'), p(0x1F), x(0x82)}},
    {KEY_EQUALS, {p('='), p('+'), NONE, x(0x83)}},
    {KEY_LEFT_BRACKET, {p('['), p('{'), p(0x1B), x(0x1A)}},
    {KEY_RIGHT_BRACKET, {p(']'), p('}'), p(0x1D), x(0x1B)}},
    {KEY_SEMICOLON, {p(';'), p(':'), NONE, x(0x27)}},
    {KEY_APOSTROPHE, {p('\''), p('"'), NONE, x(0x28)}},
    {KEY_COMMA, {p(','), p('<'), NONE, x(0x33)}},
    {KEY_PERIOD, {p('.'), p('>'), NONE, x(0x34)}},
    {KEY_GRAVE, {p('`'), p('~'), NONE, x(0x29)}},
};

constexpr bool table_in_key_order()
{
    for (int i = 0; i < KEY_TABLE_SIZE; ++i) {
        if (KEY_TABLE[i].key != i + 1)
            return false;
    }
    return true;
}
static_assert(table_in_key_order(), "key table rows must follow key_id order");

// ---------------------------------------------------------------------------
// Single bytes

struct byte_key {
    char character;
    key_id key;
    bool shifted;
};

// The printable characters that are not letters or digits, on the keys of
// a US keyboard.
constexpr byte_key PUNCTUATION[] = {
    {' ', KEY_SPACE, false},
    {'!', KEY_1, true}, {'@', KEY_2, true}, {'#', KEY_3, true}, {'$', KEY_4, true},
    {'%', KEY_5, true}, {'^', KEY_6, true}, {'&', KEY_7, true}, {'*', KEY_8, true},
    {'(', KEY_9, true}, {')', KEY_0, true},
    {'\\', KEY_BACKSLASH, false}, {'|', KEY_BACKSLASH, true},
    {'/', KEY_SLASH, false}, {'?', KEY_SLASH, true},
    {'-', KEY_MINUS, false}, {'_', KEY_MINUS, true},
    {'=', KEY_EQUALS, false}, {'+', KEY_EQUALS, true},
    {'[', KEY_LEFT_BRACKET, false}, {'{', KEY_LEFT_BRACKET, true},
    {']', KEY_RIGHT_BRACKET, false}, {'}', KEY_RIGHT_BRACKET, true},
    {';', KEY_SEMICOLON, false}, {':', KEY_SEMICOLON, true},
    {'\'', KEY_APOSTROPHE, false}, {'"', KEY_APOSTROPHE, true},
    {',', KEY_COMMA, false}, {'<', KEY_COMMA, true},
    {'.', KEY_PERIOD, false}, {'>', KEY_PERIOD, true},
    {'`', KEY_GRAVE, false}, {'~', KEY_GRAVE, true},
};

key_event make_event(key_id key, int character, unsigned char modifiers)
{
    return {key, static_cast<unsigned char>(character), modifiers};
}

bool is_letter_key(key_id key) { return key >= KEY_A && key <= KEY_Z; }

// The key press that sends `b` on its own.
key_event key_from_byte(unsigned char b)
{
    switch (b) {
    case 0x00: return make_event(KEY_SPACE, 0, MOD_CTRL);
    case 0x08:
    case 0x7F: return make_event(KEY_BACKSPACE, 8, 0);
    case 0x09: return make_event(KEY_TAB, 9, 0);
    case 0x0D: return make_event(KEY_ENTER, 13, 0);
    case ESC: return make_event(KEY_ESC, 27, 0);
    case 0x1C: return make_event(KEY_BACKSLASH, b, MOD_CTRL);
    case 0x1D: return make_event(KEY_RIGHT_BRACKET, b, MOD_CTRL);
    case 0x1E: return make_event(KEY_6, b, MOD_CTRL);
    case 0x1F: return make_event(KEY_MINUS, b, MOD_CTRL);
    default: break;
    }
    if (b >= 0x01 && b <= 0x1A)
        return make_event(static_cast<key_id>(KEY_A + b - 1), b, MOD_CTRL);
    if (b >= '0' && b <= '9')
        return make_event(static_cast<key_id>(KEY_0 + b - '0'), b, 0);
    // Upper case needs no Shift: the character decides, as under Caps Lock.
    if (b >= 'a' && b <= 'z')
        return make_event(static_cast<key_id>(KEY_A + b - 'a'), b, 0);
    if (b >= 'A' && b <= 'Z')
        return make_event(static_cast<key_id>(KEY_A + b - 'A'), b, 0);
    for (const byte_key &k : PUNCTUATION) {
        if (static_cast<unsigned char>(k.character) == b)
            return make_event(k.key, b, k.shifted ? MOD_SHIFT : 0);
    }
    // Bytes of other characters (UTF-8 arrives one byte at a time).
    return make_event(KEY_OTHER, b, 0);
}

// A key given by its character code with modifiers (modifyOtherKeys and
// CSI u reports). False when the code is outside ASCII.
bool key_from_codepoint(int code, unsigned char modifiers, key_event *out)
{
    if (code < 0 || code > 0x7F)
        return false;
    key_event e = key_from_byte(static_cast<unsigned char>(code));
    e.modifiers |= modifiers;
    if (modifiers & MOD_CTRL) {
        // A console reports a control character for Ctrl with a letter and
        // nothing for Ctrl with most other keys.
        if (is_letter_key(e.key))
            e.character = static_cast<unsigned char>(code & 0x1F);
        else if (e.key != KEY_OTHER)
            e.character = 0;
    } else if ((modifiers & MOD_SHIFT) && code >= 'a' && code <= 'z') {
        e.character = static_cast<unsigned char>(code - 'a' + 'A');
    }
    *out = e;
    return true;
}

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

bool key_for_character(int code, unsigned char modifiers, key_event *key)
{
    return key_from_codepoint(code, modifiers, key);
}

const key_table_row *key_table_find(key_id key)
{
    if (key <= KEY_OTHER || key >= KEY_COUNT)
        return nullptr;
    return &KEY_TABLE[key - 1];
}

key_codes lookup_key(key_event event)
{
    key_codes result = {};
    const key_table_row *row = key_table_find(event.key);
    key_code code;
    if (row == nullptr) {
        code = NONE;   // the character decides, whatever the modifiers
    } else {
        int state = (event.modifiers & MOD_ALT)     ? STATE_ALT
                    : (event.modifiers & MOD_CTRL)  ? STATE_CTRL
                    : (event.modifiers & MOD_SHIFT) ? STATE_SHIFT
                                                    : STATE_PLAIN;
        code = row->code[state];
    }
    switch (code.kind) {
    case CODE_CHARACTER:
        result.count = 1;
        result.code[0] = event.character;
        break;
    case CODE_EMPTY:
        if (event.character != 0) {
            result.count = 1;
            result.code[0] = event.character;
        }
        break;
    case CODE_PLAIN:
        result.count = 1;
        result.code[0] = code.value;
        break;
    case CODE_EXTENDED:
        result.count = 2;
        result.code[0] = 0;
        result.code[1] = code.value;
        break;
    }
    return result;
}
