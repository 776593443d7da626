// The probes of a run: /proc, strace and GNU time.
#include "probes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// GNU time's "%M" (maximum resident set size, KiB) from its output file;
// the last line, after a possible "Command exited with non-zero status".
long time_maxrss(const std::string &path)
{
    std::string text = term::read_file(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t nl = text.rfind('\n');
    return atol(text.c_str() + (nl == std::string::npos ? 0 : nl + 1));
}

}   // namespace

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

// ---------------------------------------------------------------- GNU time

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
                        const std::string &save_name, bool repaint, int repaint_rows, int repaint_cols,
                        bool without_bce)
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
    rq.repaint_rows = repaint_rows;
    rq.repaint_cols = repaint_cols;
    rq.without_bce = without_bce;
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

}   // namespace bench
