// The keyboard conversation with the terminal, in one place: the modes the
// program asks for (the progressive keyboard protocol, xterm's
// modifyOtherKeys, the console's key records), the question whether the
// protocol took hold and what its answer means, and the keys the terminal's
// records show held down.
//
//   start:  KEYBOARD_ON (the device sends it ahead of the next write), then
//           FLAGS_QUESTION with the first position question or key read
//   input:  the flags answer is a reply, never a key; once it says the
//           protocol is on, keys decode by it; once a record has come, the
//           terminal is taken to send every key as a record
//   end:    the cursor saved, then the modes off, with every way out and
//           stop (the device's)
#pragma once

#include "console/terminal/decode/decode.h"

// Flags 13: disambiguate (1), alternate keys (4) and all keys as escape
// codes (8), but not event types (2): no releases come as reports.
constexpr char KITTY_PUSH_FLAGS[] = "\033[>13u";
constexpr char KITTY_POP_FLAGS[] = "\033[<u";
// Answered with CSI ? flags u by a terminal that knows the protocol.
constexpr char KITTY_QUERY_FLAGS[] = "\033[?u";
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

constexpr char FLAGS_QUESTION[] = "\0337\033[?u";

// How long the flags answer may take.
constexpr int FLAGS_WAIT_MS = 500;

// Keys the ledger follows at once; more held together are not followed.
constexpr int HELD_KEYS_MAX = 16;

enum flags_question {
    FLAGS_UNASKED,
    FLAGS_OPEN,     // asked, no answer yet; keys wait for it
    FLAGS_CLOSED,   // answered, or no answer is coming
};

struct keyboard_state {
    bool pushed;   // the modes are asked for, so the flags question may go
    flags_question flags;
    long flags_deadline;
    bool protocol;   // the terminal took the protocol
    bool records;    // the terminal has sent console key records
    int held_count;
    unsigned short held[HELD_KEYS_MAX];   // virtual keys down and not yet released
};

// Hands the modes to the device, which sends them with the next write and
// takes them off at every stop and way out.
void keyboard_push(keyboard_state *k);

// Opens the flags question the first time after the push: true when it is
// to go out now, with the output or ahead of a position question.
bool keyboard_open_flags_question(keyboard_state *k, long now_ms);
// The answer came: flags 0 means the protocol is off.
void keyboard_take_flags_answer(keyboard_state *k, int flags);
// No answer is coming (its time passed, or a position answer came first).
void keyboard_give_up_flags(keyboard_state *k);

decode_mode keyboard_decode_mode(const keyboard_state *k);

// A record was read: the terminal sends records, and the ledger follows
// its key down or up.
void keyboard_note_record(keyboard_state *k, const input_item &item);
bool keyboard_keys_held(const keyboard_state *k);
