#include "console/terminal/decode/decode.h"

#include "console/control_codes.h"
#include "console/terminal/decode/protocol_reports.h"
#include "console/terminal/decode/key_sequences.h"
#include "console/terminal/decode/record_sequences.h"

namespace {

// With every key a report or a record (Esc and every Alt chord included),
// no key sends a lone ESC, ESC ESC, or ESC and an introducer: such bytes are
// a sequence the wait cut off, or one that another cut short, and what may
// still come of it is no typing. The state that passes it over, if any.
reader_state rest_of_cut_sequence(const sequence &s)
{
    reader_state rest = READER_AT_ITEM;
    if ((s.kind == SEQ_BYTE || s.kind == SEQ_ESCAPED) && s.byte == ESC)
        rest = READER_AFTER_ESC;
    else if (s.kind != SEQ_INTRODUCER)
        return READER_AT_ITEM;
    else if (s.cut_by_esc && s.byte != ']')
        rest = READER_CUT_BY_ESC;
    else
        rest = s.byte == '[' ? READER_AFTER_CSI : s.byte == 'O' ? READER_IN_CONTROL : READER_IN_STRING;
    // Read inside a sequence that another cut short: that one's rest comes
    // after this one's.
    return s.after == READER_IN_CONTROL ? then_cut_rest(rest) : rest;
}

input_item item_of_sequence(const sequence &s, decode_mode mode)
{
    // A record counts wherever it comes; with an ESC in front it is no Alt
    // chord, and the legacy dialect reads that ESC as an Esc of its own.
    if (is_key_record(s) && !s.escaped) return record_item(s);
    input_item item;
    if (mode.protocol && protocol_item(s, &item)) return item;
    if (mode.protocol || mode.records) {
        reader_state rest = rest_of_cut_sequence(s);
        if (rest != READER_AT_ITEM) return ignored_item(s.length, rest);
    }
    return key_sequence_item(s);
}

}   // namespace

input_next next_input(const unsigned char *bytes, int count, bool complete, decode_mode mode,
                      reader_state state)
{
    input_next next = {};
    sequence s = read_sequence(state, bytes, count, complete);
    reply r = reply_of(s);
    if (r.kind != REPLY_NONE && s.escaped) {
        // An Esc typed just before the reply: that key, then the reply.
        next.item = key_item(key_from_byte(ESC), 1);
        next.item.after = state;
        return next;
    }
    if (r.kind != REPLY_NONE) {
        next.found = r;
        next.item = r.key_shaped ? key_sequence_item(s) : ignored_item(r.length);
        next.item.length = r.length;
        next.item.after = s.after;
        return next;
    }
    if (may_begin_reply(s)) {
        next.found.kind = REPLY_PARTIAL;
        next.found.length = s.pending;
    }
    next.item = item_of_sequence(s, mode);
    // A key read right after one that cut a sequence short leaves the rest
    // of that one to be passed over.
    if (next.item.kind != INPUT_NEED_MORE && next.item.after == READER_AT_ITEM) next.item.after = s.after;
    return next;
}
