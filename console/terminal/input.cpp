#include "console/terminal/input.h"

#include <algorithm>
#include <cstring>

#include "console/terminal/decode/verdict.h"
#include "console/terminal/tty.h"
#include "console/writer.h"

namespace {

constexpr int ESCAPE_WAIT_MS = 40;   // how long an ESC waits for the rest of its sequence
constexpr int INPUT_SIZE = 512;
constexpr int KEY_QUEUE_SIZE = 4096;   // keys decoded ahead while the position answer is awaited

struct input_state {
    reader_state reader;   // where the reader stands, across reads
    bool echoes;           // the editor's own question came back

    int input_length;   // bytes read and not yet decoded
    unsigned char input[INPUT_SIZE];
    int key_first;   // keys decoded and not yet read, in order; they come before `input`
    int key_count;
    key_codes keys[KEY_QUEUE_SIZE];
};

input_state reading;

void drop_input(int count)
{
    memmove(reading.input, reading.input + count, static_cast<size_t>(reading.input_length - count));
    reading.input_length -= count;
}

// Reads more input into the buffer, at most `size` bytes; returns the tty's
// answer.
int fill_input(int timeout_ms, int size = INPUT_SIZE, int watch_fd = -1)
{
    int room = std::min(size, INPUT_SIZE - reading.input_length);
    if (room <= 0) return TTY_TIMEOUT;
    int n = tty_read(reading.input + reading.input_length, room, timeout_ms, watch_fd);
    if (n > 0) reading.input_length += n;
    return n;
}

bool queue_key(key_codes codes)
{
    if (reading.key_count == KEY_QUEUE_SIZE) return false;
    reading.keys[(reading.key_first + reading.key_count) % KEY_QUEUE_SIZE] = codes;
    reading.key_count++;
    return true;
}

bool unqueue_key(key_codes *codes)
{
    if (reading.key_count == 0) return false;
    *codes = reading.keys[reading.key_first];
    reading.key_first = (reading.key_first + 1) % KEY_QUEUE_SIZE;
    reading.key_count--;
    return true;
}

enum take_outcome {
    TOOK_NOTHING,     // nothing whole in the input yet; `partial` says whether a reply may wait
    HELD_FOR_FLAGS,   // the input waits for the flags answer
    KEY_QUEUE_FULL,   // a key is next, but the key queue has no room
    TOOK_ITEM,        // an item was taken
    TOOK_ANSWER,      // the answer to the question: `answer`
    TOOK_REFUSED,     // an answer that cannot be right
    TOOK_LATE,        // a report came with no question open
    TOOK_ECHO,        // the editor's own question came back
};

struct take {
    take_outcome outcome;
    reply answer;
    bool partial;
};

// Takes the first item off the input as the verdict says: a key joins the
// queue, a reply is used or dropped, and no byte of a reply ever becomes a
// key. The keyboard hears of every answer and record.
take take_item(keyboard_state *k, const position_question &question, bool complete)
{
    take t = {};
    for (;;) {
        verdict_context context = {};
        context.mode = keyboard_decode_mode(k);
        context.question = question;
        context.flags_open = k->flags == FLAGS_OPEN;
        context.flags_waiting = keyboard_holds_input(k, tty_now_ms());
        context.input_full = reading.input_length == INPUT_SIZE;
        item_verdict v = judge_input(reading.input, reading.input_length, complete, reading.reader, context);
        switch (v.kind) {
        case VERDICT_HOLD: t.outcome = HELD_FOR_FLAGS; return t;
        case VERDICT_FLAGS_AHEAD: keyboard_take_flags_answer(k, v.found.flags); continue;
        case VERDICT_NO_FLAGS: keyboard_give_up_flags(k); continue;
        case VERDICT_NEED_MORE:
            t.outcome = TOOK_NOTHING;
            t.partial = v.found.kind == REPLY_PARTIAL;
            return t;
        default: break;
        }
        keyboard_note_record(k, v.item);
        t.outcome = TOOK_ITEM;
        switch (v.kind) {
        case VERDICT_KEY: {
            key_codes codes = lookup_key(v.item.key);
            if (codes.count > 0 && !queue_key(codes)) {
                t.outcome = KEY_QUEUE_FULL;
                return t;
            }
            break;
        }
        case VERDICT_FLAGS: keyboard_take_flags_answer(k, v.found.flags); break;
        case VERDICT_ANSWER:
            t.outcome = TOOK_ANSWER;
            t.answer = v.found;
            keyboard_take_position_answer(k);
            break;
        case VERDICT_REFUSED:
            t.outcome = TOOK_REFUSED;
            keyboard_take_position_answer(k);
            break;
        case VERDICT_LATE:
            t.outcome = TOOK_LATE;
            keyboard_take_position_answer(k);
            break;
        case VERDICT_OWN_QUESTION:
            // Whatever came with it may be the editor's own output too: none
            // of it is the user's.
            t.outcome = TOOK_ECHO;
            reading.echoes = true;
            reading.key_count = 0;
            break;
        default: break;
        }
        drop_input(v.item.length > 0 ? v.item.length : 1);   // never stall on a byte
        reading.reader = v.item.after;
        return t;
    }
}

// Waits for the rest of a sequence that has begun. A resize or a continue
// wakes the wait early; only its own time says the rest is not coming.
// Returns the tty's answer to the last read. Bytes that came in the wait's
// time count even when the program only looks after it (a wake-up handled
// late, a busy machine): the last look is always made.
int wait_for_rest(long wait_ms)
{
    long deadline = tty_now_ms() + wait_ms;
    for (;;) {
        if (reading.input_length >= INPUT_SIZE) return TTY_TIMEOUT;
        long left = std::max(0L, deadline - tty_now_ms());
        int n = fill_input(static_cast<int>(left));
        if (n != TTY_TIMEOUT || left == 0) return n;
    }
}

bool failed(int tty_answer) { return tty_answer == TTY_GONE || tty_answer == TTY_FAILED; }

}   // namespace

void input_reset() { reading = input_state{}; }

void input_before_question(keyboard_state *k)
{
    const position_question none = {};
    take_outcome before;
    do before = take_item(k, none, false).outcome;
    while (before == TOOK_ITEM || before == TOOK_LATE);
}

cursor_answer input_await_answer(keyboard_state *k, terminal_cursor expected, int width, int height)
{
    cursor_answer result = {expected, false};
    position_question question = {true, expected.column, expected.row, width, height};
    long deadline = tty_now_ms() + REPORT_WAIT_MS;
    for (;;) {
        take t;
        do t = take_item(k, question, false);
        while (t.outcome == TOOK_ITEM || t.outcome == TOOK_LATE);
        if (t.outcome == TOOK_ECHO) {
            result.echoes = true;
            break;
        }
        if (t.outcome == TOOK_ANSWER) result.at = {t.answer.column, t.answer.row, false};
        if (t.outcome == TOOK_ANSWER || t.outcome == TOOK_REFUSED) break;
        // Typed keys fill both queues (or the input, held for the flags
        // answer), so the answer cannot be read in time; the key reader
        // drops it when it comes.
        if (reading.input_length == INPUT_SIZE) break;
        long left = deadline - tty_now_ms();
        if (left <= 0) break;
        if (failed(fill_input(static_cast<int>(left)))) break;
    }
    keyboard_give_up_flags(k);   // the answer to both is in, or never came
    result.at.column = std::clamp(result.at.column, 1, width);
    result.at.row = std::clamp(result.at.row, 1, height);
    return result;
}

input_step input_take_key(keyboard_state *k, key_codes *codes)
{
    const position_question none = {};   // late answers are dropped
    for (;;) {
        if (reading.echoes) return INPUT_ECHOES;
        if (unqueue_key(codes)) return INPUT_GOT_KEY;
        take t = take_item(k, none, false);
        if (t.outcome == HELD_FOR_FLAGS) {
            if (failed(fill_input(keyboard_hold_left(k, tty_now_ms())))) return INPUT_FAILED;
            continue;
        }
        if (t.outcome != TOOK_NOTHING) continue;
        if (reading.input_length == 0) return INPUT_MUST_WAIT;
        // A sequence has begun: wait a little for the rest of it, or as long
        // as an answer may take when it may be an owed one.
        bool answer_coming = t.partial && keyboard_answer_may_come(k, tty_now_ms());
        int n = wait_for_rest(answer_coming ? REPORT_WAIT_MS : ESCAPE_WAIT_MS);
        if (n == TTY_GONE) return INPUT_FAILED;
        if (n > 0) continue;
        take_item(k, none, true);
    }
}

wait_end input_wait(int watch_fd)
{
    int n = fill_input(-1, INPUT_SIZE, watch_fd);
    if (failed(n)) return WAIT_FAILED;
    return n == TTY_WRITABLE ? WAIT_WRITABLE : WAIT_INPUT;
}

bool input_small_screen_keys(int *got)
{
    // The keyboard is as the terminal had it: no protocol and no records.
    keyboard_state untouched = {};
    const position_question none = {};
    *got = fill_input(-1);
    bool leave = false;
    while (*got > 0 && reading.input_length > 0 && !leave) {
        key_codes codes = {};
        if (take_item(&untouched, none, false).outcome == TOOK_NOTHING) {
            // A key's sequence has begun: its ESC alone is no Esc yet.
            int n = wait_for_rest(ESCAPE_WAIT_MS);
            if (failed(n)) {
                *got = n;
                break;
            }
            if (n > 0) continue;
            take_item(&untouched, none, true);
        }
        while (unqueue_key(&codes)) leave = leave || (codes.count == 1 && leaves_small_screen(codes.code[0]));
    }
    return leave;
}

void input_drain_owed(keyboard_state *k, long leaving)
{
    const position_question none = {};
    long deadline = keyboard_exit_deadline(k, leaving);
    if (deadline < 0) return;
    // Keys still queued are no one's now, and how they would have read no
    // longer matters.
    reading.key_count = 0;
    keyboard_give_up_flags(k);
    while (keyboard_owes(k, tty_now_ms())) {
        take_outcome r = take_item(k, none, false).outcome;
        if (r == KEY_QUEUE_FULL || r == TOOK_ITEM) reading.key_count = 0;
        if (r != TOOK_NOTHING) continue;
        long left = deadline - tty_now_ms();
        if (left <= 0) return;
        if (reading.input_length >= INPUT_SIZE) drop_input(reading.input_length);
        if (fill_input(static_cast<int>(left), 1) < 0) return;
    }
}
