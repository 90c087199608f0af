// The relay thread against the test relay server, both in a network namespace of the test's own
// (so tests running at once never share port 1080). The protocol fixes the thread's timings (a
// heartbeat every fifth cycle, a cycle waiting at most 1 s; retries after 2 s; 5 s before the
// thread ends). The tests check the order and count of what happens, lower bounds, which a slow
// machine can only lengthen, and upper bounds at three times the wait, which a loaded machine
// does not reach but a client that waits too long or for the wrong thing does; they wait for
// events, under deadlines that only a broken client runs into.
#include "online/relay_thread.h"

#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "online/relay_settings.h"
#include "tests/lab/empty_network.h"
#include "tests/relay/test_relay_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDeadlineMs = TestRelayServer::kDeadlineMs;
// Lower bounds of the protocol's waits, less a little for the whole milliseconds of the server's
// stamps and the timers' rounding.
constexpr long long kRetryMs = 1900;       // 2 s between attempts
constexpr long long kFiveCyclesMs = 4900;  // five readiness waits of 1 s
constexpr long long kOneCycleMs = 900;
constexpr long long kLineByteMs = 4900;  // 5 s for each byte of a control line
constexpr long long kEndingMs = 5000;    // measured here, from before the request to the end
// Upper bounds: three times the wait. A stop is seen within a cycle or the 2 s before a retry,
// then the thread waits its 5 s.
constexpr long long kRetryMaxMs = 3 * 2000;
constexpr long long kFiveCyclesMaxMs = 3 * 5000;
constexpr long long kLineByteMaxMs = 3 * 5000;
constexpr long long kEndingMaxMs = 3 * 5000;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls a state until it holds, at most timeout_ms.
template <typename Condition>
bool eventually(Condition condition, int timeout_ms = kDeadlineMs) {
  const auto start = Clock::now();
  while (!condition()) {
    if (ms_since(start) > timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// The relay thread's own calls into the C library, seen by interposing them in this program:
// its look-ups of the server name are counted (a name under .invalid fails at once, without
// asking DNS), the times of its TCP sockets (one per connection attempt) kept, and its next
// readiness wait can be made to fail. Other threads' calls go straight through.
namespace seam {

thread_local bool t_relay_thread = false;
std::atomic<int> lookups{0};
std::atomic<bool> fail_next_wait{false};
constexpr int kSocketTimes = 16;
std::atomic<int> tcp_sockets{0};
std::atomic<long long> tcp_socket_ms[kSocketTimes];  // steady clock, ms

void reset() {
  lookups = 0;
  fail_next_wait = false;
  tcp_sockets = 0;
}

bool invalid_name(const char* name) {
  const size_t length = name == nullptr ? 0 : std::strlen(name);
  return length >= 8 && std::strcmp(name + length - 8, ".invalid") == 0;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace seam

extern "C" {

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
  static const auto real =
      seam::next_definition<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
  if (seam::t_relay_thread && readfds != nullptr && seam::fail_next_wait.exchange(false)) {
    errno = EBADF;
    return -1;
  }
  return real(nfds, readfds, writefds, exceptfds, timeout);
}

int socket(int domain, int type, int protocol) noexcept {
  static const auto real = seam::next_definition<int (*)(int, int, int)>("socket");
  if (seam::t_relay_thread && domain == AF_INET && (type & SOCK_STREAM) != 0) {
    // The relay thread alone writes: the time first, so a reader that sees the count sees it.
    const int index = seam::tcp_sockets.load();
    if (index < seam::kSocketTimes) {
      seam::tcp_socket_ms[index] =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
              .count();
    }
    seam::tcp_sockets = index + 1;
  }
  return real(domain, type, protocol);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  static const auto real =
      seam::next_definition<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>(
          "getaddrinfo");
  if (seam::t_relay_thread) {
    ++seam::lookups;
    if (seam::invalid_name(node)) return EAI_NONAME;
  }
  return real(node, service, hints, res);
}

hostent* gethostbyname(const char* name) {
  static const auto real = seam::next_definition<hostent* (*)(const char*)>("gethostbyname");
  if (seam::t_relay_thread) {
    ++seam::lookups;
    if (seam::invalid_name(name)) {
      h_errno = HOST_NOT_FOUND;
      return nullptr;
    }
  }
  return real(name);
}

}  // extern "C"

namespace {

// The relay thread of the running test. It is detached and reports its end here, so a test with
// no use for the 5 s the thread waits before it ends does not wait for them: under CTest each
// test is a process of its own, which ends with the thread; running one after another, the next
// test first waits for the thread to end. Never destroyed: the thread may outlive main.
struct RelayRun {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
  int result = -1;
};

RelayRun& relay_run() {
  static RelayRun* run = new RelayRun;
  return *run;
}

// Waits until no relay thread runs, at most timeout_ms.
bool wait_for_thread_end(int timeout_ms = kDeadlineMs) {
  RelayRun& run = relay_run();
  std::unique_lock<std::mutex> lock(run.mutex);
  return run.ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return !run.running; });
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
    ASSERT_TRUE(wait_for_thread_end()) << "an earlier test's relay thread did not end";
    set_settings("demo", "secret", "1", "127.0.0.1");
    g_relay_stop = 0;
    g_relay_started = 0;
    g_relay_connected = 0;
    seam::reset();
  }

  void TearDown() override {
    // Left to end by itself; the settings stay until the next test has seen it end.
    if (started_) g_relay_stop = 1;
    server_.stop();
  }

  void start_server(TestRelayServer::Options options = {}) {
    std::string why;
    ASSERT_TRUE(server_.start(options, &why)) << why;
  }

  void start_thread() {
    {
      RelayRun& run = relay_run();
      std::lock_guard<std::mutex> lock(run.mutex);
      run.running = true;
      run.result = -1;
    }
    started_ = true;
    std::thread([] {
      seam::t_relay_thread = true;
      const int result = relay_thread();
      RelayRun& run = relay_run();
      std::lock_guard<std::mutex> lock(run.mutex);
      run.running = false;
      run.result = result;
      run.ended.notify_all();
    }).detach();
  }

  int thread_result() {
    RelayRun& run = relay_run();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.result;
  }

  // Asks the thread to end and waits for it; the time it took in ms, -1 when it did not end.
  long long stop_thread() {
    const auto start = Clock::now();
    g_relay_stop = 1;
    if (!wait_for_thread_end()) return -1;
    return ms_since(start);
  }

  RelayEvent expect_event(const std::string& name) {
    auto event = server_.wait_for(name);
    EXPECT_TRUE(event.has_value()) << "no '" << name << "' event";
    return event.value_or(RelayEvent{});
  }

  // Runs a server command that must succeed; its answer (stamped before the command acted).
  RelayEvent run(const std::string& line) {
    auto answer = server_.run(line);
    EXPECT_TRUE(answer.has_value() && answer->name == "ok")
        << line.substr(0, 40) << ": " << (answer ? answer->line : "no answer");
    return answer.value_or(RelayEvent{});
  }

  int count(const std::string& name) {
    const auto all = server_.events();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const RelayEvent& e) { return e.name == name; }));
  }

  void expect_connected() {
    EXPECT_TRUE(eventually([] { return g_relay_connected.load() == 1; }))
        << "g_relay_connected never became 1";
  }

  TestRelayServer server_;
  bool started_ = false;
};

TEST_F(RelayThread, LogsInAndEndsFiveSecondsAfterAStopRequest) {
  start_server();
  const std::time_t before = std::time(nullptr);
  start_thread();
  const RelayEvent login = expect_event("login");
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(login.field("type"), "5");
  // Taken when it logged in (time() reads a clock that may lag a second).
  const long long timestamp = std::atoll(login.field("timestamp").c_str());
  EXPECT_GE(timestamp, before - 1);
  EXPECT_LE(timestamp, after + 1);
  expect_connected();

  // The stop is seen within a cycle; then the thread waits 5 s, closes the link and ends.
  const long long took = stop_thread();
  ASSERT_GE(took, 0) << "the thread did not end";
  EXPECT_GE(took, kEndingMs);
  EXPECT_LE(took, kEndingMaxMs);
  EXPECT_EQ(thread_result(), 0);
  EXPECT_EQ(g_relay_stop.load(), 0);
  EXPECT_EQ(g_relay_connected.load(), 0);
  expect_event("control-closed");
  EXPECT_EQ(count("login"), 1);
}

TEST_F(RelayThread, HeartbeatEveryFifthCycleIdleOrReadingLinesWhichAreIgnored) {
  // Fifty lines that ask for nothing: heartbeat answers and other text.
  std::string lines;
  for (int i = 0; i < 10; ++i) {
    lines += "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\ngw-tunnel:data link\n\n";
  }
  start_server();
  run("after-heartbeat " + TestRelayServer::hex(lines));
  start_thread();
  const RelayEvent login = expect_event("login");

  // Idle, five cycles take five readiness waits of 1 s each.
  const RelayEvent idle = expect_event("heartbeat");
  EXPECT_GE(idle.ms - login.ms, kFiveCyclesMs);
  EXPECT_LE(idle.ms - login.ms, kFiveCyclesMaxMs);

  // The lines come right after that heartbeat. Each line is a cycle: ten heartbeats without a
  // wait. A client that counted only idle cycles would need 50 s for them.
  std::vector<RelayEvent> busy;
  for (int i = 0; i < 10; ++i) busy.push_back(expect_event("heartbeat"));
  EXPECT_LT(busy.back().ms - idle.ms, 20000);

  // Then idle again: the counter restarted with the tenth, so the next one needs at least a
  // cycle that waits (five, unless the lines came late).
  const RelayEvent next = expect_event("heartbeat");
  EXPECT_GE(next.ms - busy.back().ms, kOneCycleMs);
  EXPECT_LE(next.ms - busy.back().ms, kFiveCyclesMaxMs);

  EXPECT_EQ(count("data-link") + count("data-link-unrequested"), 0);
  EXPECT_EQ(count("control-closed"), 0);
  EXPECT_EQ(count("bad-frame"), 0);
  EXPECT_EQ(count("login"), 1);
  EXPECT_EQ(g_relay_connected.load(), 1);
}

TEST_F(RelayThread, DataLinkRequestsOpenRegisteredLinks) {
  start_server();
  start_thread();
  const RelayEvent login = expect_event("login");
  // Bytes behind the login reply would be taken with its last piece: ask once it is read.
  expect_connected();
  const struct {
    const char* kind;
    const char* type;
  } cases[] = {{"data", "6"}, {"media", "8"}, {"both", "6"}};
  for (const auto& c : cases) {
    run(std::string("link ") + c.kind);
    const RelayEvent link = expect_event("data-link");
    EXPECT_EQ(link.field("type"), c.type) << c.kind;
    // The registration's record: same timestamp, same digest.
    EXPECT_EQ(link.field("timestamp"), login.field("timestamp")) << c.kind;
    EXPECT_EQ(link.field("digest"), login.field("digest")) << c.kind;
    // The web administration thread read the forwarded request (it names no action, so no
    // reply) and closed the link.
    const RelayEvent reply = expect_event("data-reply");
    EXPECT_EQ(reply.field("bytes"), "0") << c.kind;
  }
  EXPECT_EQ(count("refused"), 0);
  EXPECT_EQ(g_relay_connected.load(), 1);
}

TEST_F(RelayThread, PartLineAfterATimeOutStillOpensTheLink) {
  start_server();
  start_thread();
  expect_event("login");
  expect_connected();
  // No line feed: the read waits 5 s for the next byte, then examines what came.
  const RelayEvent sent = run("raw " + TestRelayServer::hex("gw-tunnel:data link request"));
  const RelayEvent link = expect_event("data-link");
  EXPECT_EQ(link.field("type"), "6");
  EXPECT_GE(link.ms - sent.ms, kLineByteMs);
  EXPECT_LE(link.ms - sent.ms, kLineByteMaxMs);
  // The rest of the line is read as the next line and ignored: the next link is the media link
  // asked for after it.
  run("raw " + TestRelayServer::hex(" (rest)\n"));
  run("link media");
  const RelayEvent media = expect_event("data-link");
  EXPECT_EQ(media.field("type"), "8");
  EXPECT_EQ(count("data-link"), 2);
  EXPECT_EQ(count("control-closed"), 0);
}

TEST_F(RelayThread, RefusedLoginRetriesAfter2sWithANewTimestamp) {
  TestRelayServer::Options options;
  options.password = "not-the-password";
  start_server(options);
  start_thread();
  const RelayEvent first = expect_event("refused");
  const RelayEvent second = expect_event("refused");
  EXPECT_EQ(first.field("reason"), "digest");
  EXPECT_GE(second.ms - first.ms, kRetryMs);
  EXPECT_LE(second.ms - first.ms, kRetryMaxMs);
  EXPECT_GT(std::atoll(second.field("timestamp").c_str()),
            std::atoll(first.field("timestamp").c_str()));
  EXPECT_NE(second.field("link"), first.field("link"));
  EXPECT_EQ(g_relay_connected.load(), 0);

  run("account demo secret");
  expect_event("login");
  expect_connected();
}

TEST_F(RelayThread, DroppedControlLinkReconnectsAfter2s) {
  start_server();
  start_thread();
  const RelayEvent first = expect_event("login");
  expect_connected();
  const RelayEvent dropped = run("drop");
  const RelayEvent second = expect_event("login");
  EXPECT_GE(second.ms - dropped.ms, kRetryMs);
  EXPECT_LE(second.ms - dropped.ms, kRetryMaxMs);
  EXPECT_NE(second.field("link"), first.field("link"));
  expect_connected();
}

TEST_F(RelayThread, OverlongControlLineReconnectsAfter2sAndIsNotConnectedMeanwhile) {
  start_server();
  start_thread();
  expect_event("login");
  expect_connected();
  const RelayEvent sent = run("raw " + TestRelayServer::hex(std::string(10240, 'x')));
  const RelayEvent closed = expect_event("control-closed");
  // The thread clears the state before it closes the link, and it stays clear through the 2 s
  // wait: it reads 0 here, unless this test looks only after the next registration.
  bool seen_clear = false;
  eventually([&] {
    seen_clear = g_relay_connected.load() == 0;
    return seen_clear || count("login") > 1;
  });
  EXPECT_TRUE(seen_clear) << "g_relay_connected stayed 1 after the link was closed";
  const RelayEvent again = expect_event("login");
  EXPECT_GE(again.ms - sent.ms, kRetryMs);
  // Reading the 10240 bytes takes what it takes; the retry comes 2 s after the close.
  EXPECT_LE(again.ms - closed.ms, kRetryMaxMs);
  expect_connected();
}

TEST_F(RelayThread, StopWhileWaitingBetweenAttemptsEndsBeforeTheNextAttempt) {
  TestRelayServer::Options options;
  options.password = "not-the-password";
  start_server(options);
  start_thread();
  expect_event("refused");
  // The thread is reading the refusal or already in its 2 s wait; either way the next thing it
  // does is test the request, then wait the 5 s before it ends.
  const long long took = stop_thread();
  ASSERT_GE(took, 0) << "the thread did not end";
  EXPECT_GE(took, kEndingMs);
  EXPECT_LE(took, kEndingMaxMs);
  // An attempt would have reached the server at least 5 s before the thread ended.
  EXPECT_EQ(count("refused"), 1);
  EXPECT_EQ(count("login"), 0);
  EXPECT_EQ(g_relay_stop.load(), 0);
  EXPECT_EQ(g_relay_connected.load(), 0);
  EXPECT_EQ(seam::tcp_sockets.load(), 1);
}

TEST_F(RelayThread, SelectFailureEndsTheThreadNotConnectedFromTheClose) {
  start_server();
  g_relay_started = 1;  // as start-up sets it
  start_thread();
  expect_event("login");
  expect_connected();
  seam::fail_next_wait = true;
  expect_event("control-closed");
  const auto closed_seen = Clock::now();
  // The link was given up 5 s before the thread ends; the state says so from the close on.
  EXPECT_EQ(g_relay_connected.load(), 0);
  EXPECT_FALSE(seam::fail_next_wait.load());
  // It ends by itself, without a stop request and without another attempt.
  ASSERT_TRUE(wait_for_thread_end()) << "the thread did not end";
  EXPECT_LE(ms_since(closed_seen), kEndingMaxMs);
  EXPECT_EQ(thread_result(), 0);
  EXPECT_EQ(g_relay_stop.load(), 0);
  EXPECT_EQ(g_relay_connected.load(), 0);
  EXPECT_EQ(g_relay_started.load(), 1);
  EXPECT_EQ(count("login"), 1);
  EXPECT_EQ(seam::tcp_sockets.load(), 1);
}

TEST_F(RelayThread, HostNameIsLookedUpOnceAndSentAsTheHost) {
  TestRelayServer::Options options;
  options.host = "localhost";  // the server refuses any other text after "Host:"
  start_server(options);
  set_settings("demo", "secret", "1", "localhost");
  start_thread();
  const RelayEvent first = expect_event("login");
  EXPECT_EQ(first.field("type"), "5");
  expect_connected();
  // A second registration, after the link was dropped, uses the address found at the start.
  run("drop");
  const RelayEvent second = expect_event("login");
  EXPECT_NE(second.field("link"), first.field("link"));
  EXPECT_EQ(seam::lookups.load(), 1);
  EXPECT_EQ(count("bad-frame"), 0);
}

TEST_F(RelayThread, UnresolvableNameKeepsRetryingEvery2sUntilAStopRequest) {
  start_server();
  set_settings("demo", "secret", "1", "no-such-relay.invalid");
  start_thread();
  // The name itself is no address: every attempt fails before it reaches the network.
  ASSERT_TRUE(eventually([] { return seam::tcp_sockets.load() >= 3; }))
      << "attempts made: " << seam::tcp_sockets.load();
  for (int i = 1; i < 3; ++i) {
    const long long gap = seam::tcp_socket_ms[i] - seam::tcp_socket_ms[i - 1];
    EXPECT_GE(gap, kRetryMs) << "before attempt " << i;
    EXPECT_LE(gap, kRetryMaxMs) << "before attempt " << i;
  }
  EXPECT_EQ(seam::lookups.load(), 1);
  EXPECT_EQ(g_relay_connected.load(), 0);

  const long long took = stop_thread();
  ASSERT_GE(took, 0) << "the thread did not end";
  EXPECT_GE(took, kEndingMs);
  EXPECT_LE(took, kEndingMaxMs);
  EXPECT_EQ(g_relay_stop.load(), 0);
  EXPECT_EQ(count("login") + count("refused") + count("bad-frame"), 0);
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
  expect_event("login");
  EXPECT_EQ(count("refused"), 0);
}

}  // namespace
