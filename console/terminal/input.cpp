#include "console/terminal/input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/terminal/decode/decode.h"
#include "console/terminal/device.h"
#include "console/writer.h"

namespace {

constexpr int ESCAPE_WAIT_MS = 40;    // how long an ESC waits for the rest of its sequence
constexpr int REPORT_WAIT_MS = 500;   // how long a position report may take
constexpr int INPUT_SIZE = 512;
constexpr int KEY_QUEUE_SIZE = 4096;   // keys decoded ahead while the position answer is awaited
constexpr char POSITION_QUESTION[] = "\033[6n";

struct input_state {
    bool answer_owed;      // a position question went unanswered in its time
    reader_state reader;   // where the reader stands, across reads

    int input_length;   // bytes read and not yet decoded
    unsigned char input[INPUT_SIZE];
    int key_first;   // keys decoded and not yet read, in order; they come before `input`
    int key_count;
    key_codes keys[KEY_QUEUE_SIZE];
};

input_state reading;

void drop_input(int at, int count)
{
    memmove(reading.input + at, reading.input + at + count,
            static_cast<size_t>(reading.input_length - at - count));
    reading.input_length -= count;
}

// Reads more input into the queue, at most `size` bytes; returns the
// device's answer.
int fill_input(int timeout_ms, int size = INPUT_SIZE)
{
    int room = std::min(size, INPUT_SIZE - reading.input_length);
    if (room <= 0) return DEVICE_TIMEOUT;
    int n = device_read(reading.input + reading.input_length, room, timeout_ms);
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
    TOOK_NOTHING,        // nothing whole in the input yet
    HELD_FOR_FLAGS,      // the input waits for the flags answer, which decides how keys read
    KEY_QUEUE_FULL,      // a key is next, but the key queue has no room
    TOOK_ITEM,           // an item was taken
    TOOK_ANSWER,         // the answer to the question was taken: `taken`
    TOOK_REFUSED,        // an answer that cannot be right was taken
    DROPPED_LATE_REPORT, // a report came with no question open
};

// Keys typed between the push and its taking hold come as reports, those
// typed before it as their terminal sends them without it, and the two
// dialects differ on some of the older forms (CSI 1 ~, the Linux console's
// Shift+F keys, xterm's Meta): so while the flags question is open, input
// waits undecoded for the answer. A terminal that answers both questions
// answers the flags first, so a position report alone says that no flags
// answer is coming.
bool hold_for_flags(keyboard_state *k)
{
    if (k->flags != FLAGS_OPEN) return false;
    reply first;
    find_reply(reading.input, reading.input_length, reading.reader, &first);
    if (first.kind == REPLY_KEYBOARD_FLAGS) {
        keyboard_take_flags_answer(k, first.flags);   // the keys ahead of it read as it says
        return false;
    }
    bool no_answer = first.kind == REPLY_POSITION || first.kind == REPLY_MALFORMED;
    if (no_answer || reading.input_length == INPUT_SIZE || device_now_ms() >= k->flags_deadline) {
        keyboard_give_up_flags(k);
        return false;
    }
    return true;
}

// Takes the first item off the input: a key joins the key queue, a reply is
// used or dropped, and no byte of a reply ever becomes a key.
// With TOOK_NOTHING, `taken` tells whether a reply may be what waits.
take_outcome take_item(keyboard_state *k, const position_question &question, bool complete, reply *taken)
{
    *taken = {};
    if (reading.input_length == 0) return TOOK_NOTHING;
    if (hold_for_flags(k)) return HELD_FOR_FLAGS;
    input_next next =
        next_input(reading.input, reading.input_length, complete, keyboard_decode_mode(k), reading.reader);
    *taken = next.found;
    if (next.item.kind == INPUT_NEED_MORE) return TOOK_NOTHING;
    keyboard_note_record(k, next.item);
    take_outcome outcome = TOOK_ITEM;
    bool is_key = next.item.kind == INPUT_KEY && next.found.kind == REPLY_NONE;
    if (next.found.kind == REPLY_KEYBOARD_FLAGS) {
        keyboard_take_flags_answer(k, next.found.flags);
    } else if (next.found.kind != REPLY_NONE) {
        switch (role_of_report(next.found, question)) {
        case REPORT_ANSWER: outcome = TOOK_ANSWER; break;
        case REPORT_KEY: is_key = next.item.kind == INPUT_KEY; break;
        case REPORT_REFUSED: outcome = TOOK_REFUSED; break;
        case REPORT_LATE: outcome = DROPPED_LATE_REPORT; break;
        }
    }
    if (is_key) {
        key_codes codes = lookup_key(next.item.key);
        if (codes.count > 0 && !queue_key(codes)) return KEY_QUEUE_FULL;
    }
    drop_input(0, next.item.length > 0 ? next.item.length : 1);   // never stall on a byte
    reading.reader = next.item.after;
    return outcome;
}

// Waits for the rest of a sequence that has begun. A resize or a continue
// wakes the wait early; only its own time says the rest is not coming.
// Returns the device's answer to the last read. Bytes that came in the
// wait's time count even when the program only looks after it (a wake-up
// handled late, a busy machine): the last look is always made.
int wait_for_rest(long wait_ms)
{
    long deadline = device_now_ms() + wait_ms;
    for (;;) {
        if (reading.input_length >= INPUT_SIZE) return DEVICE_TIMEOUT;
        long left = std::max(0L, deadline - device_now_ms());
        int n = fill_input(static_cast<int>(left));
        if (n != DEVICE_TIMEOUT || left == 0) return n;
    }
}

bool failed(int device_answer) { return device_answer == DEVICE_GONE || device_answer == DEVICE_FAILED; }

}   // namespace

void input_reset() { reading = input_state{}; }

terminal_cursor input_query_cursor(keyboard_state *k, terminal_cursor expected, int width, int height,
                                   bool ask_flags)
{
    terminal_cursor at = expected;
    position_question question = {false, at.column, at.row, width, height};
    reply taken = {};
    // What came before the question is no answer to it.
    take_outcome before;
    do before = take_item(k, question, false, &taken);
    while (before == TOOK_ITEM || before == DROPPED_LATE_REPORT);
    bool raw = device_enter_raw();
    char ask[sizeof FLAGS_QUESTION + sizeof POSITION_QUESTION];
    int ask_length = snprintf(ask, sizeof ask, "%s%s", ask_flags ? FLAGS_QUESTION : "", POSITION_QUESTION);
    if (raw && device_write(ask, ask_length)) {
        question.open = true;
        reading.answer_owed = true;
        long deadline = device_now_ms() + REPORT_WAIT_MS;
        for (;;) {
            take_outcome r;
            do r = take_item(k, question, false, &taken);
            while (r == TOOK_ITEM);
            if (r == TOOK_ANSWER) {
                at.row = taken.row;
                at.column = taken.column;
            }
            if (r == TOOK_ANSWER || r == TOOK_REFUSED) {
                reading.answer_owed = false;
                break;
            }
            // Typed keys fill both queues (or the input, held for the flags
            // answer), so the answer cannot be read in time; the key reader
            // drops it when it comes.
            if (reading.input_length == INPUT_SIZE) break;
            long left = deadline - device_now_ms();
            if (left <= 0) break;
            if (failed(fill_input(static_cast<int>(left)))) break;
        }
    }
    if (raw) device_leave_raw();
    keyboard_give_up_flags(k);   // the answer to both is in, or never came
    at.column = std::clamp(at.column, 1, width);
    at.row = std::clamp(at.row, 1, height);
    return at;
}

input_step input_take_key(keyboard_state *k, key_codes *codes)
{
    const position_question none = {};   // late answers are dropped
    reply taken = {};
    for (;;) {
        if (unqueue_key(codes)) return INPUT_GOT_KEY;
        take_outcome r = take_item(k, none, false, &taken);
        if (r == DROPPED_LATE_REPORT) reading.answer_owed = false;
        if (r == HELD_FOR_FLAGS) {
            if (failed(fill_input(static_cast<int>(std::max(0L, k->flags_deadline - device_now_ms())))))
                return INPUT_FAILED;
            continue;
        }
        if (r != TOOK_NOTHING) continue;
        if (reading.input_length == 0) return INPUT_MUST_WAIT;
        // A sequence has begun: wait a little for the rest of it, or as long
        // as an answer may take when it may be the owed one.
        bool answer_coming = reading.answer_owed && taken.kind == REPLY_PARTIAL;
        int n = wait_for_rest(answer_coming ? REPORT_WAIT_MS : ESCAPE_WAIT_MS);
        if (n == DEVICE_GONE) return INPUT_FAILED;
        if (n > 0) continue;
        take_item(k, none, true, &taken);
    }
}

bool input_wait() { return !failed(fill_input(-1)); }

bool input_small_screen_keys(int *got)
{
    // The keyboard is as the terminal had it: no protocol and no records.
    keyboard_state untouched = {};
    const position_question none = {};
    reply taken = {};
    *got = fill_input(-1);
    bool leave = false;
    while (*got > 0 && reading.input_length > 0 && !leave) {
        key_codes codes = {};
        take_outcome r = take_item(&untouched, none, false, &taken);
        if (r == TOOK_NOTHING) {
            // A key's sequence has begun: its ESC alone is no Esc yet.
            int n = wait_for_rest(ESCAPE_WAIT_MS);
            if (failed(n)) {
                *got = n;
                break;
            }
            if (n > 0) continue;
            take_item(&untouched, none, true, &taken);
        }
        while (unqueue_key(&codes)) leave = leave || (codes.count == 1 && leaves_small_screen(codes.code[0]));
    }
    return leave;
}

void input_wait_for_release(keyboard_state *k, int wait_ms)
{
    const position_question none = {};
    reply taken = {};
    long deadline = device_now_ms() + wait_ms;
    // Keys still queued are no one's now, and how they would have read no
    // longer matters.
    reading.key_count = 0;
    keyboard_give_up_flags(k);
    while (keyboard_keys_held(k)) {
        take_outcome r = take_item(k, none, false, &taken);
        if (r == KEY_QUEUE_FULL) reading.key_count = 0;
        if (r != TOOK_NOTHING) continue;
        long left = deadline - device_now_ms();
        if (left <= 0) return;
        if (reading.input_length >= INPUT_SIZE) drop_input(0, reading.input_length);
        if (fill_input(static_cast<int>(left), 1) < 0) return;
    }
}
