// Terminal input bytes to key events.
//
// The decoder understands the keyboard dialects of the common terminals:
// xterm and those that follow it (modifier parameters on CSI and SS3
// sequences, both cursor-key modes, the application keypad, the
// modifyOtherKeys and CSI u forms), rxvt ($ ^ @ suffixes, lower-case
// arrow finals), the Linux console (CSI [ A to E), screen, tmux and the
// vt220. Alt arrives as an ESC in front of a key's bytes.
#include "console/terminal/decode/key_sequences.h"

#include "console/control_codes.h"

namespace {

struct numbered_key {
    int number;
    key_id key;
    unsigned char modifiers;
};

// CSI n ~. The codes from 25 on are the F13 to F20 of the vt220, which
// the Linux console and rxvt send for Shift+F3 to Shift+F10.
// clang-format off
constexpr numbered_key LEGACY_TILDE_KEYS[] = {
    {1, KEY_HOME, 0}, {2, KEY_INSERT, 0}, {3, KEY_DELETE, 0}, {4, KEY_END, 0},
    {5, KEY_PAGE_UP, 0}, {6, KEY_PAGE_DOWN, 0}, {7, KEY_HOME, 0}, {8, KEY_END, 0},
    {11, KEY_F1, 0}, {12, KEY_F2, 0}, {13, KEY_F3, 0}, {14, KEY_F4, 0}, {15, KEY_F5, 0},
    {17, KEY_F6, 0}, {18, KEY_F7, 0}, {19, KEY_F8, 0}, {20, KEY_F9, 0}, {21, KEY_F10, 0},
    {23, KEY_F11, 0}, {24, KEY_F12, 0},
    {25, KEY_F3, MOD_SHIFT}, {26, KEY_F4, MOD_SHIFT}, {28, KEY_F5, MOD_SHIFT},
    {29, KEY_F6, MOD_SHIFT}, {31, KEY_F7, MOD_SHIFT}, {32, KEY_F8, MOD_SHIFT},
    {33, KEY_F9, MOD_SHIFT}, {34, KEY_F10, MOD_SHIFT},
};
// clang-format on

struct final_key {
    unsigned char final_byte;
    key_id key;
    unsigned char character;
    unsigned char modifiers;
};

// Keys named by the final byte of CSI or SS3 (either cursor-key mode).
// E and G are the keypad's middle key with Num Lock off, a key a console
// reports with no character.
// clang-format off
constexpr final_key LEGACY_LETTER_KEYS[] = {
    {'A', KEY_UP, 0, 0}, {'B', KEY_DOWN, 0, 0}, {'C', KEY_RIGHT, 0, 0}, {'D', KEY_LEFT, 0, 0},
    {'H', KEY_HOME, 0, 0}, {'F', KEY_END, 0, 0},
    {'P', KEY_F1, 0, 0}, {'Q', KEY_F2, 0, 0}, {'R', KEY_F3, 0, 0}, {'S', KEY_F4, 0, 0},
    {'E', KEY_OTHER, 0, 0}, {'G', KEY_OTHER, 0, 0},
};
// clang-format on

// rxvt: CSI a to d are Shift+arrows.
// clang-format off
constexpr final_key RXVT_CSI_KEYS[] = {
    {'a', KEY_UP, 0, MOD_SHIFT}, {'b', KEY_DOWN, 0, MOD_SHIFT},
    {'c', KEY_RIGHT, 0, MOD_SHIFT}, {'d', KEY_LEFT, 0, MOD_SHIFT},
    {'Z', KEY_TAB, 9, MOD_SHIFT},
};
// clang-format on

// SS3 only: rxvt's Ctrl+arrows and the application keypad.
// clang-format off
constexpr final_key SS3_KEYS[] = {
    {'a', KEY_UP, 0, MOD_CTRL}, {'b', KEY_DOWN, 0, MOD_CTRL},
    {'c', KEY_RIGHT, 0, MOD_CTRL}, {'d', KEY_LEFT, 0, MOD_CTRL},
    {'p', KEY_PAD_0, '0', 0}, {'q', KEY_PAD_1, '1', 0}, {'r', KEY_PAD_2, '2', 0},
    {'s', KEY_PAD_3, '3', 0}, {'t', KEY_PAD_4, '4', 0}, {'u', KEY_PAD_5, '5', 0},
    {'v', KEY_PAD_6, '6', 0}, {'w', KEY_PAD_7, '7', 0}, {'x', KEY_PAD_8, '8', 0},
    {'y', KEY_PAD_9, '9', 0},
    {'j', KEY_PAD_STAR, '*', 0}, {'k', KEY_PAD_PLUS, '+', 0}, {'m', KEY_PAD_MINUS, '-', 0},
    {'n', KEY_PAD_DOT, '.', 0}, {'o', KEY_PAD_SLASH, '/', 0},
    {'M', KEY_ENTER, 13, 0}, {'I', KEY_TAB, 9, 0},
    // Keypad keys a PC keyboard lacks: just their characters.
    {'l', KEY_OTHER, ',', 0}, {'X', KEY_OTHER, '=', 0},
};
// clang-format on

template <int N> const final_key *find_final(const final_key (&keys)[N], unsigned char final_byte)
{
    for (const final_key &k : keys) {
        if (k.final_byte == final_byte) return &k;
    }
    return nullptr;
}

// A key from a final byte, modified by the sequence's parameters: CSI 1;m X
// and the older CSI m X and SS3 m X forms.
// xterm's modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8); Meta
// counts as Alt, and higher bits (Super, Hyper, lock states) are dropped.
bool modifiers_from_param(int value, unsigned char *modifiers)
{
    constexpr int BIT_META = 8;
    int bits;
    if (!modifier_bits(value, &bits)) return false;
    *modifiers = shared_modifiers(bits);
    if (bits & BIT_META) *modifiers |= MOD_ALT;
    return true;
}

input_item final_key_item(const final_key &k, const sequence &s)
{
    int value = s.field_count >= 2 ? sequence_number(s, 1) : sequence_number(s, 0);
    unsigned char modifiers;
    if (s.field_count > 2 || !modifiers_from_param(value, &modifiers)) return ignored_item(s.length);
    return key_item(make_event(k.key, k.character, k.modifiers | modifiers), s.length);
}

input_item numbered_key_item(int number, unsigned char extra, int length)
{
    for (const numbered_key &k : LEGACY_TILDE_KEYS) {
        if (k.number == number) return key_item(make_event(k.key, 0, k.modifiers | extra), length);
    }
    return ignored_item(length);
}

input_item codepoint_item(int code, int modifier_param, int length)
{
    unsigned char modifiers;
    key_event e;
    if (!modifiers_from_param(modifier_param, &modifiers) || !key_from_codepoint(code, modifiers, &e))
        return ignored_item(length);
    return key_item(e, length);
}

input_item csi_key(const sequence &s)
{
    // A CSI R with a row and a column is a position report, which the reply
    // scanner reads before this decoder is tried: here CSI R is F3.
    int length = s.length;
    if (s.marker != 0 || !s.plain || s.malformed || s.intermediates > 0)
        return ignored_item(length);
    unsigned char f = s.final_byte;
    int count = s.field_count;
    if (f == '~') {
        if (sequence_number(s, 0) == 27 && count == 3)   // modifyOtherKeys
            return codepoint_item(sequence_number(s, 2), sequence_number(s, 1), length);
        unsigned char modifiers;
        if (count > 2 || !modifiers_from_param(sequence_number(s, 1), &modifiers))
            return ignored_item(length);
        return numbered_key_item(sequence_number(s, 0), modifiers, length);
    }
    if (f == '$' || f == '^' || f == '@') {   // rxvt: Shift, Ctrl, both
        if (count != 1) return ignored_item(length);
        unsigned char modifiers = f == '$' ? MOD_SHIFT : f == '^' ? MOD_CTRL : MOD_CTRL | MOD_SHIFT;
        return numbered_key_item(sequence_number(s, 0), modifiers, length);
    }
    if (f == 'u') {
        if (count < 1 || count > 3) return ignored_item(length);
        return codepoint_item(sequence_number(s, 0), sequence_number(s, 1), length);
    }
    if (const final_key *k = find_final(LEGACY_LETTER_KEYS, f)) return final_key_item(*k, s);
    if (const final_key *k = find_final(RXVT_CSI_KEYS, f)) return final_key_item(*k, s);
    return ignored_item(length);   // focus and all the rest
}

input_item ss3_key(const sequence &s)
{
    if (s.marker != 0 || !s.plain || s.malformed || s.intermediates > 0) return ignored_item(s.length);
    if (const final_key *k = find_final(LEGACY_LETTER_KEYS, s.final_byte)) return final_key_item(*k, s);
    if (const final_key *k = find_final(SS3_KEYS, s.final_byte)) return final_key_item(*k, s);
    return ignored_item(s.length);
}

input_item alt_key(unsigned char b, int length)
{
    key_event e = key_from_byte(b);
    e.modifiers |= MOD_ALT;
    return key_item(e, length);
}

input_item key_of_sequence(const sequence &s)
{
    switch (s.kind) {
    case SEQ_NEED_MORE: break;
    case SEQ_BYTE: return key_item(key_from_byte(s.byte), s.length);
    case SEQ_ESCAPED:
    case SEQ_INTRODUCER: return alt_key(s.byte, s.length);
    case SEQ_CSI: return csi_key(s);
    case SEQ_SS3: return ss3_key(s);
    case SEQ_LINUX_KEY:
        if (s.byte >= 'A' && s.byte <= 'E')
            return key_item(make_event(static_cast<key_id>(KEY_F1 + (s.byte - 'A')), 0, 0), s.length);
        return ignored_item(s.length);
    case SEQ_STRING:
    case SEQ_MOUSE: return ignored_item(s.length);
    case SEQ_PASSED_OVER: return ignored_item(s.length, s.after);
    }
    input_item item = {};
    item.kind = INPUT_NEED_MORE;
    item.after = s.after;
    return item;
}

}   // namespace

input_item key_sequence_item(const sequence &s)
{
    input_item item = key_of_sequence(s);
    if (s.escaped) {
        // Alt on a key that sends a sequence; before anything else (a
        // report, a sequence that is no key, one cut off) an Esc of its own,
        // so that no part of what follows reads as typing.
        if (item.kind == INPUT_KEY && s.kind != SEQ_INTRODUCER)
            item.key.modifiers |= MOD_ALT;
        else if (item.kind != INPUT_NEED_MORE)
            item = key_item(key_from_byte(ESC), 1);
    }
    // Alt on the keypad's digits enters a character code on a console; the
    // key press itself reports no character.
    if (item.kind == INPUT_KEY && (item.key.modifiers & MOD_ALT) && item.key.key >= KEY_PAD_0 &&
        item.key.key <= KEY_PAD_9)
        item.key.character = 0;
    return item;
}
