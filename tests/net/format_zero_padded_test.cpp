/*
 * Tests format_zero_padded, which formats like snprintf into a buffer of the given capacity and
 * then turns every blank in the result into '0'. That includes blanks from field padding, from the
 * format text and from the arguments. A result longer than the buffer is cut to capacity minus one
 * characters plus a terminator.
 */
#include "net/format_zero_padded.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

TEST(FormatZeroPadded, TenDigitField) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0000000000"},
               {1234, "0000001234"},
               {INT_MAX, "2147483647"},
               {-12, "0000000-12"},  // the zeros replace blanks, so they precede the sign
               {-2147483647, "-2147483647"}};
  for (const auto& c : cases) {
    char buffer[16];
    // Within a width of 10, INT_MAX fills the field exactly and -2147483647 overflows it, so
    // neither is padded.
    format_zero_padded(buffer, sizeof buffer, "%10d", c.value);
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
}

TEST(FormatZeroPadded, EveryBlankBecomesZero) {
  char buffer[32];
  format_zero_padded(buffer, sizeof buffer, "id %d at %s", 7, "a b");
  EXPECT_STREQ(buffer, "id070at0a0b");
  format_zero_padded(buffer, sizeof buffer, "%-4s|", "x");
  EXPECT_STREQ(buffer, "x000|");
}

TEST(FormatZeroPadded, LongerResultsAreCutAtTheCapacity) {
  const struct {
    size_t capacity;
    const char* text;
  } cases[] = {{1, ""}, {2, "0"}, {5, "0000"}, {10, "000000123"}, {11, "0000001234"}};
  for (const auto& c : cases) {
    std::string buffer(20, '#');
    format_zero_padded(buffer.data(), c.capacity, "%10d", 1234);
    EXPECT_STREQ(buffer.c_str(), c.text) << "capacity " << c.capacity;
    // Nothing written past the capacity.
    EXPECT_EQ(buffer.find_first_not_of('#', c.capacity), std::string::npos) << c.capacity;
  }
}
