// Console key events (virtual key, character, control-key state) to the
// codes the editor reads. A real Windows console sends these records; Wine
// under a Unix terminal only makes up some of them (it has no Num Lock and
// sends no keypad keys of its own), so the rules are checked here.
#include "console/key_record_cases.h"
#include "console/key_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

constexpr unsigned long NONE = 0;
constexpr unsigned long SHIFT = CONSOLE_SHIFT;
constexpr unsigned long CTRL = CONSOLE_LEFT_CTRL;
constexpr unsigned long RCTRL = CONSOLE_RIGHT_CTRL;
constexpr unsigned long ALT = CONSOLE_LEFT_ALT;
constexpr unsigned long ALTGR = CONSOLE_RIGHT_ALT | CONSOLE_LEFT_CTRL;
constexpr unsigned long CAPS = CONSOLE_CAPS_LOCK;
constexpr unsigned long NUM = CONSOLE_NUM_LOCK;
constexpr unsigned long ENH = CONSOLE_ENHANCED_KEY;

struct key_case {
    const char *title;
    unsigned short virtual_key;
    unsigned char character;
    unsigned long state;
    const char *codes;   // the reads, in hex; "" when the key is passed over
};

// Test names and failure messages show the case by its title.
void PrintTo(const key_case &c, std::ostream *os) { *os << c.title; }

const key_case KEY_CASES[] = {
    {"f5_two_codes", 0x74, 0, NONE, "00 3F"},
    {"shift_f5_ends_the_menu", 0x74, 0, SHIFT, "00 58"},
    {"alt_f10_ends_the_menu", 0x79, 0, ALT, "00 71"},
    {"f11", 0x7A, 0, NONE, "00 85"},
    {"alt_f12", 0x7B, 0, ALT, "00 8C"},
    {"alt_b_selects_entry_0", 'B', 'b', ALT, "00 30"},
    {"right_alt_counts_as_alt", 'X', 0, CONSOLE_RIGHT_ALT, "00 2D"},
    {"alt_before_ctrl_altgr", 'Q', '@', ALTGR, "00 10"},
    {"plain_letter_is_the_character", 'Q', 'q', NONE, "71"},
    {"shift_x", 'X', 'X', SHIFT, "58"},
    {"x_under_caps_lock", 'X', 'X', CAPS, "58"},
    {"q_under_caps_lock", 'Q', 'Q', CAPS, "51"},
    {"shift_q_under_caps_lock", 'Q', 'q', SHIFT | CAPS, "51"},
    {"letter_of_another_layout", 'Z', 'y', NONE, "79"},
    {"ctrl_c_is_a_key", 'C', 3, CTRL, "03"},
    {"right_ctrl_q", 'Q', 17, RCTRL, "11"},
    // Right Ctrl and right Alt on keys whose codes come from the table:
    // the console's character would give the wrong code or none.
    {"right_ctrl_2_picks_nothing", '2', 0, RCTRL, "00 03"},
    {"right_ctrl_f5", 0x74, 0, RCTRL, "00 62"},
    {"right_ctrl_home", 0x24, 0, RCTRL | ENH, "00 77"},
    {"right_ctrl_enter", 0x0D, 13, RCTRL, "0A"},
    {"right_alt_2", '2', 0, CONSOLE_RIGHT_ALT, "00 79"},
    {"right_alt_f5", 0x74, 0, CONSOLE_RIGHT_ALT, "00 6C"},
    {"right_alt_up", 0x26, 0, CONSOLE_RIGHT_ALT | ENH, "00 98"},
    // AltGr comes as right Alt with left Ctrl: Alt's codes, not the
    // layout's character, and never a digit that picks a save.
    {"altgr_2_with_a_layout_character", '2', 0xB2, ALTGR, "00 79"},
    {"altgr_f5", 0x74, 0, ALTGR, "00 6C"},
    {"altgr_e_with_a_layout_character", 'E', 0x80, ALTGR, "00 12"},
    {"right_ctrl_with_shift_is_ctrl", 0x74, 0, RCTRL | SHIFT, "00 62"},
    {"digit_by_virtual_key_not_layout", '2', 0xE9, NONE, "32"},
    {"shift_digit_us_symbol", '2', '"', SHIFT, "40"},
    {"ctrl_2", '2', 0, CTRL, "00 03"},
    {"ctrl_6", '6', 0x1E, CTRL, "1E"},
    {"ctrl_1_empty_without_character", '1', 0, CTRL, ""},
    {"ctrl_1_empty_takes_the_character", '1', '1', CTRL, "31"},
    {"alt_digit", '1', 0, ALT, "00 78"},
    {"enter", 0x0D, 13, NONE, "0D"},
    {"keypad_enter", 0x0D, 13, ENH, "0D"},
    {"ctrl_enter", 0x0D, 10, CTRL, "0A"},
    {"alt_enter", 0x0D, 13, ALT, "00 A6"},
    {"esc", 0x1B, 27, NONE, "1B"},
    {"alt_esc", 0x1B, 0, ALT, "00 01"},
    {"backspace_ctrl", 0x08, 127, CTRL, "7F"},
    {"shift_tab", 0x09, 0, SHIFT, "00 0F"},
    {"ctrl_space", 0x20, 0, CTRL, "00 03"},
    {"alt_space", 0x20, ' ', ALT, "20"},
    {"up_arrow", 0x26, 0, ENH, "00 48"},
    {"ctrl_left", 0x25, 0, CTRL | ENH, "00 73"},
    {"alt_page_down", 0x22, 0, ALT | ENH, "00 A1"},
    {"keypad_8_with_num_lock", 0x68, '8', NUM, "38"},
    {"shift_keypad_8", 0x68, 0, NUM | SHIFT, "00 48"},
    {"ctrl_keypad_8", 0x68, 0, NUM | CTRL, "00 8D"},
    {"alt_keypad_digit_passed_over", 0x65, 0, NUM | ALT, ""},
    {"keypad_8_without_num_lock_is_up", 0x26, 0, NONE, "00 48"},
    {"keypad_5_without_num_lock_passed_over", 0x0C, 0, NONE, ""},
    {"delete", 0x2E, 0, ENH, "00 53"},
    {"ctrl_delete", 0x2E, 0, CTRL | ENH, "00 93"},
    {"delete_under_num_lock_is_the_point", 0x2E, 0, NUM | ENH, "2E"},
    {"ctrl_delete_under_num_lock", 0x2E, 0, NUM | CTRL | ENH, "00 53"},
    {"keypad_point", 0x6E, '.', NUM, "2E"},
    {"keypad_slash", 0x6F, '/', ENH, "2F"},
    {"alt_keypad_star", 0x6A, '*', ALT, "00 37"},
    {"ctrl_keypad_minus", 0x6D, 0, CTRL, "00 8E"},
    {"shift_backslash", 0xDC, '|', SHIFT, "7C"},
    {"ctrl_left_bracket", 0xDB, 0x1B, CTRL, "1B"},
    {"alt_grave", 0xC0, 0, ALT, "00 29"},
    {"apostrophe", 0xDE, '\'', NONE, "27"},
    {"shift_alone_passed_over", 0x10, 0, SHIFT, ""},
    {"ctrl_alone_passed_over", 0x11, 0, CTRL, ""},
    {"alt_alone_passed_over", 0x12, 0, ALT, ""},
    {"caps_lock_alone_passed_over", 0x14, 0, CAPS, ""},
    {"key_outside_the_table_gives_its_character", 0xE2, '<', NONE, "3C"},
    {"outside_the_table_whatever_the_modifiers", 0xE2, '>', ALT | SHIFT, "3E"},
    {"eight_bit_character_of_an_unknown_key", 0xE2, 0xE9, NONE, "E9"},
};

std::string codes_text(key_codes codes)
{
    std::string text;
    for (int i = 0; i < codes.count; i++) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", codes.code[i]);
        if (i > 0) text += ' ';
        text += hex;
    }
    return text;
}

class ConsoleKeys : public testing::TestWithParam<key_case> {};

TEST_P(ConsoleKeys, RecordGivesItsPcCodes)
{
    const key_case &c = GetParam();
    EXPECT_EQ(codes_text(console_key_codes({c.virtual_key, c.character, c.state})), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Records, ConsoleKeys, testing::ValuesIn(KEY_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

TEST(ConsoleKeysTable, EveryTableKeyHasAVirtualKey)
{
    // Each of the table's keys is reached by some virtual key, and by one
    // only (Delete and the keypad point share the point's row under Num Lock).
    int reached[KEY_COUNT] = {};
    // (With a character, as a console sends the keypad's digits under Num Lock.)
    for (int vk = 0; vk < 256; vk++) {
        key_event e = console_key_event({static_cast<unsigned short>(vk), 1, NONE});
        reached[e.key]++;
    }
    for (int k = KEY_OTHER + 1; k < KEY_COUNT; k++) EXPECT_EQ(reached[k], 1) << "key " << k;
}

// A terminal that reports no lock state sends the keypad's digit keys by
// their own virtual keys with no character when Num Lock is off: each is
// the key printed on it, the middle one none, and Shift changes nothing.
TEST(ConsoleKeysTable, KeypadKeysWithNoDigitAreTheKeysPrintedOnThem)
{
    const char *const PRINTED[10] = {
        "00 52",   // 0: Insert
        "00 4F",   // 1: End
        "00 50",   // 2: Down
        "00 51",   // 3: Page Down
        "00 4B",   // 4: Left
        "",        // 5: none
        "00 4D",   // 6: Right
        "00 47",   // 7: Home
        "00 48",   // 8: Up
        "00 49",   // 9: Page Up
    };
    for (int digit = 0; digit < 10; digit++) {
        auto vk = static_cast<unsigned short>(0x60 + digit);
        EXPECT_EQ(codes_text(console_key_codes({vk, 0, NONE})), PRINTED[digit]) << "keypad " << digit;
        EXPECT_EQ(codes_text(console_key_codes({vk, 0, SHIFT})), PRINTED[digit]) << "Shift+keypad " << digit;
        char with_digit[3];
        std::snprintf(with_digit, sizeof with_digit, "%02X", '0' + digit);
        EXPECT_EQ(codes_text(console_key_codes({vk, static_cast<unsigned char>('0' + digit), NONE})), with_digit)
            << "keypad " << digit << " with its digit";
    }
}

// The table the terminal's suite also sends as records, in the Latin-1
// page: a unit up to 0xFF is its own byte there, and one past it has none.
class ConsoleKeyRecords : public testing::TestWithParam<key_record_case> {};

TEST_P(ConsoleKeyRecords, GiveTheirPcCodes)
{
    const key_record_case &c = GetParam();
    console_wide_key_record record = {
        static_cast<unsigned short>(c.virtual_key), static_cast<unsigned short>(c.character),
        c.character <= 0xFF ? static_cast<int>(c.character) : CONSOLE_NO_BYTE, c.state};
    EXPECT_EQ(codes_text(console_wide_key_codes(record)), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Shared, ConsoleKeyRecords, testing::ValuesIn(KEY_RECORD_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

}   // namespace
