// The relay requests byte for byte, as they arrive at the far end of a real socket, checked
// against frames built here from the wire layout and digests computed by OpenSSL.
#include "online/relay_frames.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/online/loopback_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string openssl_base64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

Bytes openssl_md5(const std::string& input) {
  Bytes digest(16);
  EVP_Digest(input.data(), input.size(), digest.data(), nullptr, EVP_md5(), nullptr);
  return digest;
}

void put_be(Bytes& frame, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// The digest input from the wire description: user id, 9 zero bytes, password, ten digits.
std::string digest_input(const std::string& user, const std::string& password, int timestamp) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010d", timestamp);
  return user + std::string(9, '\0') + password + digits;
}

// The expected registration frame, field by field.
Bytes expected_frame(int type, const std::string& user, const std::string& password,
                     int timestamp) {
  Bytes frame(609, 0);
  put_be(frame, 0, 609);
  put_be(frame, 4, static_cast<uint32_t>(type));
  std::memcpy(&frame[8], user.data(), user.size());
  const Bytes digest = openssl_md5(digest_input(user, password, timestamp));
  std::memcpy(&frame[58], digest.data(), 16);
  put_be(frame, 74, static_cast<uint32_t>(timestamp));
  frame[589] = '0';
  return frame;
}

// Copies text into a field; a text that fills the field has no terminator there, so only the
// cut made when a frame is built can end it.
template <size_t N>
void fill(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

LinkRequest make_request(const std::string& user, const std::string& password, int timestamp) {
  LinkRequest request{};
  fill(request.user_id, user);
  fill(request.password, password);
  request.timestamp = timestamp;
  std::strcpy(request.extra3, "0");
  return request;
}

RelayTransport transport_on(int sock, const char* host) {
  RelayTransport transport{};
  transport.sock = sock;
  std::strncpy(transport.host, host, sizeof transport.host - 1);
  return transport;
}

struct FrameCase {
  const char* what;
  int type;
  std::string user_given;
  std::string password_given;
  int timestamp;
  std::string user_sent;      // after the cut to 50
  std::string password_used;  // after the cut to 16
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.what;
}

class RelayRegistration : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RelayRegistration, ArrivesByteForByte) {
  const FrameCase& c = GetParam();
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  RelayTransport transport = transport_on(pair.ours, "11.77.0.1");
  LinkRequest request = make_request(c.user_given, c.password_given, c.timestamp);

  ASSERT_EQ(relay_send_link_request(&transport, &request, c.type), 0);

  const std::string body =
      openssl_base64(expected_frame(c.type, c.user_sent, c.password_used, c.timestamp));
  ASSERT_EQ(body.size(), 812u);
  const std::string expected =
      "POST /ovr-reverse-client HTTP/1.1\r\nHost:11.77.0.1\r\nConnection: keep-alive\r\n"
      "Content-Length:812\r\n\r\n" +
      body;
  EXPECT_EQ(pair.peer_read(2000), expected);
  // The cuts stay in the record, so every later frame carries the same texts.
  EXPECT_EQ(std::string(request.user_id), c.user_sent);
  EXPECT_EQ(std::string(request.password), c.password_used);
}

const std::string k50 = std::string(25, 'u') + std::string(25, 'v');
const std::string k60 = k50 + "0123456789";  // fills the 51-byte field

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRegistration,
    ::testing::Values(
        FrameCase{"control", RELAY_CONTROL_LINK, "demo", "secret", 1765000000, "demo", "secret"},
        FrameCase{"data", RELAY_DATA_LINK, "demo", "secret", 1765000000, "demo", "secret"},
        FrameCase{"media", RELAY_MEDIA_LINK, "demo", "secret", 1765000000, "demo", "secret"},
        // Fills bytes 8 to 57 with no zero byte.
        FrameCase{"user50", RELAY_CONTROL_LINK, k50, "pw", 1765000000, k50, "pw"},
        FrameCase{"user60", RELAY_CONTROL_LINK, k60, "pw", 1765000000, k50, "pw"},
        // Fills the 17-byte field: the digest takes the first 16.
        FrameCase{"password20", RELAY_CONTROL_LINK, "demo", "abcdefghijklmnopqrst", 1765000000,
                  "demo", "abcdefghijklmnop"},
        // Ten digits with leading zeros in the digest; the same value in the frame.
        FrameCase{"early", RELAY_DATA_LINK, "demo", "secret", 123456789, "demo", "secret"},
        FrameCase{"epoch", RELAY_CONTROL_LINK, "demo", "secret", 0, "demo", "secret"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RelayRegistrationCuts, FullFieldsAreSentAndDigestedCut) {
  LinkRequest request{};
  fill(request.user_id, k60);
  fill(request.password, "abcdefghijklmnopqrst");
  request.timestamp = 1765000000;
  unsigned char frame[kRelayRegistrationFrameSize];
  relay_build_registration_frame(frame, &request, RELAY_CONTROL_LINK);
  Bytes want = expected_frame(RELAY_CONTROL_LINK, k50, "abcdefghijklmnop", 1765000000);
  want[589] = 0;  // extra3 is empty here: the record was not filled by the relay thread
  EXPECT_EQ(Bytes(frame, frame + sizeof frame), want);
  EXPECT_EQ(request.user_id[50], '\0');
  EXPECT_EQ(request.password[16], '\0');
}

TEST(RelayRegistrationCuts, ExtraTextsAreCutToTheirFields) {
  LinkRequest request = make_request("demo", "secret", 1);
  // Every byte of each field, the last included: only the cut ends the texts.
  std::memset(request.extra1, 'a', sizeof request.extra1);
  std::memset(request.extra2, 'b', sizeof request.extra2);
  std::memset(request.extra3, 'c', sizeof request.extra3);
  unsigned char frame[kRelayRegistrationFrameSize];
  relay_build_registration_frame(frame, &request, RELAY_DATA_LINK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 78), 256), std::string(256, 'a'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 334), 255), std::string(255, 'b'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 589), 20), std::string(20, 'c'));
  EXPECT_EQ(request.extra1[256], '\0');
  EXPECT_EQ(request.extra2[255], '\0');
  EXPECT_EQ(request.extra3[20], '\0');
}

TEST(RelayHeartbeat, ArrivesByteForByte) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  RelayTransport transport = transport_on(pair.ours, "relay.example.net");
  ASSERT_EQ(relay_send_heartbeat(&transport), 0);
  Bytes frame(8, 0);
  put_be(frame, 0, 8);
  put_be(frame, 4, 7);
  EXPECT_EQ(pair.peer_read(2000),
            "POST /ovr-reverse-client HTTP/1.1\r\nHost:relay.example.net\r\n"
            "Content-Length:12\r\n\r\n" +
                openssl_base64(frame));
}

TEST(RelayHeartbeat, SendToClosedPeerFails) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  close(pair.peer);
  pair.peer = -1;
  RelayTransport transport = transport_on(pair.ours, "h");
  int code = 0;
  // The first send may still be taken by the kernel; the reset shows on a later one.
  for (int i = 0; i < 20 && code == 0; ++i) code = relay_send_heartbeat(&transport);
  EXPECT_EQ(code, -1);
}

TEST(RelayDigest, MatchesOpenSslAndCutsInPlace) {
  char user[51];
  char password[17];
  fill(user, k60);
  fill(password, "abcdefghijklmnopqrst");
  unsigned char digest[16];
  EXPECT_EQ(relay_login_digest(user, password, 987654321, digest), 0);
  EXPECT_EQ(Bytes(digest, digest + 16),
            openssl_md5(digest_input(k50, "abcdefghijklmnop", 987654321)));
  EXPECT_EQ(std::string(user), k50);
  EXPECT_EQ(std::string(password), "abcdefghijklmnop");
}

TEST(RelayPut, CopiesWithoutTerminatorAndAdvances) {
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  char* cursor = buffer;
  relay_put(&cursor, "ab");
  relay_put(&cursor, "");
  relay_put(&cursor, "cde");
  EXPECT_EQ(cursor, buffer + 5);
  EXPECT_EQ(std::string(buffer, 6), "abcde#");
}

}  // namespace
