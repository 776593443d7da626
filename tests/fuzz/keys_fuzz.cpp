// Fuzzes the key decoder with whatever a terminal (or a user pasting
// garbage) could send. Every decode runs on a heap copy of exactly the
// bytes it is given, so a read past them is an AddressSanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/control_codes.h"
#include "console/terminal/decode/decode.h"
#include "console/terminal/decode/record_sequences.h"
#include "console/terminal/decode/sequences.h"
#include "console/terminal/decode/verdict.h"

namespace {

constexpr int MAX_ITEMS = 4096;

[[noreturn]] void fail(const char *what, int at, int count)
{
    fprintf(stderr, "next_input: %s (at byte %d of %d)\n", what, at, count);
    abort();
}

// The modes a terminal may be in: legacy keys, records seen, the protocol on.
decode_mode mode_of(unsigned bits) { return {(bits & 1) != 0, (bits & 2) != 0}; }

bool strict(decode_mode mode) { return mode.protocol || mode.records; }

input_next next_exact(const unsigned char *bytes, int count, bool complete, decode_mode mode, reader_state state)
{
    auto *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(count)));
    memcpy(copy, bytes, static_cast<size_t>(count));
    input_next next = next_input(copy, count, complete, mode, state);
    free(copy);
    return next;
}

// What the editor makes of the first item, as while it waits for a key
// (the flags question settled), or with `question` open.
item_verdict judge_exact(const unsigned char *bytes, int count, bool complete, decode_mode mode,
                         reader_state state, const position_question &question = {})
{
    auto *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(count)));
    memcpy(copy, bytes, static_cast<size_t>(count));
    verdict_context context = {};
    context.mode = mode;
    context.question = question;
    item_verdict v = judge_input(copy, count, complete, state, context);
    free(copy);
    return v;
}

input_item decode_exact(const unsigned char *bytes, int count, bool complete, reader_state state)
{
    return next_exact(bytes, count, complete, decode_mode{}, state).item;
}

void check_item(const input_item &item, int at, int count, bool complete)
{
    int left = count - at;
    if (item.kind == INPUT_NEED_MORE) {
        if (complete) fail("asked for more of a complete input", at, count);
        if (item.length != 0) fail("took bytes while asking for more", at, count);
        return;
    }
    if (item.length < 1) fail("took no byte", at, count);
    if (item.length > left) fail("took more bytes than it was given", at, count);
    if (item.kind == INPUT_KEY) {
        if (item.key.key >= KEY_COUNT) fail("gave a key outside the table", at, count);
        key_codes codes = lookup_key(item.key);
        if (codes.count < 0 || codes.count > 2) fail("key maps to a bad number of codes", at, count);
        if (codes.count == 2 && codes.code[0] != 0) fail("two codes without the leading 0", at, count);
    }
}

// Decodes the whole input the way the screen does: while more may come,
// and an item that waits for more once the short wait has passed. Gives
// where each item ends.
// The reader's state after each item is kept in `states`.
int split(const unsigned char *bytes, int count, int *ends, reader_state *states)
{
    int n = 0, at = 0;
    reader_state state = READER_AT_ITEM;
    while (at < count && n < MAX_ITEMS) {
        input_item item = decode_exact(bytes + at, count - at, false, state);
        check_item(item, at, count, false);
        if (item.kind == INPUT_NEED_MORE) {
            item = decode_exact(bytes + at, count - at, true, state);
            check_item(item, at, count, true);
        }
        at += item.length;
        state = item.after;
        states[n] = state;
        ends[n++] = at;
    }
    return n;
}

// The keys with a position report put in at `place`, in an exactly sized
// heap buffer the caller frees.
struct spliced {
    unsigned char *bytes;
    int total;
    int report_length;
};

// The keys with `length` bytes put in at `place`, in an exactly sized heap
// buffer the caller frees.
unsigned char *splice(const unsigned char *keys, int count, int place, const char *insert, int length)
{
    auto *mixed = static_cast<unsigned char *>(malloc(static_cast<size_t>(count + length)));
    memcpy(mixed, keys, static_cast<size_t>(place));
    memcpy(mixed + place, insert, static_cast<size_t>(length));
    memcpy(mixed + place + length, keys + place, static_cast<size_t>(count - place));
    return mixed;
}

spliced splice_report(const unsigned char *keys, int count, int place, int row, int column)
{
    char report[32];
    int report_length = snprintf(report, sizeof report, "\033[%d;%dR", row, column);
    return {splice(keys, count, place, report, report_length), count + report_length, report_length};
}

// A position report placed between two items of key input (also after one
// taken whole once the wait has passed, like a lone Esc) is seen as that
// report, at that place, and the keys before it decode as before.
void check_report_between_items(const unsigned char *keys, int count, const int *ends,
                                const reader_state *states, int items, unsigned choice)
{
    int boundary = static_cast<int>(choice % static_cast<unsigned>(items + 1));
    int place = boundary == 0 ? 0 : ends[boundary - 1];
    int row = 1 + static_cast<int>((choice >> 8) % 999);
    int column = 1 + static_cast<int>((choice >> 18) % 999);

    spliced sp = splice_report(keys, count, place, row, column);
    unsigned char *mixed = sp.bytes;
    int total = sp.total;
    int report_length = sp.report_length;

    int at = 0;
    reader_state state = READER_AT_ITEM;
    for (int i = 0; i < boundary; i++) {
        input_item item = decode_exact(mixed + at, total - at, false, state);
        if (item.kind == INPUT_NEED_MORE || at + item.length != ends[i])
            fail("a report after a key changed how the key decodes", at, total);
        at += item.length;
        state = item.after;
    }
    // A report's ESC ends any sequence being passed over.
    input_next next = next_exact(mixed + at, total - at, false, decode_mode{},
                                 boundary > 0 ? states[boundary - 1] : READER_AT_ITEM);
    if (next.found.kind != REPLY_POSITION || next.item.length != report_length || next.found.row != row ||
        next.found.column != column)
        fail("a position report between keys was not found there", at, total);
    free(mixed);
}

// Cuts the input into the reader's scanner's items, an item that waits for
// more taken whole once the wait has passed. Gives where each item ends.
int scanned_ends(const unsigned char *keys, int count, decode_mode protocol, int *ends)
{
    int items = 0;
    reader_state state = READER_AT_ITEM;
    for (int at = 0; at < count && items < MAX_ITEMS;) {
        input_next next = next_exact(keys + at, count - at, false, protocol, state);
        if (next.item.kind == INPUT_NEED_MORE)
            next = next_exact(keys + at, count - at, true, protocol, state);
        if (next.item.kind == INPUT_NEED_MORE || next.item.length < 1 || next.item.length > count - at)
            fail("the reader's scanner took no byte or too many", at, count);
        at += next.item.length;
        state = next.item.after;
        ends[items++] = at;
    }
    return items;
}

// Takes the items before `boundary` out of `mixed`, each of which must end
// where it did without what was put in (`what` says otherwise). Gives where
// the next item begins, and the reader's state there.
int take_scanned(const unsigned char *mixed, int total, int boundary, const int *ends, decode_mode protocol,
                 reader_state *state, const char *what)
{
    int at = 0;
    *state = READER_AT_ITEM;
    for (int i = 0; i < boundary; i++) {
        input_next next = next_exact(mixed + at, total - at, false, protocol, *state);
        if (next.item.kind == INPUT_NEED_MORE || at + next.item.length != ends[i]) fail(what, at, total);
        at += next.item.length;
        *state = next.item.after;
    }
    return at;
}

// The same through the reader's scanner, which parses replies apart from
// keys: the report at a place between items is found there as a reply (or,
// with the very bytes of a modified F3, as what the decoder makes of them),
// and the items before it are taken as they were without it.
void check_reply_between_items(const unsigned char *keys, int count, unsigned choice)
{
    decode_mode protocol = mode_of(choice >> 30);
    static int ends[MAX_ITEMS];
    int items = scanned_ends(keys, count, protocol, ends);
    if (items > 0) count = ends[items - 1];
    int boundary = static_cast<int>(choice % static_cast<unsigned>(items + 1));
    int place = boundary == 0 ? 0 : ends[boundary - 1];
    int row = 1 + static_cast<int>((choice >> 8) % 999);
    int column = 1 + static_cast<int>((choice >> 18) % 999);
    if (choice & 0x20000000) row = 1;   // often the rows that look like F3
    if (choice & 0x10000000) column = 2 + static_cast<int>((choice >> 18) % 15);

    spliced sp = splice_report(keys, count, place, row, column);
    unsigned char *mixed = sp.bytes;
    int total = sp.total;
    int report_length = sp.report_length;

    reader_state state;
    int at = take_scanned(mixed, total, boundary, ends, protocol, &state,
                          "a reply after a key changed how the reader's scanner takes the key");
    input_next next = next_exact(mixed + at, total - at, false, protocol, state);
    bool as_reply = next.found.kind == REPLY_POSITION && next.found.length == report_length &&
                    next.item.length == report_length && next.found.row == row && next.found.column == column;
    bool f3_bytes = row == 1 && column >= 2 && column <= 16;
    if (!as_reply || next.found.key_shaped != f3_bytes || (f3_bytes && next.item.kind != INPUT_KEY))
        fail("a position report between keys was not found there as a reply", at, total);
    // Asked for, it is the answer, whole; not asked for, it is late, unless
    // it has a modified F3's bytes.
    position_question asked = {true, column, row, column, row};
    item_verdict answer = judge_exact(mixed + at, total - at, false, protocol, state, asked);
    if (answer.kind != VERDICT_ANSWER || answer.item.length != report_length)
        fail("the answer to the question asked was not taken as the answer", at, total);
    item_verdict unasked = judge_exact(mixed + at, total - at, false, protocol, state);
    if (unasked.kind != (f3_bytes ? VERDICT_KEY : VERDICT_LATE) || unasked.item.length != report_length)
        fail("a position report with no question open was taken for other than it is", at, total);
    free(mixed);
}

// Reads of the input: each ends at `end`, and with `gap` the wait for the
// rest of a sequence runs out after it (otherwise the next read comes in
// time, whatever woke the wait meanwhile).
struct stream_read {
    int end;
    bool gap;
};

struct stream_out {
    std::string codes;
    std::vector<int> typed_digits;   // where each digit typed as a byte of its own stood
    std::vector<int> key_starts;     // where each key that gives codes began
};

// The input taken as the terminal's input side takes it: whole items as
// they come, and once the wait has run out, what waits.
stream_out read_stream(const unsigned char *bytes, const stream_read *reads, int read_count, decode_mode protocol)
{
    stream_out out;
    int start = 0, have = 0;
    reader_state state = READER_AT_ITEM;
    auto take = [&](bool complete) {
        if (start == have) return false;
        item_verdict next = judge_exact(bytes + start, have - start, complete, protocol, state);
        if (next.kind == VERDICT_NEED_MORE) return false;
        if (next.item.length < 1 || next.item.length > have - start)
            fail("the reader took no byte or too many", start, have);
        key_codes codes = next.kind == VERDICT_KEY ? lookup_key(next.item.key) : key_codes{};
        for (int i = 0; i < codes.count; i++) out.codes += static_cast<char>(codes.code[i]);
        if (codes.count > 0) out.key_starts.push_back(start);
        if (next.item.length == 1 && codes.count == 1 && codes.code[0] >= '0' && codes.code[0] <= '9')
            out.typed_digits.push_back(start);
        start += next.item.length;
        state = next.item.after;
        return true;
    };
    for (int r = 0; r < read_count; r++) {
        have = reads[r].end;
        while (take(false)) {
        }
        if (reads[r].gap && take(true)) {
            while (take(false)) {
            }
        }
    }
    return out;
}

// Marks the bytes that only a sequence can hold: what follows ESC and its
// introducer (and all of what is left of a sequence passed over), as the
// input read whole has them; the items an ESC in front leaves to
// themselves are marked when they are read.
void mark_sequence_bytes(const unsigned char *bytes, int count, decode_mode protocol, std::vector<char> *inside)
{
    inside->assign(static_cast<size_t>(count), 0);
    reader_state state = READER_AT_ITEM;
    for (int at = 0; at < count;) {
        input_next next = next_exact(bytes + at, count - at, true, protocol, state);
        sequence seq = read_sequence(state, bytes + at, count - at, true);
        int length = next.item.length > 0 ? next.item.length : 1;
        if (length == seq.length) {
            int from = -1;
            if (state != READER_AT_ITEM && seq.kind == SEQ_PASSED_OVER && bytes[at] != ESC)
                from = at;
            else if (seq.kind == SEQ_CSI || seq.kind == SEQ_SS3 || seq.kind == SEQ_STRING ||
                     seq.kind == SEQ_LINUX_KEY || seq.kind == SEQ_MOUSE || seq.kind == SEQ_PASSED_OVER)
                from = at + (seq.escaped ? 3 : 2);
            for (int i = from < 0 ? at + length : from; i < at + length; i++)
                (*inside)[static_cast<size_t>(i)] = 1;
        }
        at += length;
        state = next.item.after;
    }
}

// Cut into reads anywhere, input reads as it does whole as long as every
// read comes in time (wake-ups of the wait change nothing); and where the
// wait runs out between two reads, no digit comes from a byte that only a
// sequence can hold. The exceptions are the forms that are keys when
// nothing follows in time: ESC alone and ESC ESC (Esc, Alt+Esc), ESC O and
// ESC ] (Alt+O, Alt+]), and ESC [ (Alt+[) unless the protocol is on.
void check_reads(const unsigned char *bytes, int count, const uint8_t *cuts, int cut_count, decode_mode protocol)
{
    if (count == 0) return;
    stream_read whole = {count, true};
    stream_out expected = read_stream(bytes, &whole, 1, protocol);

    stream_read reads[9];
    int n = 0;
    int last = 0;
    for (int i = 0; i < cut_count && n < 8; i++) {
        int end = last + 1 + cuts[i] % 16;
        if (end >= count) break;
        reads[n++] = {end, false};
        last = end;
    }
    reads[n++] = {count, true};
    stream_out split = read_stream(bytes, reads, n, protocol);
    if (split.codes != expected.codes) fail("input cut into reads read otherwise than whole", 0, count);

    std::vector<char> inside;
    mark_sequence_bytes(bytes, count, protocol, &inside);
    for (int g = 0; g + 1 < n; g++) {
        int p = reads[g].end;
        unsigned char before = bytes[p - 1];
        bool keys_alone = before == ESC || (p >= 2 && bytes[p - 2] == ESC &&
                                            (before == 'O' || before == ']' || (before == '[' && !strict(protocol))));
        if (keys_alone) continue;
        reads[g].gap = true;
        stream_out gapped = read_stream(bytes, reads, n, protocol);
        reads[g].gap = false;
        for (int at : gapped.typed_digits) {
            if (inside[static_cast<size_t>(at)])
                fail("a digit came from inside a sequence cut by the wait", at, count);
        }
    }
}

// Built from the input: a sequence over the length limit, with the same
// bytes as its parameters, cut into reads, reads as nothing at all.
void check_overlong(const unsigned char *bytes, int count, unsigned choice)
{
    std::string body;
    for (int i = 0; i < count; i++) {
        unsigned char c = bytes[i];
        if (c >= 0x30 && c <= 0x3F) body += static_cast<char>(c);
    }
    while (body.size() <= static_cast<size_t>(MAX_SEQUENCE_LENGTH)) body += "9;";
    bool osc = choice & 1;
    std::string seq = (osc ? "\033]" : "\033[") + body + (osc ? "\x07" : "u");
    const int total = static_cast<int>(seq.size());
    stream_read reads[4];
    int n = 0;
    // From the third byte on: ESC and ESC [ alone are keys when nothing follows.
    for (int end = 3 + static_cast<int>((choice >> 1) % 80); end < total && n < 3;
         end += 1 + static_cast<int>((choice >> 8) % 120))
        reads[n++] = {end, ((choice >> (16 + n)) & 1) != 0};
    reads[n++] = {total, true};
    auto *copy = static_cast<unsigned char *>(malloc(seq.size()));
    memcpy(copy, seq.data(), seq.size());
    for (unsigned bits : {0u, 1u, 2u}) {
        if (!read_stream(copy, reads, n, mode_of(bits)).codes.empty())
            fail("an overlong sequence leaked keys", 0, total);
    }
    free(copy);
}

// A console key record made from `choice`: sound or not (a surrogate, a
// field over its range, a field too many, a missing field).
std::string make_record(unsigned choice)
{
    static const long long CHARACTERS[] = {'a', 'Q', '1', 0, 27, 0xE9, 0x416, 0xD83D, 0xDE00, 0x10000};
    long long vk = (choice >> 4) % 0x120;
    long long character = CHARACTERS[(choice >> 13) % 10];
    long long down = (choice >> 17) % 3;
    long long state = ((choice >> 19) & 0x1FF) | ((choice & 0x8) ? 0xFFFFFF00LL : 0);
    char text[96];
    int n = snprintf(text, sizeof text, "\033[%lld;%u;%lld;%lld;%lld", vk, (choice >> 9) & 0x7F, character,
                     down, state);
    switch ((choice >> 28) & 3) {
    case 0: n += snprintf(text + n, sizeof text - static_cast<size_t>(n), ";1_"); break;
    case 1: n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "_"); break;
    case 2: n += snprintf(text + n, sizeof text - static_cast<size_t>(n), ";1;7_"); break;
    default: n += snprintf(text + n, sizeof text - static_cast<size_t>(n), ";%u_", choice & 0x1FFFF); break;
    }
    return std::string(text, static_cast<size_t>(n));
}

// A record put between two items of the input is found there as one item,
// a key or nothing, and the items before it are taken as without it.
void check_record_between_items(const unsigned char *keys, int count, unsigned choice)
{
    decode_mode protocol = mode_of(choice >> 30);
    static int ends[MAX_ITEMS];
    int items = scanned_ends(keys, count, protocol, ends);
    if (items > 0) count = ends[items - 1];
    int boundary = static_cast<int>((choice >> 3) % static_cast<unsigned>(items + 1));
    int place = boundary == 0 ? 0 : ends[boundary - 1];
    std::string rec = make_record(choice * 2654435761u);
    const int rec_length = static_cast<int>(rec.size());
    const int total = count + rec_length;
    unsigned char *mixed = splice(keys, count, place, rec.data(), rec_length);

    reader_state state;
    int at = take_scanned(mixed, total, boundary, ends, protocol, &state,
                          "a key record after a key changed how the key is taken");
    input_next next = next_exact(mixed + at, total - at, false, protocol, state);
    if (next.found.kind != REPLY_NONE || next.item.length != rec_length ||
        (next.item.kind != INPUT_KEY && next.item.kind != INPUT_IGNORED))
        fail("a key record between items was not taken there whole", at, total);
    input_item alone = record_item(read_sequence(READER_AT_ITEM, mixed + at, rec_length, true));
    if (alone.kind != next.item.kind || lookup_key(alone.key).count != lookup_key(next.item.key).count)
        fail("a key record among keys read otherwise than alone", at, total);
    free(mixed);
}

// A reply put inside a key's sequence, after its introducer and before its
// final byte, is found as that reply, and the rest of the sequence it cut
// never types: no digit comes from a byte of that rest, and no key from a
// byte of the reply.
void check_reply_inside_sequence(const unsigned char *keys, int count, unsigned choice)
{
    decode_mode mode = mode_of(choice >> 28);
    static int ends[MAX_ITEMS];
    int items = scanned_ends(keys, count, mode, ends);
    if (items == 0) return;
    int pick = static_cast<int>((choice >> 4) % static_cast<unsigned>(items));
    int start = pick == 0 ? 0 : ends[pick - 1];
    reader_state state = READER_AT_ITEM;
    for (int at = 0; at < start;) {
        input_next next = next_exact(keys + at, count - at, true, mode, state);
        at += next.item.length;
        state = next.item.after;
    }
    sequence seq = read_sequence(state, keys + start, ends[pick] - start, true);
    // ESC [ cut right after its introducer is Alt+[ where keys may send a
    // lone ESC and [: only longer sequences are cut short.
    int first = strict(mode) ? 2 : 3;
    if (state != READER_AT_ITEM || seq.escaped || (seq.kind != SEQ_CSI && seq.kind != SEQ_SS3) ||
        seq.length <= first)
        return;
    int place = start + first + static_cast<int>((choice >> 12) % static_cast<unsigned>(seq.length - first));
    const char *reply_text = (choice & 1) ? "\033[?1u" : "\033[23;53R";
    int reply_length = static_cast<int>(strlen(reply_text));
    unsigned char *mixed = splice(keys, count, place, reply_text, reply_length);
    int total = count + reply_length;
    stream_read whole = {total, true};
    stream_out out = read_stream(mixed, &whole, 1, mode);
    int rest_end = ends[pick] + reply_length;
    for (int at : out.typed_digits) {
        if (at >= place + reply_length && at < rest_end) fail("the rest of a sequence a reply cut typed", at, total);
    }
    for (int at : out.key_starts) {
        if (at >= place && at < place + reply_length) fail("a byte of a reply became a key", at, total);
    }
    free(mixed);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 2048) return -1;
    unsigned choice = data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24;
    const unsigned char *bytes = data + 4;
    int count = static_cast<int>(size - 4);

    // All of it, as after the wait for the rest of a sequence has passed.
    reader_state state = READER_AT_ITEM;
    for (int at = 0; at < count;) {
        input_item item = decode_exact(bytes + at, count - at, true, state);
        check_item(item, at, count, true);
        at += item.length;
        state = item.after;
    }

    check_reads(bytes, count, data, 4, mode_of(choice >> 30));
    check_overlong(bytes, count, choice);

    static int ends[MAX_ITEMS];
    static reader_state states[MAX_ITEMS];
    int items = split(bytes, count, ends, states);
    if (items > 0) count = ends[items - 1];
    check_report_between_items(bytes, count, ends, states, items, choice);
    check_reply_between_items(bytes, static_cast<int>(size - 4), choice);
    check_record_between_items(bytes, static_cast<int>(size - 4), choice);
    check_reply_inside_sequence(bytes, static_cast<int>(size - 4), choice);
    return 0;
}
