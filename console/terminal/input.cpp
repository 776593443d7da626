#include "console/terminal/input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/terminal/device.h"
#include "console/terminal/decode/kitty_keys.h"
#include "console/terminal/decode/legacy_keys.h"
#include "console/terminal/output.h"
#include "console/terminal/decode/replies.h"
#include "console/writer.h"

namespace {

constexpr int ESCAPE_WAIT_MS = 40;    // how long an ESC waits for the rest of its sequence
constexpr int REPORT_WAIT_MS = 500;   // how long a position report may take
constexpr int INPUT_SIZE = 512;
constexpr int KEY_QUEUE_SIZE = 4096;   // keys decoded ahead while the position answer is awaited
constexpr const char *POSITION_QUESTION = "\x1b[6n";
// Some terminals (st) take the flags question for CSI u, restore cursor:
// saving it first makes that restore put it back where it is.
constexpr const char *SAVE_CURSOR = "\0337";

// Whether the terminal took the protocol: asked with the flags question.
enum flags_question {
    FLAGS_UNASKED,
    FLAGS_OPEN,     // asked, no answer yet; keys wait for it
    FLAGS_CLOSED,   // answered, or no answer is coming
};

struct input_state {
    flags_question flags;
    long flags_deadline;
    bool protocol;      // the terminal speaks the keyboard protocol: keys decode by it
    bool answer_owed;   // a position question went unanswered in its time
    skip_state skip;    // the reader inside a sequence it passes over, across reads

    int input_length;   // bytes read and not yet decoded
    unsigned char input[INPUT_SIZE];
    int key_first;   // keys decoded and not yet read, in order; they come before `input`
    int key_count;
    key_event keys[KEY_QUEUE_SIZE];
};

input_state in;

void drop_input(int at, int count)
{
    memmove(in.input + at, in.input + at + count, static_cast<size_t>(in.input_length - at - count));
    in.input_length -= count;
}

// Reads more input into the queue; returns the device's answer.
int fill_input(int timeout_ms)
{
    int room = INPUT_SIZE - in.input_length;
    if (room <= 0) return DEVICE_TIMEOUT;
    int n = device_read(in.input + in.input_length, room, timeout_ms);
    if (n > 0) in.input_length += n;
    return n;
}

bool queue_key(key_event key)
{
    if (in.key_count == KEY_QUEUE_SIZE) return false;
    in.keys[(in.key_first + in.key_count) % KEY_QUEUE_SIZE] = key;
    in.key_count++;
    return true;
}

bool unqueue_key(key_event *key)
{
    if (in.key_count == 0) return false;
    *key = in.keys[in.key_first];
    in.key_first = (in.key_first + 1) % KEY_QUEUE_SIZE;
    in.key_count--;
    return true;
}

enum take_result {
    TAKE_WAIT,      // nothing whole in the input yet
    TAKE_HELD,      // the input waits for the flags answer, which decides how keys read
    TAKE_FULL,      // a key is next, but the key queue has no room
    TAKE_DONE,      // an item was taken
    TAKE_ANSWER,    // the answer to the question was taken: `taken`
    TAKE_REFUSED,   // an answer that cannot be right was taken
    TAKE_LATE,      // a report was dropped: no question was open
};

void take_flags(int flags)
{
    in.protocol = flags != 0;
    in.flags = FLAGS_CLOSED;
}

// Keys typed between the push and its taking hold come as reports, those
// typed before it as they always did, and the two decoders differ on some
// of the older forms (CSI 1 ~, the Linux console's Shift+F keys, xterm's
// Meta): so while the flags question is open, input waits undecoded for the
// answer. A terminal that answers both questions answers the flags first, so
// a position report alone says that no flags answer is coming.
bool held_for_flags()
{
    if (in.flags != FLAGS_OPEN) return false;
    reply first;
    find_reply(in.input, in.input_length, in.skip, &first);
    if (first.kind == REPLY_KEYBOARD_FLAGS) {
        take_flags(first.flags);   // the keys ahead of it read as it says
        return false;
    }
    bool no_answer = first.kind == REPLY_POSITION || first.kind == REPLY_MALFORMED;
    if (no_answer || in.input_length == INPUT_SIZE || device_now_ms() >= in.flags_deadline) {
        in.flags = FLAGS_CLOSED;
        return false;
    }
    return true;
}

// Takes the first item off the input: a key joins the key queue, a reply is
// used or dropped, and no byte of a reply ever becomes a key.
// With TAKE_WAIT, `taken` tells whether a reply may be what waits.
take_result take_item(const position_question &question, bool complete, reply *taken)
{
    *taken = {};
    if (in.input_length == 0) return TAKE_WAIT;
    if (held_for_flags()) return TAKE_HELD;
    input_next next = next_input(in.input, in.input_length, complete, in.protocol, in.skip);
    *taken = next.found;
    if (next.item.kind == INPUT_NEED_MORE) return TAKE_WAIT;
    if (next.item.record) device_note_key_records();
    if (next.found.kind == REPLY_KEYBOARD_FLAGS) {
        take_flags(next.found.flags);
        drop_input(0, next.item.length);
        in.skip = next.item.after;
        return TAKE_DONE;
    }
    take_result result = TAKE_DONE;
    bool is_key = next.item.kind == INPUT_KEY;
    key_event key = next.item.key;
    if (next.found.kind != REPLY_NONE) {
        switch (use_report(next.found, question, &key)) {
        case REPORT_ANSWER: result = TAKE_ANSWER; break;
        case REPORT_KEY: is_key = true; break;
        case REPORT_REFUSED: result = TAKE_REFUSED; break;
        case REPORT_LATE: result = TAKE_LATE; break;
        }
    }
    if (is_key && lookup_key(key).count > 0 && !queue_key(key)) return TAKE_FULL;
    drop_input(0, next.item.length > 0 ? next.item.length : 1);   // never stall on a byte
    in.skip = next.item.after;
    return result;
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
        if (in.input_length >= INPUT_SIZE) return DEVICE_TIMEOUT;
        long left = std::max(0L, deadline - device_now_ms());
        int n = fill_input(static_cast<int>(left));
        if (n != DEVICE_TIMEOUT || left == 0) return n;
    }
}

}   // namespace

void input_reset() { in = input_state{}; }

bool input_ask_flags()
{
    if (in.flags != FLAGS_UNASKED || !output_keyboard_pushed()) return false;
    in.flags = FLAGS_OPEN;
    in.flags_deadline = device_now_ms() + REPORT_WAIT_MS;
    return true;
}

void input_send_flags_question()
{
    output_send_text(SAVE_CURSOR);
    output_send_text(KITTY_QUERY_FLAGS);
}

terminal_cursor input_query_cursor(terminal_cursor expected, int width, int height)
{
    terminal_cursor at = expected;
    output_flush();
    position_question question = {false, at.column, at.row, width, height};
    reply taken = {};
    // What came before the question is no answer to it.
    take_result before;
    do before = take_item(question, false, &taken);
    while (before == TAKE_DONE || before == TAKE_LATE);
    bool raw = device_enter_raw();
    // The flags question goes with the first position question, ahead of
    // it: one round trip answers both.
    char ask[16];
    bool flags = input_ask_flags();
    int ask_length = snprintf(ask, sizeof ask, "%s%s%s", flags ? SAVE_CURSOR : "",
                              flags ? KITTY_QUERY_FLAGS : "", POSITION_QUESTION);
    if (raw && device_write(ask, ask_length)) {
        question.open = true;
        in.answer_owed = true;
        long deadline = device_now_ms() + REPORT_WAIT_MS;
        for (;;) {
            take_result r;
            do r = take_item(question, false, &taken);
            while (r == TAKE_DONE);
            if (r == TAKE_ANSWER) {
                at.row = taken.row;
                at.column = taken.column;
            }
            if (r == TAKE_ANSWER || r == TAKE_REFUSED) {
                in.answer_owed = false;
                break;
            }
            // Typed keys fill both queues (or the input, held for the flags
            // answer), so the answer cannot be read in time; the key reader
            // drops it when it comes.
            if (in.input_length == INPUT_SIZE) break;
            long left = deadline - device_now_ms();
            if (left <= 0) break;
            int n = fill_input(static_cast<int>(left));
            if (n == DEVICE_GONE || n == DEVICE_FAILED) break;
        }
    }
    if (raw) device_leave_raw();
    if (in.flags == FLAGS_OPEN) in.flags = FLAGS_CLOSED;   // the answer to both is in, or never came
    at.column = std::clamp(at.column, 1, width);
    at.row = std::clamp(at.row, 1, height);
    return at;
}

bool input_read_key(key_codes *codes)
{
    const position_question none = {};   // late answers are dropped
    reply taken = {};
    for (;;) {
        key_event key;
        if (unqueue_key(&key)) {
            *codes = lookup_key(key);
            if (codes->count == 0) continue;
            return true;
        }
        take_result r = take_item(none, false, &taken);
        if (r == TAKE_LATE) in.answer_owed = false;
        if (r == TAKE_HELD) {
            int n = fill_input(static_cast<int>(std::max(0L, in.flags_deadline - device_now_ms())));
            if (n == DEVICE_GONE || n == DEVICE_FAILED) return false;
            continue;
        }
        if (r != TAKE_WAIT) continue;
        if (in.input_length == 0) {
            output_before_wait();
            int n = fill_input(-1);
            if (n == DEVICE_GONE || n == DEVICE_FAILED) return false;
            continue;
        }
        // A sequence has begun: wait a little for the rest of it, or as long
        // as an answer may take when it may be the owed one. A resize or a
        // continue wakes the wait early; only its time says the rest is not
        // coming.
        bool answer_coming = in.answer_owed && taken.kind == REPLY_PARTIAL;
        int n = wait_for_rest(answer_coming ? REPORT_WAIT_MS : ESCAPE_WAIT_MS);
        if (n == DEVICE_GONE) return false;
        if (n > 0) continue;
        take_item(none, true, &taken);
    }
}

bool input_small_screen_keys(int *got)
{
    *got = fill_input(-1);
    bool leave = false;
    while (*got > 0 && in.input_length > 0 && !leave) {
        input_item item = decode_input(in.input, in.input_length, false, in.skip);
        if (item.kind == INPUT_NEED_MORE) {
            // A key's sequence has begun: its ESC alone is no Esc yet.
            int n = wait_for_rest(ESCAPE_WAIT_MS);
            if (n == DEVICE_GONE || n == DEVICE_FAILED) {
                *got = n;
                break;
            }
            if (n > 0) continue;
            item = decode_input(in.input, in.input_length, true, in.skip);
        }
        if (item.record) device_note_key_records();
        if (item.length <= 0) item.length = 1;
        drop_input(0, item.length);
        in.skip = item.after;
        key_codes codes = item.kind == INPUT_KEY ? lookup_key(item.key) : key_codes{};
        leave = codes.count == 1 && leaves_small_screen(codes.code[0]);
    }
    return leave;
}
