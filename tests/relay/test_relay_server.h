// Starts and drives gw-test-relay (tests/relay/relay_server.cpp) for a test: in the calling
// thread's network namespace (a namespace of the test's own) or in a named one (the lab's `net`).
// The server ends when stop() is called or the test process goes away.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// One event line of the server: "<ms> <name> key=value ...".
struct RelayEvent {
  long long ms = 0;  // since the server started
  std::string name;
  std::map<std::string, std::string> fields;
  std::string line;
  std::string field(const std::string& key) const;
};

class TestRelayServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::string user_id = "demo";
    std::string password = "secret";
    std::string host;   // what the client writes after "Host:"; the address when empty
    std::string netns;  // a name under /run/netns; empty: the calling thread's namespace
    int control_port = 1080;
    int browser_port = 8080;
  };

  TestRelayServer() = default;
  ~TestRelayServer();
  TestRelayServer(const TestRelayServer&) = delete;
  TestRelayServer& operator=(const TestRelayServer&) = delete;

  // Generous enough for a sanitizer build on a loaded two-core machine: waits that run into it
  // mean something is broken, never that the machine is slow.
  static constexpr int kDeadlineMs = 60000;

  // Starts the server and waits until it says it listens and its command socket has answered
  // (at most kDeadlineMs; at once when the server ends). false with the reason.
  bool start(const Options& options, std::string* why_not);
  // Ends the server and waits until it has gone (idempotent).
  void stop();
  // Sends one command line (see the server's header); its answer arrives as an event
  // ("ok <verb>" or "error <why>").
  bool command(const std::string& line);
  // Sends one command and waits for its answer, the "ok" or "error" event (nullopt when none
  // came); every command sent before has been answered. The answer's ms is when the server took
  // the command, before it acted.
  std::optional<RelayEvent> run(const std::string& line, int timeout_ms = kDeadlineMs);
  // The next event called `name` that no earlier wait_for returned, waiting at most timeout_ms
  // (less when the server has gone: no event can come then). timeout_ms 0 looks only at the
  // events so far.
  std::optional<RelayEvent> wait_for(const std::string& name, int timeout_ms = kDeadlineMs);
  // Every event so far.
  std::vector<RelayEvent> events();

  // Bytes as the hexadecimal text the "link" and "raw" commands take, and back (the reply
  // field of "data-reply").
  static std::string hex(const std::string& bytes);
  static std::string unhex(const std::string& text);

 private:
  void read_events();

  pid_t pid_ = -1;
  int ready_fd_ = -1;  // the server's --ready-fd pipe: end of stream once it has gone
  int command_fd_ = -1;
  std::string folder_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RelayEvent> events_;
  bool events_ended_ = false;            // the command socket was closed
  std::map<std::string, size_t> taken_;  // per name: events before this index are taken
};
