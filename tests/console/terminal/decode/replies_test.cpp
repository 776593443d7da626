// Terminal replies among the keys: what the reader takes as an answer, what
// as a key, and what it drops.
#include "console/terminal/decode/key_sequences.h"
#include "console/terminal/decode/replies.h"
#include "support/input_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Keys are compared by the codes they look up to, so two key events that give the same codes count
// as equal in these tests.
std::string codes_text(key_event key) { return term::hex_codes(lookup_key(key)); }

// The first item of `b` as the readers see it.
std::string describe(const item_verdict &n)
{
    // What was found as a reply is described before the item, because a report can carry a key as
    // well: the bytes of ESC [ 1 ; 2 R are a position here, while their item also holds Shift+F3.
    // Asking the item first would print "00 56" and hide the position.
    switch (n.found.kind) {
    case REPLY_POSITION:
        return "position " + std::to_string(n.found.row) + ";" + std::to_string(n.found.column);
    // A malformed report has no row or column worth showing, so its item's length is printed,
    // which proves that the whole sequence is taken: ESC [ - 1 ; - 1 R is 8 bytes.
    case REPLY_MALFORMED: return "malformed " + std::to_string(n.item.length);
    case REPLY_KEYBOARD_FLAGS: return "flags " + std::to_string(n.found.flags);
    // This length comes from the reply found, not from the item, and counts from the reply's own
    // ESC. Esc followed by ESC [ 2 3 ; 5 therefore gives 6, though 7 bytes are waiting.
    case REPLY_PARTIAL: return "need more, maybe a reply of " + std::to_string(n.found.length) + " so far";
    default: break;
    }
    // Reached when the bytes are no reply, so the item alone tells what they are. ESC O is a plain
    // "need more", since it may still become a key but not a report.
    switch (n.item.kind) {
    case INPUT_NEED_MORE: return "need more";
    case INPUT_IGNORED: return "ignored " + std::to_string(n.item.length);
    case INPUT_KEY: break;
    }
    return codes_text(n.item.key);
}

// With `complete` false, an unfinished sequence at the end may still grow and is reported as
// needing more; with true, no more bytes are to be waited for and it is settled as it stands. The
// second member of the mode is false throughout these tests.
item_verdict next(const std::string &b, bool complete, bool protocol = false)
{
    return term::read_first(b, complete, decode_mode{protocol, false});
}

// Every item of `b`, " | "-separated, up to the first that needs more.
std::string pieces(std::string b, bool complete, bool protocol = false)
{
    std::string out;
    while (!b.empty()) {
        item_verdict n = next(b, complete, protocol);
        out += (out.empty() ? "" : " | ") + describe(n);
        // The open item is described before the loop ends, so it stands as the last piece and the
        // expected text shows what is still awaited.
        if (n.item.kind == INPUT_NEED_MORE) break;
        // An item that takes no bytes would make the loop run forever, and a negative length cast
        // to size_t would erase the whole string. Either one ends in "stuck", which no expected
        // text contains, so the test fails instead of hanging.
        if (n.item.length <= 0) return out + " | stuck";
        b.erase(0, size_t(n.item.length));
    }
    return out;
}

// The same bytes arriving in two reads: the reader takes what is whole after
// the first and the rest once the second has come.
std::string pieces_in_two_reads(const std::string &b, size_t split)
{
    // `queue` holds what has arrived and is not yet taken. Both reads are parsed with `complete`
    // false, so only the second read, never the end of a wait, can settle an item left open by the
    // first.
    std::string queue = b.substr(0, split), out;
    bool second_read = false;
    for (;;) {
        item_verdict n = next(queue, false);
        // An empty queue counts as waiting whatever the reader says of it. If the first read holds
        // just "a", that key is taken, the queue runs dry and the second read is fetched.
        bool waits = queue.empty() || n.item.kind == INPUT_NEED_MORE;
        if (waits) {
            // Waiting again after both reads have come ends the run: an empty queue means every
            // byte was taken, and anything left shows up as a further "need more".
            if (second_read) return out + (queue.empty() ? "" : " | need more");
            // The second read is joined to the bytes still open, so the item is parsed again from
            // its first byte. With Esc and a report split after the first ESC, nothing is taken at
            // first, and the joined bytes then give "1b | position 23;53".
            queue += b.substr(split);
            second_read = true;
            continue;
        }
        out += (out.empty() ? "" : " | ") + describe(n);
        queue.erase(0, size_t(n.item.length));
    }
}

// `want` is written in the form that describe() gives, with " | " between items, so a case checks
// the order and extent of the items as well as their kinds.
struct pieces_case {
    const char *what;
    std::string bytes;
    std::string want;
};

TEST(Replies, AreParsedApartFromTheKeysAroundThem)
{
    // The lengths and the keys that follow show where each item ends. ESC [ 23;53;1 R 2 must give
    // "malformed 10 | 32": the ten bytes up to R go together, and the 2 after them is still typed.
    const pieces_case cases[] = {
        {"report alone", "\033[23;53R", "position 23;53"},
        {"Esc then report", "\033\033[23;53R", "1b | position 23;53"},
        {"ESC [ 1 then report: passed over, never Alt+[ then 1", "\033[1\033[23;53R",
         "ignored 3 | position 23;53"},
        {"keys on both sides", "a\033[23;53Rb", "61 | position 23;53 | 62"},
        {"F5 then report", "\033[15~\033[23;53R", "00 3f | position 23;53"},
        {"Alt+Up (rxvt) then report", "\033\033[A\033[23;53R", "00 98 | position 23;53"},
        {"report then an Esc still open", "\033[23;53R\033",
         "position 23;53 | need more, maybe a reply of 1 so far"},
        {"two reports", "\033[23;53R\033[1;1R", "position 23;53 | position 1;1"},
        {"Esc then a report shaped as Shift+F3", "\033\033[1;2R", "1b | position 1;2"},
        {"outside any window, still a position", "\033[99;999R", "position 99;999"},
        {"huge numbers saturate", "\033[99999999999;5R",
         "position " + std::to_string(SEQUENCE_NUMBER_MAX) + ";5"},
        {"negative numbers", "\033[-1;-1R", "malformed 8"},
        {"Esc then negative numbers", "\033\033[-1;-1R", "1b | malformed 8"},
        {"no row", "\033[;53R", "malformed 6"},
        {"no column", "\033[23;R", "malformed 6"},
        {"three numbers", "\033[23;53;1R2", "malformed 10 | 32"},
        {"a space inside", "\033[23; 53R", "malformed 9"},
        {"a private marker", "\033[?23;53R", "malformed 9"},
        {"a sub-parameter", "\033[2:3;53R", "malformed 9"},
        {"an unfinished report", "\033[23;5", "need more, maybe a reply of 6 so far"},
        {"Esc then an unfinished report", "\033\033[23;5", "need more, maybe a reply of 6 so far"},
        {"a key then an unfinished report", "x\033[23", "78 | need more, maybe a reply of 4 so far"},
        {"an unfinished key that may yet be a report", "\033[15", "need more, maybe a reply of 4 so far"},
        {"an unfinished key that is no report", "\033O", "need more"},
        // The forms of F3 that end in R are keys, as the decoder has them.
        {"F3", "\033[R", "00 3d"},
        {"Shift+F3, old form", "\033[2R", "00 56"},
        {"Shift+Insert (rxvt) then R", "\033[2$R", "00 52 | 52"},
    };
    // The bytes are parsed as if more could come, so cases with an open end must say "need more"
    // instead of settling for a key.
    for (const pieces_case &c : cases) EXPECT_EQ(pieces(c.bytes, false), c.want) << c.what;
}

// Keys typed before a report decode as they would alone once the short wait
// after them has passed, whatever they are.
TEST(Replies, KeysBeforeAReportDecodeAsTheyWouldAlone)
// clang-format off
{
    const std::string report = "\033[23;53R";
    // Most of these stop partway, such as ESC [ 1 ; 5, ESC O, an unterminated ESC ] string or the
    // first byte of a two-byte UTF-8 character; the others are whole keys.
    const char *keys[] = {"\033", "\033\033", "\033[", "\033[1", "\033[1;5", "\033O", "\033]0;t",
                          "x", "\033[15~", "\033b", "\xc3", "\033[-1"};
    for (const char *k : keys) {
        // Read with `complete` true, this is what the bytes give once the wait is over. The
        // expected text is taken from the reader itself, so the test ties the two readings
        // together without fixing either.
        std::string alone = pieces(k, true);
        // Here `complete` is false, so it must be the report's arrival that closes the unfinished
        // key, with the same result as the wait. A lone ESC gives "1b" both ways, and the report
        // after it stays whole.
        EXPECT_EQ(pieces(k + report, false), alone + " | position 23;53") << testing::PrintToString(k);
        // The "y" must come out as 79, which shows that the report takes its own bytes and no
        // more.
        EXPECT_EQ(pieces(k + report + "y", false), alone + " | position 23;53 | 79")
            << testing::PrintToString(k);
    }
}
// clang-format on

// Input with no reply in it reads exactly as the key decoder has it.
TEST(Replies, KeysReadAsTheDecoderHasThem)
{
    // clang-format off
    const char *inputs[] = {
        "\033[A", "\033[1;5A", "\033OA", "\033O5P", "\033[R", "\033[5R", "\033[15~", "\033[15;2~",
        "\033[2$", "\033[2^", "\033[2@", "\033[a", "\033[Z", "\033[[A", "\033[27;5;97~", "\033[97;5u",
        "\033Op", "\033\033[A", "\033b", "\033\033", "\033[200~", "\033[<0;10;5M", "\033]0;t\x07",
        "\033[1;2;3A", "\033[?1;2c", "\033[M !!", "\033[-1A", "\033[", "\033[1;", "\033", "q\xc3\xa9",
    };
    // clang-format on
    for (const char *in : inputs) {
        for (bool complete : {false, true}) {
            // The added "x" gives every input a byte after it. A sequence that is still open, such
            // as ESC [, takes it as its next byte, while a whole one must leave it to be read as a
            // key of its own.
            std::string rest = std::string(in) + "x";
            while (!rest.empty()) {
                // Taken afresh on each pass, since erasing from `rest` may make an earlier pointer
                // invalid.
                const unsigned char *b = reinterpret_cast<const unsigned char *>(rest.data());
                // The key decoder is called directly here, without the search for replies, and its
                // item is the standard for what next() returns on the same bytes.
                input_item want = key_sequence_item(read_sequence(READER_AT_ITEM, b, int(rest.size()), complete));
                item_verdict got = next(rest, complete);
                // A mismatch in kind or length stops the test, because the two readings would no
                // longer be at the same place and later comparisons would mean nothing.
                ASSERT_EQ(got.found.kind, REPLY_NONE) << testing::PrintToString(rest);
                ASSERT_EQ(got.item.kind, want.kind) << testing::PrintToString(rest);
                ASSERT_EQ(got.item.length, want.length) << testing::PrintToString(rest);
                EXPECT_EQ(codes_text(got.item.key), codes_text(want.key)) << testing::PrintToString(rest);
                // An item that needs more takes no bytes, so there is nothing further to compare;
                // going on would read the same bytes again.
                if (want.length <= 0) break;
                rest.erase(0, size_t(want.length));
            }
        }
    }
}

// One place decides what CSI R is: F3 bare or with one number, a position
// report with a row and a column, and otherwise a malformed report.
TEST(Replies, CsiRIsF3OrAPositionReport)
{
    // Only the first item of each is described. The last case has the numbers of a good report but
    // ends in A, and gives an arrow key's codes: the final R is needed as well as the two numbers.
    const struct {
        std::string bytes;
        const char *want;
        // clang-format off
    } cases[] = {
        {"\033[R", "00 3d"},            {"\033[2R", "00 56"},          {"\033[1;2R", "position 1;2"},
        {"\033[23;53R", "position 23;53"}, {"\033[;53R", "malformed 6"}, {"\033[23;R", "malformed 6"},
        {"\033[1;2;3R", "malformed 8"}, {"\033[?1;2R", "malformed 7"}, {"\033[2:3;53R", "malformed 9"},
        {"\033[-1;-1R", "malformed 8"}, {"\033[23; 53R", "malformed 9"}, {"\033[23;53A", "00 8d"},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(describe(next(c.bytes, false)), c.want) << testing::PrintToString(c.bytes);
}

TEST(Replies, SplitAcrossReadsTheyReadAsWhole)
{
    const pieces_case cases[] = {
        {"report", "\033[23;53R", "position 23;53"},
        {"Esc then report", "\033\033[23;53R", "1b | position 23;53"},
        {"keys on both sides", "a\033[23;53Rb", "61 | position 23;53 | 62"},
        {"negative numbers", "\033[-1;-1R", "malformed 8"},
        {"flags reply", "\033[?13u", "flags 13"},
        {"Esc then flags reply", "\033\033[?13u", "1b | flags 13"},
    };
    for (const pieces_case &c : cases) {
        // Each split leaves at least one byte in both reads; the 8-byte report is cut in 7 places,
        // including straight after its ESC and just before its R.
        for (size_t split = 1; split < c.bytes.size(); ++split)
            EXPECT_EQ(pieces_in_two_reads(c.bytes, split), c.want) << c.what << ", split at " << split;
    }
}

// `row` and `column` are what the terminal reports, and `asked_row` and `asked_column` the place
// the question holds. `open` tells whether a question is still waiting for its answer; with none
// open, the asked place is left at 0.
struct use_case {
    const char *what;
    reply_kind kind;
    int row, column;
    bool open;
    int asked_row, asked_column;
    report_role want;
};

TEST(Replies, WhatAReportIsToTheReader)
{
    // The window is 80 columns by 25 rows, so 25;80 is the last place accepted, and 26;80 and
    // 25;81 test each limit alone. Row 1 with column 2 or 5 has the bytes of a modified F3 and
    // counts as a key unless the open question holds that very place. With no question open,
    // anything but such a key is late, even when malformed or out of range.
    const use_case cases[] = {
        {"the answer", REPLY_POSITION, 23, 53, true, 23, 53, REPORT_ANSWER},
        {"another place in the window", REPLY_POSITION, 25, 80, true, 23, 53, REPORT_ANSWER},
        {"Shift+F3's bytes, not where the cursor is", REPLY_POSITION, 1, 2, true, 23, 53, REPORT_KEY},
        {"Shift+F3's bytes, where the cursor is", REPLY_POSITION, 1, 2, true, 1, 2, REPORT_ANSWER},
        {"Ctrl+F3's bytes", REPLY_POSITION, 1, 5, true, 23, 53, REPORT_KEY},
        {"beyond the window", REPLY_POSITION, 99, 999, true, 23, 53, REPORT_REFUSED},
        {"one row too far", REPLY_POSITION, 26, 80, true, 23, 53, REPORT_REFUSED},
        {"one column too far", REPLY_POSITION, 25, 81, true, 23, 53, REPORT_REFUSED},
        {"row 0", REPLY_POSITION, 0, 5, true, 23, 53, REPORT_REFUSED},
        {"malformed", REPLY_MALFORMED, 0, 0, true, 23, 53, REPORT_REFUSED},
        {"no question: an answer", REPLY_POSITION, 23, 53, false, 0, 0, REPORT_LATE},
        {"no question: Shift+F3", REPLY_POSITION, 1, 2, false, 0, 0, REPORT_KEY},
        {"no question: beyond the window", REPLY_POSITION, 99, 999, false, 0, 0, REPORT_LATE},
        {"no question: malformed", REPLY_MALFORMED, 0, 0, false, 0, 0, REPORT_LATE},
    };
    for (const use_case &c : cases) {
        char bytes[32];
        snprintf(bytes, sizeof bytes, "\033[%d;%dR", c.row, c.column);
        // A malformed case uses fixed bytes, since its row and column of 0 would print as ESC [
        // 0;0 R, which has both numbers and so the form of a position.
        item_verdict n = next(c.kind == REPLY_POSITION ? bytes : "\033[-1;-1R", false);
        ASSERT_EQ(n.found.kind, c.kind) << c.what;
        // The question takes the column before the row, the reverse of the table's order, and the
        // window's width before its height. All are plain numbers, so a swap would still compile.
        position_question q = {c.open, c.asked_column, c.asked_row, 80, 25};
        EXPECT_EQ(role_of_report(n.found, q), c.want) << c.what;
        // When the report turns out to be a key, the item must already hold that key, so the
        // reader can use it without decoding the bytes again. Column 2 stands for Shift+F3 and
        // column 5 for Ctrl+F3.
        if (c.want == REPORT_KEY) {
            ASSERT_EQ(n.item.kind, INPUT_KEY) << c.what;
            EXPECT_EQ(n.item.key.key, KEY_F3) << c.what;
            EXPECT_EQ(codes_text(n.item.key), c.column == 2 ? "00 56" : "00 60") << c.what;
        }
    }
}

// The keyboard protocol's answer to CSI ? u is a reply like a position
// report: found wherever it stands, never a key, with either decoder.
TEST(Replies, TheKeyboardFlagsAnswerIsAReplyWhereverItStands)
{
    const pieces_case cases[] = {
        {"flags 13", "\033[?13u", "flags 13"},
        {"flags 0: the protocol is known but off", "\033[?0u", "flags 0"},
        {"flags then a key report", "\033[?13u\033[113u", "flags 13 | 71"},
        {"Esc then flags", "\033\033[?13u", "1b | flags 13"},
        {"keys on both sides", "a\033[?13ub", "61 | flags 13 | 62"},
        {"flags then the position answer", "\033[?13u\033[23;53R", "flags 13 | position 23;53"},
        {"unfinished", "\033[?13", "need more, maybe a reply of 5 so far"},
        {"just the marker so far", "\033[?", "need more, maybe a reply of 3 so far"},
        // Shaped like it but no answer of the protocol: dropped, no key.
        {"no flags", "\033[?u", "ignored 4"},
        {"two numbers", "\033[?1;2u", "ignored 7"},
        {"another marker", "\033[>13u", "ignored 6"},
        {"a mode report", "\033[?1;2$y", "ignored 8"},
        {"device attributes", "\033[?62;22c", "ignored 9"},
        {"a modifyOtherKeys report", "\033[>4;2m", "ignored 7"},
    };
    // One expected text serves both decoders, so a flags answer, or a sequence merely shaped like
    // one, must not change with the mode.
    for (const pieces_case &c : cases) {
        for (bool protocol : {false, true})
            EXPECT_EQ(pieces(c.bytes, false, protocol), c.want)
                << c.what << (protocol ? ", protocol on" : "");
    }
}

// With the protocol on, keys decode by its decoder; the two differ on some
// older forms, so a legacy terminal's keys must never meet it. F3's forms
// that share a position report's bytes are told apart in both.
TEST(Replies, KeysDecodeByTheDecoderOfTheTerminalsKind)
{
    // Each case has one expected text per decoder. In ESC [ 113;65 u the second number is 1 plus
    // 64 for Caps Lock: the protocol's decoder gives Q (51), the legacy one q (71). In ESC [ 113;9
    // u the 8 above 1 is Meta to xterm, hence the codes of Alt+q, while the protocol's decoder
    // drops the key.
    const struct {
        const char *what;
        std::string bytes;
        std::string legacy;
        std::string protocol;
    } cases[] = {
        {"q", "q", "71", "71"},
        {"q report", "\033[113u", "71", "71"},
        {"q report under Caps Lock", "\033[113;65u", "71", "51"},
        {"keypad 9 report, Num Lock off", "\033[57421u", "ignored 8", "00 49"},
        {"Esc report", "\033[27u", "1b", "1b"},
        {"Home, CSI 1 ~ (Linux console, screen)", "\033[1~", "00 47", "ignored 4"},
        {"Shift+F3, vt220 F13 (Linux console)", "\033[25~", "00 56", "ignored 5"},
        {"xterm Meta+q", "\033[113;9u", "00 10", "ignored 8"},
        {"F3, old form", "\033[R", "00 3d", "00 3d"},
        {"Shift+F3, old form", "\033[1;2R", "position 1;2", "position 1;2"},
        {"position answer", "\033[23;53R", "position 23;53", "position 23;53"},
    };
    for (const auto &c : cases) {
        // No question is involved at this stage, so ESC [ 1;2 R reads as a position in both modes;
        // role_of_report() is what later decides whether it was Shift+F3.
        EXPECT_EQ(pieces(c.bytes, false, false), c.legacy) << c.what;
        EXPECT_EQ(pieces(c.bytes, false, true), c.protocol) << c.what << ", protocol on";
    }
}

}   // namespace
