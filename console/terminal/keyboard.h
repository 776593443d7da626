// The keyboard's conversation with the terminal, as one pure state machine:
// the modes the program asks for (the progressive keyboard protocol, xterm's
// modifyOtherKeys, the console's key records), when the flags question goes
// and with what, how long input waits for its answer, what an answer or its
// absence means, which answers the terminal still owes at the way out, and
// the keys the terminal's records show held down. The front does what it
// says; nothing here reads, writes or keeps time of its own.
//
//   start:  the modes' `on` (the tty sends it ahead of the next write), then
//           the flags question with the first position question
//   input:  the flags answer is a reply, never a key; once it says the
//           protocol is on, keys decode by it; once a record has come, the
//           terminal is taken to send every key as a record
//   end:    owed answers read and dropped, releases awaited; the cursor saved,
//           then the modes off (the pop only where the protocol may be on)
#pragma once

#include "console/terminal/decode/decode.h"

// Flags 13: disambiguate (1), alternate keys (4) and all keys as escape
// codes (8), but not event types (2): no releases come as reports.
constexpr char KITTY_PUSH_FLAGS[] = "\033[>13u";
constexpr char KITTY_POP_FLAGS[] = "\033[<u";
// xterm's own way to report Ctrl and Alt on every key, for terminals that
// lack the protocol; with no value the resource goes back to what the user
// configured, rather than forced off.
constexpr char MODIFY_OTHER_KEYS_ON[] = "\033[>4;2m";
constexpr char MODIFY_OTHER_KEYS_OFF[] = "\033[>4m";
constexpr char WIN32_INPUT_MODE_ON[] = "\033[?9001h";
constexpr char WIN32_INPUT_MODE_OFF[] = "\033[?9001l";
// Some terminals take a sequence ending in u for CSI u, restore cursor
// (konsole the pop, st the flags question): saving the cursor first makes
// that restore leave it where it is. The push needs none: what follows it
// places the cursor before it draws anything (the first screen, and the
// repaint after a continue).
constexpr char SAVE_CURSOR[] = "\0337";
// Answered with CSI ? flags u by a terminal that knows the protocol.
constexpr char FLAGS_QUESTION[] = "\0337\033[?u";
// Answered by every terminal with CSI row ; column R; asked with the flags
// question too, since a terminal answers in order: once this answer is in,
// no flags answer is coming.
constexpr char POSITION_QUESTION[] = "\033[6n";

// How long input waits for the flags answer.
constexpr int FLAGS_WAIT_MS = 500;
// How long a position answer may take before the cursor the screen drew stands.
constexpr int REPORT_WAIT_MS = 500;
// How long after its question an answer is still waited for at the way out.
constexpr int OWED_WAIT_MS = 2000;
// How long the way out waits for the release of the keys a terminal's
// records show held down.
constexpr int RELEASE_WAIT_MS = 300;

// Keys the ledger follows at once; more held together are not followed.
constexpr int HELD_KEYS_MAX = 16;
constexpr int KEYBOARD_BYTES_MAX = 63;

enum flags_question {
    FLAGS_UNASKED,
    FLAGS_OPEN,     // asked, no answer yet; keys wait for it
    FLAGS_CLOSED,   // answered, or no answer is coming
};

struct keyboard_state {
    bool pushed;   // the modes are asked for, so the flags question may go
    flags_question flags;
    long flags_deadline;   // until when input waits for its answer
    bool flags_answered;   // the terminal answered the flags question
    bool protocol;         // the answer said the protocol is on
    bool records;          // the terminal has sent console key records
    int answers_owed;      // position questions sent and not answered yet
    long owed_since;       // when the oldest of them went
    bool position_answered;   // a position answer has come
    int held_count;
    unsigned short held[HELD_KEYS_MAX];   // virtual keys down and not yet released
};

struct keyboard_modes {
    int on_count;
    int off_count;
    char on[KEYBOARD_BYTES_MAX + 1];
    char off[KEYBOARD_BYTES_MAX + 1];
};

// The modes to put on the terminal once the screens fit, and what takes
// them off at every stop and way out.
keyboard_modes keyboard_push(keyboard_state *k);
// What the way out's `off` should be now: the pop of the protocol only
// where the terminal answered the flags question, or where nothing is
// known yet (neither the flags answer nor the position answer after it
// came). False when it is the same as before.
bool keyboard_off_now(const keyboard_state *k, keyboard_modes *modes);

// The flags question is still to go: the next wait for a key asks it,
// with a position question.
bool keyboard_flags_due(const keyboard_state *k);
// The questions to send at `now`, at most `size` bytes into `out`: the
// position question, after the flags question the first time. Returns the
// byte count.
int keyboard_ask(keyboard_state *k, long now, char *out, int size);

// Input waits for the flags answer, which decides how keys read, until
// `flags_deadline`.
bool keyboard_holds_input(const keyboard_state *k, long now);
// How long held input may still wait for it, in ms.
int keyboard_hold_left(const keyboard_state *k, long now);
// An answer is owed and may still come: the start of a sequence may be it,
// and waits as long as an answer may take.
bool keyboard_answer_may_come(const keyboard_state *k, long now);
// The answer came: flags 0 means the protocol is off.
void keyboard_take_flags_answer(keyboard_state *k, int flags);
// No flags answer is coming (its time passed, or a position answer came
// first).
void keyboard_give_up_flags(keyboard_state *k);
// A position report came, in time or late: one answer fewer is owed, and
// no flags answer can come after it.
void keyboard_take_position_answer(keyboard_state *k);

decode_mode keyboard_decode_mode(const keyboard_state *k);

// A record was read: the terminal sends records, and the ledger follows
// its key down or up.
void keyboard_note_record(keyboard_state *k, const input_item &item);
bool keyboard_keys_held(const keyboard_state *k);

// The way out: until when input is read and dropped, so that neither an
// owed answer nor a key's release reaches the shell as typing (`leaving`
// is when the way out began); -1 when nothing is owed.
long keyboard_exit_deadline(const keyboard_state *k, long leaving);
// Something is still owed at `now`: an answer within its time, or a release.
bool keyboard_owes(const keyboard_state *k, long now);
