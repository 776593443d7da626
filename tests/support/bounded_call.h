// A call that may block (a key read in the test's own process), bounded in
// the test itself: a fault shows as a failure within the bound instead of a
// hang until CTest's timeout.
//
//   term::bounded b = term::call_bounded([] { return read_key(); }, master, 2000);
//   EXPECT_FALSE(b.timed_out);
//   EXPECT_EQ(b.value, 'a');
#pragma once

#include <functional>

namespace term {

struct bounded {
    int value = -1;
    bool timed_out = false;   // the bound passed and `release_fd` was closed
};

// Runs `call`. If it is still running after `limit_ms`, `release_fd` (the
// terminal's master side) is closed: the terminal hangs up, which ends a
// read on it. A call that even this does not end within another
// `limit_ms` ends the test program with a message on standard error.
bounded call_bounded(const std::function<int()> &call, int release_fd, int limit_ms);

}   // namespace term
