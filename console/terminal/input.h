// The input side of the terminal screen: bytes read from the terminal,
// replies to the program's questions parsed apart from keys, and the keys
// decoded ahead and queued for the reads that follow.
#pragma once

#include "console/console.h"
#include "console/keys.h"
#include "console/terminal/draw/encode.h"

// Forgets all input: the console starts, or gives up on starting.
void input_reset();

// One key press that gives codes, reading and decoding more as needed;
// false when the terminal fails or is gone.
bool input_read_key(key_codes *codes);

// Asks the terminal where its cursor is (`expected` is where it should be,
// in a window of `width` x `height`), keeping every key typed meanwhile.
// Without a sound answer in time, `expected` stands.
terminal_cursor input_query_cursor(terminal_cursor expected, int width, int height);

// True the first time after the keyboard's push: the flags question is to
// go out now, with the output or ahead of a position question.
bool input_ask_flags();
// The flags question alone, for a read that asks no position first.
void input_send_flags_question();

// Waits for keys while the terminal is too small: true when one of them
// leaves the wait. `got` is the device's answer to the read.
bool input_small_screen_keys(int *got);
