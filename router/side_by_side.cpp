#include "router/side_by_side.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// What the job threads and the waiting caller share; owned by all of them, so a thread that
// ends after the caller has been released still has it.
struct Pending {
  std::mutex mutex;
  std::condition_variable all_done;
  size_t left = 0;
};

}  // namespace

void run_side_by_side(const std::vector<std::function<void()>>& jobs) {
  // The threads are detached and counted rather than joined: the discovery thread that waits here
  // is itself never waited for, and when the window closes mid-search the process ends with the
  // searches still running, which joinable threads would report as leaked.
  auto pending = std::make_shared<Pending>();
  pending->left = jobs.size();
  std::vector<const std::function<void()>*> left_over;
  for (const std::function<void()>& job : jobs) {
    try {
      std::thread([pending, &job] {
        job();
        std::lock_guard<std::mutex> lock(pending->mutex);
        if (--pending->left == 0) pending->all_done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      left_over.push_back(&job);  // out of threads: run it here once the others are started
    }
  }
  for (const std::function<void()>* job : left_over) {
    (*job)();
    std::lock_guard<std::mutex> lock(pending->mutex);
    --pending->left;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  pending->all_done.wait(lock, [&pending] { return pending->left == 0; });
}
