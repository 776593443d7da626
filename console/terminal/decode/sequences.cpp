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

sequence item(sequence_kind kind, int length, skip_state after)
{
    sequence s = {};
    s.kind = kind;
    s.length = length;
    s.after = after;
    return s;
}

sequence need_more(sequence_kind begun, int pending, skip_state state)
{
    sequence s = item(SEQ_NEED_MORE, 0, state);
    s.begun = begun;
    s.pending = pending;
    return s;
}

// How far a CSI or SS3 being passed over goes from bytes[at]: to its final
// byte, or to a byte that cannot be in it, or to the end of the input (it
// goes on in the next read).
int skip_control(const unsigned char *bytes, int count, int at, skip_state *after)
{
    *after = SKIP_NONE;
    for (; at < count; ++at) {
        if (is_final(bytes[at])) return at + 1;
        if (!is_parameter(bytes[at]) && !is_intermediate(bytes[at])) return at;
    }
    *after = SKIP_CONTROL;
    return at;
}

// The same for a command string: to BEL or ESC backslash, or to a control
// byte (an ESC that begins the next item stays for it). An ESC at the end
// of the input may be the first half of the end: `*waits` says so.
int skip_string(const unsigned char *bytes, int count, int at, bool complete, skip_state *after, bool *waits)
{
    *after = SKIP_NONE;
    *waits = false;
    for (; at < count; ++at) {
        unsigned char c = bytes[at];
        if (c == BEL) return at + 1;
        if (c == ESC) {
            if (at + 1 < count) return bytes[at + 1] == '\\' ? at + 2 : at;
            if (complete) return at;
            *after = SKIP_STRING;
            *waits = true;
            return at;
        }
        if (!is_string_text(c)) return at;
    }
    *after = SKIP_STRING;
    return at;
}

// The raw bytes of an old mouse report still to come (`left` of them): 32
// and up; a control byte says the rest never came.
int skip_mouse(const unsigned char *bytes, int count, int left, skip_state *after)
{
    int at = 0;
    for (; at < count && at < left && bytes[at] >= 0x20; ++at) {
    }
    *after = at == left || at < count ? SKIP_NONE : static_cast<skip_state>(SKIP_MOUSE_1 + (left - at) - 1);
    return at;
}

// A sequence that a byte at `at` cuts short: passed over, the byte left to
// begin the next item. Cut right after its introducer it is ESC and that
// byte, as when nothing follows in time.
sequence cut(const unsigned char *bytes, int at)
{
    if (at > 2) return item(SEQ_PASSED_OVER, at, SKIP_NONE);
    sequence intro = item(SEQ_INTRODUCER, 2, SKIP_NONE);
    intro.byte = bytes[1];
    return intro;
}

// A sequence passed over from bytes[0] once `at` bytes of it are read.
sequence passed_over_control(const unsigned char *bytes, int count, int at)
{
    skip_state after;
    int end = skip_control(bytes, count, at, &after);
    return item(SEQ_PASSED_OVER, end, after);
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
    sequence s = item(csi ? SEQ_CSI : SEQ_SS3, 0, SKIP_NONE);
    for (auto &field : s.value)
        for (long long &v : field) v = ABSENT;
    s.plain = true;
    int at = 2;
    if (csi && at < count && bytes[at] == '[') {
        if (at + 1 >= count)
            return complete ? item(SEQ_PASSED_OVER, count, SKIP_CONTROL)
                            : need_more(SEQ_LINUX_KEY, count, SKIP_NONE);
        if (!is_final(bytes[at + 1])) return item(SEQ_PASSED_OVER, at + 1, SKIP_NONE);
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
        if (!is_final(c)) return cut(bytes, at);   // by a byte that cannot be in it
        s.final_byte = c;
        s.length = at + 1;
        if (csi && c == 'M' && s.field_count == 0 && s.intermediates == 0) {
            // The old mouse report: three bytes of 32 and up. A control byte
            // (an ESC that begins the next item) says this is no such report.
            for (int k = 0; k < 3; ++k) {
                int b = s.length + k;
                if (b == count)
                    return complete
                               ? item(SEQ_PASSED_OVER, count, static_cast<skip_state>(SKIP_MOUSE_1 + (2 - k)))
                               : need_more(SEQ_MOUSE, count, SKIP_NONE);
                if (bytes[b] < 0x20) return item(SEQ_PASSED_OVER, b, SKIP_NONE);
            }
            s.kind = SEQ_MOUSE;
            s.length += 3;
        }
        return s;
    }
    if (count >= MAX_SEQUENCE_LENGTH) return item(SEQ_PASSED_OVER, count, SKIP_CONTROL);
    if (!complete) return need_more(s.kind, count, SKIP_NONE);
    if (count == 2) {
        sequence intro = item(SEQ_INTRODUCER, 2, SKIP_NONE);
        intro.byte = bytes[1];
        return intro;
    }
    return item(SEQ_PASSED_OVER, count, SKIP_CONTROL);   // cut off by the wait: its rest is no typing
}

// ESC ] and its text, from bytes[2].
sequence read_string(const unsigned char *bytes, int count, bool complete)
{
    int end = count < MAX_SEQUENCE_LENGTH ? count : MAX_SEQUENCE_LENGTH;
    for (int at = 2; at < end; ++at) {
        unsigned char c = bytes[at];
        if (c == BEL) return item(SEQ_STRING, at + 1, SKIP_NONE);
        if (c == ESC) {
            if (at + 1 == count) return complete ? cut(bytes, at) : need_more(SEQ_STRING, count, SKIP_NONE);
            if (bytes[at + 1] == '\\') return item(SEQ_STRING, at + 2, SKIP_NONE);
            return cut(bytes, at);
        }
        if (!is_string_text(c)) return cut(bytes, at);
    }
    if (end == MAX_SEQUENCE_LENGTH) {
        skip_state after;
        bool waits;
        int stop = skip_string(bytes, count, end, complete, &after, &waits);
        return item(SEQ_PASSED_OVER, stop, after);
    }
    if (!complete) return need_more(SEQ_STRING, count, SKIP_NONE);
    if (count == 2) {
        sequence intro = item(SEQ_INTRODUCER, 2, SKIP_NONE);
        intro.byte = ']';
        return intro;
    }
    return item(SEQ_PASSED_OVER, count, SKIP_STRING);
}

sequence read_escape(const unsigned char *bytes, int count, bool complete)
{
    if (count == 1) {
        if (!complete) return need_more(SEQ_BYTE, 1, SKIP_NONE);
        sequence s = item(SEQ_BYTE, 1, SKIP_NONE);
        s.byte = ESC;
        return s;
    }
    unsigned char second = bytes[1];
    if (second == '[' || second == 'O') return read_control(bytes, count, complete, second == '[');
    if (second == ']') return read_string(bytes, count, complete);
    if (second == ESC && (count > 2 || !complete)) {
        // Alt on a key that sends a sequence (rxvt): ESC ESC [ A.
        if (count == 2) return need_more(SEQ_BYTE, 2, SKIP_NONE);
        unsigned char third = bytes[2];
        if (third == '[' || third == 'O' || third == ']') {
            sequence inner = read_escape(bytes + 1, count - 1, complete);
            if (inner.kind != SEQ_NEED_MORE) inner.length += 1;
            inner.escaped = true;
            return inner;
        }
    }
    sequence s = item(SEQ_ESCAPED, 2, SKIP_NONE);
    s.byte = second;
    return s;
}

}   // namespace

sequence read_sequence(skip_state state, const unsigned char *bytes, int count, bool complete)
{
    if (bytes == nullptr || count <= 0) return need_more(SEQ_NEED_MORE, 0, state);
    if (state == SKIP_ESCAPE) {
        // The sequence's introducer came after its ESC was passed over.
        if (bytes[0] == '[') return item(SEQ_PASSED_OVER, 1, SKIP_CSI_START);
        if (bytes[0] == 'O') return item(SEQ_PASSED_OVER, 1, SKIP_CONTROL);
        if (bytes[0] == ']') return item(SEQ_PASSED_OVER, 1, SKIP_STRING);
        state = SKIP_NONE;   // anything else is an item of its own
    }
    if (state != SKIP_NONE) {
        skip_state after;
        bool waits = false;
        // The old mouse report and the Linux console's keys go on past
        // the byte that ends other sequences.
        if (state == SKIP_CSI_START && bytes[0] == 'M') return item(SEQ_PASSED_OVER, 1, SKIP_MOUSE_3);
        if (state == SKIP_CSI_START && bytes[0] == '[') return item(SEQ_PASSED_OVER, 1, SKIP_CONTROL);
        int end;
        if (state == SKIP_CONTROL || state == SKIP_CSI_START)
            end = skip_control(bytes, count, 0, &after);
        else if (state == SKIP_STRING)
            end = skip_string(bytes, count, 0, complete, &after, &waits);
        else
            end = skip_mouse(bytes, count, state - SKIP_MOUSE_1 + 1, &after);
        if (end > 0) return item(SEQ_PASSED_OVER, end, after);
        if (waits) return need_more(SEQ_BYTE, 1, state);
        // Nothing of it is left: what follows is an item of its own.
    }
    if (bytes[0] != ESC) {
        sequence s = item(SEQ_BYTE, 1, SKIP_NONE);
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

r_form cursor_report_form(const sequence &s)
{
    if (s.kind != SEQ_CSI || s.final_byte != 'R') return R_NONE;
    bool numbers = s.marker == 0 && s.plain && !s.subfields && !s.malformed && s.intermediates == 0;
    for (int f = 0; numbers && f < s.field_count && f < SEQUENCE_FIELDS; ++f) {
        if (s.value[f][0] == ABSENT) numbers = false;
    }
    if (numbers && s.field_count <= 1) return R_KEY;
    if (numbers && s.field_count == 2) return R_POSITION;
    return R_MALFORMED;
}
