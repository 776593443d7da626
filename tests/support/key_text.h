// Key codes and decoder results as short texts, for the key tests' tables
// and failure messages.
#pragma once

#include "console/keys.h"

#include <cstdio>
#include <string>
#include <vector>

namespace term {

// "00 3f", or "none" when the key gives no code.
inline std::string hex_codes(const key_codes &codes)
{
    std::string out;
    char buf[8];
    for (int i = 0; i < codes.count; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", codes.code[i]);
        out += buf;
    }
    return out.empty() ? "none" : out;
}

inline std::string codes_text(const std::vector<int> &codes)
{
    key_codes k = {};
    k.count = int(codes.size());
    for (int i = 0; i < k.count && i < 2; ++i) k.code[i] = static_cast<unsigned char>(codes[i]);
    return hex_codes(k);
}

}   // namespace term
