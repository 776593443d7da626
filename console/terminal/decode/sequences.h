// The one reader of terminal input: cuts bytes into items (a byte, an
// escape sequence with its parameters and final byte, an unfinished tail)
// that the reply scanner and the key decoders then read. Pure.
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
enum reader_state : unsigned char {
    READER_AT_ITEM,
    READER_IN_CONTROL,     // inside a CSI or SS3 being passed over: up to its final byte
    READER_AFTER_CSI,   // the same right after ESC [, where M or [ may still begin a longer form
    READER_IN_STRING,      // inside a command string being passed over: up to its end
    READER_IN_MOUSE_1,     // inside an old mouse report being passed over: 1 to 3 raw bytes to come
    READER_IN_MOUSE_2,
    READER_IN_MOUSE_3,
    READER_AFTER_ESC,   // right after an ESC passed over: [ O or ] there continue its sequence
    // A CSI or SS3 was cut short by an ESC: the item that ESC begins is read
    // whole, and what follows it up to a final byte is the cut sequence's
    // rest, passed over.
    READER_CUT_BY_ESC,
    // Added to a state that passes a sequence over when that sequence was
    // put inside one cut short: once it is passed over, the rest of the one
    // it cut is (READER_IN_CONTROL).
    READER_THEN_CUT_REST = 0x40,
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
    reader_state after;   // the reader's state once this item is taken
    bool escaped;       // one more ESC in front (Alt on a sequence's key, rxvt)
    bool cut_by_esc;    // SEQ_INTRODUCER: an ESC came right after it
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
sequence read_sequence(reader_state state, const unsigned char *bytes, int count, bool complete);

// `state`, with the rest of a sequence cut short to follow it.
reader_state then_cut_rest(reader_state state);

// Field `index` (its first part), 0 when absent, as the legacy forms count;
// at most SEQUENCE_NUMBER_MAX.
int sequence_number(const sequence &s, int index);
