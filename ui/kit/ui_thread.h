// The one place where work crosses to the UI thread. A call from another thread is posted to the
// UI thread and the caller waits until it has run; once the main dialog is closing, calls not yet
// begun are dropped and their callers released at once, so no worker can hang on a closed window.
#pragma once

#include <cstddef>
#include <functional>

namespace kit {

// True on the thread that runs the window system (or when none has been started yet).
bool on_ui_thread();

// Runs fn on the UI thread and returns when it has run: true. On the UI thread it runs at once,
// even while closing. From another thread: false without running fn when the main dialog is
// closing, or when closing began before the UI thread reached it. Once fn has begun, the caller
// waits for its end, so fn may use the caller's locals.
bool run_on_ui(const std::function<void()>& fn);

// run_on_ui for an operation with a result: fn's result, or nothing when fn did not run.
template <typename R, typename F>
R call_on_ui(R nothing, F&& fn) {
  R result = nothing;
  run_on_ui([&result, &fn] { result = fn(); });
  return result;
}

// Marks the main dialog closing and releases every caller still waiting for its call to begin.
void begin_closing();
bool is_closing();

// Test seams: calls posted and not yet begun; forgetting a previous closing.
size_t pending_call_count();
void reset_closing_for_tests();

}  // namespace kit
