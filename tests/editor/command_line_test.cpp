// The real program's command line: the few exact words that answer on
// standard output without touching the terminal, and every other argument,
// which the editor ignores as it always has.
#include "support/pty_session.h"

#include <gtest/gtest.h>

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
