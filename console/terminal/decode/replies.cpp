// Terminal replies found among the keys.
//
// A terminal writes each reply whole, but the user's keys may come right
// before it in the same read. The reader cuts whatever stands before a
// reply at the reply's ESC, so a reply is found wherever it stands and no
// byte of it reads as typing.
#include "console/terminal/decode/replies.h"

namespace {

// F3 and the position report share CSI R: bare or with one number (the
// modifier) it is F3, with a row and a column it is a report.
enum cursor_report_shape {
    SHAPE_NOT_R,
    SHAPE_F3,
    SHAPE_POSITION,
    SHAPE_MALFORMED,   // shaped as a position report but holding no position
};

cursor_report_shape shape_of_r(const sequence &s)
{
    if (s.kind != SEQ_CSI || s.final_byte != 'R') return SHAPE_NOT_R;
    bool numbers = s.marker == 0 && s.plain && !s.subfields && !s.malformed && s.intermediates == 0;
    for (int f = 0; numbers && f < s.field_count && f < SEQUENCE_FIELDS; ++f) {
        if (s.value[f][0] == ABSENT) numbers = false;
    }
    if (numbers && s.field_count <= 1) return SHAPE_F3;
    if (numbers && s.field_count == 2) return SHAPE_POSITION;
    return SHAPE_MALFORMED;
}

// The modifier parameters F3 can carry: 1 + Shift, Alt, Ctrl, Meta.
constexpr int F3_MODIFIER_FIRST = 2;
constexpr int F3_MODIFIER_LAST = 16;

}   // namespace

bool may_begin_reply(const sequence &s)
{
    return s.kind == SEQ_NEED_MORE && (s.begun == SEQ_BYTE || s.begun == SEQ_CSI);
}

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
    if (s.final_byte == 'n') {
        // The editor's own question coming back: a line that echoes.
        if (s.marker == 0 && s.plain && !s.subfields && !s.malformed && s.intermediates == 0 &&
            s.field_count == 1 && s.value[0][0] != ABSENT && sequence_number(s, 0) == 6) {
            r.kind = REPLY_OWN_QUESTION;
            r.length = length;
        }
        return r;
    }
    switch (shape_of_r(s)) {
    case SHAPE_POSITION:
        r.kind = REPLY_POSITION;
        r.row = sequence_number(s, 0);
        r.column = sequence_number(s, 1);
        r.key_shaped = r.row == 1 && r.column >= F3_MODIFIER_FIRST && r.column <= F3_MODIFIER_LAST;
        break;
    case SHAPE_MALFORMED: r.kind = REPLY_MALFORMED; break;
    case SHAPE_F3:
    case SHAPE_NOT_R: return r;
    }
    r.length = length;
    return r;
}

int find_reply(const unsigned char *bytes, int count, reader_state state, reply *found)
{
    *found = {};
    int at = 0;
    while (bytes != nullptr && at < count) {
        sequence s = read_sequence(state, bytes + at, count - at, false);
        if (s.kind == SEQ_NEED_MORE) {
            if (may_begin_reply(s)) {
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

report_role role_of_report(const reply &r, const position_question &question)
{
    if (r.kind != REPLY_POSITION) return question.open ? REPORT_REFUSED : REPORT_LATE;
    bool expected = question.open && r.row == question.row && r.column == question.column;
    if (!expected && r.key_shaped) return REPORT_KEY;
    if (r.row < 1 || r.row > question.height || r.column < 1 || r.column > question.width)
        return question.open ? REPORT_REFUSED : REPORT_LATE;
    return question.open ? REPORT_ANSWER : REPORT_LATE;
}
