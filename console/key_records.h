// A Windows console key event (virtual key, character, control-key state)
// as the key_event the PC key table takes. Pure: the values below are the
// console's own, spelled here so that no system header is needed.
#pragma once

#include "console/keys.h"

// Control-key state bits of a console key event.
enum : unsigned long {
    CONSOLE_RIGHT_ALT = 0x0001,
    CONSOLE_LEFT_ALT = 0x0002,
    CONSOLE_RIGHT_CTRL = 0x0004,
    CONSOLE_LEFT_CTRL = 0x0008,
    CONSOLE_SHIFT = 0x0010,
    CONSOLE_NUM_LOCK = 0x0020,
    CONSOLE_SCROLL_LOCK = 0x0040,
    CONSOLE_CAPS_LOCK = 0x0080,
    CONSOLE_ENHANCED_KEY = 0x0100,
};

struct console_key_record {
    unsigned short virtual_key;
    unsigned char character;       // the console's character for the key, 0 when none
    unsigned long control_state;   // CONSOLE_* bits
};

// The key press, found by its virtual key; KEY_OTHER for one outside the table.
key_event console_key_event(console_key_record record);

// The codes the key gives: none (passed over), one, or 0 and an extended code.
key_codes console_key_codes(console_key_record record);

constexpr int CONSOLE_NO_BYTE = -1;

// A key event whose character comes as a UTF-16 unit, with the byte that
// the 8-bit code page of the codes spells it with exactly, or
// CONSOLE_NO_BYTE where the page has none.
struct console_wide_key_record {
    unsigned short virtual_key;
    unsigned short unit;
    int byte;
    unsigned long control_state;
};

// As console_key_event. A character with no byte is never typed as
// another: a key whose codes come from its character then gives none, and
// half of a surrogate pair gives none whatever the key (false).
bool console_wide_key_event(console_wide_key_record record, key_event *key);

// As console_key_codes, by the same rule.
key_codes console_wide_key_codes(console_wide_key_record record);
