// The PC key table: key events to the key codes the editor reads.
#include "console/keys.h"

#include "support/key_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace term;

// In the expected lists below it stands first in a pair: {EXT, 0x3F} means the reader gets 0 and
// then 0x3F. A list without it is one ordinary code.
constexpr int EXT = 0;   // reads as the first of two codes

// The key table

TEST(KeysTable, HasOneRowPerKeyInDistinctRows)
{
    // KEY_OTHER and KEY_COUNT bound the real keys and have no row themselves. A new key changes
    // this size and both counts at the end of the test.
    EXPECT_EQ(KEY_TABLE_SIZE, 89);
    EXPECT_EQ(key_table_find(KEY_OTHER), nullptr);
    EXPECT_EQ(key_table_find(KEY_COUNT), nullptr);
    std::set<const key_table_row *> rows;
    std::set<int> keys;
    for (int k = KEY_OTHER + 1; k < KEY_COUNT; ++k) {
        const key_table_row *row = key_table_find(static_cast<key_id>(k));
        // An assertion that ends the test, because the next line reads through the pointer.
        ASSERT_NE(row, nullptr) << "key " << k;
        EXPECT_EQ(row->key, k);
        rows.insert(row);
        keys.insert(row->key);
    }
    // Sets drop duplicates, so 89 distinct rows in a table of 89 mean that no two keys share a row
    // and no row is left without a key.
    EXPECT_EQ(rows.size(), 89u);
    EXPECT_EQ(keys.size(), 89u);
}

// An event is written as key, character, held modifiers; a character of 0 means the console gave
// none. An empty codes list expects the key to be passed over.
struct lookup_case {
    const char *what;
    key_event event;
    std::vector<int> codes;
};

TEST(KeysTable, LookupFollowsTheRules)
{
    // Where the character and the table disagree, the case shows which one wins: Shift+2 carries
    // '"' yet must read as '@', while Ctrl+1 has an empty table entry and so reads as its '1'.
    const lookup_case cases[] = {
        // Keys outside the table give their character whatever is held.
        {"other key", {KEY_OTHER, 0xE9, 0}, {0xE9}},
        {"other key with modifiers", {KEY_OTHER, 0xE9, MOD_ALT | MOD_CTRL | MOD_SHIFT}, {0xE9}},
        {"other key without character", {KEY_OTHER, 0, MOD_SHIFT}, {}},
        // Letters with no modifier: the character, so Caps Lock counts.
        {"q", {KEY_Q, 'q', 0}, {'q'}},
        {"q under Caps Lock", {KEY_Q, 'Q', 0}, {'Q'}},
        {"Shift+x", {KEY_X, 'X', MOD_SHIFT}, {'X'}},
        {"Shift+x whatever the character", {KEY_X, 'x', MOD_SHIFT}, {'X'}},
        {"Ctrl+A", {KEY_A, 1, MOD_CTRL}, {1}},
        {"Ctrl+Z", {KEY_Z, 26, MOD_CTRL}, {26}},
        {"Alt+B", {KEY_B, 'b', MOD_ALT}, {EXT, 0x30}},
        {"Alt+M", {KEY_M, 'm', MOD_ALT}, {EXT, 0x32}},
        {"Alt+N", {KEY_N, 'n', MOD_ALT}, {EXT, 0x31}},
        // Alt before Ctrl before Shift.
        {"Alt+Ctrl+Shift+A", {KEY_A, 1, MOD_ALT | MOD_CTRL | MOD_SHIFT}, {EXT, 0x1E}},
        {"Ctrl+Shift+A", {KEY_A, 1, MOD_CTRL | MOD_SHIFT}, {1}},
        {"Ctrl+Shift+F1", {KEY_F1, 0, MOD_CTRL | MOD_SHIFT}, {EXT, 0x5E}},
        // Empty codes fall back to the character, or pass the key over.
        {"Ctrl+1 with a character", {KEY_1, '1', MOD_CTRL}, {'1'}},
        {"Ctrl+1 without", {KEY_1, 0, MOD_CTRL}, {}},
        {"Ctrl+slash", {KEY_SLASH, '/', MOD_CTRL}, {'/'}},
        {"Alt+keypad 5 without character", {KEY_PAD_5, 0, MOD_ALT}, {}},
        {"Alt+keypad 5 with character", {KEY_PAD_5, '5', MOD_ALT}, {'5'}},
        // Table codes win over the character for every other key.
        {"Shift+2 on another layout", {KEY_2, '"', MOD_SHIFT}, {'@'}},
        {"keypad 8", {KEY_PAD_8, 0, 0}, {'8'}},
        {"Shift+keypad 8", {KEY_PAD_8, '8', MOD_SHIFT}, {EXT, 0x48}},
        {"Ctrl+keypad 8", {KEY_PAD_8, 0, MOD_CTRL}, {EXT, 0x8D}},
        {"Ctrl+keypad dot", {KEY_PAD_DOT, 0, MOD_CTRL}, {EXT, 0x53}},
        {"Ctrl+2", {KEY_2, 0, MOD_CTRL}, {EXT, 0x03}},
        {"Ctrl+6", {KEY_6, 0x1E, MOD_CTRL}, {0x1E}},
        {"Ctrl+Enter", {KEY_ENTER, 13, MOD_CTRL}, {10}},
        {"Alt+Enter", {KEY_ENTER, 13, MOD_ALT}, {EXT, 0xA6}},
        {"Ctrl+Backspace", {KEY_BACKSPACE, 8, MOD_CTRL}, {127}},
        {"Ctrl+Space", {KEY_SPACE, 0, MOD_CTRL}, {EXT, 0x03}},
        {"Alt+Space", {KEY_SPACE, ' ', MOD_ALT}, {' '}},
        {"Alt+Esc", {KEY_ESC, 27, MOD_ALT}, {EXT, 0x01}},
        {"Shift+Esc", {KEY_ESC, 27, MOD_SHIFT}, {27}},
        {"Shift+Tab", {KEY_TAB, 9, MOD_SHIFT}, {EXT, 0x0F}},
        {"F5", {KEY_F5, 0, 0}, {EXT, 0x3F}},
        {"Alt+F10", {KEY_F10, 0, MOD_ALT}, {EXT, 0x71}},
        {"Alt+F12", {KEY_F12, 0, MOD_ALT}, {EXT, 0x8C}},
        {"Alt+Up", {KEY_UP, 0, MOD_ALT}, {EXT, 0x98}},
        {"Ctrl+Delete", {KEY_DELETE, 0, MOD_CTRL}, {EXT, 0x93}},
        {"Shift+grave", {KEY_GRAVE, '~', MOD_SHIFT}, {'~'}},
        {"Ctrl+[", {KEY_LEFT_BRACKET, 0x1B, MOD_CTRL}, {0x1B}},
    };
    // Both sides are compared as text, and a mismatch does not stop the loop, so one run reports
    // every failing case by its description.
    for (const lookup_case &c : cases)
        EXPECT_EQ(hex_codes(lookup_key(c.event)), codes_text(c.codes)) << c.what;
}

// Every keypad digit in every state, against the PC BIOS codes themselves:
// Shift gives the navigation code printed on the key, Ctrl its Ctrl code,
// Alt nothing (the Alt-code entry has no code of its own).
TEST(KeysTable, KeypadDigitsInEveryState)
{
    // The shift and ctrl columns hold only the second code; EXT is put before them in the checks.
    const struct {
        int digit;
        int shift;   // extended
        int ctrl;    // extended
    } pad[] = {
        {0, 0x52, 0x92},   // Ins
        {1, 0x4F, 0x75},   // End
        {2, 0x50, 0x91},   // Down
        {3, 0x51, 0x76},   // PgDn
        {4, 0x4B, 0x73},   // Left
        {5, 0x4C, 0x8F},   // the middle key
        {6, 0x4D, 0x74},   // Right
        {7, 0x47, 0x77},   // Home
        {8, 0x48, 0x8D},   // Up
        {9, 0x49, 0x84},   // PgUp
    };
    for (const auto &p : pad) {
        // Relies on the keypad digits standing in order from KEY_PAD_0 in key_id, so digit 7
        // becomes KEY_PAD_7.
        key_id key = static_cast<key_id>(KEY_PAD_0 + p.digit);
        unsigned char ch = static_cast<unsigned char>('0' + p.digit);
        SCOPED_TRACE("keypad " + std::to_string(p.digit));
        EXPECT_EQ(hex_codes(lookup_key({key, ch, 0})), codes_text({ch}));
        // The digit is passed as the character on purpose: Shift+8 must give 00 48 from the table
        // and not the '8' that came with the event.
        EXPECT_EQ(hex_codes(lookup_key({key, ch, MOD_SHIFT})), codes_text({EXT, p.shift}));
        EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_CTRL})), codes_text({EXT, p.ctrl}));
        // The character has to be 0 here. Alt's entry is empty, so a character would be returned
        // in its place, as the "Alt+keypad 5 with character" case shows.
        EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_ALT})), codes_text({}));
        // Alt is looked at before Shift: if Shift won, keypad 8 would give 00 48 here instead of
        // nothing.
        EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_ALT | MOD_SHIFT})), codes_text({}));
    }
}

// The letters, digits and punctuation against the US keyboard itself.
TEST(KeysTable, KeyboardRowsGiveTheirCodes)
{
    // Scan codes rise by one along each row of letters, so the first one and a letter's place in
    // the string give the rest.
    const struct {
        const char *letters;
        int first_scan_code;
    } rows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
    for (const auto &row : rows) {
        for (int i = 0; row.letters[i]; ++i) {
            char upper = row.letters[i];
            // Needs KEY_A to KEY_Z in alphabetical order without gaps: 'Q' is 16 past 'A', so it
            // is KEY_A + 16.
            key_id key = static_cast<key_id>(KEY_A + (upper - 'A'));
            SCOPED_TRACE(std::string("letter ") + upper);
            // With no character in the event, these three codes can come only from the table. The
            // letter with no modifier is left out because it reads as the event's character, which
            // the lookup cases cover.
            EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_SHIFT})), codes_text({upper}));
            EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_CTRL})), codes_text({upper - 'A' + 1}));
            // B is at index 4 of the third row, so its second code is 0x2C + 4 = 0x30, the same as
            // in the Alt+B case above.
            EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_ALT})), codes_text({EXT, row.first_scan_code + i}));
        }
    }
    // Indexed by the digit's value and not by its place on the keyboard, so it starts with the ')'
    // of 0, and index 2 is '@'.
    const char shifted[] = ")!@#$%^&*(";
    for (int d = 0; d <= 9; ++d) {
        key_id key = static_cast<key_id>(KEY_0 + d);
        SCOPED_TRACE("digit " + std::to_string(d));
        EXPECT_EQ(hex_codes(lookup_key({key, 0, 0})), codes_text({'0' + d}));
        EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_SHIFT})), codes_text({shifted[d]}));
        // On the keyboard 0 comes after 9, so its Alt code follows too: 1 gives 0x78, 9 gives 0x80
        // and 0 gives 0x81. The plain sum would make it 0x77, which is Ctrl+Home.
        EXPECT_EQ(hex_codes(lookup_key({key, 0, MOD_ALT})), codes_text({EXT, d == 0 ? 0x81 : 0x77 + d}));
    }
    const struct {
        key_id key;
        char plain, shift;
        int ctrl, alt;   // ctrl -1: empty
        // clang-format off
    } punctuation[] = {
        {KEY_BACKSLASH, '\\', '|', 0x1C, 0x2B}, {KEY_SLASH, '/', '?', -1, 0x35},
        {KEY_MINUS, '-', '_', 0x1F, 0x82}, {KEY_EQUALS, '=', '+', -1, 0x83},
        {KEY_LEFT_BRACKET, '[', '{', 0x1B, 0x1A}, {KEY_RIGHT_BRACKET, ']', '}', 0x1D, 0x1B},
        {KEY_SEMICOLON, ';', ':', -1, 0x27}, {KEY_APOSTROPHE, '\'', '"', -1, 0x28},
        {KEY_COMMA, ',', '<', -1, 0x33}, {KEY_PERIOD, '.', '>', -1, 0x34},
        {KEY_GRAVE, '`', '~', -1, 0x29},
    };
    // clang-format on
    for (const auto &k : punctuation) {
        SCOPED_TRACE(std::string("key ") + k.plain);
        EXPECT_EQ(hex_codes(lookup_key({k.key, 0, 0})), codes_text({k.plain}));
        EXPECT_EQ(hex_codes(lookup_key({k.key, 0, MOD_SHIFT})), codes_text({k.shift}));
        // "none" is the text an empty result is compared with. It holds only because the event has
        // no character: Ctrl+slash with a '/' reads as '/'.
        EXPECT_EQ(hex_codes(lookup_key({k.key, 0, MOD_CTRL})), k.ctrl < 0 ? "none" : codes_text({k.ctrl}));
        EXPECT_EQ(hex_codes(lookup_key({k.key, 0, MOD_ALT})), codes_text({EXT, k.alt}));
    }
}

}   // namespace
