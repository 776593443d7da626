#pragma once

enum editor_exit {
    EXIT_EDITED = 0,        // a saved game was edited
    EXIT_NOT_EDITED = 1,    // the user ended without an edit
    EXIT_NO_TERMINAL = 2,   // no terminal to run on, or it was lost
    EXIT_ANSWERED = 0,      // --help or --version wrote its text
    // --help or --version could not write its text: like a missing
    // terminal, the surroundings kept the program from its job.
    EXIT_NOT_WRITTEN = 2,
};

// Writes the text --help or --version asks for to standard output and
// closes it; a write, flush or close that fails is said on standard error.
editor_exit answer_option(const char *text);

struct listing_failure;

// The whole program from the title screen to the closing screen, on a
// started console. With `unreadable`, it gets why a saves folder that is
// there could not be listed (an error of 0 when it could), which the screen
// cannot say: the caller tells it once the console has stopped.
editor_exit run_editor(listing_failure *unreadable = nullptr);

// That reason, on standard error, when there is one.
void report_unreadable_saves(const listing_failure *unreadable);
