// The real program in a pseudo-terminal. The saves folder: links cannot lead the edit outside it, and its other
// spellings, and one that is there but cannot be read.
#include "e2e/e2e_helpers.h"
#include "support/e2e_fixtures.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace term;
using namespace e2e;
using namespace e2e_helpers;

// A save is a file inside saves/: a link planted there that leads out is not
// listed, and a listed file swapped for such a link before the key is not
// opened; the file outside keeps every byte.
TEST(E2eSavesFolder, NoLinkLeadsTheEditOutsideTheFolder)
{
    game g;
    g.add_good({"A.SAV", "C.SAV"});
    std::string outside = g.dir.path + "/outside.dat";
    std::string outside_data = save_data(SAVE_SIZE + 100, 9);
    ASSERT_TRUE(write_file(outside, outside_data));
    ASSERT_EQ(symlink("../outside.dat", (g.saves_dir() + "/B.SAV").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (g.saves_dir() + "/D.SAV").c_str()), 0);
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    EXPECT_TRUE(screen_is(s.scr, title_spans({"A.SAV", "C.SAV"})));

    std::string listed = g.saves_dir() + "/A.SAV";
    ASSERT_EQ(unlink(listed.c_str()), 0);
    ASSERT_EQ(symlink("../outside.dat", listed.c_str()), 0);
    ASSERT_TRUE(send(s, "0"));
    EXPECT_TRUE(wait_for_text(s, 24, opening("A.SAV") + CANNOT_OPEN, WAIT_MS)) << describe(s, true);
    ASSERT_TRUE(send(s, "q"));
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(read_file(outside) == outside_data) << "the file outside saves/ changed";
    EXPECT_TRUE(read_file(g.saves_dir() + "/C.SAV") == g.files[1].data);
}

// A game folder from Windows may hold SAVES or Saves: with no saves/, the
// one folder named so in any letter case is listed and edited.
TEST(E2eSavesFolder, AFolderSpeltSAVESOrSavesIsUsedWhenThereIsNoSaves)
{
    struct folder_case {
        const char *what;
        std::vector<std::string> folders;   // each holds <folder>.SAV
        bool file_named_saves;              // a plain file SAVES in the game folder
        const char *used;                   // nullptr: the hints
    };
    const folder_case CASES[] = {
        {"SAVES", {"SAVES"}, false, "SAVES"},
        {"Saves", {"Saves"}, false, "Saves"},
        {"saves and SAVES", {"SAVES", "saves"}, false, "saves"},
        {"a file named SAVES", {}, true, nullptr},
    };
    for (const folder_case &c : CASES) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        std::vector<std::string> saves;
        for (const std::string &folder : c.folders) {
            ASSERT_EQ(mkdir((dir.path + "/" + folder).c_str(), 0755), 0);
            saves.push_back(dir.path + "/" + folder + "/" + folder + ".SAV");
            ASSERT_TRUE(write_file(saves.back(), save_data(SAVE_SIZE + 10, unsigned(saves.size()))));
        }
        std::string file = dir.path + "/SAVES";
        if (c.file_named_saves) {
            ASSERT_TRUE(write_file(file, save_data(SAVE_SIZE + 10, 7)));
        }
        session_options opt;
        opt.argv = {k3edit_path()};
        opt.dir = dir.path;
        session s;
        ASSERT_TRUE(launch(s, opt));
        std::vector<std::string> shown;
        if (c.used) shown.push_back(std::string(c.used) + ".SAV");
        EXPECT_TRUE(screen_is(s.scr, title_spans(shown)));
        ASSERT_TRUE(send(s, c.used ? "0" : "q"));
        EXPECT_TRUE(ended_with(s, c.used ? 0 : 1));
        for (size_t i = 0; i < c.folders.size(); i++) {
            std::string want = save_data(SAVE_SIZE + 10, unsigned(i + 1));
            if (c.used && c.folders[i] == c.used) want = with_gold_32000(want);
            EXPECT_TRUE(read_file(saves[i]) == want) << saves[i];
        }
        if (c.file_named_saves) {
            EXPECT_TRUE(read_file(file) == save_data(SAVE_SIZE + 10, 7));
        }
    }
}

// A saves folder that is there but cannot be listed, here for want of a
// descriptor (RLIMIT_NOFILE 6: the terminal and the wake pipe take the
// rest), shows as an empty one, and once the terminal is the shell's again
// standard error says why. A folder that is simply not there, or a file in
// its place, is the wrong game folder: the hint alone.
TEST(E2eSavesFolder, StandardErrorSaysWhyAFolderThatIsThereCouldNotBeRead)
{
    const std::string SAID = "k3edit: cannot read the saves folder";
    struct folder_case {
        const char *what;
        bool folder;         // saves/ holds A.SAV
        bool file_instead;   // without the folder: a file named saves
        std::string why;     // the reason said, or "" for nothing said
    };
    const folder_case CASES[] = {
        {"RLIMIT_NOFILE 6", true, false, strerror(EMFILE)},
        {"no saves folder", false, false, ""},
        {"a file named saves", false, true, ""},
    };
    for (const folder_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        if (c.folder) g.add_good({"A.SAV"});
        if (c.file_instead) {
            ASSERT_TRUE(write_file(g.dir.path + "/saves", save_data(SAVE_SIZE + 10, 3)));
        }
        session_options opt = g.options();
        // Descriptors 3 to 5 are the editor's: one that the test's own
        // runner left open would take one of them.
        if (c.folder)
            opt.argv = {"sh", "-c", "exec 3>&- 4>&- 5>&- && exec prlimit --nofile=6:6 -- \"$0\"",
                        k3edit_path()};
        session s;
        ASSERT_TRUE(launch(s, opt));
        EXPECT_TRUE(screen_is(s.scr, title_spans({})));
        ASSERT_TRUE(send(s, "q"));
        EXPECT_TRUE(ended_with(s, 1));
        size_t at = s.output.find(SAID);
        if (c.why.empty()) {
            EXPECT_EQ(at, std::string::npos) << describe(s);
            expect_closing_screen(s);
        } else {
            ASSERT_NE(at, std::string::npos) << describe(s);
            EXPECT_EQ(s.output.substr(at), SAID + ": " + c.why + "\r\n");
            EXPECT_EQ(s.output.find('\033', at), std::string::npos)
                << "said before the terminal was put back";
        }
        expect_terminal_restored(s);
        if (c.folder) g.expect_files();
    }
}

}   // namespace
