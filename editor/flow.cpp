/*
 * Draws the title screen, lists the saves and turns a typed digit into an edit of that save, then
 * draws the closing screen. The digit indexes the table list_saves filled, make_save_path builds
 * the path from that entry, and patch_gold's result is put into words on the status line. The
 * screen part needs a started console, while the other two functions use the standard streams and
 * belong outside its run.
 */
#include "editor/flow.h"

#include "console/console.h"
#include "editor/saves.h"
#include "editor/texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LIGHT_GREY = 7;
constexpr int BLUE = 1;
constexpr int LIGHT_BLUE = 9;
constexpr int YELLOW = 14;
constexpr int WHITE = 15;

const char *outcome_text(patch_result result)
{
    switch (result) {
    case patched: return PATCHED_TEXT;
    case open_failed: return OPEN_FAILED_TEXT;
    case not_a_save: return NOT_A_SAVE_TEXT;
    case write_failed: return WRITE_FAILED_TEXT;
    }
    // Reached only by a value outside the enum; it then reads as a failure, not as a success.
    return WRITE_FAILED_TEXT;
}

}   // namespace

editor_exit run_editor(listing_failure *unreadable)
{
    save_list saves;

    clear_screen();
    set_text_color(LIGHT_BLUE);
    move_cursor(25, 1);
    screen_printf("%s\n", TITLE);
    move_cursor(25, 2);
    set_text_color(BLUE);
    screen_printf("%s\n", BYLINE);
    set_text_color(WHITE);
    for (int i = 0; i < NOTE_LINES; i++) {
        move_cursor(5, 4 + i);
        screen_printf("%s\n", NOTES[i]);
    }
    set_text_color(LIGHT_GREY);
    move_cursor(20, 11);

    int count = list_saves(&saves);
    // Copied out because the list dies with this call, while the caller reports the reason later.
    if (unreadable) *unreadable = saves.failure;
    for (int j = 0; j < count; j++) {
        // Starting from row 11, entry 0 lands on row 12 and a tenth entry on row 21, clear of the
        // prompt on row 23.
        move_cursor(20, cursor_row() + 1);
        screen_printf("%d) %s", j, saves.names[j]);
    }
    if (count == 0) {
        move_cursor(10, 12);
        set_text_color(YELLOW);
        screen_printf("%s", NO_SAVES_HINT);
        move_cursor(30, 13);
        screen_printf("%s", NO_SAVES_EXAMPLE);
    }

    move_cursor(1, 23);
    set_text_color(LIGHT_BLUE);
    stdout_printf("%s", PROMPT);
    int prompt_column = cursor_column();
    int prompt_row = cursor_row();

    bool done = false;
    bool edited = false;
    while (!done) {
        int key = read_key_echo();
        if (key < 0 && console_terminal_lost()) return EXIT_NO_TERMINAL;
        signed char code = static_cast<signed char>(key);
        // With three saves only '0' to '2' pass, and with none no digit does. MAX_SAVES of 10
        // keeps every entry within one digit.
        if (code >= '0' && code < '0' + count) {
            set_text_color(YELLOW);
            move_cursor(1, 24);
            save_path path = make_save_path(&saves, code - '0');
            screen_printf(OPENING, path.text);
            patch_result result = patch_gold(&path);
            screen_printf("%s", outcome_text(result));
            // A failed edit leaves the loop running, so the user can pick again.
            if (result == patched) done = edited = true;
        }
        if (code == 'X' || code == 'q') done = true;
        move_cursor(prompt_column, prompt_row);
        // Blanks the echoed key; the cursor then has to go back, since the space moved it on.
        screen_printf(" ");
        move_cursor(prompt_column, prompt_row);
    }

    console_begin_leaving();
    clear_screen();
    set_text_color(LIGHT_BLUE);
    move_cursor(1, 1);
    screen_printf(GREETING_1);
    move_cursor(1, 2);
    screen_printf(GREETING_2);
    move_cursor(1, 4);
    set_text_color(LIGHT_GREY);
    stdout_printf(SIGNATURE);
    return edited ? EXIT_EDITED : EXIT_NOT_EDITED;
}

void report_unreadable_saves(const listing_failure *unreadable)
{
    if (unreadable->error != 0) fprintf(stderr, "k3edit: %s: %s\n", SAVES_UNREADABLE, unreadable->reason);
}

// A full disk or a closed standard output must not pass for an answer.
editor_exit answer_option(const char *text)
{
    bool written = fputs(text, stdout) != EOF && fflush(stdout) == 0;
    // Saved before fclose, which may change errno.
    int error = errno;
    // Some file systems report a failed write only when the file is closed.
    if (fclose(stdout) != 0 && written) {
        // Reached only when the write and flush succeeded, so an earlier failure keeps its own
        // reason.
        written = false;
        error = errno;
    }
    if (written) return EXIT_ANSWERED;
    if (error != 0)
        fprintf(stderr, "k3edit: cannot write to standard output: %s\n", strerror(error));
    else
        fprintf(stderr, "k3edit: cannot write to standard output\n");
    return EXIT_NOT_WRITTEN;
}
