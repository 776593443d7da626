// A save whose data cannot be flushed to disk, or whose close fails, was
// not edited: the system's fdatasync and close are wrapped at link time
// (-Wl,--wrap) so that they fail with EIO when a test asks. The program's
// own code runs unchanged, both called directly and as the whole editor in
// a pseudo-terminal (this executable started again with "--editor").
#include "console/console.h"
#include "editor/flow.h"
#include "editor/saves.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum fault {
    NO_FAULT,
    SYNC_FAILS,
    CLOSE_FAILS
};

fault g_fault = NO_FAULT;
int g_syncs = 0;         // fdatasync calls seen
int g_file_closes = 0;   // closes of regular files seen

// The gold field's place, spelled out rather than taken from the program.
constexpr long GOLD_AT = 210138;

}   // namespace

extern "C" int __real_fdatasync(int fd);
extern "C" int __real_close(int fd);

extern "C" int __wrap_fdatasync(int fd)
{
    g_syncs++;
    if (g_fault == SYNC_FAILS) {
        errno = EIO;
        return -1;
    }
    return __real_fdatasync(fd);
}

// Like Linux after a failed write-back: the descriptor is released all the
// same, and the close reports EIO.
extern "C" int __wrap_close(int fd)
{
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int r = __real_close(fd);
    if (!regular) return r;
    g_file_closes++;
    if (g_fault == CLOSE_FAILS && r == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}

namespace {

struct fault_case {
    const char *name;
    fault which;
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

const fault_case FAULTS[] = {
    {"fdatasync_fails", SYNC_FAILS},
    {"close_fails", CLOSE_FAILS},
};

std::string game_bytes()
{
    std::string d(GOLD_AT + 100, '\0');
    for (size_t i = 0; i < d.size(); i++) d[i] = char(i * 7 + 3);
    return d;
}

std::string self_path()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

class WriteFailure : public testing::TestWithParam<fault_case> {
  protected:
    term::temp_dir dir;
    std::string save;
    std::string before;

    void SetUp() override
    {
        ASSERT_EQ(mkdir((dir.path + "/saves").c_str(), 0755), 0);
        save = dir.path + "/saves/A.SAV";
        before = game_bytes();
        ASSERT_TRUE(term::write_file(save, before));
        g_syncs = g_file_closes = 0;
    }
    void TearDown() override { g_fault = NO_FAULT; }
};

TEST_P(WriteFailure, PatchGoldGivesWriteFailed)
{
    char home[PATH_MAX];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    save_path path{};
    std::snprintf(path.text, sizeof path.text, "%s", ".\\saves\\A.SAV");
    g_fault = GetParam().which;
    patch_result result = patch_gold(&path);
    g_fault = NO_FAULT;
    ASSERT_EQ(chdir(home), 0);

    EXPECT_EQ(result, write_failed);
    // The wraps were reached: the file was flushed and closed once.
    EXPECT_EQ(g_syncs, 1);
    EXPECT_EQ(g_file_closes, 1);
    // The file is still the size it was, and no other byte changed.
    std::string after = term::read_file(save);
    ASSERT_EQ(after.size(), before.size());
    after[GOLD_AT] = before[GOLD_AT];
    after[GOLD_AT + 1] = before[GOLD_AT + 1];
    EXPECT_TRUE(after == before);
}

TEST_P(WriteFailure, TheEditorReportsItAndLetsTheUserGoOn)
{
    term::session s;
    term::session_options opt;
    opt.argv = {self_path(), "--editor", GetParam().name};
    opt.dir = dir.path;
    ASSERT_TRUE(term::start(s, opt)) << s.error;
    ASSERT_TRUE(term::wait_for_text(s, 23, "Enter number of saved game", 15000)) << term::describe(s);
    ASSERT_TRUE(term::send(s, "0"));
    const std::string status = "Please wait... opening .\\saves\\A.SAV...Error: Unable to write to file.";
    ASSERT_TRUE(term::wait_for_text(s, 24, status, 15000)) << term::describe(s);
    term::settle(s);
    EXPECT_EQ(term::row_text(s.scr, 24), status) << term::describe(s);
    EXPECT_EQ(term::cell(s.scr, 1, 24).fg, 11);   // yellow
    EXPECT_TRUE(term::is_running(s)) << "a failed edit does not end the menu";
    ASSERT_TRUE(term::send(s, "q"));
    term::exit_status st = term::wait_exit(s, 15000);
    EXPECT_TRUE(st.ended && st.signal == 0 && st.code == 1) << term::describe(st);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure, testing::ValuesIn(FAULTS),
                         [](const testing::TestParamInfo<fault_case> &info) {
                             return std::string(info.param.name);
                         });

// The editor itself, as its own main runs it, with the named fault.
int run_editor_with(const char *fault_name)
{
    for (const fault_case &c : FAULTS)
        if (std::strcmp(c.name, fault_name) == 0) g_fault = c.which;
    if (console_start() != CONSOLE_READY) return EXIT_NO_TERMINAL;
    editor_exit status = run_editor();
    console_stop();
    return status;
}

}   // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--editor") == 0) return run_editor_with(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
