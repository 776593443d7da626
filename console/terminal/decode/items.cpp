/*
 * Builds items from a zeroed struct, so the record flags start false, and turns a modifier
 * parameter into MOD_ bits in two steps, range check first.
 */
#include "console/terminal/decode/items.h"

namespace {

enum : int {
    BIT_SHIFT = 1,
    BIT_ALT = 2,
    BIT_CTRL = 4,
};

// Eight bits of modifiers and locks: more than any terminal sends.
constexpr int MODIFIER_PARAM_MAX = 256;

}   // namespace

input_item key_item(key_event key, int length)
{
    input_item item = {};
    item.kind = INPUT_KEY;
    item.length = length;
    item.key = key;
    return item;
}

input_item ignored_item(int length, reader_state after)
{
    input_item item = {};
    item.kind = INPUT_IGNORED;
    item.length = length;
    item.after = after;
    return item;
}

bool modifier_bits(int param, int *bits)
{
    *bits = 0;
    // 256 still passes and gives 255, all eight bits set.
    if (param > MODIFIER_PARAM_MAX || param < 0) return false;
    if (param > 1) *bits = param - 1;
    return true;
}

unsigned char shared_modifiers(int bits)
{
    unsigned char modifiers = 0;
    // Alt and Ctrl have swapped values in the two sets, so 5 (Shift, Ctrl) becomes 3; higher bits
    // drop out.
    if (bits & BIT_SHIFT) modifiers |= MOD_SHIFT;
    if (bits & BIT_ALT) modifiers |= MOD_ALT;
    if (bits & BIT_CTRL) modifiers |= MOD_CTRL;
    return modifiers;
}
