// Saved games on the Windows file system: what the enumeration lists and
// what the edit does, in a game folder of each test's own.
#include "editor/saves.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Gives each test an empty folder of its own and makes it the current directory, so the relative
// ".\\saves\\" paths used here and by the code under test land inside it. The current directory
// belongs to the whole process, so two of these tests cannot share one process at the same time.
class game_folder : public testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        char back[MAX_PATH];
        ASSERT_GT(GetCurrentDirectoryA(sizeof back, back), 0u);
        back_ = back;
        // Tick count and process id only pick a starting number. CreateDirectoryA decides whether
        // a name is free: one that exists moves on to the next number, and any other error ends
        // the test instead of looping forever.
        for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; n++) {
            // GetTempPathA ends its result with a backslash, so the name is appended without one.
            home_ = std::string(temp) + "k3saves." + std::to_string(n);
            if (CreateDirectoryA(home_.c_str(), nullptr)) break;
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        }
        ASSERT_TRUE(SetCurrentDirectoryA(home_.c_str()));
    }

    void TearDown() override
    {
        // Windows does not remove a directory that is a process's current one, so the old
        // directory comes back before the tree is deleted.
        SetCurrentDirectoryA(back_.c_str());
        remove_tree(home_);
    }

    static void remove_tree(const std::string &dir)
    {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                // In a do-while loop, continue jumps to the condition, so FindNextFileA still
                // moves on to the next entry.
                if (name == "." || name == "..") continue;
                std::string path = dir + "\\" + name;
                // DeleteFileA refuses read-only files, and several tests make them, so the
                // attributes are cleared first. The branch below uses the attributes captured by
                // the search, which this call leaves alone.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    remove_tree(path);
                else
                    DeleteFileA(path.c_str());
            } while (FindNextFileA(h, &found));
            // The search handle keeps the directory in use, so it is closed before
            // RemoveDirectoryA.
            FindClose(h);
        }
        RemoveDirectoryA(dir.c_str());
    }

    static void make_folder() { ASSERT_TRUE(CreateDirectoryA("saves", nullptr)); }

    static std::string in_saves(const std::string &name) { return ".\\saves\\" + name; }

    static bytes pattern(long size)
    {
        bytes content(static_cast<size_t>(size));
        // Bytes run 7, 138, 13 and so on, modulo 256. As 131 is odd, any 256 neighbouring bytes
        // all differ, so a shifted or misplaced write shows up in a comparison.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<unsigned char>(i * 131 + 7);
        return content;
    }

    // Returns the content written, for later comparison. CREATE_NEW makes a name that already
    // exists fail, and the attributes go on last, after the data is written and the handle closed.
    static bytes make_save(const std::string &name, long size, DWORD attributes = 0)
    {
        bytes content = pattern(size);
        HANDLE h = CreateFileA(in_saves(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
        DWORD written = 0;
        if (!content.empty()) {
            EXPECT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        }
        CloseHandle(h);
        if (attributes) {
            EXPECT_TRUE(SetFileAttributesA(in_saves(name).c_str(), attributes)) << name;
        }
        return content;
    }

    // An empty result means either an empty file or one that could not be opened.
    static bytes read_save(const std::string &name)
    {
        bytes content;
        HANDLE h = CreateFileA(in_saves(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return content;
        unsigned char buf[65536];
        DWORD got;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) content.insert(content.end(), buf, buf + got);
        CloseHandle(h);
        return content;
    }

    // Works on its own copy, which must hold at least GOLD_OFFSET + 2 bytes. The pair 00 7D, low
    // byte first, is 0x7D00, or 32000.
    static bytes with_gold(bytes content)
    {
        content[GOLD_OFFSET] = 0x00;
        content[GOLD_OFFSET + 1] = 0x7D;
        return content;
    }

    static std::vector<std::string> listed()
    {
        save_list list;
        // The filler is nonzero so that a count or a string terminator that list_saves fails to
        // set is not hidden by memory that happens to be zero.
        std::memset(&list, 0xA5, sizeof list);
        int count = list_saves(&list);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.emplace_back(list.names[i]);
        return names;
    }

    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

    // Builds the path from the prefix and the bare name, without going through list_saves, so
    // tests can also pass names that the list would never offer.
    static patch_result edit_save(const std::string &name)
    {
        save_path path{};
        std::snprintf(path.text, sizeof path.text, "%s%s", SAVE_PATH_PREFIX, name.c_str());
        return patch_gold(&path);
    }

    std::string home_;
    std::string back_;
};

TEST_F(game_folder, no_folder_or_no_save_lists_nothing)
{
    // The first check runs before the saves folder exists, the second with a folder holding only a
    // file of another extension.
    EXPECT_TRUE(listed().empty());
    make_folder();
    make_save("notes.txt", 10);
    EXPECT_TRUE(listed().empty());
}

TEST_F(game_folder, attributes_decide_what_is_listed)
{
    make_folder();
    make_save("plain.SAV", 16);
    make_save("lower.sav", 16);
    make_save("readonly.SAV", 16, FILE_ATTRIBUTE_READONLY);
    make_save("archive.SAV", 16, FILE_ATTRIBUTE_ARCHIVE);
    make_save("hidden.SAV", 16, FILE_ATTRIBUTE_HIDDEN);
    make_save("system.SAV", 16, FILE_ATTRIBUTE_SYSTEM);
    ASSERT_TRUE(CreateDirectoryA(in_saves("folder.SAV").c_str(), nullptr));
    // Sorted because the enumeration order depends on the file system. Hidden and system files and
    // the directory drop out, while read-only, archive and lower-case names stay.
    EXPECT_EQ(sorted(listed()), (std::vector<std::string>{"archive.SAV", "lower.sav", "plain.SAV", "readonly.SAV"}));
}

TEST_F(game_folder, only_names_whose_last_extension_is_sav)
{
    make_folder();
    make_save("Campaign.SAVE", 16);
    make_save("game.SAV.bak", 16);
    make_save("good.SAV", 16);
    make_save(std::string(38, 'n') + ".SAV", 16);   // 42 bytes: too long for the path
    // Each name differs from the extension in one letter, at each of its three positions and in
    // both cases.
    for (const char *name : {"x.BAV", "y.bav", "x.SBV", "y.sbv", "x.SAB", "x.SAX", "y.sab", "y.sax"})
        make_save(name, 16);
    // The wildcard matches "Campaign.SAVE" by its short name (CAMPAI~1.SAV on
    // NTFS; Wine makes up one like CAMP~TTF.SAV): the list must not take it.
    EXPECT_EQ(listed(), (std::vector<std::string>{"good.SAV"}));
}

TEST_F(game_folder, name_the_code_page_cannot_spell_is_passed_over)
{
    make_folder();
    make_save("fine.SAV", 16);
    HANDLE h = CreateFileW(L".\\saves\\\u4E00\u4E8C.SAV", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // These are the simplified Chinese, Japanese and UTF-8 code pages, where the name converts and
    // the expectation below would not apply.
    if (GetACP() == 936 || GetACP() == 932 || GetACP() == 65001)
        GTEST_SKIP() << "this code page can spell the name";
    EXPECT_EQ(listed(), (std::vector<std::string>{"fine.SAV"}));
}

TEST_F(game_folder, ten_of_twelve_in_the_order_found)
{
    make_folder();
    std::vector<std::string> all;
    for (const char *name : {"k.SAV", "B.sav", "j.SAV", "a.SAV", "L.sav", "c.SAV",
                             "i.SAV", "D.SAV", "h.SAV", "e.SAV", "G.SAV", "f.SAV"}) {
        make_save(name, 16);
        all.push_back(name);
    }
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(".\\saves\\*.SAV", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The size is tested first, so the search stops at MAX_SAVES entries. The list must match this
    // raw order, unsorted.
    do found.emplace_back(data.cFileName);
    while (found.size() < MAX_SAVES && FindNextFileA(h, &data));
    FindClose(h);
    EXPECT_EQ(listed(), found);
}

struct edit_case {
    const char *title;
    long size;
    patch_result result;
};

// Test names and failure messages show the case by its title.
void PrintTo(const edit_case &c, std::ostream *os) { *os << c.title; }

// GOLD_OFFSET + 2 is the smallest size that holds both bytes; one less holds only the first. The
// long case exceeds the 65536-byte buffer in read_save, so reading it back takes more than one
// pass.
const edit_case EDIT_CASES[] = {
    {"ends_with_the_gold_field", GOLD_OFFSET + 2, patched},
    {"longer_than_the_gold_field", GOLD_OFFSET + 70000, patched},
    {"one_byte_short", GOLD_OFFSET + 1, not_a_save},
    {"empty", 0, not_a_save},
};

class editing : public game_folder, public testing::WithParamInterface<edit_case> {};

TEST_P(editing, changes_the_two_gold_bytes_and_nothing_else)
{
    const edit_case &c = GetParam();
    make_folder();
    bytes before = make_save("game.SAV", c.size);
    EXPECT_EQ(edit_save("game.SAV"), c.result);
    bytes after = read_save("game.SAV");
    EXPECT_EQ(after, c.result == patched ? with_gold(before) : before);
    if (c.result == patched) {
        // A second edit must succeed again and leave the file as the first one did.
        EXPECT_EQ(edit_save("game.SAV"), patched);
        EXPECT_EQ(read_save("game.SAV"), after);
    }
}

// The title becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, editing, testing::ValuesIn(EDIT_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

TEST_F(game_folder, what_cannot_be_opened_for_writing_is_refused)
{
    make_folder();
    bytes content = make_save("locked.SAV", GOLD_OFFSET + 2, FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CreateDirectoryA(in_saves("folder.SAV").c_str(), nullptr));
    // Covers a read-only file, a missing one, a directory, and reserved device names with and
    // without an extension.
    for (const char *name : {"locked.SAV", "missing.SAV", "folder.SAV", "CON.SAV", "NUL.SAV", "nul"})
        EXPECT_EQ(edit_save(name), open_failed) << name;
    EXPECT_EQ(read_save("locked.SAV"), content);
}

TEST_F(game_folder, open_while_another_program_has_it_open)
{
    make_folder();
    bytes content = make_save("game.SAV", GOLD_OFFSET + 2);
    // This handle has write access, so the edit can only open the file if it shares writing too.
    HANDLE other = CreateFileA(in_saves("game.SAV").c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(edit_save("game.SAV"), patched);
    CloseHandle(other);
    EXPECT_EQ(read_save("game.SAV"), with_gold(content));

    // Share mode 0 denies every other open while the handle lives, so the edit must report
    // open_failed.
    HANDLE exclusive = CreateFileA(in_saves("game.SAV").c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(edit_save("game.SAV"), open_failed);
    CloseHandle(exclusive);
}

TEST_F(game_folder, only_paths_into_the_saves_folder_are_opened)
{
    make_folder();
    bytes content = make_save("game.SAV", GOLD_OFFSET + 2);
    CreateDirectoryA("other", nullptr);
    HANDLE h = CreateFileA("other\\game.SAV", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The outside file is long enough to be patched, so its size cannot be the reason for the
    // refusal.
    bytes outside = pattern(GOLD_OFFSET + 2);
    DWORD written;
    WriteFile(h, outside.data(), static_cast<DWORD>(outside.size()), &written, nullptr);
    CloseHandle(h);
    // Tries to leave the folder with either kind of slash, then to name an alternate data stream
    // of a save that does exist.
    for (const char *name : {"..\\other\\game.SAV", "../other/game.SAV", "game.SAV:stream"})
        EXPECT_EQ(edit_save(name), open_failed) << name;
    EXPECT_EQ(read_save("game.SAV"), content);
}

} // namespace
