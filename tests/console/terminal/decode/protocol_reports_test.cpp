// Key reports of the progressive keyboard protocol, decoded and looked up
// in the PC key table: what the editor reads when the terminal speaks it.
#include "console/terminal/decode/protocol_reports.h"

#include "support/input_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace term;
using bytes_t = std::string;

constexpr int EXT = 0;   // reads as the first of two codes

// The first item of `b`, read with the protocol on.
item_verdict read_one(const bytes_t &b, bool complete) { return read_first(b, complete, decode_mode{true, false}); }

input_item decode(const bytes_t &b, bool complete) { return read_one(b, complete).item; }

// What the editor reads for one whole report: its codes, "none" for a key
// with no codes, "ignored" for a report passed over as no key at all;
// anything not spanning all of `b` is described instead.
std::string read_report(const bytes_t &b)
{
    input_item item = decode(b, false);
    if (item.length != int(b.size())) return describe(item);
    if (item.kind == INPUT_IGNORED) return "ignored";
    if (item.kind != INPUT_KEY) return describe(item);
    return hex_codes(lookup_key(item.key));
}

// The codes the editor reads from a buffer of input, one item after
// another, as the reader takes them while it waits for a key: passed-over
// items give nothing, a row-1 position report is a modified F3.
std::string read_keys(const bytes_t &b)
{
    std::string out;
    size_t at = 0;
    while (at < b.size()) {
        item_verdict next = read_one(b.substr(at), false);
        const input_item &item = next.item;
        if (item.length <= 0) return out + " stuck: " + describe(item);
        std::string text;
        if (next.kind == VERDICT_KEY) {
            key_codes codes = lookup_key(item.key);
            if (codes.count > 0) text = hex_codes(codes);
        } else if (next.found.kind == REPLY_POSITION) {
            text = describe(next);
        }
        if (!text.empty()) out += (out.empty() ? "" : " ") + text;
        at += size_t(item.length);
    }
    return out;
}

struct report_case {
    const char *what;
    bytes_t bytes;
    std::vector<int> codes;
};

void expect_reports(const std::vector<report_case> &cases)
{
    for (const report_case &c : cases)
        EXPECT_EQ(read_report(c.bytes), codes_text(c.codes))
            << c.what << " " << testing::PrintToString(c.bytes);
}

struct passed_over_case {
    const char *what;
    bytes_t bytes;
};

void expect_ignored(const std::vector<passed_over_case> &cases)
{
    for (const passed_over_case &c : cases)
        EXPECT_EQ(read_report(c.bytes), "ignored") << c.what << " " << testing::PrintToString(c.bytes);
}

// ---------------------------------------------------------------------------

TEST(ProtocolReports, LettersWithLocksAndModifiers)
{
    expect_reports({
        {"q", "\033[113u", {'q'}},
        {"q under Caps Lock", "\033[113;65u", {'Q'}},
        {"x under Caps Lock", "\033[120;65u", {'X'}},
        {"x under Caps Lock and Num Lock", "\033[120;193u", {'X'}},
        {"a under Num Lock", "\033[97;129u", {'a'}},
        {"Shift+x", "\033[120:88;2u", {'X'}},
        {"Shift+x without the shifted key", "\033[120;2u", {'X'}},
        {"Shift+x under Caps Lock", "\033[120:88;66u", {'X'}},
        {"Ctrl+x", "\033[120;5u", {0x18}},
        {"Ctrl+q under Caps Lock", "\033[113;69u", {0x11}},
        {"Ctrl+Shift+a", "\033[97:65;6u", {0x01}},
        {"Alt+x", "\033[120;3u", {EXT, 0x2D}},
        {"Alt+q under Caps Lock", "\033[113;67u", {EXT, 0x10}},
        {"Meta+x reads as Alt", "\033[120;33u", {EXT, 0x2D}},
        {"Ctrl+Alt+m: Alt first", "\033[109;7u", {EXT, 0x32}},
        {"an explicit press event", "\033[113;1:1u", {'q'}},
        {"an upper-case key code", "\033[81u", {'q'}},
        // Letters go by the layout's own letter.
        {"QWERTZ z (US y)", "\033[122::121u", {'z'}},
        {"Ctrl+QWERTZ z", "\033[122::121;5u", {0x1A}},
        {"AZERTY a (US q)", "\033[97::113u", {'a'}},
        {"Alt+AZERTY a", "\033[97::113;3u", {EXT, 0x1E}},
        // A letter of another script takes its US letter only for Ctrl and
        // Alt; alone it would type a character with no byte.
        {"Ctrl+Cyrillic ya (US z)", "\033[1103::122;5u", {0x1A}},
        {"Alt+Cyrillic ya (US z)", "\033[1103::122;3u", {EXT, 0x2C}},
    });
    expect_ignored({
        {"Cyrillic ya alone", "\033[1103::122u"},
        // A chord with the Windows key is the desktop's, never typing.
        {"Super+q", "\033[113;9u"},
        {"Super+x under Caps Lock", "\033[120;73u"},
        {"Hyper+x", "\033[120;17u"},
        {"Super+F3", "\033[13;9~"},
    });
}

TEST(ProtocolReports, DigitsAndPunctuationByTheirUsPlace)
{
    expect_reports({
        {"0", "\033[48u", {'0'}},
        {"9 under Caps Lock", "\033[57;65u", {'9'}},
        {"Shift+1", "\033[49:33;2u", {'!'}},
        {"Shift+6", "\033[54:94;2u", {'^'}},
        {"Ctrl+2", "\033[50;5u", {EXT, 0x03}},
        {"Ctrl+6", "\033[54;5u", {0x1E}},
        {"Ctrl+1 has no code", "\033[49;5u", {}},
        {"Alt+0", "\033[48;3u", {EXT, 0x81}},
        {"Alt+9", "\033[57;3u", {EXT, 0x80}},
        // The AZERTY digit row: the key code is the layout's character, the
        // base key the US one.
        {"AZERTY 0 key (a grave)", "\033[224::48u", {'0'}},
        {"AZERTY 1 key (ampersand)", "\033[38::49u", {'1'}},
        {"AZERTY 2 key (e acute)", "\033[233::50u", {'2'}},
        {"Shift+AZERTY 1 key", "\033[38:49:49;2u", {'!'}},
        {"Ctrl+AZERTY 2 key", "\033[233::50;5u", {EXT, 0x03}},
        {"Alt+AZERTY 0 key", "\033[224::48;3u", {EXT, 0x81}},
        {"German sharp s key (US minus)", "\033[223::45u", {'-'}},
        {"slash", "\033[47u", {'/'}},
        {"Shift+slash", "\033[47:63;2u", {'?'}},
        {"Shift+apostrophe", "\033[39:34;2u", {'"'}},
        {"Ctrl+backslash", "\033[92;5u", {0x1C}},
        {"Ctrl+minus", "\033[45;5u", {0x1F}},
        {"Ctrl+left bracket", "\033[91;5u", {0x1B}},
        {"Ctrl+comma has no code", "\033[44;5u", {}},
        {"Alt+grave", "\033[96;3u", {EXT, 0x29}},
        {"Alt+equals", "\033[61;3u", {EXT, 0x83}},
        {"Alt+period", "\033[46;3u", {EXT, 0x34}},
    });
}

TEST(ProtocolReports, EditingKeysAndEsc)
{
    expect_reports({
        {"Esc", "\033[27u", {27}},
        {"Shift+Esc", "\033[27;2u", {27}},
        {"Ctrl+Esc", "\033[27;5u", {27}},
        {"Alt+Esc", "\033[27;3u", {EXT, 0x01}},
        {"Enter", "\033[13u", {13}},
        {"Shift+Enter", "\033[13;2u", {13}},
        {"Ctrl+Enter", "\033[13;5u", {10}},
        {"Alt+Enter", "\033[13;3u", {EXT, 0xA6}},
        {"Tab", "\033[9u", {9}},
        {"Shift+Tab", "\033[9;2u", {EXT, 0x0F}},
        {"Ctrl+Tab", "\033[9;5u", {EXT, 0x94}},
        {"Alt+Tab", "\033[9;3u", {EXT, 0xA5}},
        {"Backspace", "\033[127u", {8}},
        {"Shift+Backspace", "\033[127;2u", {8}},
        {"Ctrl+Backspace", "\033[127;5u", {127}},
        {"Alt+Backspace", "\033[127;3u", {EXT, 0x0E}},
        {"Space", "\033[32u", {' '}},
        {"Ctrl+Space", "\033[32;5u", {EXT, 0x03}},
        {"Alt+Space", "\033[32;3u", {' '}},
    });
}

TEST(ProtocolReports, NavigationKeys)
{
    expect_reports({
        {"Up", "\033[A", {EXT, 0x48}},
        {"Down", "\033[B", {EXT, 0x50}},
        {"Right", "\033[C", {EXT, 0x4D}},
        {"Left", "\033[D", {EXT, 0x4B}},
        {"Shift+Up", "\033[1;2A", {EXT, 0x48}},
        {"Ctrl+Up", "\033[1;5A", {EXT, 0x8D}},
        {"Alt+Down", "\033[1;3B", {EXT, 0xA0}},
        {"Ctrl+Left under Num Lock", "\033[1;133D", {EXT, 0x73}},
        {"Alt+Right", "\033[1;3C", {EXT, 0x9D}},
        {"Home", "\033[H", {EXT, 0x47}},
        {"End", "\033[F", {EXT, 0x4F}},
        {"Home, tilde form", "\033[7~", {EXT, 0x47}},
        {"End, tilde form", "\033[8~", {EXT, 0x4F}},
        {"Ctrl+Home", "\033[1;5H", {EXT, 0x77}},
        {"Alt+End", "\033[1;3F", {EXT, 0x9F}},
        {"Insert", "\033[2~", {EXT, 0x52}},
        {"Delete", "\033[3~", {EXT, 0x53}},
        {"Ctrl+Delete", "\033[3;5~", {EXT, 0x93}},
        {"Alt+Insert", "\033[2;3~", {EXT, 0xA2}},
        {"Page Up", "\033[5~", {EXT, 0x49}},
        {"Ctrl+Page Up", "\033[5;5~", {EXT, 0x84}},
        {"Alt+Page Down", "\033[6;3~", {EXT, 0xA1}},
        // A console looks Delete up as the keypad's point under Num Lock.
        {"Delete under Num Lock", "\033[3;129~", {'.'}},
        {"Ctrl+Delete under Num Lock", "\033[3;133~", {EXT, 0x53}},
        {"Alt+Delete under Num Lock", "\033[3;131~", {EXT, 0x93}},
    });
}

// F1 to F12 in each state, against the table's codes spelled out.
TEST(ProtocolReports, FunctionKeysWithEveryModifier)
{
    // clang-format off
    const char *const plain[12] = {
        "\033[P", "\033[Q", "\033[13~", "\033[S", "\033[15~", "\033[17~",
        "\033[18~", "\033[19~", "\033[20~", "\033[21~", "\033[23~", "\033[24~",
    };
    // clang-format on
    // The same keys with a modifier parameter: CSI 1;m P or CSI n;m ~.
    // clang-format off
    const char *const stem[12] = {
        "\033[1;", "\033[1;", "\033[13;", "\033[1;", "\033[15;", "\033[17;",
        "\033[18;", "\033[19;", "\033[20;", "\033[21;", "\033[23;", "\033[24;",
    };
    // clang-format on
    const char final_byte[12] = {'P', 'Q', '~', 'S', '~', '~', '~', '~', '~', '~', '~', '~'};
    const int codes[4][12] = {
        {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
        {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
        {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
        {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
    };
    const struct {
        const char *name;
        const char *param;
        int state;
        // clang-format off
    } modifiers[] = {
        {"", "1", 0}, {"Shift+", "2", 1}, {"Ctrl+", "5", 2}, {"Alt+", "3", 3},
        {"Ctrl+Shift+", "6", 2}, {"Alt+Ctrl+", "7", 3}, {"Shift+ under Caps Lock ", "66", 1},
    };
    // clang-format on
    // Older versions send F3 as CSI R and a modified one as CSI 1;m R, the
    // bytes of a position report of row 1, which the reader tells apart.
    EXPECT_EQ(read_report("\033[R"), codes_text({EXT, 0x3D}));
    item_verdict shift_f3 = read_one("\033[1;2R", false);
    ASSERT_EQ(shift_f3.found.kind, REPLY_POSITION);
    ASSERT_EQ(shift_f3.kind, VERDICT_KEY);
    EXPECT_EQ(hex_codes(lookup_key(shift_f3.item.key)), codes_text({EXT, 0x56}));

    for (int f = 0; f < 12; ++f) {
        std::string name = "F" + std::to_string(f + 1);
        EXPECT_EQ(read_report(plain[f]), codes_text({EXT, codes[0][f]})) << name;
        for (const auto &m : modifiers) {
            bytes_t b = std::string(stem[f]) + m.param + final_byte[f];
            EXPECT_EQ(read_report(b), codes_text({EXT, codes[m.state][f]}))
                << m.name << name << " " << testing::PrintToString(b);
        }
    }
}

TEST(ProtocolReports, KeypadWithNumLockOnAndOff)
{
    expect_reports({
        // Num Lock on: the keypad's digits.
        {"keypad 0", "\033[57399;129u", {'0'}},
        {"keypad 5", "\033[57404;129u", {'5'}},
        {"keypad 9", "\033[57408;129u", {'9'}},
        {"keypad 8 without the lock bit", "\033[57407u", {'8'}},
        {"Shift+keypad 9", "\033[57408;130u", {EXT, 0x49}},
        {"Shift+keypad 0", "\033[57399;130u", {EXT, 0x52}},
        {"Ctrl+keypad 8", "\033[57407;133u", {EXT, 0x8D}},
        {"Ctrl+keypad 3", "\033[57402;133u", {EXT, 0x76}},
        {"Alt+keypad 1 (Alt-code entry)", "\033[57400;131u", {}},
        // Num Lock off: the navigation keys printed on them.
        {"keypad 9 with Num Lock off", "\033[57421u", {EXT, 0x49}},
        {"keypad 3 with Num Lock off", "\033[57422u", {EXT, 0x51}},
        {"keypad 7 with Num Lock off", "\033[57423u", {EXT, 0x47}},
        {"keypad 1 with Num Lock off", "\033[57424u", {EXT, 0x4F}},
        {"keypad 0 with Num Lock off", "\033[57425u", {EXT, 0x52}},
        {"keypad 4 with Num Lock off", "\033[57417u", {EXT, 0x4B}},
        {"keypad 6 with Num Lock off", "\033[57418u", {EXT, 0x4D}},
        {"keypad 8 with Num Lock off", "\033[57419u", {EXT, 0x48}},
        {"keypad 2 with Num Lock off", "\033[57420u", {EXT, 0x50}},
        {"Ctrl+keypad 7 with Num Lock off", "\033[57423;5u", {EXT, 0x77}},
        {"Alt+keypad 2 with Num Lock off", "\033[57420;3u", {EXT, 0xA0}},
        {"keypad point with Num Lock off", "\033[57426u", {EXT, 0x53}},
        {"keypad 5 with Num Lock off", "\033[57427u", {}},
        {"keypad 5 with Num Lock off, letter form", "\033[E", {}},
        {"keypad 5 with Num Lock off, tilde form", "\033[57427~", {}},
        // The keys around the digits.
        {"keypad point", "\033[57409;129u", {'.'}},
        {"Ctrl+keypad point", "\033[57409;133u", {EXT, 0x53}},
        {"Alt+keypad point", "\033[57409;131u", {EXT, 0x93}},
        {"keypad slash", "\033[57410u", {'/'}},
        {"Ctrl+keypad slash", "\033[57410;5u", {EXT, 0x95}},
        {"Alt+keypad slash", "\033[57410;3u", {EXT, 0xA4}},
        {"keypad star", "\033[57411u", {'*'}},
        {"Ctrl+keypad star", "\033[57411;5u", {EXT, 0x96}},
        {"keypad minus", "\033[57412u", {'-'}},
        {"Alt+keypad minus", "\033[57412;3u", {EXT, 0x4A}},
        {"keypad plus", "\033[57413u", {'+'}},
        {"Shift+keypad plus", "\033[57413;2u", {'+'}},
        {"Ctrl+keypad plus", "\033[57413;5u", {EXT, 0x90}},
        {"keypad Enter", "\033[57414u", {13}},
        {"Ctrl+keypad Enter", "\033[57414;5u", {10}},
        {"Alt+keypad Enter", "\033[57414;3u", {EXT, 0xA6}},
        {"keypad equals (no PC key)", "\033[57415u", {'='}},
    });
}

TEST(ProtocolReports, KeysOutsideTheTable)
{
    expect_reports({
        {"e acute as its Latin-1 byte", "\033[233u", {0xE9}},
        {"Ctrl+e acute keeps its byte", "\033[233;5u", {0xE9}},
        {"y diaeresis, the last Latin-1 letter", "\033[255u", {0xFF}},
    });
    expect_ignored({
        {"euro sign", "\033[8364u"},
        {"a CJK character", "\033[20013u"},
        {"an emoji", "\033[128512u"},
    });
}

TEST(ProtocolReports, NonKeyEventsArePassedOver)
{
    expect_ignored({
        {"Left Shift alone", "\033[57441;2u"},
        {"Left Shift alone, as sent on its press", "\033[57441u"},
        {"Left Ctrl alone", "\033[57442;5u"},
        {"Left Alt alone", "\033[57443;3u"},
        {"Left Super alone", "\033[57444;9u"},
        {"Right Shift alone", "\033[57447;2u"},
        {"Right Ctrl alone", "\033[57448;5u"},
        {"Right Alt alone", "\033[57449;3u"},
        {"AltGr alone", "\033[57453u"},
        {"Caps Lock", "\033[57358;65u"},
        {"Scroll Lock", "\033[57359u"},
        {"Num Lock", "\033[57360;129u"},
        {"Print Screen", "\033[57361u"},
        {"Pause", "\033[57362u"},
        {"Menu", "\033[57363u"},
        {"F13", "\033[57376u"},
        {"F35", "\033[57398u"},
        {"media play", "\033[57428u"},
        {"mute", "\033[57440u"},
        {"an unassigned private-use number", "\033[57999u"},
        {"an unknown tilde number", "\033[99~"},
        {"the vt220 F13 number", "\033[25~"},
        {"release of q", "\033[113;1:3u"},
        {"repeat of q", "\033[113;1:2u"},
        {"release of Shift+Tab", "\033[9;2:3u"},
        {"release of F3", "\033[13;1:3~"},
        {"repeat of Up", "\033[1;1:2A"},
        {"release of keypad 9", "\033[57408;129:3u"},
        {"an unknown event type", "\033[113;1:4u"},
        {"a modifier parameter no terminal sends", "\033[113;999u"},
        {"no key code", "\033[;5u"},
    });
}

// Whatever is not a key report of the protocol reads as the legacy decoder
// reads it, so typing before the protocol takes hold, replies and focus
// reports are unchanged.
TEST(ProtocolReports, OtherInputReadsAsWithoutTheProtocol)
{
    const struct {
        const char *what;
        bytes_t bytes;
    } cases[] = {
        {"plain letter", "q"},
        {"digit", "1"},
        {"high byte", "\xe9"},
        {"Alt+b as an ESC prefix", "\033b"},
        {"position report", "\033[24;80R"},
        {"position report of row 1", "\033[1;5R"},
        {"focus in", "\033[I"},
        {"modifyOtherKeys Ctrl+a", "\033[27;5;97~"},
        {"SS3 F1", "\033OP"},
        {"legacy Shift+Tab", "\033[Z"},
        {"flags reply", "\033[?13u"},
        {"mouse report", "\033[<0;10;5M"},
        {"four fields", "\033[97;1;97;1u"},
        {"OSC reply", "\033]11;rgb:0/0/0\x07"},
    };
    for (const auto &c : cases) {
        for (bool complete : {false, true}) {
            input_item legacy = read_first(c.bytes, complete).item;
            input_item kitty = decode(c.bytes, complete);
            EXPECT_EQ(describe(kitty), describe(legacy)) << c.what << (complete ? ", complete" : "");
            EXPECT_EQ(kitty.key.character, legacy.key.character) << c.what;
            EXPECT_EQ(kitty.key.modifiers, legacy.key.modifiers) << c.what;
        }
    }
}

// With the protocol on, Esc and Alt chords are reports, so a lone ESC, ESC
// ESC, or ESC and an introducer with nothing after it in time are a report
// cut off by the wait: passed over, and the rest of it after them too.
TEST(ProtocolReports, AnEscapeTheWaitCutOffIsNoKey)
{
    const struct {
        const char *what;
        bytes_t bytes;
        reader_state after;
    } cases[] = {
        {"lone ESC", "\033", READER_AFTER_ESC},  {"ESC ESC", "\033\033", READER_AFTER_ESC},
        {"ESC [", "\033[", READER_AFTER_CSI}, {"ESC O", "\033O", READER_IN_CONTROL},
        {"ESC ]", "\033]", READER_IN_STRING},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decode(c.bytes, false).kind, INPUT_NEED_MORE) << c.what;
        input_item item = decode(c.bytes, true);
        EXPECT_EQ(describe(item), "ignored " + std::to_string(c.bytes.size())) << c.what;
        EXPECT_EQ(item.after, c.after) << c.what;
    }
}

TEST(ProtocolReports, PartialReportsWaitForMore)
{
    // clang-format off
    const bytes_t reports[] = {
        "\033[113;65u", "\033[57399;129u", "\033[13;2~", "\033[1;5A", "\033[224::48u",
        "\033[120:88;2u", "\033[113;1:3u",
    };
    // clang-format on
    for (const bytes_t &r : reports) {
        for (size_t n = 1; n < r.size(); ++n) {
            bytes_t prefix = r.substr(0, n);
            EXPECT_EQ(describe(decode(prefix, false)), "need more")
                << n << " bytes of " << testing::PrintToString(r);
            // With nothing more coming the bytes are a report cut off (Esc
            // is a report of its own, so ESC [ is never Alt+[): passed over
            // with what may still come of it.
            if (n == 1) continue;
            input_item cut = decode(prefix, true);
            EXPECT_EQ(describe(cut), "ignored " + std::to_string(n))
                << n << " bytes of " << testing::PrintToString(r);
            EXPECT_EQ(cut.after, n == 2 ? READER_AFTER_CSI : READER_IN_CONTROL)
                << n << " bytes of " << testing::PrintToString(r);
        }
    }
}

TEST(ProtocolReports, BuffersHoldSeveralReportsAndStayBounded)
{
    EXPECT_EQ(read_keys("\033[113;65u\033[57442;5u\033[13~x\033[24;1R"), "51 00 3d 78 position 24;1");

    // An endless run of digits is not waited for: it is dropped as far as
    // the buffer goes, so the reader never holds more than a bounded part.
    bytes_t endless = "\033[" + bytes_t(200, '9');
    EXPECT_EQ(describe(decode(endless, false)), "ignored 202");
    EXPECT_EQ(describe(decode(endless.substr(0, 63), false)), "need more");
    EXPECT_EQ(describe(decode(endless.substr(0, 64), false)), "ignored 64");
    // Huge numbers saturate rather than wrap into some key.
    EXPECT_EQ(read_report("\033[" + bytes_t(30, '9') + "u"), "ignored");
    EXPECT_EQ(read_report("\033[113;" + bytes_t(30, '9') + "u"), "ignored");
}

// Bytes a real terminal of this protocol sent with flags 13
// for keys typed one after another, with every modifier and lock key
// reported on its own as it went down.
TEST(ProtocolReports, ARecordedSessionReadsAsTheKeysTyped)
{
    const struct {
        const char *typed;
        bytes_t bytes;
    } recording[] = {
        {"q", "\033[113u"},
        {"Caps Lock, q, x, Caps Lock", "\033[57358u\033[113;65u\033[120;65u\033[57358;65u"},
        {"Shift+x", "\033[57441u\033[120:88;2u"},
        {"Ctrl+2, Ctrl+6", "\033[57442u\033[50;5u\033[57442u\033[54;5u"},
        {"F3, Shift+F3", "\033[R\033[57441u\033[1;2R"},
        {"Shift+Tab, Esc, Alt+Esc", "\033[57441u\033[9;2u\033[27u\033[57443u\033[27;3u"},
        {"Ctrl+Enter, Ctrl+Backspace", "\033[57442u\033[13;5u\033[57442u\033[127;5u"},
        {"Num Lock on: keypad 9, point, 5, then Delete",
         "\033[57360u\033[57408;129u\033[57409;129u\033[57404;129u\033[3;129~"},
        {"Num Lock off: keypad 9, 5, point, 0, 7, Enter, plus",
         "\033[57360;129u\033[57421u\033[E\033[57426u\033[57425u\033[57423u\033[57414u\033[57413u"},
        {"Ctrl+F5, Alt+F12, Ctrl+Up, Home, End",
         "\033[57442u\033[15;5~\033[57443u\033[24;3~\033[57442u\033[1;5A\033[H\033[F"},
        {"Super+q, Ctrl+Space", "\033[57444u\033[113;9u\033[57442u\033[32;5u"},
        {"Alt+Backspace, Alt+Enter, Alt+Tab",
         "\033[57443u\033[127;3u\033[57443u\033[13;3u\033[57443u\033[9;3u"},
        {"F1, Shift+F1", "\033[P\033[57441u\033[1;2P"},
        {"AZERTY: 0, 2, 1 keys, a, Shift+0 key",
         "\033[224::48u\033[233::50u\033[38::49u\033[97::113u\033[57441u\033[224:48:48;2u"},
        {"QWERTZ: z, sharp s", "\033[122::121u\033[223::45u"},
    };
    const char *const expected[] = {
        "71",
        "51 58",
        "58",
        "00 03 1e",
        "00 3d 00 56",
        "00 0f 1b 00 01",
        "0a 7f",
        "39 2e 35 2e",
        "00 49 00 53 00 52 00 47 0d 2b",
        "00 62 00 8c 00 8d 00 47 00 4f",
        "00 03",
        "00 0e 00 a6 00 a5",
        "00 3b 00 54",
        "30 32 31 61 29",
        "7a 2d",
    };
    static_assert(std::size(recording) == std::size(expected));
    for (size_t i = 0; i < std::size(recording); ++i)
        EXPECT_EQ(read_keys(recording[i].bytes), expected[i]) << recording[i].typed;
}

}   // namespace
