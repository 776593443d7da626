// Keys as data: decoding what terminals send into key events, and the PC
// key table that turns a key event into the codes the editor reads.
// Everything here is pure.
#pragma once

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

enum input_kind {
    INPUT_NEED_MORE,   // a sequence has begun; wait a little for the rest
    INPUT_KEY,         // `key` holds a key press
    INPUT_POSITION,    // a cursor position report: `row`, `column`
    INPUT_IGNORED,     // a sequence that is no key (focus, mouse, unknown)
};

struct input_item {
    input_kind kind;
    int length;        // bytes taken from the input (0 with INPUT_NEED_MORE)
    key_event key;
    int row;
    int column;
};

// Decodes the first item of `bytes`. With `complete` set no more bytes are
// coming soon (the short wait after an escape has passed), so the answer is
// never INPUT_NEED_MORE: a lone ESC is the Esc key, an unfinished sequence
// is Alt with its second byte.
input_item decode_input(const unsigned char *bytes, int count, bool complete);

// A position report of row 1 and a column of 2 to 16 has the very bytes of
// a modified F3 (CSI 1;m R): fills `key` with that key press.
bool report_as_key(int row, int column, key_event *key);

// The key press that types the ASCII character `code` with `modifiers`
// held, and the character a console reports for it. False outside ASCII.
bool key_for_character(int code, unsigned char modifiers, key_event *key);

enum key_code_kind : unsigned char {
    CODE_EMPTY,      // no code in this state
    CODE_PLAIN,      // one read gives `value`
    CODE_EXTENDED,   // two reads: 0, then `value`
    CODE_CHARACTER,  // the character the console reports (letters, no modifier)
};

struct key_code {
    key_code_kind kind;
    unsigned char value;
};

enum { STATE_PLAIN, STATE_SHIFT, STATE_CTRL, STATE_ALT, STATE_COUNT };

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
