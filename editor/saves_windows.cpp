// Saved games on Windows: listing .\saves\*.SAV and the edit in place.
#include "editor/saves.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr const char *SEARCH_PATTERN = ".\\saves\\*.SAV";
constexpr DWORD PASSED_OVER = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The wildcard also matches short (8.3) names, so "Campaign.SAVE" comes
// back for "*.SAV" as CAMPAI~1.SAV: the long name must pass the rules too.
// A name the ANSI code page cannot spell comes back with '?', which no
// real name holds, and could not be opened by that spelling.
bool listable_entry(const WIN32_FIND_DATAA &found)
{
    if (found.dwFileAttributes & PASSED_OVER)
        return false;
    size_t length = strnlen(found.cFileName, MAX_NAME_LENGTH + 1);
    if (std::memchr(found.cFileName, '?', length) != nullptr)
        return false;
    return listable_name(found.cFileName, length);
}

// Besides '/', a backslash or a colon (a stream) would reach past the file.
bool stays_in_folder(const char *name)
{
    return std::strpbrk(name, "\\:") == nullptr;
}

}  // namespace

int list_saves(save_list *list)
{
    std::memset(list, 0, sizeof *list);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(SEARCH_PATTERN, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!listable_entry(found))
            continue;
        if (!append_save_name(list, found.cFileName, std::strlen(found.cFileName)))
            break;
    } while (list->count < MAX_SAVES && FindNextFileA(search, &found));
    FindClose(search);
    return list->count;
}

patch_result patch_gold(const save_path *path)
{
    const char *name = save_path_name(path);
    if (name == nullptr || !stays_in_folder(name))
        return open_failed;
    HANDLE file = CreateFileA(path->text, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return open_failed;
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
    bool ok = WriteFile(file, GOLD_BYTES, sizeof GOLD_BYTES, &written, &at) &&
              written == sizeof GOLD_BYTES;
    if (ok)
        ok = FlushFileBuffers(file) != 0;
    if (!CloseHandle(file))
        ok = false;
    return ok ? patched : write_failed;
}
