/*
 * Table-driven tests of the 32-bit time helpers: converting file-time ticks to seconds and
 * microseconds, reading the clock, subtracting two times, adding microseconds to get a deadline,
 * and ordering times. The expected values keep tv_usec in [0, 1000000) and let any sign carry in
 * tv_sec.
 */
#include "router/time_of_day.h"

#include <ctime>

#include <gtest/gtest.h>

namespace {

// Trace of the first case: 116444736012345678 minus 116444736000000000 leaves 12345678 ticks of
// 100 ns. That is 1 s plus 2345678 ticks, which truncates to 234567 µs. Likewise 9 ticks truncate
// to 0.
TEST(TimeOfDay, FileTimeGivesSecondsAndMicrosecondsSince1970) {
  const struct {
    uint64_t ticks;
    int32_t seconds;
    int32_t microseconds;
  } cases[] = {
      {116444736012345678ULL, 1, 234567},
      {116444736000000000ULL, 0, 0},
      {116444736000000009ULL, 0, 0},  // below a microsecond
      // 2024-01-01 00:00:00.5 UTC
      {116444736000000000ULL + 1704067200ULL * 10000000ULL + 5000000ULL, 1704067200, 500000},
  };
  for (const auto& c : cases) {
    // Starting both fields at -7 makes any field the call leaves unwritten fail the check.
    Timeval32 tv{-7, -7};
    time_of_day_from_file_time(c.ticks, &tv);
    EXPECT_EQ(tv.tv_sec, c.seconds) << c.ticks;
    EXPECT_EQ(tv.tv_usec, c.microseconds) << c.ticks;
  }
}

TEST(TimeOfDay, ReadsTheSystemClock) {
  Timeval32 tv{};
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(get_time_of_day(&tv, nullptr), 0);
  const std::time_t after = std::time(nullptr);
  // time() reads the kernel's coarse clock, which may still show the previous second for a
  // moment after the precise clock has moved on.
  EXPECT_GE(tv.tv_sec, static_cast<int32_t>(before) - 1);
  EXPECT_LE(tv.tv_sec, static_cast<int32_t>(after) + 1);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  int zone = 0;
  EXPECT_EQ(get_time_of_day(&tv, &zone), 0);  // the second argument is ignored
  // A null timeval is refused with -1.
  EXPECT_EQ(get_time_of_day(nullptr, nullptr), -1);
}

// In 5.100000 minus 6.000000, the -0.9 s result becomes -1 s plus 100000 µs. In the last case,
// 10.0 minus 1700000000.25 gives -1699999991 s plus 750000 µs.
TEST(TimeOfDay, TimeLeftBorrowsFromTheSeconds) {
  const struct {
    Timeval32 deadline, now, left;
  } cases[] = {
      {{5, 100000}, {4, 900000}, {0, 200000}},
      {{5, 100000}, {6, 0}, {-1, 100000}},
      {{5, 100000}, {5, 100000}, {0, 0}},
      {{10, 0}, {1700000000, 250000}, {-1699999991, 750000}},
  };
  for (const auto& c : cases) {
    const Timeval32 left = timeval_subtract(c.deadline, c.now);
    EXPECT_EQ(left.tv_sec, c.left.tv_sec) << c.now.tv_sec << "." << c.now.tv_usec;
    EXPECT_EQ(left.tv_usec, c.left.tv_usec) << c.now.tv_sec << "." << c.now.tv_usec;
  }
}

// 4.750000 plus 250000 µs reaches exactly 1000000 µs, which carries to 5.0, while 4.749999 stays
// within second 4 at 999999.
TEST(TimeOfDay, DeadlineCarriesIntoTheSeconds) {
  const struct {
    Timeval32 now, deadline;
  } cases[] = {
      {{4, 749999}, {4, 999999}},
      {{4, 750000}, {5, 0}},
      {{4, 800000}, {5, 50000}},
      {{4, 0}, {4, 250000}},
  };
  for (const auto& c : cases) {
    const Timeval32 deadline = timeval_add_microseconds(c.now, 250000);
    EXPECT_EQ(deadline.tv_sec, c.deadline.tv_sec) << c.now.tv_usec;
    EXPECT_EQ(deadline.tv_usec, c.deadline.tv_usec) << c.now.tv_usec;
  }
}

// The last case checks that a far larger second count on b orders correctly, with no overflow in
// the comparison.
TEST(TimeOfDay, BeforeComparesSecondsFirstThenMicroseconds) {
  const struct {
    Timeval32 a, b;
    bool before;
  } cases[] = {
      {{4, 999999}, {5, 0}, true}, {{5, 0}, {5, 0}, false},      {{5, 1}, {5, 0}, false},
      {{5, 0}, {5, 1}, true},      {{6, 0}, {5, 999999}, false}, {{10, 0}, {1700000000, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeval_before(c.a, c.b), c.before)
        << c.a.tv_sec << "." << c.a.tv_usec << " vs " << c.b.tv_sec << "." << c.b.tv_usec;
  }
}

}  // namespace
