// What each platform's screen gives the half of the screen that both share
// (console/screen.cpp): the writer at the cursor, one key press, and the
// standard output's turn on the screen.
#pragma once

#include "console/keys.h"

// Writes `text` at the cursor through the writer, in text_attribute().
void platform_write_text(const unsigned char *text, int count);

// Waits for the next key press that gives codes; false when the console
// fails or is gone.
bool platform_read_key(key_codes *codes);

// Standard output shares the screen: the screen gets ready for it, then the
// text is written.
void platform_stdout_begin();
void platform_stdout_write(const char *text, int count);

// Called by the platform once the console has started: the attribute is
// the console's own, and no code is pending.
void screen_start(unsigned char attribute);
