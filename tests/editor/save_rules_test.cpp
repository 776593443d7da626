// The saved-game rules every platform shares: which names are listed, how
// the list fills, and which save paths are built and accepted.
#include "editor/saves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Gives a name of exactly the asked length: four bytes go to the extension and the rest are filled
// with n, so 41 gives 37 letters and ".SAV". The length must be at least 4, because the unsigned
// subtraction wraps below that.
std::string long_name(size_t length) { return std::string(length - 4, 'n') + ".SAV"; }

// The title becomes the last part of the test's name, so within the table it must be unique and
// hold only letters, digits and underscores.
struct name_case {
    const char *title;
    std::string name;
    bool listed;
};

// Test names and failure messages show the case by its title.
void PrintTo(const name_case &c, std::ostream *os) { *os << c.title; }

// A hex escape runs on for as long as hex digits follow it, so in "caf\xe9.SAV" it is the dot that
// ends the escape. The length cases sit on both sides of MAX_NAME_LENGTH, and the slot case shows
// that fitting a slot with its terminator is not enough to be listed.
const name_case NAME_CASES[] = {
    {"upper_case_extension", "GAME.SAV", true},
    {"lower_case_extension", "game.sav", true},
    {"mixed_case_extension", "game.SaV", true},
    {"only_the_last_extension_counts", "game.SAV.sav", true},
    {"longer_extension", "Campaign.SAVE", false},
    // One letter of SAV changed, each letter, in each case.
    {"first_letter_differs", "x.BAV", false},
    {"first_letter_differs_lower", "x.bav", false},
    {"second_letter_differs", "x.SBV", false},
    {"second_letter_differs_lower", "x.sbv", false},
    {"third_letter_b", "x.SAB", false},
    {"third_letter_x", "x.SAX", false},
    {"third_letter_b_lower", "x.sab", false},
    {"third_letter_x_lower", "x.sax", false},
    {"short_name_of_a_longer_extension", "CAMPAI~1.SAV", true},
    {"backup_of_a_save", "game.sav.bak", false},
    {"no_dot", "gameSAV", false},
    {"extension_alone", ".SAV", false},
    {"leading_dot", ".hidden.SAV", false},
    {"empty", "", false},
    {"longest_that_fits_the_path", long_name(MAX_NAME_LENGTH), true},
    {"one_byte_too_long", long_name(MAX_NAME_LENGTH + 1), false},
    {"fills_a_name_slot", long_name(NAME_SLOT - 1), false},
    {"eight_bit_bytes", "caf\xe9.SAV", true},
    {"utf8_bytes", "caf\xc3\xa9.SAV", true},
    {"backspace", "a\b.SAV", false},
    {"line_feed", "a\n.SAV", false},
    {"escape", "a\033.SAV", false},
    {"byte_1", "\x01.SAV", false},
    {"delete_byte", "a\x7f.SAV", false},
    {"spaces_and_punctuation", "My Game (2) #1.SAV", true},
};

class Listable : public testing::TestWithParam<name_case> {};

TEST_P(Listable, NameIsListedOnlyWhenItFitsTheRules)
{
    const name_case &c = GetParam();
    EXPECT_EQ(listable_name(c.name.c_str(), c.name.size()), c.listed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Names, Listable, testing::ValuesIn(NAME_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

std::vector<std::string> names_of(const save_list &list)
{
    std::vector<std::string> names;
    // The length is bounded by the slot, so a name stored without a terminator shows up as a wrong
    // name instead of running on into the next slot.
    for (int i = 0; i < list.count; ++i) names.emplace_back(list.names[i], strnlen(list.names[i], NAME_SLOT));
    return names;
}

// Checks that no bytes of a dropped or moved name are left behind. With "k.SAV" in a slot, bytes 5
// up to the slot's end must be zero, and a slot at or past the count must be zero throughout. A
// failed assertion leaves this helper but not the calling test.
void expect_slots_clean(const save_list &list)
{
    for (int i = 0; i < MAX_SAVES; ++i) {
        size_t used = i < list.count ? std::strlen(list.names[i]) : 0;
        for (size_t b = used; b < NAME_SLOT; ++b)
            ASSERT_EQ(list.names[i][b], 0) << "slot " << i << " byte " << b;
    }
}

TEST(SaveListFilling, AppendingKeepsTheOrderFoundAndStopsAtTen)
// clang-format off
{
    save_list list{};
    const char *found[] = {"k.SAV", "B.sav", "j.SAV", "a.SAV", "L.sav", "c.SAV",
                           "i.SAV", "D.SAV", "h.SAV", "e.SAV", "G.SAV", "f.SAV"};
    // Counts the calls that report success. Twelve names are offered and ten go in, so "G.SAV" and
    // "f.SAV" at the end must be turned away and the ten before them left as they are.
    int stored = 0;
    for (const char *name : found)
        stored += append_save_name(&list, name, std::strlen(name)) ? 1 : 0;
    EXPECT_EQ(stored, MAX_SAVES);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"k.SAV", "B.sav", "j.SAV", "a.SAV", "L.sav",
                                                        "c.SAV", "i.SAV", "D.SAV", "h.SAV", "e.SAV"}));
    expect_slots_clean(list);
}
// clang-format on

TEST(SaveListFilling, InsertingSortsWithoutRegardToCaseAndKeepsTheFirstTen)
// clang-format off
{
    save_list list;
    std::memset(&list, 0, sizeof list);
    // Thirteen names for ten places. Ties between names equal but for case go by byte value, so
    // "AB" comes before "Ab", "aB" and "ab". Folding to upper case puts "[" (0x5B) after Z (0x5A);
    // folding to lower case would put it before a. "_a.SAV" gets in early, gives way to "z.SAV"
    // once the list is full, and that gives way to "Y.SAV".
    const char *found[] = {"x.sav", "aB.SAV", "k.SAV", "X.SAV", "ab.SAV", "x.SAV", "AB.SAV",
                           "_a.SAV", "X.sav", "Ab.SAV", "z.SAV", "[.SAV", "Y.SAV"};
    for (const char *name : found)
        insert_save_name(&list, name, std::strlen(name));
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"AB.SAV", "Ab.SAV", "aB.SAV", "ab.SAV", "k.SAV",
                                                        "X.SAV", "X.sav", "x.SAV", "x.sav", "Y.SAV"}));
    expect_slots_clean(list);
}
// clang-format on

TEST(SavePaths, PathIsThePrefixAndTheNameOrTheBarePrefix)
{
    save_list list{};
    list.count = 3;
    std::strcpy(list.names[0], "b.sav");
    std::strcpy(list.names[1], long_name(MAX_NAME_LENGTH).c_str());
    std::memset(list.names[2], 'x', NAME_SLOT);   // no terminator: never cut down to fit
    EXPECT_STREQ(make_save_path(&list, 0).text, ".\\saves\\b.sav");
    EXPECT_STREQ(make_save_path(&list, 1).text, (".\\saves\\" + long_name(MAX_NAME_LENGTH)).c_str());
    // Entry 2 has no terminator, -1 is below the list, and 3 is the first number past the count.
    // Each gives the bare prefix, which save_path_name refuses, so a bad number cannot end in an
    // edit of some file.
    for (int n : {2, -1, 3, MAX_SAVES, 1000}) EXPECT_STREQ(make_save_path(&list, n).text, ".\\saves\\") << n;
    // Built afresh each time, so a second call gives the same path.
    EXPECT_STREQ(make_save_path(&list, 0).text, ".\\saves\\b.sav");
}

struct path_case {
    const char *title;
    const char *text;
    const char *name;   // nullptr: refused
};

// Test names and failure messages show the case by its title.
void PrintTo(const path_case &c, std::ostream *os) { *os << c.title; }

// The prefix is compared as text, backslashes included, so the same folder written with slashes is
// refused. After the prefix a slash is refused too, since "../game.SAV" would climb out of the
// folder.
const path_case PATH_CASES[] = {
    {"built_path", ".\\saves\\game.SAV", "game.SAV"},
    {"bare_prefix", ".\\saves\\", nullptr},
    {"no_prefix", "game.SAV", nullptr},
    {"posix_spelling", "./saves/game.SAV", nullptr},
    {"other_folder", ".\\other\\game.SAV", nullptr},
    {"slash_leaves_the_folder", ".\\saves\\../game.SAV", nullptr},
    {"empty", "", nullptr},
};

class PathCheck : public testing::TestWithParam<path_case> {};

TEST_P(PathCheck, OnlyPathsMakeSavePathBuildsGiveAName)
{
    const path_case &c = GetParam();
    save_path path{};
    // One byte less than the array is copied over a zeroed path, so the text stays terminated
    // whatever its length.
    std::strncpy(path.text, c.text, sizeof path.text - 1);
    const char *name = save_path_name(&path);
    if (c.name == nullptr)
        EXPECT_EQ(name, nullptr);
    else
        EXPECT_STREQ(name, c.name);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathCheck, testing::ValuesIn(PATH_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

TEST(SavePaths, PathWithoutATerminatorIsRefused)
{
    save_path path;
    std::memset(path.text, 'x', sizeof path.text);
    // The prefix is 8 characters, and its terminator is left out on purpose: the text then starts
    // correctly but has no NUL anywhere in the array, and the search for one must stop at the
    // array's end.
    std::memcpy(path.text, SAVE_PATH_PREFIX, 8);
    EXPECT_EQ(save_path_name(&path), nullptr);
}

TEST(SavesFolder, SavesInAnyLetterCaseAndNothingElse)
{
    for (const char *name : {"saves", "SAVES", "Saves", "sAvEs"})
        EXPECT_TRUE(saves_folder_name(name)) << name;
    // The two names with high bytes are five bytes long, like "saves" itself, so length alone does
    // not rule them out. In the last one 0xE1 is the letter a (0x61) with the top bit set, which a
    // comparison that dropped that bit would accept.
    for (const char *name :
         {"", "save", "savesx", "saves ", " saves", "SAVES.SAV", "sa\xc3\xa9s", "s\xe1ves"})
        EXPECT_FALSE(saves_folder_name(name)) << name;
}

struct beneath_case {
    const char *folder;
    const char *path;
    bool beneath;
};

TEST(SavesFolder, OnlyPathsBelowTheFolderAreBeneathIt)
{
    // Sharing the leading text is not enough: in "/game/saves2/a.SAV" the byte after the folder is
    // 2, not a slash. Something must also follow the slash, so the folder itself is not beneath
    // itself. The root already ends in its slash, so there the name follows at once.
    const beneath_case CASES[] = {
        {"/game/saves", "/game/saves/a.SAV", true},
        {"/game/saves", "/game/saves/old/a.SAV", true},
        {"/game/saves", "/game/saves", false},
        {"/game/saves", "/game/saves/", false},
        {"/game/saves", "/game/saves2/a.SAV", false},
        {"/game/saves", "/game/a.SAV", false},
        {"/game/saves", "/etc/passwd", false},
        {"/game/saves", "/game/save", false},
        {"/", "/a.SAV", true},
        {"/", "/", false},
        {"", "/a.SAV", false},
    };
    for (const beneath_case &c : CASES)
        EXPECT_EQ(path_beneath(c.folder, c.path), c.beneath) << c.folder << " " << c.path;
}

// The game folder's own saves first, in the order found; a name in both
// stands once, for the VirtualStore copy; the others follow while there is
// room.
TEST(VirtualStore, MergedNamesCountOnceAndStandForTheStoreCopy)
{
    save_list list{};
    for (const char *name : {"own.SAV", "both.SAV", "BOTH2.sav"})
        ASSERT_TRUE(append_save_name(&list, name, std::strlen(name)));
    // The second argument is the entry the name already has in the list, or -1 for a name that is
    // new to it. For a known entry only the flag is set, and the listed spelling stays:
    // "BOTH2.sav" is not replaced by "both2.SAV".
    EXPECT_TRUE(merge_virtual_store_save(&list, 1, "both.SAV", 8));
    EXPECT_TRUE(merge_virtual_store_save(&list, 2, "both2.SAV", 9));   // as Windows spells it there
    EXPECT_TRUE(merge_virtual_store_save(&list, -1, "store.SAV", 9));
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"own.SAV", "both.SAV", "BOTH2.sav", "store.SAV"}));
    const bool want[] = {false, true, true, true};
    for (int i = 0; i < list.count; ++i) EXPECT_EQ(list.in_virtual_store[i], want[i]) << i;
    EXPECT_FALSE(listed_in_virtual_store(&list, "own.SAV"));
    EXPECT_TRUE(listed_in_virtual_store(&list, "both.SAV"));
    EXPECT_TRUE(listed_in_virtual_store(&list, "BOTH2.sav"));
    EXPECT_FALSE(listed_in_virtual_store(&list, "both2.SAV")) << "only the listed spelling is the entry";
    EXPECT_TRUE(listed_in_virtual_store(&list, "store.SAV"));
    EXPECT_FALSE(listed_in_virtual_store(&list, "missing.SAV"));
    // A listed name cut short must not match, so the comparison has to cover the whole name and
    // not just its beginning.
    EXPECT_FALSE(listed_in_virtual_store(&list, "store.SA"));
    expect_slots_clean(list);
}

TEST(VirtualStore, AFullListStillTakesTheStoreCopyOfItsNames)
{
    save_list list{};
    for (int i = 0; i < MAX_SAVES; ++i) {
        std::string name = std::to_string(i) + ".SAV";
        ASSERT_TRUE(append_save_name(&list, name.c_str(), name.size()));
    }
    EXPECT_FALSE(merge_virtual_store_save(&list, -1, "extra.SAV", 9));
    // Marking an entry that is already there needs no free slot, so it succeeds where the new name
    // just before it was refused. The count stays the same and only the last entry's flag changes.
    EXPECT_TRUE(merge_virtual_store_save(&list, MAX_SAVES - 1, "9.SAV", 5));
    EXPECT_EQ(list.count, MAX_SAVES);
    EXPECT_TRUE(list.in_virtual_store[MAX_SAVES - 1]);
    EXPECT_FALSE(list.in_virtual_store[0]);
    EXPECT_FALSE(listed_in_virtual_store(&list, "extra.SAV"));
    // An entry number the list does not have is no entry of it.
    save_list few{};
    ASSERT_TRUE(append_save_name(&few, "a.SAV", 5));
    // Entry 5 does not exist in a list of one, so the name is treated as new: it is appended as
    // the second entry, and the flag of "a.SAV" stays clear.
    EXPECT_TRUE(merge_virtual_store_save(&few, 5, "b.SAV", 5));
    EXPECT_EQ(names_of(few), (std::vector<std::string>{"a.SAV", "b.SAV"}));
    EXPECT_FALSE(few.in_virtual_store[0]);
}

}   // namespace
