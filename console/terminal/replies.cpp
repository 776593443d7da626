// Terminal replies found among the keys.
//
// A terminal writes each reply whole, but the user's keys may come right
// before it in the same read: an Esc just ahead of the reply's own ESC
// would otherwise read as Alt+Esc and let the rest of the reply through as
// typing. So replies are looked for first, anywhere in the input, and the
// key decoder only ever sees the bytes between them.
#include "console/terminal/replies.h"

#include "console/terminal/kitty_keys.h"

namespace {

constexpr unsigned char ESC = 0x1B;

// As long as the key decoder lets any sequence be; a longer one is no reply
// and the decoder drops it.
constexpr int MAX_REPLY_LENGTH = 64;
constexpr int NUMBER_LIMIT = 65535;   // numbers saturate: nothing meaningful is larger

bool is_parameter_or_intermediate(unsigned char c) { return c >= 0x20 && c <= 0x3F; }

// ESC [ ? digits u, its final byte at `end`: the keyboard protocol's flags.
// Any other CSI u is a key report, or nothing, for the decoders.
reply scan_flags_reply(const unsigned char *bytes, int end, reply r)
{
    if (bytes[2] != '?' || end == 3) return r;
    int flags = 0;
    for (int i = 3; i < end; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return r;
        flags = flags * 10 + (bytes[i] - '0');
        if (flags > NUMBER_LIMIT) flags = NUMBER_LIMIT;
    }
    r.kind = REPLY_KEYBOARD_FLAGS;
    r.length = end + 1;
    r.flags = flags;
    return r;
}

}   // namespace

reply scan_reply(const unsigned char *bytes, int count)
{
    reply r = {};
    if (bytes == nullptr || count <= 0 || bytes[0] != ESC) return r;
    if (count == 1) {
        r.kind = REPLY_PARTIAL;
        r.length = 1;
        return r;
    }
    if (bytes[1] != '[') return r;
    int end = 2;
    bool digits_only = true;
    while (end < count && end < MAX_REPLY_LENGTH && is_parameter_or_intermediate(bytes[end])) {
        // rxvt ends a key's number with $ (Shift+Insert is CSI 2 $).
        if (bytes[end] == '$' && digits_only && end > 2) return r;
        digits_only = digits_only && bytes[end] >= '0' && bytes[end] <= '9';
        ++end;
    }
    if (end >= MAX_REPLY_LENGTH) return r;
    if (end == count) {
        r.kind = REPLY_PARTIAL;
        r.length = count;
        return r;
    }
    if (bytes[end] == 'u') return scan_flags_reply(bytes, end, r);
    if (bytes[end] != 'R') return r;

    // Well formed is digits ; digits. No parameter, or one, is F3 (plain or
    // with an old-style modifier): a key, left to the decoder.
    int number[2] = {0, 0};
    int separators = 0;
    int digits = 0;
    bool well_formed = true;
    for (int i = 2; i < end && well_formed; ++i) {
        unsigned char c = bytes[i];
        if (c >= '0' && c <= '9') {
            int &n = number[separators];
            n = n * 10 + (c - '0');
            if (n > NUMBER_LIMIT) n = NUMBER_LIMIT;
            ++digits;
        } else if (c == ';' && separators == 0 && digits > 0) {
            separators = 1;
            digits = 0;
        } else {
            well_formed = false;
        }
    }
    if (well_formed && separators == 0) return r;
    r.length = end + 1;
    if (well_formed && digits > 0) {
        r.kind = REPLY_POSITION;
        r.row = number[0];
        r.column = number[1];
    } else {
        r.kind = REPLY_MALFORMED;
    }
    return r;
}

int find_reply(const unsigned char *bytes, int count, reply *found)
{
    for (int at = 0; bytes != nullptr && at < count; ++at) {
        if (bytes[at] != ESC) continue;
        reply r = scan_reply(bytes + at, count - at);
        if (r.kind != REPLY_NONE) {
            *found = r;
            return at;
        }
    }
    *found = {};
    return count > 0 ? count : 0;
}

input_next next_input(const unsigned char *bytes, int count, bool complete, bool protocol)
{
    input_item (*decode)(const unsigned char *, int, bool) = protocol ? decode_input_kitty : decode_input;
    input_next next = {};
    int at = find_reply(bytes, count, &next.found);
    bool whole = next.found.kind == REPLY_POSITION || next.found.kind == REPLY_MALFORMED ||
                 next.found.kind == REPLY_KEYBOARD_FLAGS;
    if (at == 0 && whole) {
        next.item.kind = next.found.kind == REPLY_POSITION ? INPUT_POSITION : INPUT_IGNORED;
        next.item.length = next.found.length;
        next.item.row = next.found.row;
        next.item.column = next.found.column;
        return next;
    }
    if (whole) {
        // The reply ends the keys before it as surely as a pause would.
        next.item = decode(bytes, at, true);
    } else if (next.found.kind == REPLY_PARTIAL && !complete) {
        next.item = decode(bytes, at, false);   // nothing yet when it starts the input
    } else {
        // No reply, or the start of one that never came whole: it is typing.
        next.item = decode(bytes, count, complete);
    }
    reply partial = next.found.kind == REPLY_PARTIAL ? next.found : reply{};
    next.found = {};
    if (next.item.kind == INPUT_NEED_MORE) next.found = partial;
    if (next.item.kind == INPUT_POSITION) {
        next.found.kind = REPLY_POSITION;
        next.found.length = next.item.length;
        next.found.row = next.item.row;
        next.found.column = next.item.column;
    }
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
