// Apart from terminal.cpp: term.h defines every capability's name as a
// macro (clear_screen, lines, columns among them).
#include "console/terminal/terminfo.h"

#include <term.h>

bool terminfo_erase_in_color(int fd)
{
    // With a status to fill, a missing entry is reported, not printed; 0
    // is success (curses.h names it OK).
    int status = 0;
    if (setupterm(nullptr, fd, &status) != 0) return true;
    // 1 present, 0 absent, -1 for a name that is no flag.
    bool absent = tigetflag("bce") == 0;
    del_curterm(cur_term);
    return !absent;
}
