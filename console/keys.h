// Keys as data: the PC key table that turns a key event into the codes the
// editor reads, and the key events of single characters. Pure.
#pragma once

// clang-format off
enum key_id : unsigned char {
    KEY_OTHER = 0,   // not in the table: its character decides
    KEY_BACKSPACE, KEY_TAB, KEY_ENTER, KEY_ESC, KEY_SPACE,
    KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J,
    KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T,
    KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_PAGE_UP, KEY_PAGE_DOWN, KEY_END, KEY_HOME,
    KEY_LEFT, KEY_UP, KEY_RIGHT, KEY_DOWN, KEY_INSERT, KEY_DELETE,
    KEY_PAD_0, KEY_PAD_1, KEY_PAD_2, KEY_PAD_3, KEY_PAD_4,
    KEY_PAD_5, KEY_PAD_6, KEY_PAD_7, KEY_PAD_8, KEY_PAD_9,
    KEY_PAD_STAR, KEY_PAD_PLUS, KEY_PAD_MINUS, KEY_PAD_DOT, KEY_PAD_SLASH,
    KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
    KEY_BACKSLASH, KEY_SLASH, KEY_MINUS, KEY_EQUALS,
    KEY_LEFT_BRACKET, KEY_RIGHT_BRACKET, KEY_SEMICOLON, KEY_APOSTROPHE,
    KEY_COMMA, KEY_PERIOD, KEY_GRAVE,
    KEY_COUNT
};
// clang-format on

constexpr int KEY_TABLE_SIZE = KEY_COUNT - 1;   // 89 keys

enum : unsigned char {
    MOD_SHIFT = 1,
    MOD_CTRL = 2,
    MOD_ALT = 4,
};

// One key press as a console reports it: which key, the character it
// produced (0 when none) and the modifiers held.
struct key_event {
    key_id key;
    unsigned char character;
    unsigned char modifiers;
};

// The key event a key press gives. `character` is what a console would
// report for it.
key_event make_event(key_id key, int character, unsigned char modifiers);

// The key press that sends byte `b` on its own on a terminal.
key_event key_from_byte(unsigned char b);

// The key press that types the ASCII character `code` with `modifiers`
// held, and the character a console reports for it. False outside ASCII.
bool key_from_codepoint(int code, unsigned char modifiers, key_event *key);

enum key_code_kind : unsigned char {
    CODE_EMPTY,       // no code in this state
    CODE_PLAIN,       // one read gives `value`
    CODE_EXTENDED,    // two reads: 0, then `value`
    CODE_CHARACTER,   // the character the console reports (letters, no modifier)
};

struct key_code {
    key_code_kind kind;
    unsigned char value;
};

enum {
    STATE_PLAIN,
    STATE_SHIFT,
    STATE_CTRL,
    STATE_ALT,
    STATE_COUNT
};

struct key_table_row {
    key_id key;
    key_code code[STATE_COUNT];
};

// The table's row for `key`, or nullptr for KEY_OTHER.
const key_table_row *key_table_find(key_id key);

// The codes a key press gives: none (passed over), one, or two (0 and an
// extended code).
struct key_codes {
    int count;
    unsigned char code[2];
};

key_codes lookup_key(key_event event);
