// A save whose data cannot be flushed to disk, or whose close fails, was
// not edited, and an option's text whose standard output fails to close
// was not given: the system's fdatasync, close and fclose are wrapped at
// link time (-Wl,--wrap) so that they fail with EIO when a test asks. The
// program's own code runs unchanged, both called directly and as the whole
// editor in a pseudo-terminal (this executable started again with
// "--editor").
#include "console/console.h"
#include "editor/flow.h"
#include "editor/saves.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    CLOSE_FAILS,
    FCLOSE_FAILS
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

// The stream's own close: glibc's fclose does not go through close().
extern "C" int __real_fclose(FILE *stream);

extern "C" int __wrap_fclose(FILE *stream)
{
    int r = __real_fclose(stream);
    if (g_fault == FCLOSE_FAILS && r == 0) {
        errno = EIO;
        return EOF;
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

// A standard output that takes the text but fails to close (a network file
// system may report a lost write only then) gives no answer: --help and
// --version say so and end with 2.
TEST(AnswerFailure, AFailedCloseOfStandardOutputIsNoAnswer)
{
    const std::string TEXT = "k3edit 9.9.9\n";
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the close fails" : "the close succeeds");
        term::temp_dir dir;
        std::string out = dir.path + "/out";
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
            close(fd);
            close(err[0]);
            close(err[1]);
            alarm(15);
            g_fault = fails ? FCLOSE_FAILS : NO_FAULT;
            _exit(answer_option(TEXT.c_str()));
        }
        close(err[1]);
        ASSERT_GT(pid, 0);
        std::string said;
        char buf[256];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
            if (n > 0)
                said.append(buf, size_t(n));
            else if (errno != EINTR)
                break;
        }
        close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), fails ? 2 : 0);
        EXPECT_EQ(said, fails ? "k3edit: cannot write to standard output: Input/output error\n" : "");
        EXPECT_EQ(term::read_file(out), TEXT) << "the text was written; only the close failed";
    }
}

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
