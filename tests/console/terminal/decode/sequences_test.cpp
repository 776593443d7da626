// The reader of terminal input: how it cuts bytes into items, and what
// comes of input that arrives in several reads, with and without the end
// of the wait for the rest of a sequence between them.
#include "console/terminal/decode/replies.h"
#include "console/terminal/decode/sequences.h"
#include "codes_read.h"
#include "support/key_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes_t = std::string;

// Checks how terminal bytes are cut into items and what key codes remain when a sequence arrives
// in parts. The first test calls read_sequence once for each row, with a chosen starting state,
// and compares the item put into words. The others hand lists of reads to codes_read and compare
// the codes; the flag beside each read says whether the wait for more ran out after it. What ties
// the two together is the state a cut sequence leaves behind, which decides whether the next bytes
// are its rest or typing.
const unsigned char *data(const bytes_t &b) { return reinterpret_cast<const unsigned char *>(b.data()); }

const char *kind_name(sequence_kind k)
{
    // There is no default, so that a compiler which warns about unhandled enumerators can point
    // out a new kind. The "?" after the switch is for a value outside the list.
    switch (k) {
    case SEQ_NEED_MORE: return "need more";
    case SEQ_BYTE: return "byte";
    case SEQ_ESCAPED: return "escaped";
    case SEQ_INTRODUCER: return "introducer";
    case SEQ_CSI: return "csi";
    case SEQ_SS3: return "ss3";
    case SEQ_STRING: return "string";
    case SEQ_LINUX_KEY: return "linux key";
    case SEQ_MOUSE: return "mouse";
    case SEQ_PASSED_OVER: return "passed over";
    }
    return "?";
}

// "csi 6 R" and the like: kind, length, the final byte where there is one,
// and the state the reader is left in when it is not the plain one.
std::string item_text(const sequence &s)
{
    std::string out = kind_name(s.kind);
    // A wait is shown without a length, so the cases do not check what length the reader gives
    // with it.
    if (s.kind != SEQ_NEED_MORE) out += " " + std::to_string(s.length);
    // For rxvt's keys the final byte is the $ itself, so ESC [ 2 $ reads as "csi 4 $".
    if (s.kind == SEQ_CSI || s.kind == SEQ_SS3) out += std::string(" ") + char(s.final_byte);
    if (s.escaped) out += " escaped";
    if (s.malformed) out += " malformed";
    // The plain state adds no words. An expected text without a "skipping" part therefore also
    // says that the reader is not left in one of the states named here.
    if (s.after == READER_IN_CONTROL) out += ", skipping to a final byte";
    if (s.after == READER_IN_STRING) out += ", skipping to the string's end";
    if (s.after == READER_CUT_BY_ESC) out += ", its rest after the next item";
    // The three mouse states must stay next to each other and in rising order, as the count is
    // worked out from their distance. ESC [ M ! has one of its three bytes, so the state is
    // READER_IN_MOUSE_2 and the text says 2.
    if (s.after >= READER_IN_MOUSE_1 && s.after <= READER_IN_MOUSE_3)
        out += ", skipping " + std::to_string(s.after - READER_IN_MOUSE_1 + 1) + " mouse bytes";
    return out;
}

// `state` is the state before the bytes are read, not the one expected after them; that one is
// part of `want`.
struct item_case {
    const char *what;
    bytes_t bytes;
    bool complete;
    reader_state state;
    const char *want;
};

TEST(Sequences, InputIsCutIntoItems)
{
    // The length must stay above the reader's limit, or the rows that use it would read as
    // ordinary open or whole sequences. The lengths expected follow from it: 2 + 70 is 72 for the
    // CSI, 73 with its ~, and 4 + 70 is 74 for the OSC.
    const bytes_t over(70, '1');
    // The x at the end of many rows must not be counted: ESC [ 15;2~x is 8 bytes and the item 7.
    // The same bytes can stand twice with a different `complete`: ESC [ 23;5 needs more while the
    // wait runs, and is passed over, 6 bytes, once it is over. In a string being skipped, an ESC
    // at the end is left unread, since a backslash may follow and make it ST.
    const item_case cases[] = {
        {"a byte", "5x", false, READER_AT_ITEM, "byte 1"},
        {"Alt with a byte", "\033b", false, READER_AT_ITEM, "escaped 2"},
        {"lone ESC, more may come", "\033", false, READER_AT_ITEM, "need more"},
        {"lone ESC, the wait is over", "\033", true, READER_AT_ITEM, "byte 1"},
        {"a CSI", "\033[15;2~x", false, READER_AT_ITEM, "csi 7 ~"},
        {"a report", "\033[23;53R", false, READER_AT_ITEM, "csi 8 R"},
        {"rxvt's $", "\033[2$x", false, READER_AT_ITEM, "csi 4 $"},
        {"a mode report keeps $ as an intermediate", "\033[?1;2$y", false, READER_AT_ITEM, "csi 8 y"},
        {"SS3", "\033OPx", false, READER_AT_ITEM, "ss3 3 P"},
        {"rxvt's Alt on a sequence", "\033\033[A", false, READER_AT_ITEM, "csi 4 A escaped"},
        {"Linux console F1", "\033[[A", false, READER_AT_ITEM, "linux key 4"},
        {"old mouse report", "\033[M !!x", false, READER_AT_ITEM, "mouse 6"},
        {"OSC to BEL", "\033]0;t\x07x", false, READER_AT_ITEM, "string 6"},
        {"OSC to ST", "\033]0;t\033\\x", false, READER_AT_ITEM, "string 7"},
        {"CSI unfinished", "\033[23;5", false, READER_AT_ITEM, "need more"},
        {"CSI cut off by the wait", "\033[23;5", true, READER_AT_ITEM, "passed over 6, skipping to a final byte"},
        {"CSI introducer alone", "\033[", true, READER_AT_ITEM, "introducer 2"},
        {"CSI introducer cut by a control byte", "\033[\r", false, READER_AT_ITEM, "introducer 2"},
        {"CSI cut by a control byte", "\033[1\x03", false, READER_AT_ITEM, "passed over 3"},
        {"CSI cut by the next ESC", "\033[23\033[A", false, READER_AT_ITEM, "passed over 4, its rest after the next item"},
        {"a parameter after an intermediate", "\033[?-1ux", false, READER_AT_ITEM, "csi 6 u malformed"},
        {"old mouse report cut off by the wait", "\033[M!", true, READER_AT_ITEM,
         "passed over 4, skipping 2 mouse bytes"},
        {"the rest of an old mouse report", "11x", false, READER_IN_MOUSE_2, "passed over 2"},
        {"OSC cut off by the wait", "\033]0;ti", true, READER_AT_ITEM,
         "passed over 6, skipping to the string's end"},
        {"CSI over the limit", "\033[" + over + "~x", false, READER_AT_ITEM, "passed over 73"},
        {"CSI over the limit, its end not yet in", "\033[" + over, false, READER_AT_ITEM,
         "passed over 72, skipping to a final byte"},
        {"CSI over the limit, the wait is over", "\033[" + over, true, READER_AT_ITEM,
         "passed over 72, skipping to a final byte"},
        {"OSC over the limit", "\033]0;" + over, false, READER_AT_ITEM,
         "passed over 74, skipping to the string's end"},
        // The state carries over: what is left of a sequence passed over.
        {"the rest of a CSI", "9;53Rx", false, READER_IN_CONTROL, "passed over 5"},
        {"the rest of a CSI, still no end", "999", true, READER_IN_CONTROL,
         "passed over 3, skipping to a final byte"},
        {"a byte that cannot be in a CSI ends it", "\r", false, READER_IN_CONTROL, "byte 1"},
        {"the rest of an OSC", "tle\x07x", false, READER_IN_STRING, "passed over 4"},
        {"the rest of an OSC to ST", "tle\033\\x", false, READER_IN_STRING, "passed over 5"},
        {"an ESC after the rest of an OSC may be ST", "tle\033", false, READER_IN_STRING,
         "passed over 3, skipping to the string's end"},
        {"an ESC that is no ST begins an item", "\033[A", false, READER_IN_STRING, "csi 3 A"},
    };
    // One call gives one item, so bytes behind the first item have no part in the result.
    for (const item_case &c : cases)
        EXPECT_EQ(item_text(read_sequence(c.state, data(c.bytes), int(c.bytes.size()), c.complete)), c.want)
            << c.what;
}

// Cuts `b` into reads of `size` bytes, the last one shorter if need be. The wait runs out after
// each read, which is the hardest case: the reader cannot hold bytes back and has to remember that
// it is inside a sequence. `size` must be above 0, or the loop never moves on.
std::vector<read_chunk> in_reads(const bytes_t &b, size_t size)
{
    std::vector<read_chunk> reads;
    for (size_t at = 0; at < b.size(); at += size) reads.push_back({b.substr(at, size), true});
    return reads;
}

// Builds a report whose first number has `parts` sub-parameters: 2 gives ESC [ 2:1:1;53R. The
// length is 7 + 2 * parts, so 100 parts make 207 bytes.
bytes_t with_parts(int parts)
{
    bytes_t b = "\033[2";
    for (int i = 0; i < parts; i++) b += ":1";
    return b + ";53R";
}

// A key or a reply split across reads reads as whole when its rest comes
// in time, and its rest is never typing when it does not.
TEST(Sequences, SplitSequencesNeverBecomeDigits)
{
    // The flag makes the difference: ESC [ 1 and then 5~ is F5, 00 3f, when the rest comes in
    // time, and nothing when the wait ran out, as 5~ is then skipped up to its final byte. A
    // carriage return cannot be in a CSI, so it ends the skipping and counts as a key itself, 0d.
    // In the OSC row the 7 is a literal of its own because a hex escape takes in any hex digits
    // that follow it.
    const stream_case cases[] = {
        {"F5, rest in time", {{"\033[1", false}, {"5~", false}}, false, "00 3f"},
        {"F5, rest in time, protocol on", {{"\033[1", false}, {"5~", false}}, true, "00 3f"},
        {"F5, rest after the wait", {{"\033[1", true}, {"5~", false}}, false, "none"},
        {"F5, rest after the wait, protocol on", {{"\033[1", true}, {"5~", false}}, true, "none"},
        {"the key 1 as a report, rest in time", {{"\033[4", false}, {"9u", false}}, true, "31"},
        {"the key 1 as a report, rest after the wait", {{"\033[4", true}, {"9u", false}}, true, "none"},
        {"ESC [ alone with the protocol on is a report cut off",
         {{"\033[", true}, {"49u", false}},
         true,
         "none"},
        {"ESC [ alone with the protocol on, then a mouse report's rest",
         {{"\033[", true}, {"M 11", false}},
         true,
         "none"},
        {"ESC [ alone without the protocol is Alt+[", {{"\033[", true}, {"x", false}}, false, "00 1a 78"},
        {"a report split after ESC [ 2 3", {{"\033[23", true}, {";53R", false}}, false, "none"},
        {"a report split after ESC [ 2 3, protocol on", {{"\033[23", true}, {";53R", false}}, true, "none"},
        {"an old mouse report split", {{"\033[M ", true}, {"11", false}}, false, "none"},
        {"typing goes on after the rest", {{"\033[23", true}, {";53R", false}, {"7", false}}, false, "37"},
        {"a control byte ends the rest", {{"\033[23", true}, {"\r7", false}}, false, "0d 37"},
        {"an OSC cut off by the wait, then its rest and typing",
         {{"\033]0;33", true},
          {"33\x07"
           "7",
           false}},
         false,
         "37"},
        // With the protocol on no key sends a lone ESC, ESC O, ESC ] or ESC ESC
        // (Esc and Alt come as reports): each is a sequence cut off, as ESC [ is.
        {"ESC alone with the protocol on, then a report's rest",
         {{"\033", true}, {"[49u", false}},
         true,
         "none"},
        {"ESC O alone with the protocol on, then Shift+F1's rest",
         {{"\033O", true}, {"2P", false}},
         true,
         "none"},
        {"ESC ] alone with the protocol on, then an OSC's rest",
         {{"\033]", true}, {"0;3\x07", false}},
         true,
         "none"},
        {"ESC ESC with the protocol on, then a report's rest",
         {{"\033\033", true}, {"[49u", false}},
         true,
         "none"},
        {"an OSC to ST split inside its end", {{"\033]0;3\033", false}, {"\\7", false}}, true, "37"},
    };
    // Any digit of a cut sequence that got through would show up in the codes, as 35 for a 5, and
    // fail the comparison.
    for (const stream_case &c : cases) EXPECT_EQ(codes_read(c.reads, c.protocol), c.want) << c.what;
}

// A sequence over the length limit is passed over to its end however many
// reads it takes, and a malformed one is passed over whole.
TEST(Sequences, OverlongAndMalformedSequencesLeakNothing)
{
    // 603 bytes, so with the key after it the reads of 512 are 512 and 92 bytes, and the end is in
    // the second. Reads of 7 make 87 of them, and the skipping has to last through nearly all.
    const bytes_t nines = "\033[" + bytes_t(600, '9') + "u";
    const bytes_t osc = "\033]0;" + bytes_t(600, '3') + "\x07";
    // The key placed behind the sequence is what may come out, which shows both that nothing leaks
    // and that the skipping stops in time. The last row uses a digit, 3, because it could be
    // mistaken for more of the nines if the u had not ended them. A control byte inside a CSI is
    // the exception and comes out as well, 03.
    const stream_case cases[] = {
        {"CSI, 600 nines and u, in reads of 512", in_reads(nines + "x", 512), false, "78"},
        {"the same, in reads of 7", in_reads(nines + "x", 7), true, "78"},
        {"a report of 100 parts split after 70 bytes",
         {{with_parts(100).substr(0, 70), true}, {with_parts(100).substr(70) + "x", false}},
         false,
         "78"},
        {"a 600-byte OSC", in_reads(osc + "x", 512), false, "78"},
        {"a 600-byte OSC, in reads of 64", in_reads(osc + "x", 64), false, "78"},
        {"a parameter after an intermediate", {{"\033[?-1ux", false}}, false, "78"},
        {"the same, protocol on", {{"\033[?-1ux", false}}, true, "78"},
        {"a CSI broken by a control byte", {{"\033[1;5\x03x", false}}, false, "03 78"},
        {"a digit after CSI, 600 nines and u, in reads of 7, is typing", in_reads(nines + "3", 7), true,
         "33"},
    };
    for (const stream_case &c : cases) EXPECT_EQ(codes_read(c.reads, c.protocol), c.want) << c.what;
}

// Real keys cut at every point into two reads read as the whole, whether
// the second comes at once or after a wake-up of the wait.
TEST(Sequences, KeysCutAnywhereReadAsWhole)
{
    // clang-format off
    const bytes_t inputs[] = {
        "\033[15~", "\033[1;5A", "\033OP", "\033\033[A", "\033[[A", "\033[2$", "\033]0;t\x07" "1",
        "\033[113;65u", "\033[57399;129u", "\033[23;53R" "2", "\033[?13u" "3", "\033[27;5;97~", "\033O2P",
    };
    // clang-format on
    for (const bytes_t &in : inputs) {
        // Some inputs are key reports of the protocol, but they are read with it off too. That
        // works because the cut reads are compared with the whole read in the same mode, whatever
        // codes it gives.
        for (bool protocol : {false, true}) {
            // The wait is over after this read, so an item still open at the end is settled here
            // just as it is after the second part below.
            std::string whole = codes_read({{in, true}}, protocol);
            // The first part is sent with the wait still running. If it had run out, a cut after
            // the first ESC would, with the protocol off, give the Esc key and then typing, and
            // the two results would rightly differ.
            for (size_t cut = 1; cut < in.size(); ++cut)
                EXPECT_EQ(codes_read({{in.substr(0, cut), false}, {in.substr(cut), true}}, protocol), whole)
                    << testing::PrintToString(in) << " cut at " << cut << (protocol ? ", protocol on" : "");
        }
    }
}

}   // namespace
