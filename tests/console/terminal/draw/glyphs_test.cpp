// What a cell shows for any byte: never a terminal control.
#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console/terminal/draw/glyphs.h"

namespace {

// Each case gives render_glyph raw bytes and two flags, then checks the bytes shown, the input
// bytes consumed and the cells taken. Input not accepted as a UTF-8 character gives up just its
// first byte, shown as a one-cell picture, and the rest is left for the next call. A last test
// sweeps all 256 single bytes in both terminal modes.
struct glyph_case {
    const char *name;
    const char *text;
    // Given explicitly because a NUL is valid input, which strlen would count as 0.
    int text_length;
    // When false, what isn't printable ASCII becomes "?", one byte at a time, so a two-byte
    // character would give two.
    bool utf8;
    // Says whether a glyph precedes that a combining mark can attach to. With it, CC 81 is
    // consumed whole at width 0; without it, only CC is consumed and gets a cell of its own.
    bool may_join;
    const char *shown;   // UTF-8
    int length;
    int width;
};

// The C1 case is split into two literals because a hex escape would otherwise take in the
// following 2 as another digit.
const glyph_case CASES[] = {
    {"ascii letter", "A", 1, true, false, "A", 1, 1},
    {"nul is a blank", "\0", 1, true, false, " ", 1, 1},
    {"escape is a left arrow", "\033[2J", 4, true, false, "\xe2\x86\x90", 1, 1},
    {"smiley for 1", "\x01", 1, true, false, "\xe2\x98\xba", 1, 1},
    {"tab is a circle", "\t", 1, true, false, "\xe2\x97\x8b", 1, 1},
    {"delete is a house", "\x7f", 1, true, false, "\xe2\x8c\x82", 1, 1},
    {"latin-1 byte not valid utf-8", "\xe9t", 2, true, false, "\xce\x98", 1, 1},
    {"byte 255 is a no-break space", "\xff", 1, true, false, "\xc2\xa0", 1, 1},
    {"valid two-byte utf-8", "\xc3\xa9", 2, true, false, "\xc3\xa9", 2, 1},
    {"wide character", "\xe6\xbc\xa2", 3, true, false, "\xe6\xbc\xa2", 3, 2},
    {"C1 CSI stays a picture",
     "\xc2\x9b"
     "2J",
     4, true, false, "\xe2\x94\xac", 1, 1},
    {"overlong slash", "\xc0\xaf", 2, true, false, "\xe2\x94\x94", 1, 1},
    {"surrogate half", "\xed\xa0\x80", 3, true, false, "\xcf\x86", 1, 1},
    {"truncated sequence", "\xe6\xbc", 2, true, false, "\xc2\xb5", 1, 1},
    {"combining mark joins", "\xcc\x81", 2, true, true, "\xcc\x81", 2, 0},
    {"combining mark alone", "\xcc\x81", 2, true, false, "\xe2\x95\xa0", 1, 1},
    {"right-to-left override never passes", "\xe2\x80\xae", 3, true, true, "\xce\x93", 1, 1},
    {"ascii-only terminal: letter", "z", 1, false, false, "z", 1, 1},
    {"ascii-only terminal: escape", "\033", 1, false, false, "?", 1, 1},
    {"ascii-only terminal: utf-8", "\xc3\xa9", 2, false, false, "?", 1, 1},
    {"ascii-only terminal: nul", "\0", 1, false, false, "?", 1, 1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// glyph_case; failures then print the case's name.
void PrintTo(const glyph_case &c, std::ostream *os) { *os << c.name; }

class ByteGlyphs : public testing::TestWithParam<glyph_case> {
  protected:
    // The locale is process-wide and must be set before the cases run; setlocale returns null if
    // it isn't installed.
    static void SetUpTestSuite() { ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_P(ByteGlyphs, Shows)
{
    const glyph_case &c = GetParam();
    glyph g =
        render_glyph(reinterpret_cast<const unsigned char *>(c.text), c.text_length, c.utf8, c.may_join);
    EXPECT_EQ(std::string(g.bytes, static_cast<size_t>(g.byte_count)), c.shown);
    EXPECT_EQ(g.length, c.length);
    EXPECT_EQ(g.width, c.width);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ByteGlyphs, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<glyph_case> &info) {
                             // Test names allow only letters, digits and underscores and must be
                             // unique, so case names can't differ in punctuation alone.
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(Glyphs, NoByteEverReachesTheTerminalAsAControl)
{
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (int utf8 = 0; utf8 < 2; utf8++) {
        for (int b = 0; b < 256; b++) {
            unsigned char text[1] = {static_cast<unsigned char>(b)};
            glyph g = render_glyph(text, 1, utf8 != 0, true);
            ASSERT_EQ(g.length, 1);
            ASSERT_EQ(g.width, 1);
            for (int i = 0; i < g.byte_count; i++) {
                unsigned char o = static_cast<unsigned char>(g.bytes[i]);
                ASSERT_FALSE(o < 0x20 || o == 0x7f) << "byte " << b;
            }
            // A lone byte never comes out as a C1 control either.
            if (g.byte_count == 2) {
                // C2 followed by 80 to 9F encodes the C1 controls. Byte 255 gives C2 A0, just past
                // that range.
                ASSERT_FALSE(static_cast<unsigned char>(g.bytes[0]) == 0xc2 &&
                             static_cast<unsigned char>(g.bytes[1]) < 0xa0)
                    << "byte " << b;
            }
        }
    }
}

}   // namespace
