// Apart from terminal.cpp: term.h defines every capability's name as a
// macro (clear_screen, lines, columns among them).
#include "console/terminal/terminfo.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <term.h>
#include <unistd.h>

namespace {

// Where the terminfo library looks when neither TERMINFO nor
// TERMINFO_DIRS says otherwise, in its order (infocmp -D).
constexpr const char *SYSTEM_FOLDERS[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
// What an empty part of TERMINFO_DIRS stands for.
constexpr const char *SYSTEM_FOLDER = "/etc/terminfo";

enum entry_kind {
    ENTRY_NONE,    // not in this folder: the library looks further
    ENTRY_FILE,    // the library reads this one
    ENTRY_OTHER,   // the library would open it, and a FIFO or device never answers
};

// The entry for `term` in the folder (`length` bytes of `folder`): under its
// first letter, or under that letter in hex as a case-blind file system
// keeps it. The library passes over what it may not read.
entry_kind entry_in(const char *folder, size_t length, const char *term)
{
    if (length == 0 || length > PATH_MAX) return ENTRY_NONE;
    int size = static_cast<int>(length);
    unsigned char first = static_cast<unsigned char>(term[0]);
    for (bool hex : {false, true}) {
        char path[PATH_MAX];
        int n = hex ? snprintf(path, sizeof path, "%.*s/%02x/%s", size, folder, first, term)
                    : snprintf(path, sizeof path, "%.*s/%c/%s", size, folder, first, term);
        if (n < 0 || n >= static_cast<int>(sizeof path) || access(path, R_OK) != 0) continue;
        struct stat st;
        return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? ENTRY_FILE : ENTRY_OTHER;
    }
    return ENTRY_NONE;
}

entry_kind entry_in(const char *folder, const char *term) { return entry_in(folder, strlen(folder), term); }

// Whether the first entry the library would find for `term` is a regular
// file, searched as terminfo(5) says and as Debian's library does:
// TERMINFO, ~/.terminfo, each folder of TERMINFO_DIRS, the system folders.
bool entry_is_a_file(const char *term)
{
    entry_kind found = ENTRY_NONE;
    if (const char *dir = getenv("TERMINFO")) found = entry_in(dir, term);
    const char *home = getenv("HOME");
    if (found == ENTRY_NONE && home && *home) {
        char dir[PATH_MAX];
        int n = snprintf(dir, sizeof dir, "%s/.terminfo", home);
        if (n > 0 && n < static_cast<int>(sizeof dir)) found = entry_in(dir, term);
    }
    if (const char *dirs = getenv("TERMINFO_DIRS")) {
        for (const char *part = dirs; found == ENTRY_NONE; part++) {
            const char *end = strchrnul(part, ':');
            found = end == part ? entry_in(SYSTEM_FOLDER, term) : entry_in(part, size_t(end - part), term);
            if (*end == '\0') break;
            part = end;
        }
    }
    for (const char *dir : SYSTEM_FOLDERS)
        if (found == ENTRY_NONE) found = entry_in(dir, term);
    return found == ENTRY_FILE;
}

}   // namespace

bool terminfo_erase_in_color(int fd)
{
    // An entry that is not a file counts as missing: the library would
    // wait on a FIFO in its place for good.
    const char *term = getenv("TERM");
    if (term == nullptr || *term == '\0' || !entry_is_a_file(term)) return true;
    // With a status to fill, a missing entry is reported, not printed; 0
    // is success (curses.h names it OK).
    int status = 0;
    if (setupterm(nullptr, fd, &status) != 0) return true;
    // 1 present, 0 absent, -1 for a name that is no flag.
    bool absent = tigetflag("bce") == 0;
    del_curterm(cur_term);
    return !absent;
}
