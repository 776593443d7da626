// One run of the editor in the pseudo-terminal: it starts, the key is
// typed once it waits, and what the run cost is taken on the way.
#include "bench.h"
#include "least_bytes.h"
#include "probes.h"

#include <csignal>
#include <cstring>

#include <algorithm>

namespace bench {

namespace {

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
            if (!term::resize(s, st.rq->repaint_rows, st.rq->repaint_cols))
                res.error = "could not resize the terminal";
            waits = false;
        }
    }
    if (waits && st.repaint_due && s.output.size() > st.output_at_signal) {
        term::pump(s, 0);
        res.repaint_ms = static_cast<double>(t - st.t_signal) / 1e6;
        res.repaint_bytes = static_cast<long>(s.output.size() - st.output_at_signal);
        res.repaint_same = screen_cells(s.scr) == st.cells_before;
        res.repaint_cells = s.scr.rows * s.scr.cols;
        for (int r = 1; r <= s.scr.rows; r++)
            for (int c = 1; c <= s.scr.cols; c++) res.repaint_black += term::cell(s.scr, c, r).bg == 0;
        st.repaint_due = false;
    }
    if (waits && !st.repaint_due) {
        if (!term::send(s, st.rq->key)) res.error = "could not type the key";
        st.t_key = now_ns();
        st.key_sent = true;
    }
    return false;
}

}   // namespace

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
    if (rq.without_bce) {
        opt.env.push_back("TERM=screen");
        opt.erase_in_own_colors = true;
    }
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

}   // namespace bench
