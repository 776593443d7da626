// Terminal replies as data, apart from keys: the answers a terminal sends
// to the program's questions arrive among the keys the user types, and must
// never be taken for typing. Pure.
#pragma once

#include "console/terminal/decode/sequences.h"

enum reply_kind {
    REPLY_NONE,             // no reply begins here
    REPLY_PARTIAL,          // a reply may begin here, `length` bytes of it so far; more bytes decide
    REPLY_POSITION,         // a cursor position report, ESC [ row ; column R
    REPLY_MALFORMED,        // shaped as a position report but holding no position
    REPLY_KEYBOARD_FLAGS,   // the keyboard protocol's flags in force, ESC [ ? flags u
    REPLY_OWN_QUESTION,     // ESC [ 6 n, the position question itself: no terminal sends it
};

struct reply {
    reply_kind kind;
    int length;   // bytes of a whole reply
    int row;      // of a position report
    int column;
    // A report of row 1 and a column of 2 to 16 has the very bytes of a
    // modified F3 (CSI 1 ; m R), which only the question asked tells apart.
    bool key_shaped;
    int flags;   // of a flags reply
};

// The reply one of the reader's sequences is, if any; one with an ESC in
// front is that reply all the same (never REPLY_PARTIAL). CSI R and
// CSI m R are F3, no reply. This is the one reader of the position answer.
reply reply_of(const sequence &s);

// The reply an unfinished item may be the start of: a lone ESC or a CSI.
bool may_begin_reply(const sequence &s);

// Where the first reply, or the possible start of one at the end, stands in
// `bytes` (`count` when there is none), the reader in `state`; `found`
// describes it.
int find_reply(const unsigned char *bytes, int count, reader_state state, reply *found);

// What a position report is to the reader.
enum report_role {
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

report_role role_of_report(const reply &r, const position_question &question);
