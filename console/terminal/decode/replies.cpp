// Terminal replies found among the keys.
//
// A terminal writes each reply whole, but the user's keys may come right
// before it in the same read. The reader cuts whatever stands before a
// reply at the reply's ESC (an unfinished sequence cannot hold an ESC), so
// a reply is found wherever it stands and no byte of it reads as typing.
#include "console/terminal/decode/replies.h"

#include "console/control_codes.h"
#include "console/terminal/decode/kitty_keys.h"

namespace {

// The reply an unescaped item may be the start of: a lone ESC or a CSI.
bool may_be_reply(const sequence &s)
{
    return s.kind == SEQ_NEED_MORE && (s.begun == SEQ_BYTE || s.begun == SEQ_CSI);
}

}   // namespace

reply reply_of(const sequence &s)
{
    reply r = {};
    if (s.kind != SEQ_CSI) return r;
    int length = s.escaped ? s.length - 1 : s.length;
    if (s.final_byte == 'u') {
        // ESC [ ? digits u: the keyboard protocol's flags. Any other CSI u is
        // a key report, or nothing, for the decoders.
        if (s.marker == '?' && s.plain && !s.subfields && !s.malformed && s.intermediates == 0 &&
            s.field_count == 1 && s.value[0][0] != ABSENT) {
            r.kind = REPLY_KEYBOARD_FLAGS;
            r.length = length;
            r.flags = sequence_number(s, 0);
        }
        return r;
    }
    switch (cursor_report_form(s)) {
    case R_POSITION:
        r.kind = REPLY_POSITION;
        r.row = sequence_number(s, 0);
        r.column = sequence_number(s, 1);
        break;
    case R_MALFORMED: r.kind = REPLY_MALFORMED; break;
    case R_KEY:
    case R_NONE: return r;
    }
    r.length = length;
    return r;
}

int find_reply(const unsigned char *bytes, int count, skip_state state, reply *found)
{
    *found = {};
    int at = 0;
    while (bytes != nullptr && at < count) {
        sequence s = read_sequence(state, bytes + at, count - at, false);
        if (s.kind == SEQ_NEED_MORE) {
            if (may_be_reply(s)) {
                found->kind = REPLY_PARTIAL;
                found->length = s.pending;
                return s.escaped ? at + 1 : at;
            }
            break;
        }
        reply r = reply_of(s);
        if (r.kind != REPLY_NONE) {
            *found = r;
            return s.escaped ? at + 1 : at;
        }
        at += s.length;
        state = s.after;
    }
    return count > 0 ? count : 0;
}

input_next next_input(const unsigned char *bytes, int count, bool complete, bool protocol, skip_state state)
{
    input_next next = {};
    sequence s = read_sequence(state, bytes, count, complete);
    reply r = reply_of(s);
    if (r.kind != REPLY_NONE && s.escaped) {
        // An Esc typed just before the reply: that key, then the reply.
        next.item.kind = INPUT_KEY;
        next.item.length = 1;
        next.item.key = key_from_byte(ESC);
        return next;
    }
    if (r.kind != REPLY_NONE) {
        next.found = r;
        next.item.kind = r.kind == REPLY_POSITION ? INPUT_POSITION : INPUT_IGNORED;
        next.item.length = r.length;
        next.item.row = r.row;
        next.item.column = r.column;
        next.item.after = s.after;
        return next;
    }
    if (may_be_reply(s)) {
        next.found.kind = REPLY_PARTIAL;
        next.found.length = s.pending;
    }
    next.item = protocol ? kitty_item(s) : legacy_item(s);
    return next;
}

report_use use_report(const reply &r, const position_question &question, key_event *key)
{
    if (r.kind != REPLY_POSITION) return question.open ? REPORT_REFUSED : REPORT_LATE;
    bool expected = question.open && r.row == question.row && r.column == question.column;
    if (!expected && report_as_key(r.row, r.column, key)) return REPORT_KEY;
    if (r.row < 1 || r.row > question.height || r.column < 1 || r.column > question.width)
        return question.open ? REPORT_REFUSED : REPORT_LATE;
    return question.open ? REPORT_ANSWER : REPORT_LATE;
}
