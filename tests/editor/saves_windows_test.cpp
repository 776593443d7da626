// Saved games on the Windows file system: what the enumeration lists and
// what the edit does, in a game folder of each test's own.
#include "editor/saves.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "console/windows/windows_fixtures.h"

namespace {

class GameFolder : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enter_temp_folder("k3saves", &home_, &back_));
        game_ = wide(home_);
        // A mirror left by a test killed before its TearDown would be
        // listed with this folder's saves.
        remove_tree(virtual_store_mirror(game_));
    }

    void TearDown() override
    {
        SetCurrentDirectoryA(back_.c_str());
        // Only the mirror of this test's own folder: the folders above it
        // may be another test's at the same time. The mirror goes first,
        // while the folder's name is still this test's alone.
        if (made_store_) remove_tree(virtual_store_mirror(wide(home_)));
        remove_tree(wide(home_));
    }

    // Moves into a game folder of `length` characters inside this test's
    // own, made of as many folders as that takes.
    void enter_game_folder(size_t length, wchar_t letter)
    {
        std::wstring path = wide(home_);
        ASSERT_LT(path.size() + 2, length);
        while (path.size() < length) {
            size_t part = std::min<size_t>(length - path.size() - 1, 60);
            if (length - path.size() - 1 - part == 1) part--;   // room for the next folder's name
            path += L"\\" + std::wstring(part, letter);
            ASSERT_TRUE(CreateDirectoryW(long_form(path).c_str(), nullptr));
        }
        ASSERT_EQ(path.size(), length);
        ASSERT_TRUE(SetCurrentDirectoryW(path.c_str()));
        game_ = path;
    }

    static void make_folder() { ASSERT_TRUE(CreateDirectoryA("saves", nullptr)); }

    static std::string in_saves(const std::string &name) { return ".\\saves\\" + name; }

    static bytes make_save(const std::string &name, long size, DWORD attributes = 0)
    {
        bytes content = save_pattern(size);
        write_new_file(in_saves(name), content);
        if (attributes) {
            EXPECT_TRUE(SetFileAttributesA(in_saves(name).c_str(), attributes)) << name;
        }
        return content;
    }

    static bytes read_save(const std::string &name) { return read_whole_file(in_saves(name)); }

    static bytes with_gold(bytes content)
    {
        content[GOLD_OFFSET] = 0x00;
        content[GOLD_OFFSET + 1] = 0x7D;
        return content;
    }

    static std::vector<std::string> listed()
    {
        save_list list;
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

    static patch_result edit_save(const std::string &name)
    {
        save_path path{};
        std::snprintf(path.text, sizeof path.text, "%s%s", SAVE_PATH_PREFIX, name.c_str());
        return patch_gold(&path);
    }

    static bool make_wide_file(const std::wstring &path, const bytes &content)
    {
        HANDLE h =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        bool ok = content.empty() ||
                  (WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                   written == content.size());
        CloseHandle(h);
        return ok;
    }

    // The saves folder of the game folder's mirror, made folder by folder;
    // TearDown takes away the mirror of this test's own folder.
    void make_store_folder()
    {
        std::wstring saves = virtual_store_mirror(game_) + L"\\saves";
        ASSERT_GT(saves.size(), 6u);
        for (size_t at = saves.find(L'\\', 3); at != std::wstring::npos; at = saves.find(L'\\', at + 1))
            CreateDirectoryW(long_form(saves.substr(0, at)).c_str(), nullptr);
        made_store_ = true;
        ASSERT_TRUE(CreateDirectoryW(long_form(saves).c_str(), nullptr));
    }

    std::wstring store_saves() const { return long_form(virtual_store_mirror(game_) + L"\\saves"); }

    std::wstring in_store(const std::wstring &name) const
    {
        return long_form(virtual_store_mirror(game_) + L"\\saves\\" + name);
    }

    // The Unix path Wine gives a Windows one; empty where there is no Wine.
    static std::string unix_path(const std::wstring &path)
    {
        using unix_name_call = char *(CDECL *)(const wchar_t *);
        auto unix_name = reinterpret_cast<unix_name_call>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        char *name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
        if (name == nullptr) return "";
        std::string text = name;
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    }

    // Under Wine, a Unix shell command run in `folder` (Wine runs Unix
    // programs too); false where there is no Wine or the command failed.
    // Wine gives no handle of a Unix process, so a mark made when the
    // command has succeeded says when it is done.
    bool run_in(const std::wstring &folder_path, const std::string &command) const
    {
        std::string folder = unix_path(folder_path);
        std::string home = unix_path(wide(home_));
        if (folder.empty() || home.empty()) return false;
        std::wstring mark = wide(home_) + L"\\ran";
        DeleteFileW(mark.c_str());
        std::wstring line = L"/bin/sh -c \"cd '" + wide(folder) + L"' && " + wide(command) + L" && touch '" +
                            wide(home) + L"/ran'\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return false;
        if (process.hThread) CloseHandle(process.hThread);
        if (process.hProcess) CloseHandle(process.hProcess);
        for (int waited = 0; waited < 30000; waited += 20) {
            if (exists(mark)) return DeleteFileW(mark.c_str()) != 0;
            Sleep(20);
        }
        return false;
    }

    static bool exists(const std::wstring &path)
    {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::string home_;
    std::wstring game_;   // the game folder, this test's own unless moved
    std::string back_;
    bool made_store_ = false;
};

TEST_F(GameFolder, NoFolderOrNoSaveListsNothing)
{
    EXPECT_TRUE(listed().empty());
    make_folder();
    make_save("notes.txt", 10);
    EXPECT_TRUE(listed().empty());
}

TEST_F(GameFolder, AttributesDecideWhatIsListed)
{
    make_folder();
    make_save("plain.SAV", 16);
    make_save("lower.sav", 16);
    make_save("readonly.SAV", 16, FILE_ATTRIBUTE_READONLY);
    make_save("archive.SAV", 16, FILE_ATTRIBUTE_ARCHIVE);
    make_save("hidden.SAV", 16, FILE_ATTRIBUTE_HIDDEN);
    make_save("system.SAV", 16, FILE_ATTRIBUTE_SYSTEM);
    ASSERT_TRUE(CreateDirectoryA(in_saves("folder.SAV").c_str(), nullptr));
    EXPECT_EQ(sorted(listed()),
              (std::vector<std::string>{"archive.SAV", "lower.sav", "plain.SAV", "readonly.SAV"}));
}

TEST_F(GameFolder, OnlyNamesWhoseLastExtensionIsSav)
{
    make_folder();
    make_save("Campaign.SAVE", 16);
    make_save("game.SAV.bak", 16);
    make_save("good.SAV", 16);
    make_save(std::string(38, 'n') + ".SAV", 16);   // 42 bytes: too long for the path
    for (const char *name : {"x.BAV", "y.bav", "x.SBV", "y.sbv", "x.SAB", "x.SAX", "y.sab", "y.sax"})
        make_save(name, 16);
    // The wildcard matches "Campaign.SAVE" by its short name (CAMPAI~1.SAV on
    // NTFS; Wine makes up one like CAMP~TTF.SAV): the list must not take it.
    EXPECT_EQ(listed(), (std::vector<std::string>{"good.SAV"}));
}

TEST_F(GameFolder, NameTheCodePageCannotSpellIsPassedOver)
{
    make_folder();
    make_save("fine.SAV", 16);
    HANDLE h = CreateFileW(L".\\saves\\\u4E00\u4E8C.SAV", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    if (GetACP() == 936 || GetACP() == 932 || GetACP() == 65001)
        GTEST_SKIP() << "this code page can spell the name";
    EXPECT_EQ(listed(), (std::vector<std::string>{"fine.SAV"}));
}

TEST_F(GameFolder, TenOfTwelveInTheOrderFound)
// clang-format off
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
    do found.emplace_back(data.cFileName);
    while (found.size() < MAX_SAVES && FindNextFileA(h, &data));
    FindClose(h);
    EXPECT_EQ(listed(), found);
}
// clang-format on

struct edit_case {
    const char *title;
    long size;
    patch_result result;
};

// Test names and failure messages show the case by its title.
void PrintTo(const edit_case &c, std::ostream *os) { *os << c.title; }

const edit_case EDIT_CASES[] = {
    {"ends_with_the_gold_field", GOLD_OFFSET + 2, patched},
    {"longer_than_the_gold_field", GOLD_OFFSET + 70000, patched},
    {"one_byte_short", GOLD_OFFSET + 1, not_a_save},
    {"empty", 0, not_a_save},
};

class Editing : public GameFolder, public testing::WithParamInterface<edit_case> {};

TEST_P(Editing, ChangesTheTwoGoldBytesAndNothingElse)
{
    const edit_case &c = GetParam();
    make_folder();
    bytes before = make_save("game.SAV", c.size);
    EXPECT_EQ(edit_save("game.SAV"), c.result);
    bytes after = read_save("game.SAV");
    EXPECT_EQ(after, c.result == patched ? with_gold(before) : before);
    if (c.result == patched) {
        EXPECT_EQ(edit_save("game.SAV"), patched);
        EXPECT_EQ(read_save("game.SAV"), after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Editing, testing::ValuesIn(EDIT_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

TEST_F(GameFolder, WhatCannotBeOpenedForWritingIsRefused)
{
    make_folder();
    bytes content = make_save("locked.SAV", GOLD_OFFSET + 2, FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CreateDirectoryA(in_saves("folder.SAV").c_str(), nullptr));
    for (const char *name : {"locked.SAV", "missing.SAV", "folder.SAV", "CON.SAV", "NUL.SAV", "nul"})
        EXPECT_EQ(edit_save(name), open_failed) << name;
    EXPECT_EQ(read_save("locked.SAV"), content);
}

TEST_F(GameFolder, OpenWhileAnotherProgramHasItOpen)
{
    make_folder();
    bytes content = make_save("game.SAV", GOLD_OFFSET + 2);
    HANDLE other = CreateFileA(in_saves("game.SAV").c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(edit_save("game.SAV"), patched);
    CloseHandle(other);
    EXPECT_EQ(read_save("game.SAV"), with_gold(content));

    HANDLE exclusive =
        CreateFileA(in_saves("game.SAV").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(edit_save("game.SAV"), open_failed);
    CloseHandle(exclusive);
}

TEST_F(GameFolder, OnlyPathsIntoTheSavesFolderAreOpened)
{
    make_folder();
    bytes content = make_save("game.SAV", GOLD_OFFSET + 2);
    CreateDirectoryA("other", nullptr);
    HANDLE h = CreateFileA("other\\game.SAV", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    bytes outside = save_pattern(GOLD_OFFSET + 2);
    DWORD written;
    WriteFile(h, outside.data(), static_cast<DWORD>(outside.size()), &written, nullptr);
    CloseHandle(h);
    for (const char *name : {"..\\other\\game.SAV", "../other/game.SAV", "game.SAV:stream"})
        EXPECT_EQ(edit_save(name), open_failed) << name;
    EXPECT_EQ(read_save("game.SAV"), content);
}

// U+FF21 (fullwidth A) comes back from the ANSI calls as "A" by best fit:
// "A.SAV" would then open a.sav. Only names the code page spells exactly
// are listed, and those are opened by that spelling.
TEST_F(GameFolder, BestFitNamesArePassedOverAndExactOnesEdited)
{
    UINT page = GetACP();
    if (page == 932 || page == 936 || page == 949 || page == 950 || page == CP_UTF8)
        GTEST_SKIP() << "this code page spells a fullwidth A";
    make_folder();
    bytes lower = make_save("a.sav", GOLD_OFFSET + 2);
    ASSERT_TRUE(make_wide_file(L".\\saves\\\uFF21.SAV", save_pattern(GOLD_OFFSET + 2)));
    ASSERT_TRUE(make_wide_file(L".\\saves\\\uFF22\uFF42.SAV", save_pattern(GOLD_OFFSET + 2)));
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.sav"}));
    EXPECT_EQ(read_save("a.sav"), lower);

    // A letter the page holds is listed as the page spells it, and edited.
    if (page != 1252) GTEST_SKIP() << "code page " << page << ": the e with an acute accent is not 0xE9 here";
    bytes accented = make_save("caf\xe9.SAV", GOLD_OFFSET + 2);
    std::vector<std::string> names = listed();
    ASSERT_EQ(sorted(names), (std::vector<std::string>{"a.sav", "caf\xe9.SAV"}));
    EXPECT_EQ(edit_save("caf\xe9.SAV"), patched);
    EXPECT_EQ(read_save("caf\xe9.SAV"), with_gold(accented));
    EXPECT_EQ(read_whole_file(L".\\saves\\\uFF21.SAV"), save_pattern(GOLD_OFFSET + 2));
}

// A game under Program Files writes its saves to the VirtualStore and reads
// them from there: the list holds both folders' saves, a name in both once,
// and the edit goes to the copy the game reads.
TEST_F(GameFolder, VirtualStoreSavesAreListedAndEditedInPlace)
{
    make_folder();
    ASSERT_NO_FATAL_FAILURE(make_store_folder());
    bytes own_only = make_save("own.SAV", GOLD_OFFSET + 2);
    bytes own_copy = make_save("Both.SAV", GOLD_OFFSET + 2);
    bytes stale = make_save("hidden.SAV", GOLD_OFFSET + 2);
    bytes store_copy(GOLD_OFFSET + 10, 0x5A);
    bytes store_only(GOLD_OFFSET + 20, 0x33);
    ASSERT_TRUE(make_wide_file(in_store(L"BOTH.SAV"), store_copy));
    ASSERT_TRUE(make_wide_file(in_store(L"store.sav"), store_only));
    // The same rules there: hidden, folders, longer extensions, best fit.
    ASSERT_TRUE(make_wide_file(in_store(L"hidden.SAV"), store_only));
    ASSERT_TRUE(SetFileAttributesW(in_store(L"hidden.SAV").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(CreateDirectoryW(in_store(L"folder.SAV").c_str(), nullptr));
    ASSERT_TRUE(make_wide_file(in_store(L"Campaign.SAVE"), store_only));
    ASSERT_TRUE(make_wide_file(in_store(L"\uFF21.SAV"), store_only));

    save_list list;
    std::memset(&list, 0xA5, sizeof list);
    ASSERT_EQ(list_saves(&list), 4);
    std::vector<std::string> own;
    for (int i = 0; i < 3; ++i) own.emplace_back(list.names[i]);
    EXPECT_EQ(sorted(own), (std::vector<std::string>{"Both.SAV", "hidden.SAV", "own.SAV"}));
    EXPECT_STREQ(list.names[3], "store.sav");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.in_virtual_store[i], std::string(list.names[i]) == "Both.SAV" || i == 3)
            << list.names[i];

    for (int i = 0; i < 4; ++i) {
        save_path path = make_save_path(&list, i);
        EXPECT_EQ(std::string(path.text), std::string(".\\saves\\") + list.names[i]);
        EXPECT_EQ(patch_gold(&path), patched) << list.names[i];
    }
    EXPECT_EQ(read_whole_file(in_store(L"BOTH.SAV")), with_gold(store_copy));
    EXPECT_EQ(read_whole_file(in_store(L"store.sav")), with_gold(store_only));
    EXPECT_EQ(read_save("Both.SAV"), own_copy) << "the copy the game no longer reads";
    EXPECT_EQ(read_save("own.SAV"), with_gold(own_only));
    EXPECT_EQ(read_save("hidden.SAV"), with_gold(stale)) << "hidden there, so this one is the game's";
    EXPECT_EQ(read_whole_file(in_store(L"hidden.SAV")), store_only);
    EXPECT_EQ(read_whole_file(in_store(L"Campaign.SAVE")), store_only);
}

TEST_F(GameFolder, VirtualStoreCopiesOfAFullListStillTakeItsPlace)
{
    make_folder();
    ASSERT_NO_FATAL_FAILURE(make_store_folder());
    for (int i = 0; i < MAX_SAVES; ++i) make_save(std::to_string(i) + ".SAV", GOLD_OFFSET + 2);
    ASSERT_TRUE(make_wide_file(in_store(L"extra.SAV"), save_pattern(GOLD_OFFSET + 2)));
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), static_cast<size_t>(MAX_SAVES));
    std::wstring last = wide(names.back());
    ASSERT_TRUE(make_wide_file(in_store(last), bytes(GOLD_OFFSET + 2, 0x11)));

    save_list list;
    ASSERT_EQ(list_saves(&list), MAX_SAVES);
    EXPECT_EQ(std::vector<std::string>(list.names, list.names + MAX_SAVES), names)
        << "extra.SAV finds no room";
    EXPECT_TRUE(list.in_virtual_store[MAX_SAVES - 1]);
    save_path path = make_save_path(&list, MAX_SAVES - 1);
    EXPECT_EQ(patch_gold(&path), patched);
    EXPECT_EQ(read_whole_file(in_store(last)), with_gold(bytes(GOLD_OFFSET + 2, 0x11)));
    EXPECT_EQ(read_save(names.back()), save_pattern(GOLD_OFFSET + 2));
}

// A game installed without a saves folder has had it made only in the
// VirtualStore, by its first save.
TEST_F(GameFolder, VirtualStoreSavesAloneAreListedAndEdited)
{
    ASSERT_NO_FATAL_FAILURE(make_store_folder());
    bytes content(GOLD_OFFSET + 2, 0x42);
    ASSERT_TRUE(make_wide_file(in_store(L"first.SAV"), content));
    save_list list;
    ASSERT_EQ(list_saves(&list), 1);
    EXPECT_STREQ(list.names[0], "first.SAV");
    save_path path = make_save_path(&list, 0);
    EXPECT_STREQ(path.text, ".\\saves\\first.SAV");
    EXPECT_EQ(patch_gold(&path), patched);
    EXPECT_EQ(read_whole_file(in_store(L"first.SAV")), with_gold(content));
}

TEST_F(GameFolder, WithoutAVirtualStoreMirrorTheFolderIsAll)
{
    make_folder();
    bytes content = make_save("game.SAV", GOLD_OFFSET + 2);
    save_list list;
    ASSERT_EQ(list_saves(&list), 1);
    EXPECT_FALSE(list.in_virtual_store[0]);
    save_path path = make_save_path(&list, 0);
    EXPECT_EQ(patch_gold(&path), patched);
    EXPECT_EQ(read_save("game.SAV"), with_gold(content));
}

// A disk file named like a device is a saved game like any other: the
// long form of its path reaches the file, never the device.
TEST_F(GameFolder, SavesNamedLikeDevicesAreListedAndEditedAsFiles)
{
    make_folder();
    const wchar_t *NAMES[] = {L"NUL.SAV", L"CON.SAV", L"AUX.SAV"};
    std::vector<bytes> contents;
    for (const wchar_t *name : NAMES) {
        contents.push_back(save_pattern(GOLD_OFFSET + 2 + static_cast<long>(contents.size())));
        ASSERT_TRUE(make_wide_file(long_form(game_ + L"\\saves\\" + name), contents.back()));
    }
    EXPECT_EQ(sorted(listed()), (std::vector<std::string>{"AUX.SAV", "CON.SAV", "NUL.SAV"}));
    for (size_t i = 0; i < contents.size(); ++i) {
        std::wstring file = long_form(game_ + L"\\saves\\" + NAMES[i]);
        char name[NAME_SLOT];
        std::snprintf(name, sizeof name, "%ls", NAMES[i]);
        EXPECT_EQ(edit_save(name), patched) << name;
        EXPECT_EQ(read_whole_file(file), with_gold(contents[i])) << name;
    }
}

// Links are made with Wine's Unix tools, which Wine shows as the files
// they lead to (no reparse point): only where the open file lies tells.
// A link to another save in the folder is that save.
TEST_F(GameFolder, LinksLeadingOutOfTheSavesFolderAreNeitherListedNorEdited)
{
    make_folder();
    ASSERT_NO_FATAL_FAILURE(make_store_folder());
    bytes inside = make_save("A.SAV", GOLD_OFFSET + 2);
    bytes swapped = make_save("S.SAV", GOLD_OFFSET + 2);
    bytes outside(GOLD_OFFSET + 2, 0x77);
    ASSERT_TRUE(make_wide_file(L"outside.bin", outside));
    // A sibling folder whose name begins as the saves folder's does.
    ASSERT_TRUE(CreateDirectoryA("saves2", nullptr));
    ASSERT_TRUE(make_wide_file(L"saves2\\x.SAV", outside));
    if (unix_path(L"C:\\").empty()) GTEST_SKIP() << "links are made here with Wine's Unix tools";
    ASSERT_TRUE(run_in(L"saves", "ln -s ../outside.bin B.SAV && ln -s $(dirname $PWD)/outside.bin C.SAV && "
                                 "ln -s A.SAV D.SAV && ln -s ../saves2/x.SAV E.SAV"));
    ASSERT_TRUE(run_in(store_saves(), "ln -s " + unix_path(L"outside.bin") + " V.SAV"));
    ASSERT_TRUE(exists(L"saves\\B.SAV") && exists(L"saves\\C.SAV") && exists(L"saves\\D.SAV"));

    save_list list;
    ASSERT_EQ(list_saves(&list), 3);
    std::vector<std::string> names(list.names, list.names + 3);
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"A.SAV", "D.SAV", "S.SAV"}));
    // A listed save swapped for a link after the listing.
    ASSERT_TRUE(DeleteFileW(L"saves\\S.SAV"));
    ASSERT_TRUE(run_in(L"saves", "ln -s ../outside.bin S.SAV"));
    for (int i = 0; i < 3; ++i) {
        if (names[i] != "S.SAV") continue;
        save_path path = make_save_path(&list, i);
        EXPECT_EQ(patch_gold(&path), open_failed) << "the link put in its place";
    }
    for (const char *name : {"B.SAV", "C.SAV", "E.SAV"}) EXPECT_EQ(edit_save(name), open_failed) << name;
    EXPECT_EQ(read_whole_file(L"outside.bin"), outside);
    EXPECT_EQ(read_whole_file(L"saves2\\x.SAV"), outside);
    EXPECT_EQ(edit_save("D.SAV"), patched);
    EXPECT_EQ(read_save("A.SAV"), with_gold(inside));
    // Windows cannot remove a link that leads nowhere.
    EXPECT_TRUE(run_in(L"saves", "rm -f B.SAV C.SAV D.SAV E.SAV S.SAV"));
    EXPECT_TRUE(run_in(store_saves(), "rm -f V.SAV"));
}

// The VirtualStore's path is longer than the game folder's by the local
// application data folder and "\VirtualStore": at 256 characters and more
// it is past MAX_PATH, and at 250 its saves are.
TEST_F(GameFolder, VirtualStoreCopiesAtAnyPathLengthAreTheOnesEdited)
{
    wchar_t local[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
    const size_t ABOVE_GAME =
        std::wcslen(local) + std::wcslen(L"\\VirtualStore") - 2 + std::wcslen(L"\\saves");
    for (size_t store_length : {250u, 256u, 262u}) {
        SCOPED_TRACE("a VirtualStore saves folder of " + std::to_string(store_length) + " characters");
        ASSERT_NO_FATAL_FAILURE(
            enter_game_folder(store_length - ABOVE_GAME, static_cast<wchar_t>(L'a' + store_length % 26)));
        make_folder();
        ASSERT_NO_FATAL_FAILURE(make_store_folder());
        ASSERT_EQ(virtual_store_mirror(game_).size() + 6, store_length);
        bytes own = make_save("Slot.SAV", GOLD_OFFSET + 2);
        bytes store(GOLD_OFFSET + 2, 0x5A);
        ASSERT_TRUE(make_wide_file(in_store(L"Slot.SAV"), store));
        save_list list;
        ASSERT_EQ(list_saves(&list), 1);
        EXPECT_TRUE(list.in_virtual_store[0]);
        save_path path = make_save_path(&list, 0);
        EXPECT_EQ(patch_gold(&path), patched);
        EXPECT_EQ(read_whole_file(in_store(L"Slot.SAV")), with_gold(store));
        EXPECT_EQ(read_save("Slot.SAV"), own) << "the copy the game does not read";
    }
}

// Wine passes a Unix name on as it is, with a real '?' or '*': Windows
// can open no such name.
TEST_F(GameFolder, ANameWindowsDoesNotAllowIsPassedOver)
{
    make_folder();
    make_save("fine.SAV", 16);
    if (unix_path(L"C:\\").empty()) GTEST_SKIP() << "such names are made here with Wine's Unix tools";
    ASSERT_TRUE(run_in(L"saves", "touch 'a?b.SAV' 'c*d.SAV' 'e<f.SAV' 'g|h.SAV'"));
    int found_names = 0;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(L"saves\\*.SAV", &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do found_names++;
    while (FindNextFileW(h, &found));
    FindClose(h);
    ASSERT_EQ(found_names, 5);
    EXPECT_EQ(listed(), (std::vector<std::string>{"fine.SAV"}));
    // Windows cannot remove them either.
    EXPECT_TRUE(run_in(L"saves", "rm -f 'a?b.SAV' 'c*d.SAV' 'e<f.SAV' 'g|h.SAV'"));
}

// With the list full of the game folder's saves, each VirtualStore copy of
// one of them still takes its place, wherever the enumeration yields it
// among names that find no room.
TEST_F(GameFolder, VirtualStoreCopiesOfTwoOfTenListedSavesAreEdited)
{
    make_folder();
    ASSERT_NO_FATAL_FAILURE(make_store_folder());
    for (int i = 0; i < MAX_SAVES; ++i) make_save("own" + std::to_string(i) + ".SAV", GOLD_OFFSET + 2);
    std::vector<std::string> names = listed();
    ASSERT_EQ(names.size(), static_cast<size_t>(MAX_SAVES));
    const std::string copies[2] = {names[0], names[MAX_SAVES - 1]};
    for (const std::string &name : copies)
        ASSERT_TRUE(make_wide_file(in_store(wide(name)), bytes(GOLD_OFFSET + 2, 0x11)));
    // Names of its own until the enumeration yields a copy after one of them.
    bool copy_after_other = false;
    WIN32_FIND_DATAW found_data;
    for (int extra = 0; extra < 40 && !copy_after_other; ++extra) {
        ASSERT_TRUE(make_wide_file(in_store(L"extra" + std::to_wstring(extra) + L".SAV"), bytes(16, 0)));
        if (extra < 2) continue;
        bool other_seen = false;
        HANDLE h = FindFirstFileW((store_saves() + L"\\*.SAV").c_str(), &found_data);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        do {
            std::wstring name = found_data.cFileName;
            bool copy = name == wide(copies[0]) || name == wide(copies[1]);
            if (copy && other_seen) copy_after_other = true;
            if (!copy) other_seen = true;
        } while (FindNextFileW(h, &found_data));
        FindClose(h);
    }
    ASSERT_TRUE(copy_after_other) << "the enumeration always yields the copies first";

    save_list list;
    ASSERT_EQ(list_saves(&list), MAX_SAVES);
    EXPECT_EQ(std::vector<std::string>(list.names, list.names + MAX_SAVES), names)
        << "the others find no room";
    for (const std::string &name : copies) {
        SCOPED_TRACE(name);
        int entry = static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
        EXPECT_TRUE(list.in_virtual_store[entry]);
        save_path path = make_save_path(&list, entry);
        EXPECT_EQ(patch_gold(&path), patched);
        EXPECT_EQ(read_whole_file(in_store(wide(name))), with_gold(bytes(GOLD_OFFSET + 2, 0x11)));
        EXPECT_EQ(read_save(name), save_pattern(GOLD_OFFSET + 2));
    }
}

}   // namespace
