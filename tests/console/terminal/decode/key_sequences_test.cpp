// The terminal key decoder: bytes from terminals to key events, and the
// codes the editor reads for them.
#include "console/terminal/decode/key_sequences.h"

#include "support/input_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace term;
using bytes_t = std::string;

// The first item of `b`, read as on a terminal without the keyboard
// protocol that has sent no key records.
input_item decode(const bytes_t &b, bool complete) { return read_first(b, complete).item; }

// What the editor reads for one whole key sequence, decoded as the reader
// does while it waits for a key: a position report that has the bytes of a
// modified F3 is taken as that key. Anything but one key spanning all of
// `b` is described instead, so that it shows in the failure.
std::string codes_for(const bytes_t &b)
{
    item_verdict next = read_first(b, false);
    if (next.kind != VERDICT_KEY || next.item.length != int(b.size())) return describe(next);
    return hex_codes(lookup_key(next.item.key));
}

// All items of a buffer, one after another, as " | "-separated codes.
std::string decode_all(const bytes_t &b, bool complete)
{
    std::string out;
    size_t at = 0;
    while (at < b.size()) {
        item_verdict next = read_first(b.substr(at), complete);
        const input_item &item = next.item;
        if (item.length <= 0) return out + "| stuck: " + describe(item);
        if (!out.empty()) out += " | ";
        out += next.kind == VERDICT_KEY ? hex_codes(lookup_key(item.key)) : describe(next);
        at += size_t(item.length);
    }
    return out;
}

constexpr int EXT = 0;   // reads as the first of two codes

// ---------------------------------------------------------------------------
// The decoder: real byte sequences to the codes the editor reads

struct sequence_case {
    const char *what;
    bytes_t bytes;
    std::vector<int> codes;   // empty: a key that gives nothing
};

void expect_sequences(const std::vector<sequence_case> &cases)
{
    for (const sequence_case &c : cases) EXPECT_EQ(codes_for(c.bytes), codes_text(c.codes)) << c.what;
}

TEST(KeySequences, SingleBytes)
{
    expect_sequences({
        {"X", "X", {'X'}},
        {"q", "q", {'q'}},
        {"Q", "Q", {'Q'}},
        {"digit", "5", {'5'}},
        {"space", " ", {' '}},
        {"shifted digit", "!", {'!'}},
        {"at sign", "@", {'@'}},
        {"quote", "\"", {'"'}},
        {"tilde", "~", {'~'}},
        {"plus", "+", {'+'}},
        {"Enter", "\r", {13}},
        {"Tab", "\t", {9}},
        {"DEL", "\x7f", {8}},
        {"BS", "\b", {8}},
        {"NUL is Ctrl+Space", bytes_t(1, '\0'), {EXT, 0x03}},
        {"Ctrl+C", "\x03", {3}},
        {"line feed is Ctrl+J", "\n", {10}},
        {"Ctrl+backslash", "\x1c", {0x1C}},
        {"Ctrl+]", "\x1d", {0x1D}},
        {"Ctrl+6", "\x1e", {0x1E}},
        {"Ctrl+minus", "\x1f", {0x1F}},
        {"high byte", "\xe9", {0xE9}},
    });
}

// Typed characters come out as themselves, through whichever key and Shift
// state the decoder picks for them.
TEST(KeySequences, EveryPrintableCharacterGivesItself)
{
    for (int c = 0x20; c < 0x7F; ++c)
        EXPECT_EQ(codes_for(bytes_t(1, char(c))), codes_text({c})) << "character " << char(c);
}

TEST(KeySequences, AltAsEscapePrefix)
{
    expect_sequences({
        {"Alt+b", "\033b", {EXT, 0x30}},
        {"Alt+B", "\033B", {EXT, 0x30}},
        {"Alt+1", "\0331", {EXT, 0x78}},
        {"Alt+0", "\0330", {EXT, 0x81}},
        {"Alt+!", "\033!", {EXT, 0x78}},
        {"Alt+minus", "\033-", {EXT, 0x82}},
        {"Alt+Backspace", "\033\x7f", {EXT, 0x0E}},
        {"Alt+Enter", "\033\r", {EXT, 0xA6}},
        {"Alt+Tab", "\033\t", {EXT, 0xA5}},
        {"Alt+Space", "\033 ", {' '}},
        {"Alt+Ctrl+C", "\033\x03", {EXT, 0x2E}},
        {"Alt+high byte", "\033\xe9", {0xE9}},
        {"Alt+Up (rxvt)", "\033\033[A", {EXT, 0x98}},
        {"Alt+Ctrl+Up (rxvt)", "\033\033Oa", {EXT, 0x98}},
        {"Alt+F1 (rxvt)", "\033\033[11~", {EXT, 0x68}},
        {"Alt+keypad 0 (Alt-code entry)", "\033\033Op", {}},
    });
    EXPECT_EQ(decode_all("\033\033", true), "00 01");
    EXPECT_EQ(describe(decode("\033\033", false)), "need more");
    EXPECT_EQ(decode_all("\033\033x", false), "00 01 | 78");
    // Esc just before a sequence that is no key is Esc, then that sequence.
    EXPECT_EQ(decode_all("\033\033[5;7R", false), "1b | position 5;7");
    EXPECT_EQ(decode_all("\033\033[I", false), "1b | ignored 3");
    EXPECT_EQ(decode_all("\033\033]0;t\x07", false), "1b | ignored 6");
}

TEST(KeySequences, XtermFamily)
{
    expect_sequences({
        {"Up", "\033[A", {EXT, 0x48}},
        {"Down", "\033[B", {EXT, 0x50}},
        {"Right", "\033[C", {EXT, 0x4D}},
        {"Left", "\033[D", {EXT, 0x4B}},
        {"Home", "\033[H", {EXT, 0x47}},
        {"End", "\033[F", {EXT, 0x4F}},
        {"Up, application mode", "\033OA", {EXT, 0x48}},
        {"Left, application mode", "\033OD", {EXT, 0x4B}},
        {"Home, application mode", "\033OH", {EXT, 0x47}},
        {"End, application mode", "\033OF", {EXT, 0x4F}},
        {"F1", "\033OP", {EXT, 0x3B}},
        {"F4", "\033OS", {EXT, 0x3E}},
        {"F5", "\033[15~", {EXT, 0x3F}},
        {"Shift+F5", "\033[15;2~", {EXT, 0x58}},
        {"Alt+F10", "\033[21;3~", {EXT, 0x71}},
        {"Ctrl+F12", "\033[24;5~", {EXT, 0x8A}},
        {"Shift+F11", "\033[23;2~", {EXT, 0x87}},
        {"Ctrl+F1", "\033[1;5P", {EXT, 0x5E}},
        {"Insert", "\033[2~", {EXT, 0x52}},
        {"Ctrl+Delete", "\033[3;5~", {EXT, 0x93}},
        {"Alt+Page Up", "\033[5;3~", {EXT, 0x99}},
        {"Ctrl+Up", "\033[1;5A", {EXT, 0x8D}},
        {"Alt+Down", "\033[1;3B", {EXT, 0xA0}},
        {"Shift+Right", "\033[1;2C", {EXT, 0x4D}},
        {"Ctrl+Shift+Left", "\033[1;6D", {EXT, 0x73}},
        {"Meta+Up", "\033[1;9A", {EXT, 0x98}},
        {"Ctrl+Up with lock bits (kitty)", "\033[1;69A", {EXT, 0x8D}},
        {"Ctrl+Up with an event subparameter", "\033[1;5:1A", {EXT, 0x8D}},
        {"Shift+Tab", "\033[Z", {EXT, 0x0F}},
        {"F3 without parameters", "\033[R", {EXT, 0x3D}},
        {"Shift+F3", "\033[1;2R", {EXT, 0x56}},
        {"Ctrl+F3", "\033[1;5R", {EXT, 0x60}},
        // The older form with the modifier right after SS3.
        {"Ctrl+Up, SS3 form", "\033O5A", {EXT, 0x8D}},
        {"Shift+F3, SS3 form", "\033O2R", {EXT, 0x56}},
        {"Alt+F1, SS3 form", "\033O3P", {EXT, 0x68}},
        // modifyOtherKeys and CSI u reports.
        {"Ctrl+a, modifyOtherKeys", "\033[27;5;97~", {1}},
        {"Ctrl+a, CSI u", "\033[97;5u", {1}},
        {"a, CSI u", "\033[97u", {'a'}},
        {"Shift+a, CSI u", "\033[97;2u", {'A'}},
        {"Ctrl+Tab, CSI u", "\033[9;5u", {EXT, 0x94}},
        {"Alt+Enter, CSI u", "\033[13;3u", {EXT, 0xA6}},
        {"Ctrl+2, CSI u", "\033[50;5u", {EXT, 0x03}},
        {"Ctrl+1, CSI u: no character", "\033[49;5u", {}},
    });
}

TEST(KeySequences, ApplicationKeypad)
{
    expect_sequences({
        {"keypad 0", "\033Op", {'0'}},
        {"keypad 5", "\033Ou", {'5'}},
        {"keypad 9", "\033Oy", {'9'}},
        {"keypad star", "\033Oj", {'*'}},
        {"keypad plus", "\033Ok", {'+'}},
        {"keypad minus", "\033Om", {'-'}},
        {"keypad dot", "\033On", {'.'}},
        {"keypad slash", "\033Oo", {'/'}},
        {"keypad Enter", "\033OM", {13}},
        {"keypad comma", "\033Ol", {','}},
        {"Shift+keypad 8", "\033O2x", {EXT, 0x48}},
        {"Ctrl+keypad 4", "\033O5t", {EXT, 0x73}},
        {"Ctrl+keypad 5", "\033O5u", {EXT, 0x8F}},
        {"Alt+keypad 0", "\033O3p", {}},
        {"Ctrl+keypad star", "\033O5j", {EXT, 0x96}},
        {"Alt+keypad slash", "\033O3o", {EXT, 0xA4}},
        // The middle key without Num Lock reports nothing, and must not
        // turn into Alt+O followed by a letter.
        {"keypad begin, SS3", "\033OE", {}},
        {"keypad begin, CSI", "\033[E", {}},
        {"keypad begin, Linux console", "\033[G", {}},
    });
}

TEST(KeySequences, RxvtAndLinuxConsole)
{
    expect_sequences({
        {"rxvt Shift+Up", "\033[a", {EXT, 0x48}},
        {"rxvt Shift+Left", "\033[d", {EXT, 0x4B}},
        {"rxvt Ctrl+Up", "\033Oa", {EXT, 0x8D}},
        {"rxvt Ctrl+Left", "\033Od", {EXT, 0x73}},
        {"rxvt Ctrl+F1", "\033[11^", {EXT, 0x5E}},
        {"rxvt Ctrl+End", "\033[8^", {EXT, 0x75}},
        {"rxvt Shift+Insert", "\033[2$", {EXT, 0x52}},
        {"rxvt Shift+F11", "\033[23$", {EXT, 0x87}},
        {"rxvt Ctrl+Shift+Delete", "\033[3@", {EXT, 0x93}},
        {"rxvt Home", "\033[7~", {EXT, 0x47}},
        {"rxvt End", "\033[8~", {EXT, 0x4F}},
        {"Shift+F3 (F13)", "\033[25~", {EXT, 0x56}},
        {"Shift+F5 (F15)", "\033[28~", {EXT, 0x58}},
        {"Shift+F10 (F20)", "\033[34~", {EXT, 0x5D}},
        {"Linux F1", "\033[[A", {EXT, 0x3B}},
        {"Linux F5", "\033[[E", {EXT, 0x3F}},
        {"Linux Home", "\033[1~", {EXT, 0x47}},
        {"Linux End", "\033[4~", {EXT, 0x4F}},
    });
}

TEST(KeySequences, LoneAndUnfinishedEscapes)
{
    EXPECT_EQ(describe(decode("\033", false)), "need more");
    EXPECT_EQ(decode_all("\033", true), "1b");
    // With nothing more coming, ESC and the next byte are Alt and a key.
    EXPECT_EQ(decode_all("\033[", true), "00 1a");
    EXPECT_EQ(decode_all("\033O", true), "00 18");
    EXPECT_EQ(decode_all("\033]", true), "00 1b");
    EXPECT_EQ(decode_all("\033[\r", false), "00 1a | 0d");
    // Anything longer that the wait cuts off is passed over, and so is what
    // may still come of it (the reader's state says so).
    input_item cut = decode("\033[1;", true);
    EXPECT_EQ(describe(cut), "ignored 4");
    EXPECT_EQ(cut.after, READER_IN_CONTROL);
    // A byte that cannot continue a sequence cuts it: passed over whole,
    // and the byte is itself.
    EXPECT_EQ(decode_all("\033[1\x03", false), "ignored 3 | 03");
    EXPECT_EQ(decode_all("\033[[\r", false), "ignored 3 | 0d");
    // An old-style mouse report's bytes are never controls: ESC begins the next item.
    EXPECT_EQ(decode_all("\033[M \033[5;7R", false), "ignored 4 | position 5;7");
}

TEST(KeySequences, EveryProperPrefixWaitsForMore)
{
    // clang-format off
    const bytes_t sequences[] = {
        "\033[15;2~", "\033[1;5A", "\033OA", "\033O5A", "\033\033[A", "\033\033Oa",
        "\033[[A", "\033[2$", "\033[M !!", "\033[<0;10;5M", "\033]11;rgb:0/0/0\x07",
        "\033]0;title\033\\", "\033[27;5;97~",
    };
    // clang-format on
    for (const bytes_t &s : sequences) {
        for (size_t n = 1; n < s.size(); ++n) {
            input_item item = decode(s.substr(0, n), false);
            EXPECT_EQ(item.kind, INPUT_NEED_MORE)
                << describe(item) << " for " << n << " bytes of " << testing::PrintToString(s);
            EXPECT_EQ(item.length, 0);
        }
        input_item whole = decode(s, false);
        EXPECT_NE(whole.kind, INPUT_NEED_MORE) << testing::PrintToString(s);
        EXPECT_EQ(whole.length, int(s.size())) << testing::PrintToString(s);
    }
}

TEST(KeySequences, PositionReportsAndModifiedF3)
{
    item_verdict next = read_first("\033[1;2R", false);
    ASSERT_EQ(next.found.kind, REPLY_POSITION);
    EXPECT_EQ(next.item.length, 6);
    EXPECT_EQ(next.found.row, 1);
    EXPECT_EQ(next.found.column, 2);
    ASSERT_EQ(next.kind, VERDICT_KEY);
    EXPECT_EQ(next.item.key.key, KEY_F3);
    EXPECT_EQ(next.item.key.modifiers, MOD_SHIFT);
    EXPECT_EQ(hex_codes(lookup_key(next.item.key)), "00 56");

    next = read_first("\033[23;53R", false);
    ASSERT_EQ(next.found.kind, REPLY_POSITION);
    EXPECT_EQ(next.item.length, 8);
    EXPECT_EQ(next.found.row, 23);
    EXPECT_EQ(next.found.column, 53);
    EXPECT_EQ(next.kind, VERDICT_LATE);

    const struct {
        int row, column;
        bool is_key;
    } reports[] = {{1, 1, false}, {1, 2, true}, {1, 16, true}, {1, 17, false}, {2, 5, false}, {0, 5, false}};
    for (const auto &r : reports) {
        next = read_first("\033[" + std::to_string(r.row) + ";" + std::to_string(r.column) + "R", false);
        EXPECT_EQ(next.kind == VERDICT_KEY, r.is_key) << r.row << ";" << r.column;
    }
}

TEST(KeySequences, NonKeysAreIgnoredWhole)
{
    const bytes_t sequences[] = {
        "\033[I",               // focus in
        "\033[O",               // focus out
        "\033[M !!",            // mouse, old encoding
        "\033[M\xff\xff\xff",   // ... with high bytes
        "\033[<0;10;5M",        // mouse, SGR
        "\033[<0;10;5m",
        "\033[32;10;5M",   // mouse, urxvt
        "\033[200~",       // bracketed paste
        "\033[201~",
        "\033]11;rgb:0000/0000/0000\x07",
        "\033]11;rgb:0000/0000/0000\033\\",
        "\033[?1;2c",    // device attributes
        "\033[?1u",      // keyboard flags
        "\033[99~",      // unknown numbered key
        "\033[1;2;3A",   // too many parameters
        "\033[1 q",      // intermediate byte
        "\033Oz",        // unknown SS3 key
        "\033[[Z",       // unknown Linux console key
        "\033[1;300A",   // impossible modifier
    };
    for (const bytes_t &s : sequences) {
        EXPECT_EQ(describe(decode(s + "x", false)), "ignored " + std::to_string(s.size()))
            << testing::PrintToString(s);
    }
}

TEST(KeySequences, BuffersHoldSeveralItems)
{
    EXPECT_EQ(decode_all("\033[A\033[B", false), "00 48 | 00 50");
    EXPECT_EQ(decode_all("x\033OPy", false), "78 | 00 3b | 79");
    EXPECT_EQ(decode_all("\033[200~12\033[201~", false), "ignored 6 | 31 | 32 | ignored 6");
    // UTF-8 arrives as its bytes, one code each.
    EXPECT_EQ(decode_all("\xc3\xa9", false), "c3 | a9");
    EXPECT_EQ(decode_all("\033[I\033[O", false), "ignored 3 | ignored 3");
}

TEST(KeySequences, HugeAndOverlongSequencesStayBounded)
{
    // Parameters too large for any number type still decode sanely.
    EXPECT_EQ(codes_for("\033[99999999999999999999;5A"), "00 8d");
    EXPECT_EQ(describe(decode("\033[1;99999999999999999999A", false)), "ignored 25");
    EXPECT_EQ(describe(decode("\033[99999999999999999999~", false)), "ignored 23");
    item_verdict report = read_first("\033[99999999999999999999;99999999999999R", false);
    ASSERT_EQ(report.found.kind, REPLY_POSITION);
    EXPECT_GT(report.found.row, 255);
    EXPECT_GT(report.found.column, 255);
    EXPECT_EQ(report.kind, VERDICT_LATE);

    // An overlong sequence is dropped whole, never typed as its digits.
    bytes_t digits(100, '1');
    EXPECT_EQ(decode_all("\033[" + digits + "~x", false), "ignored 103 | 78");
    EXPECT_EQ(decode_all("\033[" + digits + "\x03", false), "ignored 102 | 03");
    bytes_t osc = "\033]0;" + bytes_t(100, 't') + "\x07";
    EXPECT_EQ(decode_all(osc, false), "ignored " + std::to_string(osc.size()));
    // Without its end in sight it is dropped as far as the buffer goes, so a
    // caller with a small buffer is not kept waiting.
    EXPECT_EQ(describe(decode("\033[" + bytes_t(62, '1'), false)), "ignored 64");
    EXPECT_EQ(describe(decode("\033[" + bytes_t(61, '1'), false)), "need more");
    // An ESC at the end of such a buffer may begin the next item: it stays.
    bytes_t open_osc = "\033]0;" + bytes_t(100, 't');
    EXPECT_EQ(describe(decode(open_osc + "\033", false)), "ignored " + std::to_string(open_osc.size()));
}

// ---------------------------------------------------------------------------
// The terminfo database: what the common terminals say their keys send

std::string unescape_terminfo(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == '?' ? '\x7f' : char(n & 0x1F);
        } else if (c == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            switch (n) {
            case 'E':
            case 'e': out += '\033'; break;
            case 'n':
            case 'l': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 's': out += ' '; break;
            default:
                if (n >= '0' && n <= '7') {
                    int value = n - '0';
                    for (int d = 0; d < 2 && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '7'; ++d)
                        value = value * 8 + (v[++i] - '0');
                    // \0 and \200 both stand for a NUL byte.
                    out += char(value == 0200 ? 0 : value);
                } else {
                    out += n;   // \\ \^ \, \:
                }
            }
        } else {
            out += c;
        }
    }
    return out;
}

// String capabilities of a terminal, empty when infocmp or the entry is
// missing.
std::map<std::string, std::string> terminfo_strings(const std::string &term)
{
    std::map<std::string, std::string> caps;
    std::string command = "infocmp -x -1 " + term + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return caps;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, got);
    if (pclose(pipe) != 0) return {};
    size_t at = 0;
    bool name_line = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        if (name_line) {
            name_line = false;
            continue;
        }
        if (!line.empty() && line.back() == ',') line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos) caps[line.substr(0, eq)] = unescape_terminfo(line.substr(eq + 1));
    }
    return caps;
}

std::string term_test_name(const testing::TestParamInfo<const char *> &info)
{
    std::string name = info.param;
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class KeysTerminfo : public testing::TestWithParam<const char *> {
  protected:
    void SetUp() override
    {
        caps = terminfo_strings(GetParam());
        if (caps.empty()) GTEST_SKIP() << "no terminfo entry for " << GetParam();
    }

    // Checks a capability when the terminal has it; counts those checked.
    void check(const std::string &cap, const std::vector<int> &codes)
    {
        auto it = caps.find(cap);
        if (it == caps.end()) return;
        ++checked;
        EXPECT_EQ(codes_for(it->second), codes_text(codes))
            << GetParam() << " " << cap << " = " << testing::PrintToString(it->second);
    }

    void skip_if_none_checked()
    {
        if (checked == 0) GTEST_SKIP() << GetParam() << " defines none of these keys";
    }

    std::map<std::string, std::string> caps;
    int checked = 0;
};

// The editing keys with their plain, Ctrl and Alt codes (Shift: plain).
const struct {
    const char *plain_cap;
    const char *modified_cap;   // the extended capability's stem
    int plain, ctrl, alt;
    // clang-format off
} EDITING_KEYS[] = {
    {"kcuu1", "kUP", 0x48, 0x8D, 0x98},   {"kcud1", "kDN", 0x50, 0x91, 0xA0},
    {"kcub1", "kLFT", 0x4B, 0x73, 0x9B},  {"kcuf1", "kRIT", 0x4D, 0x74, 0x9D},
    {"khome", "kHOM", 0x47, 0x77, 0x97},  {"kend", "kEND", 0x4F, 0x75, 0x9F},
    {"kpp", "kPRV", 0x49, 0x84, 0x99},    {"knp", "kNXT", 0x51, 0x76, 0xA1},
    {"kich1", "kIC", 0x52, 0x92, 0xA2},   {"kdch1", "kDC", 0x53, 0x93, 0xA3},
};
// clang-format on

// F1 to F12 plain, with Shift, Ctrl and Alt.
const int FUNCTION_CODES[4][12] = {
    {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
    {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
    {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
    {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
};

TEST_P(KeysTerminfo, EditingKeys)
{
    for (const auto &k : EDITING_KEYS) check(k.plain_cap, {EXT, k.plain});
    // With modifiers, where the terminal defines them. The suffix is xterm's modifier parameter; none means Shift (2).
    // Alt goes before Ctrl before Shift.
    // clang-format off
    const struct {
        const char *suffix;
        int state;
    } suffixes[] = {{"", STATE_SHIFT}, {"3", STATE_ALT}, {"4", STATE_ALT},
                    {"5", STATE_CTRL}, {"6", STATE_CTRL}, {"7", STATE_ALT}};
    for (const auto &k : EDITING_KEYS) {
        for (const auto &s : suffixes) {
            int code = s.state == STATE_ALT ? k.alt : s.state == STATE_CTRL ? k.ctrl : k.plain;
            check(std::string(k.modified_cap) + s.suffix, {EXT, code});
        }
    }
    // clang-format on
    skip_if_none_checked();
}

TEST_P(KeysTerminfo, FunctionKeys)
{
    for (int i = 0; i < 12; ++i) check("kf" + std::to_string(i + 1), {EXT, FUNCTION_CODES[0][i]});
    auto kf13 = caps.find("kf13");
    if (kf13 != caps.end() && kf13->second == "\033[25~") {
        // The vt220's F13 to F20, which the Linux console and rxvt send
        // for Shift+F3 to Shift+F10 (Help and Do are F15 and F16).
        for (int i = 0; i < 8; ++i) check("kf" + std::to_string(13 + i), {EXT, FUNCTION_CODES[1][i + 2]});
        check("khlp", {EXT, FUNCTION_CODES[1][4]});
        check("krdo", {EXT, FUNCTION_CODES[1][5]});
    } else if (kf13 != caps.end() && kf13->second == "\033[1;2P") {
        // xterm numbers F1 to F12 again for each modifier combination:
        // Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift.
        const int states[] = {STATE_SHIFT, STATE_CTRL, STATE_CTRL, STATE_ALT, STATE_ALT};
        for (int n = 13; n <= 72; ++n) {
            int group = (n - 1) / 12 - 1;
            check("kf" + std::to_string(n), {EXT, FUNCTION_CODES[states[group]][(n - 1) % 12]});
        }
    }
    skip_if_none_checked();
}

TEST_P(KeysTerminfo, OtherKeys)
{
    check("kbs", {8});
    check("kent", {13});
    check("ka1", {'7'});
    check("ka3", {'9'});
    check("kc1", {'1'});
    check("kc3", {'3'});
    check("kpADD", {'+'});
    check("kpSUB", {'-'});
    check("kpMUL", {'*'});
    check("kpDIV", {'/'});
    check("kpDOT", {'.'});
    check("kpZRO", {'0'});
    // The Linux console's back-tab is ESC Tab, which is also Alt+Tab; the
    // decoder takes it as Alt+Tab, like every terminal with an Alt prefix.
    auto kcbt = caps.find("kcbt");
    if (kcbt != caps.end() && kcbt->second != "\033\t") check("kcbt", {EXT, 0x0F});
    check("kcbt2", {EXT, 0x0F});
    skip_if_none_checked();
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeysTerminfo,
                         testing::Values("xterm-256color", "linux", "rxvt-unicode", "screen", "tmux-256color",
                                         "vt220"),
                         term_test_name);

}   // namespace
