// What the screen takes from the terminal's terminfo entry, read through
// the system's terminfo library. Only the terminal's start asks.
#pragma once

// False only where TERM names an entry that lacks "bce": the terminal
// erases cells in its own background, not the current one. No TERM, an
// unknown one, or no terminfo database at all (a static build in a bare
// root) give true: the erase in the current colours the screens are made for.
bool terminfo_erase_in_color(int fd);
