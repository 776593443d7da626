// The keyboard dialects of terminals without the keyboard protocol: bytes
// to key events. Pure.
#pragma once

#include "console/keys.h"
#include "console/terminal/decode/sequences.h"

enum input_kind {
    INPUT_NEED_MORE,   // a sequence has begun; wait a little for the rest
    INPUT_KEY,         // `key` holds a key press
    INPUT_POSITION,    // a cursor position report: `row`, `column`
    INPUT_IGNORED,     // a sequence that is no key (focus, mouse, unknown)
};

struct input_item {
    input_kind kind;
    int length;   // bytes taken from the input (0 with INPUT_NEED_MORE)
    key_event key;
    int row;
    int column;
    skip_state after;   // the reader's state once the item is taken
    bool record;        // a console key record (win32_keys.h), sound or not
};

// Decodes the first item of `bytes`, the reader in `state`. With `complete`
// set no more bytes are coming soon (the short wait after an escape has
// passed), so the answer is never INPUT_NEED_MORE: a lone ESC is the Esc
// key, ESC and [ O or ] alone are Alt with that key, and any longer
// unfinished sequence is passed over with the rest of it still to come.
input_item decode_input(const unsigned char *bytes, int count, bool complete, skip_state state = SKIP_NONE);

// The item one of the reader's sequences gives.
input_item legacy_item(const sequence &s);

// The items every decoder gives: a key press, and bytes that give none.
input_item key_item(key_event key, int length);
input_item ignored_item(int length, skip_state after = SKIP_NONE);

// xterm's modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8) as
// modifiers; false for a value no terminal sends.
bool modifiers_from_param(int value, unsigned char *modifiers);

// A position report of row 1 and a column of 2 to 16 has the very bytes of
// a modified F3 (CSI 1;m R): fills `key` with that key press.
bool report_as_key(int row, int column, key_event *key);
