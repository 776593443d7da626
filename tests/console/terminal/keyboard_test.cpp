// The keyboard's conversation with the terminal, step by step on fake
// clocks: when the questions go, how long input waits, what the answers
// mean, what is still owed at the way out, and what the way out sends.
#include "console/terminal/keyboard.h"

#include "console/terminal/decode/verdict.h"
#include "support/key_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using term::hex_codes;

constexpr long ASKED = 10000;   // when the first question goes

// One step of the conversation, at `at` ms.
enum step_kind {
    ASK,        // the next wait for a key asks
    FLAGS,      // the flags answer came, `value`
    POSITION,   // a position answer came
    GIVE_UP,    // no flags answer is coming
    KEY_DOWN,   // a record of key `value` going down
    KEY_UP,
};

struct step {
    step_kind kind;
    long at;
    int value;
};

input_item record_of(int virtual_key, bool down)
{
    input_item item = {};
    item.kind = INPUT_IGNORED;
    item.record = true;
    item.record_key = static_cast<unsigned short>(virtual_key);
    item.record_down = down;
    return item;
}

// A pushed keyboard after `steps`; what each ask sent goes to `asked`.
keyboard_state run(const std::vector<step> &steps, std::vector<std::string> *asked = nullptr)
{
    keyboard_state k = {};
    keyboard_push(&k);
    for (const step &s : steps) {
        switch (s.kind) {
        case ASK: {
            char out[64];
            int n = keyboard_ask(&k, s.at, out, sizeof out);
            if (asked) asked->push_back(std::string(out, static_cast<size_t>(n)));
            break;
        }
        case FLAGS: keyboard_take_flags_answer(&k, s.value); break;
        case POSITION: keyboard_take_position_answer(&k); break;
        case GIVE_UP: keyboard_give_up_flags(&k); break;
        case KEY_DOWN: keyboard_note_record(&k, record_of(s.value, true)); break;
        case KEY_UP: keyboard_note_record(&k, record_of(s.value, false)); break;
        }
    }
    return k;
}

const std::string FLAGS_AND_POSITION = std::string(FLAGS_QUESTION) + POSITION_QUESTION;

TEST(Keyboard, TheFlagsQuestionGoesOnceWithThePositionQuestion)
{
    std::vector<std::string> asked;
    keyboard_state k = run(
        {{ASK, ASKED, 0}, {ASK, ASKED + 100, 0}, {POSITION, ASKED + 150, 0}, {ASK, ASKED + 200, 0}}, &asked);
    EXPECT_EQ(asked, (std::vector<std::string>{FLAGS_AND_POSITION, POSITION_QUESTION, POSITION_QUESTION}));
    EXPECT_FALSE(keyboard_flags_due(&k));

    // Not before the modes are pushed: a terminal that was never asked for
    // the protocol has nothing to say about it.
    keyboard_state untouched = {};
    char out[64];
    EXPECT_FALSE(keyboard_flags_due(&untouched));
    int n = keyboard_ask(&untouched, ASKED, out, sizeof out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), POSITION_QUESTION);

    // Where both do not fit, nothing goes and the flags question is still due.
    keyboard_state pushed = run({});
    EXPECT_EQ(keyboard_ask(&pushed, ASKED, out, static_cast<int>(FLAGS_AND_POSITION.size())), 0);
    EXPECT_TRUE(keyboard_flags_due(&pushed));
    EXPECT_FALSE(keyboard_owes(&pushed, ASKED));
}

TEST(Keyboard, InputWaitsForTheFlagsAnswerUntilItsDeadline)
{
    const struct {
        const char *what;
        std::vector<step> steps;
        long now;
        bool held;
    } cases[] = {
        {"not asked yet", {}, ASKED, false},
        {"just asked", {{ASK, ASKED, 0}}, ASKED, true},
        {"the last moment", {{ASK, ASKED, 0}}, ASKED + FLAGS_WAIT_MS - 1, true},
        {"its time is up", {{ASK, ASKED, 0}}, ASKED + FLAGS_WAIT_MS, false},
        {"a second ask keeps the first deadline",
         {{ASK, ASKED, 0}, {ASK, ASKED + 400, 0}},
         ASKED + FLAGS_WAIT_MS,
         false},
        {"answered", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 13}}, ASKED + 20, false},
        {"answered 0", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 0}}, ASKED + 20, false},
        {"given up", {{ASK, ASKED, 0}, {GIVE_UP, ASKED + 10, 0}}, ASKED + 20, false},
        {"the position answer came first", {{ASK, ASKED, 0}, {POSITION, ASKED + 10, 0}}, ASKED + 20, false},
    };
    for (const auto &c : cases) {
        keyboard_state k = run(c.steps);
        EXPECT_EQ(keyboard_holds_input(&k, c.now), c.held) << c.what;
    }
}

// Flags 0 is a terminal that knows the protocol but did not take the push:
// its keys still come in the legacy dialect.
TEST(Keyboard, TheFlagsAnswerDecidesHowKeysRead)
{
    const struct {
        const char *what;
        std::vector<step> steps;
        bool protocol;
    } cases[] = {
        {"no answer yet", {{ASK, ASKED, 0}}, false},
        {"flags 13", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 13}}, true},
        {"flags 1", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 1}}, true},
        {"flags 0", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 0}}, false},
        {"flags 0, then the position answer",
         {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 0}, {POSITION, ASKED + 20, 0}},
         false},
        {"the position answer ahead of any flags answer",
         {{ASK, ASKED, 0}, {POSITION, ASKED + 10, 0}},
         false},
        {"given up", {{ASK, ASKED, 0}, {GIVE_UP, ASKED + FLAGS_WAIT_MS, 0}}, false},
    };
    for (const auto &c : cases) {
        keyboard_state k = run(c.steps);
        EXPECT_EQ(keyboard_decode_mode(&k).protocol, c.protocol) << c.what;
    }
}

TEST(Keyboard, APositionAnswerAheadOfTheFlagsAnswerClosesTheFlagsQuestion)
{
    keyboard_state k = run({{ASK, ASKED, 0}, {POSITION, ASKED + 10, 0}});
    EXPECT_EQ(k.flags, FLAGS_CLOSED);
    EXPECT_FALSE(k.flags_answered);
    EXPECT_FALSE(keyboard_holds_input(&k, ASKED + 20));
    EXPECT_FALSE(keyboard_flags_due(&k));   // and it is not asked again
    EXPECT_FALSE(keyboard_owes(&k, ASKED + 20));
}

TEST(Keyboard, TheWayOutWaitsForWhatIsOwed)
{
    constexpr int SHIFT = 0x10, KEY_A = 0x41;
    const struct {
        const char *what;
        std::vector<step> steps;
        long leaving;
        long deadline;
    } cases[] = {
        {"nothing asked", {}, ASKED, -1},
        {"answered", {{ASK, ASKED, 0}, {POSITION, ASKED + 10, 0}}, ASKED + 100, -1},
        {"owed", {{ASK, ASKED, 0}}, ASKED + 100, ASKED + OWED_WAIT_MS},
        {"owed, the last moment", {{ASK, ASKED, 0}}, ASKED + OWED_WAIT_MS - 1, ASKED + OWED_WAIT_MS},
        {"the user stayed as long as an answer may take", {{ASK, ASKED, 0}}, ASKED + OWED_WAIT_MS, -1},
        {"two owed: from the oldest",
         {{ASK, ASKED, 0}, {ASK, ASKED + 900, 0}},
         ASKED + 1000,
         ASKED + OWED_WAIT_MS},
        {"one of two answered: still from the oldest",
         {{ASK, ASKED, 0}, {ASK, ASKED + 900, 0}, {POSITION, ASKED + 950, 0}},
         ASKED + 1000,
         ASKED + OWED_WAIT_MS},
        {"answered, then asked again: from the new one",
         {{ASK, ASKED, 0}, {POSITION, ASKED + 10, 0}, {ASK, ASKED + 900, 0}},
         ASKED + 1000,
         ASKED + 900 + OWED_WAIT_MS},
        {"a key held", {{KEY_DOWN, ASKED, KEY_A}}, ASKED + 5000, ASKED + 5000 + RELEASE_WAIT_MS},
        {"a key held and an answer owed later",
         {{ASK, ASKED, 0}, {KEY_DOWN, ASKED, KEY_A}},
         ASKED + 100,
         ASKED + OWED_WAIT_MS},
        {"an answer owed and a key held longer",
         {{ASK, ASKED, 0}, {KEY_DOWN, ASKED, KEY_A}},
         ASKED + OWED_WAIT_MS - 100,
         ASKED + OWED_WAIT_MS - 100 + RELEASE_WAIT_MS},
        {"a key let go", {{KEY_DOWN, ASKED, KEY_A}, {KEY_UP, ASKED + 10, KEY_A}}, ASKED + 100, -1},
        {"one of two let go",
         {{KEY_DOWN, ASKED, SHIFT}, {KEY_DOWN, ASKED, KEY_A}, {KEY_UP, ASKED + 10, KEY_A}},
         ASKED + 100,
         ASKED + 100 + RELEASE_WAIT_MS},
        {"the same key down twice, let go once",
         {{KEY_DOWN, ASKED, KEY_A}, {KEY_DOWN, ASKED + 5, KEY_A}, {KEY_UP, ASKED + 10, KEY_A}},
         ASKED + 100,
         -1},
        {"a release of a key pressed before the records began", {{KEY_UP, ASKED, KEY_A}}, ASKED + 100, -1},
    };
    for (const auto &c : cases) {
        keyboard_state k = run(c.steps);
        EXPECT_EQ(keyboard_exit_deadline(&k, c.leaving), c.deadline) << c.what;
        // What is owed at the way out lasts as long as its deadline, no longer.
        EXPECT_EQ(keyboard_owes(&k, c.leaving), c.deadline >= 0) << c.what;
        if (c.deadline >= 0 && !keyboard_keys_held(&k)) {
            EXPECT_FALSE(keyboard_owes(&k, c.deadline)) << c.what;
        }
    }
}

// The save-cursor always first; the pop where the protocol may be on.
TEST(Keyboard, TheWayOutPopsTheProtocolOnlyWhereItMayBeOn)
{
    const std::string with_pop =
        std::string(SAVE_CURSOR) + KITTY_POP_FLAGS + MODIFY_OTHER_KEYS_OFF + WIN32_INPUT_MODE_OFF;
    const std::string without_pop = std::string(SAVE_CURSOR) + MODIFY_OTHER_KEYS_OFF + WIN32_INPUT_MODE_OFF;
    const struct {
        const char *what;
        std::vector<step> steps;
        std::string off;
    } cases[] = {
        {"nothing asked", {}, with_pop},
        {"no answer yet", {{ASK, ASKED, 0}}, with_pop},
        {"given up with nothing come", {{ASK, ASKED, 0}, {GIVE_UP, ASKED + FLAGS_WAIT_MS, 0}}, with_pop},
        {"flags 13", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 13}}, with_pop},
        {"flags 0: the protocol is known", {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 0}}, with_pop},
        {"flags, then the position answer",
         {{ASK, ASKED, 0}, {FLAGS, ASKED + 10, 13}, {POSITION, ASKED + 20, 0}},
         with_pop},
        {"only the position answer", {{ASK, ASKED, 0}, {POSITION, ASKED + 10, 0}}, without_pop},
    };
    for (const auto &c : cases) {
        keyboard_state k = {};
        keyboard_modes modes = keyboard_push(&k);
        ASSERT_EQ(std::string(modes.off, static_cast<size_t>(modes.off_count)), with_pop) << c.what;
        k = run(c.steps);
        EXPECT_EQ(keyboard_off_now(&k, &modes), c.off != with_pop) << c.what;
        EXPECT_EQ(std::string(modes.off, static_cast<size_t>(modes.off_count)), c.off) << c.what;
        EXPECT_FALSE(keyboard_off_now(&k, &modes)) << c.what << ", asked again";
    }
}

// ---------------------------------------------------------------------------
// The keyboard and the verdict together, as the input side takes items

// The codes the editor reads from `input` once the flags question went at
// ASKED, each key as its codes and each answer by name, the clock at
// `now`; once nothing whole is left, what waits is taken as after the
// wait for the rest of a sequence.
std::string read_after_asking(const std::string &input, long now)
{
    keyboard_state k = run({{ASK, ASKED, 0}});
    std::string bytes = input, out;
    reader_state reader = READER_AT_ITEM;
    auto add = [&](const std::string &text) { out += (out.empty() ? "" : " ") + text; };
    auto take = [&](bool complete) {
        verdict_context context = {};
        context.mode = keyboard_decode_mode(&k);
        context.flags_open = k.flags == FLAGS_OPEN;
        context.flags_waiting = keyboard_holds_input(&k, now);
        item_verdict v = judge_input(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()),
                                     complete, reader, context);
        switch (v.kind) {
        case VERDICT_NEED_MORE: return false;
        case VERDICT_HOLD: add("held"); return false;
        case VERDICT_FLAGS_AHEAD: keyboard_take_flags_answer(&k, v.found.flags); return true;
        case VERDICT_NO_FLAGS: keyboard_give_up_flags(&k); return true;
        case VERDICT_KEY: add(hex_codes(lookup_key(v.item.key))); break;
        case VERDICT_NOTHING: break;
        case VERDICT_FLAGS:
            keyboard_take_flags_answer(&k, v.found.flags);
            add("flags " + std::to_string(v.found.flags));
            break;
        case VERDICT_LATE:
            keyboard_take_position_answer(&k);
            add("position");
            break;
        default: add("verdict " + std::to_string(v.kind)); break;
        }
        bytes.erase(0, size_t(v.item.length > 0 ? v.item.length : 1));
        reader = v.item.after;
        return true;
    };
    while (!bytes.empty() && take(false)) {
    }
    if (!bytes.empty() && out.find("held") == std::string::npos && take(true)) {
        while (!bytes.empty() && take(false)) {
        }
    }
    return out + (keyboard_decode_mode(&k).protocol ? ", protocol on" : ", protocol off");
}

TEST(KeyboardVerdict, KeysReadInTheDialectTheFlagsAnswerSays)
{
    const long in_time = ASKED + 10;
    const struct {
        const char *what;
        std::string input;
        long now;
        std::string want;
    } cases[] = {
        // A terminal that knows the protocol and did not take the push.
        {"flags 0, then Esc", "\033[?0u\033", in_time, "flags 0 1b, protocol off"},
        {"flags 0, then CSI 1 ~", "\033[?0u\033[1~", in_time, "flags 0 00 47, protocol off"},
        {"CSI 1 ~ typed ahead of flags 0", "\033[1~\033[?0u", in_time, "00 47 flags 0, protocol off"},
        {"flags 0, then Shift+F3's bytes", "\033[?0u\033[1;2R", in_time, "flags 0 00 56, protocol off"},
        // One that took it: Esc is a report, and CSI 1 ~ no key of its.
        {"flags 13, then an Esc report", "\033[?13u\033[27u", in_time, "flags 13 1b, protocol on"},
        {"flags 13, then ESC alone", "\033[?13u\033", in_time, "flags 13, protocol on"},
        {"flags 13, then CSI 1 ~", "\033[?13u\033[1~", in_time, "flags 13, protocol on"},
        // One that does not know it: only the position answer comes.
        {"the position answer, then CSI 1 ~", "\033[23;53R\033[1~", in_time, "position 00 47, protocol off"},
        {"no answer in time", "\033[1~", ASKED + FLAGS_WAIT_MS, "00 47, protocol off"},
        {"no answer yet", "\033[1~", in_time, "held, protocol off"},
    };
    for (const auto &c : cases) EXPECT_EQ(read_after_asking(c.input, c.now), c.want) << c.what;
}

}   // namespace
