// The game's saved games: where they are, how they are listed, and the one
// edit this program makes (the player's gold set to 32000, in place).
#pragma once

#include <cstddef>

constexpr int MAX_SAVES = 10;
constexpr int NAME_SLOT = 50;          // bytes per name, NUL included
constexpr int SAVE_PATH_SIZE = 50;     // bytes of a save path, NUL included
constexpr long GOLD_OFFSET = 210138;   // 0x334DA, 16-bit little-endian
constexpr int GOLD_VALUE = 32000;      // 0x7D00: bytes 0x00 0x7D

// What the status line shows; the file itself is opened under SAVES_FOLDER.
constexpr const char *SAVE_PATH_PREFIX = ".\\saves\\";
constexpr const char *SAVES_FOLDER = "saves";

// A name that cannot fit the save path after the prefix is never listed.
constexpr int MAX_NAME_LENGTH = SAVE_PATH_SIZE - 1 - 8;   // 41

// Why a saves folder that is there could not be listed, for the user once
// the screens are over: the system's error (errno, or GetLastError() on
// Windows) and its own words for it. An error of 0: the folder was listed,
// or there is none (the wrong folder, which the screen's hint explains).
constexpr int REASON_SIZE = 128;
struct listing_failure {
    int error;
    char reason[REASON_SIZE];
};

struct save_list {
    char names[MAX_SAVES][NAME_SLOT];
    int count;
    // The list is then empty, as for a folder without saves.
    listing_failure failure;
    // Windows: the entry is the game folder's VirtualStore copy, the file
    // the game itself reads; always false elsewhere.
    bool in_virtual_store[MAX_SAVES];
};

struct save_path {
    char text[SAVE_PATH_SIZE];
};

enum patch_result {
    patched,
    open_failed,
    not_a_save,
    write_failed,
};

// A name the list may show: its last extension is SAV in any letter case,
// it is not hidden (no leading dot), fits the save path (at most
// MAX_NAME_LENGTH bytes) and holds no control byte (1 to 31, 127).
bool listable_name(const char *name, size_t length);

// Fills the list from ./saves/ and returns the count (0 to MAX_SAVES);
// list->failure says why a saves folder that is there could not be read.
int list_saves(save_list *list);

// The save path of entry `entry`: ".\saves\" followed by its name.
save_path make_save_path(const save_list *list, int entry);

// Sets the gold of the saved game at `path` to GOLD_VALUE.
patch_result patch_gold(const save_path *path);

// ---- rules the platform parts share -------------------------------------

// The two bytes of GOLD_VALUE as they lie in the file, low byte first.
constexpr unsigned char GOLD_BYTES[2] = {
    static_cast<unsigned char>(GOLD_VALUE & 0xFF),
    static_cast<unsigned char>((GOLD_VALUE >> 8) & 0xFF),
};

// Case-insensitive over ASCII letters, byte order breaking ties.
int compare_save_names(const char *a, const char *b);

// Puts a name (at most MAX_NAME_LENGTH bytes) into the list in name order,
// keeping the list at MAX_SAVES at most: a name that sorts after a full
// list's last is dropped.
void insert_save_name(save_list *list, const char *name, size_t length);

// Appends a name in the order found; false (and nothing stored) when the
// list is full.
bool append_save_name(save_list *list, const char *name, size_t length);

// Adds a save of the VirtualStore folder to a list of the game folder's
// own: `same_as` is the entry that has its name (-1 for none), which then
// stands for this copy; a name of its own goes after the others, while
// there is room. False when the name found no place.
bool merge_virtual_store_save(save_list *list, int same_as, const char *name, size_t length);

// Whether the listed entry named exactly `name` is a VirtualStore copy.
bool listed_in_virtual_store(const save_list *list, const char *name);

// A name the saves folder may have when no "saves" exists: "saves" in
// any letter case, as a folder made on Windows may be spelt.
bool saves_folder_name(const char *name);

// Whether `path` names something inside the folder `folder` (both
// absolute and without a trailing slash, as the system reports them).
bool path_beneath(const char *folder, const char *path);

// The bare file name inside a save path, or nullptr when the path is not
// one that make_save_path could have built (no prefix, no name, no
// terminator, or a name holding a '/').
const char *save_path_name(const save_path *path);
