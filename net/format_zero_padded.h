// printf-style formatting into a fixed buffer, then every blank of the result becomes '0'
// ("%10d" of 1234 gives "0000001234"). Writes at most capacity - 1 characters and a NUL; a
// longer result is cut. capacity counts the terminator and must be at least 1.
#pragma once

#include <cstddef>

void format_zero_padded(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
