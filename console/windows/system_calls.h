// What the Windows parts of the console and of the saves share: calls
// looked up at run time rather than imported, so that the program's import
// list stays as it is and a call the oldest Windows lacks cannot stop it
// from starting; and text spelt in an 8-bit code page only where the page
// spells it exactly.
#pragma once

#include <windows.h>

#include <cwchar>

// A kernel32 call by name, or nullptr where this Windows lacks it.
template <typename call> call kernel32_call(const char *name)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
    // The calls' own types, which GetProcAddress cannot give.
    return reinterpret_cast<call>(reinterpret_cast<void (*)()>(found));
}

// Code pages that take neither the best-fit flag nor the default-character
// question: the conversion refuses both there, and every text would fail.
inline bool page_takes_no_flags(UINT page)
{
    return page == CP_UTF8 || page == CP_UTF7 || page == 42 || page == 52936 || page == 54936 ||
           (page >= 50220 && page <= 50229) || (page >= 57002 && page <= 57011);
}

constexpr int LONGEST_SPELLING = MAX_PATH;   // UTF-16 units: a name, or one character

// The bytes that code page `page` spells the first `length` units of `wide`
// with (no terminator added), when it spells them exactly; -1 otherwise.
// A best-fit spelling ("1" for a fullwidth or a superscript one) is other
// text, and a '?' stands for a character the page lacks: both are refused,
// and so is a spelling that does not come back as the same text.
inline int exact_spelling(UINT page, const wchar_t *wide, int length, char *bytes, int size)
{
    if (length <= 0 || length > LONGEST_SPELLING) return -1;
    bool plain = page_takes_no_flags(page);
    BOOL used_default = FALSE;
    int count = WideCharToMultiByte(page, plain ? 0 : WC_NO_BEST_FIT_CHARS, wide, length, bytes, size,
                                    nullptr, plain ? nullptr : &used_default);
    if (count <= 0 || used_default) return -1;
    wchar_t back[LONGEST_SPELLING];
    DWORD strict = !plain || page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int units = MultiByteToWideChar(page, strict, bytes, count, back, LONGEST_SPELLING);
    if (units != length || std::wmemcmp(back, wide, static_cast<size_t>(length)) != 0) return -1;
    return count;
}
