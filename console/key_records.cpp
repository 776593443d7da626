#include "console/key_records.h"

namespace {

// Virtual-key codes of the keys in the table.
enum : unsigned short {
    VIRTUAL_BACK = 0x08,
    VIRTUAL_TAB = 0x09,
    VIRTUAL_RETURN = 0x0D,
    VIRTUAL_ESCAPE = 0x1B,
    VIRTUAL_SPACE = 0x20,
    VIRTUAL_PRIOR = 0x21,
    VIRTUAL_NEXT = 0x22,
    VIRTUAL_END = 0x23,
    VIRTUAL_HOME = 0x24,
    VIRTUAL_LEFT = 0x25,
    VIRTUAL_UP = 0x26,
    VIRTUAL_RIGHT = 0x27,
    VIRTUAL_DOWN = 0x28,
    VIRTUAL_INSERT = 0x2D,
    VIRTUAL_DELETE = 0x2E,
    VIRTUAL_0 = 0x30,
    VIRTUAL_9 = 0x39,
    VIRTUAL_A = 0x41,
    VIRTUAL_Z = 0x5A,
    VIRTUAL_NUMPAD0 = 0x60,
    VIRTUAL_NUMPAD9 = 0x69,
    VIRTUAL_MULTIPLY = 0x6A,
    VIRTUAL_ADD = 0x6B,
    VIRTUAL_SUBTRACT = 0x6D,
    VIRTUAL_DECIMAL = 0x6E,
    VIRTUAL_DIVIDE = 0x6F,
    VIRTUAL_F1 = 0x70,
    VIRTUAL_F12 = 0x7B,
    VIRTUAL_OEM_1 = 0xBA,        // ; :
    VIRTUAL_OEM_PLUS = 0xBB,     // = +
    VIRTUAL_OEM_COMMA = 0xBC,    // , <
    VIRTUAL_OEM_MINUS = 0xBD,    // - _
    VIRTUAL_OEM_PERIOD = 0xBE,   // . >
    VIRTUAL_OEM_2 = 0xBF,        // / ?
    VIRTUAL_OEM_3 = 0xC0,        // ` ~
    VIRTUAL_OEM_4 = 0xDB,        // [ {
    VIRTUAL_OEM_5 = 0xDC,        // \ |
    VIRTUAL_OEM_6 = 0xDD,        // ] }
    VIRTUAL_OEM_7 = 0xDE,        // ' "
};

key_id offset(key_id first, int n) { return static_cast<key_id>(first + n); }

key_id key_of_virtual_key(unsigned short vk, bool num_lock)
{
    if (vk >= VIRTUAL_0 && vk <= VIRTUAL_9) return offset(KEY_0, vk - VIRTUAL_0);
    if (vk >= VIRTUAL_A && vk <= VIRTUAL_Z) return offset(KEY_A, vk - VIRTUAL_A);
    if (vk >= VIRTUAL_NUMPAD0 && vk <= VIRTUAL_NUMPAD9) return offset(KEY_PAD_0, vk - VIRTUAL_NUMPAD0);
    if (vk >= VIRTUAL_F1 && vk <= VIRTUAL_F12) return offset(KEY_F1, vk - VIRTUAL_F1);
    switch (vk) {
    case VIRTUAL_BACK: return KEY_BACKSPACE;
    case VIRTUAL_TAB: return KEY_TAB;
    case VIRTUAL_RETURN: return KEY_ENTER;
    case VIRTUAL_ESCAPE: return KEY_ESC;
    case VIRTUAL_SPACE: return KEY_SPACE;
    // With Num Lock off the keypad's digit keys send these too, without
    // the enhanced-key flag: the navigation codes are theirs as well.
    case VIRTUAL_PRIOR: return KEY_PAGE_UP;
    case VIRTUAL_NEXT: return KEY_PAGE_DOWN;
    case VIRTUAL_END: return KEY_END;
    case VIRTUAL_HOME: return KEY_HOME;
    case VIRTUAL_LEFT: return KEY_LEFT;
    case VIRTUAL_UP: return KEY_UP;
    case VIRTUAL_RIGHT: return KEY_RIGHT;
    case VIRTUAL_DOWN: return KEY_DOWN;
    case VIRTUAL_INSERT: return KEY_INSERT;
    case VIRTUAL_DELETE: return num_lock ? KEY_PAD_DOT : KEY_DELETE;
    case VIRTUAL_MULTIPLY: return KEY_PAD_STAR;
    case VIRTUAL_ADD: return KEY_PAD_PLUS;
    case VIRTUAL_SUBTRACT: return KEY_PAD_MINUS;
    case VIRTUAL_DECIMAL: return KEY_PAD_DOT;
    case VIRTUAL_DIVIDE: return KEY_PAD_SLASH;
    case VIRTUAL_OEM_1: return KEY_SEMICOLON;
    case VIRTUAL_OEM_PLUS: return KEY_EQUALS;
    case VIRTUAL_OEM_COMMA: return KEY_COMMA;
    case VIRTUAL_OEM_MINUS: return KEY_MINUS;
    case VIRTUAL_OEM_PERIOD: return KEY_PERIOD;
    case VIRTUAL_OEM_2: return KEY_SLASH;
    case VIRTUAL_OEM_3: return KEY_GRAVE;
    case VIRTUAL_OEM_4: return KEY_LEFT_BRACKET;
    case VIRTUAL_OEM_5: return KEY_BACKSLASH;
    case VIRTUAL_OEM_6: return KEY_RIGHT_BRACKET;
    case VIRTUAL_OEM_7: return KEY_APOSTROPHE;
    default: return KEY_OTHER;
    }
}

// The keys printed on the keypad's digit keys, which they are with Num
// Lock off; the middle one is none of the table's.
// clang-format off
constexpr key_id PAD_NAVIGATION[10] = {
    KEY_INSERT, KEY_END, KEY_DOWN, KEY_PAGE_DOWN, KEY_LEFT, KEY_OTHER, KEY_RIGHT, KEY_HOME, KEY_UP, KEY_PAGE_UP,
};
// clang-format on

// A terminal that reports no lock state sends the keypad's digit keys by
// their own virtual keys whatever Num Lock says: without their digit (and
// neither Ctrl nor Alt held, which take the character away) they are the
// keys printed on them, as a console's Num Lock off gives.
key_id without_lock_state(key_id key, unsigned char character, unsigned char modifiers)
{
    if (key < KEY_PAD_0 || key > KEY_PAD_9 || character != 0 || (modifiers & (MOD_CTRL | MOD_ALT)))
        return key;
    return PAD_NAVIGATION[key - KEY_PAD_0];
}

constexpr unsigned short SURROGATE_FIRST = 0xD800;
constexpr unsigned short SURROGATE_LAST = 0xDFFF;

// Whether the key's codes come from its character.
bool codes_use_character(key_event key)
{
    key_event other = key;
    key.character = 1;
    other.character = 2;
    key_codes a = lookup_key(key), b = lookup_key(other);
    return a.count != b.count || (a.count > 0 && a.code[a.count - 1] != b.code[b.count - 1]);
}

}   // namespace

key_event console_key_event(console_key_record record)
{
    unsigned long state = record.control_state;
    unsigned char modifiers = 0;
    if (state & (CONSOLE_LEFT_ALT | CONSOLE_RIGHT_ALT)) modifiers |= MOD_ALT;
    if (state & (CONSOLE_LEFT_CTRL | CONSOLE_RIGHT_CTRL)) modifiers |= MOD_CTRL;
    if (state & CONSOLE_SHIFT) modifiers |= MOD_SHIFT;
    key_id key = key_of_virtual_key(record.virtual_key, (state & CONSOLE_NUM_LOCK) != 0);
    return {without_lock_state(key, record.character, modifiers), record.character, modifiers};
}

key_codes console_key_codes(console_key_record record) { return lookup_key(console_key_event(record)); }

bool console_wide_key_event(console_wide_key_record record, key_event *key)
{
    if (record.unit >= SURROGATE_FIRST && record.unit <= SURROGATE_LAST) return false;
    if (record.byte != CONSOLE_NO_BYTE) {
        *key = console_key_event({record.virtual_key, static_cast<unsigned char>(record.byte), record.control_state});
        return true;
    }
    *key = console_key_event({record.virtual_key, 0, record.control_state});
    return !codes_use_character(*key);
}

key_codes console_wide_key_codes(console_wide_key_record record)
{
    key_event key;
    return console_wide_key_event(record, &key) ? lookup_key(key) : key_codes{};
}
