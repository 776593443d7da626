#include "console/terminal/keyboard.h"

#include <cstdio>

namespace {

int off_bytes(char *off, int size, bool pop)
{
    return snprintf(off, static_cast<size_t>(size), "%s%s%s%s", SAVE_CURSOR, pop ? KITTY_POP_FLAGS : "",
                    MODIFY_OTHER_KEYS_OFF, WIN32_INPUT_MODE_OFF);
}

// A terminal that answered the flags question has the protocol; one that
// answered the position question asked with it and not the flags one has
// not. Before either answer nothing is known, and the pop goes to be sure.
bool may_have_protocol(const keyboard_state *k) { return k->flags_answered || !k->position_answered; }

}   // namespace

keyboard_modes keyboard_push(keyboard_state *k)
{
    keyboard_modes m = {};
    m.on_count = snprintf(m.on, sizeof m.on, "%s%s%s", KITTY_PUSH_FLAGS, MODIFY_OTHER_KEYS_ON, WIN32_INPUT_MODE_ON);
    m.off_count = off_bytes(m.off, sizeof m.off, true);
    k->pushed = true;
    return m;
}

bool keyboard_off_now(const keyboard_state *k, keyboard_modes *modes)
{
    char off[KEYBOARD_BYTES_MAX + 1];
    int count = off_bytes(off, sizeof off, may_have_protocol(k));
    if (count == modes->off_count) return false;
    snprintf(modes->off, sizeof modes->off, "%s", off);
    modes->off_count = count;
    return true;
}

bool keyboard_flags_due(const keyboard_state *k) { return k->pushed && k->flags == FLAGS_UNASKED; }

int keyboard_ask(keyboard_state *k, long now, char *out, int size)
{
    bool flags = keyboard_flags_due(k);
    int n = snprintf(out, static_cast<size_t>(size), "%s%s", flags ? FLAGS_QUESTION : "", POSITION_QUESTION);
    if (n < 0 || n >= size) return 0;
    if (flags) {
        k->flags = FLAGS_OPEN;
        k->flags_deadline = now + FLAGS_WAIT_MS;
    }
    if (k->answers_owed == 0) k->owed_since = now;
    k->answers_owed++;
    return n;
}

bool keyboard_holds_input(const keyboard_state *k, long now)
{
    return k->flags == FLAGS_OPEN && now < k->flags_deadline;
}

int keyboard_hold_left(const keyboard_state *k, long now)
{
    if (!keyboard_holds_input(k, now)) return 0;
    return static_cast<int>(k->flags_deadline - now);
}

bool keyboard_answer_may_come(const keyboard_state *k, long now)
{
    return k->answers_owed > 0 && now < k->owed_since + OWED_WAIT_MS;
}

void keyboard_take_flags_answer(keyboard_state *k, int flags)
{
    k->protocol = flags != 0;
    k->flags_answered = true;
    k->flags = FLAGS_CLOSED;
}

void keyboard_give_up_flags(keyboard_state *k)
{
    // An unasked question stays unasked, so it can still be opened later.
    if (k->flags == FLAGS_OPEN) k->flags = FLAGS_CLOSED;
}

void keyboard_take_position_answer(keyboard_state *k)
{
    keyboard_give_up_flags(k);
    k->position_answered = true;
    if (k->answers_owed > 0) k->answers_owed--;
}

decode_mode keyboard_decode_mode(const keyboard_state *k) { return {k->protocol, k->records}; }

void keyboard_note_record(keyboard_state *k, const input_item &item)
{
    if (!item.record) return;
    k->records = true;
    int at = 0;
    while (at < k->held_count && k->held[at] != item.record_key) at++;
    bool known = at < k->held_count;
    // A repeated press adds no second entry; a press beyond the limit is skipped, and its release
    // then finds nothing.
    if (item.record_down && !known && k->held_count < HELD_KEYS_MAX) {
        k->held[k->held_count++] = item.record_key;
    } else if (!item.record_down && known) {
        // A release of a key pressed before the records began is no key
        // this ledger holds; only those it saw go down are let go.
        k->held[at] = k->held[--k->held_count];
    }
}

bool keyboard_keys_held(const keyboard_state *k) { return k->held_count > 0; }

long keyboard_exit_deadline(const keyboard_state *k, long leaving)
{
    long deadline = -1;
    // Past its time an answer is taken never to come: a user who stayed at
    // the menu that long never waits.
    if (k->answers_owed > 0 && k->owed_since + OWED_WAIT_MS > leaving) deadline = k->owed_since + OWED_WAIT_MS;
    if (keyboard_keys_held(k) && leaving + RELEASE_WAIT_MS > deadline) deadline = leaving + RELEASE_WAIT_MS;
    return deadline;
}

bool keyboard_owes(const keyboard_state *k, long now)
{
    return keyboard_answer_may_come(k, now) || keyboard_keys_held(k);
}
