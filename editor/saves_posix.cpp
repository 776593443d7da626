// Saved games on POSIX systems: listing ./saves/ and the edit in place.
#include "editor/saves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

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
        if (list->count == MAX_SAVES && compare_save_names(name, list->names[MAX_SAVES - 1]) >= 0)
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
        insert_save_name(list, name, length);
    }
    closedir(dir);
    return list->count;
}

patch_result patch_gold(const save_path *path)
{
    const char *name = save_path_name(path);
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
