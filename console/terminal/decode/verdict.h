// What one item of terminal input is to the editor: a key for the queue,
// the answer to the question asked, a late or refused answer, the flags
// answer, the editor's own question read back, or input held until the
// flags answer. The one rule, beside the dispatch; pure.
#pragma once

#include "console/terminal/decode/decode.h"

// What the conversation with the terminal stands at, as the verdict needs it.
struct verdict_context {
    decode_mode mode;
    position_question question;   // open while a position answer is awaited
    bool flags_open;      // the flags question is open
    bool flags_waiting;   // and its time has not run out
    bool input_full;      // no more bytes fit: nothing can be held
};

enum verdict_kind {
    VERDICT_NEED_MORE,     // nothing whole yet: the rest of a sequence may come
    VERDICT_HOLD,          // input waits for the flags answer; nothing taken
    VERDICT_FLAGS_AHEAD,   // the flags answer stands further on: the keys before it read as it says
    VERDICT_NO_FLAGS,      // no flags answer is coming; nothing taken
    VERDICT_KEY,           // `item.key` is a key press for the queue
    VERDICT_NOTHING,       // bytes that give no key: focus, mouse, a release, an unknown sequence
    VERDICT_ANSWER,        // the answer to the question asked
    VERDICT_REFUSED,       // an answer that cannot be right: the computed position stands
    VERDICT_LATE,          // a position report with no question open
    VERDICT_FLAGS,         // the flags answer, `found.flags`
    VERDICT_OWN_QUESTION,  // the editor's position question came back: the line echoes
};

struct item_verdict {
    verdict_kind kind;
    // The item taken (its length and the reader's state after it); for the
    // verdicts that take nothing, length 0.
    input_item item;
    reply found;
};

// The verdict on the first item of `bytes`, the reader in `state`, with
// `complete` as for next_input.
item_verdict judge_input(const unsigned char *bytes, int count, bool complete, reader_state state,
                         const verdict_context &context);
