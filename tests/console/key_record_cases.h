// Key events as a Windows console reports them and as a terminal in
// win32-input-mode sends them (the same fields: virtual key, scan code,
// character, control-key state), with the codes the editor reads for each.
// One table for both: the Windows suite puts them into a console's input
// (its input code page Latin-1, the page a terminal's records are read in)
// and gives them to the console's translation, the terminal's suite sends
// them through the reader as records.
#pragma once

#include <ostream>

struct key_record_case {
    const char *title;
    unsigned virtual_key;
    unsigned scan_code;
    unsigned character;    // the UTF-16 unit both report; one past 0xFF has no byte
    unsigned long state;   // the console's control-key state bits
    const char *codes;     // the reads, in hex; "" when the key is passed over
};

// Test names and failure messages show the case by its title.
inline void PrintTo(const key_record_case &c, std::ostream *os) { *os << c.title; }

// Mostly bytes a real terminal sent for these keys (xterm.js with the mode on).
const key_record_case KEY_RECORD_CASES[] = {
    {"a", 65, 30, 'a', 0x000, "61"},
    {"shift_alone", 16, 42, 0, 0x010, ""},
    {"shift_a", 65, 30, 'A', 0x010, "41"},
    {"f5", 116, 63, 0, 0x000, "00 3F"},
    {"shift_f5", 116, 63, 0, 0x010, "00 58"},
    {"alt_f10", 121, 68, 0, 0x002, "00 71"},
    {"page_up", 33, 73, 0, 0x100, "00 49"},
    {"keypad_page_up_with_num_lock_off", 33, 73, 0, 0x000, "00 49"},
    {"keypad_9_reported_without_lock_state", 105, 73, 0, 0x000, "00 49"},
    {"keypad_9_with_its_digit", 105, 73, '9', 0x000, "39"},
    {"keypad_0_reported_without_lock_state", 96, 82, 0, 0x000, "00 52"},
    {"keypad_5_reported_without_lock_state", 101, 76, 0, 0x000, ""},
    {"ctrl_keypad_9", 105, 73, 0, 0x008, "00 84"},
    {"delete", 46, 83, 0, 0x100, "00 53"},
    {"delete_under_num_lock", 46, 83, 0, 0x120, "2E"},
    {"alt_alone", 18, 56, 0, 0x002, ""},
    {"alt_b", 66, 48, 'b', 0x002, "00 30"},
    {"ctrl_alone", 17, 29, 0, 0x008, ""},
    {"ctrl_2", 50, 3, '2', 0x008, "00 03"},
    {"ctrl_c", 67, 46, 3, 0x008, "03"},
    {"escape", 27, 1, 27, 0x000, "1B"},
    {"caps_lock_alone", 20, 58, 0, 0x080, ""},
    {"x_under_caps_lock", 88, 45, 'X', 0x080, "58"},
    {"q_under_caps_lock", 81, 16, 'Q', 0x080, "51"},
    {"digit_by_its_us_place", 50, 3, 0xE9, 0x000, "32"},
    {"no_virtual_key_text", 0, 0, 0xE9, 0x000, "E9"},
    {"no_virtual_key_no_character", 0, 0, 0, 0x000, ""},
    // A character is never typed as another that looks like it: a fullwidth
    // or a superscript digit picks no save, and a fullwidth q does not leave.
    {"no_virtual_key_fullwidth_1", 0, 0, 0xFF11, 0x000, ""},
    {"no_virtual_key_superscript_1", 0, 0, 0xB9, 0x000, "B9"},
    {"no_virtual_key_fullwidth_q", 0, 0, 0xFF51, 0x000, ""},
    {"no_virtual_key_cyrillic_letter", 0, 0, 0x444, 0x000, ""},
    {"letter_key_with_a_cyrillic_letter", 65, 30, 0x444, 0x000, ""},
    {"alt_on_a_letter_key_with_a_cyrillic_letter", 65, 30, 0x444, 0x002, "00 1E"},
    {"digit_key_with_a_fullwidth_digit", 49, 2, 0xFF11, 0x000, "31"},
    {"keypad_9_with_an_arabic_digit", 105, 73, 0x669, 0x000, "00 49"},
    {"half_a_surrogate_pair", 0, 0, 0xD83D, 0x000, ""},
    {"alt_on_a_letter_key_with_half_a_surrogate_pair", 65, 30, 0xDE00, 0x002, ""},
};
