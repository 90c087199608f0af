#include "router/side_by_side.h"

#include <system_error>
#include <thread>

void run_side_by_side(const std::vector<std::function<void()>>& jobs) {
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  std::vector<const std::function<void()>*> left_over;
  for (const std::function<void()>& job : jobs) {
    try {
      threads.emplace_back(job);
    } catch (const std::system_error&) {
      left_over.push_back(&job);  // out of threads: run it here once the others are started
    }
  }
  for (const std::function<void()>* job : left_over) (*job)();
  for (std::thread& thread : threads) thread.join();
}
