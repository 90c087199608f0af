// Runs blocking jobs at the same time, each on a thread of its own, and returns once all have
// ended. For waits that need not follow one another (the discovery run's searches).
#pragma once

#include <functional>
#include <vector>

// Calls every job once, each on a new thread, and waits for all of them. A job whose thread
// cannot be made runs on the calling thread instead, so every job has run when this returns.
// Not for the UI thread: it waits as long as the slowest job.
void run_side_by_side(const std::vector<std::function<void()>>& jobs);
