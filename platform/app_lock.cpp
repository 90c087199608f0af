/*
 * Wraps std::mutex and keeps a per-thread count of held application locks, raised after each
 * acquire and lowered before each release.
 */
#include "platform/app_lock.h"

namespace {

thread_local int t_app_locks_held = 0;

}  // namespace

void AppMutex::lock() {
  mutex_.lock();
  ++t_app_locks_held;
}

bool AppMutex::try_lock() {
  if (!mutex_.try_lock()) return false;
  ++t_app_locks_held;
  return true;
}

void AppMutex::unlock() {
  --t_app_locks_held;
  mutex_.unlock();
}

int app_locks_held() {
  return t_app_locks_held;
}
