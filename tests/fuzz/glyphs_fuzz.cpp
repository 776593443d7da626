// Fuzzes the cell mapping: whatever bytes a name or a message holds, the
// glyph sent for them is printable text of a known width.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/terminal/draw/glyphs.h"
#include "tests/fuzz/utf8_check.h"

namespace {

[[noreturn]] void fail(const char *what, int at, bool utf8)
{
    fprintf(stderr, "render_glyph (%s): %s (at byte %d)\n", utf8 ? "UTF-8" : "ASCII", what, at);
    abort();
}

void check_glyph(const glyph &g, int at, int count, bool utf8, bool may_join)
{
    if (g.length < 1 || g.length > count) fail("length outside 1..count", at, utf8);
    if (g.width < 0 || g.width > 2) fail("width outside 0..2", at, utf8);
    if (g.width == 0 && !may_join) fail("a mark with no cell to join", at, utf8);
    if (g.byte_count < 1 || g.byte_count > static_cast<int>(sizeof g.bytes))
        fail("no bytes, or more than the glyph holds", at, utf8);
    const auto *b = reinterpret_cast<const unsigned char *>(g.bytes);
    for (int i = 0; i < g.byte_count;) {
        unsigned cp = 0;
        int n = utf8_char(b + i, static_cast<size_t>(g.byte_count - i), &cp);
        if (n == 0) fail("bytes are not UTF-8", at, utf8);
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) fail("a control character", at, utf8);
        if (!utf8 && cp >= 0x80) fail("not ASCII on an ASCII terminal", at, utf8);
        i += n;
    }
}

void run(const unsigned char *text, int count, bool utf8, bool may_join)
{
    for (int at = 0; at < count;) {
        // An exactly sized copy, so that a read past `count` is reported.
        auto *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(count - at)));
        memcpy(copy, text + at, static_cast<size_t>(count - at));
        glyph g = render_glyph(copy, count - at, utf8, may_join);
        free(copy);
        check_glyph(g, at, count - at, utf8, may_join);
        may_join = g.width != 0;
        at += g.length;
    }
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Widths come from the locale, as on a UTF-8 terminal.
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        fprintf(stderr, "no C.UTF-8 locale\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    int count = static_cast<int>(size);
    run(data, count, true, true);
    run(data, count, true, false);
    run(data, count, false, false);
    return 0;
}
