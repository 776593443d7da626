// The real program in a pseudo-terminal. Picking a saved game: the gold set, what a failed pick reports, and names
// that cannot relabel the list.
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

TEST(E2eEditing, AGoodPickSetsTheGoldAndEndsAtOnce)
{
    struct edit_case {
        const char *what;
        const char *bytes;
        size_t entry;
        std::string data;   // of that entry
    };
    std::string rich = with_gold_32000(save_data(SAVE_SIZE + 50, 4));
    const edit_case CASES[] = {
        {"longer file", "1", 1, save_data(SAVE_SIZE + 4096, 1)},
        {"file ending with the gold field", "1", 1, save_data(SAVE_SIZE, 2)},
        {"gold already 32000", "1", 1, rich},
        {"last entry", "2", 2, save_data(SAVE_SIZE + 7, 3)},
        {"Alt+B (0 then '0')", "\033b", 0, save_data(SAVE_SIZE + 1, 5)},
    };
    for (const edit_case &c : CASES) {
        SCOPED_TRACE(c.what);
        game g;
        const char *names[3] = {"A.SAV", "B.SAV", "C.SAV"};
        for (size_t i = 0; i < 3; i++)
            g.add({{names[i], i == c.entry ? c.data : save_data(SAVE_SIZE + 300, unsigned(20 + i))}});
        session s;
        ASSERT_TRUE(launch(s, g.options()));
        ASSERT_TRUE(send(s, c.bytes));
        EXPECT_TRUE(ended_with(s, 0));
        g.expect_patched(c.entry);
        g.expect_files();
        // "done!" stood on the status line until the closing screen replaced it.
        EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening(names[c.entry]) + DONE, ""}));
        expect_closing_screen(s);
        expect_terminal_restored(s);
    }
}

TEST(E2eEditing, FailedPicksAreReportedAndTheUserCanPickAgain)
{
    game g;
    g.add({
        {"BAD.SAV", save_data(1000, 1)},
        {"GOOD.SAV", save_data(SAVE_SIZE + 10, 2)},
        {"RO.SAV", save_data(SAVE_SIZE + 10, 3), true},
        {"SHORT1.SAV", save_data(SAVE_SIZE - 1, 4)},
    });
    const std::vector<std::string> shown = {"BAD.SAV", "GOOD.SAV", "RO.SAV", "SHORT1.SAV"};
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    status_model status;
    struct step {
        const char *key;
        std::string text;
    };
    const step STEPS[] = {
        {"0", opening("BAD.SAV") + NOT_A_SAVE},      // runs on to row 25
        {"3", opening("SHORT1.SAV") + NOT_A_SAVE},   // one byte short of the gold's end
        {"2", opening("RO.SAV") + CANNOT_OPEN},      // shorter: the tail of the last stays
        {"0", opening("BAD.SAV") + NOT_A_SAVE},    {"2", opening("RO.SAV") + CANNOT_OPEN},
    };
    for (const step &st : STEPS) {
        SCOPED_TRACE(st.text);
        status.write(st.text);
        ASSERT_TRUE(send(s, st.key));
        ASSERT_TRUE(wait_for(
            s, [&](const screen &sc) { return rows_show(sc, status) && prompt_waiting(sc); }, WAIT_MS))
            << describe(s, true);
        expect_echo_erased(s, YELLOW);
        std::vector<span> all = title_spans(shown);
        for (const span &sp : status.spans()) all.push_back(sp);
        EXPECT_TRUE(screen_is(s.scr, all));
    }
    // The line the last attempt left, with the tail of the longer one before it.
    std::string ro = opening("RO.SAV") + CANNOT_OPEN, bad = opening("BAD.SAV") + NOT_A_SAVE;
    EXPECT_EQ(row_text(s.scr, 24), ro + bad.substr(ro.size(), 80 - ro.size()));
    g.expect_files();

    ASSERT_TRUE(send(s, "1"));
    EXPECT_TRUE(ended_with(s, 0));
    status.write(opening("GOOD.SAV") + DONE);
    EXPECT_TRUE(seen_in_order(row_history(s, 24), {status.row(24)}));
    g.expect_patched(1);
    g.expect_files();
    expect_closing_screen(s);
    expect_terminal_restored(s);
}

// A hostile folder: a carriage return or backspaces in a name would draw
// "0) mine.SAV" over the row of the other file, so picking 0 would edit it.
TEST(E2eEditing, NamesWithControlBytesCannotRelabelTheList)
{
    game g;
    g.add({{"a\r                   0) mine.SAV", save_data(SAVE_SIZE + 3, 1)},
           {"b\b\b\b0) mine.SAV", save_data(SAVE_SIZE + 3, 2)},
           {"c\n\n.SAV", save_data(SAVE_SIZE + 3, 3)},
           {"mine.SAV", save_data(SAVE_SIZE + 3, 4)}});
    session s;
    ASSERT_TRUE(launch(s, g.options()));
    EXPECT_TRUE(screen_is(s.scr, title_spans({"mine.SAV"})));
    ASSERT_TRUE(send(s, "0"));
    EXPECT_TRUE(ended_with(s, 0));
    EXPECT_TRUE(seen_in_order(row_history(s, 24), {opening("mine.SAV") + DONE}));
    g.expect_patched(3);
    g.expect_files();
    expect_closing_screen(s);
}

}   // namespace
