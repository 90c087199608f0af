/*
 * Tests base64_encode against the RFC 4648 examples, high byte values, the relay's frame sizes and
 * OpenSSL's EVP_EncodeBlock on random input. Every case goes through encode(), which also checks
 * the returned count, the terminator and that nothing is written past the documented size.
 */
#include "net/base64.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Encodes into a buffer of exactly the documented size plus guard bytes, and checks that
// the count, the terminator and the guard agree.
std::string encode(const std::vector<unsigned char>& input) {
  // For 4 input bytes: 4*((4+2)/3)+1 = 9, which is 8 characters plus the terminator.
  const size_t room = 4 * ((input.size() + 2) / 3) + 1;
  // The eight extra '#' bytes act as a guard that shows any write past the room.
  std::vector<char> out(room + 8, '#');
  int written = base64_encode(out.data(), input.data(), static_cast<unsigned int>(input.size()));
  EXPECT_EQ(static_cast<size_t>(written), room - 1);
  EXPECT_EQ(out[room - 1], '\0');
  for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "wrote past the room";
  // A negative count yields an empty string, so a failed encode shows up as a wrong result rather
  // than a bad length.
  return std::string(out.data(), written < 0 ? 0 : written);
}

std::vector<unsigned char> bytes_of(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* input;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(encode(bytes_of(c.input)), c.encoded) << c.input;
  // The exported alphabet must be the standard one, with + and / as its last two characters.
  EXPECT_STREQ(g_base64_alphabet,
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64, HighBytesAreEncodedByTheirUnsignedValue) {
  EXPECT_EQ(encode({0xFF, 0xFF, 0xFF}), "////");
  EXPECT_EQ(encode({0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(encode({0x80}), "gA==");
  EXPECT_EQ(encode({0x00, 0x10, 0x83, 0x10, 0x51, 0x87}), "ABCDEFGH");
}

TEST(Base64, FrameSizesOfTheRelay) {
  // Eight bytes give 4*((8+2)/3) = 12 characters; the last group holds two bytes, so it ends in a
  // single '='.
  EXPECT_EQ(encode(std::vector<unsigned char>(8, 0x41)), "QUFBQUFBQUE=");  // 12 chars
  // 609 = 3*203 bytes encode to 4*203 = 812 characters with no padding, and every 6-bit group of
  // 0xFF bytes maps to '/'.
  std::string link = encode(std::vector<unsigned char>(609, 0xFF));
  EXPECT_EQ(link.size(), 812u);
  EXPECT_EQ(link.find('='), std::string::npos);
  EXPECT_EQ(link, std::string(812, '/'));
}

TEST(Base64, RandomInputsMatchOpenSsl) {
  std::mt19937 random(4648);
  std::uniform_int_distribution<size_t> length(0, 2000);
  for (int n = 0; n < 300; ++n) {
    std::vector<unsigned char> input(length(random));
    for (auto& byte : input) byte = static_cast<unsigned char>(random());
    // Uses the same room formula, since EVP_EncodeBlock writes a terminator and returns the length
    // without it.
    std::vector<unsigned char> expected(4 * ((input.size() + 2) / 3) + 1);
    int expected_length =
        EVP_EncodeBlock(expected.data(), input.data(), static_cast<int>(input.size()));
    ASSERT_EQ(encode(input),
              std::string(reinterpret_cast<const char*>(expected.data()), expected_length))
        << input.size() << " bytes, input " << n;
  }
}
