// The progressive keyboard protocol that newer terminals offer (every key
// as CSI code[:shifted[:base]] ; modifiers[:event] u, or its ~ and letter
// forms), decoded into the same key events as the legacy dialects give, so
// that lookup_key turns them into the PC codes. Pure.
#pragma once

#include "console/terminal/decode/items.h"

// With the protocol on: the item a key report gives (a key press, or
// nothing for modifier and lock keys alone, repeats and releases, keys with
// no PC code). False when `s` is no key report of the protocol, so that
// another dialect reads it (text typed before the protocol took hold).
bool protocol_item(const sequence &s, input_item *item);
