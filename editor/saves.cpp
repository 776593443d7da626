// Saved games: listing ./saves/ and setting the gold of one file in place.
#include "editor/saves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

constexpr size_t PREFIX_LENGTH = 8;   // strlen(SAVE_PATH_PREFIX)
static_assert(PREFIX_LENGTH + MAX_NAME_LENGTH + 1 == SAVE_PATH_SIZE);
static_assert(MAX_NAME_LENGTH < NAME_SLOT);

constexpr unsigned char GOLD_BYTES[2] = {
    static_cast<unsigned char>(GOLD_VALUE & 0xFF),
    static_cast<unsigned char>((GOLD_VALUE >> 8) & 0xFF),
};

// ASCII only: names are 8-bit bytes in no particular encoding, so the
// locale must not decide which bytes are letters. Folding to upper case
// sorts the way the game's own platform lists a folder ("Z" before "_").
unsigned char fold(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Case-insensitive first so the list reads naturally; byte order breaks
// ties so "A.SAV" and "a.SAV" always come out the same way round.
int compare_names(const char *a, const char *b)
{
    for (size_t i = 0;; ++i) {
        unsigned char ca = fold(static_cast<unsigned char>(a[i]));
        unsigned char cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            break;
    }
    return std::strcmp(a, b);
}

// The last extension must be SAV: "x.SAVE" and "x.sav.bak" are not saves.
// Only the name's `length` bytes are looked at: it need not end in a NUL.
bool has_save_extension(const char *name, size_t length)
{
    if (length < 4 || name[length - 4] != '.')
        return false;
    const char *dot = name + length - 4;
    return fold(static_cast<unsigned char>(dot[1])) == 'S' &&
           fold(static_cast<unsigned char>(dot[2])) == 'A' &&
           fold(static_cast<unsigned char>(dot[3])) == 'V';
}

// Keeps the table sorted and never longer than MAX_SAVES, so a folder of
// any size costs no more memory than the table itself.
void insert_name(save_list *list, const char *name, size_t length)
{
    int pos = list->count;
    while (pos > 0 && compare_names(name, list->names[pos - 1]) < 0)
        --pos;
    if (pos >= MAX_SAVES)
        return;
    int last = list->count < MAX_SAVES ? list->count : MAX_SAVES - 1;
    std::memmove(list->names[pos + 1], list->names[pos],
                 static_cast<size_t>(last - pos) * NAME_SLOT);
    std::memset(list->names[pos], 0, NAME_SLOT);
    std::memcpy(list->names[pos], name, length);
    if (list->count < MAX_SAVES)
        ++list->count;
}

// The bare file name inside a save path, or nullptr when the path is not
// one that make_save_path could have built.
const char *name_in_path(const save_path *path)
{
    size_t length = strnlen(path->text, SAVE_PATH_SIZE);
    if (length == SAVE_PATH_SIZE || length <= PREFIX_LENGTH)
        return nullptr;
    if (std::memcmp(path->text, SAVE_PATH_PREFIX, PREFIX_LENGTH) != 0)
        return nullptr;
    const char *name = path->text + PREFIX_LENGTH;
    // No listed name holds a slash; one that does would leave the folder.
    if (std::strchr(name, '/') != nullptr)
        return nullptr;
    return name;
}

int open_save(const char *name)
{
    int dir = open(SAVES_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    int fd;
    do {
        // O_NONBLOCK: a FIFO put in the file's place must not stall the open.
        fd = openat(dir, name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    close(dir);
    return fd;
}

}  // namespace

bool listable_name(const char *name, size_t length)
{
    if (length == 0 || length > MAX_NAME_LENGTH || name[0] == '.')
        return false;
    // Control bytes would act on the screen (a backspace or line feed can
    // put one name on another's row), and the game's own platform cannot
    // hold them in a name at all.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return has_save_extension(name, length);
}

int list_saves(save_list *list)
{
    std::memset(list, 0, sizeof *list);
    DIR *dir = opendir(SAVES_FOLDER);
    if (dir == nullptr)
        return 0;
    int dir_fd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        size_t length = strnlen(name, MAX_NAME_LENGTH + 1);
        if (!listable_name(name, length))
            continue;
        // A full list only takes names that sort before its last: the
        // others need not even be looked at.
        if (list->count == MAX_SAVES && compare_names(name, list->names[MAX_SAVES - 1]) >= 0)
            continue;
        // The folder says what most entries are; only links and entries of
        // unknown type need a look at what they stand for.
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            struct stat st;
            if (fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        insert_name(list, name, length);
    }
    closedir(dir);
    return list->count;
}

save_path make_save_path(const save_list *list, int entry)
{
    save_path path{};
    std::memcpy(path.text, SAVE_PATH_PREFIX, PREFIX_LENGTH);
    if (entry < 0 || entry >= list->count || entry >= MAX_SAVES)
        return path;
    const char *name = list->names[entry];
    size_t length = strnlen(name, MAX_NAME_LENGTH + 1);
    // A name cut short could be another file's name; leave the path bare
    // so the edit is refused instead.
    if (length > MAX_NAME_LENGTH)
        return path;
    std::memcpy(path.text + PREFIX_LENGTH, name, length);
    return path;
}

patch_result patch_gold(const save_path *path)
{
    const char *name = name_in_path(path);
    if (name == nullptr)
        return open_failed;
    int fd = open_save(name);
    if (fd < 0)
        return open_failed;

    // Root may open a read-only file for writing; the owner's write bit
    // is what says the player wants the file left alone.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
        close(fd);
        return open_failed;
    }
    if (st.st_size < GOLD_OFFSET + 2) {
        close(fd);
        return not_a_save;
    }

    ssize_t written;
    do {
        written = pwrite(fd, GOLD_BYTES, sizeof GOLD_BYTES, GOLD_OFFSET);
    } while (written < 0 && errno == EINTR);
    bool ok = written == static_cast<ssize_t>(sizeof GOLD_BYTES);
    if (ok) {
        int synced;
        do {
            synced = fdatasync(fd);
        } while (synced != 0 && errno == EINTR);
        ok = synced == 0;
    }
    // Not retried on EINTR: Linux has released the descriptor either way.
    if (close(fd) != 0)
        ok = false;
    return ok ? patched : write_failed;
}
