// The fuzz targets' own reading of UTF-8, apart from the program's, so that
// a fault in the program's decoder cannot hide itself.
#pragma once

#include <cstddef>

// The length of the well-formed UTF-8 character at `s` (no overlong forms,
// no surrogates, nothing above U+10FFFF), with its code point in `cp`; 0
// when there is none.
inline int utf8_char(const unsigned char *s, size_t count, unsigned *cp)
{
    unsigned char b = s[0];
    int need = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (need < 0 || static_cast<size_t>(need) >= count) return 0;
    unsigned v = need == 0 ? b : b & (0x3F >> need);
    for (int i = 1; i <= need; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = v << 6 | (s[i] & 0x3Fu);
    }
    static constexpr unsigned LEAST[] = {0, 0x80, 0x800, 0x10000};
    if (v < LEAST[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return need + 1;
}
