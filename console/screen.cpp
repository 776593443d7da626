// The half of the screen that does not depend on the platform: the current
// attribute, formatted output through the writer, and the second code of a
// two-code key held back for the next read.
#include "console/console.h"

#include <cstdarg>

#include "console/platform.h"
#include "console/writer.h"

namespace {

constexpr int NO_CODE = -1;

struct screen_state {
    unsigned char attribute;
    int pending_code;   // second code of a two-code key, or NO_CODE
};

screen_state screen = {CONSOLE_ATTRIBUTE, NO_CODE};

void screen_sink(const char *text, int count)
{
    platform_write_text(reinterpret_cast<const unsigned char *>(text), count);
}

}   // namespace

void screen_start(unsigned char attribute)
{
    screen.attribute = attribute;
    screen.pending_code = NO_CODE;
}

void set_text_color(int color) { screen.attribute = apply_text_color(screen.attribute, color); }

unsigned char text_attribute() { return screen.attribute; }

int screen_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = format_text(screen_sink, format, args);
    va_end(args);
    return n;
}

int stdout_printf(const char *format, ...)
{
    platform_stdout_begin();
    va_list args;
    va_start(args, format);
    int n = format_text(platform_stdout_write, format, args);
    va_end(args);
    return n;
}

int read_key()
{
    if (screen.pending_code != NO_CODE) {
        int code = screen.pending_code;
        screen.pending_code = NO_CODE;
        return code;
    }
    key_codes codes;
    if (!platform_read_key(&codes)) return -1;
    if (codes.count == 2) screen.pending_code = codes.code[1];
    return codes.code[0];
}

int read_key_echo()
{
    int code = read_key();
    if (code >= 0) {
        unsigned char b = static_cast<unsigned char>(code);
        platform_write_text(&b, 1);
    }
    return code;
}
