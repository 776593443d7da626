#include "console/terminal/draw/glyphs.h"

#include <wchar.h>

#include "console/control_codes.h"

namespace {

// Pictures for the control bytes and the upper half, as the PC font draws them.
// clang-format off
constexpr unsigned short CP437_LOW[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on

// clang-format off
constexpr unsigned short CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

int encode_utf8(unsigned cp, char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

// Length of the well-formed UTF-8 sequence at `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0; fills `cp`.
int decode_utf8(const unsigned char *text, int count, unsigned *cp)
{
    unsigned char b = text[0];
    int need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        *cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        *cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (count < need + 1) return 0;
    for (int i = 1; i <= need; i++) {
        unsigned char c = text[i];
        if (c < lo || c > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
        *cp = (*cp << 6) | (c & 0x3F);
    }
    return need + 1;
}

// Only marks that every terminal draws on the cell before may join it;
// other zero-width characters (joiners, direction marks) are shown as bytes.
bool is_combining_mark(unsigned cp)
{
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

glyph one_cell_glyph(unsigned cp)
{
    glyph g{};
    g.length = 1;
    g.width = 1;
    g.byte_count = encode_utf8(cp, g.bytes);
    return g;
}

}   // namespace

unsigned cp437_code_point(unsigned char byte)
{
    if (byte < 0x20) return CP437_LOW[byte];
    if (byte == DEL) return 0x2302;
    if (byte >= 0x80) return CP437_HIGH[byte - 0x80];
    return byte;
}

glyph render_glyph(const unsigned char *text, int count, bool utf8, bool may_join)
{
    unsigned char b = text[0];
    if (!utf8) return one_cell_glyph(b >= 0x20 && b < DEL ? b : '?');
    if (b < 0x80) return one_cell_glyph(cp437_code_point(b));

    unsigned cp = 0;
    int length = decode_utf8(text, count, &cp);
    if (length > 0 && cp >= 0xA0) {
        int width = wcwidth(static_cast<wchar_t>(cp));
        bool joins = width == 0 && may_join && is_combining_mark(cp);
        if (width == 1 || width == 2 || joins) {
            glyph g{};
            g.length = length;
            g.width = joins ? 0 : width;
            g.byte_count = length;
            for (int i = 0; i < length; i++) g.bytes[i] = static_cast<char>(text[i]);
            return g;
        }
    }
    // Not a character the terminal can be trusted to draw in a known width
    // (C1 controls among them): show the byte as the PC font would.
    return one_cell_glyph(cp437_code_point(b));
}
