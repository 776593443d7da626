// Fuzzes the key decoder with whatever a terminal (or a user pasting
// garbage) could send. Every decode runs on a heap copy of exactly the
// bytes it is given, so a read past them is an AddressSanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/keys.h"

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

int format_report(unsigned char *out, int row, int column)
{
    return snprintf(reinterpret_cast<char *>(out), 32, "\x1b[%d;%dR", row, column);
}

// A position report placed between two items of key input (also after one
// taken whole once the wait has passed, like a lone Esc) is seen as that
// report, at that place, and the keys before it decode as before.
void check_report_between_items(const unsigned char *keys, int count, const int *ends, int items,
                                unsigned seed)
{
    int boundary = static_cast<int>(seed % static_cast<unsigned>(items + 1));
    int place = boundary == 0 ? 0 : ends[boundary - 1];
    int row = 1 + static_cast<int>((seed >> 8) % 999);
    int column = 1 + static_cast<int>((seed >> 18) % 999);

    unsigned char report[32];
    int report_length = format_report(report, row, column);
    int total = count + report_length;
    auto *mixed = static_cast<unsigned char *>(malloc(static_cast<size_t>(total)));
    memcpy(mixed, keys, static_cast<size_t>(place));
    memcpy(mixed + place, report, static_cast<size_t>(report_length));
    memcpy(mixed + place + report_length, keys + place, static_cast<size_t>(count - place));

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 2048) return -1;
    unsigned seed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24;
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
    check_report_between_items(bytes, count, ends, items, seed);
    return 0;
}
