// Reading the relay server's reply to a registration, against a loopback peer that writes
// scripted replies, some of them hostile.
#include "online/relay_reply.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/sockets.h"
#include "tests/online/loopback_peer.h"

namespace {

constexpr int kUnchanged = -7;  // the status the caller set before reading
// Seconds per receive step: a reader waiting here for bytes that never come is broken, so no
// loaded machine should run into it.
constexpr int kStepSeconds = 60;

struct ReplyCase {
  const char* what;
  // Written in this order, each once the reader has taken the one before, so pieces never
  // arrive as one.
  std::vector<std::string> pieces;
  int capacity;
  int code;             // of relay_read_status
  int status;           // kUnchanged: left as the caller set it
  std::string content;  // the reply buffer afterwards (when code is 0)
  std::string unread;   // still on the socket afterwards
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.what;
}

class RelayReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RelayReply, ReadsAsTheProtocolSays) {
  const ReplyCase& c = GetParam();
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  // As the relay thread does, so that a reader waiting for too much ends by its time-out.
  sock_set_blocking(pair.ours, 0);
  std::atomic<bool> reader_done{false};
  std::thread writer([&] {
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) {
        while (!pair.all_taken() && !reader_done) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      pair.peer_write(c.pieces[i]);
    }
  });
  // Exactly capacity + 1 bytes, so any write past them is an overrun the sanitizer reports.
  std::vector<char> buff(static_cast<size_t>(c.capacity) + 1, '\0');
  int read_len = 0;
  int status = kUnchanged;
  const int code =
      relay_read_status(pair.ours, buff.data(), c.capacity, &read_len, &status, kStepSeconds);
  reader_done = true;
  writer.join();
  EXPECT_EQ(code, c.code);
  if (c.code == 0) {
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::string(buff.data(), static_cast<size_t>(read_len)), c.content);
    EXPECT_EQ(buff[static_cast<size_t>(read_len)], '\0');
  }
  EXPECT_LE(read_len, c.capacity - 1);
  EXPECT_EQ(pair.ours_unread_now(kStepSeconds * 1000), c.unread);
}

const std::string kOk0 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayReply,
    ::testing::Values(
        ReplyCase{"ok_length_0", {kOk0}, 10240, 0, 200, kOk0, ""},
        ReplyCase{"established_without_length",
                  {"HTTP/1.1 200 Connection established\r\n\r\n"},
                  10240,
                  0,
                  200,
                  "HTTP/1.1 200 Connection established\r\n\r\n",
                  ""},
        ReplyCase{"refused_401",
                  {"HTTP/1.1 401 Unauthorized\r\ncontent-length: 5\r\n\r\n", "nope!"},
                  10240,
                  0,
                  401,
                  "HTTP/1.1 401 Unauthorized\r\ncontent-length: 5\r\n\r\nnope!",
                  ""},
        // Only the two spellings count: without "Connection established" this fails.
        ReplyCase{"capitals_only_length",
                  {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n"},
                  10240,
                  -1,
                  0,
                  "",
                  ""},
        ReplyCase{"not_http",
                  {"RTSP/1.0 200 Connection established\r\n\r\n"},
                  10240,
                  0,
                  kUnchanged,
                  "RTSP/1.0 200 Connection established\r\n\r\n",
                  ""},
        ReplyCase{
            "no_blank_at_all", {"HTTP/1.1\r\nContent-Length:0\r\n\r\n"}, 10240, -1, 0, "", ""},
        // 20 announced, 5 with the header: exactly 15 more are taken, the rest stays.
        ReplyCase{"length_body_in_two_parts",
                  {"HTTP/1.1 200 OK\r\nContent-Length:20\r\n\r\nabcde", "fghijklmnopqrstNEXT"},
                  10240,
                  0,
                  200,
                  "HTTP/1.1 200 OK\r\nContent-Length:20\r\n\r\nabcdefghijklmnopqrst",
                  "NEXT"},
        // Bytes behind the reply in its last header piece go with it.
        ReplyCase{
            "trailing_bytes_in_last_piece", {kOk0 + "EXTRA"}, 10240, 0, 200, kOk0 + "EXTRA", ""},
        ReplyCase{"chunked_two_chunks",
                  {kChunkedHeader, "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\n\r\n"},
                  10240,
                  0,
                  200,
                  kChunkedHeader + "helloabc",
                  "\r\n"},
        // A chunk that came whole with the header is taken without waiting for more.
        ReplyCase{"chunk_inside_header_piece",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", "0\r\n\r\n"},
                  10240,
                  0,
                  200,
                  kChunkedHeader + "ok",
                  "\r\n"},
        // Exactly at the limit (capacity - 1 bytes in the buffer), then one past it.
        ReplyCase{"length_body_fills_buffer",
                  {"HTTP/1.1 200 OK\r\nContent-Length:61\r\n\r\n", std::string(61, 'x')},
                  100,
                  0,
                  200,
                  "HTTP/1.1 200 OK\r\nContent-Length:61\r\n\r\n" + std::string(61, 'x'),
                  ""},
        ReplyCase{"length_body_one_too_many",
                  {"HTTP/1.1 200 OK\r\nContent-Length:62\r\n\r\n", std::string(62, 'x')},
                  100,
                  -1,
                  0,
                  "",
                  std::string(62, 'x')},
        // Hostile replies: each ends in the failure, never in an overrun.
        ReplyCase{"endless_header",
                  {std::string(20000, 'h')},
                  10240,
                  -1,
                  0,
                  "",
                  std::string(20000 - 10239, 'h')},
        ReplyCase{"length_19_digits",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 9999999999999999999\r\n\r\n"},
                  10240,
                  -1,
                  0,
                  "",
                  ""},
        ReplyCase{"length_without_line_end",
                  {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 5"},
                  10240,
                  -1,
                  0,
                  "",
                  ""},
        ReplyCase{"chunk_size_19_hex_digits",
                  {kChunkedHeader, "fffffffffffffffffff\r\nabc\r\n0\r\n\r\n"},
                  10240,
                  -1,
                  0,
                  "",
                  "abc\r\n0\r\n\r\n"},
        // 2^64 would wrap to 0 and pass as the last chunk; saturated, it is too large.
        ReplyCase{"chunk_size_wrapping_to_zero",
                  {kChunkedHeader, "10000000000000000\r\nabc\r\n0\r\n\r\n"},
                  10240,
                  -1,
                  0,
                  "",
                  "abc\r\n0\r\n\r\n"},
        ReplyCase{"chunks_past_the_buffer",
                  {kChunkedHeader, "20\r\n" + std::string(32, 'a') + "\r\n20\r\n" +
                                       std::string(32, 'b') + "\r\n0\r\n\r\n"},
                  100,
                  -1,
                  0,
                  "",
                  std::string(32, 'b') + "\r\n0\r\n\r\n"},
        ReplyCase{"neither_length_nor_chunked", {"HTTP/1.1 200 OK\r\n\r\n"}, 10240, -1, 0, "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RelayReplyEnds, PeerClosingBeforeTheBlankLineFails) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  pair.peer_write("HTTP/1.1 200 OK\r\n");
  pair.peer_finish();
  char buff[10241] = {};
  int read_len = 0;
  EXPECT_EQ(relay_read_response(pair.ours, buff, 10240, &read_len, kStepSeconds), -1);
}

TEST(RelayReplyEnds, PeerClosingInTheBodyFails) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  pair.peer_write("HTTP/1.1 200 OK\r\nContent-Length:50\r\n\r\nshort");
  pair.peer_finish();
  char buff[10241] = {};
  int read_len = 0;
  EXPECT_EQ(relay_read_response(pair.ours, buff, 10240, &read_len, kStepSeconds), -1);
}

TEST(RelayReplyEnds, SilentPeerTimesOutPerStep) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  // The relay thread makes its socket non-blocking before it reads; the time-out needs that.
  sock_set_blocking(pair.ours, 0);
  pair.peer_write("HTTP/1.1 200 OK\r\n");
  char buff[10241] = {};
  int read_len = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(relay_read_response(pair.ours, buff, 10240, &read_len, 1), SOCK_TIMED_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(read_len, 17);
  int status = 0;
  read_len = 0;
  EXPECT_EQ(relay_read_status(pair.ours, buff, 10240, &read_len, &status, 1), -1);
}

}  // namespace
