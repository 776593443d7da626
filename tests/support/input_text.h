// Decoder results as short texts, for the terminal's key tests, and the
// first item of a whole input as the terminal's input side reads it.
#pragma once

#include "console/terminal/decode/verdict.h"
#include "support/key_text.h"

#include <string>

namespace term {

// The verdict on the first item of `bytes`, the reader at `state`, as
// while the editor waits for a key: no question open, the flags question
// settled, and `mode` what the terminal is known to send.
inline item_verdict judge_first(const unsigned char *bytes, int count, bool complete, decode_mode mode,
                                reader_state state)
{
    verdict_context context = {};
    context.mode = mode;
    return judge_input(bytes, count, complete, state, context);
}

inline item_verdict read_first(const std::string &bytes, bool complete, decode_mode mode = {},
                               reader_state state = READER_AT_ITEM)
{
    return judge_first(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()), complete, mode,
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
inline std::string describe(const item_verdict &next)
{
    if (next.found.kind == REPLY_POSITION)
        return "position " + std::to_string(next.found.row) + ";" + std::to_string(next.found.column);
    return describe(next.item);
}

}   // namespace term
