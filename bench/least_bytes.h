// The least bytes a screen needs: worked out from the finished screen in
// libvterm, to set beside the bytes the editor sent for it.
#pragma once

#include "support/pty_session.h"

#include <string>

namespace bench {

constexpr const char *QUESTION = "\033[6n";
// The keyboard requests that go with the first screen: the protocol's flags
// pushed, xterm's modifyOtherKeys asked for, the console's key records asked
// for, the flags question (with the cursor saved ahead of it).
constexpr const char *KEYBOARD_REQUESTS[] = {"\033[>13u", "\033[>4;2m", "\033[?9001h", "\0337\033[?u"};

// Every cell's characters and colours, and the cursor, to compare two screens.
std::string screen_cells(const term::screen &sc);

// What the screen needs at least (see least_bytes.cpp), and how many
// characters it shows.
void measure_screen(const term::screen &sc, int questions, int requests, int *nonblank, int *needed);

}   // namespace bench
