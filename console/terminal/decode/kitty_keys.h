// The progressive keyboard protocol that newer terminals offer (every key
// as CSI code[:shifted[:base]] ; modifiers[:event] u, or its ~ and letter
// forms), decoded into the same key events as the legacy decoder gives, so
// that lookup_key turns them into the PC codes. Pure, like keys.h.
//
// The program asks for flags 13: disambiguate (1), alternate keys (4) and
// all keys as escape codes (8), but not event types (2): no releases come.
//
//   start:  KITTY_PUSH_FLAGS, MODIFY_OTHER_KEYS_ON (and the console's key
//           records, win32_keys.h), then KITTY_QUERY_FLAGS
//   input:  the flags reply is a reply (replies.h), never a key; once it
//           says the protocol is on, keys decode with decode_input_kitty
//   end:    KITTY_POP_FLAGS, MODIFY_OTHER_KEYS_OFF
#pragma once

#include "console/terminal/decode/legacy_keys.h"

// Pushes flags 13 onto the terminal's stack; popped again at exit.
constexpr char KITTY_PUSH_FLAGS[] = "\x1b[>13u";
constexpr char KITTY_POP_FLAGS[] = "\x1b[<u";
// Answered with CSI ? flags u by a terminal that knows the protocol.
constexpr char KITTY_QUERY_FLAGS[] = "\x1b[?u";
// xterm's own way to report Ctrl and Alt on every key, for terminals that
// lack the protocol; with no value the resource goes back to what the user
// configured, rather than forced off.
constexpr char MODIFY_OTHER_KEYS_ON[] = "\x1b[>4;2m";
constexpr char MODIFY_OTHER_KEYS_OFF[] = "\x1b[>4m";

// The first item of `bytes`, read with the protocol on. Key reports of the
// protocol become INPUT_KEY or INPUT_IGNORED (modifier and lock keys alone,
// repeats and releases, keys with no PC code); everything else is left to
// decode_input, so text typed before the protocol took hold still reads.
// A position report comes back as INPUT_POSITION as before; report_as_key
// still applies, since older versions of the protocol send F3 as CSI 1;m R.
input_item decode_input_kitty(const unsigned char *bytes, int count, bool complete,
                              skip_state state = SKIP_NONE);
// The item one of the reader's sequences gives with the protocol on.
input_item kitty_item(const sequence &s);
