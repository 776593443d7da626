// k3bench: runs the real k3edit in a pseudo-terminal, answers its questions
// the way a terminal would (libvterm), and prints what a run costs: the
// first screen, one edit, listing large folders, peak memory.
//
// It measures and reports; it is not a test, and its targets are only
// printed beside the figures.
//
//   k3bench [--runs N] [--work DIR] [--editor PATH] [--dump FILE]
//
// --work is emptied first and removed at the end; --dump keeps the bytes of
// the first screen.
//
// The programs it runs and the tools it uses are found at the paths the
// build gave it (see bench/CMakeLists.txt); strace and GNU time come from
// PATH, and the rows that need them say "n/a" when they are missing. The
// editor runs in the tests' own pseudo-terminal harness (tests/support).
#include "support/pty_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr int RUN_LIMIT_MS = 15000;   // any one run; a stuck editor is killed
constexpr int STEP_US = 50;           // how often a run is looked at, at most
constexpr long GOLD_OFFSET = 210138;
constexpr long SAVE_SIZE = 210140;
constexpr long long SPARSE_SIZE = 1LL << 30;
constexpr int DEFAULT_RUNS = 50;
constexpr int MEMORY_RUNS = 5;   // runs under GNU time per case
constexpr int LISTING_SIZES[] = {10, 1000, 100000};
constexpr long PEAK_TARGET_KIB = 4096;
// "Does not grow": 100,000 files take no more anonymous memory than 1,000,
// give or take this.
constexpr long FLAT_MEMORY_KIB = 16;
constexpr double LINEAR_SLACK = 2.0;   // per-file cost may vary by this factor
constexpr const char *QUESTION = "\033[6n";
// The keyboard requests that go with the first screen: the protocol's flags
// pushed, xterm's modifyOtherKeys asked for, the console's key records asked
// for, the flags question (with the cursor saved ahead of it).
constexpr const char *KEYBOARD_REQUESTS[] = {"\033[>13u", "\033[>4;2m", "\033[?9001h", "\0337\033[?u"};

#ifndef K3EDIT_PATH
#define K3EDIT_PATH "k3edit"
#endif
#ifndef K3EDIT_STATIC_PATH
#define K3EDIT_STATIC_PATH ""
#endif
#ifndef TRIVIAL_PATH
#define TRIVIAL_PATH ""
#endif
#ifndef TRIVIAL_STATIC_PATH
#define TRIVIAL_STATIC_PATH ""
#endif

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

struct row {
    std::string measure;
    std::string value;
    std::string target;
    std::string met;
};

// What the scenarios found: the table's rows and the notes below it.
struct report {
    std::vector<row> rows;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------- helpers

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

__attribute__((format(printf, 1, 2))) std::string strf(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// The lines of a text, without their line feeds.
std::vector<std::string> split_lines(const std::string &text)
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

std::string find_in_path(const char *name)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank.
double p95(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t rank = (v.size() * 95 + 99) / 100;
    return v[rank - 1];
}

std::string ms_pair(const std::vector<double> &v)
{
    return strf("%.2f ms median, %.2f ms p95 (n=%zu)", median(v), p95(v), v.size());
}

int count_of(std::string_view hay, std::string_view needle)
{
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

// ---------------------------------------------------------------- /proc

// The first child of `pid`, or 0 (the editor under strace or time).
pid_t first_child(pid_t pid)
{
    std::string text = term::read_file(strf("/proc/%d/task/%d/children", pid, pid));
    return static_cast<pid_t>(atol(text.c_str()));
}

// Blocked in poll/ppoll/pselect6 with no time limit: waiting for a key.
// The position-report wait has a limit, so it never counts.
bool waits_for_key(pid_t pid)
{
    std::string text = term::read_file(strf("/proc/%d/syscall", pid));
    if (text.empty() || text.compare(0, 7, "running") == 0) return false;
    long nr = -1;
    unsigned long a[6] = {};
    if (sscanf(text.c_str(), "%ld %lx %lx %lx %lx %lx %lx", &nr, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) <
        4)
        return false;
#ifdef SYS_poll
    if (nr == SYS_poll) return static_cast<int>(a[2]) == -1;
#endif
    if (nr == SYS_ppoll) return a[2] == 0;
    if (nr == SYS_pselect6) return a[4] == 0;
    return false;
}

long status_kib(pid_t pid, const char *field)
{
    std::string text = term::read_file(strf("/proc/%d/status", pid));
    size_t at = text.find(field);
    if (at == std::string::npos) return 0;
    return atol(text.c_str() + at + strlen(field));
}

// Resident memory by mapping, largest first.
std::vector<rss_part> rss_by_mapping(pid_t pid)
{
    std::vector<rss_part> parts;
    std::string text = term::read_file(strf("/proc/%d/smaps", pid));
    std::string current = "[anonymous]";
    for (const std::string &line : split_lines(text)) {
        if (line.compare(0, 4, "Rss:") == 0) {
            long kib = atol(line.c_str() + 4);
            auto it = std::find_if(parts.begin(), parts.end(),
                                   [&](const rss_part &p) { return p.name == current; });
            if (it == parts.end())
                parts.push_back({current, kib});
            else
                it->kib += kib;
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode   path".
        size_t dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || line.find(':') < dash) continue;
        int fields = 0;
        size_t i = 0;
        while (i < line.size() && fields < 5) {
            while (i < line.size() && line[i] != ' ') i++;
            while (i < line.size() && line[i] == ' ') i++;
            fields++;
        }
        std::string path = i < line.size() ? line.substr(i) : "";
        size_t slash = path.rfind('/');
        current = path.empty() ? "[anonymous]" : slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::sort(parts.begin(), parts.end(), [](const rss_part &x, const rss_part &y) { return x.kib > y.kib; });
    return parts;
}

// ---------------------------------------------------------------- screen

struct cell_look {
    bool blank;
    int fg;   // -1: the terminal's own colour
    int bg;
    int bytes;
};

// A direct colour counts as a change of its own.
int colour_of(int colour) { return colour == term::RGB_COLOUR ? 1000 : colour; }

// Rows and columns from 0, as the measure counts them.
cell_look look_at(const term::screen &sc, int row, int col)
{
    term::cell_info c = term::cell(sc, col + 1, row + 1);
    // The right half of a wide glyph is not blank and adds no bytes.
    return {c.text == " ", colour_of(c.fg), colour_of(c.bg), static_cast<int>(c.text.size())};
}

// Every cell's characters and colours, and the cursor, to compare two screens.
std::string screen_cells(const term::screen &sc)
{
    std::string out;
    for (int r = 1; r <= ROWS; r++)
        for (int c = 1; c <= COLS; c++) {
            term::cell_info cell = term::cell(sc, c, r);
            out += strf("%zu:%s%d/%d;", cell.text.size(), cell.text.c_str(), colour_of(cell.fg),
                        colour_of(cell.bg));
        }
    term::position p = term::cursor(sc);
    return out + strf("cursor %d,%d", p.col, p.row);
}

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

int colour_part_length(int colour, bool fg)
{
    if (colour < 0) return 2;             // 39 / 49
    if (colour < 8) return 2;             // 3x / 4x
    if (colour < 16) return fg ? 2 : 3;   // 9x / 10x
    return 5 + digits(colour);            // 38;5;n
}

// The shortest SGR that takes the terminal from one pair of colours to
// another: only the parts that change, or a plain reset.
int sgr_length(int fg_from, int bg_from, int fg_to, int bg_to)
{
    if (fg_from == fg_to && bg_from == bg_to) return 0;
    if (fg_to < 0 && bg_to < 0) return 3;   // ESC [ m
    int parts = 0, length = 3;
    if (fg_from != fg_to) {
        length += colour_part_length(fg_to, true);
        parts++;
    }
    if (bg_from != bg_to) {
        length += colour_part_length(bg_to, false);
        parts++;
    }
    return length + parts - 1;
}

// What the screen needs at least: an erase in the background most of it
// shows, then per row one cursor move to its first marked cell, the cells
// up to its last marked one, and the shortest colour change wherever the
// colours change; plus the position questions that were asked (at most one)
// and the keyboard requests made (`requests` bytes).
void measure_screen(const term::screen &sc, int questions, int requests, int *nonblank, int *needed)
{
    int bg_count[1002] = {};
    int blank_bg = -1;
    int best = -1;
    for (int r = 0; r < ROWS; r++)
        for (int c = 0; c < COLS; c++) {
            cell_look l = look_at(sc, r, c);
            if (!l.blank) continue;
            int slot = l.bg < 0 ? 1001 : std::min(l.bg, 1000);
            if (++bg_count[slot] > best) {
                best = bg_count[slot];
                blank_bg = l.bg;
            }
        }
    int fg = -1, bg = -1;
    int bytes = sgr_length(fg, bg, fg, blank_bg) + 4;   // then ESC [ 2 J
    bg = blank_bg;
    int shown = 0;
    for (int r = 0; r < ROWS; r++) {
        int first = -1, last = -1;
        for (int c = 0; c < COLS; c++) {
            cell_look l = look_at(sc, r, c);
            if (!l.blank || l.bg != blank_bg) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        bytes += first == 0 ? 3 + digits(r + 1) : 4 + digits(r + 1) + digits(first + 1);
        for (int c = first; c <= last; c++) {
            cell_look l = look_at(sc, r, c);
            int want_fg = l.blank ? fg : l.fg;   // a blank shows no foreground
            bytes += sgr_length(fg, bg, want_fg, l.bg);
            fg = want_fg;
            bg = l.bg;
            bytes += l.blank ? 1 : l.bytes;   // an erased cell inside the span is sent as a space
            if (!l.blank && l.bytes > 0) shown++;
        }
    }
    bytes += 4 * std::min(questions, 1) + requests;
    *nonblank = shown;
    *needed = bytes;
}

// ---------------------------------------------------------------- runs

// Where a run stands, between the harness's calls of `step`.
struct run_state {
    const run_request *rq = nullptr;
    run_result *res = nullptr;
    long long t0 = 0;
    pid_t editor = -1;
    bool key_sent = false;
    long long t_key = 0;
    bool first_wait_seen = false;
    bool repaint_due = false;   // the signal is sent, the repaint not yet seen
    long long t_signal = 0;
    size_t output_at_signal = 0;
    std::string cells_before;
};

// The first wait for a key: what the editor sent until then, and what it
// holds in memory.
void at_first_wait(term::session &s, run_state &st, long long t)
{
    run_result &res = *st.res;
    res.first_key_ms = static_cast<double>(t - st.t0) / 1e6;
    // All it wrote before waiting is in the terminal already.
    term::pump(s, 0);
    res.bytes_before_key = static_cast<long>(s.output.size());
    res.first_screen_bytes = s.output;
    res.questions_before_key = count_of(s.output, QUESTION);
    int requests = 0;
    for (const char *r : KEYBOARD_REQUESTS)
        requests += static_cast<int>(strlen(r)) * std::min(count_of(s.output, r), 1);
    measure_screen(s.scr, res.questions_before_key, requests, &res.nonblank, &res.needed_bytes);
    res.anon_kib = status_kib(st.editor, "RssAnon:");
    if (st.rq->want_parts) res.parts = rss_by_mapping(st.editor);
}

// One look at the run: true once the editor has ended.
bool step(term::session &s, run_state &st)
{
    run_result &res = *st.res;
    if (!term::is_running(s)) {
        long long t_exit = now_ns();
        term::wait_exit(s, 0);   // the last of its output
        res.total_ms = static_cast<double>(t_exit - st.t0) / 1e6;
        if (st.key_sent && st.t_key) res.key_to_exit_ms = static_cast<double>(t_exit - st.t_key) / 1e6;
        res.exit_code = s.status.signal ? -1 : s.status.code;
        res.ok = st.key_sent;
        if (!st.key_sent) res.error = "ended before it waited for a key";
        return true;
    }
    if (st.key_sent) return false;
    long long t = now_ns();
    // strace forks short-lived probes before the editor: look again each time.
    if (st.rq->wrapped) st.editor = first_child(s.pid);
    bool waits = st.editor > 0 && waits_for_key(st.editor);
    if (waits && !st.first_wait_seen) {
        st.first_wait_seen = true;
        at_first_wait(s, st, t);
        if (st.rq->repaint) {
            // The terminal loses its cells, as on a resize, and the editor
            // is told of one.
            st.cells_before = screen_cells(s.scr);
            st.output_at_signal = s.output.size();
            st.t_signal = now_ns();
            if (!term::resize(s, ROWS, COLS)) res.error = "could not resize the terminal";
            waits = false;
        }
    }
    if (waits && st.repaint_due && s.output.size() > st.output_at_signal) {
        term::pump(s, 0);
        res.repaint_ms = static_cast<double>(t - st.t_signal) / 1e6;
        res.repaint_bytes = static_cast<long>(s.output.size() - st.output_at_signal);
        res.repaint_same = screen_cells(s.scr) == st.cells_before;
        st.repaint_due = false;
    }
    if (waits && !st.repaint_due) {
        if (!term::send(s, st.rq->key)) res.error = "could not type the key";
        st.t_key = now_ns();
        st.key_sent = true;
    }
    return false;
}

run_result run_once(const run_request &rq)
{
    run_result res;
    term::session s;
    term::session_options opt;
    opt.argv = rq.argv;
    opt.dir = rq.dir;
    opt.rows = ROWS;
    opt.cols = COLS;
    // Only what the editor needs: a terminal type, a UTF-8 locale, a PATH.
    opt.clean_env = true;
    opt.env = {"PATH=/usr/bin:/bin"};
    run_state st;
    st.rq = &rq;
    st.res = &res;
    st.key_sent = !rq.key_wait;
    st.repaint_due = rq.repaint;
    st.t0 = now_ns();
    if (!term::start(s, opt)) {
        res.error = s.error;
        return res;
    }
    st.editor = s.pid;
    // The editor's wait shows only in /proc, so it is looked for often.
    if (!term::wait_until(
            s, [&st](term::session &x) { return step(x, st); }, RUN_LIMIT_MS, STEP_US)) {
        if (st.editor > 0 && st.editor != s.pid) kill(st.editor, SIGKILL);
        term::stop(s);
        res.error = st.key_sent ? "did not end after the key" : "never waited for a key";
    }
    return res;
}

// GNU time's "%M" (maximum resident set size, KiB) from its output file;
// the last line, after a possible "Command exited with non-zero status".
long time_maxrss(const std::string &path)
{
    std::string text = term::read_file(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t nl = text.rfind('\n');
    return atol(text.c_str() + (nl == std::string::npos ? 0 : nl + 1));
}

// The largest peak over a few runs under GNU time: its own fork leaves a
// floor (about half a MiB) below which nothing can be seen.
long peak_under_time(const tools &t, const std::string &program, const std::string &dir,
                     const std::string &key, bool key_wait, std::string *error)
{
    if (t.time.empty() || program.empty()) return -1;
    std::string out = t.work + "/time.out";
    long peak = -1;
    for (int i = 0; i < MEMORY_RUNS; i++) {
        run_request rq;
        rq.argv = {t.time, "-f", "%M", "-o", out, program};
        rq.dir = dir;
        rq.key = key;
        rq.wrapped = true;
        rq.key_wait = key_wait;
        run_result r = run_once(rq);
        if (!r.error.empty()) {
            *error = r.error;
            return -1;
        }
        peak = std::max(peak, time_maxrss(out));
    }
    return peak;
}

// ---------------------------------------------------------------- strace

trace_summary trace_run(const tools &t, const std::string &dir, const std::string &key,
                        const std::string &save_name, bool repaint = false)
{
    trace_summary sum;
    if (t.strace.empty()) {
        sum.error = "strace not found";
        return sum;
    }
    std::string out = t.work + "/strace.out";
    run_request rq;
    rq.argv = {t.strace, "-qq", "-y", "-T", "-s", "0", "-e", "trace=%file,%desc", "-o", out, "--", t.editor};
    rq.dir = dir;
    rq.key = key;
    rq.wrapped = true;
    rq.repaint = repaint;
    run_result r = run_once(rq);
    if (!r.error.empty()) {
        sum.error = r.error;
        return sum;
    }
    std::string text = term::read_file(out);
    bool key_read = false;
    std::string save_tag = "/saves/" + save_name + ">";
    bool waited = false;
    for (const std::string &line : split_lines(text)) {
        size_t paren = line.find('(');
        if (paren == std::string::npos) continue;
        std::string name = line.substr(0, paren);
        std::string args = line.substr(paren + 1);
        if (!waited && ((name == "poll" && line.find(", -1)") != std::string::npos) ||
                        (name == "ppoll" && line.find(", NULL, ") != std::string::npos))) {
            waited = true;
        }
        // -y names each descriptor: "write(3</dev/tty>, ...".
        size_t tag = args.find('<');
        bool on_terminal = tag < args.find(',') && (args.compare(tag, 10, "</dev/pts/") == 0 ||
                                                    args.compare(tag, 9, "</dev/tty") == 0);
        size_t eq = line.rfind(" = ");
        long result = eq != std::string::npos ? atol(line.c_str() + eq + 3) : 0;
        // The keyboard's push goes out gathered with what follows it (writev).
        bool writes = name == "write" || name == "writev";
        if (!waited && writes && on_terminal) {
            sum.writes_before_key++;
            sum.bytes_before_key += result;
        }
        // After the first wait and before the key is read: the repaint.
        if (waited && name == "read" && on_terminal) key_read = true;
        if (waited && !key_read && writes && on_terminal) {
            sum.repaint_writes++;
            sum.repaint_bytes += result;
        }
        if (!save_name.empty() && line.find(save_tag) != std::string::npos) {
            sum.save_calls.push_back(name);
            size_t lt = line.rfind(" <");
            if (lt != std::string::npos) sum.save_call_ms += atof(line.c_str() + lt + 2) * 1000.0;
            static const char *const READS[] = {"read", "pread64",  "readv",           "preadv", "preadv2",
                                                "mmap", "sendfile", "copy_file_range", "splice"};
            for (const char *rd : READS)
                if (name == rd) sum.save_reads++;
        }
    }
    sum.ok = waited;
    if (!waited) sum.error = "no wait for a key in the trace";
    return sum;
}

// ---------------------------------------------------------------- folders

bool make_dirs(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

// A saved game of `size` bytes, gold 150 at its offset; `sparse` leaves
// everything but the gold's block unallocated.
bool make_save(const std::string &path, long long size, bool sparse)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (sparse) {
        ok = ftruncate(fd, size) == 0;
    } else {
        std::vector<char> zeros(static_cast<size_t>(size), 0);
        ok = write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
    }
    const unsigned char gold[2] = {150, 0};
    ok = ok && pwrite(fd, gold, 2, GOLD_OFFSET) == 2;
    ok = ok && fsync(fd) == 0;
    close(fd);
    return ok;
}

bool make_listing(const std::string &dir, int count)
{
    if (!make_dirs(dir + "/saves")) return false;
    for (int i = 0; i < count; i++) {
        std::string name = strf("%s/saves/S%06d.SAV", dir.c_str(), i);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        close(fd);
    }
    return true;
}

std::string fs_name(const std::string &path)
{
    struct statfs sf {};
    if (statfs(path.c_str(), &sf) != 0) return "?";
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlay";
    default: return strf("0x%lx", static_cast<unsigned long>(sf.f_type));
    }
}

std::string cpu_model()
{
    std::string text = term::read_file("/proc/cpuinfo");
    size_t at = text.find("model name");
    if (at == std::string::npos) return "?";
    size_t colon = text.find(':', at);
    size_t nl = text.find('\n', at);
    return text.substr(colon + 2, nl - colon - 2);
}

// ---------------------------------------------------------------- table

void print_table(const std::vector<row> &rows)
{
    size_t w[4] = {7, 5, 6, 4};
    for (const row &r : rows) {
        w[0] = std::max(w[0], r.measure.size());
        w[1] = std::max(w[1], r.value.size());
        w[2] = std::max(w[2], r.target.size());
        w[3] = std::max(w[3], r.met.size());
    }
    auto line = [&](const std::string &a, const std::string &b, const std::string &c, const std::string &d) {
        printf("| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(w[0]), a.c_str(), static_cast<int>(w[1]),
               b.c_str(), static_cast<int>(w[2]), c.c_str(), static_cast<int>(w[3]), d.c_str());
    };
    line("measure", "value", "target", "met?");
    printf("|%s|%s|%s|%s|\n", std::string(w[0] + 2, '-').c_str(), std::string(w[1] + 2, '-').c_str(),
           std::string(w[2] + 2, '-').c_str(), std::string(w[3] + 2, '-').c_str());
    for (const row &r : rows) line(r.measure, r.value, r.target, r.met);
}

const char *yes_no(bool b) { return b ? "yes" : "no"; }

std::string over(long value, long limit) { return value <= limit ? "yes" : strf("no (+%ld)", value - limit); }

std::string join(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
    return out.empty() ? "(none)" : out;
}

struct series {
    std::vector<double> first_key;
    std::vector<double> key_to_exit;
    std::vector<double> total;
    run_result sample;   // the first run, for its counters
    long anon_kib = 0;   // largest over the runs
    std::string error;
};

// One more run of the editor into `s`; false (and s->error) when it failed.
bool add_run(series *s, const tools &t, const std::string &dir, const std::string &key, int expect_exit)
{
    run_request rq;
    rq.argv = {t.editor};
    rq.dir = dir;
    rq.key = key;
    rq.want_parts = s->total.empty();
    run_result r = run_once(rq);
    if (!r.ok || r.exit_code != expect_exit) {
        s->error = r.error.empty() ? strf("exit status %d, expected %d", r.exit_code, expect_exit) : r.error;
        return false;
    }
    if (s->total.empty()) s->sample = r;
    s->first_key.push_back(r.first_key_ms);
    s->key_to_exit.push_back(r.key_to_exit_ms);
    s->total.push_back(r.total_ms);
    s->anon_kib = std::max(s->anon_kib, r.anon_kib);
    return true;
}

series repeat(const tools &t, const std::string &dir, const std::string &key, int expect_exit, int runs)
{
    series s;
    for (int i = 0; i < runs && add_run(&s, t, dir, key, expect_exit); i++) {
    }
    return s;
}

bool parse_args(int argc, char **argv, tools *t)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            t->runs = atoi(argv[++i]);
        } else if (a == "--work" && i + 1 < argc) {
            t->work = argv[++i];
        } else if (a == "--editor" && i + 1 < argc) {
            t->editor = argv[++i];
        } else if (a == "--dump" && i + 1 < argc) {
            t->dump = argv[++i];
        } else {
            fprintf(stderr, "usage: k3bench [--runs N] [--work DIR] [--editor PATH] [--dump FILE]\n");
            return false;
        }
    }
    if (t->runs < 1) t->runs = 1;
    return true;
}

// ---------------------------------------------------------------- scenarios

void print_header(const tools &t)
{
    utsname un{};
    uname(&un);
    time_t now = time(nullptr);
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", localtime(&now));
    printf("k3bench: %s\n", t.editor.c_str());
    printf("machine: %ld CPUs (nproc), %s, Linux %s, work folder on %s\n", sysconf(_SC_NPROCESSORS_ONLN),
           cpu_model().c_str(), un.release, fs_name(t.work).c_str());
    printf("date:    %s; %d runs per timing, %d per memory figure; terminal %dx%d (libvterm)\n", date, t.runs,
           MEMORY_RUNS, COLS, ROWS);
    printf("strace:  %s; GNU time: %s\n\n", t.strace.empty() ? "not found" : t.strace.c_str(),
           t.time.empty() ? "not found" : t.time.c_str());
    fflush(stdout);
}

// A game folder with ten saved games of the real size.
std::string ten_saves(const tools &t)
{
    std::string game = t.work + "/game10";
    make_dirs(game + "/saves");
    for (int i = 0; i < 10; i++)
        make_save(strf("%s/saves/CAMPAIGN%d.SAV", game.c_str(), i), SAVE_SIZE, false);
    return game;
}

// 1. The first screen of `game`. Returns the bytes it took, or -1 when the
// runs failed.
long first_screen(const tools &t, const std::string &game, report &out)
{
    fprintf(stderr, "first screen...\n");
    series first = repeat(t, game, "q", 1, t.runs);
    if (!first.error.empty()) {
        out.rows.push_back({"first screen", "failed: " + first.error, "", "no"});
        return -1;
    }
    const run_result &s = first.sample;
    if (!t.dump.empty()) {
        FILE *f = fopen(t.dump.c_str(), "wb");
        if (f) {
            fwrite(s.first_screen_bytes.data(), 1, s.first_screen_bytes.size(), f);
            fclose(f);
        }
    }
    out.rows.push_back({"first screen: start until it waits for a key", ms_pair(first.first_key), "-", "-"});
    trace_summary tr = trace_run(t, game, "q", "");
    if (tr.ok) {
        out.rows.push_back({"first screen: write() calls to the terminal (strace)",
                            strf("%d", tr.writes_before_key), "<= 3", yes_no(tr.writes_before_key <= 3)});
        out.notes.push_back(
            strf("first screen: those writes carried %ld bytes (strace); the terminal received %ld",
                 tr.bytes_before_key, s.bytes_before_key));
    } else {
        out.rows.push_back(
            {"first screen: write() calls to the terminal (strace)", "n/a: " + tr.error, "<= 3", "-"});
    }
    out.rows.push_back({"first screen: round trips (ESC[6n asked)", strf("%d", s.questions_before_key),
                        "<= 1", yes_no(s.questions_before_key <= 1)});
    out.rows.push_back({"first screen: bytes sent", strf("%ld", s.bytes_before_key),
                        strf("<= %d (estimated least)", s.needed_bytes),
                        over(s.bytes_before_key, s.needed_bytes)});
    out.rows.push_back({"first screen: non-blank characters shown", strf("%d", s.nonblank), "-", "-"});
    double per = s.nonblank ? static_cast<double>(s.bytes_before_key) / s.nonblank : 0;
    double least = s.nonblank ? static_cast<double>(s.needed_bytes) / s.nonblank : 0;
    out.rows.push_back({"first screen: bytes sent per character shown", strf("%.2f", per),
                        strf("<= %.2f", least), over(s.bytes_before_key, s.needed_bytes)});
    if (!s.parts.empty()) {
        std::string breakdown;
        long total = 0;
        for (const rss_part &p : s.parts) total += p.kib;
        for (size_t i = 0; i < s.parts.size() && i < 6; i++)
            breakdown += strf("%s%s %ld", i ? ", " : "", s.parts[i].name.c_str(), s.parts[i].kib);
        out.notes.push_back(
            strf("resident at the first key, KiB by mapping (total %ld): %s", total, breakdown.c_str()));
    }
    return s.bytes_before_key;
}

// 1b. A repaint of that first screen: the emulator loses its cells and the
// editor gets SIGWINCH at the same size while it waits for a key.
void repaint(const tools &t, const std::string &game, long first_bytes, report &out)
{
    fprintf(stderr, "repaint...\n");
    std::vector<double> times;
    run_result sample;
    for (int i = 0; i < t.runs; i++) {
        run_request rq;
        rq.argv = {t.editor};
        rq.dir = game;
        rq.key = "q";
        rq.repaint = true;
        run_result r = run_once(rq);
        if (!r.ok || r.repaint_bytes < 0) {
            out.rows.push_back(
                {"repaint", "failed: " + (r.error.empty() ? "no repaint seen" : r.error), "", "no"});
            return;
        }
        if (times.empty()) sample = r;
        times.push_back(r.repaint_ms);
    }
    out.rows.push_back(
        {"repaint (SIGWINCH, same size): signal until it waits again", ms_pair(times), "-", "-"});
    trace_summary tr = trace_run(t, game, "q", "", true);
    if (tr.ok) {
        out.rows.push_back({"repaint: write() calls to the terminal (strace)", strf("%d", tr.repaint_writes),
                            "1", yes_no(tr.repaint_writes == 1)});
        out.notes.push_back(
            strf("repaint: those writes carried %ld bytes (strace); the terminal received %ld",
                 tr.repaint_bytes, sample.repaint_bytes));
    } else {
        out.rows.push_back({"repaint: write() calls to the terminal (strace)", "n/a: " + tr.error, "1", "-"});
    }
    out.rows.push_back({"repaint: bytes sent", strf("%ld", sample.repaint_bytes),
                        strf("first screen: %ld", first_bytes), "-"});
    out.rows.push_back({"repaint: screen and cursor as before, cell by cell (libvterm)",
                        yes_no(sample.repaint_same), "yes", yes_no(sample.repaint_same)});
}

// 2. One edit: a saved game of the real size, and a sparse 1 GiB one. The
// first edit of each is not timed (it may allocate the block); the timed
// runs alternate between the two so drift in the disk's flush time falls
// on both alike. Returns the folder of the real-size save.
std::string one_edit(const tools &t, report &out)
{
    struct edit_case {
        const char *label;
        const char *file;
        long long size;
        bool sparse;
        std::string dir;
        series runs;
        trace_summary trace;
    };
    edit_case edits[] = {{"210,140-byte save", "SMALL.SAV", SAVE_SIZE, false, "", {}, {}},
                         {"sparse 1 GiB save", "SPARSE.SAV", SPARSE_SIZE, true, "", {}, {}}};
    fprintf(stderr, "one edit...\n");
    bool made = true;
    for (edit_case &e : edits) {
        e.dir = t.work + "/edit-" + e.file;
        make_dirs(e.dir + "/saves");
        std::string path = e.dir + "/saves/" + e.file;
        made = made && make_save(path, e.size, e.sparse);
        struct stat st {};
        stat(path.c_str(), &st);
        out.notes.push_back(strf("%s: %lld bytes long, %lld bytes allocated", e.file,
                                 static_cast<long long>(st.st_size),
                                 static_cast<long long>(st.st_blocks) * 512));
        series warm;
        made = made && add_run(&warm, t, e.dir, "0", 0);
    }
    for (int i = 0; made && i < t.runs; i++)
        for (edit_case &e : edits) made = made && add_run(&e.runs, t, e.dir, "0", 0);
    if (!made) {
        std::string why = edits[0].runs.error + edits[1].runs.error;
        out.rows.push_back({"one edit",
                            "failed: " + (why.empty() ? std::string("could not make the saves") : why), "",
                            "no"});
        return edits[0].dir;
    }
    for (edit_case &e : edits) {
        out.rows.push_back(
            {strf("one edit, %s: key until exit", e.label), ms_pair(e.runs.key_to_exit), "-", "-"});
        e.trace = trace_run(t, e.dir, "0", e.file);
    }
    double ratio = median(edits[1].runs.key_to_exit) / median(edits[0].runs.key_to_exit);
    out.rows.push_back({"one edit: sparse 1 GiB against 210,140 bytes (medians)", strf("%.2fx", ratio),
                        "same (0.8x-1.25x)", yes_no(ratio >= 0.8 && ratio <= 1.25)});
    bool traced = edits[0].trace.ok && edits[1].trace.ok;
    std::string calls[2];
    for (int i = 0; i < 2; i++) {
        const edit_case &e = edits[i];
        calls[i] = e.trace.ok ? join(e.trace.save_calls) : "n/a: " + e.trace.error;
        out.rows.push_back({strf("one edit, %s: calls on the file (strace)", e.label), calls[i],
                            "same for both", i == 1 && traced ? yes_no(calls[0] == calls[1]) : "-"});
        if (e.trace.ok)
            out.notes.push_back(
                strf("%s: the calls on it took %.3f ms in all as strace -T saw them (tracing slows "
                     "them)",
                     e.file, e.trace.save_call_ms));
    }
    if (traced) {
        int reads = edits[0].trace.save_reads + edits[1].trace.save_reads;
        out.rows.push_back(
            {"one edit: reads of the file (both sizes, strace)", strf("%d", reads), "0", yes_no(reads == 0)});
    }
    return edits[0].dir;
}

// 3. Listing folders of 10, 1,000 and 100,000 files, then 'q'.
void listing(const tools &t, report &out)
{
    std::vector<double> totals;
    long anon_before = 0;   // of the previous size
    for (int n : LISTING_SIZES) {
        std::string dir = t.work + strf("/list%d", n);
        fprintf(stderr, "listing %d files...\n", n);
        if (!make_listing(dir, n)) {
            out.rows.push_back({strf("listing %d files", n), "could not make the folder", "", "no"});
            continue;
        }
        series ls = repeat(t, dir, "q", 1, t.runs);
        if (!ls.error.empty()) {
            out.rows.push_back({strf("listing %d files", n), "failed: " + ls.error, "", "no"});
            continue;
        }
        totals.push_back(median(ls.total));
        out.rows.push_back(
            {strf("listing %d files: whole run (list, then q)", n), ms_pair(ls.total), "linear", "-"});
        std::string err;
        long peak = peak_under_time(t, t.editor, dir, "q", true, &err);
        out.rows.push_back(
            {strf("listing %d files: peak resident (GNU time) / anonymous at the key", n),
             strf("%s / %ld KiB", peak >= 0 ? strf("%ld KiB", peak).c_str() : "n/a", ls.anon_kib), "bounded",
             n == LISTING_SIZES[2] ? yes_no(ls.anon_kib - anon_before <= FLAT_MEMORY_KIB) : "-"});
        anon_before = ls.anon_kib;
    }
    if (totals.size() == 3) {
        double per_1000 = (totals[1] - totals[0]) / (LISTING_SIZES[1] - LISTING_SIZES[0]) * 1000.0;
        double per_100k = (totals[2] - totals[0]) / (LISTING_SIZES[2] - LISTING_SIZES[0]) * 1000.0;
        bool linear = per_100k <= per_1000 * LINEAR_SLACK && per_100k * LINEAR_SLACK >= per_1000;
        out.rows.push_back({"listing: time per extra file, 1,000 / 100,000 files",
                            strf("%.2f / %.2f us", per_1000, per_100k), "linear (within 2x)",
                            yes_no(linear)});
    }
}

// 4. Peak memory of a whole run (start, one edit, end) in `dir`, and of
// the programs it is compared with.
void peak_memory(const tools &t, const std::string &dir, report &out)
{
    fprintf(stderr, "peak memory...\n");
    std::string err;
    long peak = peak_under_time(t, t.editor, dir, "0", true, &err);
    out.rows.push_back({"whole run (start, edit, end): peak resident (GNU time)",
                        peak >= 0 ? strf("%ld KiB", peak) : "n/a " + err, strf("< %ld KiB", PEAK_TARGET_KIB),
                        peak >= 0 ? yes_no(peak < PEAK_TARGET_KIB) : "-"});
    struct comparison {
        const char *label;
        std::string program;
        bool editor;
    };
    const comparison COMPARE[] = {
        {"for comparison: k3edit linked statically, same run", t.editor_static, true},
        {"for comparison: empty C++ main, dynamic", t.trivial, false},
        {"for comparison: empty C++ main, static (the method's floor)", t.trivial_static, false}};
    for (const comparison &c : COMPARE) {
        if (c.program.empty()) continue;
        long kib = peak_under_time(t, c.program, dir, c.editor ? "0" : "", c.editor, &err);
        out.rows.push_back({c.label, kib >= 0 ? strf("%ld KiB", kib) : "n/a " + err, "-", "-"});
    }
}

}   // namespace

int main(int argc, char **argv)
{
    tools t{K3EDIT_PATH,
            K3EDIT_STATIC_PATH,
            TRIVIAL_PATH,
            TRIVIAL_STATIC_PATH,
            find_in_path("strace"),
            access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : "",
            "",
            DEFAULT_RUNS,
            ""};
    if (!parse_args(argc, argv, &t)) return 2;
    if (t.work.empty()) t.work = "k3bench-work";
    std::error_code ec;
    std::filesystem::remove_all(t.work, ec);
    if (!make_dirs(t.work)) {
        fprintf(stderr, "k3bench: cannot make %s\n", t.work.c_str());
        return 2;
    }
    t.work = std::filesystem::absolute(t.work, ec).string();
    if (access(t.editor.c_str(), X_OK) != 0) {
        fprintf(stderr, "k3bench: no editor at %s\n", t.editor.c_str());
        return 2;
    }
    print_header(t);

    report out;
    std::string game = ten_saves(t);
    long first_bytes = first_screen(t, game, out);
    repaint(t, game, first_bytes, out);
    std::string small_dir = one_edit(t, out);
    listing(t, out);
    peak_memory(t, small_dir, out);

    print_table(out.rows);
    if (!out.notes.empty()) printf("\n");
    for (const std::string &n : out.notes) printf("- %s\n", n.c_str());

    std::filesystem::remove_all(t.work, ec);
    return 0;
}
