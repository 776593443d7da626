// The PC key table and the key events both platforms build: a console
// reports a virtual key, a character and the modifiers; a terminal's bytes
// are turned into the same events. Pure.
#include "console/keys.h"

#include "console/control_codes.h"

namespace {

constexpr key_code NONE = {CODE_EMPTY, 0};
constexpr key_code CHAR = {CODE_CHARACTER, 0};

constexpr key_code p(int value) { return {CODE_PLAIN, static_cast<unsigned char>(value)}; }
constexpr key_code x(int value) { return {CODE_EXTENDED, static_cast<unsigned char>(value)}; }

constexpr key_table_row letter(key_id key, char upper, int scan_code)
{
    return {key, {CHAR, p(upper), p(upper - 'A' + 1), x(scan_code)}};
}

// Rows are in key_id order, so that a key's row is found by its number.
// clang-format off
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
// clang-format on

constexpr bool table_in_key_order()
{
    for (int i = 0; i < KEY_TABLE_SIZE; ++i) {
        if (KEY_TABLE[i].key != i + 1) return false;
    }
    return true;
}
static_assert(table_in_key_order(), "key table rows must follow key_id order");

}   // namespace

// ---------------------------------------------------------------------------
// Single bytes

namespace {

struct byte_key {
    char character;
    key_id key;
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

key_event make_event(key_id key, int character, unsigned char modifiers)
{
    return {key, static_cast<unsigned char>(character), modifiers};
}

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
    if (b >= 0x01 && b <= 0x1A) return make_event(static_cast<key_id>(KEY_A + b - 1), b, MOD_CTRL);
    if (b >= '0' && b <= '9') return make_event(static_cast<key_id>(KEY_0 + b - '0'), b, 0);
    // Upper case needs no Shift: the character decides, as under Caps Lock.
    if (b >= 'a' && b <= 'z') return make_event(static_cast<key_id>(KEY_A + b - 'a'), b, 0);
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
    if (code < 0 || code > 0x7F) return false;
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

const key_table_row *key_table_find(key_id key)
{
    if (key <= KEY_OTHER || key >= KEY_COUNT) return nullptr;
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
