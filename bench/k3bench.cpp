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
#include "bench.h"
#include "probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace bench;

namespace {

// The gold takes two bytes, so 210138 + 2 = 210140: it sits at the very end of a real-size save,
// and writing it leaves the length at SAVE_SIZE.
constexpr long GOLD_OFFSET = 210138;
constexpr long SAVE_SIZE = 210140;
constexpr long long SPARSE_SIZE = 1LL << 30;
constexpr int DEFAULT_RUNS = 50;
// listing() uses these by position: entry 0 is the baseline for both slopes, and entry 2 is the
// one whose memory is compared with the size before it. Keep three sizes in rising order.
constexpr int LISTING_SIZES[] = {10, 1000, 100000};
constexpr long PEAK_TARGET_KIB = 4096;
// "Does not grow": 100,000 files take no more anonymous memory than 1,000,
// give or take this.
constexpr long FLAT_MEMORY_KIB = 16;
// Applied in both directions, so a per-file cost that falls below half fails just as one that more
// than doubles does.
constexpr double LINEAR_SLACK = 2.0;   // per-file cost may vary by this factor

#ifndef K3EDIT_PATH
// main() tests this path with access(), which does not search PATH, so the bare name means a file
// in the current directory unless --editor replaces it.
#define K3EDIT_PATH "k3edit"
#endif
#ifndef K3EDIT_STATIC_PATH
// An empty path makes peak_memory() leave that program's row out.
#define K3EDIT_STATIC_PATH ""
#endif
#ifndef TRIVIAL_PATH
#define TRIVIAL_PATH ""
#endif
#ifndef TRIVIAL_STATIC_PATH
#define TRIVIAL_STATIC_PATH ""
#endif

// All four columns are finished text. A "-" in `met` means the row is only informative or could
// not be judged; a failed scenario puts "no" there.
struct row {
    std::string measure;
    std::string value;
    std::string target;
    std::string met;
};

// What the scenarios found: the table's rows and the notes below it.
struct report {
    // Each scenario appends as it goes, so the order of the calls in main() is the order of the
    // printed table.
    std::vector<row> rows;
    std::vector<std::string> notes;
};

// ---------------------------------------------------------------- figures

double median(std::vector<double> v)
{
    // The vector is taken by value, so sorting leaves the caller's samples in run order. With an
    // even count the two middle values are averaged: {1, 2, 3, 10} gives 2.5.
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
    // This is 95% of the count rounded up in integers, as a rank from 1. For 50 runs (4750 + 99) /
    // 100 = 48, so v[47] is taken; for one run the rank is 1, and it never exceeds the count.
    size_t rank = (v.size() * 95 + 99) / 100;
    return v[rank - 1];
}

// An empty list would print as -1.00 ms. Callers get here only after at least one good run, which
// parse_args() makes possible by keeping `runs` at 1 or more.
std::string ms_pair(const std::vector<double> &v)
{
    return strf("%.2f ms median, %.2f ms p95 (n=%zu)", median(v), p95(v), v.size());
}

// ---------------------------------------------------------------- folders

bool make_dirs(const std::string &path)
{
    // The error_code overload reports a failure instead of throwing. A folder that already exists
    // is not an error.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

// A saved game of `size` bytes, gold 150 at its offset; `sparse` leaves
// everything but the gold's block unallocated.
bool make_save(const std::string &path, long long size, bool sparse)
{
    // Truncating first matters for the sparse case: the file must be empty before it is stretched,
    // or old blocks would stay allocated.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (sparse) {
        // Stretching an empty file sets its length without writing data, so on a file system with
        // sparse files the new range is a hole that reads as zeros.
        ok = ftruncate(fd, size) == 0;
    } else {
        std::vector<char> zeros(static_cast<size_t>(size), 0);
        // A short write counts as a failure, so a save that is returned as good has its full
        // length.
        ok = write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
    }
    // Low byte first: 150 + 0 * 256 = 150.
    const unsigned char gold[2] = {150, 0};
    ok = ok && pwrite(fd, gold, 2, GOLD_OFFSET) == 2;
    // Flushed now so that the setup's own unwritten data is not still waiting for the disk when an
    // edit is timed.
    ok = ok && fsync(fd) == 0;
    close(fd);
    return ok;
}

// The files are empty, since only their number matters to the listing. Six digits hold the largest
// index, 99999, with room to spare, so the names sort in numeric order. A failure returns at once
// and leaves the files made so far.
bool make_listing(const std::string &dir, int count)
{
    if (!make_dirs(dir + "/saves")) return false;
    for (int i = 0; i < count; i++) {
        std::string name = strf("%s/saves/S%06d.SAV", dir.c_str(), i);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        // Closed inside the loop, because 100,000 open descriptors would run into the process
        // limit.
        close(fd);
    }
    return true;
}

// Names the file system from the magic number statfs reports. An unknown one is printed in hex,
// and a failed call gives "?". The cast to unsigned keeps values with the top bit set, such as
// btrfs's, comparable with the constants.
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

// Reads the first "model name" line only, so a machine with different kinds of core is named after
// the first one listed.
std::string cpu_model()
{
    std::string text = term::read_file("/proc/cpuinfo");
    size_t at = text.find("model name");
    if (at == std::string::npos) return "?";
    size_t colon = text.find(':', at);
    size_t nl = text.find('\n', at);
    // The +2 skips the colon and the space after it. With the colon at 11 and the line feed at 20,
    // this takes 7 characters from 13 to 19.
    return text.substr(colon + 2, nl - colon - 2);
}

// ---------------------------------------------------------------- table

void print_table(const std::vector<row> &rows)
{
    // The starting widths are the lengths of the four headings, so a column is never narrower than
    // its title.
    size_t w[4] = {7, 5, 6, 4};
    for (const row &r : rows) {
        w[0] = std::max(w[0], r.measure.size());
        w[1] = std::max(w[1], r.value.size());
        w[2] = std::max(w[2], r.target.size());
        w[3] = std::max(w[3], r.met.size());
    }
    // Widths are counted in bytes, as printf pads, so non-ASCII text in a cell would shift the
    // columns. The casts are there because `*` takes an int.
    auto line = [&](const std::string &a, const std::string &b, const std::string &c, const std::string &d) {
        printf("| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(w[0]), a.c_str(), static_cast<int>(w[1]),
               b.c_str(), static_cast<int>(w[2]), c.c_str(), static_cast<int>(w[3]), d.c_str());
    };
    line("measure", "value", "target", "met?");
    // Each dash run is two longer than its column to cover the spaces that `line` puts on either
    // side of a cell.
    printf("|%s|%s|%s|%s|\n", std::string(w[0] + 2, '-').c_str(), std::string(w[1] + 2, '-').c_str(),
           std::string(w[2] + 2, '-').c_str(), std::string(w[3] + 2, '-').c_str());
    for (const row &r : rows) line(r.measure, r.value, r.target, r.met);
}

const char *yes_no(bool b) { return b ? "yes" : "no"; }

// A value equal to the limit passes; 105 against 100 gives "no (+5)".
std::string over(long value, long limit) { return value <= limit ? "yes" : strf("no (+%ld)", value - limit); }

// An empty list becomes "(none)", so a trace that saw no calls still shows something in the table.
std::string join(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
    return out.empty() ? "(none)" : out;
}

// The three vectors grow together, one entry for each successful run, so an empty `total` means
// that no run has been kept yet. A non-empty `error` means the series stopped early, and callers
// then drop its figures.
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
    // The memory map is taken only until one run has succeeded, so reading it does not burden the
    // later runs. That same run becomes `sample`, which is where the parts are read from.
    rq.want_parts = s->total.empty();
    run_result r = run_once(rq);
    // The exit status is checked as well: a run that ended differently from what its key should
    // cause did other work, and its time would not be comparable. Callers expect 1 after "q" and 0
    // after "0".
    if (!r.ok || r.exit_code != expect_exit) {
        s->error = r.error.empty() ? strf("exit status %d, expected %d", r.exit_code, expect_exit) : r.error;
        return false;
    }
    // This has to come before the push into `total` below, which is what marks the first run as
    // taken.
    if (s->total.empty()) s->sample = r;
    s->first_key.push_back(r.first_key_ms);
    s->key_to_exit.push_back(r.key_to_exit_ms);
    s->total.push_back(r.total_ms);
    s->anon_kib = std::max(s->anon_kib, r.anon_kib);
    return true;
}

// The loop condition does the work: it ends at the first failed run, with the reason in the
// returned series' `error`.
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
        // Testing i + 1 here makes an option without its value fall through to the usage message
        // instead of reading past the arguments.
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
    // atoi gives 0 for text that is not a number, so that case ends up as a single run too.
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
    // Pushed out now because the scenarios take a while and report their progress on stderr;
    // otherwise a redirected stdout could show the header long after them.
    fflush(stdout);
}

// A game folder with ten saved games of the real size.
std::string ten_saves(const tools &t)
{
    // The first-screen scenario and both repaint scenarios use this one folder, so their byte
    // counts concern the same list of saves.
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
    // The counters, the dump and the memory map come from this one run; only the timing row draws
    // on all the runs.
    const run_result &s = first.sample;
    if (!t.dump.empty()) {
        FILE *f = fopen(t.dump.c_str(), "wb");
        if (f) {
            fwrite(s.first_screen_bytes.data(), 1, s.first_screen_bytes.size(), f);
            fclose(f);
        }
    }
    out.rows.push_back({"first screen: start until it waits for a key", ms_pair(first.first_key), "-", "-"});
    // Traced in a run of its own, since strace slows the editor and would spoil the timings above.
    trace_summary tr = trace_run(t, game, "q", "");
    if (tr.ok) {
        out.rows.push_back({"first screen: write() calls to the terminal (strace)",
                            strf("%d", tr.writes_before_key), "1", yes_no(tr.writes_before_key == 1)});
        out.notes.push_back(
            strf("first screen: those writes carried %ld bytes (strace); the terminal received %ld",
                 tr.bytes_before_key, s.bytes_before_key));
    } else {
        out.rows.push_back(
            {"first screen: write() calls to the terminal (strace)", "n/a: " + tr.error, "1", "-"});
    }
    out.rows.push_back({"first screen: round trips (ESC[6n asked)", strf("%d", s.questions_before_key),
                        "<= 1", yes_no(s.questions_before_key <= 1)});
    out.rows.push_back({"first screen: bytes sent", strf("%ld", s.bytes_before_key),
                        strf("<= %d (estimated least)", s.needed_bytes),
                        over(s.bytes_before_key, s.needed_bytes)});
    out.rows.push_back({"first screen: non-blank characters shown", strf("%d", s.nonblank), "-", "-"});
    // A screen with nothing on it gives 0 instead of a division by zero. For example, 1200 bytes
    // for 800 characters is 1.50.
    double per = s.nonblank ? static_cast<double>(s.bytes_before_key) / s.nonblank : 0;
    double least = s.nonblank ? static_cast<double>(s.needed_bytes) / s.nonblank : 0;
    // The verdict compares the byte totals, not the rounded ratios. Both ratios share the same
    // divisor, so the answer is the same without rounding errors.
    out.rows.push_back({"first screen: bytes sent per character shown", strf("%.2f", per),
                        strf("<= %.2f", least), over(s.bytes_before_key, s.needed_bytes)});
    if (!s.parts.empty()) {
        std::string breakdown;
        long total = 0;
        // The total covers every mapping, while the note names at most six, so the listed figures
        // can add up to less.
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
    run_request rq;
    rq.argv = {t.editor};
    rq.dir = game;
    rq.key = "q";
    rq.repaint = true;
    for (int i = 0; i < t.runs; i++) {
        run_result r = run_once(rq);
        // repaint_bytes stays at -1 unless a repaint was measured, so a run that ended well
        // without one is still a failure here.
        if (!r.ok || r.repaint_bytes < 0) {
            out.rows.push_back(
                {"repaint", "failed: " + (r.error.empty() ? "no repaint seen" : r.error), "", "no"});
            // One failed run ends the scenario and drops the times gathered so far, unlike
            // repaint_bytes(), which goes on to its next variant.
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

// 1c. The repaint's bytes on the other terminals a resize meets: enlarged,
// and one that erases in its own colours (GNU screen's and tmux's entries
// lack "bce"), where every blank goes out as a space. One run each: the
// bytes do not vary.
void repaint_bytes(const tools &t, const std::string &game, report &out)
{
    fprintf(stderr, "repaint bytes...\n");
    struct variant {
        const char *what;
        bool without_bce;
        int rows, cols;
    };
    // The labels give columns before rows, as terminals are usually described, but the fields are
    // rows first: "100x30" is 30, 100.
    const variant VARIANTS[] = {
        {"repaint, enlarged to 100x30", false, 30, 100},
        {"repaint without bce (TERM=screen), same size", true, ROWS, COLS},
        {"repaint without bce (TERM=screen), enlarged to 100x30", true, 30, 100},
    };
    for (const variant &v : VARIANTS) {
        run_request rq;
        rq.argv = {t.editor};
        rq.dir = game;
        rq.key.assign(1, 'q');   // as one character: GCC 12 misreads the copy of a one-byte literal (-Wrestrict)
        rq.repaint = true;
        rq.repaint_rows = v.rows;
        rq.repaint_cols = v.cols;
        rq.without_bce = v.without_bce;
        run_result r = run_once(rq);
        if (!r.ok || r.repaint_bytes < 0) {
            out.rows.push_back(
                {v.what, "failed: " + (r.error.empty() ? "no repaint seen" : r.error), "", "no"});
            continue;
        }
        // The trace has to get the same size and TERM choice as the run above, or its write count
        // would belong to a different repaint.
        trace_summary tr = trace_run(t, game, "q", "", true, v.rows, v.cols, v.without_bce);
        out.rows.push_back({strf("%s: write() calls to the terminal (strace)", v.what),
                            tr.ok ? strf("%d", tr.repaint_writes) : "n/a: " + tr.error, "1",
                            tr.ok ? yes_no(tr.repaint_writes == 1) : "-"});
        out.rows.push_back({strf("%s: bytes sent", v.what), strf("%ld", r.repaint_bytes), "-", "-"});
        // The prompt keeps the terminal's own colours; every other cell is black.
        out.rows.push_back(
            {strf("%s: cells black", v.what), strf("%d of %d", r.repaint_black, r.repaint_cells), "-", "-"});
        out.rows.push_back({strf("%s: window's cells as before (libvterm)", v.what), yes_no(r.repaint_same),
                            "yes", yes_no(r.repaint_same)});
    }
}

// 2. One edit: a saved game of the real size, and a sparse 1 GiB one. The
// first edit of each is not timed (it may allocate the block); the timed
// runs alternate between the two so drift in the disk's flush time falls
// on both alike. Returns the folder of the real-size save.
std::string one_edit(const tools &t, report &out)
{
    // Filled in stages: the folder and file first, then the timed runs, then the trace. The two
    // entries are also read by index below, with the small save at 0 and the sparse one at 1.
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
        // Once `made` is false, the && chains here and below skip all further saves and runs, and
        // the failure is reported after the loops.
        made = made && make_save(path, e.size, e.sparse);
        struct stat st {};
        stat(path.c_str(), &st);
        // st_blocks counts units of 512 bytes whatever the file system's block size is: 8 blocks
        // are 4096 bytes. Taken before the first edit, this shows how sparse the big file is.
        out.notes.push_back(strf("%s: %lld bytes long, %lld bytes allocated", e.file,
                                 static_cast<long long>(st.st_size),
                                 static_cast<long long>(st.st_blocks) * 512));
        // Only absorbs the untimed first edit and is thrown away, so that run never reaches the
        // medians.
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
        // Tracing waits until all the timed runs are done, so the slowed runs cannot come between
        // them.
        e.trace = trace_run(t, e.dir, "0", e.file);
    }
    // Sparse over small: medians of 1.10 ms and 1.00 ms give 1.10x, inside the accepted band. A
    // ratio near 1 says that the cost of an edit does not follow the file's size.
    double ratio = median(edits[1].runs.key_to_exit) / median(edits[0].runs.key_to_exit);
    out.rows.push_back({"one edit: sparse 1 GiB against 210,140 bytes (medians)", strf("%.2fx", ratio),
                        "same (0.8x-1.25x)", yes_no(ratio >= 0.8 && ratio <= 1.25)});
    bool traced = edits[0].trace.ok && edits[1].trace.ok;
    std::string calls[2];
    for (int i = 0; i < 2; i++) {
        const edit_case &e = edits[i];
        calls[i] = e.trace.ok ? join(e.trace.save_calls) : "n/a: " + e.trace.error;
        // Only the second row can carry the verdict, because calls[1] is not known until then, and
        // only when both traces worked; two "n/a" texts are not compared.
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
    // peak_memory() edits this save once more, so the folder has to outlive this scenario.
    return edits[0].dir;
}

// 3. Listing folders of 10, 1,000 and 100,000 files, then 'q'.
void listing(const tools &t, report &out)
{
    std::vector<double> totals;
    // Compared only at the last size, when it holds the figure for 1,000 files. Growth from 500 to
    // 512 KiB is 12 and passes; a drop passes too. It moves on only after a size that was listed
    // successfully.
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
            // A size that is skipped leaves `totals` short, and the check after the loop then
            // omits the linearity row, whose arithmetic needs all three.
            continue;
        }
        totals.push_back(median(ls.total));
        out.rows.push_back(
            {strf("listing %d files: whole run (list, then q)", n), ms_pair(ls.total), "linear", "-"});
        std::string err;
        // The peak comes from separate runs under GNU time, while the anonymous figure beside it
        // is the largest seen in the timed runs.
        long peak = peak_under_time(t, t.editor, dir, "q", true, &err);
        out.rows.push_back(
            {strf("listing %d files: peak resident (GNU time) / anonymous at the key", n),
             strf("%s / %ld KiB", peak >= 0 ? strf("%ld KiB", peak).c_str() : "n/a", ls.anon_kib), "bounded",
             n == LISTING_SIZES[2] ? yes_no(ls.anon_kib - anon_before <= FLAT_MEMORY_KIB) : "-"});
        anon_before = ls.anon_kib;
    }
    if (totals.size() == 3) {
        // Subtracting the 10-file run removes the start-up cost, and milliseconds per file times
        // 1000 is microseconds. Medians of 2.00, 2.99 and 101.99 ms give 0.99 / 990 and 99.99 /
        // 99990, both 1.00 us a file.
        double per_1000 = (totals[1] - totals[0]) / (LISTING_SIZES[1] - LISTING_SIZES[0]) * 1000.0;
        double per_100k = (totals[2] - totals[0]) / (LISTING_SIZES[2] - LISTING_SIZES[0]) * 1000.0;
        // With 1.0 us at 1,000 files, 2.1 us at 100,000 fails the first half and 0.4 us fails the
        // second, as 0.8 is below 1.0.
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
    // Strictly below the target: exactly 4096 KiB is a "no". A peak that could not be measured
    // gets "-", so a missing tool does not look like a missed target.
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
        // The empty programs get no key and are marked as not being the editor; the static editor
        // goes through the same edit as the row above.
        long kib = peak_under_time(t, c.program, dir, c.editor ? "0" : "", c.editor, &err);
        out.rows.push_back({c.label, kib >= 0 ? strf("%ld KiB", kib) : "n/a " + err, "-", "-"});
    }
}

}   // namespace

int main(int argc, char **argv)
{
    // These go by position and must follow the field order of `tools`. Nearly all are strings, so
    // two swapped entries would compile without complaint.
    tools t{K3EDIT_PATH,
            K3EDIT_STATIC_PATH,
            TRIVIAL_PATH,
            TRIVIAL_STATIC_PATH,
            find_in_path("strace"),
            access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : "",
            "",
            DEFAULT_RUNS,
            ""};
    // Status 2 covers bad arguments and a failed setup. Once the scenarios start the status is 0
    // even if some fail, and the table is where that shows.
    if (!parse_args(argc, argv, &t)) return 2;
    if (t.work.empty()) t.work = "k3bench-work";
    std::error_code ec;
    // Saves left from an earlier run would be listed along with the new ones and change the
    // counts.
    std::filesystem::remove_all(t.work, ec);
    if (!make_dirs(t.work)) {
        fprintf(stderr, "k3bench: cannot make %s\n", t.work.c_str());
        return 2;
    }
    // The game folders are built from this path and handed to child programs, so it must not
    // depend on the directory it is read from.
    t.work = std::filesystem::absolute(t.work, ec).string();
    if (access(t.editor.c_str(), X_OK) != 0) {
        fprintf(stderr, "k3bench: no editor at %s\n", t.editor.c_str());
        return 2;
    }
    print_header(t);

    // The order matters in two places: first_screen() supplies the byte count that repaint()
    // prints for comparison, and one_edit() makes the folder that peak_memory() runs in.
    report out;
    std::string game = ten_saves(t);
    long first_bytes = first_screen(t, game, out);
    repaint(t, game, first_bytes, out);
    repaint_bytes(t, game, out);
    std::string small_dir = one_edit(t, out);
    listing(t, out);
    peak_memory(t, small_dir, out);

    // Printed only at the end because the column widths depend on every row.
    print_table(out.rows);
    if (!out.notes.empty()) printf("\n");
    for (const std::string &n : out.notes) printf("- %s\n", n.c_str());

    std::filesystem::remove_all(t.work, ec);
    return 0;
}
