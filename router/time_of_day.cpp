/*
 * Reads the system clock as 100-ns ticks since 1601, the file-time form, and converts that to
 * Timeval32 seconds and microseconds since 1970. The add, subtract and compare helpers expect
 * microseconds already in 0 to 999 999.
 */
#include "router/time_of_day.h"

#include <chrono>

namespace {

// The system time as a file time. The system clock counts from 1970 in every C++20 library.
uint64_t system_time_as_file_time() {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
          since_1970);
  // Adding the 1601-to-1970 offset turns ticks since 1970 into a file time.
  return kFileTimeUnixEpoch + static_cast<uint64_t>(ticks.count());
}

}  // namespace

void time_of_day_from_file_time(uint64_t ticks, Timeval32* tv) {
  // The offset is a whole number of seconds, 11 644 473 600 s, so taking the ticks modulo a second
  // here gives the same microseconds as ticks counted from 1970.
  const int64_t microseconds = static_cast<int64_t>((ticks / 10) % 1000000);
  const int64_t seconds =
      (static_cast<int64_t>(ticks) - static_cast<int64_t>(kFileTimeUnixEpoch)) / 10000000;
  tv->tv_usec = static_cast<int32_t>(microseconds);
  tv->tv_sec = static_cast<int32_t>(seconds);
}

int get_time_of_day(Timeval32* tv, void* /*ignored*/) {
  if (tv == nullptr) return -1;
  time_of_day_from_file_time(system_time_as_file_time(), tv);
  return 0;
}

Timeval32 timeval_add_microseconds(Timeval32 t, int32_t microseconds) {
  int64_t seconds = t.tv_sec;
  int64_t micro = static_cast<int64_t>(t.tv_usec) + microseconds;
  // A single carry is enough while both parts are within 0 to 999 999. For example, 999 999 + 1
  // gives 0 microseconds and one second more.
  if (micro >= 1000000) {
    micro -= 1000000;
    seconds += 1;
  }
  return Timeval32{static_cast<int32_t>(seconds), static_cast<int32_t>(micro)};
}

Timeval32 timeval_subtract(Timeval32 a, Timeval32 b) {
  int64_t seconds = static_cast<int64_t>(a.tv_sec) - b.tv_sec;
  int64_t micro = static_cast<int64_t>(a.tv_usec) - b.tv_usec;
  // For example, {5 s, 100 µs} - {3 s, 200 µs} gives -100 µs, which borrows to {1 s, 999 900 µs}.
  if (micro < 0) {
    micro += 1000000;
    seconds -= 1;
  }
  return Timeval32{static_cast<int32_t>(seconds), static_cast<int32_t>(micro)};
}

bool timeval_before(Timeval32 a, Timeval32 b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec;
  return a.tv_usec < b.tv_usec;
}
