// A scriptable router for the SOAP client's tests and benchmark: an HTTP server on 127.0.0.1
// (ephemeral port) that serves one connection at a time and answers each request with what the
// test's script returns for it: bytes written in pieces with pauses between them, then the
// connection closed or held open. It shows what a real router cannot be made to show: gaps,
// repeats, missing fields, replies split or dribbled, silence, tables that never end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SoapFakeRequest {
  std::string raw;     // the whole request as received (header and envelope)
  std::string action;  // from the SOAPACTION header, after '#'
  int index = -1;      // NewPortMappingIndex, -1 when absent
};

struct SoapFakeReply {
  struct Piece {
    int delay_ms = 0;  // pause before writing
    std::string bytes;
  };
  std::vector<Piece> pieces;
  // After the last piece: how long the connection is held open before the router closes it. A
  // client that closes its end ends the hold at once.
  int hold_ms = 0;
};

class SoapFakeRouter {
 public:
  using Script = std::function<SoapFakeReply(const SoapFakeRequest&)>;

  // Listens at once (on `port` when not 0); serves until destroyed.
  explicit SoapFakeRouter(Script script, uint16_t port = 0);
  ~SoapFakeRouter();  // stops at once, also during a pause or hold, and waits for its thread
  SoapFakeRouter(const SoapFakeRouter&) = delete;
  SoapFakeRouter& operator=(const SoapFakeRouter&) = delete;

  bool ready() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/ctl/IPConn"
  std::string control_url() const;

  std::vector<SoapFakeRequest> requests();
  size_t request_count();
  // Keep only the count of requests, not their texts (for tables of many thousand entries).
  void count_requests_only() { count_only_ = true; }
  // Connections accepted so far (also those whose request never came whole).
  size_t connection_count() const { return connections_.load(); }
  // Once it has accepted `connections` connections the router stops listening, before it answers
  // the last of them: every later connect is refused.
  void stop_listening_after(size_t connections) { listen_limit_ = connections; }

 private:
  void Serve();
  void Answer(int client);
  // Sleeps up to ms, returning early (false) when the router is stopping.
  bool Pause(int ms);

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  bool listening_closed_ = false;  // written by the serving thread, read after joining it
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> listen_limit_{SIZE_MAX};
  std::atomic<bool> count_only_{false};
  size_t request_count_ = 0;  // guarded by mutex_
  std::mutex mutex_;
  std::vector<SoapFakeRequest> requests_;
  std::thread thread_;
};

// Building blocks of replies.
constexpr const char* kSoapFakeServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1";

// A whole HTTP response: status line ("200 OK", "500 Internal Server Error"), headers with the
// body's length, and the body.
std::string soap_fake_http(const std::string& status, const std::string& body);
// A SOAP envelope (as a router writes it, prefixed "s:") whose body holds `inner`.
std::string soap_fake_envelope(const std::string& inner);
// The response element of `action` holding the given elements in order.
std::string soap_fake_response(const std::string& action,
                               const std::vector<std::pair<std::string, std::string>>& fields);
// A 200 reply carrying one port mapping entry, fields written as given (escape them yourself).
std::string soap_fake_entry(const std::string& external_port, const std::string& protocol,
                            const std::string& internal_port, const std::string& internal_client,
                            const std::string& description);
// The error a router gives for an index past its table (500 with a SOAP fault, code 713).
std::string soap_fake_past_table();
// A reply written at once and then closed.
SoapFakeReply soap_fake_now(const std::string& bytes);

// A port on 127.0.0.1 where nothing listens (bound, then released): connects there are refused.
uint16_t soap_fake_closed_port();

// Waits until thread `tid` of this process is blocked waiting for an event or for time (poll,
// select, epoll, a sleep), as the SOAP client is in the pause after a poll and never before its
// first poll: what a router writes from then on comes after that poll. false when deadline_ms
// passed first or the kernel does not show a thread's system call.
bool soap_fake_wait_until_waiting(pid_t tid, int deadline_ms = 30000);
