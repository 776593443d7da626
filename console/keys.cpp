// The PC key table and the key events both platforms build: a console
// reports a virtual key, a character and the modifiers; a terminal's bytes
// are turned into the same events. Pure.
#include "console/keys.h"

#include "console/control_codes.h"

namespace {

// The character is passed on only if it is not 0, so a console that reports one for an unlisted
// combination still types it, and otherwise the key gives no code.
constexpr key_code NONE = {CODE_EMPTY, 0};
// Unlike NONE, this gives one code even when the character is 0.
constexpr key_code CHAR = {CODE_CHARACTER, 0};

// One code, fixed by the table whatever character the event carries. The value must fit in 0 to
// 255, since the cast drops higher bits.
constexpr key_code plain(int value) { return {CODE_PLAIN, static_cast<unsigned char>(value)}; }
// Two codes, a 0 and then the value. The leading 0 is what tells Ctrl+2, which gives 0 and 3, from
// Ctrl+C, which gives a single 3.
constexpr key_code extended(int value) { return {CODE_EXTENDED, static_cast<unsigned char>(value)}; }

// Without modifiers the event's own character is used, so Caps Lock shows through, while Shift
// gives the fixed capital. For KEY_C, Ctrl gives 'C' - 'A' + 1 = 3 and Alt gives 0 and 0x2E.
constexpr key_table_row letter(key_id key, char upper, int scan_code)
{
    // The four entries are plain, Shift, Ctrl and Alt, in the order lookup_key indexes them by
    // state; the rows written out below keep the same order.
    return {key, {CHAR, plain(upper), plain(upper - 'A' + 1), extended(scan_code)}};
}

// Rows are in key_id order, so that a key's row is found by its number.
// clang-format off
constexpr key_table_row KEY_TABLE[KEY_TABLE_SIZE] = {
    {KEY_BACKSPACE, {plain(8), plain(8), plain(127), extended(0x0E)}},
    {KEY_TAB, {plain(9), extended(0x0F), extended(0x94), extended(0xA5)}},
    {KEY_ENTER, {plain(13), plain(13), plain(10), extended(0xA6)}},
    {KEY_ESC, {plain(27), plain(27), plain(27), extended(0x01)}},
    {KEY_SPACE, {plain(' '), plain(' '), extended(0x03), plain(' ')}},

    {KEY_0, {plain('0'), plain(')'), NONE, extended(0x81)}},
    {KEY_1, {plain('1'), plain('!'), NONE, extended(0x78)}},
    {KEY_2, {plain('2'), plain('@'), extended(0x03), extended(0x79)}},
    {KEY_3, {plain('3'), plain('#'), NONE, extended(0x7A)}},
    {KEY_4, {plain('4'), plain('$'), NONE, extended(0x7B)}},
    {KEY_5, {plain('5'), plain('%'), NONE, extended(0x7C)}},
    {KEY_6, {plain('6'), plain('^'), plain(0x1E), extended(0x7D)}},
    {KEY_7, {plain('7'), plain('&'), NONE, extended(0x7E)}},
    {KEY_8, {plain('8'), plain('*'), NONE, extended(0x7F)}},
    {KEY_9, {plain('9'), plain('('), NONE, extended(0x80)}},

    letter(KEY_A, 'A', 0x1E), letter(KEY_B, 'B', 0x30), letter(KEY_C, 'C', 0x2E),
    letter(KEY_D, 'D', 0x20), letter(KEY_E, 'E', 0x12), letter(KEY_F, 'F', 0x21),
    letter(KEY_G, 'G', 0x22), letter(KEY_H, 'H', 0x23), letter(KEY_I, 'I', 0x17),
    letter(KEY_J, 'J', 0x24), letter(KEY_K, 'K', 0x25), letter(KEY_L, 'L', 0x26),
    letter(KEY_M, 'M', 0x32), letter(KEY_N, 'N', 0x31), letter(KEY_O, 'O', 0x18),
    letter(KEY_P, 'P', 0x19), letter(KEY_Q, 'Q', 0x10), letter(KEY_R, 'R', 0x13),
    letter(KEY_S, 'S', 0x1F), letter(KEY_T, 'T', 0x14), letter(KEY_U, 'U', 0x16),
    letter(KEY_V, 'V', 0x2F), letter(KEY_W, 'W', 0x11), letter(KEY_X, 'X', 0x2D),
    letter(KEY_Y, 'Y', 0x15), letter(KEY_Z, 'Z', 0x2C),

    {KEY_PAGE_UP, {extended(0x49), extended(0x49), extended(0x84), extended(0x99)}},
    {KEY_PAGE_DOWN, {extended(0x51), extended(0x51), extended(0x76), extended(0xA1)}},
    {KEY_END, {extended(0x4F), extended(0x4F), extended(0x75), extended(0x9F)}},
    {KEY_HOME, {extended(0x47), extended(0x47), extended(0x77), extended(0x97)}},
    {KEY_LEFT, {extended(0x4B), extended(0x4B), extended(0x73), extended(0x9B)}},
    {KEY_UP, {extended(0x48), extended(0x48), extended(0x8D), extended(0x98)}},
    {KEY_RIGHT, {extended(0x4D), extended(0x4D), extended(0x74), extended(0x9D)}},
    {KEY_DOWN, {extended(0x50), extended(0x50), extended(0x91), extended(0xA0)}},
    {KEY_INSERT, {extended(0x52), extended(0x52), extended(0x92), extended(0xA2)}},
    {KEY_DELETE, {extended(0x53), extended(0x53), extended(0x93), extended(0xA3)}},

    // Shift turns the keypad into the navigation keys printed on it.
    {KEY_PAD_0, {plain('0'), extended(0x52), extended(0x92), NONE}},
    {KEY_PAD_1, {plain('1'), extended(0x4F), extended(0x75), NONE}},
    {KEY_PAD_2, {plain('2'), extended(0x50), extended(0x91), NONE}},
    {KEY_PAD_3, {plain('3'), extended(0x51), extended(0x76), NONE}},
    {KEY_PAD_4, {plain('4'), extended(0x4B), extended(0x73), NONE}},
    {KEY_PAD_5, {plain('5'), extended(0x4C), extended(0x8F), NONE}},
    {KEY_PAD_6, {plain('6'), extended(0x4D), extended(0x74), NONE}},
    {KEY_PAD_7, {plain('7'), extended(0x47), extended(0x77), NONE}},
    {KEY_PAD_8, {plain('8'), extended(0x48), extended(0x8D), NONE}},
    {KEY_PAD_9, {plain('9'), extended(0x49), extended(0x84), NONE}},
    {KEY_PAD_STAR, {plain('*'), plain('*'), extended(0x96), extended(0x37)}},
    {KEY_PAD_PLUS, {plain('+'), plain('+'), extended(0x90), extended(0x4E)}},
    {KEY_PAD_MINUS, {plain('-'), plain('-'), extended(0x8E), extended(0x4A)}},
    {KEY_PAD_DOT, {plain('.'), plain('.'), extended(0x53), extended(0x93)}},
    {KEY_PAD_SLASH, {plain('/'), plain('/'), extended(0x95), extended(0xA4)}},

    {KEY_F1, {extended(0x3B), extended(0x54), extended(0x5E), extended(0x68)}},
    {KEY_F2, {extended(0x3C), extended(0x55), extended(0x5F), extended(0x69)}},
    {KEY_F3, {extended(0x3D), extended(0x56), extended(0x60), extended(0x6A)}},
    {KEY_F4, {extended(0x3E), extended(0x57), extended(0x61), extended(0x6B)}},
    {KEY_F5, {extended(0x3F), extended(0x58), extended(0x62), extended(0x6C)}},
    {KEY_F6, {extended(0x40), extended(0x59), extended(0x63), extended(0x6D)}},
    {KEY_F7, {extended(0x41), extended(0x5A), extended(0x64), extended(0x6E)}},
    {KEY_F8, {extended(0x42), extended(0x5B), extended(0x65), extended(0x6F)}},
    {KEY_F9, {extended(0x43), extended(0x5C), extended(0x66), extended(0x70)}},
    {KEY_F10, {extended(0x44), extended(0x5D), extended(0x67), extended(0x71)}},
    {KEY_F11, {extended(0x85), extended(0x87), extended(0x89), extended(0x8B)}},
    {KEY_F12, {extended(0x86), extended(0x88), extended(0x8A), extended(0x8C)}},

    {KEY_BACKSLASH, {plain('\\'), plain('|'), plain(0x1C), extended(0x2B)}},
    {KEY_SLASH, {plain('/'), plain('?'), NONE, extended(0x35)}},
    {KEY_MINUS, {plain('-'), plain('_'), plain(0x1F), extended(0x82)}},
    {KEY_EQUALS, {plain('='), plain('+'), NONE, extended(0x83)}},
    {KEY_LEFT_BRACKET, {plain('['), plain('{'), plain(0x1B), extended(0x1A)}},
    {KEY_RIGHT_BRACKET, {plain(']'), plain('}'), plain(0x1D), extended(0x1B)}},
    {KEY_SEMICOLON, {plain(';'), plain(':'), NONE, extended(0x27)}},
    {KEY_APOSTROPHE, {plain('\''), plain('"'), NONE, extended(0x28)}},
    {KEY_COMMA, {plain(','), plain('<'), NONE, extended(0x33)}},
    {KEY_PERIOD, {plain('.'), plain('>'), NONE, extended(0x34)}},
    {KEY_GRAVE, {plain('`'), plain('~'), NONE, extended(0x29)}},
};
// clang-format on

constexpr bool table_in_key_order()
{
    // Key numbers start at 1 for the first row, because KEY_OTHER has no row; key_table_find
    // relies on this when it subtracts 1.
    for (int i = 0; i < KEY_TABLE_SIZE; ++i) {
        if (KEY_TABLE[i].key != i + 1) return false;
    }
    return true;
}
// A row added, dropped or moved without the same change to key_id stops the build instead of
// giving a key its neighbour's codes. It also proves that the digits and the letters are numbered
// without gaps, which the key arithmetic here and in key_records.cpp needs. The codes inside a row
// are not checked.
static_assert(table_in_key_order(), "key table rows must follow key_id order");

}   // namespace

// ---------------------------------------------------------------------------
// Single bytes

namespace {

// Ties a character to the key and Shift state that type it. Characters that are also on the
// keypad, such as '-' and '*', go to the main keys, which matters with Alt: '-' then gives 0 and
// 0x82, not the keypad's 0x4A.
struct byte_key {
    char character;
    key_id key;
    // Becomes MOD_SHIFT in the event. Without it '!' would be looked up as plain KEY_1 and come
    // out as '1'.
    bool shifted;
};

// The printable characters that are not letters or digits, on the keys of
// a US keyboard.
// clang-format off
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
// clang-format on

bool is_letter_key(key_id key) { return key >= KEY_A && key <= KEY_Z; }

}   // namespace

// Takes the character as an int so that callers can pass literals and bytes alike; only the low 8
// bits are kept.
key_event make_event(key_id key, int character, unsigned char modifiers)
{
    return {key, static_cast<unsigned char>(character), modifiers};
}

// The key press that sends `b` on its own.
key_event key_from_byte(unsigned char b)
{
    switch (b) {
    // lookup_key turns this into the extended code 0 and 3, so a NUL byte does not come out as a
    // lone 0.
    case 0x00: return make_event(KEY_SPACE, 0, MOD_CTRL);
    case 0x08:
    // Both bytes are taken as the Backspace key and give code 8; code 127 comes only from Ctrl
    // with Backspace.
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
    // Byte 0x03 becomes KEY_A + 2, which is KEY_C with Ctrl, and lookup_key gives 3 back. A line
    // feed (0x0A) arrives as Ctrl+J, not Enter, and still gives 10.
    if (b >= 0x01 && b <= 0x1A) return make_event(static_cast<key_id>(KEY_A + b - 1), b, MOD_CTRL);
    if (b >= '0' && b <= '9') return make_event(static_cast<key_id>(KEY_0 + b - '0'), b, 0);
    // Upper case needs no Shift: the character decides, as under Caps Lock.
    if (b >= 'a' && b <= 'z') return make_event(static_cast<key_id>(KEY_A + b - 'a'), b, 0);
    // 'Q' becomes KEY_Q with no modifiers, and the letter row's plain entry then returns the
    // character 'Q' itself.
    if (b >= 'A' && b <= 'Z') return make_event(static_cast<key_id>(KEY_A + b - 'A'), b, 0);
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
    // On false, `out` is left untouched.
    if (code < 0 || code > 0x7F) return false;
    key_event e = key_from_byte(static_cast<unsigned char>(code));
    // Adds to the modifiers the byte itself implies: '!' reported with Ctrl alone ends up with
    // Ctrl and Shift.
    e.modifiers |= modifiers;
    // Tests the reported modifiers, not the merged ones, so code 3 reported without Ctrl keeps its
    // character 3. For a letter, 'c' (0x63) and 'C' (0x43) both mask to 3. For other keys the 0
    // matters where the Ctrl entry is NONE: Ctrl+1 would otherwise type '1'.
    if (modifiers & MOD_CTRL) {
        // A console reports a control character for Ctrl with a letter and
        // nothing for Ctrl with most other keys.
        if (is_letter_key(e.key))
            e.character = static_cast<unsigned char>(code & 0x1F);
        else if (e.key != KEY_OTHER)
            e.character = 0;
    } else if ((modifiers & MOD_SHIFT) && code >= 'a' && code <= 'z') {
        // The codes do not depend on this, since the Shift entry of a letter is already the
        // capital and the Alt entry is a scan code. It keeps the event's own character in step
        // with Shift.
        e.character = static_cast<unsigned char>(code - 'a' + 'A');
    }
    *out = e;
    return true;
}

// Returns null for KEY_OTHER and for numbers outside the table. The row belongs to the constant
// table, so it stays valid for the whole run and must not be freed.
const key_table_row *key_table_find(key_id key)
{
    if (key <= KEY_OTHER || key >= KEY_COUNT) return nullptr;
    return &KEY_TABLE[key - 1];
}

// The result depends on the event alone. codes_use_character in key_records.cpp relies on that: it
// calls this with characters 1 and 2 and compares the last codes to see whether the character
// matters.
key_codes lookup_key(key_event event)
{
    // A count of 0 means that the key gives nothing, and it stays so unless a case below fills it
    // in.
    key_codes result = {};
    const key_table_row *row = key_table_find(event.key);
    key_code code;
    if (row == nullptr) {
        code = NONE;   // the character decides, whatever the modifiers
    } else {
        // One state is chosen, Alt before Ctrl before Shift, and the weaker modifiers are ignored:
        // Ctrl+Shift+F5 gives 0 and 0x62, the same as Ctrl+F5.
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
        // Ctrl+0 from key_from_codepoint has character 0 and gives no codes, while a UTF-8 byte
        // such as 0xC3, which has no row, passes through as one code.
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
        // F1 without modifiers gives 0 and 0x3B; the reader has to take both codes as one key.
        result.count = 2;
        result.code[0] = 0;
        result.code[1] = code.value;
        break;
    }
    return result;
}
