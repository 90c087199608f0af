// The test relay server itself, driven by hand from the client's side with the online core's
// own requests: login, a browser's request relayed over a data link and its reply returned,
// refusals of a wrong digest and of a malformed request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/sockets.h"
#include "online/relay_frames.h"
#include "online/relay_reply.h"
#include "tests/lab/empty_network.h"
#include "tests/relay/test_relay_server.h"

namespace {

// Returns -1 when the socket cannot be made or the connection fails, closing the socket in the
// latter case.
int connect_to(int port) {
  int s = -1;
  if (sock_create_tcp(&s) != 0) return -1;
  if (sock_connect(s, "127.0.0.1", static_cast<uint16_t>(port)) != 0) {
    sock_close(s);
    return -1;
  }
  return s;
}

constexpr int kDeadlineMs = TestRelayServer::kDeadlineMs;

// Reads one byte at a time so nothing past the needle is consumed, and a later read on the same
// socket starts right after it. On a quiet kDeadlineMs or the end of the stream it returns what it
// has, possibly without the needle.
std::string read_until(int s, const std::string& needle) {
  std::string text;
  while (text.find(needle) == std::string::npos) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, kDeadlineMs) <= 0) break;
    char c;
    if (recv(s, &c, 1, 0) != 1) break;
    text += c;
  }
  return text;
}

// Up to the end of the stream.
std::string read_to_end(int s) {
  std::string text;
  // Each poll restarts the wait, so kDeadlineMs bounds only a silence, not the whole read.
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, kDeadlineMs) <= 0) break;
    char chunk[4096];
    const ssize_t got = recv(s, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

class RelayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!enter_empty_network()) GTEST_SKIP() << "needs root for a network namespace of its own";
    std::string why;
    ASSERT_TRUE(server_.start({}, &why)) << why;
    // Zeroed first because the server refuses registrations whose unused fields are not zero. A
    // password other than the server's account makes the digest differ, as WrongPasswordGets401
    // shows.
    std::memset(&record_, 0, sizeof record_);
    std::strcpy(record_.user_id, "demo");
    std::strcpy(record_.password, "secret");
    std::strcpy(record_.extra3, "0");
    record_.timestamp = 1765000000;
  }

  // Sends a registration of the given type on a new connection; the socket.
  int register_link(int type) {
    const int s = connect_to(1080);
    RelayTransport transport{};
    transport.sock = s;
    std::strcpy(transport.host, "127.0.0.1");
    // The socket is returned even if the send failed; the EXPECT only records the failure.
    EXPECT_EQ(relay_send_link_request(&transport, &record_, type), 0);
    return s;
  }

  int status_of(int s) {
    char buff[10241] = {};
    int read_len = 0;
    int status = 0;
    // The wait is kDeadlineMs in whole seconds.
    EXPECT_EQ(relay_read_status(s, buff, 10240, &read_len, &status, kDeadlineMs / 1000), 0);
    return status;
  }

  TestRelayServer server_;
  LinkRequest record_;
};

TEST_F(RelayServer, RelaysABrowserRequestOverADataLinkAndReturnsTheReply) {
  const int control = register_link(RELAY_CONTROL_LINK);
  // The server takes this socket as its control link before it writes 200, so a 200 means browser
  // requests can go down it.
  ASSERT_EQ(status_of(control), 200);
  ASSERT_TRUE(server_.wait_for("login").has_value());

  const std::string request = "GET /?action=browse HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  std::string browser_got;
  // The browser runs on its own thread because its read ends only when the server closes the
  // connection after the data link's reply, which this thread must supply.
  std::thread browser([&] {
    const int s = connect_to(8080);
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    browser_got = read_to_end(s);
    sock_close(s);
  });
  // The server answers a browser's request by writing this line on the control link; the next data
  // link then receives the queued request.
  EXPECT_EQ(read_until(control, "\n"), "gw-tunnel:data link request\n");
  const int data = register_link(RELAY_DATA_LINK);
  EXPECT_EQ(read_until(data, "\r\n\r\n"), request);
  send(data, reply.data(), reply.size(), MSG_NOSIGNAL);
  // Closing the data link ends the server's reading of the reply, so it can return the reply to
  // the browser and report data-reply.
  sock_close(data);
  browser.join();
  EXPECT_EQ(browser_got, reply);

  const auto link = server_.wait_for("data-reply");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->field("status"), "200");
  // data-reply carries the reply as hex, so unhexing it gives back the exact bytes.
  EXPECT_EQ(TestRelayServer::unhex(link->field("reply")), reply);
  sock_close(control);
}

TEST_F(RelayServer, QueuedRequestGoesDownTheNextDataLink) {
  const int control = register_link(RELAY_CONTROL_LINK);
  ASSERT_EQ(status_of(control), 200);
  const std::string request = "GET /?name=x&action=delete HTTP/1.1\r\n\r\n";
  // Queued by command rather than by a browser. The media link that follows takes it, and its
  // data-link event reports type 8.
  ASSERT_TRUE(server_.command("link media " + TestRelayServer::hex(request)));
  EXPECT_EQ(read_until(control, "\n"), "gw-tunnel:media data link request\n");
  const int data = register_link(RELAY_MEDIA_LINK);
  EXPECT_EQ(read_until(data, "\r\n\r\n"), request);
  sock_close(data);
  const auto link = server_.wait_for("data-link");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->field("type"), "8");
  sock_close(control);
}

TEST_F(RelayServer, WrongPasswordGets401) {
  // Only the password differs, so the frame passes every check but the digest.
  std::strcpy(record_.password, "wrong");
  const int control = register_link(RELAY_CONTROL_LINK);
  EXPECT_EQ(status_of(control), 401);
  const auto refused = server_.wait_for("refused");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->field("reason"), "digest");
  sock_close(control);
}

TEST_F(RelayServer, MalformedRequestIsRefused) {
  const int s = connect_to(1080);
  // The blank after the colon keeps the header from matching the exact text the server expects, so
  // it answers 400 without reading a body.
  const std::string text =
      "POST /ovr-reverse-client HTTP/1.1\r\nHost:127.0.0.1\r\n"
      "Content-Length: 812\r\n\r\n";  // a blank the client never writes
  send(s, text.data(), text.size(), MSG_NOSIGNAL);
  EXPECT_EQ(status_of(s), 400);
  const auto bad = server_.wait_for("bad-frame");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->field("reason"), "bad-header");
  sock_close(s);
}

}  // namespace
