// The relay thread against the test relay server, both in a network namespace of the test's own
// (so tests running at once never share port 1080). Timings are the protocol's own: heartbeats
// about every 5 s, retries after 2 s, 5 s before the thread ends.
#include "online/relay_thread.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "online/relay_settings.h"
#include "tests/lab/empty_network.h"
#include "tests/relay/test_relay_server.h"

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until condition holds, at most timeout_ms.
template <typename Condition>
bool eventually(Condition condition, int timeout_ms) {
  const auto start = Clock::now();
  while (!condition()) {
    if (ms_since(start) > timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void set_settings(const char* user, const char* password, const char* enabled, const char* server) {
  relay_clear_settings();
  std::strcpy(g_relay_user_id, user);
  std::strcpy(g_relay_password, password);
  std::strcpy(g_relay_enabled, enabled);
  std::strcpy(g_relay_server, server);
}

class RelayThread : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!enter_empty_network()) GTEST_SKIP() << "needs root for a network namespace of its own";
    set_settings("demo", "secret", "1", "127.0.0.1");
    g_relay_stop = 0;
    g_relay_connected = 0;
  }

  void TearDown() override {
    if (thread_.joinable()) stop_thread();
    server_.stop();
    relay_clear_settings();
  }

  void start_server(TestRelayServer::Options options = {}) {
    std::string why;
    ASSERT_TRUE(server_.start(options, &why)) << why;
  }

  void start_thread() {
    thread_ = std::thread([this] { result_ = relay_thread(); });
  }

  // Asks the thread to end and waits for it; the time it took in ms.
  long long stop_thread() {
    const auto start = Clock::now();
    g_relay_stop = 1;
    thread_.join();
    return ms_since(start);
  }

  RelayEvent expect_event(const std::string& name, int timeout_ms) {
    auto event = server_.wait_for(name, timeout_ms);
    EXPECT_TRUE(event.has_value()) << "no '" << name << "' within " << timeout_ms << " ms";
    return event.value_or(RelayEvent{});
  }

  TestRelayServer server_;
  std::thread thread_;
  int result_ = -1;
};

TEST_F(RelayThread, LogsInSendsHeartbeatsAndEndsOnStop) {
  start_server();
  start_thread();
  const RelayEvent login = expect_event("login", 5000);
  EXPECT_EQ(login.field("type"), "5");
  EXPECT_NEAR(std::atoll(login.field("timestamp").c_str()), std::time(nullptr), 5);
  EXPECT_TRUE(eventually([] { return g_relay_connected.load() == 1; }, 2000));

  // An idle control link gets a heartbeat about every 5 s.
  const RelayEvent first = expect_event("heartbeat", 9000);
  const RelayEvent second = expect_event("heartbeat", 9000);
  EXPECT_GE(first.ms - login.ms, 4500);
  EXPECT_LE(first.ms - login.ms, 7000);
  EXPECT_GE(second.ms - first.ms, 4500);
  EXPECT_LE(second.ms - first.ms, 7000);
  EXPECT_EQ(g_relay_connected.load(), 1);

  const long long took = stop_thread();
  EXPECT_GE(took, 5000);
  EXPECT_LE(took, 8000);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(g_relay_stop.load(), 0);
  EXPECT_EQ(g_relay_connected.load(), 0);
  expect_event("control-closed", 2000);
  EXPECT_FALSE(server_.wait_for("login", 0).has_value());
}

TEST_F(RelayThread, LinesCountAsCyclesAndAnswersAreIgnored) {
  start_server();
  ASSERT_TRUE(server_.command("answer-heartbeats on"));
  start_thread();
  expect_event("login", 5000);
  const RelayEvent first = expect_event("heartbeat", 9000);
  // The answer's three lines take three cycles: the next heartbeat comes 2 s later, not 5 s.
  const RelayEvent second = expect_event("heartbeat", 9000);
  EXPECT_GE(second.ms - first.ms, 1500);
  EXPECT_LE(second.ms - first.ms, 3500);
  EXPECT_FALSE(server_.wait_for("data-link", 0).has_value());
  EXPECT_FALSE(server_.wait_for("control-closed", 0).has_value());
  EXPECT_EQ(g_relay_connected.load(), 1);
}

TEST_F(RelayThread, DataLinkRequestsOpenRegisteredLinks) {
  start_server();
  start_thread();
  const RelayEvent login = expect_event("login", 5000);
  // Bytes behind the login reply would be taken with its last piece: ask once it is read.
  ASSERT_TRUE(eventually([] { return g_relay_connected.load() == 1; }, 2000));
  const struct {
    const char* kind;
    const char* type;
  } cases[] = {{"data", "6"}, {"media", "8"}, {"both", "6"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(server_.command(std::string("link ") + c.kind));
    const RelayEvent link = expect_event("data-link", 5000);
    EXPECT_EQ(link.field("type"), c.type) << c.kind;
    // The registration's record: same timestamp, same digest.
    EXPECT_EQ(link.field("timestamp"), login.field("timestamp")) << c.kind;
    EXPECT_EQ(link.field("digest"), login.field("digest")) << c.kind;
    // The web administration thread read the forwarded request (it names no action, so no
    // reply) and closed the link.
    const RelayEvent reply = expect_event("data-reply", 5000);
    EXPECT_EQ(reply.field("bytes"), "0") << c.kind;
  }
  EXPECT_FALSE(server_.wait_for("refused", 0).has_value());
  EXPECT_EQ(g_relay_connected.load(), 1);
}

TEST_F(RelayThread, PartLineAfterATimeOutStillOpensTheLink) {
  start_server();
  start_thread();
  expect_event("login", 5000);
  ASSERT_TRUE(eventually([] { return g_relay_connected.load() == 1; }, 2000));
  // No line feed: the read times out after 5 s per byte and examines what came.
  ASSERT_TRUE(server_.command("raw " + TestRelayServer::hex("gw-tunnel:data link request")));
  const RelayEvent link = expect_event("data-link", 9000);
  EXPECT_EQ(link.field("type"), "6");
  // The rest of the line is read as the next line and ignored.
  ASSERT_TRUE(server_.command("raw " + TestRelayServer::hex(" (rest)\n")));
  EXPECT_FALSE(server_.wait_for("data-link", 2000).has_value());
  EXPECT_FALSE(server_.wait_for("control-closed", 0).has_value());
}

TEST_F(RelayThread, RefusedLoginRetriesEvery2sWithANewTimestamp) {
  TestRelayServer::Options options;
  options.password = "not-the-password";
  start_server(options);
  start_thread();
  const RelayEvent first = expect_event("refused", 5000);
  const RelayEvent second = expect_event("refused", 6000);
  EXPECT_EQ(first.field("reason"), "digest");
  EXPECT_GE(second.ms - first.ms, 1900);
  EXPECT_LE(second.ms - first.ms, 4000);
  EXPECT_GT(std::atoll(second.field("timestamp").c_str()),
            std::atoll(first.field("timestamp").c_str()));
  EXPECT_EQ(g_relay_connected.load(), 0);

  ASSERT_TRUE(server_.command("account demo secret"));
  expect_event("login", 6000);
  EXPECT_TRUE(eventually([] { return g_relay_connected.load() == 1; }, 2000));
}

TEST_F(RelayThread, DroppedControlLinkReconnectsAfter2s) {
  start_server();
  start_thread();
  const RelayEvent first = expect_event("login", 5000);
  ASSERT_TRUE(server_.command("drop"));
  const RelayEvent closed = expect_event("control-closed", 3000);
  EXPECT_TRUE(eventually([] { return g_relay_connected.load() == 0; }, 3000));
  const RelayEvent second = expect_event("login", 6000);
  EXPECT_GE(second.ms - closed.ms, 1900);
  EXPECT_LE(second.ms - closed.ms, 4000);
  EXPECT_NE(second.field("link"), first.field("link"));
  EXPECT_TRUE(eventually([] { return g_relay_connected.load() == 1; }, 2000));
}

TEST_F(RelayThread, OverlongControlLineReconnects) {
  start_server();
  start_thread();
  expect_event("login", 5000);
  ASSERT_TRUE(eventually([] { return g_relay_connected.load() == 1; }, 2000));
  ASSERT_TRUE(server_.command("raw " + TestRelayServer::hex(std::string(10240, 'x'))));
  const RelayEvent closed = expect_event("control-closed", 5000);
  const RelayEvent again = expect_event("login", 6000);
  EXPECT_GE(again.ms - closed.ms, 1900);
}

TEST_F(RelayThread, StopWhileWaitingBetweenAttemptsEndsBeforeTheNextAttempt) {
  TestRelayServer::Options options;
  options.password = "not-the-password";
  start_server(options);
  start_thread();
  expect_event("refused", 5000);
  const long long took = stop_thread();
  // The rest of the 2 s wait, then the 5 s before the end.
  EXPECT_GE(took, 5000);
  EXPECT_LE(took, 8000);
  EXPECT_FALSE(server_.wait_for("refused", 0).has_value());
  EXPECT_EQ(g_relay_stop.load(), 0);
  EXPECT_EQ(g_relay_connected.load(), 0);
}

TEST_F(RelayThread, HostNameIsLookedUpOnceAndSentAsTheHost) {
  TestRelayServer::Options options;
  options.host = "localhost";
  start_server(options);
  set_settings("demo", "secret", "1", "localhost");
  start_thread();
  const RelayEvent login = expect_event("login", 5000);
  EXPECT_EQ(login.field("type"), "5");
}

TEST_F(RelayThread, UnresolvableNameKeepsFailing) {
  start_server();
  set_settings("demo", "secret", "1", "no-such-relay.invalid");
  start_thread();
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_EQ(g_relay_connected.load(), 0);
  EXPECT_FALSE(server_.wait_for("login", 0).has_value());
  EXPECT_FALSE(server_.wait_for("bad-frame", 0).has_value());
}

TEST_F(RelayThread, LongUserIdAndPasswordAreCutForTheLogin) {
  const std::string user(70, 'u');
  const std::string password(30, 'p');
  // The server's account holds the full texts; it checks the first 50 and 16 characters.
  TestRelayServer::Options options;
  options.user_id = user;
  options.password = password;
  start_server(options);
  set_settings(user.c_str(), password.c_str(), "1", "127.0.0.1");
  start_thread();
  expect_event("login", 5000);
}

}  // namespace
