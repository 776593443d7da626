// Saved games: the rules that hold on every platform. The file system
// calls are in saves_posix.cpp and saves_windows.cpp.
#include "editor/saves.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t PREFIX_LENGTH = 8;   // strlen(SAVE_PATH_PREFIX)
static_assert(PREFIX_LENGTH + MAX_NAME_LENGTH + 1 == SAVE_PATH_SIZE);
static_assert(MAX_NAME_LENGTH < NAME_SLOT);

// ASCII only: names are 8-bit bytes in no particular encoding, so the
// locale must not decide which bytes are letters. Folding to upper case
// sorts the way the game's own platform lists a folder ("Z" before "_").
unsigned char fold(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The last extension must be SAV: "x.SAVE" and "x.sav.bak" are not saves.
// Only the name's `length` bytes are looked at: it need not end in a NUL.
bool has_save_extension(const char *name, size_t length)
{
    if (length < 4 || name[length - 4] != '.') return false;
    const char *dot = name + length - 4;
    return fold(static_cast<unsigned char>(dot[1])) == 'S' &&
           fold(static_cast<unsigned char>(dot[2])) == 'A' && fold(static_cast<unsigned char>(dot[3])) == 'V';
}

void store_name(save_list *list, int slot, const char *name, size_t length)
{
    std::memset(list->names[slot], 0, NAME_SLOT);
    std::memcpy(list->names[slot], name, length);
}

}   // namespace

bool listable_name(const char *name, size_t length)
{
    if (length == 0 || length > MAX_NAME_LENGTH || name[0] == '.') return false;
    // Control bytes would act on the screen (a backspace or line feed can
    // put one name on another's row), and the game's own platform cannot
    // hold them in a name at all.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return has_save_extension(name, length);
}

// Case-insensitive first so the list reads naturally; byte order breaks
// ties so "A.SAV" and "a.SAV" always come out the same way round.
int compare_save_names(const char *a, const char *b)
{
    for (size_t i = 0;; ++i) {
        unsigned char ca = fold(static_cast<unsigned char>(a[i]));
        unsigned char cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) break;
    }
    return std::strcmp(a, b);
}

// Keeps the table sorted and never longer than MAX_SAVES, so a folder of
// any size costs no more memory than the table itself.
void insert_save_name(save_list *list, const char *name, size_t length)
{
    if (length > MAX_NAME_LENGTH) return;
    int pos = list->count;
    while (pos > 0 && compare_save_names(name, list->names[pos - 1]) < 0) --pos;
    if (pos >= MAX_SAVES) return;
    int last = list->count < MAX_SAVES ? list->count : MAX_SAVES - 1;
    std::memmove(list->names[pos + 1], list->names[pos], static_cast<size_t>(last - pos) * NAME_SLOT);
    store_name(list, pos, name, length);
    if (list->count < MAX_SAVES) ++list->count;
}

bool append_save_name(save_list *list, const char *name, size_t length)
{
    if (list->count >= MAX_SAVES || length > MAX_NAME_LENGTH) return false;
    store_name(list, list->count++, name, length);
    return true;
}

bool merge_virtual_store_save(save_list *list, int same_as, const char *name, size_t length)
{
    if (same_as >= 0 && same_as < list->count && same_as < MAX_SAVES) {
        list->in_virtual_store[same_as] = true;
        return true;
    }
    if (!append_save_name(list, name, length)) return false;
    list->in_virtual_store[list->count - 1] = true;
    return true;
}

bool listed_in_virtual_store(const save_list *list, const char *name)
{
    for (int i = 0; i < list->count && i < MAX_SAVES; ++i) {
        if (std::strncmp(list->names[i], name, NAME_SLOT) == 0) return list->in_virtual_store[i];
    }
    return false;
}

bool saves_folder_name(const char *name)
{
    const char *want = SAVES_FOLDER;
    size_t i = 0;
    for (; want[i] != '\0'; ++i) {
        if (fold(static_cast<unsigned char>(name[i])) != fold(static_cast<unsigned char>(want[i])))
            return false;
    }
    return name[i] == '\0';
}

bool path_beneath(const char *folder, const char *path)
{
    size_t length = std::strlen(folder);
    if (length == 0 || std::strncmp(folder, path, length) != 0) return false;
    // "/game/saves" itself is not inside it, nor is "/game/saves2/x"; the
    // root folder's own names follow its slash at once.
    if (folder[length - 1] == '/') return path[length] != '\0';
    return path[length] == '/' && path[length + 1] != '\0';
}

const char *save_path_name(const save_path *path)
{
    size_t length = strnlen(path->text, SAVE_PATH_SIZE);
    if (length == SAVE_PATH_SIZE || length <= PREFIX_LENGTH) return nullptr;
    if (std::memcmp(path->text, SAVE_PATH_PREFIX, PREFIX_LENGTH) != 0) return nullptr;
    const char *name = path->text + PREFIX_LENGTH;
    // No listed name holds a slash; one that does would leave the folder.
    if (std::strchr(name, '/') != nullptr) return nullptr;
    return name;
}

save_path make_save_path(const save_list *list, int entry)
{
    save_path path{};
    std::memcpy(path.text, SAVE_PATH_PREFIX, PREFIX_LENGTH);
    if (entry < 0 || entry >= list->count || entry >= MAX_SAVES) return path;
    const char *name = list->names[entry];
    size_t length = strnlen(name, MAX_NAME_LENGTH + 1);
    // A name cut short could be another file's name; leave the path bare
    // so the edit is refused instead.
    if (length > MAX_NAME_LENGTH) return path;
    std::memcpy(path.text + PREFIX_LENGTH, name, length);
    return path;
}
