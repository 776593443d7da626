// The one reader of terminal input: cuts bytes into items (a byte, an
// escape sequence with its parameters and final byte, an unfinished tail)
// that the key decoders and the reply scanner then interpret. Pure.
//
// A sequence that cannot be read whole (too long, malformed, or cut off by
// the end of the wait for its rest) is passed over, and so is what is left
// of it in later reads: the reader carries that state from item to item.
#pragma once

// No key or reply comes near this long; a longer sequence is passed over.
constexpr int MAX_SEQUENCE_LENGTH = 64;
// Numbers saturate here: above every code point and every 32-bit field.
constexpr long long SEQUENCE_VALUE_LIMIT = 0x100000000LL;
// What sequence_number gives at most.
constexpr int SEQUENCE_NUMBER_MAX = 0x7FFFFFFF;
constexpr int SEQUENCE_FIELDS = 8;      // ;-separated fields kept (more are counted)
constexpr int SEQUENCE_SUBFIELDS = 3;   // :-separated parts of a field kept
constexpr int ABSENT = -1;              // a field or part with no digits

// Where the reader stands between items, kept from one read to the next.
enum skip_state : unsigned char {
    SKIP_NONE,
    SKIP_CONTROL,     // inside a CSI or SS3 being passed over: up to its final byte
    SKIP_CSI_START,   // the same right after ESC [, where M or [ may still begin a longer form
    SKIP_STRING,      // inside a command string being passed over: up to its end
    SKIP_MOUSE_1,     // inside an old mouse report being passed over: 1 to 3 raw bytes to come
    SKIP_MOUSE_2,
    SKIP_MOUSE_3,
    SKIP_ESCAPE,   // right after an ESC passed over: [ O or ] there continue its sequence
};

enum sequence_kind : unsigned char {
    SEQ_NEED_MORE,     // a sequence has begun (or nothing is there): more bytes decide
    SEQ_BYTE,          // `byte` on its own (ESC too, when nothing follows in time)
    SEQ_ESCAPED,       // ESC and `byte`, which begins no sequence: Alt with that key
    SEQ_INTRODUCER,    // ESC and [ O or ] (`byte`), and nothing after it in time
    SEQ_CSI,           // ESC [ parameters intermediates final
    SEQ_SS3,           // ESC O parameters final
    SEQ_STRING,        // ESC ] text BEL, or ESC ] text ESC backslash
    SEQ_LINUX_KEY,     // ESC [ [ and `byte`: the Linux console's F1 to F5
    SEQ_MOUSE,         // ESC [ M and three bytes: the old mouse report
    SEQ_PASSED_OVER,   // bytes of no item: what cannot be read whole, see above
};

struct sequence {
    sequence_kind kind;
    // SEQ_NEED_MORE: what has begun (SEQ_BYTE for a lone ESC), and `pending`
    // its bytes so far.
    sequence_kind begun;
    int length;   // bytes taken (0 with SEQ_NEED_MORE)
    int pending;
    skip_state after;   // the reader's state once this item is taken
    bool escaped;       // one more ESC in front (Alt on a sequence's key, rxvt)
    unsigned char byte;
    unsigned char final_byte;
    unsigned char marker;   // < = > or ? at the start of the parameters, else 0
    bool plain;             // otherwise only digits, ';' and ':'
    bool subfields;         // a ':' among the parameters
    bool malformed;         // a parameter byte after an intermediate: no meaning
    int intermediates;      // how many
    int field_count;        // 0 with no parameter bytes; may pass SEQUENCE_FIELDS
    long long value[SEQUENCE_FIELDS][SEQUENCE_SUBFIELDS];   // ABSENT where not given
};

// The first item of `bytes`, with the reader in `state`. With `complete`
// set the wait for more has passed: the answer is never SEQ_NEED_MORE, and
// an unfinished sequence is passed over with what may still come of it.
sequence read_sequence(skip_state state, const unsigned char *bytes, int count, bool complete);

// Field `index` (its first part), 0 when absent, as the legacy forms count;
// at most SEQUENCE_NUMBER_MAX.
int sequence_number(const sequence &s, int index);

// CSI R is F3 (bare, or with a modifier: CSI m R) and also the answer to
// the position question (CSI row ; column R); the answer of row 1 and
// column 2 to 16 has the very bytes of a modified F3 (CSI 1 ; m R), which
// only the question asked can tell apart.
enum r_form {
    R_NONE,        // not CSI R
    R_KEY,         // F3, modifier in field 0 if any
    R_POSITION,    // row in field 0, column in field 1
    R_MALFORMED,   // shaped as a position report but holding no position
};
r_form cursor_report_form(const sequence &s);
