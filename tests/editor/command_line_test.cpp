// The real program's command line: the few exact words that answer on
// standard output without touching the terminal, and every other argument,
// which the editor ignores.
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace term;

constexpr int WAIT_MS = 15000;   // generous: the suite runs in parallel and under the sanitizers

const std::string VERSION_TEXT = std::string("k3edit ") + K3EDIT_VERSION + "\n";

// What the terminal shows of text written to it: its driver turns each line
// feed into CR LF.
std::string as_on_terminal(const std::string &text)
{
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

struct answer {
    int status = -1;
    std::string stdout_text;   // what went to standard output
    std::string terminal;      // everything the terminal received
};

// Runs the program in a terminal with these arguments; its standard output
// goes to the terminal, or to a file when to_file is set.
answer run_with(const std::vector<std::string> &args, bool to_file)
{
    answer a;
    temp_dir dir;
    session_options opt;
    opt.argv = {k3edit_path()};
    opt.argv.insert(opt.argv.end(), args.begin(), args.end());
    opt.dir = dir.path;
    if (to_file) opt.stdout_path = dir.path + "/stdout";
    session s;
    if (!start(s, opt)) {
        ADD_FAILURE() << s.error;
        return a;
    }
    exit_status st = wait_exit(s, WAIT_MS);
    if (!st.ended) ADD_FAILURE() << "still running\n" << describe(s);
    a.status = st.code;
    a.terminal = s.output;
    a.stdout_text = to_file ? read_file(opt.stdout_path) : s.output;
    return a;
}

std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

struct answering_case {
    std::vector<std::string> args;
    bool help;   // false: the version
};

const answering_case ANSWERING[] = {
    {{"--help"}, true},
    {{"-h"}, true},
    {{"--version"}, false},
    {{"-V"}, false},
    // The first of them decides; other arguments beside them do not count.
    {{"--version", "--help"}, false},
    {{"-h", "-V"}, true},
    {{"saves", "--help"}, true},
    {{"--hel", "-V"}, false},
};

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndLeaveTheTerminalAlone)
{
    std::string help_text;
    for (const answering_case &c : ANSWERING) {
        SCOPED_TRACE("k3edit " + joined(c.args));
        // On the terminal: exactly the text, with no screen drawn around it.
        answer shown = run_with(c.args, false);
        EXPECT_EQ(shown.status, 0);
        // Into a file: the same text, and nothing at all on the terminal.
        answer filed = run_with(c.args, true);
        EXPECT_EQ(filed.status, 0);
        EXPECT_EQ(filed.terminal, "");
        EXPECT_EQ(shown.stdout_text, as_on_terminal(filed.stdout_text));
        if (!c.help) {
            EXPECT_EQ(filed.stdout_text, VERSION_TEXT);
            continue;
        }
        if (help_text.empty()) help_text = filed.stdout_text;
        EXPECT_EQ(filed.stdout_text, help_text) << "every way of asking gives the same help";
    }

    // The help is short: it fits the terminal the editor needs, and it says
    // how to ask for it and where to read more.
    ASSERT_FALSE(help_text.empty());
    EXPECT_EQ(help_text.rfind("Usage: k3edit", 0), 0u) << help_text;
    EXPECT_EQ(help_text.back(), '\n');
    std::istringstream lines(help_text);
    int count = 0;
    for (std::string line; std::getline(lines, line); count++) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_LE(count, 24);
    for (const char *word : {"--help", "-h", "--version", "-V", "k3edit(6)"})
        EXPECT_NE(help_text.find(word), std::string::npos) << word << " missing from\n" << help_text;
    // "/?" is the Windows program's only.
    EXPECT_EQ(help_text.find("/?"), std::string::npos) << help_text;
}

struct plain_run {
    int status = -1;   // exit code; -1 when it did not end by itself
    std::string stderr_text;
};

// Runs the program outside any terminal, its standard output opened on
// `stdout_file` ("" closes it) and its standard error read back.
plain_run run_plain(const std::string &arg, const std::string &stdout_file)
{
    plain_run r;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return r;
    }
    std::string program = k3edit_path();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(err[1], 2) < 0) _exit(126);
        if (stdout_file.empty()) {
            close(1);
        } else {
            int out = open(stdout_file.c_str(), O_WRONLY);
            if (out < 0 || dup2(out, 1) < 0) _exit(126);
        }
        alarm(WAIT_MS / 1000);
        execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        ADD_FAILURE() << "fork";
        return r;
    }
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            r.stderr_text.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(err[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

// An answer that could not be written is no answer: the status is the one
// for a program kept from its job, and standard error says why, in one line.
TEST(CommandLine, AnAnswerThatCannotBeWrittenSaysSoAndEndsWith2)
{
    const struct {
        const char *arg;
        const char *stdout_file;   // "": closed
        int status;
        const char *reason;   // in the message; nullptr: no message
    } CASES[] = {
        {"--help", "/dev/full", 2, "No space left on device"},
        {"-V", "/dev/full", 2, "No space left on device"},
        {"--version", "/dev/full", 2, "No space left on device"},
        {"--help", "", 2, "Bad file descriptor"},
        {"-V", "", 2, "Bad file descriptor"},
        // A standard output that takes the text is an answer.
        {"--help", "/dev/null", 0, nullptr},
        {"-V", "/dev/null", 0, nullptr},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::string("k3edit ") + c.arg + " >" + (c.stdout_file[0] ? c.stdout_file : "&-"));
        plain_run r = run_plain(c.arg, c.stdout_file);
        EXPECT_EQ(r.status, c.status);
        if (c.reason == nullptr) {
            EXPECT_EQ(r.stderr_text, "");
            continue;
        }
        EXPECT_EQ(r.stderr_text, std::string("k3edit: cannot write to standard output: ") + c.reason + "\n");
    }
}

// Only the exact words answer: near misses, and the Windows "/?", start the
// editor as if no argument had been given.
TEST(CommandLine, EveryOtherArgumentIsIgnored)
{
    // clang-format off
  const std::vector<std::string> IGNORED[] = {
      {"--hel"}, {"--help=yes"}, {"--HELP"}, {"-help"}, {"---help"}, {"-H"}, {"-v"},
      {"-hV"},   {"--versions"}, {"help"},   {"/?"},    {"-"},       {"--"}, {""},
  };
    // clang-format on
    for (const std::vector<std::string> &args : IGNORED) {
        SCOPED_TRACE("k3edit '" + joined(args) + "'");
        temp_dir dir;
        session_options opt;
        opt.argv = {k3edit_path()};
        opt.argv.insert(opt.argv.end(), args.begin(), args.end());
        opt.dir = dir.path;
        session s;
        ASSERT_TRUE(start(s, opt)) << s.error;
        EXPECT_TRUE(wait_for_text(s, 23, "Enter number of saved game to cheat on (Q to quit):", WAIT_MS))
            << describe(s);
        EXPECT_EQ(row_text(s.scr, 1), "                        - Kelvaran 3 Saved Game Editor -");
        send(s, "q");
        exit_status st = wait_exit(s, WAIT_MS);
        EXPECT_TRUE(st.ended && st.code == 1) << describe(st);
    }
}

}   // namespace
