// Every text the editor shows.
#pragma once

constexpr const char *TITLE = "- Kelvaran 3 Saved Game Editor -";
constexpr const char *BYLINE = "by the k3edit developers";

constexpr int NOTE_LINES = 7;
constexpr const char *NOTES[NOTE_LINES] = {
    "This cheat has only been tested on saved games that were based",
    "on the built in campaign missions.  I was only able to give",
    "32000 gold pieces, but considering the gold you probably would",
    "have had without this cheat, I'm sure it's an improvement.  Anyhow,",
    "have fun with this game because we probably won't see another",
    "Kelvaran like this for years, if at all. BTW-Sorry I'm still writing",
    "DOS based cheats.  One of these days I'll convert.",
};

constexpr const char *NO_SAVES_HINT = "This cheat must be placed in the Kelvaran 3 home directory.";
constexpr const char *NO_SAVES_EXAMPLE = " i.e. - C:KELVARAN3";
// On standard error after the screens, with the system's reason: the hint
// above is all the screen says of a saves folder that cannot be read.
constexpr const char *SAVES_UNREADABLE = "cannot read the saves folder";
constexpr const char *PROMPT = "Enter number of saved game to cheat on (Q to quit): ";
constexpr const char *OPENING = "Please wait... opening %s...";

constexpr const char *OPEN_FAILED_TEXT = "Error: Cannot open input file";
constexpr const char *NOT_A_SAVE_TEXT = "Error: File does not match typical saved game.";
constexpr const char *WRITE_FAILED_TEXT = "Error: Unable to write to file.";
constexpr const char *PATCHED_TEXT = "done!";

// Used as formats: no per-cent sign.
constexpr const char *GREETING_1 = "Thank you for using the Kelvaran 3 Saved Game Editor.";
constexpr const char *GREETING_2 = "Good luck with your campaign!";
// The signature names the README that each download holds: the Windows zip
// has README.txt beside the program.
constexpr const char *POSIX_SIGNATURE = "             - The k3edit developers, see README.md to reach us\n\n";
constexpr const char *WINDOWS_SIGNATURE =
    "             - The k3edit developers, see README.txt to reach us\n\n";

// What --help and --version print; the editor itself takes no arguments.
constexpr const char *POSIX_HELP =
    "Usage: k3edit [--help | --version]\n"
    "Sets the gold in a Kelvaran 3 saved game to 32000. Start it in the game's\n"
    "home folder: it lists the saved games in saves/, and pressing the digit of\n"
    "one edits it. q or X ends without an edit.\n"
    "\n"
    "  -h, --help     print this text and end\n"
    "  -V, --version  print the version and end\n"
    "\n"
    "Any other argument is ignored. See k3edit(6) and README.md.\n";
constexpr const char *WINDOWS_HELP =
    "Usage: k3edit [/? | --help | --version]\n"
    "Sets the gold in a Kelvaran 3 saved game to 32000. Start it in the game's\n"
    "home folder: it lists the saved games in saves\\, and pressing the digit of\n"
    "one edits it. q or X ends without an edit.\n"
    "\n"
    "  /?, -h, --help  print this text and end\n"
    "  -V, --version   print the version and end\n"
    "\n"
    "Any other argument is ignored. See README.txt.\n";

// The platform's own: the signature and help it shows, and whether "/?"
// asks for the help. CMake puts the platform's folder on the include path.
#include "platform_texts.h"
