// The SOAP client's shared exchange on a real loopback connection, the router end written by the
// test: what the polls collect when a reply arrives whole, in pieces, dribbled, oversized, cut
// by a zero byte, or never. The outcome must equal what one-second pauses would give. The writer
// waits for what the client has done (its first poll, a piece read), never for a fixed time.
#include "router/soap_exchange.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/router/soap_fake_router.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: only a broken exchange or writer runs into it.
constexpr auto kDeadline = std::chrono::seconds(30);

// A connected pair on 127.0.0.1: `client` for the exchange, `router` for the test's writer.
struct LoopbackPair {
  int client = -1;
  int router = -1;
  LoopbackPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      client = socket(AF_INET, SOCK_STREAM, 0);
      // The receive room the client's own connect asks for.
      const int room = 4 * kSoapReceiveBytes;
      setsockopt(client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
      if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        router = accept(listener, nullptr, nullptr);
      }
    }
    close(listener);
  }
  ~LoopbackPair() {
    if (client >= 0) close(client);
    if (router >= 0) close(router);
  }
};

// How many bytes the owner of the connected socket fd has read from it so far (never more).
int64_t bytes_read(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  int waiting = 0;  // taken after the count received, so that the difference never overstates
  if (ioctl(fd, FIONREAD, &waiting) != 0) return -1;
  return static_cast<int64_t>(info.tcpi_bytes_received) - waiting;
}

// Waits until the exchange has read `bytes` bytes from the client end of the pair; false when
// the exchange has returned (`over`) or the deadline passed first.
bool wait_until_read(int client, int64_t bytes, const std::atomic<bool>& over) {
  const Clock::time_point deadline = Clock::now() + kDeadline;
  while (bytes_read(client) < bytes) {
    if (over) return bytes_read(client) >= bytes;  // read just before the exchange returned
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool send_text(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

struct Piece {
  int at_ms;  // after the client's first poll
  std::string bytes;
};

// Once the client thread pauses after its first poll, writes the pieces on the router end, each
// at its time from then on; leaves the connection open for the pair to close.
std::thread write_after_first_poll(int router, std::vector<Piece> pieces) {
  const pid_t client_thread = gettid();
  return std::thread([router, client_thread, pieces = std::move(pieces)] {
    EXPECT_TRUE(soap_fake_wait_until_waiting(client_thread)) << "the client never paused";
    const Clock::time_point start = Clock::now();
    for (const Piece& piece : pieces) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(piece.at_ms));
      EXPECT_TRUE(send_text(router, piece.bytes));
    }
  });
}

// A header without a length: the reply ends at its closing envelope tag, or where its router
// closes the connection.
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
// An envelope whose opening tag has no attributes: "Envelope>" stands in its first line.
const std::string kBareEnvelope =
    "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>11.77.0.10"
    "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>\r\n";
// A header that names the body's length, as a router that keeps the connection open must.
std::string header_with_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nCONTENT-LENGTH: " +
         std::to_string(body.size()) + "\r\n\r\n";
}

std::string request() {
  return "POST /ctl HTTP/1.1\r\n\r\n";
}

TEST(SoapExchange, SendsTheWholeRequestOnceAndReadsAReplyWrittenAtOnce) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  std::string got;
  std::thread router([&] {
    // The router answers once the whole request is in, then closes.
    char buf[256];
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (got.size() < request().size() && Clock::now() < deadline) {
      pollfd p{pair.router, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const ssize_t n = recv(pair.router, buf, request().size() - got.size(), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    send_text(pair.router, kHeader + kBareEnvelope);
    shutdown(pair.router, SHUT_WR);
  });
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader + kBareEnvelope);
  router.join();
  EXPECT_EQ(got, request());
  char more[16];
  EXPECT_EQ(recv(pair.router, more, sizeof more, MSG_DONTWAIT), -1);  // sent once
}

// Every piece arrives within one second of the first poll, so one poll after a whole second
// would read them all together: the reply is read whole when the router writes it as header and
// body, a few bytes at a time, or with its envelope's first line ahead of the rest, and then keeps
// the connection open.
TEST(SoapExchange, AReplyWrittenInPiecesIsReadAsAWholeSecondWouldReadIt) {
  const std::string header = header_with_length(kBareEnvelope);
  const std::string whole = header + kBareEnvelope;
  auto dribble = [](const std::string& text) {
    std::vector<Piece> pieces;
    for (size_t at = 0; at < text.size(); at += 8) {
      pieces.push_back({static_cast<int>(at / 8) * 5, text.substr(at, 8)});
    }
    return pieces;
  };
  const std::vector<std::pair<std::string, std::vector<Piece>>> ways = {
      {whole, {{0, header}, {300, kBareEnvelope}}},
      {whole, {{0, header + "<s:Envelope>"}, {250, kBareEnvelope.substr(12)}}},
      {whole, dribble(whole)},
      // Without a length, the reply has arrived once its closing envelope tag is there and no
      // byte has come for a moment.
      {kHeader + kBareEnvelope, dribble(kHeader + kBareEnvelope)},
  };
  for (const auto& [reply, pieces] : ways) {
    LoopbackPair pair;
    ASSERT_GE(pair.router, 0);
    std::thread writer = write_after_first_poll(pair.router, pieces);  // held open
    EXPECT_EQ(soap_exchange(pair.client, request(), 10), reply) << pieces.size() << " pieces";
    writer.join();
  }
}

// A reply whose "Envelope>" is split between two polls is not recognised: polling goes on and
// reads what comes later.
TEST(SoapExchange, EnvelopeEndSplitBetweenTwoPollsIsNotRecognised) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  std::atomic<bool> over{false};
  std::thread writer([&] {
    // Each piece only once the one before has been read, so that no poll reads two of them.
    int64_t written = 0;
    for (const std::string& piece : {kHeader + "<s:Envel", std::string("ope>"),
                                     std::string("later")}) {
      if (!wait_until_read(pair.client, written, over)) break;
      EXPECT_TRUE(send_text(pair.router, piece));
      written += static_cast<int64_t>(piece.size());
    }
    wait_until_read(pair.client, written, over);
    shutdown(pair.router, SHUT_WR);
  });
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader + "<s:Envelope>later");
  over = true;
  writer.join();
}

// Once a poll holds "Envelope>" the polls stop: what comes after that poll is never read.
TEST(SoapExchange, PollingStopsAtThePollThatHoldsEnvelopeEnd) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  std::atomic<bool> over{false};
  std::thread writer([&] {
    EXPECT_TRUE(send_text(pair.router, kHeader + kBareEnvelope));
    EXPECT_TRUE(wait_until_read(pair.client, int64_t((kHeader + kBareEnvelope).size()), over));
    EXPECT_TRUE(send_text(pair.router, "late"));
    shutdown(pair.router, SHUT_WR);
  });
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader + kBareEnvelope);
  over = true;
  writer.join();
}

TEST(SoapExchange, APollsTextEndsAtItsFirstZeroByte) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  ASSERT_TRUE(send_text(pair.router, kHeader + std::string(1, '\0') + kBareEnvelope));
  shutdown(pair.router, SHUT_WR);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader);
}

// One poll takes at most 102400 bytes, so the polls bound what a huge reply can make the client
// hold; a closed connection ends the polls once everything waiting has been read.
TEST(SoapExchange, EachPollReadsAtMostOneBuffer) {
  const std::string huge(2 * kSoapReceiveBytes + 500, 'x');
  for (const int polls : {2, 10}) {
    LoopbackPair pair;
    ASSERT_GE(pair.router, 0);
    std::thread writer([&] {
      EXPECT_TRUE(send_text(pair.router, huge));
      shutdown(pair.router, SHUT_WR);
    });
    // All of it waits for the first poll.
    int waiting = 0;
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (ioctl(pair.client, FIONREAD, &waiting) == 0 && waiting < int(huge.size()) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting, int(huge.size()));
    const std::string got = soap_exchange(pair.client, request(), polls);
    writer.join();
    const std::string expected = polls == 2 ? huge.substr(0, 2 * kSoapReceiveBytes) : huge;
    EXPECT_EQ(got.size(), expected.size()) << polls << " polls";
    EXPECT_TRUE(got == expected) << polls << " polls";
  }
}

TEST(SoapExchange, ARouterThatClosesWithoutAnswerGivesNothing) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  shutdown(pair.router, SHUT_WR);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), "");
}

}  // namespace
