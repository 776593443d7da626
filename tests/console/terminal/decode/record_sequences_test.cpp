// Key records as a terminal in win32-input-mode sends them: each is one
// item wherever it stands, gives the codes the console gives for the same
// key, and a record that is not sound is dropped whole.
#include "codes_read.h"
#include "console/key_record_cases.h"
#include "console/terminal/decode/record_sequences.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string record(unsigned vk, unsigned scan, unsigned character, int down, unsigned long state, int repeat = 1)
{
    char text[64];
    snprintf(text, sizeof text, "\033[%u;%u;%u;%d;%lu;%d_", vk, scan, character, down, state, repeat);
    return text;
}

// Codes in upper case, as the shared table has them.
std::string upper(std::string s)
{
    for (char &c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s == "NONE" ? "" : s;
}

// The table the Windows suite gives to the console's translation: sent as
// records, with and without the keyboard protocol, each key gives the same
// codes; its key-up record gives none.
TEST(RecordSequences, GiveTheCodesTheConsoleGives)
{
    for (const key_record_case &c : KEY_RECORD_CASES) {
        for (bool protocol : {false, true}) {
            std::string down = record(c.virtual_key, c.scan_code, c.character, 1, c.state);
            std::string up = record(c.virtual_key, c.scan_code, c.character, 0, c.state);
            EXPECT_EQ(upper(codes_read({{down, true}}, protocol)), c.codes) << c.title;
            EXPECT_EQ(codes_read({{up, true}}, protocol), "none") << c.title << ", key up";
        }
    }
}

TEST(RecordSequences, AreOneItemWhereverTheyStand)
{
    const std::string a = record(65, 30, 'a', 1, 0), a_up = record(65, 30, 'a', 0, 0);
    const std::string one = record(49, 2, '1', 1, 0);
    const stream_case cases[] = {
        {"between keys", {{"x" + a + "y", true}}, false, "78 61 79"},
        {"among key reports", {{"\033[113u" + a + "\033[27u", true}}, true, "71 61 1b"},
        {"before and after a report", {{a + "\033[23;53R" + a, true}}, false, "61 61"},
        {"a key-up between", {{a + a_up + "x", true}}, false, "61 78"},
        {"a repeat count is one key", {{record(65, 30, 'a', 1, 0, 5), true}}, false, "61"},
        {"missing fields are 0, the repeat count 1", {{"\033[27;;27;1_", true}}, false, "1b"},
        {"cut, the rest in time", {{one.substr(0, 7), false}, {one.substr(7), true}}, false, "31"},
        {"cut, the rest after the wait", {{one.substr(0, 7), true}, {one.substr(7), true}}, false, "none"},
        {"cut, the rest after the wait, protocol on",
         {{one.substr(0, 2), true}, {one.substr(2), true}},
         true,
         "none"},
        // Text pasted or composed comes with virtual key 0.
        {"text with no virtual key", {{record(0, 0, 'q', 1, 0), true}}, false, "71"},
        {"a character with no byte of its own", {{record(0, 0, 0x416, 1, 0), true}}, false, "none"},
        {"a letter of another script", {{record(65, 30, 0x444, 1, 0), true}}, false, "none"},
        {"... with Alt, which does not take its character",
         {{record(65, 30, 0x444, 1, 2), true}},
         false,
         "00 1e"},
        {"a surrogate pair, one character beyond the 8-bit range",
         {{record(0, 0, 0xD83D, 1, 0) + record(0, 0, 0xDE00, 1, 0) + "x", true}},
         false,
         "78"},
    };
    for (const stream_case &c : cases) EXPECT_EQ(codes_read(c.reads, c.protocol), c.want) << c.what;
}

// A reply put inside a key's sequence is read as a reply, and the rest of
// the key after it never types, whatever the dialect; and once a terminal
// has sent records, a record cut after its ESC or ESC [ by the wait is no
// other key, as with the protocol on.
TEST(RecordSequences, TheRestOfACutSequenceNeverTypes)
{
    const std::string zero = record(48, 11, '0', 1, 0), six = record(54, 7, '6', 1, 0);
    const std::string shift = record(16, 42, 0, 1, 0x10) + record(16, 42, 0, 0, 0);
    const std::string report = "\033[23;53R";
    for (bool protocol : {false, true}) {
        const stream_case cases[] = {
            {"the 0 key's record, a report inside", {{zero.substr(0, 10) + report + zero.substr(10), true}}, protocol,
             "none"},
            {"F5, a report inside", {{"\033[1" + report + "5~", true}}, protocol, "none"},
            {"a report cut by the a key's record", {{"\033[23;" + record(65, 30, 'a', 1, 0) + "53R", true}}, protocol,
             "61"},
            {"the 0 key's record, a report inside, in three reads",
             {{zero.substr(0, 10), false}, {report, false}, {zero.substr(10), true}}, protocol, "none"},
            {"records seen, the 6 key's record cut after its ESC",
             {{shift, true}, {six.substr(0, 1), true}, {six.substr(1), true}}, protocol, "none"},
            {"records seen, the 6 key's record cut after ESC [",
             {{shift, true}, {six.substr(0, 2), true}, {six.substr(2), true}}, protocol, "none"},
            {"records seen, typing after a cut record counts",
             {{shift, true}, {six.substr(0, 2), true}, {six.substr(2) + "7", true}}, protocol, "37"},
        };
        for (const stream_case &c : cases)
            EXPECT_EQ(codes_read(c.reads, c.protocol), c.want) << c.what << (protocol ? ", protocol on" : "");
    }
}

// A record that is not sound is dropped whole, never read as keys.
TEST(RecordSequences, UnsoundRecordsAreDropped)
{
    const std::string unsound[] = {
        record(49, 2, 0xD800, 1, 0),                                     // a lone surrogate
        record(49, 2, 0xDFFF, 1, 0),    record(0x10000, 2, '1', 1, 0),   // fields over their range
        record(49, 0x10000, '1', 1, 0), record(49, 2, 0x10000, 1, 0),
        record(49, 2, '1', 2, 0),       record(49, 2, '1', 1, 0, 0x10000),
        "\033[49;2;49;1;4294967296;1_",
        "\033[49;2;49;1;0;1;1_",   // too many fields
        "\033[49;2;49:1;1;0;1_",   // anything but digits
        "\033[?49;2;49;1;0;1_",         "\033[49;2;49;1;0;1 _",
        "\033[49;2;49;1;0;1-1_",        "\033[" + std::string(70, '1') + ";2;49;1;0;1_",   // too long
    };
    for (const std::string &r : unsound) {
        for (bool protocol : {false, true}) {
            EXPECT_EQ(codes_read({{r + "x", true}}, protocol), "78") << testing::PrintToString(r);
            EXPECT_EQ(codes_read({{r.substr(0, r.size() / 2), true}, {r.substr(r.size() / 2) + "x", true}},
                                 protocol),
                      "78")
                << testing::PrintToString(r) << ", cut";
        }
    }
    EXPECT_EQ(codes_read({{record(49, 2, '1', 1, 0xFFFFFFFF) + "x", true}}, false), "00 78 78")
        << "the largest control-key state holds Alt";
}

}   // namespace
