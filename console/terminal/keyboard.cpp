/*
 * Tracks what was asked of the terminal's keyboard and what it answered, all in the caller's
 * keyboard_state. The flags question goes from unasked to open to closed and is opened only after
 * a push, while key records feed a ledger of held keys.
 */
#include "console/terminal/keyboard.h"

#include <cstdio>

#include "console/terminal/device.h"

void keyboard_push(keyboard_state *k)
{
    char on[RESTORE_BYTES_MAX + 1], off[RESTORE_BYTES_MAX + 1];
    int on_count = snprintf(on, sizeof on, "%s%s%s", KITTY_PUSH_FLAGS, MODIFY_OTHER_KEYS_ON, WIN32_INPUT_MODE_ON);
    int off_count = snprintf(off, sizeof off, "%s%s%s%s", SAVE_CURSOR, KITTY_POP_FLAGS, MODIFY_OTHER_KEYS_OFF,
                             WIN32_INPUT_MODE_OFF);
    device_set_keyboard(on, on_count, off, off_count);
    k->pushed = true;
}

bool keyboard_open_flags_question(keyboard_state *k, long now_ms)
{
    if (k->flags != FLAGS_UNASKED || !k->pushed) return false;
    k->flags = FLAGS_OPEN;
    k->flags_deadline = now_ms + FLAGS_WAIT_MS;
    return true;
}

void keyboard_take_flags_answer(keyboard_state *k, int flags)
{
    // Taken in any state, so an answer arriving after the wait was given up still sets the
    // protocol.
    k->protocol = flags != 0;
    k->flags = FLAGS_CLOSED;
}

void keyboard_give_up_flags(keyboard_state *k)
{
    // An unasked question stays unasked, so it can still be opened later.
    if (k->flags == FLAGS_OPEN) k->flags = FLAGS_CLOSED;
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
