#include "net/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winsock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// Per wait of the helpers under test, and for a test's own waits for what loopback delivers:
// generous for a sanitizer build on a loaded machine. Only a lost event meets it.
constexpr int32_t kDeadlineUs = 60 * 1000 * 1000;
constexpr auto kDeadline = std::chrono::seconds(60);

// True while thread tid of this process sleeps (in a blocking call such as a wait).
bool thread_sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// Sends text on fd once thread tid sleeps: the data then arrives while that thread waits in the
// call under test, however the two threads are scheduled. True when it saw the thread asleep.
bool send_while_sleeping(pid_t tid, int fd, const std::string& text) {
  const auto deadline = Clock::now() + kDeadline;
  bool slept = false;
  while (!(slept = thread_sleeping(tid)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  return slept;
}

// Waits until fd has `bytes` bytes to read and, when asked, the peer's close behind them.
bool wait_arrived(int fd, size_t bytes, bool and_closed) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    int queued = 0;
    pollfd p{fd, POLLRDHUP, 0};
    const bool closed = poll(&p, 1, 0) == 1 && (p.revents & POLLRDHUP) != 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= bytes &&
        (closed || !and_closed)) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// A listening TCP socket on 127.0.0.1 with a port the system picked.
struct Listener {
  int fd = -1;
  uint16_t port = 0;

  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
};

// A TCP connection over loopback, made with the helpers under test: client connects through
// sock_create_tcp and sock_connect, server is the accepted end.
class SockTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sock_create_tcp(&client_), 0);
    ASSERT_EQ(sock_connect(client_, "127.0.0.1", listener_.port), 0);
    server_ = accept(listener_.fd, nullptr, nullptr);
    ASSERT_GE(server_, 0);
  }
  void TearDown() override {
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
  }
  void close_server() {
    close(server_);
    server_ = -1;
  }
  void send_raw(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  }
  // What is waiting on fd right now, without blocking.
  std::string pending(int fd) {
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) got.append(chunk, n);
    return got;
  }

  Listener listener_;
  int client_ = -1;
  int server_ = -1;
};

std::vector<char> pattern(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return bytes;
}

}  // namespace

TEST(SockCreate, StoresTheSocketOrMinusOne) {
  int s = 77;
  ASSERT_EQ(sock_create(&s, AF_INET, SOCK_STREAM), 0);
  EXPECT_GE(s, 0);
  EXPECT_EQ(sock_close(s), 0);
  EXPECT_EQ(sock_close(s), -1);  // already closed

  s = 77;
  EXPECT_EQ(sock_create(&s, 12345, SOCK_STREAM), -1);  // no such family
  EXPECT_EQ(s, -1);
}

TEST(SockConnect, NullAddressAndHostNamesFailWithoutALookUp) {
  Listener listener;
  int s;
  ASSERT_EQ(sock_create_tcp(&s), 0);
  EXPECT_EQ(sock_connect(s, nullptr, listener.port), -1);
  // "localhost" would reach the listener if it were resolved.
  EXPECT_EQ(sock_connect(s, "localhost", listener.port), -1);
  EXPECT_EQ(sock_connect(s, "127.0.0.1", listener.port), 0);
  sock_close(s);
}

TEST(SockConnect, ClosedLoopbackPortIsRefused) {
  uint16_t port;
  {
    Listener gone;
    port = gone.port;
  }
  int s;
  ASSERT_EQ(sock_create_tcp(&s), 0);
  EXPECT_EQ(sock_connect(s, "127.0.0.1", port), -1);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  sock_close(s);
}

TEST_F(SockTcp, WaitReportsReadinessAndTimesOut) {
  EXPECT_EQ(sock_wait(client_, 0, 0), 0);  // a fresh connection is writable
  EXPECT_EQ(sock_wait(client_, 1, 0), SOCK_TIMED_OUT);
  auto start = Clock::now();
  EXPECT_EQ(sock_wait(client_, 1, 200000), SOCK_TIMED_OUT);
  EXPECT_GE(elapsed_ms(start), 190);
  send_raw(server_, "x");
  EXPECT_EQ(sock_wait(client_, 1, -1), 0);
}

TEST(SockWait, SocketsSelectCannotHoldAreRefused) {
  // FD_SET on such a number writes outside the set; the wait must refuse it instead.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= FD_SETSIZE + 1) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, FD_SETSIZE + 64);
    if (raised.rlim_cur <= FD_SETSIZE + 1 || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "cannot open descriptors above FD_SETSIZE here";
    }
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int high = fcntl(pair[0], F_DUPFD, FD_SETSIZE);
  ASSERT_GE(high, FD_SETSIZE);
  ASSERT_EQ(sock_set_blocking(high, 0), 0);

  EXPECT_EQ(sock_wait(high, 1, 0), -1);
  EXPECT_EQ(sock_wait(high, 0, -1), -1);
  char buffer[8];
  int room = sizeof buffer;
  EXPECT_EQ(sock_recv(high, buffer, &room, 100000), -1);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(sock_wait(-1, 1, 0), -1);

  // A socket that needs no wait still works.
  ASSERT_EQ(send(pair[1], "ok", 2, 0), 2);
  room = sizeof buffer;
  EXPECT_EQ(sock_recv(high, buffer, &room, 100000), 0);
  EXPECT_EQ(room, 2);
  close(high);
  close(pair[0]);
  close(pair[1]);
}

TEST_F(SockTcp, ReceiveOnANonBlockingSocketHonoursTheTimeOut) {
  ASSERT_EQ(sock_set_blocking(client_, 0), 0);
  char buffer[16];

  int room = sizeof buffer;
  EXPECT_EQ(sock_recv(client_, buffer, &room, 0), -1);  // would block, never waits
  EXPECT_EQ(room, 0);

  room = sizeof buffer;
  auto start = Clock::now();
  EXPECT_EQ(sock_recv(client_, buffer, &room, 1000000), SOCK_TIMED_OUT);
  EXPECT_GE(elapsed_ms(start), 950);
  EXPECT_EQ(room, 0);

  // The data comes while the receive waits for it.
  const pid_t receiver = gettid();
  bool sent_while_waiting = false;
  std::thread late([&] { sent_while_waiting = send_while_sleeping(receiver, server_, "late"); });
  room = sizeof buffer;
  EXPECT_EQ(sock_recv(client_, buffer, &room, -1), 0);
  late.join();
  EXPECT_TRUE(sent_while_waiting);
  ASSERT_EQ(room, 4);  // fewer than asked is a success
  EXPECT_EQ(std::string(buffer, 4), "late");
}

TEST_F(SockTcp, BlockingSwitchGoesBothWays) {
  ASSERT_EQ(sock_set_blocking(client_, 0), 0);
  char byte;
  int room = 1;
  EXPECT_EQ(sock_recv(client_, &byte, &room, 0), -1);

  ASSERT_EQ(sock_set_blocking(client_, 1), 0);
  // Without a time-out to wait for, only a blocking socket holds the receive until data comes.
  const pid_t receiver = gettid();
  bool sent_while_waiting = false;
  std::thread late([&] { sent_while_waiting = send_while_sleeping(receiver, server_, "b"); });
  room = 1;
  EXPECT_EQ(sock_recv(client_, &byte, &room, 0), 0);  // blocks in the receive itself
  late.join();
  EXPECT_TRUE(sent_while_waiting);
  EXPECT_EQ(byte, 'b');

  EXPECT_EQ(sock_set_blocking(-1, 0), -1);
}

TEST_F(SockTcp, SendAllDeliversEverythingThroughPartialSends) {
  // A small send buffer and a reader that takes its time: each send on the non-blocking
  // client places only part of what remains, and some steps find the buffer full and wait.
  int small = 4096;
  setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(sock_set_blocking(client_, 0), 0);

  const std::vector<char> data = pattern(256 * 1024);
  std::vector<char> received;
  std::thread reader([&] {
    char chunk[2048];
    int reads = 0;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (received.size() < data.size() && Clock::now() < deadline) {
      ssize_t n = recv(server_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
      if (++reads % 16 == 0) std::this_thread::sleep_for(milliseconds(1));
    }
  });
  int total = -1;
  EXPECT_EQ(sock_send_all(client_, data.data(), static_cast<int>(data.size()), &total, kDeadlineUs),
            0);
  reader.join();
  EXPECT_EQ(total, static_cast<int>(data.size()));
  EXPECT_TRUE(received == data);
}

TEST_F(SockTcp, SendAllThatCannotFinishReportsExactlyWhatWasSent) {
  ASSERT_EQ(sock_set_blocking(client_, 0), 0);
  const int chunk = 16 * 1024 * 1024;  // far more than the loopback buffers hold
  const std::vector<char> data = pattern(2 * chunk);
  const struct {
    int32_t timeout_us;
    int code;
  } cases[] = {{0, -1}, {100000, SOCK_TIMED_OUT}};
  size_t offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout_us);
    int total = -1;
    EXPECT_EQ(sock_send_all(client_, data.data() + offset, chunk, &total, c.timeout_us), c.code);
    ASSERT_GT(total, 0);
    ASSERT_LT(total, chunk);
    // The reader finds exactly the bytes reported, in order, and nothing more: it reads until the
    // sender's queue is empty (every byte sent has reached the reader's side by then).
    std::string got;
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      int queued = -1;
      const bool all_delivered = ioctl(client_, SIOCOUTQ, &queued) == 0 && queued == 0;
      const std::string more = pending(server_);
      got += more;
      if (all_delivered) break;
      if (more.empty()) std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(total));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + offset));
    offset += total;
  }
}

TEST(SockSend, PeerThatHasGoneGivesMinusOneAndNoSignal) {
  // Without suppressing SIGPIPE this test would end the whole process.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  int count = 3;
  EXPECT_EQ(sock_send(pair[0], "abc", &count, 0), -1);
  EXPECT_EQ(count, 0);
  int total = -1;
  EXPECT_EQ(sock_send_all(pair[0], "abc", 3, &total, 1000000), -1);
  EXPECT_EQ(total, 0);
  close(pair[0]);
}

TEST_F(SockTcp, PeerClosingMidwayEndsReceivesWithMinusOne) {
  const std::vector<char> data = pattern(50);
  send_raw(server_, std::string(data.begin(), data.end()));
  close_server();

  char buffer[100];
  int total = -1;
  EXPECT_EQ(sock_recv_all(client_, buffer, 100, &total, 1000000), -1);
  EXPECT_EQ(total, 50);
  EXPECT_EQ(std::memcmp(buffer, data.data(), 50), 0);

  int room = 10;
  EXPECT_EQ(sock_recv(client_, buffer, &room, 1000000), -1);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(sock_recv_all(client_, buffer, 10, nullptr, 1000000), -1);
}

TEST_F(SockTcp, ReceiveAllCollectsPiecesAndReportsItsTotal) {
  ASSERT_EQ(sock_set_blocking(client_, 0), 0);
  // Each piece comes while the receive waits for more.
  const pid_t receiver = gettid();
  int pieces_sent_while_waiting = 0;
  std::thread writer([&] {
    for (const char* piece : {"ab", "cdef", "g"}) {
      pieces_sent_while_waiting += send_while_sleeping(receiver, server_, piece) ? 1 : 0;
    }
  });
  char buffer[8] = {};
  int total = -1;
  EXPECT_EQ(sock_recv_all(client_, buffer, 7, &total, kDeadlineUs), 0);
  writer.join();
  EXPECT_EQ(pieces_sent_while_waiting, 3);
  EXPECT_EQ(total, 7);
  EXPECT_STREQ(buffer, "abcdefg");

  // Nothing arrives: time-out with what came before it counted.
  send_raw(server_, "xy");
  ASSERT_TRUE(wait_arrived(client_, 2, false));
  total = -1;
  EXPECT_EQ(sock_recv_all(client_, buffer, 5, &total, 100000), SOCK_TIMED_OUT);
  EXPECT_EQ(total, 2);
}

TEST_F(SockTcp, ZeroAndNegativeCountsTouchNoMemory) {
  char buffer[4];
  int total = -1;
  EXPECT_EQ(sock_recv_all(client_, buffer, 0, &total, 0), 0);  // nothing to receive: done
  EXPECT_EQ(total, 0);
  EXPECT_EQ(sock_send_all(client_, buffer, 0, &total, 0), 0);
  EXPECT_EQ(total, 0);

  int count = -1;
  EXPECT_EQ(sock_recv(client_, buffer, &count, 0), -1);
  EXPECT_EQ(count, 0);
  count = -5;
  EXPECT_EQ(sock_send(client_, buffer, &count, 0), -1);
  EXPECT_EQ(count, 0);
  total = -1;
  EXPECT_EQ(sock_send_all(client_, buffer, -5, &total, 0), -1);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(sock_recv_all(client_, buffer, -5, &total, 0), -1);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(pending(server_), "");
}

namespace {

// One line read against what the peer sends; the peer stays open unless close_after.
struct LineCase {
  const char* name;
  std::string sent;
  bool close_after;
  int capacity;
  int code;
  std::string stored;
  std::string left_on_socket;
};

}  // namespace

TEST_F(SockTcp, ReadLineStoresExactlyOneLineOrReportsWhy) {
  const LineCase cases[] = {
      {"crlf line", "abc\r\nnext", false, 64, 0, "abc\r\n", "next"},
      {"bare lf", "\nrest", false, 64, 0, "\n", "rest"},
      {"lf in the last byte of room", "abc\ndef", false, 4, 0, "abc\n", "def"},
      {"no lf within capacity", "abcdefgh\n", false, 4, -1, "abcd", "efgh\n"},
      {"capacity one", "ab\n", false, 1, -1, "a", "b\n"},
      {"time-out mid line", "ab", false, 64, SOCK_TIMED_OUT, "ab", ""},
      {"peer closed mid line", "ab", true, 64, -1, "ab", ""},
      {"no room at all", "ab\n", false, 0, -1, "", "ab\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(sock_set_blocking(client_, 0), 0);
    send_raw(server_, c.sent);
    if (c.close_after) close_server();
    ASSERT_TRUE(wait_arrived(client_, c.sent.size(), c.close_after));

    std::vector<char> buffer(80, '#');
    int stored = -1;
    EXPECT_EQ(sock_read_line(client_, buffer.data(), c.capacity, &stored, 100000), c.code);
    EXPECT_EQ(std::string(buffer.data(), stored < 0 ? 0 : stored), c.stored);
    EXPECT_EQ(buffer[c.stored.size()], '#');  // no terminator, nothing beyond the line
    EXPECT_EQ(pending(client_), c.left_on_socket);
  }
}

TEST_F(SockTcp, ReadLineWaitsForEachByte) {
  ASSERT_EQ(sock_set_blocking(client_, 0), 0);
  // Each piece comes while the read waits for the next byte.
  const pid_t reader = gettid();
  int pieces_sent_while_waiting = 0;
  std::thread writer([&] {
    for (const char* piece : {"HT", "TP/1.1 2", "00 OK\r", "\n"}) {
      pieces_sent_while_waiting += send_while_sleeping(reader, server_, piece) ? 1 : 0;
    }
  });
  char line[64] = {};
  int stored = -1;
  EXPECT_EQ(sock_read_line(client_, line, sizeof line - 1, &stored, kDeadlineUs), 0);
  writer.join();
  EXPECT_EQ(pieces_sent_while_waiting, 4);
  EXPECT_EQ(stored, 17);
  EXPECT_STREQ(line, "HTTP/1.1 200 OK\r\n");
}

namespace {

std::atomic<int> g_signals{0};
std::atomic<long long> g_last_signal_ns{0};

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void on_usr1(int) {
  g_last_signal_ns = now_ns();  // clock_gettime is async-signal-safe
  ++g_signals;
}

// Interrupts sock_wait on another thread with SIGUSR1; the handler is installed without
// SA_RESTART so that select really fails with EINTR.
class SockWaitInterrupted : public SockTcp {
 protected:
  void SetUp() override {
    SockTcp::SetUp();
    struct sigaction action {};
    action.sa_handler = on_usr1;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
    g_signals = 0;
  }
  void TearDown() override {
    sigaction(SIGUSR1, &previous_, nullptr);
    SockTcp::TearDown();
  }
  // Runs sock_wait on a thread, signals it `signals` times 100 ms apart, then runs `then`. A
  // signal after the first goes only while the one before has been taken less than half a second
  // ago: it lands inside the wait that the one before restarted (a stalled machine sends fewer).
  int wait_interrupted(int32_t timeout_us, int signals, const std::function<void()>& then) {
    std::atomic<int> result{-2};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      result = sock_wait(client_, 1, timeout_us);
      done = true;
    });
    for (int n = 0; n < signals && !done; ++n) {
      std::this_thread::sleep_for(milliseconds(100));
      if (n > 0 && (g_signals.load() < n || now_ns() - g_last_signal_ns.load() > 500000000LL)) {
        break;
      }
      pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    then();
    waiter.join();
    return result;
  }

  struct sigaction previous_ {};
};

}  // namespace

TEST_F(SockWaitInterrupted, StillSeesDataThatArrivesAfterwards) {
  int result = wait_interrupted(-1, 5, [&] {
    std::this_thread::sleep_for(milliseconds(100));
    send_raw(server_, "d");
  });
  EXPECT_EQ(result, 0);
  EXPECT_GT(g_signals.load(), 0);
}

TEST_F(SockWaitInterrupted, StartsAgainWithTheFullTimeOut) {
#if defined(__SANITIZE_THREAD__)
  // The race detector holds a signal's handler back until the wait has returned by itself, so
  // nothing interrupts it; the other builds check the restart.
  GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
  auto start = Clock::now();
  int result = wait_interrupted(1000000, 5, [] {});
  const long long end_ns = now_ns();
  EXPECT_EQ(result, SOCK_TIMED_OUT);
  ASSERT_GT(g_signals.load(), 0);
  // A full second after the last interruption, not what was left of the first second.
  EXPECT_GE((end_ns - g_last_signal_ns.load()) / 1000000, 950);
  EXPECT_GE(elapsed_ms(start), 1000);
}
