// What every decoder gives for one item of terminal input, and what the
// dialects share: the item, its two constructors, and the modifier
// parameter. Pure.
#pragma once

#include "console/keys.h"
#include "console/terminal/decode/sequences.h"

enum input_kind {
    INPUT_NEED_MORE,   // a sequence has begun; wait a little for the rest
    INPUT_KEY,         // `key` holds a key press
    INPUT_IGNORED,     // bytes that are no key: a reply, focus, mouse, unknown
};

struct input_item {
    input_kind kind;
    int length;   // bytes taken from the input (0 with INPUT_NEED_MORE)
    key_event key;
    reader_state after;   // the reader's state once the item is taken
    // A console key record (record_sequences.h), sound or not; for a sound one, its
    // virtual key and whether it is a key-down.
    bool record;
    bool record_down;
    unsigned short record_key;
};

// A key press, and bytes that give none.
input_item key_item(key_event key, int length);
input_item ignored_item(int length, reader_state after = READER_AT_ITEM);

// The modifier parameter both dialects send, 1 + a set of bits (0 and 1
// both mean none): the bits, or false for a value no terminal sends.
bool modifier_bits(int param, int *bits);

// Shift 1, Alt 2 and Ctrl 4, the bits both dialects agree on, as MOD_ bits.
unsigned char shared_modifiers(int bits);
