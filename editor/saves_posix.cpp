// Saved games on POSIX systems: listing ./saves/ and the edit in place.
#include "editor/saves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t FOLDER_NAME_SIZE = 6;   // "saves" and its NUL

// An open that failed because no folder is there under that name: missing,
// a file, or a link that leads nowhere.
bool no_folder_there(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// A folder copied from Windows, or made by the game under Wine, may be
// spelt SAVES or Saves: there Windows finds it as .\saves\ all the same.
// Used only when no folder "saves" exists; of several, the first in byte
// order, so the choice never depends on the directory's order. Only a
// folder counts: a "saves" that is a file, a link to a file or a link
// that leads nowhere is passed over like a missing one.
int open_saves_folder()
{
    int dir = open(SAVES_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 || !no_folder_there(errno)) return dir;
    DIR *home = opendir(".");
    if (home == nullptr) {
        // Without a look at the game folder no other spelling can be
        // found: as for a missing folder.
        errno = ENOENT;
        return -1;
    }
    char chosen[FOLDER_NAME_SIZE] = "";
    while (const dirent *entry = readdir(home)) {
        const char *name = entry->d_name;
        if (!saves_folder_name(name) || (chosen[0] != '\0' && std::strcmp(name, chosen) >= 0)) continue;
        struct stat st;
        if (fstatat(dirfd(home), name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::memcpy(chosen, name, FOLDER_NAME_SIZE);
    }
    closedir(home);
    if (chosen[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    return open(chosen, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The absolute path the system gives an open descriptor.
bool descriptor_path(int fd, char *path, size_t size)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, size - 1);
    if (length <= 0 || static_cast<size_t>(length) >= size - 1 || path[0] != '/') return false;
    path[length] = '\0';
    return true;
}

// Without openat2: open as usual, then keep the file only when the path
// the system gives the opened file lies inside the folder. Checking the
// open file, not the name, leaves no gap for a link swapped in between.
// Where /proc cannot say, links are not followed at all.
int open_checked(int dir, const char *name, int flags)
{
    char folder[PATH_MAX];
    bool can_check = descriptor_path(dir, folder, sizeof folder);
    int fd;
    do {
        fd = openat(dir, name, flags | O_CLOEXEC | (can_check ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || !can_check) return fd;
    char file[PATH_MAX];
    if (!descriptor_path(fd, file, sizeof file) || !path_beneath(folder, file)) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

// A save is a file inside the saves folder: a link may lead to another
// file there, but nothing that resolves outside it is opened, so a link
// planted in a folder others can write never turns the edit elsewhere.
int open_beneath(int dir, const char *name, int flags)
{
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, dir, name, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    // ENOSYS on kernels before 5.6; EPERM where a sandbox filters it.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    return open_checked(dir, name, flags);
}

int open_save(const char *name)
{
    int dir = open_saves_folder();
    if (dir < 0) return -1;
    // O_NONBLOCK: a FIFO put in the file's place must not stall the open.
    int fd = open_beneath(dir, name, O_RDWR | O_NONBLOCK | O_NOCTTY);
    close(dir);
    return fd;
}

// What a link or an entry of unknown type stands for, looked at the way
// the edit will open it.
bool regular_beneath(int dir, const char *name)
{
    int fd = open_beneath(dir, name, O_PATH);
    if (fd < 0) return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// A folder that is not there is the wrong game folder, which the screen's
// hint explains; any other failure is the folder's own.
void note_unreadable(save_list *list, int error)
{
    if (no_folder_there(error)) return;
    list->failure.error = error;
    std::snprintf(list->failure.reason, sizeof list->failure.reason, "%s", std::strerror(error));
}

}   // namespace

int list_saves(save_list *list)
{
    std::memset(list, 0, sizeof *list);
    int folder = open_saves_folder();
    if (folder < 0) {
        note_unreadable(list, errno);
        return 0;
    }
    DIR *dir = fdopendir(folder);
    if (dir == nullptr) {
        note_unreadable(list, errno);
        close(folder);
        return 0;
    }
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        size_t length = strnlen(name, MAX_NAME_LENGTH + 1);
        if (!listable_name(name, length)) continue;
        // A full list only takes names that sort before its last: the
        // others need not even be looked at.
        if (list->count == MAX_SAVES && compare_save_names(name, list->names[MAX_SAVES - 1]) >= 0) continue;
        // The folder says what most entries are; only links and entries of
        // unknown type need a look at what they stand for.
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
            if (!regular_beneath(folder, name)) continue;
        }
        insert_save_name(list, name, length);
    }
    closedir(dir);
    return list->count;
}

patch_result patch_gold(const save_path *path)
{
    const char *name = save_path_name(path);
    if (name == nullptr) return open_failed;
    int fd = open_save(name);
    if (fd < 0) return open_failed;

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
    if (close(fd) != 0) ok = false;
    return ok ? patched : write_failed;
}
