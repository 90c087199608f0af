/*
 * Runs the gw-test-relay program as a child process and talks to it over its command socket. start
 * forks and execs it, optionally in a named network namespace, waits for "listening" on an
 * inherited pipe, connects, and starts a thread that parses each event line into a list. wait_for
 * and run search that list under a mutex, and a cursor per name hands each event out once. stop
 * sends quit, waits for the pipe to close or kills the child, and removes the temporary folder; it
 * undoes whatever part of start got done and also runs from the destructor.
 */
#include "tests/relay/test_relay_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef GW_TEST_RELAY_PATH
#error "GW_TEST_RELAY_PATH names the gw-test-relay program"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 so poll and wait_for never get a negative timeout, which poll would take as waiting
// forever.
int ms_until(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Words without '=' after the name are ignored, so "ok link" yields name "ok" and no fields. A
// value keeps everything after its first '=', so reason=a=b gives "a=b".
RelayEvent parse_event(const std::string& line) {
  RelayEvent event;
  event.line = line;
  std::istringstream words(line);
  std::string ms;
  words >> ms >> event.name;
  event.ms = std::atoll(ms.c_str());
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) event.fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return event;
}

}  // namespace

// Empty for a missing key, so a missing field and an empty one look the same.
std::string RelayEvent::field(const std::string& key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? "" : found->second;
}

TestRelayServer::~TestRelayServer() {
  stop();
}

std::string TestRelayServer::hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A trailing odd digit is dropped and a pair strtol cannot read becomes a zero byte; "41" gives
// 'A'.
std::string TestRelayServer::unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

bool TestRelayServer::start(const Options& options, std::string* why_not) {
  // One deadline covers the whole start: the wait for "listening" and then the wait for "ready".
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  char folder[] = "/tmp/gw-test-relay-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *why_not = "no temporary folder";
    return false;
  }
  folder_ = folder;
  int ready[2];
  // Both ends are close-on-exec; the child clears that on the write end only, so the server
  // inherits just that one.
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *why_not = "no pipe";
    return false;
  }
  const std::string socket_path = folder_ + "/commands";
  std::vector<std::string> args = {GW_TEST_RELAY_PATH,
                                   "--address",
                                   options.address,
                                   "--command-socket",
                                   socket_path,
                                   "--user",
                                   options.user_id,
                                   "--password",
                                   options.password,
                                   "--control-port",
                                   std::to_string(options.control_port),
                                   "--browser-port",
                                   std::to_string(options.browser_port),
                                   "--ready-fd",
                                   std::to_string(ready[1])};
  if (!options.host.empty()) {
    args.push_back("--host");
    args.push_back(options.host);
  }
  std::vector<char*> argv;
  // argv points into args, which stays alive and unchanged until execv.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int netns_fd = -1;
  if (!options.netns.empty()) {
    // Opened before fork so the child needs only setns between fork and exec.
    netns_fd = open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (netns_fd < 0) {
      close(ready[0]);
      close(ready[1]);
      *why_not = "no network namespace " + options.netns;
      return false;
    }
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec. The pipe's write end alone survives
    // the exec (every other descriptor of ours is close-on-exec or the test's own business).
    if (netns_fd >= 0 && setns(netns_fd, CLONE_NEWNET) != 0) _exit(3);
    // Clearing FD_CLOEXEC keeps the write end open across execv, where --ready-fd names it.
    if (fcntl(ready[1], F_SETFD, 0) != 0) _exit(5);
    execv(argv[0], argv.data());
    _exit(4);
  }
  if (netns_fd >= 0) close(netns_fd);
  // Without closing the parent's copy of the write end, a read would never see the end of the pipe
  // when the server exits.
  close(ready[1]);
  ready_fd_ = ready[0];
  // ready_fd_ is set before this check so stop closes it too.
  if (pid_ < 0) {
    *why_not = "fork failed";
    stop();
    return false;
  }

  // The server's "listening" line: everything listens, the command socket included.
  std::string said;
  while (said.find('\n') == std::string::npos) {
    pollfd p{ready_fd_, POLLIN, 0};
    const int ready_now = poll(&p, 1, ms_until(deadline));
    // A signal interrupting poll restarts the wait against the same deadline.
    if (ready_now < 0 && errno == EINTR) continue;
    if (ready_now <= 0) {
      stop();
      *why_not = "gw-test-relay did not listen within " + std::to_string(kDeadlineMs) + " ms";
      return false;
    }
    char chunk[64];
    const ssize_t got = read(ready_fd_, chunk, sizeof chunk);
    // The end of the pipe before the line means the server exited, for instance on a port it could
    // not bind. Reaping it here records its status, and pid_ = -1 keeps stop from waiting for it
    // again.
    if (got <= 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      stop();
      *why_not = "gw-test-relay ended at start (status " + std::to_string(status) + ")";
      return false;
    }
    said.append(chunk, static_cast<size_t>(got));
  }

  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strncpy(at.sun_path, socket_path.c_str(), sizeof at.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    stop();
    *why_not = std::string("no connection to the command socket: ") + std::strerror(error);
    return false;
  }
  command_fd_ = fd;
  // The reader starts only once command_fd_ is set, since read_events reads from it; the server
  // writes "ready" to each client that connects.
  reader_ = std::thread([this] { read_events(); });
  if (wait_for("ready", std::max(ms_until(deadline), 0))) return true;
  stop();
  *why_not = "gw-test-relay did not answer on its command socket within " +
             std::to_string(kDeadlineMs) + " ms";
  return false;
}

void TestRelayServer::stop() {
  if (command_fd_ >= 0) {
    // quit makes the server exit, and the shutdown ends the reader thread's recv even if the
    // server is already gone, so the join below returns.
    command("quit");
    shutdown(command_fd_, SHUT_RDWR);
  }
  if (pid_ > 0) {
    // The server has gone when its end of the ready pipe closes; one that hangs is killed.
    bool gone = ready_fd_ < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!gone) {
      pollfd p{ready_fd_, POLLIN, 0};
      const int ready_now = poll(&p, 1, ms_until(deadline));
      if (ready_now < 0 && errno == EINTR) continue;
      if (ready_now <= 0) break;
      char chunk[64];
      // Bytes read here are leftovers; only the end of the stream or an error counts as the server
      // having gone.
      gone = read(ready_fd_, chunk, sizeof chunk) <= 0;
    }
    // After kDeadlineMs without the pipe closing, SIGKILL makes the waitpid below return.
    if (!gone) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (command_fd_ >= 0) close(command_fd_);
  command_fd_ = -1;
  if (ready_fd_ >= 0) close(ready_fd_);
  ready_fd_ = -1;
  if (!folder_.empty()) {
    // The socket file goes first because rmdir needs an empty folder.
    unlink((folder_ + "/commands").c_str());
    rmdir(folder_.c_str());
    folder_.clear();
  }
}

bool TestRelayServer::command(const std::string& line) {
  const std::string text = line + "\n";
  // True only when the whole line went out in one send; MSG_NOSIGNAL turns a closed socket into a
  // failure instead of SIGPIPE.
  return send(command_fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(text.size());
}

void TestRelayServer::read_events() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t got = recv(command_fd_, chunk, sizeof chunk, 0);
    // Ends when stop's shutdown or the server's exit closes the stream.
    if (got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
    size_t end;
    // A chunk can hold several lines or part of one; only complete lines are parsed, and the rest
    // waits in buffer.
    while ((end = buffer.find('\n')) != std::string::npos) {
      RelayEvent event = parse_event(buffer.substr(0, end));
      buffer.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
      arrived_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Waiters stop waiting for events that can no longer come.
  events_ended_ = true;
  arrived_.notify_all();
}

std::optional<RelayEvent> TestRelayServer::wait_for(const std::string& name, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<RelayEvent> found;
  arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // taken_[name] is the index after the last event of this name handed out. Repeated calls
    // therefore return successive events, such as two heartbeats in order, and earlier events are
    // not rescanned.
    for (size_t i = taken_[name]; i < events_.size(); ++i) {
      if (events_[i].name == name) {
        taken_[name] = i + 1;
        found = events_[i];
        return true;
      }
    }
    // Nothing found, so the cursor moves to the end and the next wake scans only new events.
    taken_[name] = events_.size();
    // Once the reader has ended, the wait returns at once with nothing found.
    return events_ended_;
  });
  return found;
}

std::optional<RelayEvent> TestRelayServer::run(const std::string& line, int timeout_ms) {
  size_t from;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken before sending, so the answer cannot arrive before the point the search starts from.
    from = events_.size();
  }
  if (!command(line)) return std::nullopt;
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<RelayEvent> found;
  arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (size_t i = from; i < events_.size(); ++i) {
      const std::string& name = events_[i].name;
      if (name == "ok" || name == "error") {
        // Advances that name's cursor past this answer so a later wait_for does not return it
        // again; max keeps the cursor from moving back.
        taken_[name] = std::max(taken_[name], i + 1);
        found = events_[i];
        return true;
      }
    }
    return events_ended_;
  });
  return found;
}

std::vector<RelayEvent> TestRelayServer::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so the caller reads it without the lock while the reader thread keeps appending.
  return events_;
}
