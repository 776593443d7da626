// Saved games: listing ./saves/ and the gold edit, on real files in a
// throwaway game folder.
#include "editor/saves.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Serves as both user and group number for the test that gives up root.
constexpr uid_t NOBODY = 65534;
// Where the game keeps the gold, spelled out here so that a wrong constant
// in the program cannot agree with itself.
constexpr long GOLD_AT = 210138;
using bytes = std::vector<unsigned char>;

// Runs `body` in a forked child and gives its exit code; a child that
// hangs is killed by the alarm and gives -1.
int run_in_child(const std::function<int()> &body, unsigned seconds = 10)
{
    // Buffered output is copied into the child by the fork, and would come out twice if the child
    // flushed its copy.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        // Leaves without running destructors or exit handlers, so the child never reaches the
        // fixture's clean-up of the folder that the parent is still using. A failed expectation in
        // the child would not reach the parent, which is why the bodies report through their
        // return value. Only its low 8 bits survive.
        _exit(body());
    }
    int status = 0;
    // A child ended by a signal, the alarm's included, has not exited in the sense of WIFEXITED,
    // so it gives -1 just as a failed fork or wait does. No exit code can be mistaken for it,
    // since those run from 0 to 255.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

save_path path_of(const std::string &text)
{
    // A text too long for the array is cut and still terminated. Unlike make_save_path this checks
    // nothing, so tests can build paths that the program itself would not.
    save_path path{};
    std::snprintf(path.text, sizeof path.text, "%s", text.c_str());
    return path;
}

// Names a save without going through a listing, which lets a test ask for files that are missing
// or would not be listed.
save_path save_path_of(const std::string &name) { return path_of(SAVE_PATH_PREFIX + name); }

// A game folder of its own for every test, entered for the test's length.
class GameFolder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::error_code ec;
        // mkdtemp replaces the six X's in the buffer it is given, so the template is a string of
        // its own and holds the real folder name afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "k3saves.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
        home_ = tmpl;
        // An open descriptor leads back to the starting folder without needing its path. It is
        // taken before the chdir, which would otherwise lose the place to return to.
        back_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(back_, 0);
        // The code under test finds the saves folder relative to the current folder. That is a
        // setting of the whole process, so these tests cannot run side by side on threads of one
        // process.
        ASSERT_EQ(chdir(home_.c_str()), 0);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp has failed half-way. A descriptor still at -1 means the
        // folder was never left, so there is nothing to go back to.
        if (back_ >= 0) {
            EXPECT_EQ(fchdir(back_), 0);
            close(back_);
        }
        std::error_code ec;
        // Comes after the return to the old folder, so the process is not left standing in a
        // deleted one. Links are removed as links and not followed, so the targets of links to
        // /etc/passwd or /dev/zero are not touched.
        std::filesystem::remove_all(home_, ec);
    }

    static void make_folder() { ASSERT_EQ(mkdir(SAVES_FOLDER, 0755), 0); }

    // The real path on disk, with a slash. The save_path texts spell the same file with
    // backslashes, and turning one into the other is part of what is tested.
    static std::string in_saves(const std::string &name) { return std::string(SAVES_FOLDER) + "/" + name; }

    // A recognisable pattern, so any stray write shows up; gold is not 32000.
    static bytes pattern(long size)
    {
        bytes content(static_cast<size_t>(size));
        // The factor is odd, so each run of 256 bytes holds every byte value once. At offset
        // 210138 this gives 0x95 and then 0x18, which differ from the bytes 0x00 and 0x7D that the
        // edit writes, so an edit that did nothing is noticed.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 131 + 7);
        return content;
    }

    static void write_file(const std::string &path, const bytes &content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    // Returns what was written, so that a test can later compare the file with it. The folder must
    // exist already.
    static bytes make_save(const std::string &name, long size)
    {
        bytes content = pattern(size);
        write_file(in_saves(name), content);
        return content;
    }

    static bytes read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as empty, so a caller that needs to tell the two
        // apart has to compare the size or the content.
        return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bytes read_save(const std::string &name) { return read_file(in_saves(name)); }

    // 32000 is 0x7D00, stored low byte first: 0x00 at 210138 and 0x7D at 210139. Works on its own
    // copy, so the caller's bytes stay as they were. The content must be at least 210140 bytes
    // long.
    static bytes with_gold(bytes content)
    {
        content[GOLD_AT] = 0x00;
        content[GOLD_AT + 1] = 0x7D;
        return content;
    }

    std::string home_;
    int back_ = -1;
};

// ---- listing -------------------------------------------------------------

enum entry_kind {
    regular,
    directory,
    fifo,
    unix_socket,
    link_to_file,
    link_inside,
    link_absolute,
    link_to_folder,
    dangling_link,
};

// The kind defaults to a regular file, so the tables can give just a name for an ordinary save.
struct entry {
    std::string name;
    entry_kind kind = regular;
};

struct listing_case {
    const char *title;
    bool has_folder;
    std::vector<entry> entries;   // created in this order
    std::vector<std::string> expected;
};

std::string long_name(size_t length) { return std::string(length - 4, 'n') + ".SAV"; }

std::vector<entry> many_saves()
{
    // Created in a scrambled order, so no directory order gives the answer.
    std::vector<entry> entries;
    for (int i = 0; i < 100; ++i) {
        char name[16];
        // 37 and 100 have no common factor, so the hundred numbers each turn up once: 0, 37, 74,
        // 11 and so on. The names are 11 characters and fit the buffer with their terminator.
        std::snprintf(name, sizeof name, "save%03d.SAV", (i * 37) % 100);
        entries.push_back({name});
    }
    return entries;
}

// clang-format off
const listing_case LISTING_CASES[] = {
    {"no_folder", false, {}, {}},
    {"empty_folder", true, {}, {}},
    {"extension_in_any_case_and_only_the_last",
     true,
     {{"A.SAV"}, {"b.sav"}, {"c.SaV"}, {"x.SAVE"}, {"x.sav.bak"}, {"sav"}, {"SAV"}, {"xSAV"}, {"d.SAV.sav"}},
     {"A.SAV", "b.sav", "c.SaV", "d.SAV.sav"}},
    {"one_letter_of_the_extension_changed",
     true,
     {{"x.BAV"}, {"x.bav"}, {"x.SBV"}, {"x.sbv"}, {"x.SAB"}, {"x.SAX"}, {"x.sab"}, {"x.sax"}, {"ok.SAV"}},
     {"ok.SAV"}},
    {"hidden_names_passed_over", true, {{".hidden.SAV"}, {".SAV"}, {"shown.SAV"}}, {"shown.SAV"}},
    {"only_regular_files",
     true,
     {{"dir.SAV", directory}, {"pipe.SAV", fifo}, {"sock.SAV", unix_socket}, {"file.SAV"}},
     {"file.SAV"}},
    {"links_followed_only_inside_the_folder",
     true,
     {{"good.SAV", link_inside}, {"outside.SAV", link_to_file}, {"absolute.SAV", link_absolute},
      {"dangling.SAV", dangling_link}, {"folder.SAV", link_to_folder}},
     {"good.SAV"}},
    {"first_ten_of_twelve_in_sorted_order",
     true,
     {{"k.SAV"}, {"B.sav"}, {"j.SAV"}, {"a.SAV"}, {"L.sav"}, {"c.SAV"},
      {"i.SAV"}, {"D.SAV"}, {"h.SAV"}, {"e.SAV"}, {"G.SAV"}, {"f.SAV"}},
     {"a.SAV", "B.sav", "c.SAV", "D.SAV", "e.SAV", "f.SAV", "G.SAV", "h.SAV", "i.SAV", "j.SAV"}},
    {"first_ten_of_a_hundred",
     true,
     many_saves(),
     {"save000.SAV", "save001.SAV", "save002.SAV", "save003.SAV", "save004.SAV",
      "save005.SAV", "save006.SAV", "save007.SAV", "save008.SAV", "save009.SAV"}},
    {"names_that_fit_the_path",
     true,
     {{long_name(42)}, {long_name(41)}, {long_name(60)}, {long_name(255)}},
     {long_name(41)}},
    {"case_insensitive_with_byte_order_ties",
     true,
     // Two groups of four equal names: no directory order is likely to give
     // the byte order within both by chance.
     {{"x.sav"}, {"aB.SAV"}, {"X.SAV"}, {"ab.SAV"}, {"x.SAV"}, {"AB.SAV"}, {"X.sav"}, {"Ab.SAV"}},
     {"AB.SAV", "Ab.SAV", "aB.SAV", "ab.SAV", "X.SAV", "X.sav", "x.SAV", "x.sav"}},
    {"names_with_control_bytes_passed_over",
     true,
     {{"bs\b.SAV"}, {"cr\r.SAV"}, {"lf\n.SAV"}, {"\x01.SAV"}, {"esc\033.SAV"},
      {"tab\t.SAV"}, {"del\x7f.SAV"}, {"mine.SAV"}, {"caf\xc3\xa9.SAV"}},
     {"caf\xc3\xa9.SAV", "mine.SAV"}},
    {"letters_fold_to_upper_case",
     true,
     {{"_a.SAV"}, {"z.SAV"}, {"[.SAV"}, {"Y.SAV"}},
     {"Y.SAV", "z.SAV", "[.SAV", "_a.SAV"}},
};
// clang-format on

void PrintTo(const listing_case &c, std::ostream *os) { *os << c.title; }

class Listing : public GameFolder, public ::testing::WithParamInterface<listing_case> {
  protected:
    static void create(const entry &e)
    {
        std::string path = in_saves(e.name);
        switch (e.kind) {
        // Sixteen bytes is far too short to hold the gold. Such files are still expected in the
        // list, so the listing goes by name and kind and leaves the size to the edit.
        case regular: make_save(e.name, 16); break;
        case directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
        case fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        case unix_socket: {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(s, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            // Binding is what creates the entry in the folder. It stays there after the socket is
            // closed, so the listing still meets it.
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            close(s);
            break;
        }
        case link_to_file:
            write_file("outside.dat", pattern(16));
            // A link's target is read from the folder the link is in, so ".." here means the game
            // folder, where the file has just been written.
            ASSERT_EQ(symlink("../outside.dat", path.c_str()), 0);
            break;
        case link_inside:
            // Has no save extension, so it is not listed itself and the link is the only entry
            // expected.
            write_file(in_saves("real.dat"), pattern(16));
            ASSERT_EQ(symlink("real.dat", path.c_str()), 0);
            break;
        // The target is an existing regular file, so the link has to be passed over for where it
        // leads and not because it is broken.
        case link_absolute: ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); break;
        case link_to_folder: ASSERT_EQ(symlink(".", path.c_str()), 0); break;
        case dangling_link: ASSERT_EQ(symlink("missing.SAV", path.c_str()), 0); break;
        }
    }
};

TEST_P(Listing, ListsTheFirstTenRegularSavesInOrder)
{
    const listing_case &c = GetParam();
    if (c.has_folder) make_folder();
    // A failed assertion inside create only leaves create. The wrapper ends the test too, so the
    // listing is not judged on a half-made folder.
    for (const entry &e : c.entries) ASSERT_NO_FATAL_FAILURE(create(e));

    save_list list;
    std::memset(&list, 0xA5, sizeof list);   // leftovers of an earlier use
    int count = list_saves(&list);

    std::vector<std::string> names;
    // The second bound matters when the count was not reset: the filler would then be taken as a
    // count, and the loop must not run past the array because of it.
    for (int i = 0; i < list.count && i < MAX_SAVES; ++i)
        names.emplace_back(list.names[i], strnlen(list.names[i], NAME_SLOT));
    EXPECT_EQ(count, list.count);
    EXPECT_EQ(names, c.expected);
    for (int i = 0; i < MAX_SAVES; ++i) {
        size_t used = i < list.count ? std::strlen(list.names[i]) : 0;
        for (size_t b = used; b < NAME_SLOT; ++b)
            ASSERT_EQ(list.names[i][b], 0) << "slot " << i << " byte " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Listing, ::testing::ValuesIn(LISTING_CASES),
                         [](const auto &c) { return std::string(c.param.title); });

// The name's length is all that counts, whatever the bytes after it: a
// name is taken as given, not up to a NUL it may not have.
struct name_case {
    const char *title;
    const char *bytes;
    size_t length;
    bool listable;
};

// The length cuts the text before any rule is applied: "GAME.SAV.BAK" with 8 is "GAME.SAV" and
// listable, while "GAME.SAV" with 7 is "GAME.SA" and is not.
const name_case NAME_CASES[] = {
    {"whole_name", "GAME.SAV", 8, true},
    {"save_inside_a_longer_name", "GAME.SAV.BAK", 8, true},
    {"dot_after_the_length_is_not_looked_at", "GAME.SAV.", 8, true},
    {"extension_cut_by_the_length", "GAME.SAV", 7, false},
    {"extension_only_after_the_length", "GAME.SAV", 4, false},
    {"bare_extension_is_hidden", ".SAV", 4, false},
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.title; }

class NameRules : public ::testing::TestWithParam<name_case> {};

TEST_P(NameRules, OnlyTheGivenLengthDecides)
{
    const name_case &c = GetParam();
    EXPECT_EQ(listable_name(c.bytes, c.length), c.listable) << "followed by its other bytes";
    // An exact copy with no NUL after it: a read past it is a sanitizer report.
    std::vector<char> name(c.bytes, c.bytes + c.length);
    EXPECT_EQ(listable_name(name.data(), name.size()), c.listable) << "alone";
}

INSTANTIATE_TEST_SUITE_P(Cases, NameRules, ::testing::ValuesIn(NAME_CASES),
                         [](const auto &c) { return std::string(c.param.title); });

// ---- save paths ----------------------------------------------------------

TEST_F(GameFolder, SavePathIsThePrefixAndTheListedName)
{
    make_folder();
    make_save("b.sav", 16);
    make_save(long_name(41), 16);
    save_list list;
    // Asserted, since the checks below depend on the order: "b.sav" sorts before the name made of
    // n's, so they are entries 0 and 1.
    ASSERT_EQ(list_saves(&list), 2);

    EXPECT_STREQ(make_save_path(&list, 0).text, ".\\saves\\b.sav");
    EXPECT_STREQ(make_save_path(&list, 1).text, (".\\saves\\" + long_name(41)).c_str());
    for (int n : {-1, 2, MAX_SAVES, 1000}) EXPECT_STREQ(make_save_path(&list, n).text, ".\\saves\\") << n;
}

TEST_F(GameFolder, SavePathIsRebuiltTheSameAfterAFailedEdit)
{
    make_folder();
    make_save("short.SAV", 10);
    make_save("zz.SAV", GOLD_AT + 2);
    save_list list;
    ASSERT_EQ(list_saves(&list), 2);

    save_path first = make_save_path(&list, 0);
    // The first save has 10 bytes and is refused. Neither this edit nor the successful one after
    // it may disturb the list, from which the first path is then built again.
    ASSERT_EQ(patch_gold(&first), not_a_save);
    save_path other = make_save_path(&list, 1);
    ASSERT_EQ(patch_gold(&other), patched);
    EXPECT_STREQ(make_save_path(&list, 0).text, ".\\saves\\short.SAV");
}

TEST_F(GameFolder, SavePathNeverHoldsACutDownName)
{
    // A cut name could be another file's; a bare prefix gets the edit refused.
    save_list list{};
    list.count = 2;
    std::memset(list.names[0], 'x', NAME_SLOT);   // no terminator at all
    std::string too_long = long_name(42);
    // One byte longer than the longest name that fits, 41. The extra byte copied is the
    // terminator, so this entry fails on its length alone, while the one before it fails for want
    // of a terminator.
    std::memcpy(list.names[1], too_long.c_str(), too_long.size() + 1);
    for (int n : {0, 1}) {
        save_path path = make_save_path(&list, n);
        EXPECT_STREQ(path.text, ".\\saves\\") << n;
        EXPECT_EQ(patch_gold(&path), open_failed);
    }
}

// ---- the edit ------------------------------------------------------------

struct edit_case {
    const char *title;
    long size;
    bool gold_already_set;
    patch_result expected;
};

// The smallest file accepted is 210140 bytes, which ends right after the second gold byte. At
// 210139 only the low byte is there, and the file must be refused without that byte being written.
const edit_case EDIT_CASES[] = {
    {"ends_with_the_gold_field", GOLD_AT + 2, false, patched},
    {"one_byte_short", GOLD_AT + 1, false, not_a_save},
    {"ends_where_gold_starts", GOLD_AT, false, not_a_save},
    {"empty", 0, false, not_a_save},
    {"longer_than_the_gold_field", GOLD_AT + 70000, false, patched},
    {"gold_already_32000", GOLD_AT + 2, true, patched},
};

void PrintTo(const edit_case &c, std::ostream *os) { *os << c.title; }

class Edit : public GameFolder, public ::testing::WithParamInterface<edit_case> {};

TEST_P(Edit, ChangesTheTwoGoldBytesAndNothingElse)
{
    const edit_case &c = GetParam();
    make_folder();
    bytes before = pattern(c.size);
    if (c.gold_already_set) before = with_gold(before);
    write_file(in_saves("game.SAV"), before);

    save_path path = save_path_of("game.SAV");
    EXPECT_EQ(patch_gold(&path), c.expected);
    bytes after = read_save("game.SAV");
    // The edit may neither lengthen nor shorten the file. Asserted, because the lines below index
    // into the content at the gold offset.
    ASSERT_EQ(after.size(), before.size());
    if (c.expected == patched) {
        EXPECT_EQ(after[GOLD_AT], 0x00);
        EXPECT_EQ(after[GOLD_AT + 1], 0x7D);
        EXPECT_TRUE(after == with_gold(before));
    } else {
        // A refusal must leave the file byte for byte as it was, with no part of the gold written.
        EXPECT_TRUE(after == before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Edit, ::testing::ValuesIn(EDIT_CASES),
                         [](const auto &c) { return std::string(c.param.title); });

TEST_F(GameFolder, EditingTwiceIsEditingOnce)
{
    make_folder();
    bytes before = make_save("game.SAV", GOLD_AT + 300);
    save_path path = save_path_of("game.SAV");
    EXPECT_EQ(patch_gold(&path), patched);
    // The gold is set to a fixed value and not added to, so the second edit succeeds and changes
    // nothing more.
    EXPECT_EQ(patch_gold(&path), patched);
    EXPECT_TRUE(read_save("game.SAV") == with_gold(before));
}

TEST_F(GameFolder, ListedNameWithABackslashIsEdited)
{
    // A backslash is an ordinary name byte here; only the prefix is removed.
    make_folder();
    bytes before = make_save("old\\game.SAV", GOLD_AT + 2);
    save_list list;
    ASSERT_EQ(list_saves(&list), 1);
    save_path path = make_save_path(&list, 0);
    EXPECT_STREQ(path.text, ".\\saves\\old\\game.SAV");
    EXPECT_EQ(patch_gold(&path), patched);
    EXPECT_TRUE(read_save("old\\game.SAV") == with_gold(before));
}

TEST_F(GameFolder, WhatCannotBeOpenedForWritingIsRefused)
{
    make_folder();
    bytes read_only = make_save("locked.SAV", GOLD_AT + 2);
    ASSERT_EQ(chmod(in_saves("locked.SAV").c_str(), 0444), 0);   // root could still write it
    ASSERT_EQ(mkdir(in_saves("folder.SAV").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/zero", in_saves("device.SAV").c_str()), 0);

    for (const char *name : {"locked.SAV", "missing.SAV", "folder.SAV", "device.SAV"}) {
        save_path path = save_path_of(name);
        EXPECT_EQ(patch_gold(&path), open_failed) << name;
    }
    EXPECT_TRUE(read_save("locked.SAV") == read_only);
    EXPECT_NE(access(in_saves("missing.SAV").c_str(), F_OK), 0) << "the edit must not create files";
}

TEST_F(GameFolder, FifoInPlaceOfTheSaveIsRefusedWithoutHanging)
{
    make_folder();
    ASSERT_EQ(mkfifo(in_saves("game.SAV").c_str(), 0644), 0);
    // Opening a FIFO for writing can block until a reader turns up, and here none does. In a child
    // such a hang ends with the alarm and gives -1, not a test run that never finishes.
    int result = run_in_child([] {
        save_path path = save_path_of("game.SAV");
        return static_cast<int>(patch_gold(&path));
    });
    EXPECT_EQ(result, open_failed);
}

TEST_F(GameFolder, OnlyPathsIntoTheSavesFolderAreOpened)
{
    make_folder();
    bytes in_folder = make_save("game.SAV", GOLD_AT + 2);
    // A second file of the same name stands beside the folder. If one of the wrong spellings were
    // opened after all, it could reach a real file, and the comparisons at the end would show the
    // change.
    bytes in_home = pattern(GOLD_AT + 2);
    write_file("game.SAV", in_home);

    for (const char *text : {"saves/game.SAV", "./saves/game.SAV", "game.SAV", ".\\saves", ".\\saves\\",
                             ".\\saves\\../game.SAV", ".\\SAVES\\game.SAV", ""}) {
        save_path path = path_of(text);
        EXPECT_EQ(patch_gold(&path), open_failed) << text;
    }
    save_path unterminated;
    std::memset(unterminated.text, 'x', sizeof unterminated.text);
    std::memcpy(unterminated.text, SAVE_PATH_PREFIX, 8);
    EXPECT_EQ(patch_gold(&unterminated), open_failed);

    EXPECT_TRUE(read_save("game.SAV") == in_folder);
    EXPECT_TRUE(read_file("game.SAV") == in_home);
}

TEST_F(GameFolder, NoSavesFolderRefusesTheEdit)
{
    // A save in the game folder itself must not be used in place of one in the missing folder.
    write_file("game.SAV", pattern(GOLD_AT + 2));
    save_path path = save_path_of("game.SAV");
    EXPECT_EQ(patch_gold(&path), open_failed);
}

TEST_F(GameFolder, SaveAnotherUserOwnsIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // The child must be able to reach the folder, so the refusal is the file's.
    ASSERT_EQ(chmod(".", 0755), 0);
    make_folder();
    bytes theirs = make_save("root.SAV", GOLD_AT + 2);
    bytes mine = make_save("nobody.SAV", GOLD_AT + 2);
    ASSERT_EQ(chown(in_saves("nobody.SAV").c_str(), NOBODY, NOBODY), 0);

    int result = run_in_child([] {
        // The order matters: groups and group number go first, because once the user number is
        // given up the process no longer has the right to change them.
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) return 100;
        save_path other = save_path_of("root.SAV");
        save_path own = save_path_of("nobody.SAV");
        // Packs both results into one exit code, the other user's file in the tens and the own
        // file in the units. This works while the result values stay below ten.
        return patch_gold(&other) * 10 + patch_gold(&own);
    });
    EXPECT_EQ(result, open_failed * 10 + patched);
    EXPECT_TRUE(read_save("root.SAV") == theirs);
    EXPECT_TRUE(read_save("nobody.SAV") == with_gold(mine));
}

TEST_F(GameFolder, WriteTheSystemRefusesIsWriteFailed)
{
    make_folder();
    bytes before = make_save("game.SAV", GOLD_AT + 1000);
    int result = run_in_child([] {
        // Past the file size limit the kernel refuses the write with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        // 4096 is far below the gold's offset of 210138, so the write itself fails although the
        // file opens normally. The signal is ignored because by default it would end the child
        // before a result came back. The limit holds for the child alone.
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        save_path path = save_path_of("game.SAV");
        return static_cast<int>(patch_gold(&path));
    });
    EXPECT_EQ(result, write_failed);
    EXPECT_TRUE(read_save("game.SAV") == before);
}

// ---- links -----------------------------------------------------------------

// Kernels before 5.6 have no openat2, and some sandboxes filter it: in the
// child, the call fails as it does there, so the check on the opened file
// is what keeps the edit inside.
bool without_openat2()
{
#ifdef SYS_openat2
    // Loads the number of the system call and compares it. On a match the next instruction runs
    // and the call fails with ENOSYS; otherwise one instruction is skipped and the call is
    // allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without root, the kernel takes a filter only from a process that has given up gaining
    // privileges, so that step comes first. An installed filter cannot be removed again, so this
    // must be called in a child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    // There is no number to filter by, and the test can go on as it is.
    return true;
#endif
}

enum open_way {
    with_openat2,
    with_the_check_on_the_opened_file
};

class Links : public GameFolder, public ::testing::WithParamInterface<open_way> {};

// What the listing shows and what each edit gives, told by a child so the
// filter stays there.
TEST_P(Links, NoLinkLeadsTheEditOutsideTheFolder)
{
    make_folder();
    bytes outside = pattern(GOLD_AT + 2);
    write_file("outside.dat", outside);
    bytes inside = make_save("real.dat", GOLD_AT + 2);
    ASSERT_EQ(symlink("real.dat", in_saves("inside.SAV").c_str()), 0);
    // The chain goes down into old/ and back up to saves/real.dat, so it has a ".." in it and
    // still stays inside. Refusing each ".." outright would fail this case.
    ASSERT_EQ(mkdir(in_saves("old").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../real.dat", in_saves("old/link.dat").c_str()), 0);
    ASSERT_EQ(symlink("old/link.dat", in_saves("chain.SAV").c_str()), 0);
    ASSERT_EQ(symlink("../outside.dat", in_saves("up.SAV").c_str()), 0);
    ASSERT_EQ(symlink((home_ + "/outside.dat").c_str(), in_saves("absolute.SAV").c_str()), 0);
    // Down into old/, up to saves/ and up once more to the game folder: the target starts with a
    // folder inside but ends outside.
    ASSERT_EQ(symlink("old/../../outside.dat", in_saves("through.SAV").c_str()), 0);
    bytes swapped = make_save("swapped.SAV", GOLD_AT + 2);

    int pipe_fds[2];
    // The exit code is too small for a report on six edits, so the child sends its text through a
    // pipe. The parent reads only after the child has ended, so the text must fit in the pipe's
    // buffer.
    ASSERT_EQ(pipe(pipe_fds), 0);
    open_way way = GetParam();
    int result = run_in_child([&] {
        close(pipe_fds[0]);
        if (way == with_the_check_on_the_opened_file && !without_openat2()) return 100;
        save_list list;
        std::string told;
        // The list is filled anew at each check of the condition, which also fills it before its
        // first use. The folder does not change during the loop, so the entries stay the same.
        for (int i = 0; i < list_saves(&list); ++i) told += std::string(list.names[i]) + " ";
        // Swapped for a link between the listing and the key: the open
        // itself must refuse it.
        if (unlink(in_saves("swapped.SAV").c_str()) != 0 ||
            symlink("../outside.dat", in_saves("swapped.SAV").c_str()) != 0)
            return 101;
        for (const char *name :
             {"inside.SAV", "chain.SAV", "up.SAV", "absolute.SAV", "through.SAV", "swapped.SAV"}) {
            save_path path = save_path_of(name);
            told += "| " + std::string(name) + "=" + std::to_string(patch_gold(&path));
        }
        return write(pipe_fds[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0 : 102;
    });
    // The parent's own writing end has to be closed, or the read below would never see the end of
    // the text and would wait for ever.
    close(pipe_fds[1]);
    std::string told;
    char buffer[512];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);

    // 100 means the filter could not be installed, 101 that the swap failed and 102 that the text
    // was not written in full. In those cases the text says nothing about links.
    ASSERT_EQ(result, 0);
    // Both edits through links inside reach the same file, so it ends up
    // edited once over.
    std::string edited = std::to_string(patched);
    std::string refused = std::to_string(open_failed);
    // The three links that lead outside are missing from the listing and are refused when asked
    // for by name as well. The swapped save is listed, as it was still a real file then, but its
    // edit is refused.
    EXPECT_EQ(told, "chain.SAV inside.SAV swapped.SAV | inside.SAV=" + edited + "| chain.SAV=" + edited +
                        "| up.SAV=" + refused + "| absolute.SAV=" + refused + "| through.SAV=" + refused +
                        "| swapped.SAV=" + refused);
    EXPECT_TRUE(read_file("outside.dat") == outside) << "the file outside saves/ changed";
    EXPECT_TRUE(read_save("real.dat") == with_gold(inside));
    (void)swapped;
}

INSTANTIATE_TEST_SUITE_P(Ways, Links, ::testing::Values(with_openat2, with_the_check_on_the_opened_file),
                         [](const auto &info) {
                             return std::string(info.param == with_openat2 ? "openat2"
                                                                           : "check_on_the_opened_file");
                         });

// ---- a saves folder spelt another way ----------------------------------------

struct folder_case {
    const char *title;
    std::vector<std::string> folders;   // made in this order, each with a save of its own name
    std::vector<std::string> files;     // plain files in the game folder
    const char *used;                   // the folder listed and edited; nullptr: none
};

void PrintTo(const folder_case &c, std::ostream *os) { *os << c.title; }

// In byte order capitals come before small letters, so of "sAVES", "Saves" and "SAVEs" the last
// comes first: its S is below s, and its A is below a. The exact name "saves" wins over that order
// when it exists.
const folder_case FOLDER_CASES[] = {
    {"upper_case", {"SAVES"}, {}, "SAVES"},
    {"capitalised", {"Saves"}, {}, "Saves"},
    {"saves_itself_first", {"SAVES", "saves"}, {}, "saves"},
    {"first_in_byte_order", {"saves_x", "sAVES", "Saves", "SAVEs"}, {}, "SAVEs"},
    {"a_file_is_not_a_folder", {}, {"SAVES"}, nullptr},
    {"a_file_passed_over_for_a_folder", {"Saves"}, {"SAVES"}, "Saves"},
    {"other_names_are_not_it", {"SAVES2", "save", "saves.old"}, {}, nullptr},
};

class FolderSpelling : public GameFolder, public ::testing::WithParamInterface<folder_case> {};

TEST_P(FolderSpelling, ListingAndEditUseTheSameFolder)
{
    const folder_case &c = GetParam();
    for (const std::string &folder : c.folders) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
        // Each save is named after its folder, so the one name in the list tells which folder was
        // read.
        write_file(folder + "/" + folder + ".SAV", pattern(GOLD_AT + 2));
    }
    for (const std::string &file : c.files) write_file(file, pattern(GOLD_AT + 2));

    save_list list;
    int count = list_saves(&list);
    // The path keeps the prefix in small letters whatever the folder on disk is called, so the
    // edit has to find the real spelling itself, as the listing does.
    save_path path = save_path_of(std::string(c.used ? c.used : "none") + ".SAV");
    patch_result result = patch_gold(&path);
    if (c.used == nullptr) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(result, open_failed);
    } else {
        // Asserted, since the first name is only worth reading when there is one.
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(list.names[0], (std::string(c.used) + ".SAV").c_str());
        EXPECT_EQ(result, patched);
    }
    for (const std::string &folder : c.folders) {
        bytes want = pattern(GOLD_AT + 2);
        // Of all the folders made, just the used one may hold an edited save. The others are
        // compared with the untouched pattern, so an edit that went to a second spelling is
        // caught.
        if (c.used != nullptr && folder == c.used) want = with_gold(want);
        EXPECT_TRUE(read_file(folder + "/" + folder + ".SAV") == want) << folder;
    }
    for (const std::string &file : c.files) EXPECT_TRUE(read_file(file) == pattern(GOLD_AT + 2)) << file;
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderSpelling, ::testing::ValuesIn(FOLDER_CASES),
                         [](const auto &c) { return std::string(c.param.title); });

}   // namespace
