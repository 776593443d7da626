// The input side of the terminal screen: bytes read from the terminal, each
// item judged by the one verdict (decode/verdict.h), and the keys decoded
// ahead and queued for the reads that follow. It never draws and never
// asks: where it would wait for the user it returns and says so, and the
// front sends the questions whose answers it reads.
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
    INPUT_ECHOES,      // the editor's own question came back: the line echoes
};

// The next key press that gives codes, from the input read so far; waits
// only briefly, for the rest of a sequence that has begun or for the flags
// answer.
input_step input_take_key(keyboard_state *k, key_codes *codes);

enum wait_end {
    WAIT_INPUT,      // input came (or a resize or a continue woke the wait)
    WAIT_WRITABLE,   // `watch_fd` can take output
    WAIT_FAILED,     // the terminal failed or is gone
};
// Waits, with no time limit, for more input, or for `watch_fd` (-1: none)
// to take output.
wait_end input_wait(int watch_fd);

// Takes the input already read, ahead of a position question: none of it
// can be the answer.
void input_before_question(keyboard_state *k);

struct cursor_answer {
    terminal_cursor at;
    bool echoes;   // the question itself came back
};
// Reads the answer to the position question just sent (`expected` is where
// the cursor should be, in a window of `width` x `height`), keeping every
// key typed meanwhile. Without a sound answer in time, `expected` stands.
cursor_answer input_await_answer(keyboard_state *k, terminal_cursor expected, int width, int height);

// Waits for keys while the terminal is too small: true when one of them
// leaves the wait. `got` is the tty's answer to the read.
bool input_small_screen_keys(int *got);

// The way out: reads and drops input until the terminal owes nothing more
// (the answers to questions it was asked, the releases of keys its records
// show held down) or the keyboard's deadline has passed. Reads byte by
// byte: what comes after the last owed item stays for the shell.
void input_drain_owed(keyboard_state *k, long leaving);
