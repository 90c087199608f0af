// The SOAP client's object, URL split, connects and its add and delete requests, against the
// scriptable fake router on loopback: the exact bytes sent, the results, state and messages.
#include "router/soap_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/router/soap_fake_router.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connect call of the client, as the wrapper below saw it.
struct ConnectCall {
  int fd;
  ino_t socket;  // tells the socket apart even where a closed one's descriptor number is reused
  std::string address;
  uint16_t port;
  // Holds the real connect's return value. The tests only compare it with 0: nonzero means the
  // attempt failed.
  int result;
  // started is taken before the real connect and ended after it. The gap from one call's ended to
  // the next call's started therefore measures the client's pause between attempts, not the time
  // connect itself took.
  Clock::time_point started, ended;
};

// Guards g_connects, since the wrapper appends from whatever thread calls connect while the test
// thread reads the record.
std::mutex g_connects_mutex;
// Emptied by SoapClientTest::SetUp, so each fixture test sees only the connects made during that
// test.
std::vector<ConnectCall> g_connects;
// Runs on the connecting thread after each connect, when set.
std::function<void(const ConnectCall&)> g_after_connect;

// Returns a copy taken under the lock, so a caller can iterate it while later connects keep being
// recorded.
std::vector<ConnectCall> connects() {
  std::lock_guard<std::mutex> lock(g_connects_mutex);
  return g_connects;
}

}  // namespace

// The build links this binary with connect wrapped (tests/router/CMakeLists.txt): every connect
// the client makes passes here and is recorded.
extern "C" int __real_connect(int fd, const sockaddr* address, socklen_t length);
// Wraps the real connect without changing what the client sees: it returns the real result and
// restores errno as the real call left it, so retry and error handling behave as unwrapped.
extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
  // For a null or non-IPv4 address, the address stays empty and the port stays 0. The socket field
  // stays 0 when fstat fails.
  ConnectCall call{fd, 0, "", 0, -1, Clock::now(), {}};
  call.result = __real_connect(fd, address, length);
  // Saved at once because Clock::now, fstat, inet_ntop and the callback may all overwrite errno.
  // It is put back just before returning.
  const int saved_errno = errno;
  call.ended = Clock::now();
  struct stat st {};
  if (fstat(fd, &st) == 0) call.socket = st.st_ino;
  if (address != nullptr && address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    call.address = text;
    // ntohs turns the network-order port into the host-order number the tests compare with, such
    // as the fake router's port.
    call.port = ntohs(in->sin_port);
  }
  {
    std::lock_guard<std::mutex> lock(g_connects_mutex);
    g_connects.push_back(call);
  }
  // Called after the lock is released, so the callback may itself call connects() or start a
  // router without deadlocking on the non-recursive g_connects_mutex.
  if (g_after_connect) g_after_connect(call);
  errno = saved_errno;
  return call.result;
}

namespace {

// Whole milliseconds since start on the steady clock, truncated by duration_cast, so 9999.9 ms
// counts as 9999.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One parseUrl input and its expected outcome. host, port and path are compared only when split is
// true.
struct UrlCase {
  const char* url;
  bool split;
  const char* host;
  uint16_t port;
  const char* path;
};

TEST(SoapParseUrl, SplitsHostPortAndPathAsTheRequestsNeedThem) {
  // Worked numbers for the port rows: 65616 is 65536 + 80, so its low 16 bits give 80, and -1 as
  // 16 bits is 65535.
  const UrlCase cases[] = {
      {"http://10.77.0.1:5000/ctl/IPConn", true, "10.77.0.1", 5000, "/ctl/IPConn"},
      {"http://10.77.0.1/ctl/IPConn", true, "10.77.0.1", 80, "/ctl/IPConn"},
      {"http://10.77.0.1:5000/", true, "10.77.0.1", 5000, "/"},
      {"http://10.77.0.1/upnp:control/x", true, "10.77.0.1", 80, "/upnp:control/x"},
      {"https://10.0.0.1:49000/a?b=c:d", true, "10.0.0.1", 49000, "/a?b=c:d"},
      {"http://h:abc/p", true, "h", 0, "/p"},                 // no digits: 0
      {"http://h:65616/p", true, "h", 80, "/p"},              // low 16 bits kept
      {"http://h: +81x/p", true, "h", 81, "/p"},              // blanks, a sign, leading digits
      {"http://h:-1/p", true, "h", 65535, "/p"},              // negative, as atoi gives it
      {"http://h:99999999999999/p", true, "h", 65535, "/p"},  // beyond int: its limit
      {"http://:5000/p", true, "", 5000, "/p"},               // the host is not tested here
      {"http://10.77.0.1:5000", false, "", 0, ""},            // ends after the port
      {"http://10.77.0.1", false, "", 0, ""},                 // ends after the host
      {"10.77.0.1:5000/ctl/IPConn", false, "", 0, ""},        // no "://"
      {"", false, "", 0, ""},
  };
  // ASSERT_EQ stops the whole test at the first case whose split result differs, so later cases
  // are not run after such a failure.
  for (const UrlCase& c : cases) {
    std::string host;
    std::string path;
    uint16_t port = 0;
    ASSERT_EQ(parseUrl(c.url, host, port, path), c.split) << c.url;
    if (!c.split) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
  }
}

// Checks that the process-wide client starts default-initialised: every text and list empty, and
// state and connect_attempts 0. This holds only if nothing earlier in this binary has used
// g_soap_client; the fixture tests here use their own client member.
TEST(SoapClientObject, TheProcessWideClientStartsEmpty) {
  EXPECT_TRUE(g_soap_client.mapping_info.empty());
  EXPECT_TRUE(g_soap_client.display_lines.empty());
  EXPECT_TRUE(g_soap_client.entries.empty());
  EXPECT_TRUE(g_soap_client.last_error.empty());
  EXPECT_EQ(g_soap_client.state, 0);
  EXPECT_EQ(g_soap_client.connect_attempts, 0);
  EXPECT_TRUE(g_soap_client.service_type.empty());
  EXPECT_TRUE(g_soap_client.control_url.empty());
  EXPECT_TRUE(g_soap_client.control_url_text.empty());
}

// Each test gets a fresh UpnpSoapClient. SetUp empties the connect record, and TearDown drops any
// callback so it cannot fire during a later test.
class SoapClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_connects_mutex);
    g_connects.clear();
  }
  void TearDown() override { g_after_connect = nullptr; }
  void Aim(const SoapFakeRouter& fake) {
    ASSERT_TRUE(fake.ready());
    client.control_url = fake.control_url();
    // control_url_text is the text that failure messages quote. The unsplittable-URL test sets it
    // apart from control_url to show which of the two the messages use.
    client.control_url_text = client.control_url;
    client.service_type = kSoapFakeServiceType;
    client.connect_attempts = 3;
  }
  // What the fake's router would get for `envelope` at its control URL.
  static std::string Expected(const SoapFakeRouter& fake, const std::string& action,
                              const std::string& envelope) {
    // The exact request head expected. The path comes from the control URL, HOST carries the
    // fake's loopback port, SOAPACTION is the service type, '#' and the action, and Content-Length
    // is the envelope's byte count followed by a space before the CRLF.
    return "POST /ctl/IPConn HTTP/1.1\r\n"
           "HOST: 127.0.0.1:" +
           std::to_string(fake.port()) +
           "\r\n"
           "SOAPACTION:\"urn:schemas-upnp-org:service:WANIPConnection:1#" +
           action +
           "\"\r\n"
           "CONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\n"
           "Content-Length: " +
           std::to_string(envelope.size()) + " \r\n\r\n" + envelope;
  }

  UpnpSoapClient client;
};

// Answers at once with 200 OK and an empty response element for whatever action arrived, so every
// add or delete sent to it succeeds.
SoapFakeReply ok_reply(const SoapFakeRequest& request) {
  return soap_fake_now(
      soap_fake_http("200 OK", soap_fake_envelope(soap_fake_response(request.action, {}))));
}

TEST_F(SoapClientTest, AddSendsItsRequestByteForByteWithTheTextsEscaped) {
  SoapFakeRouter fake(ok_reply);
  Aim(fake);
  // The description's &, < and > must appear escaped in the envelope. External port 8080 is
  // written before internal port 80.
  EXPECT_TRUE(client.add_port_mapping("web & <mail>", "10.77.0.2", 8080, 80, "TCP"));
  EXPECT_EQ(client.state, SOAP_STATE_DONE);
  EXPECT_EQ(client.sock, -1);  // closed before returning
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<s:Body>\r\n"
      "<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
      "<NewRemoteHost></NewRemoteHost>\r\n"
      "<NewExternalPort>8080</NewExternalPort>\r\n"
      "<NewProtocol>TCP</NewProtocol>\r\n"
      "<NewInternalPort>80</NewInternalPort>\r\n"
      "<NewInternalClient>10.77.0.2</NewInternalClient>\r\n"
      "<NewEnabled>1</NewEnabled>\r\n"
      "<NewPortMappingDescription>web &amp; &lt;mail&gt;</NewPortMappingDescription>\r\n"
      "<NewLeaseDuration>0</NewLeaseDuration>\r\n"
      "</u:AddPortMapping>\r\n"
      "</s:Body>\r\n"
      "</s:Envelope>\r\n";
  // One add makes exactly one request; a success is not repeated.
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].raw, Expected(fake, "AddPortMapping", envelope));
}

TEST_F(SoapClientTest, DeleteSendsItsRequestByteForByte) {
  SoapFakeRouter fake(ok_reply);
  Aim(fake);
  // 65535 shows the largest port written in full. The protocol text is escaped like any other text
  // and is not checked against TCP or UDP.
  EXPECT_TRUE(client.delete_port_mapping(65535, "U<D>P&"));
  EXPECT_EQ(client.state, SOAP_STATE_DONE);
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<s:Body>\r\n"
      "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
      "<NewRemoteHost></NewRemoteHost>\r\n"
      "<NewExternalPort>65535</NewExternalPort>\r\n"
      "<NewProtocol>U&lt;D&gt;P&amp;</NewProtocol>\r\n"
      "</u:DeletePortMapping>\r\n"
      "</s:Body>\r\n"
      "</s:Envelope>\r\n";
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].raw, Expected(fake, "DeletePortMapping", envelope));
}

// "200 OK" anywhere in the reply decides; the reply's own fault is not interpreted.
TEST_F(SoapClientTest, AReplyWithoutTwoHundredOkFailsWithTheActionsMessage) {
  struct Case {
    const char* what;
    SoapFakeReply reply;
  };
  // Three ways for 200 OK to be absent. Each case gets a new router, but the same client is
  // reused, so state and last_error are overwritten by each call.
  const Case cases[] = {
      {"a SOAP fault", soap_fake_now(soap_fake_past_table())},
      {"an error status without envelope, then closed",
       soap_fake_now("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")},
      {"closed without a reply", SoapFakeReply{}},
  };
  for (const Case& c : cases) {
    SoapFakeRouter fake([&](const SoapFakeRequest&) { return c.reply; });
    Aim(fake);
    EXPECT_FALSE(client.add_port_mapping("lab web", "10.77.0.2", 5001, 5001, "TCP")) << c.what;
    EXPECT_EQ(client.state, SOAP_STATE_FAILED);
    EXPECT_EQ(client.last_error, "Fail to add port mapping (lab web/TCP)\n");
    EXPECT_FALSE(client.delete_port_mapping(5002, "UDP")) << c.what;
    EXPECT_EQ(client.state, SOAP_STATE_FAILED);
    // The delete message gives protocol then port, while the add message gives description then
    // protocol.
    EXPECT_EQ(client.last_error, "Fail to del port mapping (UDP/5002)\n");
    EXPECT_EQ(client.sock, -1);
  }
}

TEST_F(SoapClientTest, TwoHundredOkAnywhereInTheReplyCounts) {
  SoapFakeRouter fake([](const SoapFakeRequest&) {
    // The status line says 500, and 200 OK appears only inside a header value. Success still
    // follows, because the check is a substring search over the whole reply.
    return soap_fake_now("HTTP/1.1 500 Internal Server Error\r\nX-Note: 200 OK\r\n\r\n");
  });
  Aim(fake);
  EXPECT_TRUE(client.delete_port_mapping(5002, "UDP"));
}

// A router that accepts and never answers: the polls run to their limit, then the request fails.
TEST_F(SoapClientTest, ASilentRouterFailsTheRequestAfterItsPolls) {
  SoapFakeRouter fake([](const SoapFakeRequest&) {
    SoapFakeReply reply;
    // Keeps the connection open for a minute without sending anything, which is longer than all of
    // the client's polls take.
    reply.hold_ms = 60000;
    return reply;
  });
  Aim(fake);
  // Timing starts just before the call. The 9000 ms bound stays under the ten one-second pauses,
  // leaving room for scheduling jitter.
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client.delete_port_mapping(5002, "TCP"));
  EXPECT_GE(ms_since(start), 9000);  // ten polls, each followed by its pause
  EXPECT_EQ(client.last_error, "Fail to del port mapping (TCP/5002)\n");
}

TEST_F(SoapClientTest, AControlUrlThatDoesNotSplitFailsWithoutConnecting) {
  SoapFakeRouter fake(ok_reply);
  Aim(fake);
  // Without a scheme the text has no "://", so parseUrl refuses it before any socket is made.
  client.control_url = "127.0.0.1:" + std::to_string(fake.port()) + "/ctl/IPConn";
  client.control_url_text = "the router's URL";
  client.sock = 12345;  // untouched: no socket is made or closed
  EXPECT_FALSE(client.add_port_mapping("x", "10.77.0.2", 1, 1, "TCP"));
  EXPECT_EQ(client.last_error, "Fail to parseURl: the router's URL\n");
  // Cleared so the next check proves that delete writes the message itself rather than leaving the
  // add's message in place.
  client.last_error.clear();
  EXPECT_FALSE(client.delete_port_mapping(1, "TCP"));
  EXPECT_EQ(client.last_error, "Fail to parseURl: the router's URL\n");
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.sock, 12345);
  EXPECT_EQ(fake.connection_count(), 0u);
}

// Whether the socket of a recorded connect is still open in this process.
bool still_open(const ConnectCall& call) {
  // The descriptor must still exist and refer to the same inode. A reused number that now points
  // at another socket counts as closed.
  struct stat st {};
  return fstat(call.fd, &st) == 0 && st.st_ino == call.socket;
}

TEST_F(SoapClientTest, ARefusedConnectIsTriedConnectAttemptsTimesWithPausesBetween) {
  // A loopback port the test expects to refuse every connect.
  const uint16_t port = soap_fake_closed_port();
  client.connect_attempts = 3;
  EXPECT_FALSE(client.tcp_connect("127.0.0.1", port));
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.last_error,
            "Fail to connect to 127.0.0.1:" + std::to_string(port) + " (using TCP)\n");
  const std::vector<ConnectCall> calls = connects();
  ASSERT_EQ(calls.size(), 3u);
  std::set<ino_t> sockets;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].address, "127.0.0.1");
    EXPECT_EQ(calls[i].port, port);
    EXPECT_NE(calls[i].result, 0);
    // Each refused socket must already be closed by the client before the test looks, not left
    // open while it retries.
    EXPECT_FALSE(still_open(calls[i])) << "attempt " << i + 1;
    sockets.insert(calls[i].socket);
    if (i > 0) {
      // A pause of a second before every attempt but the first.
      EXPECT_GE(calls[i].started - calls[i - 1].ended, std::chrono::milliseconds(1000));
    }
  }
  EXPECT_EQ(sockets.size(), 3u);  // each attempt on a socket of its own
}

TEST_F(SoapClientTest, NoAttemptsMeansNoConnectAndTheSameMessage) {
  SoapFakeRouter fake(ok_reply);
  Aim(fake);
  // With zero attempts no connect is made, yet tcp_connect still fails with the usual message, and
  // add_port_mapping stops at that point without sending anything.
  client.connect_attempts = 0;
  EXPECT_FALSE(client.tcp_connect("127.0.0.1", fake.port()));
  EXPECT_EQ(client.last_error,
            "Fail to connect to 127.0.0.1:" + std::to_string(fake.port()) + " (using TCP)\n");
  EXPECT_FALSE(client.add_port_mapping("x", "10.77.0.2", 1, 1, "TCP"));
  EXPECT_EQ(client.last_error,
            "Fail to connect to 127.0.0.1:" + std::to_string(fake.port()) + " (using TCP)\n");
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_TRUE(connects().empty());
  EXPECT_EQ(fake.connection_count(), 0u);
}

// A router that starts listening after a refused attempt is reached by the next one, on a socket
// of its own, and the attempts stop there.
TEST_F(SoapClientTest, ALaterAttemptReachesARouterThatStartedListeningMeanwhile) {
  const uint16_t port = soap_fake_closed_port();
  std::unique_ptr<SoapFakeRouter> late;
  // Runs on the client's thread right after the first refused connect, before the client's pause,
  // and starts a router on that same port. Because late is set after that, later failures start
  // nothing.
  g_after_connect = [&](const ConnectCall& call) {
    if (!late && call.result != 0) late = std::make_unique<SoapFakeRouter>(ok_reply, port);
  };
  client.connect_attempts = 3;
  const bool connected = client.tcp_connect("127.0.0.1", port);
  ASSERT_TRUE(late != nullptr);
  ASSERT_TRUE(late->ready());
  EXPECT_TRUE(connected);
  EXPECT_EQ(client.state, SOAP_STATE_CONNECTED);
  const std::vector<ConnectCall> calls = connects();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].result, 0);
  EXPECT_EQ(calls[1].result, 0);
  EXPECT_NE(calls[0].socket, calls[1].socket);
  EXPECT_FALSE(still_open(calls[0]));
  EXPECT_TRUE(still_open(calls[1]));
  // The client keeps the descriptor of the successful attempt in sock. The test closes it itself
  // because no request follows.
  EXPECT_EQ(client.sock, calls[1].fd);
  close(client.sock);
}

// The address is never looked up: "localhost" does not reach a router listening on 127.0.0.1.
TEST_F(SoapClientTest, AHostNameIsNeverLookedUp) {
  SoapFakeRouter fake(ok_reply);
  ASSERT_TRUE(fake.ready());
  client.connect_attempts = 1;
  // Only one attempt is allowed, and the name is not resolved, so the call fails against a router
  // that is listening.
  EXPECT_FALSE(client.tcp_connect("localhost", fake.port()));
  EXPECT_EQ(client.last_error,
            "Fail to connect to localhost:" + std::to_string(fake.port()) + " (using TCP)\n");
  // This passes when no connect was recorded at all; it fails only if some connect went to
  // 127.0.0.1.
  for (const ConnectCall& call : connects()) EXPECT_NE(call.address, "127.0.0.1");
}

}  // namespace
