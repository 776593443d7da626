#include <cstdio>

#include "console/console.h"
#include "editor/flow.h"

int main()
{
    switch (console_start()) {
    case CONSOLE_READY:
        break;
    case CONSOLE_NO_TERMINAL:
        fprintf(stderr, "k3edit: the editor needs an interactive terminal or console to run in\n");
        return EXIT_NO_TERMINAL;
    case CONSOLE_USER_LEFT:
        return EXIT_NOT_EDITED;
    case CONSOLE_BACKGROUND:
        fprintf(stderr, "k3edit: started in the background; run it in the foreground\n");
        return EXIT_NO_TERMINAL;
    case CONSOLE_LOST:
        return EXIT_NO_TERMINAL;
    }
    editor_exit status = run_editor();
    console_stop();
    return status;
}
