// Number fields of HTTP headers as the online service reads them: at most a given count of
// characters is taken, reading stops at the first character that is not a digit, and a value
// too large for any buffer saturates at kHttpNumberLimit instead of wrapping, so arithmetic on
// it can neither overflow nor turn negative.
#pragma once

#include <cstdint>

constexpr int64_t kHttpNumberLimit = int64_t{1} << 40;

// Decimal: leading blanks (spaces, tabs) are skipped within the characters taken.
int64_t http_read_decimal(const char* text, int length, int max_chars);

// Hexadecimal (0-9, a-f, A-F), no sign and no blanks: a chunk size line.
int64_t http_read_hex(const char* text, int length, int max_chars);
