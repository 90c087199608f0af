#include "router/natpmp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winsock.h"
#include "tests/router/fake_natpmp_gateway.h"

// Every test talks to its own loopback address (127.0.0.x, port 5351), so tests run side by side
// without sharing the port. Nothing here is sent anywhere but loopback.

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using Bytes = std::vector<uint8_t>;

// How long a datagram on loopback may take to arrive before the test calls it lost: generous for
// a sanitizer build on a loaded machine. Waits end as soon as the datagram is there.
constexpr int kDeliveryMs = 30000;

uint32_t Loopback(const char* address) {
  in_addr a{};
  inet_pton(AF_INET, address, &a);
  return a.s_addr;
}

Bytes Reply(uint8_t version, uint8_t opcode, uint16_t result_code, uint32_t epoch,
            const Bytes& body) {
  Bytes b = {version,
             opcode,
             static_cast<uint8_t>(result_code >> 8),
             static_cast<uint8_t>(result_code),
             static_cast<uint8_t>(epoch >> 24),
             static_cast<uint8_t>(epoch >> 16),
             static_cast<uint8_t>(epoch >> 8),
             static_cast<uint8_t>(epoch)};
  for (const uint8_t byte : body) b.push_back(byte);
  return b;
}

// The lowest descriptor number that a new socket would get.
int LowestFreeDescriptor() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

class NatpmpClient : public ::testing::Test {
 protected:
  void Start(const char* address) {
    gateway_ = std::make_unique<FakeNatpmpGateway>(address);
    ASSERT_TRUE(gateway_->bound()) << address << ":5351 could not be bound";
    ASSERT_EQ(natpmp_init(&state_, 1, gateway_->address()), 0);
  }

  // A public-address request that the gateway has taken, so that it can be answered.
  void RequestPublicAddress() {
    ASSERT_EQ(natpmp_send_public_address_request(&state_), 2);
    Bytes request;
    ASSERT_TRUE(gateway_->Receive(&request, kDeliveryMs));
    ASSERT_EQ(request, (Bytes{0, 0}));
  }

  // Waits until there is something to read (or the delivery deadline), then reads once.
  int ReadWhenReadable() {
    pollfd p{state_.sock, POLLIN, 0};
    poll(&p, 1, kDeliveryMs);
    return natpmp_read_response_or_retry(&state_, &response_);
  }

  // Answers the pending request with reply and reads the result.
  int Answer(const Bytes& reply) {
    if (!gateway_->Reply(reply)) return 12345;
    return ReadWhenReadable();
  }

  void TearDown() override {
    if (state_.sock > 0) closesocket(state_.sock);
  }

  std::unique_ptr<FakeNatpmpGateway> gateway_;
  NatpmpState state_{};
  NatpmpResponse response_{};
};

TEST(NatpmpArguments, MissingPointersAndUnknownProtocolsGiveMinusOne) {
  NatpmpState state{};
  NatpmpResponse response{};
  Timeval32 timeout{};
  EXPECT_EQ(natpmp_init(nullptr, 1, Loopback("127.0.0.2")), -1);
  EXPECT_EQ(natpmp_send_public_address_request(nullptr), -1);
  EXPECT_EQ(natpmp_send_new_port_mapping_request(nullptr, 2, 80, 80, 0), -1);
  EXPECT_EQ(natpmp_get_request_timeout(nullptr, &timeout), -1);
  EXPECT_EQ(natpmp_get_request_timeout(&state, nullptr), -1);
  EXPECT_EQ(natpmp_read_response_or_retry(nullptr, &response), -1);
  EXPECT_EQ(natpmp_read_response_or_retry(&state, nullptr), -1);
}

TEST(NatpmpArguments, NothingPendingGivesMinusSix) {
  NatpmpState state{};
  NatpmpResponse response{};
  Timeval32 timeout{};
  EXPECT_EQ(natpmp_get_request_timeout(&state, &timeout), -6);
  EXPECT_EQ(natpmp_read_response_or_retry(&state, &response), -6);
}

TEST(NatpmpInit, ConnectsANonBlockingSocketToPort5351AndStartsIdle) {
  NatpmpState state;
  std::memset(&state, 0xAB, sizeof state);
  ASSERT_EQ(natpmp_init(&state, 1, Loopback("127.0.0.2")), 0);
  EXPECT_GT(state.sock, 0);
  EXPECT_TRUE(fcntl(state.sock, F_GETFL) & O_NONBLOCK);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(getpeername(state.sock, reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(peer.sin_addr.s_addr, Loopback("127.0.0.2"));
  EXPECT_EQ(ntohs(peer.sin_port), 5351);
  EXPECT_EQ(state.gateway_addr.s_addr, Loopback("127.0.0.2"));
  EXPECT_EQ(state.request_pending, 0);
  EXPECT_EQ(state.request_len, 0);
  EXPECT_EQ(state.attempt, 0);
  EXPECT_EQ(state.retry_deadline.tv_sec, 0);
  EXPECT_EQ(state.retry_deadline.tv_usec, 0);
  closesocket(state.sock);
}

TEST(NatpmpInit, FailedConnectClosesTheSocket) {
  // Connecting a UDP socket sends nothing; the limited broadcast address is refused outright.
  const int free_before = LowestFreeDescriptor();
  NatpmpState state{};
  EXPECT_EQ(natpmp_init(&state, 1, htonl(INADDR_BROADCAST)), -8);
  EXPECT_EQ(state.sock, INVALID_SOCKET);
  EXPECT_EQ(LowestFreeDescriptor(), free_before);
}

TEST(NatpmpInit, NoDescriptorLeftGivesMinusTwo) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  NatpmpState state{};
  const int result = natpmp_init(&state, 1, Loopback("127.0.0.3"));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(state.sock, INVALID_SOCKET);
}

TEST_F(NatpmpClient, PublicAddressReplyDecodesEveryField) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.4"));
  ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());
  EXPECT_EQ(state_.request_pending, 1);
  EXPECT_EQ(state_.attempt, 1);
  EXPECT_EQ(state_.request_len, 2);

  ASSERT_EQ(Answer(Reply(0, 128, 0, 0x12345678, {203, 0, 113, 7})), 0);
  EXPECT_EQ(response_.type, 0);
  EXPECT_EQ(response_.result_code, 0);
  EXPECT_EQ(response_.epoch, 0x12345678u);
  const uint8_t expected[4] = {203, 0, 113, 7};  // in the order received
  EXPECT_EQ(std::memcmp(&response_.public_address, expected, 4), 0);
  EXPECT_EQ(state_.request_pending, 0);

  Timeval32 timeout{};
  EXPECT_EQ(natpmp_get_request_timeout(&state_, &timeout), -6);
  EXPECT_EQ(natpmp_read_response_or_retry(&state_, &response_), -6);
}

TEST_F(NatpmpClient, MappingRequestsAndRepliesForBothProtocols) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.5"));
  for (const int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    ASSERT_EQ(natpmp_send_new_port_mapping_request(&state_, protocol, 8080, 0xABCD, 0x01020304),
              12);
    Bytes request;
    ASSERT_TRUE(gateway_->Receive(&request, kDeliveryMs));
    const Bytes expected_request = {
        0, static_cast<uint8_t>(protocol), 0, 0, 0x1F, 0x90, 0xAB, 0xCD, 1, 2, 3, 4};
    EXPECT_EQ(request, expected_request);
    EXPECT_EQ(state_.request_len, 12);

    const uint8_t opcode = static_cast<uint8_t>(128 + protocol);
    ASSERT_EQ(Answer(Reply(0, opcode, 0, 42, {0x1F, 0x90, 0xAB, 0xCE, 0, 0, 0x0E, 0x10})), 0);
    EXPECT_EQ(response_.type, protocol);
    EXPECT_EQ(response_.result_code, 0);
    EXPECT_EQ(response_.epoch, 42u);
    EXPECT_EQ(response_.private_port, 8080);
    EXPECT_EQ(response_.mapped_public_port, 0xABCE);
    EXPECT_EQ(response_.lifetime, 3600u);
    EXPECT_EQ(state_.request_pending, 0);
  }
}

TEST_F(NatpmpClient, TcpDeleteOf8080IsTheExactTwelveBytes) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.6"));
  ASSERT_EQ(natpmp_send_new_port_mapping_request(&state_, 2, 8080, 8080, 0), 12);
  Bytes request;
  ASSERT_TRUE(gateway_->Receive(&request, kDeliveryMs));
  EXPECT_EQ(request,
            (Bytes{0x00, 0x02, 0x00, 0x00, 0x1F, 0x90, 0x1F, 0x90, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(NatpmpClient, ProtocolThreeGivesMinusOneAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.7"));
  ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());
  const NatpmpState before = state_;
  for (const int protocol : {3, 0, -1}) {
    EXPECT_EQ(natpmp_send_new_port_mapping_request(&state_, protocol, 8080, 8080, 0), -1);
  }
  EXPECT_EQ(std::memcmp(&before, &state_, sizeof state_), 0) << "the pending request was touched";
  Bytes request;
  EXPECT_FALSE(gateway_->Receive(&request, 200));
}

TEST_F(NatpmpClient, ErrorRepliesGiveTheirCodesAndKeepTheRequestPending) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.8"));
  const struct {
    uint8_t version;
    uint8_t opcode;
    uint16_t result_code;
    int expected;
  } cases[] = {
      {1, 128, 0, -14},      {0, 127, 0, -15}, {0, 131, 0, -15}, {0, 0, 0, -15},
      {0, 128, 1, -14},      {0, 128, 2, -51}, {0, 129, 3, -52}, {0, 130, 4, -53},
      {0, 128, 5, -15},      {0, 128, 6, -49}, {0, 128, 7, -49}, {0, 130, 0xFFFF, -49},
      {0, 128, 0x0100, -49},
  };
  uint32_t epoch = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << int{c.version} << " opcode " << int{c.opcode}
                                      << " result " << c.result_code);
    ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());
    ++epoch;
    const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8};  // room for any opcode's fields
    EXPECT_EQ(Answer(Reply(c.version, c.opcode, c.result_code, epoch, body)), c.expected);
    // Result code and epoch are kept even when a check fails.
    EXPECT_EQ(response_.result_code, c.result_code);
    EXPECT_EQ(response_.epoch, epoch);
    EXPECT_EQ(state_.request_pending, 1);
  }
}

TEST_F(NatpmpClient, RepliesTooShortForTheirOpcodeAreFailedReceives) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.9"));
  const struct {
    Bytes reply;
    int expected;
  } cases[] = {
      {{}, -5},
      {{0, 128}, -5},
      {{0, 128, 0, 0, 0, 0, 0}, -5},
      {Reply(0, 128, 0, 7, {}), -5},
      {Reply(0, 128, 0, 7, {203, 0, 113}), -5},
      {Reply(0, 129, 0, 7, {0x1F, 0x90, 0x1F, 0x90}), -5},
      {Reply(0, 130, 0, 7, {0x1F, 0x90, 0x1F, 0x90, 0, 0, 0}), -5},
      {Reply(0, 130, 2, 7, {0x1F, 0x90, 0x1F, 0x90}), -5},
      // The header alone shows an unknown version or opcode.
      {Reply(1, 128, 0, 7, {}), -14},
      {Reply(0, 131, 0, 7, {}), -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reply.size() << " bytes");
    ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());
    EXPECT_EQ(Answer(c.reply), c.expected);
    EXPECT_EQ(state_.request_pending, 1);
  }
  // The conversation goes on: a whole reply to the pending request is still taken.
  EXPECT_EQ(Answer(Reply(0, 128, 0, 8, {192, 0, 2, 1})), 0);
  EXPECT_EQ(response_.epoch, 8u);
  EXPECT_EQ(state_.request_pending, 0);
}

TEST_F(NatpmpClient, ReplyFromAnotherAddressGivesMinusNine) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.10"));
  ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());
  // A connected UDP socket only takes datagrams from its peer, so the foreign sender is shown
  // by recording another gateway in the state than the one that answers.
  state_.gateway_addr.s_addr = Loopback("127.0.0.11");
  EXPECT_EQ(Answer(Reply(0, 128, 0, 5, {203, 0, 113, 7})), -9);
  EXPECT_EQ(state_.request_pending, 1);
}

TEST_F(NatpmpClient, RefusedRequestMeansNoNatpmp) {
  NatpmpState& state = state_;
  ASSERT_EQ(natpmp_init(&state, 1, Loopback("127.0.0.12")), 0);  // nobody listens there
  ASSERT_EQ(natpmp_send_public_address_request(&state), 2);
  EXPECT_EQ(ReadWhenReadable(), -7);
  EXPECT_EQ(state.request_pending, 1);
}

TEST_F(NatpmpClient, FailedSendIsReportedAndStillArmsTheRetry) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.13"));
  closesocket(state_.sock);
  Timeval32 before{};
  get_time_of_day(&before, nullptr);
  EXPECT_EQ(natpmp_send_public_address_request(&state_), -10);
  EXPECT_EQ(state_.request_pending, 1);
  EXPECT_EQ(state_.attempt, 1);
  EXPECT_TRUE(timeval_before(before, state_.retry_deadline));
  EXPECT_EQ(natpmp_send_new_port_mapping_request(&state_, 1, 80, 80, 60), -10);
  EXPECT_EQ(natpmp_read_response_or_retry(&state_, &response_), -5);
  state_.sock = INVALID_SOCKET;
}

TEST_F(NatpmpClient, TimeLeftCountsDownToTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.14"));
  ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());
  Timeval32 left{};
  ASSERT_EQ(natpmp_get_request_timeout(&state_, &left), 0);
  EXPECT_LE(static_cast<int64_t>(left.tv_sec) * 1000000 + left.tv_usec, 250000);
  EXPECT_GE(left.tv_usec, 0);
  EXPECT_LT(left.tv_usec, 1000000);

  state_.retry_deadline = Timeval32{10, 0};  // long past
  ASSERT_EQ(natpmp_get_request_timeout(&state_, &left), 0);
  EXPECT_LT(left.tv_sec, -1000000000);
}

// Reads with retry as the discovery probe does: wait for the socket or the time left, then read.
// Stops at the first result other than -100, or once attempt reaches stop_at_attempt (the
// deadline only catches a client that never gets there).
int ProbeStep(NatpmpState* state, NatpmpResponse* response, int stop_at_attempt) {
  const auto give_up = steady_clock::now() + milliseconds(kDeliveryMs);
  int result = -100;
  while (steady_clock::now() < give_up) {
    Timeval32 left{};
    if (natpmp_get_request_timeout(state, &left) != 0) return 9999;
    const int64_t wait_ms =
        left.tv_sec < 0 ? 0 : (static_cast<int64_t>(left.tv_sec) * 1000000 + left.tv_usec) / 1000;
    pollfd p{state->sock, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(wait_ms, 1000)));
    result = natpmp_read_response_or_retry(state, response);
    if (result != -100 || state->attempt >= stop_at_attempt) break;
  }
  return result;
}

TEST_F(NatpmpClient, SilentGatewayGetsThreeSendsThenNoNatpmp) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.15"));
  const auto before_send = steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(RequestPublicAddress());

  // Before the deadline a read that finds nothing only says "try again".
  EXPECT_EQ(natpmp_read_response_or_retry(&state_, &response_), -100);
  // The second send comes with the first empty read once 250 ms have passed (that read itself,
  // when the machine stalled past the deadline before it).
  if (state_.attempt == 1) {
    EXPECT_EQ(ProbeStep(&state_, &response_, 2), -100);
  }
  EXPECT_GE(steady_clock::now() - before_send, milliseconds(240));
  EXPECT_EQ(state_.attempt, 2);
  Bytes resent;
  EXPECT_TRUE(gateway_->Receive(&resent, kDeliveryMs));
  EXPECT_EQ(resent, (Bytes{0, 0}));
  EXPECT_FALSE(gateway_->Receive(&resent, 0)) << "sent more than once";
  EXPECT_EQ(state_.retry_deadline.tv_sec, 10);
  EXPECT_EQ(state_.retry_deadline.tv_usec, 0);

  // The third at once, with the next empty read.
  EXPECT_EQ(natpmp_read_response_or_retry(&state_, &response_), -100);
  EXPECT_EQ(state_.attempt, 3);
  Bytes request;
  ASSERT_TRUE(gateway_->Receive(&request, kDeliveryMs));
  EXPECT_EQ(request, (Bytes{0, 0}));

  // Then the gateway is taken not to speak NAT-PMP, and nothing more is sent.
  EXPECT_EQ(natpmp_read_response_or_retry(&state_, &response_), -7);
  EXPECT_EQ(natpmp_read_response_or_retry(&state_, &response_), -7);
  EXPECT_EQ(state_.request_pending, 1);
  EXPECT_EQ(state_.attempt, 3);
  EXPECT_FALSE(gateway_->Receive(&request, 300));
}

TEST_F(NatpmpClient, AnswerToTheResentRequestIsTaken) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.16"));
  ASSERT_EQ(natpmp_send_new_port_mapping_request(&state_, 2, 8080, 8080, 0), 12);
  Bytes request;
  ASSERT_TRUE(gateway_->Receive(&request, kDeliveryMs));  // the first goes unanswered

  EXPECT_EQ(ProbeStep(&state_, &response_, 2), -100);
  ASSERT_EQ(state_.attempt, 2);
  ASSERT_TRUE(gateway_->Receive(&request, kDeliveryMs));  // the second, to be answered
  EXPECT_FALSE(gateway_->Receive(&request, 0)) << "sent more than once";
  EXPECT_EQ(Answer(Reply(0, 130, 0, 9, {0x1F, 0x90, 0x1F, 0x90, 0, 0, 0, 0})), 0);
  EXPECT_EQ(state_.attempt, 2);
  EXPECT_EQ(state_.request_pending, 0);
  EXPECT_EQ(response_.type, 2);
  EXPECT_EQ(response_.lifetime, 0u);
}

}  // namespace
