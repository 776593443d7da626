// What the Windows console tests share: the console devices, key records
// as the keyboard puts them into the input buffer, and cells read back
// from the screen buffer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline HANDLE open_console_device(const char *name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

inline INPUT_RECORD key_record(WORD vk, char character, DWORD state, bool down = true, WORD repeat = 1)
{
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = repeat;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.AsciiChar = character;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
}

// A key record as the wide calls carry it: the character a UTF-16 unit.
inline INPUT_RECORD wide_key_record(WORD vk, WORD scan, WCHAR unit, DWORD state, bool down = true)
{
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = unit;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
}

inline bool type_wide_records(HANDLE in, const std::vector<INPUT_RECORD> &records)
{
    DWORD n = 0;
    return WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &n) &&
           n == records.size();
}

inline bool type_records(HANDLE in, const std::vector<INPUT_RECORD> &records)
{
    DWORD n = 0;
    return WriteConsoleInputA(in, records.data(), static_cast<DWORD>(records.size()), &n) &&
           n == records.size();
}

// The characters of `count` cells from column, row (1-based).
inline std::string console_text(HANDLE out, int column, int row, int count)
{
    std::vector<CHAR_INFO> cells(static_cast<size_t>(count));
    SMALL_RECT area = {static_cast<SHORT>(column - 1), static_cast<SHORT>(row - 1),
                       static_cast<SHORT>(column - 2 + count), static_cast<SHORT>(row - 1)};
    if (!ReadConsoleOutputA(out, cells.data(), {static_cast<SHORT>(count), 1}, {0, 0}, &area)) return {};
    std::string s;
    for (const CHAR_INFO &c : cells) s += c.Char.AsciiChar;
    return s;
}
