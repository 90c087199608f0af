/*
 * Parses HTTP header number fields by scanning at most max_chars characters and stopping at the
 * first non-digit, while accumulate saturates each step at kHttpNumberLimit.
 */
#include "online/http_numbers.h"

#include <algorithm>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t accumulate(int64_t value, int base, int digit) {
  // The check comes before the multiply, so once the value reaches the limit it stays there and
  // later digits never wrap it.
  if (value > (kHttpNumberLimit - digit) / base) return kHttpNumberLimit;
  return value * base + digit;
}

}  // namespace

int64_t http_read_decimal(const char* text, int length, int max_chars) {
  const int end = std::min(length, max_chars);
  int i = 0;
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Blanks only, or no digits at all, yield 0.
  int64_t value = 0;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = accumulate(value, 10, text[i] - '0');
  }
  return value;
}

int64_t http_read_hex(const char* text, int length, int max_chars) {
  const int end = std::min(length, max_chars);
  int64_t value = 0;
  for (int i = 0; i < end; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) break;
    value = accumulate(value, 16, digit);
  }
  return value;
}
