// What the Windows suite's tests share: a console of the test's own, its
// devices, key records as the keyboard puts them into the input buffer,
// cells read back from the screen buffer, and a game folder of the test's
// own in the temporary folder with the saved games in it.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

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

// A console of the test's own, whatever the test was started with; false
// when none could be made.
inline bool make_own_console()
{
    FreeConsole();
    return AllocConsole() != 0;
}

// Opens the console's devices, empties its input buffer and sets its input
// mode.
inline void open_own_console(HANDLE *in, HANDLE *out, DWORD input_mode)
{
    *in = open_console_device("CONIN$");
    *out = open_console_device("CONOUT$");
    ASSERT_NE(*in, INVALID_HANDLE_VALUE);
    ASSERT_NE(*out, INVALID_HANDLE_VALUE);
    FlushConsoleInputBuffer(*in);
    ASSERT_TRUE(SetConsoleMode(*in, input_mode));
}

// Makes a new folder prefix.N in the temporary folder the current one;
// `back` is the folder to go back to.
inline void enter_temp_folder(const char *prefix, std::string *home, std::string *back)
{
    char temp[MAX_PATH];
    char current[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 0u);
    *back = current;
    for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; n++) {
        *home = std::string(temp) + prefix + "." + std::to_string(n);
        if (CreateDirectoryA(home->c_str(), nullptr)) break;
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    ASSERT_TRUE(SetCurrentDirectoryA(home->c_str()));
}

inline std::wstring wide(const std::string &text)
{
    wchar_t buffer[MAX_PATH];
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer, MAX_PATH);
    return n > 0 ? std::wstring(buffer) : std::wstring();
}

// A full path in the form the wide calls take at any length.
inline std::wstring long_form(const std::wstring &path) { return L"\\\\?\\" + path; }

// Wide and in the long form, so names the code page cannot spell and paths
// of any length are removed too; a link is removed, not followed.
inline void remove_tree(const std::wstring &dir)
{
    if (dir.empty()) return;
    std::wstring at = long_form(dir);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((at + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = at + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                remove_tree(dir + L"\\" + name);
            else if (!DeleteFileW(path.c_str()))
                RemoveDirectoryW(path.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(at.c_str());
}

// The VirtualStore folder that mirrors a game folder, as Windows would
// make it: the user's local application data, VirtualStore, and the game
// folder's path without its drive. Empty when it cannot be formed.
inline std::wstring virtual_store_mirror(const std::wstring &folder)
{
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK)
        return L"";
    std::wstring full(32768, L'\0');
    DWORD n =
        GetFullPathNameW(long_form(folder).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n < 7 || n >= full.size()) return L"";
    full.resize(n);
    return std::wstring(local) + L"\\VirtualStore" + full.substr(6);   // after \\?\C:
}

// Bytes that differ from their neighbours, so a stray write shows.
inline bytes save_pattern(long size)
{
    bytes content(static_cast<size_t>(size));
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 131 + 7);
    return content;
}

inline void write_new_file(const std::string &path, const bytes &content)
{
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    if (!content.empty()) {
        EXPECT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr))
            << path;
    }
    CloseHandle(h);
}

// The bytes of a file opened for reading, which it closes; none when it
// could not be opened.
inline bytes read_and_close(HANDLE h)
{
    bytes content;
    if (h == INVALID_HANDLE_VALUE) return content;
    unsigned char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        content.insert(content.end(), buf, buf + got);
    CloseHandle(h);
    return content;
}

// The file's bytes, by its name in the code page or in full; none when it
// cannot be opened.
inline bytes read_whole_file(const std::string &path)
{
    return read_and_close(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
}

inline bytes read_whole_file(const std::wstring &path)
{
    return read_and_close(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
}
