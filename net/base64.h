// Base64 encoding (standard alphabet, "=" padding, no line breaks).
#pragma once

// The 64 characters indexed by 6-bit value (a 65th entry holds the terminator).
extern const char g_base64_alphabet[65];

// Writes the encoding of length bytes of input to out, then a NUL; returns the number of
// characters before the NUL. out must hold 4 * ceil(length / 3) + 1 characters.
int base64_encode(char* out, const unsigned char* input, unsigned int length);
