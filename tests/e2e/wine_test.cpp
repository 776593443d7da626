// The Windows program end to end: k3edit.exe under Wine in a pseudo-terminal,
// whose console Wine draws with terminal controls, read back through
// libvterm cell by cell. Runs when K3EDIT_EXE names the program and
// WINEPREFIX a Wine prefix (scripts/test-windows.sh sets both).
//
// Wine's console on a Unix terminal is not a Windows console window: it has
// no Num Lock or keypad keys of its own and draws only what changed, in the
// terminal's own colours where a cell has the console's. What a real
// console would do there is checked by the pure tests (key_records_test,
// writer_test) instead.
#include "editor/texts.h"
#include "support/e2e_fixtures.h"
#include "support/pty_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace term;
using namespace e2e;

constexpr int START_MS = 60000;   // Wine starts slowly, more so when the suite runs in parallel
constexpr int WAIT_MS = 20000;

std::string exe_path()
{
    const char *p = std::getenv("K3EDIT_EXE");
    return p ? p : "";
}

bool have_wine()
{
    const char *prefix = std::getenv("WINEPREFIX");
    return !exe_path().empty() && prefix && *prefix;
}

// The program's standard output is in text mode: every line feed goes out
// as CR LF.
std::string with_crlf(std::string_view text)
{
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// The menu of GAME.SAV, with the prompt gone to redirected standard output:
// the cursor waits where it would have begun.
bool menu_with_prompt_elsewhere(const screen &sc)
{
    return row_text(sc, 12) == "                   0) GAME.SAV" && cursor(sc).col == 1 && cursor(sc).row == 23;
}

std::string save_data(size_t size, unsigned salt)
{
    std::string d(size, '\0');
    for (size_t i = 0; i < size; i++) d[i] = char((i * 131 + salt * 7) & 0xFF);
    return d;
}

struct wine_game {
    temp_dir dir;

    std::string save(const std::string &name) const { return dir.path + "/saves/" + name; }

    void add(const std::string &name, size_t size, bool read_only = false)
    {
        mkdir((dir.path + "/saves").c_str(), 0755);
        ASSERT_TRUE(write_file(save(name), save_data(size, unsigned(name.size()))));
        if (read_only) {
            ASSERT_EQ(chmod(save(name).c_str(), 0444), 0);
        }
    }

    // Started from cmd, as from a prompt window; `alone` starts it with the
    // console its own, as a double-click does.
    session_options options(bool alone = false) const
    {
        session_options opt;
        std::string windows_path = "Z:" + exe_path();
        std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
        opt.argv = {"wine", "cmd", "/c", windows_path};
        if (alone) opt.argv = {"wine", exe_path()};
        opt.dir = dir.path;
        opt.env = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
        return opt;
    }
};

testing::AssertionResult launch(session &s, const session_options &opt)
{
    testing::AssertionResult started = e2e::launch(s, opt, START_MS);
    if (started) settle(s, 300, WAIT_MS);
    return started;
}

// Wine draws the console's own attribute (light grey on black) in the
// terminal's own colours, and the black background with it. The spans hold
// these texts in their foreground colours, every background is the
// terminal's own, and every other cell of the screen is blank.
testing::AssertionResult screen_is(const screen &sc, const std::vector<span> &spans)
{
    std::vector<std::string> want(size_t(sc.rows * sc.cols), " ");
    std::vector<int> fg(want.size(), OWN);
    for (const span &sp : spans) {
        for (size_t i = 0; i < sp.text.size() && sp.col + int(i) <= sc.cols; i++) {
            size_t at = size_t((sp.row - 1) * sc.cols + sp.col - 1) + i;
            want[at] = std::string(1, sp.text[i]);
            fg[at] = sp.fg;
        }
    }
    std::string errors;
    int wrong = 0;
    for (int row = 1; row <= sc.rows; row++) {
        for (int col = 1; col <= sc.cols; col++) {
            size_t at = size_t((row - 1) * sc.cols + col - 1);
            cell_info got = cell(sc, col, row);
            bool blank = want[at] == " ";
            if (got.text == want[at] && (blank || got.fg == fg[at]) && got.bg == OWN) continue;
            if (++wrong <= 10)
                errors += "  " + std::to_string(col) + "," + std::to_string(row) + ": got '" + got.text +
                          "' fg " + std::to_string(got.fg) + " bg " + std::to_string(got.bg) + ", want '" +
                          want[at] + "' fg " + std::to_string(fg[at]) + "\n";
        }
    }
    if (wrong == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " cells differ:\n" << errors << dump(sc, true);
}

std::vector<span> title_spans(const std::vector<std::string> &listed, bool prompt_shown = true)
{
    return e2e::title_spans(WINE_LOOK, listed, prompt_shown);
}

std::vector<span> closing_spans(bool signature_shown = true)
{
    return e2e::closing_spans(WINE_LOOK, signature_shown);
}

testing::AssertionResult ended_with(session &s, int code) { return e2e::ended_with(s, code, WAIT_MS); }

#define SKIP_WITHOUT_WINE() \
    if (!have_wine()) GTEST_SKIP() << "K3EDIT_EXE and WINEPREFIX name no Windows program and Wine"

TEST(WineScreens, TitleListingAndPrompt)
{
    SKIP_WITHOUT_WINE();
    struct list_case {
        const char *what;
        std::vector<std::string> saves;
        std::vector<std::string> listed;
    };
    const list_case CASES[] = {
        {"one save", {"GAME.SAV"}, {"GAME.SAV"}},
        // "Campaign.SAVE" may match "*.SAV" by its short name: still not listed.
        {"only the last extension", {"Campaign.SAVE", "old.sav.bak", "low.sav"}, {"low.sav"}},
        {"no saves folder", {}, {}},
    };
    for (const list_case &c : CASES) {
        SCOPED_TRACE(c.what);
        wine_game g;
        for (const std::string &name : c.saves) ASSERT_NO_FATAL_FAILURE(g.add(name, 100));
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        EXPECT_TRUE(screen_is(s.scr, title_spans(c.listed)));
        send(s, "q");
        EXPECT_TRUE(ended_with(s, 1));
    }
}

TEST(WineEdit, DigitEditsTheSaveAndTheClosingScreenFollows)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    g.add("GAME.SAV", GOLD_AT + 1000);
    std::string before = read_file(g.save("GAME.SAV"));
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    send(s, "0");
    ASSERT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(screen_is(s.scr, closing_spans()));
    EXPECT_EQ(cursor(s.scr).col, 1);
    EXPECT_EQ(cursor(s.scr).row, 6);
    std::string after = read_file(g.save("GAME.SAV"));
    ASSERT_EQ(after.size(), before.size());
    before[GOLD_AT] = '\0';
    before[GOLD_AT + 1] = '\x7d';
    EXPECT_TRUE(after == before) << "the file changed beyond the gold";
}

TEST(WineEdit, FailedEditsAreReportedOnTheStatusLine)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    g.add("RO.SAV", GOLD_AT + 2, true);
    std::string before = read_file(g.save("RO.SAV"));
    session s;
    ASSERT_TRUE(launch(s, g.options()));

    send(s, "0");
    std::string opening = "Please wait... opening .\\saves\\RO.SAV...";
    std::string status = opening + "Error: Cannot open input file";
    EXPECT_TRUE(wait_for_text(s, 24, status, WAIT_MS)) << describe(s, true);
    settle(s, 300, WAIT_MS);
    std::vector<span> want = title_spans({"RO.SAV"});
    want.push_back({1, 24, status, YELLOW});
    EXPECT_TRUE(screen_is(s.scr, want));
    EXPECT_TRUE(prompt_waiting(s.scr)) << describe(s, true);

    send(s, "q");
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_EQ(read_file(g.save("RO.SAV")), before);
}

TEST(WineEdit, TooShortAFileWrapsItsMessageOntoRow25)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    g.add("S.SAV", GOLD_AT + 1);
    std::string before = read_file(g.save("S.SAV"));
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    send(s, "0");
    std::string status =
        "Please wait... opening .\\saves\\S.SAV...Error: File does not match typical saved game.";
    ASSERT_TRUE(wait_for_text(s, 25, status.substr(80), WAIT_MS)) << describe(s, true);
    settle(s, 300, WAIT_MS);
    std::vector<span> want = title_spans({"S.SAV"});
    want.push_back({1, 24, status.substr(0, 80), YELLOW});
    want.push_back({1, 25, status.substr(80), YELLOW});
    EXPECT_TRUE(screen_is(s.scr, want));
    send(s, "X");
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_EQ(read_file(g.save("S.SAV")), before);
}

// Keys as the terminal sends them; Wine turns them into console key events.
struct key_case {
    const char *title;
    std::string bytes;
    bool ends;              // the menu ends at once
    bool selects_entry_0;   // the status line shows entry 0 being opened
    std::string echo;       // what the cell after the prompt showed before its erasure
};

void PrintTo(const key_case &c, std::ostream *os) { *os << c.title; }

const key_case KEY_CASES[] = {
    {"q_ends", "q", true, false, ""},
    {"capital_x_ends", "X", true, false, ""},
    {"capital_q_does_not", "Q", false, false, "Q"},
    {"small_x_does_not", "x", false, false, "x"},
    {"f5_two_codes_neither_ends", "\033[15~", false, false, "?"},
    {"shift_f5_second_code_is_X", "\033[15;2~", true, false, ""},
    {"alt_f10_second_code_is_q", "\033[21;3~", true, false, ""},
    {"alt_b_second_code_is_0", "\033b", false, true, "0"},
    {"digit_past_the_list", "5", false, false, "5"},
};

// Every text the cell showed in turn, replaying the output byte by byte:
// an echo lasts only until its erasure.
std::vector<std::string> cell_history(const session &s, int col, int row)
{
    screen sc(s.scr.rows, s.scr.cols);
    std::vector<std::string> seen = {cell(sc, col, row).text};
    for (char b : s.output) {
        feed(sc, &b, 1);
        std::string now = cell(sc, col, row).text;
        if (now != seen.back()) seen.push_back(now);
    }
    return seen;
}

class WineKeys : public testing::TestWithParam<key_case> {};

// Wine's console draws the terminal from its screen buffer when it finds
// the time: an echo erased at once may not reach the terminal while Wine is
// busy, though the console showed it. A key whose echo did not show is tried
// again, and fails only when it never shows in this many runs.
constexpr int WINE_ECHO_ATTEMPTS = 4;

TEST_P(WineKeys, KeyEndsSelectsOrIsEchoedAndErased)
{
    SKIP_WITHOUT_WINE();
    const key_case &c = GetParam();
    for (int attempt = 1;; attempt++) {
        wine_game g;
        g.add("SHORT.SAV", 10);
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        send(s, c.bytes);
        if (c.ends) {
            EXPECT_TRUE(ended_with(s, 1));
            EXPECT_TRUE(screen_is(s.scr, closing_spans()));
            return;
        }
        if (c.selects_entry_0) {
            EXPECT_TRUE(wait_for_text(s, 24, "Please wait... opening .\\saves\\SHORT.SAV...Error:", WAIT_MS))
                << describe(s, true);
        }
        settle(s, 500, WAIT_MS);
        EXPECT_TRUE(is_running(s));
        EXPECT_TRUE(prompt_waiting(s.scr)) << describe(s, true);
        EXPECT_EQ(cell(s.scr, PROMPT_END, 23).text, " ");
        std::vector<std::string> seen = cell_history(s, PROMPT_END, 23);
        bool echoed = std::find(seen.begin(), seen.end(), c.echo) != seen.end();
        if (!echoed && attempt < WINE_ECHO_ATTEMPTS) {
            send(s, "q");
            EXPECT_TRUE(ended_with(s, 1));
            continue;
        }
        EXPECT_TRUE(echoed) << testing::PrintToString(seen) << " in " << attempt << " runs";
        if (!c.selects_entry_0) {
            EXPECT_TRUE(screen_is(s.scr, title_spans({"SHORT.SAV"})));
        }
        send(s, "q");
        EXPECT_TRUE(ended_with(s, 1));
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, WineKeys, testing::ValuesIn(KEY_CASES),
                         [](const auto &info) { return std::string(info.param.title); });

TEST(WineStdout, RedirectedPromptAndSignatureGoToTheFile)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    g.add("GAME.SAV", 100);
    session_options opt = g.options();
    opt.stdout_path = g.dir.path + "/out.txt";
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    // The prompt is not on the screen; the cursor waits where it would begin.
    ASSERT_TRUE(wait_for(s, menu_with_prompt_elsewhere, START_MS)) << describe(s, true);
    settle(s, 300, WAIT_MS);
    EXPECT_TRUE(screen_is(s.scr, title_spans({"GAME.SAV"}, false)));
    send(s, "q");
    ASSERT_TRUE(ended_with(s, 1));
    EXPECT_TRUE(screen_is(s.scr, closing_spans(false)));
    EXPECT_EQ(read_file(opt.stdout_path), PROMPT_LINE + with_crlf(WINDOWS_SIGNATURE_OUTPUT));
}

// A pipe on standard output that is full and never read: the menu still
// reads keys (the prompt waits in the buffer), and the last write is given
// up within the way out's bound, so the program ends with its status.
TEST(WineStdout, AFullPipeNobodyReadsKeepsNothingWaiting)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    g.add("GAME.SAV", GOLD_AT + 2);
    full_fifo pipe;
    ASSERT_GE(pipe.reader, 0);
    session_options opt = g.options();
    opt.stdout_path = pipe.path;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_for(s, menu_with_prompt_elsewhere, START_MS)) << describe(s, true);
    send(s, "0");
    EXPECT_TRUE(ended_with(s, 0)) << describe(s, true);
    EXPECT_TRUE(screen_is(s.scr, closing_spans(false)));
    std::string edited = read_file(g.save("GAME.SAV"));
    ASSERT_EQ(edited.size(), size_t(GOLD_AT + 2));
    EXPECT_EQ(edited.substr(GOLD_AT), std::string("\0\x7d", 2));
}

// A FIFO that was full before the program started, whose reader makes room
// only once the key is pressed, as the last write comes, and
// slowly (2 KiB every 25 ms: a page of the pipe's in 50 ms) but within the
// way out's bound: the write that waited is not given up, and the prompt
// and the signature arrive whole after what filled the pipe.
TEST(WineStdout, APipeDrainedSlowlyGetsTheWholeText)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    g.add("GAME.SAV", GOLD_AT + 2);
    full_fifo pipe;
    ASSERT_GE(pipe.reader, 0);
    int reader = pipe.reader;
    size_t filled = pipe.filled;
    session_options opt = g.options();
    opt.stdout_path = pipe.path;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    ASSERT_TRUE(wait_for(s, menu_with_prompt_elsewhere, START_MS)) << describe(s, true);
    // From `go` until every writer has closed the pipe (end of file), or the
    // test gives up.
    std::string got;
    std::atomic<bool> at_end{false};
    std::atomic<bool> give_up{false};
    std::atomic<bool> go{false};
    std::thread drain([&] {
        char chunk[2048];
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!give_up) {
            ssize_t n = read(reader, chunk, sizeof chunk);
            if (n == 0) break;
            if (n > 0) got.append(chunk, size_t(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        at_end = true;
    });
    // The reader starts with the key, so a loaded machine that is slow to
    // show the closing screen cannot leave the last write waiting past its
    // bound before the reader has begun.
    go = true;
    send(s, "0");
    EXPECT_TRUE(wait_for(
        s, [](const screen &sc) { return screen_is(sc, closing_spans(false)); }, WAIT_MS));
    EXPECT_TRUE(ended_with(s, 0)) << describe(s, true);
    for (int waited = 0; !at_end && waited < WAIT_MS; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    give_up = true;
    drain.join();
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.substr(0, filled), std::string(filled, 'f'));
    EXPECT_EQ(got.substr(filled), PROMPT_LINE + with_crlf(WINDOWS_SIGNATURE_OUTPUT));
    EXPECT_TRUE(screen_is(s.scr, closing_spans(false)));
}

TEST(WineStart, WithoutAConsoleItSaysSoAndEndsWith2)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    std::string err = g.dir.path + "/err.txt";
    // A new session with no terminal: Wine gives the program no console.
    std::string command = "cd '" + g.dir.path + "' && WINEDEBUG=-all setsid -w timeout 60 wine '" +
                          exe_path() + "' </dev/null >/dev/null 2>'" + err + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(read_file(err).find("needs an interactive terminal or console"), std::string::npos)
        << read_file(err);
}

// Started from a Unix shell, by Wine alone or through cmd, the console is
// the shell's terminal, which stays: both builds end at once, with no wait
// for a key. (A console of its own, as a double-click opens, still waits:
// the Windows suite checks it on a console window.)
TEST(WineStart, FromAShellItEndsAtOnceAfterTheClosingScreen)
{
    SKIP_WITHOUT_WINE();
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "wine k3edit.exe" : "wine cmd /c k3edit.exe");
        wine_game g;
        session s;
        ASSERT_TRUE(launch(s, g.options(alone)));
        send(s, "q");
        ASSERT_TRUE(ended_with(s, 1)) << describe(s, true);
        EXPECT_TRUE(screen_is(s.scr, closing_spans()));
    }
}

// A terminal smaller than the screens gives Wine's console a buffer of its
// size, which it keeps however the terminal grows: the message says to
// leave with q and start again, enlarging it changes nothing, and q leaves.
// (A grown buffer is tested on a console window of the test's own.)
TEST(WineStart, SmallerConsoleSaysSoAndQLeaves)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    ASSERT_NO_FATAL_FAILURE(g.add("GAME.SAV", 100));
    session_options opt = g.options();
    opt.rows = 20;
    opt.cols = 70;
    session s;
    ASSERT_TRUE(start(s, opt)) << s.error;
    auto says_so = [](const screen &sc) {
        return row_text(sc, 3) == "Press q to leave, then start it in a larger terminal.";
    };
    ASSERT_TRUE(wait_for(s, says_so, START_MS)) << describe(s, true);
    settle(s, 300, WAIT_MS);
    EXPECT_TRUE(screen_is(s.scr, {
                                     {1, 1, "The editor needs at least 80 columns and 25 rows.", OWN},
                                     {1, 2, "This terminal has 70 columns and 20 rows.", OWN},
                                     {1, 3, "Press q to leave, then start it in a larger terminal.", OWN},
                                 }));
    resize(s, 30, 100);
    send(s, "a");
    settle(s, 300, WAIT_MS);
    EXPECT_TRUE(is_running(s)) << "another key leaves too";
    send(s, "q");
    EXPECT_TRUE(ended_with(s, 1));
    EXPECT_EQ(read_file(g.save("GAME.SAV")), save_data(100, 8));
}

// A game under C:\Program Files (x86)\ of the test's prefix, and the user's
// VirtualStore copy of its folder beside it, as Windows makes it when the
// game runs without administrator rights. (Wine does not virtualize: what
// is tested is the program's own merge.)
struct program_files_game {
    std::string folder;   // the game's home folder
    std::string store;    // its VirtualStore saves folder
    std::string error;

    program_files_game()
    {
        const char *prefix = std::getenv("WINEPREFIX");
        const passwd *user = getpwuid(getuid());
        std::string drive = std::string(prefix ? prefix : "") + "/drive_c";
        std::string local = drive + "/users/" + (user ? user->pw_name : "") + "/AppData/Local";
        struct stat st;
        if (stat(local.c_str(), &st) != 0) {
            error = "no " + local;
            return;
        }
        std::string pattern = drive + "/Program Files (x86)/k3test.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a folder under Program Files (x86)";
            return;
        }
        folder = pattern;
        std::string name = folder.substr(folder.rfind('/') + 1);
        store = local + "/VirtualStore/Program Files (x86)/" + name + "/saves";
        std::error_code ec;
        std::filesystem::create_directories(store, ec);
        std::filesystem::create_directories(folder + "/saves", ec);
        if (ec) error = "cannot make " + store;
    }

    ~program_files_game()
    {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        if (!store.empty()) std::filesystem::remove_all(std::filesystem::path(store).parent_path(), ec);
    }
};

TEST(WineEdit, GameUnderProgramFilesEditsTheVirtualStoreCopy)
{
    SKIP_WITHOUT_WINE();
    struct pick_case {
        const char *name;
        bool in_store;   // the copy that must be edited
    };
    const pick_case CASES[] = {{"BOTH.SAV", true}, {"STORE.SAV", true}, {"OWN.SAV", false}};
    for (const pick_case &c : CASES) {
        SCOPED_TRACE(c.name);
        program_files_game g;
        ASSERT_TRUE(g.error.empty()) << g.error;
        struct file {
            std::string path;
            std::string data;
        };
        std::vector<file> files = {
            {g.folder + "/saves/BOTH.SAV", save_data(GOLD_AT + 100, 1)},
            {g.folder + "/saves/OWN.SAV", save_data(GOLD_AT + 200, 2)},
            {g.store + "/BOTH.SAV", save_data(GOLD_AT + 300, 3)},
            {g.store + "/STORE.SAV", save_data(GOLD_AT + 400, 4)},
        };
        for (const file &f : files) ASSERT_TRUE(write_file(f.path, f.data)) << f.path;

        session_options opt = wine_game().options();   // started from cmd, in the game's folder
        opt.dir = g.folder;
        session s;
        ASSERT_TRUE(launch(s, opt));
        // The folder's own two in the order Windows gives them, then the
        // VirtualStore's own.
        std::vector<std::string> shown;
        for (int row = 12; row <= 14; row++) {
            std::string text = row_text(s.scr, row);
            shown.push_back(text.size() > 22 ? text.substr(22) : "");   // after "N) " at column 20
        }
        EXPECT_EQ(shown[2], "STORE.SAV");
        std::vector<std::string> own = {shown[0], shown[1]};
        std::sort(own.begin(), own.end());
        EXPECT_EQ(own, (std::vector<std::string>{"BOTH.SAV", "OWN.SAV"})) << describe(s, true);
        EXPECT_EQ(row_text(s.scr, 15), "");
        int entry = int(std::find(shown.begin(), shown.end(), c.name) - shown.begin());
        ASSERT_LT(entry, 3);
        send(s, std::to_string(entry));
        ASSERT_TRUE(ended_with(s, 0));

        std::string edited = (c.in_store ? g.store : g.folder + "/saves") + "/" + c.name;
        for (file &f : files) {
            if (f.path == edited) {
                f.data[GOLD_AT] = '\0';
                f.data[GOLD_AT + 1] = '\x7d';
            }
            EXPECT_TRUE(read_file(f.path) == f.data)
                << f.path << (f.path == edited ? " not edited" : " changed");
        }
    }
}

// The exact words, "/?" among them, answer on standard output in text
// mode and end with 0, with no console at all: they never reach it.
TEST(WineCommandLine, HelpAndVersionAnswerWithoutAConsole)
{
    SKIP_WITHOUT_WINE();
    const struct {
        const char *arg;
        std::string text;
        // clang-format off
    } CASES[] = {
        {"/?", WINDOWS_HELP}, {"--help", WINDOWS_HELP}, {"-h", WINDOWS_HELP},
        {"--version", std::string("k3edit ") + K3EDIT_VERSION + "\n"}, {"-V", std::string("k3edit ") + K3EDIT_VERSION + "\n"},
    };
    // clang-format on
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.arg);
        wine_game g;
        std::string out = g.dir.path + "/out.txt";
        std::string command = "cd '" + g.dir.path + "' && WINEDEBUG=-all setsid -w timeout 60 wine '" +
                              exe_path() + "' '" + c.arg + "' </dev/null >'" + out + "' 2>/dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(out), with_crlf(c.text));
    }
}

// Wine hands the program a standard output that fails as the Unix one
// does, full or closed: the answer is then no answer.
TEST(WineCommandLine, AnAnswerThatCannotBeWrittenSaysSoAndEndsWith2)
{
    SKIP_WITHOUT_WINE();
    const struct {
        const char *arg;
        const char *redirect;
        // clang-format off
    } CASES[] = {
        {"/?", ">/dev/full"}, {"--version", ">/dev/full"}, {"--help", ">&-"}, {"-V", ">&-"},
        {"/?", ">/dev/null"},   // one that takes the text
    };
    // clang-format on
    for (const auto &c : CASES) {
        SCOPED_TRACE(std::string(c.arg) + " " + c.redirect);
        wine_game g;
        std::string err = g.dir.path + "/err.txt";
        std::string command = "cd '" + g.dir.path + "' && WINEDEBUG=-all setsid -w timeout 60 wine '" +
                              exe_path() + "' '" + c.arg + "' </dev/null " + c.redirect + " 2>'" + err + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        std::string said = read_file(err);
        if (std::string(c.redirect) == ">/dev/null") {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(said.rfind("k3edit: cannot write to standard output: ", 0), 0u) << said;
        EXPECT_EQ(said.find("\r\n"), said.size() - 2) << "one line: " << said;
    }
}

// Any other argument is ignored: the editor starts as without it.
TEST(WineCommandLine, OtherArgumentsStartTheEditor)
{
    SKIP_WITHOUT_WINE();
    wine_game g;
    session_options opt = g.options();
    opt.argv.push_back("/h");
    opt.argv.push_back("--hel");
    session s;
    ASSERT_TRUE(launch(s, opt));
    EXPECT_TRUE(screen_is(s.scr, title_spans({})));
    send(s, "q");
    EXPECT_TRUE(ended_with(s, 1));
}

}   // namespace
