// The SOAP client's shared exchange on a real loopback connection, the router end written by the
// test: what the polls collect when a reply arrives whole, in pieces, dribbled, oversized, cut
// by a zero byte, or never. The outcome must equal what one-second pauses would give.
#include "router/soap_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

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

struct Piece {
  int delay_ms;
  std::string bytes;
};

// Writes the pieces on the router end, each after its delay, then closes that end after
// close_after_ms (negative: leaves it open for the pair to close).
std::thread write_later(int router, std::vector<Piece> pieces, int close_after_ms) {
  return std::thread([router, pieces = std::move(pieces), close_after_ms] {
    for (const Piece& piece : pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(piece.delay_ms));
      (void)send(router, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
    }
    if (close_after_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(close_after_ms));
      shutdown(router, SHUT_WR);
    }
  });
}

// A header without a length: the reply ends where its router closes the connection.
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
  std::thread writer = write_later(pair.router, {{50, kHeader + kBareEnvelope}}, 0);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader + kBareEnvelope);
  writer.join();
  char got[256] = {};
  EXPECT_EQ(recv(pair.router, got, sizeof got, MSG_DONTWAIT), ssize_t(request().size()));
  EXPECT_EQ(std::string(got), request());
}

// Every piece arrives within one second, so one poll after a whole second would read them all
// together: the reply is read whole when the router writes it as header and body, a few bytes at
// a time, or with its envelope's first line ahead of the rest, and then keeps the connection
// open.
TEST(SoapExchange, AReplyWrittenInPiecesIsReadAsAWholeSecondWouldReadIt) {
  const std::string header = header_with_length(kBareEnvelope);
  const std::string whole = header + kBareEnvelope;
  auto dribble = [](const std::string& text) {
    std::vector<Piece> pieces;
    for (size_t at = 0; at < text.size(); at += 8) pieces.push_back({5, text.substr(at, 8)});
    return pieces;
  };
  const std::vector<std::pair<std::string, std::vector<Piece>>> ways = {
      // The first piece comes after the first poll, as from a router that takes a moment: had
      // that poll read "<s:Envelope>" already, polling would end there, pauses or not.
      {whole, {{50, header}, {300, kBareEnvelope}}},
      {whole, {{50, header + "<s:Envelope>"}, {250, kBareEnvelope.substr(12)}}},
      {whole, dribble(whole)},
      // Without a length, the reply has arrived once "Envelope>" is there and no byte has come
      // for a moment.
      {kHeader + kBareEnvelope, dribble(kHeader + kBareEnvelope)},
  };
  for (const auto& [reply, pieces] : ways) {
    LoopbackPair pair;
    ASSERT_GE(pair.router, 0);
    std::thread writer = write_later(pair.router, pieces, -1);  // held open
    EXPECT_EQ(soap_exchange(pair.client, request(), 10), reply) << pieces.size() << " pieces";
    writer.join();
  }
}

// A reply whose "Envelope>" is split between two polls is not recognised: polling goes on and
// reads what comes later.
TEST(SoapExchange, EnvelopeEndSplitBetweenTwoPollsIsNotRecognised) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  std::thread writer =
      write_later(pair.router, {{0, kHeader + "<s:Envel"}, {1300, "ope>"}, {1300, "later"}}, 200);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader + "<s:Envelope>later");
  writer.join();
}

// Once a poll holds "Envelope>" the polls stop: what comes after the reply has gone quiet is
// never read.
TEST(SoapExchange, PollingStopsAtThePollThatHoldsEnvelopeEnd) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  std::thread writer = write_later(pair.router, {{0, kHeader + kBareEnvelope}, {1500, "late"}}, 0);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader + kBareEnvelope);
  writer.join();
}

TEST(SoapExchange, APollsTextEndsAtItsFirstZeroByte) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  std::thread writer =
      write_later(pair.router, {{0, kHeader + std::string(1, '\0') + kBareEnvelope}}, 0);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), kHeader);
  writer.join();
}

// One poll takes at most 102400 bytes, so the polls bound what a huge reply can make the client
// hold; a closed connection ends the polls once everything waiting has been read.
TEST(SoapExchange, EachPollReadsAtMostOneBuffer) {
  const std::string huge(3 * kSoapReceiveBytes + 500, 'x');
  for (const int polls : {2, 10}) {
    LoopbackPair pair;
    ASSERT_GE(pair.router, 0);
    std::thread writer = write_later(pair.router, {{0, huge}}, 0);
    // The first poll runs at once: let a buffer's worth be there for it.
    int waiting = 0;
    for (int i = 0; i < 500 && waiting < kSoapReceiveBytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ioctl(pair.client, FIONREAD, &waiting);
    }
    const std::string got = soap_exchange(pair.client, request(), polls);
    writer.join();
    if (polls == 2) {
      // A receive may return less than is waiting, never more than one buffer.
      EXPECT_GT(got.size(), size_t(kSoapReceiveBytes));
      EXPECT_LE(got.size(), size_t(2 * kSoapReceiveBytes));
    } else {
      EXPECT_EQ(got, huge);
    }
  }
}

TEST(SoapExchange, ARouterThatClosesWithoutAnswerGivesNothing) {
  LoopbackPair pair;
  ASSERT_GE(pair.router, 0);
  shutdown(pair.router, SHUT_WR);
  EXPECT_EQ(soap_exchange(pair.client, request(), 10), "");
}

}  // namespace
