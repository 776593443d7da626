// Decoder results as short texts, for the terminal's key tests, and the
// first item of a whole input as the terminal's input side reads it.
#pragma once

#include "console/terminal/decode/decode.h"
#include "support/key_text.h"

#include <string>

namespace term {

// The first item of `bytes`, the reader at `state`.
inline input_next read_first(const std::string &bytes, bool complete, decode_mode mode = {},
                             reader_state state = READER_AT_ITEM)
{
    return next_input(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), complete, mode,
                      state);
}

inline std::string describe(const input_item &item)
{
    switch (item.kind) {
    case INPUT_NEED_MORE: return "need more";
    case INPUT_IGNORED: return "ignored " + std::to_string(item.length);
    case INPUT_KEY: break;
    }
    return "key " + hex_codes(lookup_key(item.key)) + " length " + std::to_string(item.length);
}

// A position report as "position ROW;COLUMN", anything else as its item.
inline std::string describe(const input_next &next)
{
    if (next.found.kind == REPLY_POSITION)
        return "position " + std::to_string(next.found.row) + ";" + std::to_string(next.found.column);
    return describe(next.item);
}

// What the editor reads for a position report with no question open: the
// key it has the bytes of, if any.
inline bool report_gives_key(const input_next &next)
{
    return next.found.kind == REPLY_POSITION && next.item.kind == INPUT_KEY &&
           role_of_report(next.found, position_question{}) == REPORT_KEY;
}

}   // namespace term
