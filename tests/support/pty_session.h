// A program running in a pseudo-terminal, its output read through a
// term::screen, the way a user's terminal would show it.
//
//   term::temp_dir dir;
//   term::session s;
//   term::session_options opt;
//   opt.argv = {term::k3edit_path()};
//   opt.dir = dir.path;
//   ASSERT_TRUE(term::start(s, opt)) << s.error;
//   ASSERT_TRUE(term::wait_for_text(s, 23, "...")) << term::describe(s);
//   EXPECT_EQ(term::cell(s.scr, 53, 23).bg, 1);
//   term::send(s, "1");
//   term::exit_status st = term::wait_exit(s);
//
// Every wait is bounded; a session that is still running when it goes out of
// scope is killed and reaped.
#pragma once

#include "support/vterm_screen.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace term {

constexpr int DEFAULT_TIMEOUT_MS = 5000;

struct session_options {
    std::vector<std::string> argv;   // argv[0] is looked up in PATH unless it has a slash
    std::string dir;                 // working directory; "" keeps the test's own
    // Applied after the defaults (TERM=xterm-256color, LANG=C.UTF-8, and
    // LC_ALL, COLUMNS, LINES removed): "NAME=value" sets, a bare "NAME" removes.
    std::vector<std::string> env;
    bool clean_env = false;   // start from an empty environment, not the caller's
    int rows = 25;
    int cols = 80;
    std::string stdout_path;   // non-empty: the child's standard output goes to this file (truncated)
    int stdout_fd = -1;        // >= 0: the child's standard output is this descriptor, flags and all
    bool stdin_null = false;   // the child's standard input from /dev/null instead of the terminal
    std::vector<int> ignored_signals;   // set to SIG_IGN before exec, as nohup or a shell would
    // The program runs as a job: its parent stays in the terminal's session as
    // a shell would, so that a stop signal really stops it. (A program whose
    // parent is outside its session is an orphaned process group, for which
    // the kernel drops SIGTSTP.) The parent passes on its exit status.
    bool as_job = false;
    // With as_job: the job starts in the background (its group is not the
    // terminal's foreground group), as after "prog &"; bring_to_foreground
    // then does what "fg" does.
    bool in_background = false;
    // With in_background: the job's group is orphaned, as when the shell
    // that started it has gone (its parent is outside the session, and the
    // kernel drops the stop signals). The session's leader stays, holding
    // the terminal, and passes on the job's exit status.
    bool orphaned = false;
    // The terminal's answers (to ESC[6n and the like) go back this late, and
    // before_reply is typed just ahead of the first of them, in the same write.
    int reply_delay_ms = 0;
    std::string before_reply;
    bool kitty_keyboard = false;                   // the terminal speaks the progressive keyboard protocol
    bool flags_question_restores_cursor = false;   // see screen
    bool pop_and_push_restore_cursor = false;      // see screen
    bool prints_unknown_u = false;                 // see screen
    bool erase_in_own_colors = false;              // see screen; set TERM to match
    // Every byte the program writes comes straight back as its input, as
    // on a serial loopback or a device that echoes.
    bool echoes_output = false;
};

// Modifier and lock bits of the keyboard protocol (its parameter is 1 + these).
constexpr int KITTY_SHIFT = 1;
constexpr int KITTY_ALT = 2;
constexpr int KITTY_CTRL = 4;
constexpr int KITTY_SUPER = 8;
constexpr int KITTY_META = 32;
constexpr int KITTY_CAPS_LOCK = 64;
constexpr int KITTY_NUM_LOCK = 128;

// One key as the protocol reports it: CSI code[:shifted[:base]] ; 1+modifiers[:event] u,
// or with final_byte '~' (code the number) or a letter (CSI 1;m A, CSI A when plain).
struct kitty_key {
    int code = 0;
    int modifiers = 0;
    char final_byte = 'u';
    int shifted = 0;   // 0: not given
    int base = 0;      // the US-layout key; 0: not given
    int event = 1;     // 1 press, 2 repeat, 3 release
};

std::string kitty_report(const kitty_key &k);

struct exit_status {
    bool ended = false;   // false: still running when the wait gave up
    int code = -1;        // exit code; -1 when ended by a signal
    int signal = 0;       // the signal that ended it, or 0
};

struct session {
    screen scr;
    pid_t pid = -1;
    pid_t job_pid = -1;   // with as_job: the program itself (pid is its parent)
    int master = -1;
    bool reaped = false;
    bool output_done = false;   // the child is gone and all its output has been read
    exit_status status;
    std::string to_child;       // bytes queued for the terminal's input side
    std::string held_replies;   // the terminal's answers, until release_at
    std::chrono::steady_clock::time_point release_at;
    int reply_delay_ms = 0;
    bool echoes_output = false;
    std::string before_reply;      // still to be typed ahead of the next answer
    bool reading_paused = false;   // see pause_reading
    std::string output;            // everything the child wrote, raw
    size_t bytes_received = 0;
    std::chrono::steady_clock::time_point started;
    double first_byte_ms = -1;   // from start to the first byte of output; -1 if none yet
    bool have_termios = false;   // final_termios is set
    termios final_termios{};     // the terminal's modes as the child left them
    rusage usage{};              // the child's resource use, once reaped
    std::string error;           // why start() failed

    session() = default;
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;
};

bool start(session &s, const session_options &opt);

// Waits up to timeout_ms for output, feeds what came to the screen and sends
// the terminal's replies back. Returns the number of bytes read.
size_t pump(session &s, int timeout_ms);

// Types bytes (xterm key sequences) into the terminal.
bool send(session &s, std::string_view bytes, int timeout_ms = DEFAULT_TIMEOUT_MS);
// Types a key as the emulator would encode it in its current modes
// (so cursor keys follow the program's choice of cursor-key mode).
bool press_key(session &s, VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
bool type_char(session &s, uint32_t ch, VTermModifier mod = VTERM_MOD_NONE);
// Types a key as a protocol report. False, sending nothing, unless the
// session is a kitty_keyboard terminal and the program has turned flags on:
// until then a real terminal would not send reports.
bool send_kitty_key(session &s, const kitty_key &k);
bool send_kitty_key(session &s, int code, int modifiers = 0, char final_byte = 'u');

// Pumps until the predicate holds; false on timeout, or at once when the
// child has ended and its last output did not make it hold.
bool wait_for(session &s, const std::function<bool(const screen &)> &pred,
              int timeout_ms = DEFAULT_TIMEOUT_MS);
// Pumps until `done` holds, asking it again at least every step_us (output
// wakes the wait sooner); false when timeout_ms passes first. Unlike
// wait_for it goes on after the child has ended: `done` may be waiting for
// exactly that, or for a state of the process or the terminal.
bool wait_until(session &s, const std::function<bool(session &)> &done, int timeout_ms = DEFAULT_TIMEOUT_MS,
                int step_us = 1000);
// Row 0 means any row.
bool wait_for_text(session &s, int row, std::string_view text, int timeout_ms = DEFAULT_TIMEOUT_MS);
// Pumps until no output came for quiet_ms (or max_ms passed, or the child ended).
void settle(session &s, int quiet_ms = 100, int max_ms = DEFAULT_TIMEOUT_MS);

exit_status wait_exit(session &s, int timeout_ms = DEFAULT_TIMEOUT_MS);
bool is_running(session &s);
// Closes the terminal (the child sees a hangup), then waits for the child.
exit_status hangup(session &s, int timeout_ms = DEFAULT_TIMEOUT_MS);
// To the program (the job, with as_job).
bool send_signal(session &s, int sig);
// For a session started in_background: the parent makes the job the
// terminal's foreground group and continues it, as a shell's "fg" does.
bool bring_to_foreground(session &s);
// The program's state letter from /proc (R, S, T for stopped, ...); 0 if unknown.
char process_state(const session &s);
// Pumps until the program is stopped (or no longer stopped); false on timeout.
bool wait_stopped(session &s, bool stopped, int timeout_ms = DEFAULT_TIMEOUT_MS);
// Pumps until the program has taken everything the terminal sent it and
// sleeps: nothing unsent or held back, its input queue empty, no output,
// all of it for quiet_ms on end. False on timeout or when it has ended.
bool wait_idle(session &s, int quiet_ms = 30, int timeout_ms = DEFAULT_TIMEOUT_MS);
// The terminal stops taking the program's output, as after XOFF (its writes
// wait), or takes it again.
bool hold_output(session &s, bool hold);
// The terminal stops reading the program's output, so that its buffer
// fills and the program's writes find it full, or reads it again. Unlike
// hold_output, the terminal's modes know nothing of it.
void pause_reading(session &s, bool paused);
// Bytes typed that the program has not read yet; -1 if unknown.
int input_pending(const session &s);
// Bytes the program wrote that the terminal has not read yet (those in its
// read buffer, not all that the pair holds); -1 if unknown.
int output_pending(const session &s);
// Resizes the terminal and the emulator with it; the terminal's foreground
// group gets SIGWINCH (sent by hand when the size stays the same, as the
// kernel then sends none). With lose_cells the emulator's screen is blanked in its own
// colours, its cursor and pen kept, as a terminal that reflows or clears on
// a resize leaves it. What the program wrote before is read first.
bool resize(session &s, int rows, int cols, bool lose_cells = true);
// The terminal's current modes, as the child sees them.
bool read_termios(const session &s, termios &t);
// Kills (if needed) and reaps the child, closes the terminal.
void stop(session &s);

std::string describe(const exit_status &st);
// State, exit status and screen, for failure messages.
std::string describe(const session &s, bool colours = false);

// The program under test, from the environment variable K3EDIT.
std::string k3edit_path();

// A fresh directory, removed with everything in it at scope end.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
};

bool write_file(const std::string &path, std::string_view data);

// A FIFO whose buffer is already full, with a reader that reads nothing
// until the test does (non-blocking): a standard output that takes nothing.
struct full_fifo {
    temp_dir dir;
    std::string path;
    int reader = -1;
    size_t filled = 0;   // bytes waiting in it
    full_fifo();
    ~full_fifo();
    full_fifo(const full_fifo &) = delete;
    full_fifo &operator=(const full_fifo &) = delete;
};
// The file's bytes; "" if it cannot be read. Cheap enough to read /proc
// files in a polling loop.
std::string read_file(const std::string &path);

}   // namespace term
