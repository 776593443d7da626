// The keyboard dialects of terminals without the keyboard protocol: one
// sequence to a key event. Pure.
#pragma once

#include "console/terminal/decode/items.h"

// The item one of the reader's sequences gives as a legacy key: a key press,
// or bytes that give none (ESC and a sequence that is no key is an Esc of
// its own, so that nothing of what follows reads as typing).
input_item key_sequence_item(const sequence &s);
