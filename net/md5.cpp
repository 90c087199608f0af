/*
 * Computes MD5 digests. md5_update gathers input into 64-byte blocks and runs each full block
 * through md5_transform. md5_final appends the fill and the 64-bit bit count to close the last
 * block. md5_digest wraps both around a freshly set context.
 */
#include "net/md5.h"

#include <cstring>

const unsigned char g_md5_padding[64] = {0x80};

namespace {

// Callers pass shifts from 4 to 23 only, so neither shift reaches 32.
uint32_t rotate_left(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
uint32_t g(uint32_t x, uint32_t y, uint32_t z) {
  return (x & z) | (y & ~z);
}
uint32_t h(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
uint32_t i(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// One MD5 step: the round function mixes the other three words into a, then a is rotated and
// offset by b. Callers rotate the argument order so that each step updates the next word.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, int shift,
          uint32_t constant) {
  a = b + rotate_left(a + Round(b, c, d) + word + constant, shift);
}

// Runs one 64-byte block into the four state words.
void md5_transform(const unsigned char block[64], uint32_t state[4]) {
  uint32_t x[16];
  for (int n = 0; n < 16; ++n) {
    // Message words are read low byte first, so the result does not depend on the host's byte
    // order.
    x[n] = static_cast<uint32_t>(block[4 * n]) | (static_cast<uint32_t>(block[4 * n + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * n + 2]) << 16) |
           (static_cast<uint32_t>(block[4 * n + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  step<f>(a, b, c, d, x[0], 7, 0xd76aa478);
  step<f>(d, a, b, c, x[1], 12, 0xe8c7b756);
  step<f>(c, d, a, b, x[2], 17, 0x242070db);
  step<f>(b, c, d, a, x[3], 22, 0xc1bdceee);
  step<f>(a, b, c, d, x[4], 7, 0xf57c0faf);
  step<f>(d, a, b, c, x[5], 12, 0x4787c62a);
  step<f>(c, d, a, b, x[6], 17, 0xa8304613);
  step<f>(b, c, d, a, x[7], 22, 0xfd469501);
  step<f>(a, b, c, d, x[8], 7, 0x698098d8);
  step<f>(d, a, b, c, x[9], 12, 0x8b44f7af);
  step<f>(c, d, a, b, x[10], 17, 0xffff5bb1);
  step<f>(b, c, d, a, x[11], 22, 0x895cd7be);
  step<f>(a, b, c, d, x[12], 7, 0x6b901122);
  step<f>(d, a, b, c, x[13], 12, 0xfd987193);
  step<f>(c, d, a, b, x[14], 17, 0xa679438e);
  step<f>(b, c, d, a, x[15], 22, 0x49b40821);

  // Round two picks words 1 + 5k modulo 16 (1, 6, 11, 0, ...).
  step<g>(a, b, c, d, x[1], 5, 0xf61e2562);
  step<g>(d, a, b, c, x[6], 9, 0xc040b340);
  step<g>(c, d, a, b, x[11], 14, 0x265e5a51);
  step<g>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  step<g>(a, b, c, d, x[5], 5, 0xd62f105d);
  step<g>(d, a, b, c, x[10], 9, 0x02441453);
  step<g>(c, d, a, b, x[15], 14, 0xd8a1e681);
  step<g>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  step<g>(a, b, c, d, x[9], 5, 0x21e1cde6);
  step<g>(d, a, b, c, x[14], 9, 0xc33707d6);
  step<g>(c, d, a, b, x[3], 14, 0xf4d50d87);
  step<g>(b, c, d, a, x[8], 20, 0x455a14ed);
  step<g>(a, b, c, d, x[13], 5, 0xa9e3e905);
  step<g>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  step<g>(c, d, a, b, x[7], 14, 0x676f02d9);
  step<g>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Round three picks words 5 + 3k modulo 16 (5, 8, 11, 14, ...).
  step<h>(a, b, c, d, x[5], 4, 0xfffa3942);
  step<h>(d, a, b, c, x[8], 11, 0x8771f681);
  step<h>(c, d, a, b, x[11], 16, 0x6d9d6122);
  step<h>(b, c, d, a, x[14], 23, 0xfde5380c);
  step<h>(a, b, c, d, x[1], 4, 0xa4beea44);
  step<h>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  step<h>(c, d, a, b, x[7], 16, 0xf6bb4b60);
  step<h>(b, c, d, a, x[10], 23, 0xbebfbc70);
  step<h>(a, b, c, d, x[13], 4, 0x289b7ec6);
  step<h>(d, a, b, c, x[0], 11, 0xeaa127fa);
  step<h>(c, d, a, b, x[3], 16, 0xd4ef3085);
  step<h>(b, c, d, a, x[6], 23, 0x04881d05);
  step<h>(a, b, c, d, x[9], 4, 0xd9d4d039);
  step<h>(d, a, b, c, x[12], 11, 0xe6db99e5);
  step<h>(c, d, a, b, x[15], 16, 0x1fa27cf8);
  step<h>(b, c, d, a, x[2], 23, 0xc4ac5665);

  // Round four picks words 7k modulo 16 (0, 7, 14, 5, ...).
  step<i>(a, b, c, d, x[0], 6, 0xf4292244);
  step<i>(d, a, b, c, x[7], 10, 0x432aff97);
  step<i>(c, d, a, b, x[14], 15, 0xab9423a7);
  step<i>(b, c, d, a, x[5], 21, 0xfc93a039);
  step<i>(a, b, c, d, x[12], 6, 0x655b59c3);
  step<i>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  step<i>(c, d, a, b, x[10], 15, 0xffeff47d);
  step<i>(b, c, d, a, x[1], 21, 0x85845dd1);
  step<i>(a, b, c, d, x[8], 6, 0x6fa87e4f);
  step<i>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  step<i>(c, d, a, b, x[6], 15, 0xa3014314);
  step<i>(b, c, d, a, x[13], 21, 0x4e0811a1);
  step<i>(a, b, c, d, x[4], 6, 0xf7537e82);
  step<i>(d, a, b, c, x[11], 10, 0xbd3af235);
  step<i>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  step<i>(b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void put_le32(unsigned char* out, uint32_t word) {
  out[0] = static_cast<unsigned char>(word);
  out[1] = static_cast<unsigned char>(word >> 8);
  out[2] = static_cast<unsigned char>(word >> 16);
  out[3] = static_cast<unsigned char>(word >> 24);
}

}  // namespace

void md5_update(Md5Context* context, const unsigned char* data, uint32_t length) {
  // Bytes already waiting in buffer: the bit count divided by 8, modulo 64, taken before the count
  // grows.
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  const uint32_t bits = length << 3;
  context->count[0] += bits;
  // A wrapped low word ends up smaller than what was added, which marks the carry into the high
  // word. length >> 29 supplies the three top bits that length << 3 dropped.
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += length >> 29;

  // Example: with 60 bytes buffered and length 10, part is 4. Those 4 bytes complete the buffer,
  // which is transformed, no whole block fits after offset 4, and the last 6 bytes go to
  // buffer[0].
  const uint32_t part = 64 - index;
  uint32_t offset = 0;
  if (length >= part) {
    std::memcpy(&context->buffer[index], data, part);
    md5_transform(context->buffer, context->state);
    for (offset = part; offset + 63 < length; offset += 64) {
      md5_transform(&data[offset], context->state);
    }
    index = 0;
  }
  if (length > offset) std::memcpy(&context->buffer[index], &data[offset], length - offset);
}

void md5_final(unsigned char digest[16], Md5Context* context) {
  unsigned char bit_count[8];
  // The length is captured before the fill, because the fill's own update raises the count.
  put_le32(bit_count, context->count[0]);
  put_le32(bit_count + 4, context->count[1]);

  const uint32_t index = (context->count[0] >> 3) & 0x3F;
  // The fill leaves exactly 56 bytes in the block for the 8 length bytes. 20 buffered get 36; 60
  // buffered get 60, closing one block first; 56 buffered get a full 64.
  const uint32_t fill = index < 56 ? 56 - index : 120 - index;
  md5_update(context, g_md5_padding, fill);
  md5_update(context, bit_count, 8);

  for (int n = 0; n < 4; ++n) put_le32(digest + 4 * n, context->state[n]);
  std::memset(context, 0, sizeof *context);
}

unsigned char* md5_digest(unsigned char out[16], const unsigned char* data, uint32_t length) {
  Md5Context context{};
  // These are the initial chaining values that md5_update and md5_final expect, set on a zeroed
  // context.
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  md5_update(&context, data, length);
  md5_final(out, &context);
  return out;
}
