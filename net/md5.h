// MD5 message digest (RFC 1321). A digest is 16 bytes: the four state words, each low byte
// first. Drive md5_update/md5_final yourself only after setting state to the four initial
// values and count to zero; md5_final leaves the context all zero.
#pragma once

#include <cstdint>

struct Md5Context {
  uint32_t state[4];         // chaining values A to D
  uint32_t count[2];         // message length in bits modulo 2^64, low word first
  unsigned char buffer[64];  // the incomplete block
};

// 0x80 followed by 63 zero bytes: the end-of-message fill.
extern const unsigned char g_md5_padding[64];

void md5_update(Md5Context* context, const unsigned char* data, uint32_t length);
void md5_final(unsigned char digest[16], Md5Context* context);

// The digest of length bytes of data, written to out; returns out.
unsigned char* md5_digest(unsigned char out[16], const unsigned char* data, uint32_t length);
