/*
 * Runs a call on the caller's own thread while a watchdog thread counts down; they share a flag
 * under a mutex, and the watchdog first closes a descriptor, then ends the process.
 */
#include "support/bounded_call.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace term {

bounded call_bounded(const std::function<int()> &call, int release_fd, int limit_ms)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bounded result;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        auto limit = std::chrono::milliseconds(limit_ms);
        if (cv.wait_for(lock, limit, [&] { return done; })) return;
        result.timed_out = true;
        if (release_fd >= 0) close(release_fd);
        // A second full limit starts here: with 2000 ms, the process ends about 4000 ms after the
        // start.
        if (cv.wait_for(lock, limit, [&] { return done; })) return;
        std::fprintf(stderr, "a bounded call still runs %d ms after its terminal hung up\n", limit_ms);
        std::fflush(stderr);
        _exit(3);
    });
    int value = call();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        result.value = value;
    }
    cv.notify_all();
    watchdog.join();
    return result;
}

}   // namespace term
