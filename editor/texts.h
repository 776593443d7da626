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
constexpr const char *PROMPT = "Enter number of saved game to cheat on (Q to quit): ";
constexpr const char *OPENING = "Please wait... opening %s...";

constexpr const char *OPEN_FAILED_TEXT = "Error: Cannot open input file";
constexpr const char *NOT_A_SAVE_TEXT = "Error: File does not match typical saved game.";
constexpr const char *WRITE_FAILED_TEXT = "Error: Unable to write to file.";
constexpr const char *PATCHED_TEXT = "done!";

// Used as formats: no per-cent sign.
constexpr const char *GREETING_1 = "Thank you for using the Kelvaran 3 Saved Game Editor.";
constexpr const char *GREETING_2 = "Good luck with your campaign!";
constexpr const char *SIGNATURE = "             - The k3edit developers, see README.md to reach us\n\n";
