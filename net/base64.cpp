/*
 * Encodes each whole 3-byte group as four alphabet characters, then a last one or two bytes as a
 * padded quartet, and ends the output with a NUL.
 */
#include "net/base64.h"

const char g_base64_alphabet[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_encode(char* out, const unsigned char* input, unsigned int length) {
  char* next = out;
  unsigned int i = 0;
  // length - i cannot wrap, since i never passes length.
  for (; length - i >= 3; i += 3) {
    const unsigned int group = (input[i] << 16) | (input[i + 1] << 8) | input[i + 2];
    *next++ = g_base64_alphabet[(group >> 18) & 0x3F];
    *next++ = g_base64_alphabet[(group >> 12) & 0x3F];
    *next++ = g_base64_alphabet[(group >> 6) & 0x3F];
    *next++ = g_base64_alphabet[group & 0x3F];
  }
  const unsigned int left = length - i;
  if (left > 0) {
    // The tail group is zero-filled: the single byte 0x4D gives 0x4D0000, indexes 19 and 16, so
    // "TQ==".
    const unsigned int group = (input[i] << 16) | (left == 2 ? input[i + 1] << 8 : 0);
    *next++ = g_base64_alphabet[(group >> 18) & 0x3F];
    *next++ = g_base64_alphabet[(group >> 12) & 0x3F];
    *next++ = left == 2 ? g_base64_alphabet[(group >> 6) & 0x3F] : '=';
    *next++ = '=';
  }
  *next = '\0';
  return static_cast<int>(next - out);
}
