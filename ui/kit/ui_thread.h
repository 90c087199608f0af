// The one place where work crosses to the UI thread. A call from another thread is posted to the
// UI thread and the caller waits until it has run; once the main dialog is closing, calls not yet
// begun are dropped and their callers released at once, so no worker can hang on a closed window.
//
// Rules for every thread (the UI thread, the window's workers, the relay and web threads):
// - A control call is any kit operation that goes through run_on_ui (every control's and the
//   framework's operations). Only the UI thread touches widgets; the others make control calls.
// - Application locks are AppMutex (platform/app_lock.h). The UI thread never waits for one.
// - No control call while the calling thread holds an application lock: read what is needed from
//   the window first, then take the lock. Otherwise a thread holding a lock waits for the UI thread
//   while the UI thread (or a modal loop on it) waits for that lock. In the sanitizer and debug
//   builds run_on_ui aborts when the rule is broken.
// - Control operations that must see one state of a control (insert a row and set its sub-items;
//   find a row by its content and delete it) run together in one run_on_ui block: each single
//   operation is consistent, but another thread's operations may come between two of them. Such a
//   block opens no modal window (calls posted meanwhile would run inside its loop). A row index
//   read before a network request is stale after it: find the row again by its content.
// - Nothing joins or waits for a thread on the UI thread.
#pragma once

#include <cstddef>
#include <functional>

namespace kit {

// True on the thread that runs the window system; before an application object exists, true on
// the process's main thread only.
bool on_ui_thread();

// Runs fn on the UI thread and returns when it has run: true. On the UI thread it runs at once,
// even while closing. From another thread: false without running fn when the main dialog is
// closing, when closing began before the UI thread reached it, or when no application object
// exists. Once fn has begun, the caller waits for its end, so fn may use the caller's locals. An
// exception that leaves fn ends the call and is rethrown in the caller. Breaking the lock rule
// above aborts in the checking builds.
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

// Test seams: calls posted and not yet begun; forgetting a previous closing; the lock rule's
// check on or off (on by default in the sanitizer and debug builds, off otherwise).
size_t pending_call_count();
void reset_closing_for_tests();
void set_lock_rule_check(bool enabled);

}  // namespace kit
