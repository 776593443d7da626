// Decoder results as short texts, for the terminal's key tests.
#pragma once

#include "console/terminal/decode/legacy_keys.h"
#include "support/key_text.h"

#include <string>

namespace term {

inline std::string describe(const input_item &item)
{
    switch (item.kind) {
    case INPUT_NEED_MORE: return "need more";
    case INPUT_IGNORED: return "ignored " + std::to_string(item.length);
    case INPUT_POSITION: return "position " + std::to_string(item.row) + ";" + std::to_string(item.column);
    case INPUT_KEY: break;
    }
    return "key " + hex_codes(lookup_key(item.key)) + " length " + std::to_string(item.length);
}

}   // namespace term
