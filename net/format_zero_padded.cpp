/*
 * Fills the buffer through vsnprintf, then rewrites spaces in one pass up to its terminator, so
 * spaces written by the format text itself change too.
 */
#include "net/format_zero_padded.h"

#include <cstdarg>
#include <cstdio>

void format_zero_padded(char* buffer, size_t capacity, const char* format, ...) {
  if (capacity == 0) return;  // not even room for the terminator
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, capacity, format, args);
  va_end(args);
  for (char* c = buffer; *c != '\0'; ++c) {
    if (*c == ' ') *c = '0';
  }
}
