// One item of terminal input, read in one place: the reader cuts the bytes
// into a sequence, which is tried in turn as a reply, a console key record,
// a report of the keyboard protocol and a legacy key. Pure.
#pragma once

#include "console/terminal/decode/items.h"
#include "console/terminal/decode/replies.h"

// What the terminal is known to send, which decides how a sequence reads.
struct decode_mode {
    bool protocol;   // the keyboard protocol is on
    bool records;    // the terminal has sent console key records
};

struct input_next {
    // REPLY_NONE: the item is keyboard input. With INPUT_NEED_MORE,
    // REPLY_PARTIAL when what waits may be a reply.
    reply found;
    // What the bytes give; for a reply, its bytes as an item, and for a
    // position report with the bytes of a modified F3, that key.
    input_item item;
};

// The first item of `bytes`, the reader in `state`. With `complete` set no
// more bytes are coming soon (the short wait after an ESC has passed), so
// the item is never INPUT_NEED_MORE: a lone ESC is the Esc key, ESC and
// [ O or ] alone are Alt with that key (on a terminal whose keys all come
// as reports or records, bytes cut off by the wait instead), and any
// longer unfinished sequence is passed over with the rest of it to come.
input_next next_input(const unsigned char *bytes, int count, bool complete, decode_mode mode,
                      reader_state state);
