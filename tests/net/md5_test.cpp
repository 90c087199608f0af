#include "net/md5.h"

// The reference's context (MD5_CTX) is set to a long message's count like ours: only the old
// interface lets its fields be set.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string hex(const unsigned char* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

std::string md5_hex(const std::vector<unsigned char>& data) {
  unsigned char digest[16];
  EXPECT_EQ(md5_digest(digest, data.data(), static_cast<uint32_t>(data.size())), digest);
  return hex(digest);
}

std::string openssl_md5_hex(const std::vector<unsigned char>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
  EXPECT_EQ(length, 16u);
  return hex(digest);
}

std::vector<unsigned char> bytes_of(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<unsigned char> random_bytes(std::mt19937& random, size_t size) {
  std::vector<unsigned char> data(size);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

void start(Md5Context* context) {
  std::memset(context, 0xA5, sizeof *context);  // garbage in the buffer must not matter
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(md5_hex(bytes_of(c.input)), c.digest) << '"' << c.input << '"';
  }
  unsigned char digest[16];
  md5_digest(digest, nullptr, 0);
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, EveryLengthAroundTheBlockBoundariesMatchesOpenSsl) {
  // 55/56 and 63/64/65 decide whether the fill needs a block of its own; 119..129 and
  // 183..193 repeat that with full blocks before.
  std::mt19937 random(1321);
  for (size_t length = 0; length <= 200; ++length) {
    std::vector<unsigned char> data = random_bytes(random, length);
    EXPECT_EQ(md5_hex(data), openssl_md5_hex(data)) << length << " bytes";
  }
}

TEST(Md5, RandomInputsMatchOpenSsl) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> length(0, 5000);
  for (int n = 0; n < 300; ++n) {
    std::vector<unsigned char> data = random_bytes(random, length(random));
    ASSERT_EQ(md5_hex(data), openssl_md5_hex(data)) << data.size() << " bytes, input " << n;
  }
}

TEST(Md5, PiecewiseUpdatesGiveTheSameDigest) {
  std::mt19937 random(7);
  for (int n = 0; n < 100; ++n) {
    std::vector<unsigned char> data = random_bytes(random, random() % 3000);
    Md5Context context;
    start(&context);
    size_t offset = 0;
    while (offset < data.size()) {
      // Pieces of 0 to 150 bytes: empty ones, ones inside a block, ones across several.
      size_t piece = std::min<size_t>(random() % 151, data.size() - offset);
      md5_update(&context, data.data() + offset, static_cast<uint32_t>(piece));
      offset += piece;
    }
    unsigned char digest[16];
    md5_final(digest, &context);
    ASSERT_EQ(hex(digest), openssl_md5_hex(data)) << data.size() << " bytes, input " << n;
  }
}

TEST(Md5, FinalLeavesTheContextAllZero) {
  Md5Context context;
  start(&context);
  const std::vector<unsigned char> data = bytes_of("some bytes left in the buffer");
  md5_update(&context, data.data(), static_cast<uint32_t>(data.size()));
  unsigned char digest[16];
  md5_final(digest, &context);
  EXPECT_EQ(hex(digest), openssl_md5_hex(data));
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
  EXPECT_EQ(g_md5_padding[0], 0x80);
  for (int i = 1; i < 64; ++i) ASSERT_EQ(g_md5_padding[i], 0) << i;
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
  // Past 512 MiB the message length in bits no longer fits the low count word. Both this context
  // and the reference's start as after 512 MiB less 64 KiB (whole blocks, the same chaining
  // values), so the carry comes within the next megabyte instead of after half a gigabyte.
  const std::vector<unsigned char> piece = [] {
    std::mt19937 random(64);
    return random_bytes(random, (1 << 20) + 3);  // odd size: the buffer is never empty
  }();
  const uint32_t bits_before = 0xFFF80000u;  // 2^32 - 2^19
  Md5Context context;
  start(&context);
  context.count[0] = bits_before;
  MD5_CTX reference;
  ASSERT_EQ(MD5_Init(&reference), 1);
  reference.Nl = bits_before;
  ASSERT_EQ(reference.A, context.state[0]);
  ASSERT_EQ(reference.D, context.state[3]);
  for (size_t at = 0; at < piece.size(); at += 65536 + 1) {  // in pieces, as a caller feeds it
    const size_t n = std::min<size_t>(65536 + 1, piece.size() - at);
    md5_update(&context, piece.data() + at, static_cast<uint32_t>(n));
    ASSERT_EQ(MD5_Update(&reference, piece.data() + at, n), 1);
  }
  const uint64_t bits = uint64_t{bits_before} + uint64_t{8} * piece.size();
  ASSERT_GE(bits >> 32, 1u);
  EXPECT_EQ(context.count[0], static_cast<uint32_t>(bits));
  EXPECT_EQ(context.count[1], static_cast<uint32_t>(bits >> 32));
  unsigned char digest[16];
  md5_final(digest, &context);
  unsigned char expected[MD5_DIGEST_LENGTH];
  ASSERT_EQ(MD5_Final(expected, &reference), 1);
  EXPECT_EQ(hex(digest), hex(expected));
}
