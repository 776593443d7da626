// What the parts of k3bench share: the terminal it plays, the tools and
// paths it was given, what a run is asked to do and what it found, and a few
// text helpers. runs.cpp runs the editor once; probes.cpp looks into a run
// (/proc, strace, GNU time); least_bytes.cpp works out the least bytes a
// screen needs; k3bench.cpp holds the scenarios and the table.
#pragma once

#include "support/pty_session.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr int RUN_LIMIT_MS = 15000;   // any one run; a stuck editor is killed
constexpr int STEP_US = 50;           // how often a run is looked at, at most
constexpr int MEMORY_RUNS = 5;        // runs under GNU time per case

struct tools {
    std::string editor;
    std::string editor_static;
    std::string trivial;
    std::string trivial_static;
    std::string strace;
    std::string time;
    std::string work;
    int runs;
    std::string dump;   // where to keep the first screen's bytes
};

struct rss_part {
    std::string name;
    long kib;
};

struct run_request {
    std::vector<std::string> argv;
    std::string dir;
    std::string key;           // typed once the editor waits for its first key
    bool wrapped = false;      // argv[0] is strace or time; the editor is its child
    bool key_wait = true;      // false: a program that never reads a key
    bool want_parts = false;   // take the editor's memory map at the first key
    // At the first wait: blank the emulator, send SIGWINCH at the same size,
    // and type the key only once the editor has repainted and waits again.
    bool repaint = false;
    int repaint_rows = ROWS;   // the size the terminal is set to for the repaint
    int repaint_cols = COLS;
    // A terminal that erases in its own colours, with a TERM whose entry
    // says so (no "bce"); otherwise the harness's xterm-256color.
    bool without_bce = false;
};

struct run_result {
    bool ok = false;
    std::string error;
    double first_key_ms = -1;   // start until the editor waits for its first key
    double key_to_exit_ms = -1;
    double total_ms = -1;
    int exit_code = -1;
    long bytes_before_key = 0;
    int questions_before_key = 0;
    int nonblank = 0;
    int needed_bytes = 0;
    long anon_kib = 0;           // the editor's RssAnon at its first key
    long repaint_bytes = -1;     // sent between the signal and the next wait
    double repaint_ms = -1;      // the signal until the editor waits again
    bool repaint_same = false;   // the repainted screen is the first one, cell by cell
    int repaint_black = 0;       // cells of the whole terminal black after the repaint
    int repaint_cells = 0;       // cells of the whole terminal
    std::string first_screen_bytes;
    std::vector<rss_part> parts;
};

struct trace_summary {
    bool ok = false;
    std::string error;
    int writes_before_key = 0;
    long bytes_before_key = 0;
    int repaint_writes = 0;   // after the first wait, before the key is read
    long repaint_bytes = 0;
    std::vector<std::string> save_calls;   // in order, on the edited file
    double save_call_ms = 0;               // their time as strace saw it (-T)
    int save_reads = 0;
};

inline long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

__attribute__((format(printf, 1, 2))) inline std::string strf(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

inline int count_of(std::string_view hay, std::string_view needle)
{
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

// Runs the editor once as `rq` asks, in the tests' pseudo-terminal harness
// (runs.cpp).
run_result run_once(const run_request &rq);

}   // namespace bench
