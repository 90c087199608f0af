// The web administration thread on a data link: it reads one request, runs its handler and
// closes the link on every path, freeing its socket cell (the sanitizer build reports a leak).
#include "online/webadmin_thread.h"

#include <dirent.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/online/loopback_peer.h"

namespace {

// Only a thread that is broken takes this long.
constexpr int kDeadlineMs = 60000;

// The threads of this process.
int thread_count() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

struct ThreadCase {
  const char* what;
  std::string request;  // written by the peer
  bool peer_closes;     // the peer closes its sending side after writing
  int result;
  std::string reply;  // how the reply begins; empty when nothing is answered
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << c.what;
}

class WebadminThread : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(WebadminThread, ServesAtMostOneRequestAndClosesTheLink) {
  const ThreadCase& c = GetParam();
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  pair.peer_write(c.request);
  if (c.peer_closes) pair.peer_finish();
  const int sock = pair.ours;
  pair.ours = -1;  // the thread owns it now
  int result = -2;
  std::thread thread([&] { result = webadmin_thread(new int(sock)); });
  thread.join();
  EXPECT_EQ(result, c.result);
  // At most the one reply, and the link is closed: after it the peer reads the end of the stream
  // at once.
  std::string received;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(pair.peer, chunk, sizeof chunk, 0)) > 0) received.append(chunk, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(received.substr(0, c.reply.size()), c.reply);
  if (c.reply.empty()) {
    EXPECT_EQ(received, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebadminThread,
    ::testing::Values(
        // No main dialog and no router here: the list page comes without rows.
        ThreadCase{"browse", "GET / HTTP/1.1\r\nHost: relay\r\n\r\n", false, 0,
                   "HTTP/1.1 200 OK\r\nContent-Length:"},
        ThreadCase{"no_action", "GET /?action=list HTTP/1.1\r\n\r\n", false, 0, ""},
        ThreadCase{"missing_file", "GET /image/no-such-file.css HTTP/1.1\r\n\r\n", false, 0, ""},
        // A port field is missing: the refused page, and no router is asked.
        ThreadCase{"post_with_body",
                   "POST /?action=newdone HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1", false, 0,
                   "HTTP/1.1 200 ok\r\nContent-Length:"},
        ThreadCase{"malformed_name", "GET /?action=delete&name=web HTTP/1.1\r\n\r\n", false, 0, ""},
        ThreadCase{"peer_closes_early", "GET / HTTP/1.1\r\n", true, -1, ""},
        ThreadCase{"oversized_body", "POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n", false, -1,
                   ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WebadminThreadStart, HandsTheSocketToADetachedThread) {
  // A sanitizer may start a helper thread of its own with the first thread: let it do so now.
  std::thread([] {}).join();
  const int threads_before = thread_count();
  ASSERT_GT(threads_before, 0);
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  pair.peer_write("GET /?action=edit HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(webadmin_start_thread(pair.ours));
  pair.ours = -1;
  // Edit answers nothing: the link closed without a reply.
  bool closed = false;
  EXPECT_EQ(pair.peer_read_to_end(kDeadlineMs, &closed), "");
  EXPECT_TRUE(closed);
  // The link's end arrives before the thread has quite finished: it has freed what it holds once
  // it has gone, and the process checks for leaks only after that.
  const auto start = std::chrono::steady_clock::now();
  while (thread_count() > threads_before &&
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kDeadlineMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
