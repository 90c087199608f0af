// Reading and parsing one web administration request, over a real loopback socket: the data
// link's end is read by webadmin_read_request while a peer writes the scripted request.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/sockets.h"
#include "online/webadmin_parse.h"
#include "online/webadmin_read.h"
#include "tests/online/loopback_peer.h"

namespace {

struct Delivery {
  std::vector<std::string> pieces;  // each written once the reader has taken the one before
  bool close_after = false;
  // When above 0: each piece is written this long after the reader, having taken everything
  // before it, is seen in its wait for more.
  int gap_ms = 0;
};

struct ReadResult {
  int code = 0;
  std::string text;  // the buffer's terminated text
  int received = 0;
  std::string unread;  // what the reader left on the socket
  long long ms = 0;
  int written_while_waiting = 0;  // pieces of a delivery with gaps
};

// True while thread tid of this process is blocked in a readiness wait.
bool in_readiness_wait(pid_t tid) {
  static const long kWaits[] = {
#ifdef SYS_select
      SYS_select,
#endif
#ifdef SYS_poll
      SYS_poll,
#endif
      SYS_pselect6,
      SYS_ppoll,
  };
  // The number of the system call the thread is blocked in, or "running".
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  if (!(file >> call)) return false;
  for (const long wait : kWaits) {
    if (call == wait) return true;
  }
  return false;
}

ReadResult deliver_and_read(const Delivery& delivery, int capacity, int timeout_seconds) {
  ReadResult result;
  LoopbackPair pair;
  if (!pair.ok()) {
    ADD_FAILURE() << "no loopback connection";
    return result;
  }
  // A piece written before the reader has taken the one before would be read with it, whatever
  // the scheduler does: each waits until the reader has taken everything or has returned.
  std::atomic<bool> reader_done{false};
  const pid_t reader = gettid();
  std::thread writer([&] {
    for (size_t i = 0; i < delivery.pieces.size(); ++i) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      if (delivery.gap_ms > 0) {
        bool waiting = false;
        while (!(waiting = pair.all_taken() && in_readiness_wait(reader)) && !reader_done &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (waiting) ++result.written_while_waiting;
        // The time the wait is to run before its piece comes: here time itself is under test.
        std::this_thread::sleep_for(std::chrono::milliseconds(delivery.gap_ms));
      } else if (i > 0) {
        while (!pair.all_taken() && !reader_done && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      pair.peer_write(delivery.pieces[i]);
    }
    if (delivery.close_after) pair.peer_finish();
  });
  // Exactly capacity + 1 bytes: a write past them is an overrun the sanitizer reports.
  std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '\0');
  const auto start = std::chrono::steady_clock::now();
  result.code =
      webadmin_read_request(pair.ours, buffer.data(), capacity, &result.received, timeout_seconds);
  reader_done = true;
  result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  writer.join();
  result.text = buffer.data();
  result.unread = pair.ours_unread(200);
  return result;
}

struct ReadCase {
  const char* what;
  Delivery delivery;
  int capacity;
  int code;
  std::string text;    // checked when code is 0; received must equal its length
  std::string unread;  // left on the socket
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.what;
}

class WebadminRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WebadminRead, ReadsOneRequest) {
  const ReadCase& c = GetParam();
  const ReadResult r = deliver_and_read(c.delivery, c.capacity, 5);
  EXPECT_EQ(r.code, c.code);
  if (c.code == 0) {
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.received, static_cast<int>(c.text.size()));
  }
  EXPECT_LE(r.received, c.capacity);
  EXPECT_EQ(r.unread, c.unread);
}

const std::string kGet = "GET /?action=browse HTTP/1.1\r\nHost: relay\r\n\r\n";
const std::string kPost20 = "POST /?action=newdone HTTP/1.1\r\nContent-Length: 20\r\n\r\n";
const std::string kChunked = "POST /?action=newdone HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr int kCap = kWebRequestCapacity;

INSTANTIATE_TEST_SUITE_P(
    Cases, WebadminRead,
    ::testing::Values(
        ReadCase{"get_without_body", {{kGet}}, kCap, 0, kGet, ""},
        // Header in two pieces; the blank line is found across them.
        ReadCase{"header_in_pieces",
                 {{"GET / HTTP/1.1\r\nHost: relay\r", "\n\r\n"}},
                 kCap,
                 0,
                 "GET / HTTP/1.1\r\nHost: relay\r\n\r\n",
                 ""},
        // 5 body bytes came with the header: exactly 15 more are received.
        ReadCase{"length_body_rest_received",
                 {{kPost20 + "abcde", "fghijklmnopqrstEXTRA"}},
                 kCap,
                 0,
                 kPost20 + "abcdefghijklmnopqrst",
                 "EXTRA"},
        ReadCase{"lower_case_length",
                 {{"POST / HTTP/1.1\r\ncontent-length:3\r\n\r\n", "xyz"}},
                 kCap,
                 0,
                 "POST / HTTP/1.1\r\ncontent-length:3\r\n\r\nxyz",
                 ""},
        // No other spelling counts: nothing of the body is waited for.
        ReadCase{"capitals_length_waits_for_nothing",
                 {{"POST / HTTP/1.1\r\nCONTENT-LENGTH: 20\r\n\r\n", "01234567890123456789"}},
                 kCap,
                 0,
                 "POST / HTTP/1.1\r\nCONTENT-LENGTH: 20\r\n\r\n",
                 "01234567890123456789"},
        // Header and body together must stay below the capacity.
        ReadCase{"body_reaching_capacity",
                 {{"POST / HTTP/1.1\r\nContent-Length: 160\r\n\r\n", std::string(160, 'b')}},
                 200,
                 -1,
                 "",
                 std::string(160, 'b')},
        ReadCase{"body_just_below_capacity",
                 {{"POST / HTTP/1.1\r\nContent-Length: 159\r\n\r\n", std::string(159, 'b')}},
                 200,
                 0,
                 "POST / HTTP/1.1\r\nContent-Length: 159\r\n\r\n" + std::string(159, 'b'),
                 ""},
        ReadCase{"length_19_digits",
                 {{"POST / HTTP/1.1\r\nContent-Length: 9999999999999999999\r\n\r\n", "body"}},
                 kCap,
                 -1,
                 "",
                 "body"},
        // 19 digits that a signed 64-bit sum would wrap into a negative remainder.
        ReadCase{"length_wrapping_negative",
                 {{"POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", "body"}},
                 kCap,
                 -1,
                 "",
                 "body"},
        ReadCase{"length_without_line_end",
                 {{"GET / HTTP/1.1\r\n\r\nContent-Length: 5"}},
                 kCap,
                 -1,
                 "",
                 ""},
        ReadCase{"chunked_5_3_0",
                 {{kChunked, "5\r\nhello\r\n", "3\r\nabc\r\n0\r\n\r\n"}},
                 kCap,
                 0,
                 kChunked + "helloabc",
                 "\r\n"},
        ReadCase{"chunked_with_header",
                 {{kChunked + "5;x=y\r\nhello\r\n0\r\n\r\n"}},
                 kCap,
                 0,
                 kChunked + "hello",
                 ""},
        ReadCase{"chunk_size_19_hex_digits",
                 {{kChunked, "fffffffffffffffffff\r\nabc\r\n"}},
                 kCap,
                 -1,
                 "",
                 "abc\r\n"},
        // 2^64 would wrap to 0 and end the body early; saturated, it cannot fit.
        ReadCase{"chunk_size_wrapping_to_zero",
                 {{kChunked, "10000000000000000\r\nabc\r\n"}},
                 kCap,
                 -1,
                 "",
                 "abc\r\n"},
        ReadCase{"chunks_past_capacity",
                 {{kChunked, "40\r\n" + std::string(64, 'a') + "\r\n40\r\n" + std::string(64, 'b') +
                                 "\r\n0\r\n\r\n"}},
                 200,
                 -1,
                 "",
                 std::string(64, 'b') + "\r\n0\r\n\r\n"},
        ReadCase{"header_fills_buffer",
                 {{std::string(130000, 'h')}},
                 kCap,
                 -1,
                 "",
                 std::string(130000 - kCap, 'h')},
        ReadCase{"peer_closes_before_blank_line", {{"GET / HTTP/1.1\r\n"}, true}, kCap, -1, "", ""},
        ReadCase{"peer_closes_in_body", {{kPost20 + "short"}, true}, kCap, -1, "", ""},
        ReadCase{"chunk_size_line_never_ends", {{kChunked, "5"}, true}, kCap, -1, "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WebadminReadTimeout, SilentPeerGivesTimedOutAfterTheWait) {
  const ReadResult r = deliver_and_read({{"GET / HTTP/1.1\r\n"}}, kCap, 1);
  EXPECT_EQ(r.code, SOCK_TIMED_OUT);
  EXPECT_GE(r.ms, 900);
  EXPECT_LT(r.ms, 4000);
}

TEST(WebadminReadTimeout, EachWaitHasItsOwnTimeOut) {
  // Ten pieces, five of the header and five of the body, each written 500 ms after the reader is
  // seen waiting for it: every wait ends far within its 2 s, while the read takes at least 5 s.
  // A deadline for the whole read, or for the header or the body alone, runs out midway.
  constexpr int kSeconds = 2;
  Delivery delivery;
  delivery.pieces = {"POST /?action=newdone ",
                     "HTTP/1.1\r\nContent-",
                     "Length: 20\r\n",
                     "\r",
                     "\n",
                     "0123",
                     "4567890",
                     "12345",
                     "678",
                     "9"};
  delivery.gap_ms = 500;
  const int pieces = static_cast<int>(delivery.pieces.size());
  const ReadResult r = deliver_and_read(delivery, kCap, kSeconds);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, kPost20 + "01234567890123456789");
  EXPECT_EQ(r.written_while_waiting, pieces);
  EXPECT_GE(r.ms, pieces * delivery.gap_ms);
}

// Parsing, fed by a read over the socket as the web administration thread does it.
struct ParseCase {
  const char* what;
  std::string url;
  int code;
  int action;
  std::string name;
  std::string file_path;  // after the folder "/opt/gw/"
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.what;
}

class WebadminParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(WebadminParse, TakesActionAndName) {
  const ParseCase& c = GetParam();
  const ReadResult r =
      deliver_and_read({{"GET " + c.url + " HTTP/1.1\r\nHost: relay\r\n\r\n"}}, kCap, 5);
  ASSERT_EQ(r.code, 0);
  WebRequest request;
  request.action = ACTION_LOGOUT;  // whatever was there before is replaced
  std::strcpy(request.name, "stale");
  EXPECT_EQ(webadmin_parse_request(request, r.text.c_str(), "/opt/gw/"), c.code);
  if (c.code != 0) return;
  EXPECT_EQ(request.action, c.action);
  EXPECT_STREQ(request.name, c.name.c_str());
  if (c.action == ACTION_FILE) {
    EXPECT_EQ(request.file_path, "/opt/gw/" + c.file_path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebadminParse,
    ::testing::Values(
        ParseCase{"root", "/", 0, ACTION_BROWSE, "", ""},
        ParseCase{"no_action_word", "/index.html?x=1", 0, ACTION_BROWSE, "", ""},
        ParseCase{"delete_named", "/?name=web&action=delete", 0, ACTION_DELETE, "web", ""},
        ParseCase{"name_last", "/?action=delete&name=web", -1, 0, "", ""},
        ParseCase{"name_alone", "/?name=x", -1, 0, "", ""},
        ParseCase{"name_empty_at_end", "/?action=edit&name=", -1, 0, "", ""},
        ParseCase{"empty_name_reaches_next_amp", "/?name=&x&action=edit", 0, ACTION_EDIT, "&x", ""},
        ParseCase{"longer_key_ending_in_name", "/?hostname=h&action=edit", 0, ACTION_EDIT, "h", ""},
        ParseCase{"add_by_substring", "/?action=addx", 0, ACTION_ADD, "", ""},
        ParseCase{"browse_tested_first", "/?action=delete&z=action=browse", 0, ACTION_BROWSE, "",
                  ""},
        ParseCase{"start", "/?name=a&action=start", 0, ACTION_START, "a", ""},
        ParseCase{"stop", "/?name=a&action=stop", 0, ACTION_STOP, "a", ""},
        ParseCase{"newdone", "/?action=newdone", 0, ACTION_NEWDONE, "", ""},
        ParseCase{"updatedone", "/?name=a&action=updatedone", 0, ACTION_UPDATEDONE, "a", ""},
        ParseCase{"logout", "/?action=logout", 0, ACTION_LOGOUT, "", ""},
        ParseCase{"unknown_action", "/?action=list", 0, ACTION_NONE, "", ""},
        ParseCase{"action_inside_other_word", "/?transaction=1", 0, ACTION_NONE, "", ""},
        ParseCase{"file", "/image/style.css", 0, ACTION_FILE, "", "/image/style.css"},
        // "image" is tested first, on the URL as received: not decoded, query kept.
        ParseCase{"file_before_delete", "/?name=image1&action=delete", 0, ACTION_FILE, "",
                  "/?name=image1&action=delete"},
        ParseCase{"file_not_decoded", "/image/a%20b.png", 0, ACTION_FILE, "", "/image/a%20b.png"},
        ParseCase{"decoded_name", "/?name=a+b%41%zz%2B&action=edit", 0, ACTION_EDIT, "a bAzz+", ""},
        // Decoding comes first: an escaped "&" separates.
        ParseCase{"escaped_amp_separates", "/?name=a%26b&action=edit", 0, ACTION_EDIT, "a", ""},
        ParseCase{"escaped_action", "/?name=n&%61ction=delete", 0, ACTION_DELETE, "n", ""},
        ParseCase{"name_255", "/?name=" + std::string(255, 'n') + "&action=edit", 0, ACTION_EDIT,
                  std::string(255, 'n'), ""},
        ParseCase{"name_256_refused", "/?name=" + std::string(256, 'n') + "&action=edit", -1, 0, "",
                  ""},
        ParseCase{"url_1023", "/?action=edit&x=" + std::string(1023 - 16, 'u'), 0, ACTION_EDIT, "",
                  ""},
        ParseCase{"url_1024_refused", "/?action=edit&x=" + std::string(1024 - 16, 'u'), -1, 0, "",
                  ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WebadminParseText, MalformedRequestLines) {
  const char* cases[] = {
      "GET / HTTP/1.1",  // no line end
      "GET\r\n\r\n",     // no blank
      "GET /\r\n\r\n",   // one blank only
      "",
  };
  for (const char* text : cases) {
    WebRequest request;
    EXPECT_EQ(webadmin_parse_request(request, text, "/opt/gw/"), -1) << text;
    EXPECT_EQ(request.action, ACTION_NONE) << text;
  }
  // The word before the URL is not examined; the second blank may come after the line end.
  WebRequest request;
  EXPECT_EQ(webadmin_parse_request(request, "BREW /?action=logout\r\nX y", "/"), 0);
  EXPECT_EQ(request.action, ACTION_LOGOUT);
}

TEST(WebadminUrlDecode, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b%41%zz%2B", "a bAzz+"}, {"100%", "100"}, {"%4", "4"},    {"%%41", "A"}, {"%7e%7E", "~~"},
      {"plain", "plain"},          {"", ""},        {"%2b+", "+ "}, {"%4g", "4g"}, {"x%00y", "x"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(webadmin_url_decode(buffer), buffer);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

TEST(WebadminHexToByte, Digits) {
  EXPECT_EQ(webadmin_hex_to_byte('0', '0'), 0);
  EXPECT_EQ(webadmin_hex_to_byte('f', 'F'), 255);
  EXPECT_EQ(webadmin_hex_to_byte('a', '1'), 161);
  EXPECT_EQ(webadmin_hex_to_byte('4', '1'), 'A');
}

}  // namespace
