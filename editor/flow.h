#pragma once

enum editor_exit {
    EXIT_EDITED = 0,        // a saved game was edited
    EXIT_NOT_EDITED = 1,    // the user ended without an edit
    EXIT_NO_TERMINAL = 2,   // no terminal to run on, or it was lost
    // --help or --version could not write its text: like a missing
    // terminal, the surroundings kept the program from its job.
    EXIT_NOT_WRITTEN = 2,
};

// The whole program from the title screen to the closing screen, on a
// started console.
editor_exit run_editor();
