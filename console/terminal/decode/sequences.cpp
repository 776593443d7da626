// Terminal input cut into items. Sequences follow the common form of
// control sequences (parameter bytes 0x30-0x3F, intermediate bytes
// 0x20-0x2F, a final byte 0x40-0x7E), with the exceptions terminals send
// as keys: rxvt's final $ after a number, the Linux console's CSI [ and a
// letter, and the old mouse report's three raw bytes after CSI M.
#include "console/terminal/decode/sequences.h"

#include "console/control_codes.h"

namespace {

bool is_parameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }
// Bytes that may stand in a command string's text (UTF-8 included).
bool is_string_text(unsigned char c) { return c >= 0x20 && c != DEL; }

sequence make_sequence(sequence_kind kind, int length, reader_state after)
{
    sequence s = {};
    s.kind = kind;
    s.length = length;
    s.after = after;
    return s;
}

sequence need_more(sequence_kind begun, int pending, reader_state state)
{
    sequence s = make_sequence(SEQ_NEED_MORE, 0, state);
    s.begun = begun;
    s.pending = pending;
    return s;
}

// How far a CSI or SS3 being passed over goes from bytes[at]: to its final
// byte, or to a byte that cannot be in it, or to the end of the input (it
// goes on in the next read). An ESC there begins another sequence put
// inside it, after which its rest still follows.
int skip_control(const unsigned char *bytes, int count, int at, reader_state *after)
{
    *after = READER_AT_ITEM;
    for (; at < count; ++at) {
        if (is_final(bytes[at])) return at + 1;
        if (!is_parameter(bytes[at]) && !is_intermediate(bytes[at])) {
            if (bytes[at] == ESC) *after = READER_CUT_BY_ESC;
            return at;
        }
    }
    *after = READER_IN_CONTROL;
    return at;
}

// The same for a command string: to BEL or ESC backslash, or to a control
// byte (an ESC that begins the next item stays for it). An ESC at the end
// of the input may be the first half of the end: `*waits` says so.
int skip_string(const unsigned char *bytes, int count, int at, bool complete, reader_state *after, bool *waits)
{
    *after = READER_AT_ITEM;
    *waits = false;
    for (; at < count; ++at) {
        unsigned char c = bytes[at];
        if (c == BEL) return at + 1;
        if (c == ESC) {
            if (at + 1 < count) return bytes[at + 1] == '\\' ? at + 2 : at;
            if (complete) return at;
            *after = READER_IN_STRING;
            *waits = true;
            return at;
        }
        if (!is_string_text(c)) return at;
    }
    *after = READER_IN_STRING;
    return at;
}

// The raw bytes of an old mouse report still to come (`left` of them): 32
// and up; a control byte says the rest never came.
int skip_mouse(const unsigned char *bytes, int count, int left, reader_state *after)
{
    int at = 0;
    for (; at < count && at < left && bytes[at] >= 0x20; ++at) {
    }
    *after = at == left || at < count ? READER_AT_ITEM : static_cast<reader_state>(READER_IN_MOUSE_1 + (left - at) - 1);
    return at;
}

// A sequence that a byte at `at` cuts short: passed over, the byte left to
// begin the next item. Cut right after its introducer it is ESC and that
// byte, as when nothing follows in time. A terminal writes a reply or a
// key whole, so an ESC inside a sequence is another one put inside it: the
// rest that follows that one belongs to the sequence cut, and never types.
sequence cut_short(const unsigned char *bytes, int at, bool control)
{
    bool by_esc = control && bytes[at] == ESC;
    if (at > 2) return make_sequence(SEQ_PASSED_OVER, at, by_esc ? READER_CUT_BY_ESC : READER_AT_ITEM);
    sequence intro = make_sequence(SEQ_INTRODUCER, 2, READER_AT_ITEM);
    intro.byte = bytes[1];
    intro.cut_by_esc = by_esc;
    return intro;
}

// A sequence passed over from bytes[0] once `at` bytes of it are read.
sequence passed_over_control(const unsigned char *bytes, int count, int at)
{
    reader_state after;
    int end = skip_control(bytes, count, at, &after);
    return make_sequence(SEQ_PASSED_OVER, end, after);
}

void add_digit(sequence *s, int field, int sub, unsigned char c)
{
    if (field >= SEQUENCE_FIELDS || sub >= SEQUENCE_SUBFIELDS) return;
    long long &v = s->value[field][sub];
    v = (v == ABSENT ? 0 : v) * 10 + (c - '0');
    if (v > SEQUENCE_VALUE_LIMIT) v = SEQUENCE_VALUE_LIMIT;
}

// ESC [ or ESC O (`csi`) and what follows, from bytes[2].
sequence read_control(const unsigned char *bytes, int count, bool complete, bool csi)
{
    sequence s = make_sequence(csi ? SEQ_CSI : SEQ_SS3, 0, READER_AT_ITEM);
    for (auto &field : s.value)
        for (long long &v : field) v = ABSENT;
    s.plain = true;
    int at = 2;
    if (csi && at < count && bytes[at] == '[') {
        if (at + 1 >= count)
            return complete ? make_sequence(SEQ_PASSED_OVER, count, READER_IN_CONTROL)
                            : need_more(SEQ_LINUX_KEY, count, READER_AT_ITEM);
        if (!is_final(bytes[at + 1])) return make_sequence(SEQ_PASSED_OVER, at + 1, READER_AT_ITEM);
        s.kind = SEQ_LINUX_KEY;
        s.byte = bytes[at + 1];
        s.length = at + 2;
        return s;
    }
    int field = 0, sub = 0;
    bool digits_only = true;   // rxvt's $ ends a plain number
    for (; at < count; ++at) {
        if (at >= MAX_SEQUENCE_LENGTH) return passed_over_control(bytes, count, at);
        unsigned char c = bytes[at];
        if (is_parameter(c)) {
            if (s.intermediates > 0) s.malformed = true;
            if (s.field_count == 0) s.field_count = 1;
            if (c >= '0' && c <= '9') {
                add_digit(&s, field, sub, c);
            } else if (c == ';') {
                ++field;
                sub = 0;
                ++s.field_count;
                digits_only = false;
            } else if (c == ':') {
                ++sub;
                s.subfields = true;
                digits_only = false;
            } else {
                if (at == 2)
                    s.marker = c;
                else
                    s.plain = false;
                digits_only = false;
            }
            continue;
        }
        if (csi && c == '$' && digits_only && at > 2 && s.intermediates == 0) {
            s.final_byte = c;
            s.length = at + 1;
            return s;
        }
        if (is_intermediate(c)) {
            ++s.intermediates;
            continue;
        }
        if (!is_final(c)) return cut_short(bytes, at, true);   // by a byte that cannot be in it
        s.final_byte = c;
        s.length = at + 1;
        if (csi && c == 'M' && s.field_count == 0 && s.intermediates == 0) {
            // The old mouse report: three bytes of 32 and up. A control byte
            // (an ESC that begins the next item) says this is no such report.
            for (int k = 0; k < 3; ++k) {
                int b = s.length + k;
                if (b == count)
                    return complete
                               ? make_sequence(SEQ_PASSED_OVER, count, static_cast<reader_state>(READER_IN_MOUSE_1 + (2 - k)))
                               : need_more(SEQ_MOUSE, count, READER_AT_ITEM);
                if (bytes[b] < 0x20) return make_sequence(SEQ_PASSED_OVER, b, READER_AT_ITEM);
            }
            s.kind = SEQ_MOUSE;
            s.length += 3;
        }
        return s;
    }
    if (count >= MAX_SEQUENCE_LENGTH) return make_sequence(SEQ_PASSED_OVER, count, READER_IN_CONTROL);
    if (!complete) return need_more(s.kind, count, READER_AT_ITEM);
    if (count == 2) {
        sequence intro = make_sequence(SEQ_INTRODUCER, 2, READER_AT_ITEM);
        intro.byte = bytes[1];
        return intro;
    }
    return make_sequence(SEQ_PASSED_OVER, count, READER_IN_CONTROL);   // cut off by the wait: its rest is no typing
}

// ESC ] and its text, from bytes[2].
sequence read_string(const unsigned char *bytes, int count, bool complete)
{
    int end = count < MAX_SEQUENCE_LENGTH ? count : MAX_SEQUENCE_LENGTH;
    for (int at = 2; at < end; ++at) {
        unsigned char c = bytes[at];
        if (c == BEL) return make_sequence(SEQ_STRING, at + 1, READER_AT_ITEM);
        if (c == ESC) {
            if (at + 1 == count) return complete ? cut_short(bytes, at, false) : need_more(SEQ_STRING, count, READER_AT_ITEM);
            if (bytes[at + 1] == '\\') return make_sequence(SEQ_STRING, at + 2, READER_AT_ITEM);
            return cut_short(bytes, at, false);
        }
        if (!is_string_text(c)) return cut_short(bytes, at, false);
    }
    if (end == MAX_SEQUENCE_LENGTH) {
        reader_state after;
        bool waits;
        int stop = skip_string(bytes, count, end, complete, &after, &waits);
        return make_sequence(SEQ_PASSED_OVER, stop, after);
    }
    if (!complete) return need_more(SEQ_STRING, count, READER_AT_ITEM);
    if (count == 2) {
        sequence intro = make_sequence(SEQ_INTRODUCER, 2, READER_AT_ITEM);
        intro.byte = ']';
        return intro;
    }
    return make_sequence(SEQ_PASSED_OVER, count, READER_IN_STRING);
}

sequence read_escape(const unsigned char *bytes, int count, bool complete)
{
    if (count == 1) {
        if (!complete) return need_more(SEQ_BYTE, 1, READER_AT_ITEM);
        sequence s = make_sequence(SEQ_BYTE, 1, READER_AT_ITEM);
        s.byte = ESC;
        return s;
    }
    unsigned char second = bytes[1];
    if (second == '[' || second == 'O') return read_control(bytes, count, complete, second == '[');
    if (second == ']') return read_string(bytes, count, complete);
    if (second == ESC && (count > 2 || !complete)) {
        // Alt on a key that sends a sequence (rxvt): ESC ESC [ A.
        if (count == 2) return need_more(SEQ_BYTE, 2, READER_AT_ITEM);
        unsigned char third = bytes[2];
        if (third == '[' || third == 'O' || third == ']') {
            sequence inner = read_escape(bytes + 1, count - 1, complete);
            if (inner.kind != SEQ_NEED_MORE) inner.length += 1;
            inner.escaped = true;
            return inner;
        }
    }
    sequence s = make_sequence(SEQ_ESCAPED, 2, READER_AT_ITEM);
    s.byte = second;
    return s;
}

}   // namespace

reader_state then_cut_rest(reader_state state)
{
    // One level is followed: a cut inside a cut keeps only the innermost.
    if (state == READER_AT_ITEM || state == READER_CUT_BY_ESC || (state & READER_THEN_CUT_REST)) return state;
    return static_cast<reader_state>(state | READER_THEN_CUT_REST);
}

sequence read_sequence(reader_state state, const unsigned char *bytes, int count, bool complete)
{
    if (bytes == nullptr || count <= 0) return need_more(SEQ_NEED_MORE, 0, state);
    if (state & READER_THEN_CUT_REST) {
        auto inner = static_cast<reader_state>(state & ~READER_THEN_CUT_REST);
        sequence s = read_sequence(inner, bytes, count, complete);
        if (s.kind == SEQ_NEED_MORE)
            s.after = state;
        else if (s.kind != SEQ_PASSED_OVER)
            return read_sequence(READER_IN_CONTROL, bytes, count, complete);   // nothing of it was left
        else if (s.after == READER_AT_ITEM)
            s.after = READER_IN_CONTROL;
        else
            s.after = then_cut_rest(s.after);
        return s;
    }
    if (state == READER_CUT_BY_ESC) {
        sequence inner = read_sequence(READER_AT_ITEM, bytes, count, complete);
        if (inner.kind == SEQ_NEED_MORE)
            inner.after = state;
        else if (inner.after == READER_AT_ITEM)
            inner.after = READER_IN_CONTROL;
        else
            inner.after = then_cut_rest(inner.after);
        return inner;
    }
    if (state == READER_AFTER_ESC) {
        // The sequence's introducer came after its ESC was passed over.
        if (bytes[0] == '[') return make_sequence(SEQ_PASSED_OVER, 1, READER_AFTER_CSI);
        if (bytes[0] == 'O') return make_sequence(SEQ_PASSED_OVER, 1, READER_IN_CONTROL);
        if (bytes[0] == ']') return make_sequence(SEQ_PASSED_OVER, 1, READER_IN_STRING);
        state = READER_AT_ITEM;   // anything else is an item of its own
    }
    if (state != READER_AT_ITEM) {
        reader_state after;
        bool waits = false;
        // The old mouse report and the Linux console's keys go on past
        // the byte that ends other sequences.
        if (state == READER_AFTER_CSI && bytes[0] == 'M') return make_sequence(SEQ_PASSED_OVER, 1, READER_IN_MOUSE_3);
        if (state == READER_AFTER_CSI && bytes[0] == '[') return make_sequence(SEQ_PASSED_OVER, 1, READER_IN_CONTROL);
        int end;
        if (state == READER_IN_CONTROL || state == READER_AFTER_CSI)
            end = skip_control(bytes, count, 0, &after);
        else if (state == READER_IN_STRING)
            end = skip_string(bytes, count, 0, complete, &after, &waits);
        else
            end = skip_mouse(bytes, count, state - READER_IN_MOUSE_1 + 1, &after);
        if (end > 0) return make_sequence(SEQ_PASSED_OVER, end, after);
        if (after == READER_CUT_BY_ESC) return read_sequence(after, bytes, count, complete);
        if (waits) return need_more(SEQ_BYTE, 1, state);
        // Nothing of it is left: what follows is an item of its own.
    }
    if (bytes[0] != ESC) {
        sequence s = make_sequence(SEQ_BYTE, 1, READER_AT_ITEM);
        s.byte = bytes[0];
        return s;
    }
    return read_escape(bytes, count, complete);
}

int sequence_number(const sequence &s, int index)
{
    if (index >= s.field_count || index >= SEQUENCE_FIELDS) return 0;
    long long v = s.value[index][0];
    return v == ABSENT ? 0 : v > SEQUENCE_NUMBER_MAX ? SEQUENCE_NUMBER_MAX : static_cast<int>(v);
}
