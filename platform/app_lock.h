// Application locks: the mutexes that guard state shared by the UI thread, the window's workers
// and the threads the window does not start (relay, web administration). Each AppMutex counts,
// per thread, the application locks the thread holds, so the window kit can refuse a control call
// made under one (see ui/kit/ui_thread.h for the rules). Not recursive.
#pragma once

#include <mutex>

class AppMutex {
 public:
  AppMutex() = default;
  AppMutex(const AppMutex&) = delete;
  AppMutex& operator=(const AppMutex&) = delete;

  // Blocks until the calling thread holds the lock. Never call it on the UI thread.
  void lock();
  // True (and held) when it was free.
  bool try_lock();
  void unlock();

 private:
  std::mutex mutex_;
};

// The number of application locks the calling thread holds now.
int app_locks_held();
