// Fuzzes the key decoder with whatever a terminal (or a user pasting
// garbage) could send. Every decode runs on a heap copy of exactly the
// bytes it is given, so a read past them is an AddressSanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/terminal/legacy_keys.h"
#include "console/terminal/replies.h"

namespace {

constexpr int MAX_ITEMS = 4096;

[[noreturn]] void fail(const char *what, int at, int count)
{
    fprintf(stderr, "decode_input: %s (at byte %d of %d)\n", what, at, count);
    abort();
}

input_item decode_exact(const unsigned char *bytes, int count, bool complete)
{
    auto *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(count)));
    memcpy(copy, bytes, static_cast<size_t>(count));
    input_item item = decode_input(copy, count, complete);
    free(copy);
    return item;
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
int split(const unsigned char *bytes, int count, int *ends)
{
    int n = 0, at = 0;
    while (at < count && n < MAX_ITEMS) {
        input_item item = decode_exact(bytes + at, count - at, false);
        check_item(item, at, count, false);
        if (item.kind == INPUT_NEED_MORE) {
            item = decode_exact(bytes + at, count - at, true);
            check_item(item, at, count, true);
        }
        at += item.length;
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

spliced splice_report(const unsigned char *keys, int count, int place, int row, int column)
{
    char report[32];
    int report_length = snprintf(report, sizeof report, "\x1b[%d;%dR", row, column);
    int total = count + report_length;
    auto *mixed = static_cast<unsigned char *>(malloc(static_cast<size_t>(total)));
    memcpy(mixed, keys, static_cast<size_t>(place));
    memcpy(mixed + place, report, static_cast<size_t>(report_length));
    memcpy(mixed + place + report_length, keys + place, static_cast<size_t>(count - place));
    return {mixed, total, report_length};
}

// A position report placed between two items of key input (also after one
// taken whole once the wait has passed, like a lone Esc) is seen as that
// report, at that place, and the keys before it decode as before.
void check_report_between_items(const unsigned char *keys, int count, const int *ends, int items,
                                unsigned choice)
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
    for (int i = 0; i < boundary; i++) {
        input_item item = decode_exact(mixed + at, total - at, false);
        if (item.kind == INPUT_NEED_MORE || at + item.length != ends[i])
            fail("a report after a key changed how the key decodes", at, total);
        at += item.length;
    }
    input_item item = decode_exact(mixed + at, total - at, false);
    if (item.kind != INPUT_POSITION || item.length != report_length || item.row != row ||
        item.column != column)
        fail("a position report between keys was not found there", at, total);
    free(mixed);
}

input_next next_exact(const unsigned char *bytes, int count, bool complete, bool protocol)
{
    auto *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(count)));
    memcpy(copy, bytes, static_cast<size_t>(count));
    input_next next = next_input(copy, count, complete, protocol);
    free(copy);
    return next;
}

// The same through the reader's scanner, which parses replies apart from
// keys: the report at a place between items is found there as a reply (or,
// with the very bytes of a modified F3, as what the decoder makes of them),
// and the items before it are taken as they were without it.
void check_reply_between_items(const unsigned char *keys, int count, unsigned choice)
{
    bool protocol = (choice >> 30) & 1;
    static int ends[MAX_ITEMS];
    int items = 0;
    for (int at = 0; at < count && items < MAX_ITEMS;) {
        input_next next = next_exact(keys + at, count - at, false, protocol);
        if (next.item.kind == INPUT_NEED_MORE) next = next_exact(keys + at, count - at, true, protocol);
        if (next.item.kind == INPUT_NEED_MORE || next.item.length < 1 || next.item.length > count - at)
            fail("the reader's scanner took no byte or too many", at, count);
        at += next.item.length;
        ends[items++] = at;
    }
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

    int at = 0;
    for (int i = 0; i < boundary; i++) {
        input_next next = next_exact(mixed + at, total - at, false, protocol);
        if (next.item.kind == INPUT_NEED_MORE || at + next.item.length != ends[i])
            fail("a reply after a key changed how the reader's scanner takes the key", at, total);
        at += next.item.length;
    }
    input_next next = next_exact(mixed + at, total - at, false, protocol);
    key_event key;
    bool as_reply = next.found.kind == REPLY_POSITION && next.found.length == report_length &&
                    next.found.row == row && next.found.column == column;
    bool as_f3 = report_as_key(row, column, &key) && next.found.kind == REPLY_NONE &&
                 next.item.length == report_length &&
                 (next.item.kind == INPUT_POSITION || next.item.kind == INPUT_KEY);
    if (!as_reply && !as_f3) fail("a position report between keys was not found there as a reply", at, total);
    free(mixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 2048) return -1;
    unsigned choice = data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24;
    const unsigned char *bytes = data + 4;
    int count = static_cast<int>(size - 4);

    // All of it, as after the wait for the rest of a sequence has passed.
    for (int at = 0; at < count;) {
        input_item item = decode_exact(bytes + at, count - at, true);
        check_item(item, at, count, true);
        at += item.length;
    }

    static int ends[MAX_ITEMS];
    int items = split(bytes, count, ends);
    if (items > 0) count = ends[items - 1];
    check_report_between_items(bytes, count, ends, items, choice);
    check_reply_between_items(bytes, static_cast<int>(size - 4), choice);
    return 0;
}
