// The protocol's key reports to key events. A report names the key by the
// character it types unshifted in the active layout (with the US-layout key
// in the third sub-field when the layout differs) or by a functional number,
// and always carries the modifiers and the lock state; so the PC table's
// rules can be applied exactly, as a console applies them to its key events.
#include "console/terminal/decode/protocol_reports.h"

namespace {

constexpr int VALUE_LIMIT = 0x110000;   // above every code point
constexpr int MAX_FIELDS = 3;           // key ; modifiers ; text
constexpr int MAX_SUBFIELDS = 3;        // code : shifted : base

// The protocol's modifier bits beyond Shift, Alt and Ctrl (the parameter
// is 1 + these).
enum : int {
    BIT_SUPER = 8,
    BIT_HYPER = 16,
    BIT_META = 32,
    BIT_CAPS_LOCK = 64,
    BIT_NUM_LOCK = 128,
};

enum {
    EVENT_PRESS = 1
};

struct report {
    int field_count;
    int value[MAX_FIELDS][MAX_SUBFIELDS];   // ABSENT when not given
    unsigned char final_byte;
};

// A key report is CSI [digits : ;]* final. Anything else (private markers,
// intermediates, a fourth field) is no key report of the protocol.
bool as_report(const sequence &s, report *r)
{
    if (s.kind != SEQ_CSI || s.escaped || s.marker != 0 || !s.plain || s.malformed || s.intermediates > 0 ||
        s.field_count > MAX_FIELDS)
        return false;
    *r = {};
    r->field_count = s.field_count > 0 ? s.field_count : 1;
    for (int f = 0; f < MAX_FIELDS; ++f)
        for (int k = 0; k < MAX_SUBFIELDS; ++k) {
            long long v = s.value[f][k];
            r->value[f][k] = v > VALUE_LIMIT ? VALUE_LIMIT : static_cast<int>(v);
        }
    r->final_byte = s.final_byte;
    return true;
}

enum outcome {
    OUT_KEY,
    OUT_IGNORED,
    OUT_OTHER
};

struct modifier_state {
    unsigned char modifiers;   // MOD_ bits for the table
    bool caps_lock;
    bool num_lock;
};

// Meta counts as Alt, as the legacy decoder takes xterm's Meta. Super and
// Hyper have no place in the PC convention: a chord with the Windows key is
// the desktop's, and a console never sees it as typing, so such a key is
// passed over (false) rather than read as if the key were not held.
bool read_modifiers(const report &r, modifier_state *m, int *event)
{
    int param = r.value[1][0] == ABSENT ? 1 : r.value[1][0];
    *event = r.value[1][1] == ABSENT ? EVENT_PRESS : r.value[1][1];
    int bits;
    if (param < 1 || !modifier_bits(param, &bits) || (bits & (BIT_SUPER | BIT_HYPER))) return false;
    m->modifiers = shared_modifiers(bits);
    if (bits & BIT_META) m->modifiers |= MOD_ALT;
    m->caps_lock = (bits & BIT_CAPS_LOCK) != 0;
    m->num_lock = (bits & BIT_NUM_LOCK) != 0;
    return true;
}

struct functional_key {
    int number;
    key_id key;
    unsigned char character;   // with neither Ctrl nor Alt held
};

// The private-use numbers of keys that have no character of their own.
// Left out, and so passed over: the lock keys, Print Screen, Pause, Menu,
// F13 to F35, the media keys and the modifier keys pressed alone.
// clang-format off
constexpr functional_key PRIVATE_USE_KEYS[] = {
    {57399, KEY_PAD_0, '0'}, {57400, KEY_PAD_1, '1'}, {57401, KEY_PAD_2, '2'},
    {57402, KEY_PAD_3, '3'}, {57403, KEY_PAD_4, '4'}, {57404, KEY_PAD_5, '5'},
    {57405, KEY_PAD_6, '6'}, {57406, KEY_PAD_7, '7'}, {57407, KEY_PAD_8, '8'},
    {57408, KEY_PAD_9, '9'},
    {57409, KEY_PAD_DOT, '.'}, {57410, KEY_PAD_SLASH, '/'}, {57411, KEY_PAD_STAR, '*'},
    {57412, KEY_PAD_MINUS, '-'}, {57413, KEY_PAD_PLUS, '+'}, {57414, KEY_ENTER, 13},
    // Keypad keys a PC keyboard lacks: just their characters.
    {57415, KEY_OTHER, '='}, {57416, KEY_OTHER, ','},
    // The keypad with Num Lock off: the navigation keys printed on it.
    {57417, KEY_LEFT, 0}, {57418, KEY_RIGHT, 0}, {57419, KEY_UP, 0}, {57420, KEY_DOWN, 0},
    {57421, KEY_PAGE_UP, 0}, {57422, KEY_PAGE_DOWN, 0}, {57423, KEY_HOME, 0},
    {57424, KEY_END, 0}, {57425, KEY_INSERT, 0}, {57426, KEY_DELETE, 0},
    // The keypad's middle key: a console reports it with no character.
    {57427, KEY_OTHER, 0},
};
// clang-format on

// clang-format off
constexpr functional_key PROTOCOL_TILDE_KEYS[] = {
    {2, KEY_INSERT, 0}, {3, KEY_DELETE, 0}, {5, KEY_PAGE_UP, 0}, {6, KEY_PAGE_DOWN, 0},
    {7, KEY_HOME, 0}, {8, KEY_END, 0},
    {11, KEY_F1, 0}, {12, KEY_F2, 0}, {13, KEY_F3, 0}, {14, KEY_F4, 0}, {15, KEY_F5, 0},
    {17, KEY_F6, 0}, {18, KEY_F7, 0}, {19, KEY_F8, 0}, {20, KEY_F9, 0}, {21, KEY_F10, 0},
    {23, KEY_F11, 0}, {24, KEY_F12, 0},
    {57427, KEY_OTHER, 0},
};
// clang-format on

// CSI 1;m X. R is not here: CSI 1;m R is also a position report, which
// only the question asked tells apart from F3, so the legacy dialect reads
// it. Terminals send F3 as CSI 13 ~ with the protocol, some as CSI R.
// clang-format off
constexpr functional_key PROTOCOL_LETTER_KEYS[] = {
    {'A', KEY_UP, 0}, {'B', KEY_DOWN, 0}, {'C', KEY_RIGHT, 0}, {'D', KEY_LEFT, 0},
    {'H', KEY_HOME, 0}, {'F', KEY_END, 0},
    {'P', KEY_F1, 0}, {'Q', KEY_F2, 0}, {'S', KEY_F4, 0},
    {'E', KEY_OTHER, 0},
};
// clang-format on

template <int N> const functional_key *find_key(const functional_key (&keys)[N], int number)
{
    for (const functional_key &k : keys) {
        if (k.number == number) return &k;
    }
    return nullptr;
}

bool is_ascii_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

outcome functional_event(const functional_key &k, const modifier_state &m, key_event *out)
{
    key_id key = k.key;
    unsigned char character = k.character;
    // A console looks Delete up as the keypad's point while Num Lock is on.
    if (key == KEY_DELETE && k.number == 3 && m.num_lock) {
        key = KEY_PAD_DOT;
        character = '.';
    }
    // Ctrl and Alt leave these keys without a character (Alt on the keypad
    // digits enters a character code on a console instead).
    if (m.modifiers & (MOD_CTRL | MOD_ALT)) character = 0;
    *out = {key, character, m.modifiers};
    return OUT_KEY;
}

// A key named by its character. Letters go by the active layout's letter,
// as a console's virtual key does for them; the other keys of the table go
// by their place on a US keyboard (the base-layout key), since the table's
// lookup by virtual key gives US characters whatever the layout.
outcome character_event(int code, int base, const modifier_state &m, key_event *out)
{
    if (is_ascii_letter(code)) {
        code |= 0x20;
    } else if (base >= 0 && base <= 0x7F) {
        // A letter of another script: its US letter picks the row only for
        // Ctrl and Alt, whose codes do not depend on the character; plain
        // or shifted it types its own character.
        if (!is_ascii_letter(base) || (m.modifiers & (MOD_CTRL | MOD_ALT)))
            code = is_ascii_letter(base) ? (base | 0x20) : base;
    }
    key_event e;
    if (key_from_codepoint(code, m.modifiers, &e)) {
        if (e.key >= KEY_A && e.key <= KEY_Z && m.modifiers == 0 && m.caps_lock)
            e.character = static_cast<unsigned char>(code - 'a' + 'A');
        *out = e;
        return OUT_KEY;
    }
    // A key outside the table gives its character as one byte. Text is 8-bit
    // throughout and the protocol gives Unicode, so a code point below 256
    // is taken as its Latin-1 byte, the one 8-bit set whose bytes equal the
    // code points; a larger one has no byte that would mean the same
    // character, and is passed over rather than typed as another.
    if (code > 0xFF) return OUT_IGNORED;
    *out = {KEY_OTHER, static_cast<unsigned char>(code), m.modifiers};
    return OUT_KEY;
}

outcome key_of_report(const report &r, key_event *out)
{
    modifier_state m;
    int event;
    unsigned char f = r.final_byte;
    const int code = r.value[0][0];
    if (f == '~' && code == 27 && r.field_count == 3) return OUT_OTHER;   // xterm's modifyOtherKeys form
    const functional_key *letter = nullptr;
    if (f != 'u' && f != '~') {
        letter = find_key(PROTOCOL_LETTER_KEYS, f);
        if (letter == nullptr || (code != ABSENT && code != 1)) return OUT_OTHER;
    }
    if (r.field_count > (f == 'u' ? 3 : 2) || !read_modifiers(r, &m, &event)) return OUT_IGNORED;
    // Only presses count; a repeat or release is no new key.
    if (event != EVENT_PRESS) return OUT_IGNORED;
    if (letter != nullptr) return functional_event(*letter, m, out);
    if (code == ABSENT) return OUT_IGNORED;
    if (f == '~') {
        const functional_key *k = find_key(PROTOCOL_TILDE_KEYS, code);
        return k ? functional_event(*k, m, out) : OUT_IGNORED;
    }
    if (code >= 0xE000 && code <= 0xF8FF) {   // the private-use area
        const functional_key *k = find_key(PRIVATE_USE_KEYS, code);
        return k ? functional_event(*k, m, out) : OUT_IGNORED;
    }
    return character_event(code, r.value[0][2], m, out);
}

}   // namespace

bool protocol_item(const sequence &s, input_item *item)
{
    report r;
    if (!as_report(s, &r)) return false;
    key_event key = {};
    switch (key_of_report(r, &key)) {
    case OUT_KEY: *item = key_item(key, s.length); return true;
    case OUT_IGNORED: *item = ignored_item(s.length); return true;
    case OUT_OTHER: break;
    }
    return false;
}
