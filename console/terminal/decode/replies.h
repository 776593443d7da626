// Terminal replies as data, apart from keys: the answers a terminal sends
// to the program's questions arrive among the keys the user types, and must
// never be taken for typing. Everything here is pure.
#pragma once

#include "console/terminal/decode/legacy_keys.h"
#include "console/terminal/decode/sequences.h"

enum reply_kind {
    REPLY_NONE,             // no reply begins here
    REPLY_PARTIAL,          // a reply may begin here, `length` bytes of it so far; more bytes decide
    REPLY_POSITION,         // a cursor position report, ESC [ row ; column R
    REPLY_MALFORMED,        // shaped as a position report but holding no position
    REPLY_KEYBOARD_FLAGS,   // the keyboard protocol's flags in force, ESC [ ? flags u
};

struct reply {
    reply_kind kind;
    int length;   // bytes of a whole reply
    int row;      // of a position report
    int column;
    int flags;   // of a flags reply
};

// The reply one of the reader's sequences is, if any; one with an ESC in
// front is that reply all the same (never REPLY_PARTIAL). A sequence that
// the key decoders take as a key (CSI R and CSI m R, forms of F3) is no reply.
reply reply_of(const sequence &s);

// Where the first reply, or the possible start of one at the end, stands in
// `bytes` (`count` when there is none), the reader in `state`; `found`
// describes it.
int find_reply(const unsigned char *bytes, int count, skip_state state, reply *found);

// The first item of terminal input, replies parsed apart from keys.
struct input_next {
    reply found;       // REPLY_NONE: the item is keyboard input; with INPUT_NEED_MORE,
                       // REPLY_PARTIAL when what waits may be a reply
    input_item item;   // what the key decoder gives, or the reply's length
};

// With `protocol` set the terminal speaks the keyboard protocol, and keys
// decode with its decoder.
input_next next_input(const unsigned char *bytes, int count, bool complete, bool protocol,
                      skip_state state = SKIP_NONE);

// What a position report is to the reader.
enum report_use {
    REPORT_ANSWER,    // the answer to the question asked
    REPORT_KEY,       // the very bytes of a modified F3: that key
    REPORT_REFUSED,   // an answer that cannot be right: the computed position stands
    REPORT_LATE,      // no question is open: an answer that came too late
};

// The question a reader may be waiting on, and the window an answer must
// fall in.
struct position_question {
    bool open;    // asked and not answered yet
    int column;   // where the cursor should be
    int row;
    int width;
    int height;
};

// With REPORT_KEY, `key` is the key.
report_use use_report(const reply &r, const position_question &question, key_event *key);
