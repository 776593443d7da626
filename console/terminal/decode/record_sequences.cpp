#include "console/terminal/decode/record_sequences.h"

#include "console/key_records.h"

namespace {

enum {
    FIELD_VK,
    FIELD_SCAN,
    FIELD_CHAR,
    FIELD_DOWN,
    FIELD_STATE,
    FIELD_REPEAT,
    FIELD_COUNT
};

// The largest value of each field, by its type in the console's key event
// record: words, a UTF-16 unit, a boolean, a double word, a word.
constexpr long long FIELD_MAX[FIELD_COUNT] = {0xFFFF, 0xFFFF, 0xFFFF, 1, 0xFFFFFFFFLL, 0xFFFF};

constexpr long long LATIN1_LAST = 0xFF;

input_item passed_over(int length)
{
    input_item item = ignored_item(length);
    item.record = true;
    return item;
}

// A sound record's item knows its key, held or let go, whatever it types.
input_item with_key_state(input_item item, unsigned short virtual_key, bool down)
{
    item.record = true;
    item.record_key = virtual_key;
    item.record_down = down;
    return item;
}


}   // namespace

bool is_key_record(const sequence &s) { return s.kind == SEQ_CSI && s.final_byte == '_'; }

input_item record_item(const sequence &s)
{
    input_item none = passed_over(s.length);
    if (s.marker != 0 || !s.plain || s.subfields || s.malformed || s.intermediates > 0 ||
        s.field_count > FIELD_COUNT)
        return none;
    long long field[FIELD_COUNT];
    for (int f = 0; f < FIELD_COUNT; ++f) {
        long long v = f < s.field_count ? s.value[f][0] : ABSENT;
        field[f] = v == ABSENT ? (f == FIELD_REPEAT ? 1 : 0) : v;
        if (field[f] > FIELD_MAX[f]) return none;
    }
    auto virtual_key = static_cast<unsigned short>(field[FIELD_VK]);
    bool down = field[FIELD_DOWN] != 0;
    none = with_key_state(none, virtual_key, down);
    // Key-downs only, and one key whatever the repeat count.
    if (!down) return none;
    // The character as its Latin-1 byte, the one 8-bit set whose bytes are
    // the code points; one past it has no byte, and half of a surrogate
    // pair is no character at all.
    long long character = field[FIELD_CHAR];
    console_wide_key_record record = {};
    record.virtual_key = virtual_key;
    record.unit = static_cast<unsigned short>(character);
    record.byte = character <= LATIN1_LAST ? static_cast<int>(character) : CONSOLE_NO_BYTE;
    record.control_state = static_cast<unsigned long>(field[FIELD_STATE]);
    key_event key;
    if (!console_wide_key_event(record, &key)) return none;
    return with_key_state(key_item(key, s.length), virtual_key, true);
}
