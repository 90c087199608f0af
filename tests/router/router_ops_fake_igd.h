// A scriptable UPnP control point's peer for tests: an HTTP server on 127.0.0.1 (ephemeral port)
// that answers each SOAP request with what a test's handler returns. It shows what a real router
// cannot be made to show: a table that never ends, overlong texts, chosen counters and rates, one
// action failing alone. Every request is logged as "Action" plus its arguments.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct FakeIgdReply {
  int upnp_error = 0;  // non-zero: a SOAP fault carrying this UPnP error code
  std::vector<std::pair<std::string, std::string>> args;  // output arguments, in order
};

struct FakeIgdRequest {
  std::string path;                                       // e.g. "/ctl/IPConn"
  std::string action;                                     // e.g. "GetGenericPortMappingEntry"
  std::vector<std::pair<std::string, std::string>> args;  // input arguments, in order
  std::string arg(const std::string& name) const;         // empty when absent
};

class FakeIgd {
 public:
  using Handler = std::function<FakeIgdReply(const FakeIgdRequest&)>;

  // Listens at once; serves until destroyed. Without a handler every request gets error 401.
  FakeIgd();
  ~FakeIgd();  // stops and waits for the serving thread (about 100 ms once it is idle)
  FakeIgd(const FakeIgd&) = delete;
  FakeIgd& operator=(const FakeIgd&) = delete;

  bool ready() const { return fd_ >= 0; }
  // "http://127.0.0.1:<port>/ctl/IPConn" and "http://127.0.0.1:<port>/ctl/CmnIfCfg".
  std::string connection_url() const;
  std::string interface_url() const;

  // The handler runs on the server's thread and may still run after the client has its answer:
  // it owns what it uses (captures by value or shares state under its own lock).
  void set_handler(Handler handler);
  std::vector<FakeIgdRequest> requests();
  size_t request_count();

 private:
  void Serve();
  void Answer(int client);

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Handler handler_;
  std::vector<FakeIgdRequest> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released): requests there are refused.
int closed_loopback_port();
