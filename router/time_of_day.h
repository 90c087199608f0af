// Time of day as the NAT-PMP client keeps it: seconds and microseconds since 1970-01-01 00:00:00
// UTC, each signed 32-bit (the Windows Sockets timeval layout), read from the system clock as a
// file time. Arithmetic is done in 64 bits and stored back in 32, wrapping like the stored form.
#pragma once

#include <cstdint>

struct Timeval32 {
  int32_t tv_sec;
  int32_t tv_usec;
};

// 100-nanosecond ticks from 1601-01-01 00:00:00 UTC to 1970-01-01 00:00:00 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Fills *tv with the current time. The second argument (a time zone elsewhere) is ignored.
// 0, or -1 when tv is missing.
int get_time_of_day(Timeval32* tv, void* ignored);

// A file time (100-ns ticks since 1601-01-01 UTC) as seconds and microseconds since 1970.
void time_of_day_from_file_time(uint64_t ticks, Timeval32* tv);

// t + microseconds (0 to 999 999, t normalised), carried into the seconds at 1 000 000.
Timeval32 timeval_add_microseconds(Timeval32 t, int32_t microseconds);

// a - b, the microseconds borrowed into 0 to 999 999; the seconds are negative when b is after a.
Timeval32 timeval_subtract(Timeval32 a, Timeval32 b);

// True when a is strictly before b: seconds compared first, then microseconds.
bool timeval_before(Timeval32 a, Timeval32 b);
