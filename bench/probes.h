// The probes of a run: what /proc says of the editor, what strace saw it
// call, and the peak memory GNU time reports.
#pragma once

#include "bench.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// /proc
pid_t first_child(pid_t pid);
bool waits_for_key(pid_t pid);
long status_kib(pid_t pid, const char *field);
std::vector<rss_part> rss_by_mapping(pid_t pid);

// GNU time and strace
std::string find_in_path(const char *name);
long peak_under_time(const tools &t, const std::string &program, const std::string &dir,
                     const std::string &key, bool key_wait, std::string *error);
// With `repaint`, the terminal is set to `repaint_rows` x `repaint_cols` at
// the first wait; `without_bce` plays a terminal that erases in its own
// colours.
trace_summary trace_run(const tools &t, const std::string &dir, const std::string &key,
                        const std::string &save_name, bool repaint = false, int repaint_rows = ROWS,
                        int repaint_cols = COLS, bool without_bce = false);

}   // namespace bench
