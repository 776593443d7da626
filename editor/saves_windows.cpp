// Saved games on Windows: listing .\saves\*.SAV, together with the copies
// Windows keeps for the game in its VirtualStore, and the edit in place.
#include "editor/saves.h"

#include "console/windows/system_calls.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr DWORD PASSED_OVER = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// The characters no Windows name may hold. Wine passes a Unix name that
// holds one on as it is, and opening it then fails.
constexpr const char *NOT_IN_NAMES = "<>:\"/\\|?*";

// The longest path the wide calls take (in the \\?\ form), with its NUL.
constexpr size_t LONGEST_PATH = 32768;

struct long_path {
    wchar_t text[LONGEST_PATH];
};

// What the last listing found, so the edit opens the copy that was listed:
// the entries that are VirtualStore copies, and that folder's path (empty
// when there is none).
save_list last_listing;
long_path store_folder;

bool starts_with(const wchar_t *text, const wchar_t *start)
{
    for (; *start != L'\0'; ++text, ++start) {
        if (*text != *start) return false;
    }
    return true;
}

bool append_wide(long_path *path, const wchar_t *more)
{
    size_t used = std::wcslen(path->text);
    size_t length = std::wcslen(more);
    if (used + length >= LONGEST_PATH) return false;
    std::wmemcpy(path->text + used, more, length + 1);
    return true;
}

// A full path in the form the wide calls take at any length: "C:\x" as
// "\\?\C:\x", "\\server\share\x" as "\\?\UNC\server\share\x". False for
// one that cannot be formed.
bool set_long_form(long_path *path, const wchar_t *full)
{
    path->text[0] = L'\0';
    if (starts_with(full, L"\\\\?\\")) return append_wide(path, full);
    if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'.' && full[2] != L'?')
        return append_wide(path, L"\\\\?\\UNC\\") && append_wide(path, full + 2);
    if (full[0] != L'\0' && full[1] == L':' && full[2] == L'\\')
        return append_wide(path, L"\\\\?\\") && append_wide(path, full);
    return false;
}

bool append_part(long_path *path, const wchar_t *part)
{
    size_t used = std::wcslen(path->text);
    return (used > 0 && path->text[used - 1] == L'\\' ? true : append_wide(path, L"\\")) &&
           append_wide(path, part);
}

// The game folder's saves folder: the current folder's "saves".
bool find_own_folder(long_path *folder)
{
    static long_path work;
    DWORD length = GetCurrentDirectoryW(LONGEST_PATH, work.text);
    return length > 0 && length < LONGEST_PATH && set_long_form(folder, work.text) &&
           append_part(folder, L"saves");
}

// A game under Program Files (or another protected folder) that runs
// without administrator rights writes its saves to the user's VirtualStore,
// at the game folder's path without its drive, and then reads them from
// there. That folder, when it exists; otherwise an empty path.
void find_store_folder(long_path *folder)
{
    folder->text[0] = L'\0';
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) != S_OK) return;
    static long_path work;
    DWORD length = GetCurrentDirectoryW(LONGEST_PATH, work.text);
    if (length == 0 || length >= LONGEST_PATH) return;
    const wchar_t *drive = starts_with(work.text, L"\\\\?\\") ? work.text + 4 : work.text;
    // Only a folder on a drive is mirrored there (not a network share).
    if (drive[0] == L'\0' || drive[1] != L':' || drive[2] != L'\\') return;
    bool ok = set_long_form(folder, local) && append_part(folder, L"VirtualStore") &&
              append_wide(folder, drive + 2) && append_part(folder, L"saves");
    DWORD attributes = ok ? GetFileAttributesW(folder->text) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        folder->text[0] = L'\0';
}

// ---- where an open file leads ---------------------------------------------

using final_path_call = DWORD(WINAPI *)(HANDLE, wchar_t *, DWORD, DWORD);
using file_information_call = BOOL(WINAPI *)(HANDLE, int, void *, DWORD);
constexpr int FILE_NAME_INFORMATION = 2;   // FileNameInfo: the path below the volume

struct file_name_information {
    DWORD length;   // bytes
    wchar_t name[LONGEST_PATH];
};

// The calls that name what a handle leads to (Windows Vista on; the second
// names the path below the volume).
struct handle_naming {
    bool looked_up;
    final_path_call final_path;
    file_information_call information;
};

handle_naming naming;

bool can_name_handles()
{
    if (!naming.looked_up) {
        naming.final_path = kernel32_call<final_path_call>("GetFinalPathNameByHandleW");
        naming.information = kernel32_call<file_information_call>("GetFileInformationByHandleEx");
        naming.looked_up = true;
    }
    return naming.final_path != nullptr || naming.information != nullptr;
}

enum path_kind {
    FULL_PATH,      // with its volume
    BELOW_VOLUME,   // the volume compared apart
};

// The path of what the handle leads to, after every link.
bool handle_path(HANDLE h, path_kind kind, long_path *path)
{
    if (kind == FULL_PATH) {
        if (naming.final_path == nullptr) return false;
        // A volume with no drive letter is named as the system names it.
        DWORD length = naming.final_path(h, path->text, LONGEST_PATH, VOLUME_NAME_DOS);
        if (length == 0) length = naming.final_path(h, path->text, LONGEST_PATH, VOLUME_NAME_NT);
        return length > 0 && length < LONGEST_PATH;
    }
    static file_name_information info;
    if (naming.information == nullptr || !naming.information(h, FILE_NAME_INFORMATION, &info, sizeof info))
        return false;
    size_t units = info.length / sizeof(wchar_t);
    if (units >= LONGEST_PATH) return false;
    std::wmemcpy(path->text, info.name, units);
    path->text[units] = L'\0';
    return true;
}

bool same_volume(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION one, other;
    return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber;
}

// Whether `path` names something inside `folder`, as the system names both.
bool path_inside(const wchar_t *folder, const wchar_t *path)
{
    size_t length = std::wcslen(folder);
    if (length == 0 || !starts_with(path, folder)) return false;
    return folder[length - 1] == L'\\' ? path[length] != L'\0'
                                       : path[length] == L'\\' && path[length + 1] != L'\0';
}

// A save is a file inside its folder: a link may lead to another file
// there, but nothing that resolves outside it is edited, so a link planted
// in a folder others can write never turns the edit elsewhere. Checking the
// open file, not the name, leaves no gap for a link swapped in between.
// Where this Windows cannot name a handle, the handle is the link itself
// (see open_inside), and a link is refused.
bool handle_inside(HANDLE file, const long_path *folder)
{
    if (!can_name_handles()) {
        BY_HANDLE_FILE_INFORMATION info;
        return GetFileInformationByHandle(file, &info) &&
               !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    HANDLE dir = CreateFileW(folder->text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    // The full path where Windows gives it for both; else the path below
    // the volume (Wine names no path past about MAX_PATH the first way).
    static long_path folder_path;
    static long_path file_path;
    bool inside = false;
    if (handle_path(dir, FULL_PATH, &folder_path) && handle_path(file, FULL_PATH, &file_path))
        inside = path_inside(folder_path.text, file_path.text);
    else if (handle_path(dir, BELOW_VOLUME, &folder_path) && handle_path(file, BELOW_VOLUME, &file_path))
        inside = same_volume(dir, file) && path_inside(folder_path.text, file_path.text);
    CloseHandle(dir);
    return inside;
}

// The file `name` of the folder, opened with `access` and shared for
// reading and writing, when it lies inside the folder.
HANDLE open_inside(const long_path *folder, const wchar_t *name, DWORD access)
{
    static long_path file;
    std::wmemcpy(file.text, folder->text, std::wcslen(folder->text) + 1);
    if (!append_part(&file, name)) return INVALID_HANDLE_VALUE;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (can_name_handles() ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(file.text, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h == INVALID_HANDLE_VALUE || handle_inside(h, folder)) return h;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

// ---- the listing -------------------------------------------------------------

// The wildcard also matches short (8.3) names, so "Campaign.SAVE" comes
// back for "*.SAV" as CAMPAI~1.SAV: the long name must pass the rules too.
// Only a name the ANSI code page spells exactly is listed: a best-fit
// spelling ("A" for a fullwidth "Ａ") is another file's name.
bool listable_entry(const WIN32_FIND_DATAW &found, UINT page, char *ansi, size_t size, size_t *length)
{
    if (found.dwFileAttributes & PASSED_OVER) return false;
    int bytes = exact_spelling(page, found.cFileName, static_cast<int>(std::wcslen(found.cFileName)), ansi,
                               static_cast<int>(size) - 1);
    if (bytes <= 0) return false;
    ansi[bytes] = '\0';
    *length = static_cast<size_t>(bytes);
    if (std::strpbrk(ansi, NOT_IN_NAMES) != nullptr) return false;
    return listable_name(ansi, *length);
}

// What one folder's enumeration does with each save it lists: false when
// it wants no more.
using take_save = bool (*)(void *taker, const wchar_t *wide_name, const char *name, size_t length);

bool means_nothing_there(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_NO_MORE_FILES: return true;
    default: return false;
    }
}

// Why a search that found nothing could not start, or 0 where the folder
// is simply missing, a file, or holds no save. Wine refuses the search in
// a file with ERROR_INVALID_NAME, so what is there decides, not the error.
DWORD search_failure(const long_path *folder, DWORD error)
{
    if (means_nothing_there(error)) return 0;
    DWORD attributes = GetFileAttributesW(folder->text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return means_nothing_there(GetLastError()) ? 0 : error;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? error : 0;
}

// The system's words for `error`, without the full stop and line end that
// end them, so that they close a line of their own.
void note_unreadable(save_list *list, DWORD error)
{
    listing_failure *f = &list->failure;
    f->error = static_cast<int>(error);
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                             f->reason, sizeof f->reason, nullptr);
    while (n > 0 && (f->reason[n - 1] == '\r' || f->reason[n - 1] == '\n' || f->reason[n - 1] == ' ' ||
                     f->reason[n - 1] == '.'))
        n--;
    if (n == 0) {
        std::snprintf(f->reason, sizeof f->reason, "error %lu", static_cast<unsigned long>(error));
        return;
    }
    f->reason[n] = '\0';
}

// The saves of a folder, in the order found, each handed to `take`: the
// game folder's own and the VirtualStore's are listed by the same rules.
// Returns why the search could not start (0: it did, or nothing was there).
DWORD each_save(const long_path *folder, UINT page, take_save take, void *taker)
{
    static long_path pattern;
    std::wmemcpy(pattern.text, folder->text, std::wcslen(folder->text) + 1);
    if (!append_part(&pattern, L"*.SAV")) return 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.text, &found);
    if (search == INVALID_HANDLE_VALUE) return search_failure(folder, GetLastError());
    do {
        char name[NAME_SLOT];
        size_t length = 0;
        if (!listable_entry(found, page, name, sizeof name, &length)) continue;
        HANDLE file = open_inside(folder, found.cFileName, 0);
        if (file == INVALID_HANDLE_VALUE) continue;
        CloseHandle(file);
        if (!take(taker, found.cFileName, name, length)) break;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

// The game folder's own saves; their wide names are kept for telling the
// VirtualStore's names apart from them.
struct own_saves {
    save_list *list;
    wchar_t (*wide_names)[MAX_PATH];
};

bool take_own_save(void *taker, const wchar_t *wide_name, const char *name, size_t length)
{
    own_saves *own = static_cast<own_saves *>(taker);
    if (!append_save_name(own->list, name, length)) return false;
    std::wmemcpy(own->wide_names[own->list->count - 1], wide_name, std::wcslen(wide_name) + 1);
    return own->list->count < MAX_SAVES;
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

// The VirtualStore's saves. Every name there is looked at, even once the
// list is full: a copy of a listed save must still take that save's place.
struct store_saves {
    save_list *list;
    const wchar_t (*wide_names)[MAX_PATH];
    int own_count;
};

bool take_store_save(void *taker, const wchar_t *wide_name, const char *name, size_t length)
{
    store_saves *store = static_cast<store_saves *>(taker);
    int same_as = -1;
    for (int i = 0; i < store->own_count && same_as < 0; ++i) {
        if (same_file_name(store->wide_names[i], wide_name)) same_as = i;
    }
    merge_virtual_store_save(store->list, same_as, name, length);
    return true;
}

// ---- the edit ------------------------------------------------------------------

// Besides '/', a backslash or a colon (a stream) would reach past the file.
bool stays_in_folder(const char *name) { return std::strpbrk(name, "\\:") == nullptr; }

// The listed copy of a save: the VirtualStore's when the listing found it
// there, else the one in .\saves\ under the name as listed. A path that
// cannot be formed opens nothing, never the other copy.
HANDLE open_save(const char *name)
{
    static long_path own_folder;
    const long_path *folder = &store_folder;
    if (store_folder.text[0] == L'\0' || !listed_in_virtual_store(&last_listing, name)) {
        if (!find_own_folder(&own_folder)) return INVALID_HANDLE_VALUE;
        folder = &own_folder;
    }
    UINT page = GetACP();
    wchar_t wide_name[MAX_PATH];
    DWORD strict = page_takes_no_flags(page) && page != CP_UTF8 ? 0 : MB_ERR_INVALID_CHARS;
    if (MultiByteToWideChar(page, strict, name, -1, wide_name, MAX_PATH) <= 0) return INVALID_HANDLE_VALUE;
    return open_inside(folder, wide_name, GENERIC_READ | GENERIC_WRITE);
}

}   // namespace

int list_saves(save_list *list)
{
    std::memset(list, 0, sizeof *list);
    static wchar_t wide_names[MAX_SAVES][MAX_PATH];
    // The names as the ANSI code page spells them, which the screen shows.
    UINT page = GetACP();
    static long_path own_folder;
    own_saves own = {list, wide_names};
    if (find_own_folder(&own_folder)) {
        DWORD error = each_save(&own_folder, page, take_own_save, &own);
        if (error != 0) note_unreadable(list, error);
    }
    find_store_folder(&store_folder);
    if (store_folder.text[0] != L'\0') {
        store_saves store = {list, wide_names, list->count};
        each_save(&store_folder, page, take_store_save, &store);
    }
    last_listing = *list;
    return list->count;
}

patch_result patch_gold(const save_path *path)
{
    const char *name = save_path_name(path);
    if (name == nullptr || !stays_in_folder(name)) return open_failed;
    HANDLE file = open_save(name);
    if (file == INVALID_HANDLE_VALUE) return open_failed;
    // The long form of the path reaches a disk file named "CON.SAV" or
    // "NUL.SAV", never the device; only a file on a disk is edited all the
    // same, whatever a link leads to.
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
