// The input side of the terminal screen: bytes read from the terminal,
// replies to the program's questions parsed apart from keys, and the keys
// decoded ahead and queued for the reads that follow. It never draws: where
// it would wait for the user, it returns and says so.
#pragma once

#include "console/keys.h"
#include "console/terminal/draw/encode.h"
#include "console/terminal/keyboard.h"

// Forgets all input: the console starts, or gives up on starting.
void input_reset();

enum input_step {
    INPUT_GOT_KEY,     // `codes` holds a key press that gives codes
    INPUT_MUST_WAIT,   // nothing is left to read: the next key needs a wait (input_wait)
    INPUT_FAILED,      // the terminal failed or is gone
};

// The next key press that gives codes, from the input read so far; waits
// only briefly, for the rest of a sequence that has begun or for the flags
// answer.
input_step input_take_key(keyboard_state *k, key_codes *codes);

// Waits, with no time limit, for more input (a resize or a continue ends
// the wait early). False when the terminal failed or is gone.
bool input_wait();

// Asks the terminal where its cursor is (`expected` is where it should be,
// in a window of `width` x `height`), keeping every key typed meanwhile;
// with `ask_flags` the flags question goes first, so that one round trip
// answers both. Without a sound answer in time, `expected` stands.
terminal_cursor input_query_cursor(keyboard_state *k, terminal_cursor expected, int width, int height,
                                   bool ask_flags);

// Waits for keys while the terminal is too small: true when one of them
// leaves the wait. `got` is the device's answer to the read.
bool input_small_screen_keys(int *got);

// The way out, on a terminal that sends key records: reads them until the
// keys they show held down are released, or until `wait_ms` has passed, so
// that no release is left for the shell. Reads byte by byte: what comes
// after the last release stays for the shell.
void input_wait_for_release(keyboard_state *k, int wait_ms);
