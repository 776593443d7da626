#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "editor/flow.h"
#include "editor/saves.h"
#include "editor/texts.h"

#ifndef K3EDIT_VERSION
#error "K3EDIT_VERSION is set by the build, from the project's version"
#endif

namespace {

enum command_request {
    RUN_EDITOR,
    SHOW_HELP,
    SHOW_VERSION
};

// Only these exact words are taken; every other argument is ignored, so a
// shortcut with stray arguments still starts the editor. The first of them decides.
command_request read_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return SHOW_HELP;
        if (SLASH_QUESTION_HELPS && strcmp(arg, "/?") == 0) return SHOW_HELP;
        if (strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0) return SHOW_VERSION;
    }
    return RUN_EDITOR;
}

}   // namespace

int main(int argc, char **argv)
{
    // Answered before the console starts, so the terminal is left alone.
    switch (read_command_line(argc, argv)) {
    case SHOW_HELP: return answer_option(HELP_TEXT);
    case SHOW_VERSION: return answer_option("k3edit " K3EDIT_VERSION "\n");
    case RUN_EDITOR: break;
    }
    switch (console_start()) {
    case CONSOLE_READY: break;
    case CONSOLE_NO_TERMINAL:
        fprintf(stderr, "k3edit: the editor needs an interactive terminal or console to run in\n");
        return EXIT_NO_TERMINAL;
    case CONSOLE_NO_DEVICE:
        fprintf(
            stderr,
            "k3edit: the editor needs an interactive terminal or console to run in (cannot open %s: %s)\n",
            TERMINAL_DEVICE, strerror(errno));
        return EXIT_NO_TERMINAL;
    case CONSOLE_USER_LEFT: return console_terminal_lost() ? EXIT_NO_TERMINAL : EXIT_NOT_EDITED;
    case CONSOLE_BACKGROUND:
        fprintf(stderr, "k3edit: started in the background; run it in the foreground\n");
        return EXIT_NO_TERMINAL;
    case CONSOLE_LOST: return EXIT_NO_TERMINAL;
    case CONSOLE_NO_RESOURCES:
        fprintf(stderr, "k3edit: cannot set up the terminal: %s\n", strerror(errno));
        return EXIT_NO_TERMINAL;
    case CONSOLE_NO_HANDLERS:
        fprintf(stderr, "k3edit: cannot install the signal handlers that put the terminal back; "
                        "the terminal is left alone\n");
        return EXIT_NO_TERMINAL;
    }
    listing_failure unreadable = {};
    editor_exit status = run_editor(&unreadable);
    console_stop();
    if (console_terminal_echoes())
        fprintf(stderr, "k3edit: the terminal sends back everything the editor writes, so its keys cannot be "
                        "told from the screen; nothing was edited\n");
    // Only now that the terminal is the shell's again.
    report_unreadable_saves(&unreadable);
    // A hang-up at the very end, or modes that could not be put back, still
    // count as a lost terminal, whatever the run did before.
    if (console_terminal_lost()) status = EXIT_NO_TERMINAL;
    return status;
}
