// Saved games on Windows: listing .\saves\*.SAV, together with the copies
// Windows keeps for the game in its VirtualStore, and the edit in place.
#include "editor/saves.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr const wchar_t *OWN_PATTERN = L".\\saves\\*.SAV";
constexpr DWORD PASSED_OVER = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// What the last listing found, so the edit opens the copy that was listed:
// the entries that are VirtualStore copies, and that folder's path.
save_list last_listing;
wchar_t store_folder[MAX_PATH];

// The name as the ANSI code page spells it, when it spells it exactly.
// A best-fit spelling ("A" for a fullwidth "Ａ") is another file's name,
// and a '?' stands for a character the page lacks: such names are passed
// over, and so is one that does not come back the same.
bool exact_ansi_name(const wchar_t *wide, char *ansi, size_t size, size_t *length)
{
    // The UTF-8 code page spells every name but takes neither the flag nor
    // the question; coming back the same is the test there.
    bool utf8 = GetACP() == CP_UTF8;
    BOOL used_default = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, ansi,
                                    static_cast<int>(size), nullptr, utf8 ? nullptr : &used_default);
    if (bytes <= 1 || used_default) return false;
    wchar_t back[MAX_PATH];
    int chars = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, back, MAX_PATH);
    if (chars <= 0 || std::wcscmp(back, wide) != 0) return false;
    *length = static_cast<size_t>(bytes - 1);
    return true;
}

// The wildcard also matches short (8.3) names, so "Campaign.SAVE" comes
// back for "*.SAV" as CAMPAI~1.SAV: the long name must pass the rules too.
bool listable_entry(const WIN32_FIND_DATAW &found, char *ansi, size_t size, size_t *length)
{
    if (found.dwFileAttributes & PASSED_OVER) return false;
    if (!exact_ansi_name(found.cFileName, ansi, size, length)) return false;
    if (std::memchr(ansi, '?', *length) != nullptr) return false;
    return listable_name(ansi, *length);
}

// Both names in upper case as the invariant locale has it, which is how
// the file system tells names apart.
bool same_file_name(const wchar_t *a, const wchar_t *b)
{
    wchar_t upper_a[MAX_PATH];
    wchar_t upper_b[MAX_PATH];
    int length_a = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, a, -1, upper_a, MAX_PATH);
    int length_b = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, b, -1, upper_b, MAX_PATH);
    return length_a > 0 && length_b > 0 && std::wcscmp(upper_a, upper_b) == 0;
}

bool append_wide(wchar_t *text, size_t size, const wchar_t *more)
{
    size_t used = std::wcslen(text);
    size_t length = std::wcslen(more);
    if (used + length >= size) return false;
    std::wmemcpy(text + used, more, length + 1);
    return true;
}

// A game under Program Files (or another protected folder) that runs
// without administrator rights writes its saves to the user's VirtualStore,
// at the game folder's path without its drive, and then reads them from
// there. That folder, when it exists; otherwise an empty path.
void find_store_folder(wchar_t *folder, size_t size)
{
    folder[0] = L'\0';
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK) return;
    wchar_t work[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, work);
    // Only a folder on a drive is mirrored there (not a network share).
    if (length < 3 || length >= MAX_PATH || work[1] != L':' || work[2] != L'\\') return;
    const wchar_t *below_drive = work + 2;
    bool ok = append_wide(folder, size, local) && append_wide(folder, size, L"\\VirtualStore") &&
              append_wide(folder, size, below_drive) &&
              (work[length - 1] == L'\\' || append_wide(folder, size, L"\\")) &&
              append_wide(folder, size, L"saves");
    DWORD attributes = ok ? GetFileAttributesW(folder) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) folder[0] = L'\0';
}

// The folder's own saves, in the order found; their wide names are kept
// for telling the VirtualStore's names apart from them.
void list_own_saves(save_list *list, wchar_t (*wide_names)[MAX_PATH])
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(OWN_PATTERN, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        char name[NAME_SLOT];
        size_t length = 0;
        if (!listable_entry(found, name, sizeof name, &length)) continue;
        if (!append_save_name(list, name, length)) break;
        std::wmemcpy(wide_names[list->count - 1], found.cFileName, MAX_PATH);
    } while (list->count < MAX_SAVES && FindNextFileW(search, &found));
    FindClose(search);
}

// Every name there is looked at, even once the list is full: a copy of a
// listed save must still take that save's place.
void merge_store_saves(save_list *list, const wchar_t (*wide_names)[MAX_PATH], int own_count)
{
    wchar_t pattern[MAX_PATH] = L"";
    if (!append_wide(pattern, MAX_PATH, store_folder) || !append_wide(pattern, MAX_PATH, L"\\*.SAV")) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        char name[NAME_SLOT];
        size_t length = 0;
        if (!listable_entry(found, name, sizeof name, &length)) continue;
        int same_as = -1;
        for (int i = 0; i < own_count && same_as < 0; ++i) {
            if (same_file_name(wide_names[i], found.cFileName)) same_as = i;
        }
        merge_virtual_store_save(list, same_as, name, length);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Besides '/', a backslash or a colon (a stream) would reach past the file.
bool stays_in_folder(const char *name) { return std::strpbrk(name, "\\:") == nullptr; }

HANDLE open_shared(const wchar_t *path)
{
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The listed copy of a save: the VirtualStore's when the listing found it
// there, else the one in .\saves\ under the name as listed.
HANDLE open_save(const save_path *path, const char *name)
{
    if (store_folder[0] == L'\0' || !listed_in_virtual_store(&last_listing, name))
        return CreateFileA(path->text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t wide_name[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) <= 0)
        return INVALID_HANDLE_VALUE;
    wchar_t file[MAX_PATH] = L"";
    if (!append_wide(file, MAX_PATH, store_folder) || !append_wide(file, MAX_PATH, L"\\") ||
        !append_wide(file, MAX_PATH, wide_name))
        return INVALID_HANDLE_VALUE;
    return open_shared(file);
}

}   // namespace

int list_saves(save_list *list)
{
    std::memset(list, 0, sizeof *list);
    static wchar_t wide_names[MAX_SAVES][MAX_PATH];
    list_own_saves(list, wide_names);
    find_store_folder(store_folder, MAX_PATH);
    if (store_folder[0] != L'\0') merge_store_saves(list, wide_names, list->count);
    last_listing = *list;
    return list->count;
}

patch_result patch_gold(const save_path *path)
{
    const char *name = save_path_name(path);
    if (name == nullptr || !stays_in_folder(name)) return open_failed;
    HANDLE file = open_save(path, name);
    if (file == INVALID_HANDLE_VALUE) return open_failed;
    // "CON.SAV" opens the console and "NUL.SAV" the null device: only a
    // file on a disk is a saved game.
    // A read-only file refuses the open on Windows, but not everywhere the
    // program runs (Wine as root opens it): the attribute decides.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return open_failed;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < GOLD_OFFSET + 2) {
        CloseHandle(file);
        return not_a_save;
    }

    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(GOLD_OFFSET);
    DWORD written = 0;
    bool ok = WriteFile(file, GOLD_BYTES, sizeof GOLD_BYTES, &written, &at) && written == sizeof GOLD_BYTES;
    if (ok) ok = FlushFileBuffers(file) != 0;
    if (!CloseHandle(file)) ok = false;
    return ok ? patched : write_failed;
}
