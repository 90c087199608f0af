/*
 * Runs a loopback HTTP server on its own thread that takes connections one after another, reads
 * one request from each, records it under a mutex and writes back the script's reply in timed
 * pieces, then holds or closes the connection. The constructor binds and starts Serve, Serve hands
 * each accepted socket to Answer, and every poll and sleep loop checks stop_ at least once per 20
 * ms step so the destructor's join can return. The free functions build HTTP and SOAP reply texts,
 * find a port where nothing listens, and watch /proc to see whether a thread is blocked in a
 * waiting system call.
 */
#include "tests/router/soap_fake_router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Once the buffer holds this many bytes, reading stops and reports failure.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// A request that never comes whole is given up after this long; only a broken client reaches it.
constexpr int kReadLimitMs = 30000;
// Longest single poll or sleep in any loop here, so it bounds how late a set stop_ is noticed.
constexpr int kStepMs = 20;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock cannot stretch or cut the timeouts.
int ms_since(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads one request: the header, then as many body bytes as its Content-Length names.
bool read_request(int client, const std::atomic<bool>& stop, std::string* request) {
  const Clock::time_point start = Clock::now();
  char buf[4096];
  while (request->size() < kMaxRequestBytes && !stop && ms_since(start) < kReadLimitMs) {
    // The request is complete once the header end is found and the body bytes after it match the
    // Content-Length. For example, with "\r\n\r\n" at offset 100 and Content-Length 50, the
    // request is complete once 154 bytes are held.
    const size_t header_end = request->find("\r\n\r\n");
    if (header_end != std::string::npos) {
      // The header name is matched case-sensitively. A match found only past the header end is
      // ignored, and the body is then taken as empty.
      const size_t at = request->find("Content-Length:");
      const size_t body = at == std::string::npos || at > header_end
                              ? 0
                              : std::strtoul(request->c_str() + at + 15, nullptr, 10);
      if (request->size() >= header_end + 4 + body) return true;
    }
    pollfd p{client, POLLIN, 0};
    // A timeout or poll error just loops again, so stop_ and the time limit are checked again.
    if (poll(&p, 1, kStepMs) != 1) continue;
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    // The peer closed or recv failed before the request was complete.
    if (n <= 0) return false;
    request->append(buf, static_cast<size_t>(n));
  }
  return false;
}

// Returns empty when either marker is absent, so callers cannot tell an absent element from an
// empty one.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "";
  return text.substr(start + open.size(), end - start - open.size());
}

// Repeats partial sends until all bytes are out. MSG_NOSIGNAL makes a write to a closed peer
// return an error instead of raising SIGPIPE in the test process.
bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// On any failure fd_ stays -1, so ready() is false and no thread is started.
SoapFakeRouter::SoapFakeRouter(Script script, uint16_t port) : script_(std::move(script)) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  const int on = 1;
  // Lets a fixed port be bound again while earlier connections on it linger.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose when `port` is 0.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, after fd_ and port_ are set, because Serve reads both.
  thread_ = std::thread([this] { Serve(); });
}

SoapFakeRouter::~SoapFakeRouter() {
  // Set before joining so that every loop in the thread ends and the join returns.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // listening_closed_ is a plain bool; reading it after the join sees the thread's write to it.
  if (fd_ >= 0 && !listening_closed_) close(fd_);
}

std::string SoapFakeRouter::control_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/ctl/IPConn";
}

// Returns a copy under the lock, so callers can inspect requests while the thread keeps appending.
std::vector<SoapFakeRequest> SoapFakeRouter::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t SoapFakeRouter::request_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_count_;
}

// A zero or negative ms returns true at once without sleeping.
bool SoapFakeRouter::Pause(int ms) {
  const Clock::time_point start = Clock::now();
  while (!stop_) {
    const int left = ms - ms_since(start);
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kStepMs)));
  }
  return false;
}

void SoapFakeRouter::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // Only one client is served at a time; later connects wait in the backlog of 64.
    if (poll(&p, 1, kStepMs) != 1) continue;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    // The last connection to serve: later connects are refused from now on, so none can slip in
    // between the answer and the end of listening.
    const bool last = ++connections_ >= listen_limit_;
    if (last) {
      close(fd_);
      listening_closed_ = true;
    }
    Answer(client);
    close(client);
    if (last) return;
  }
  // The destructor finds the socket closed.
  close(fd_);
  listening_closed_ = true;
}

void SoapFakeRouter::Answer(int client) {
  SoapFakeRequest request;
  // An incomplete request is neither recorded nor answered; Serve then closes the socket.
  if (!read_request(client, stop_, &request.raw)) return;
  const size_t soap_action = request.raw.find("SOAPACTION:");
  if (soap_action != std::string::npos) {
    // Searching from the header onward takes the text between the first '#' and the next quote,
    // e.g. "GetExternalIPAddress".
    request.action = between(request.raw.substr(soap_action), "#", "\"");
  }
  const std::string index = between(request.raw, "<NewPortMappingIndex>", "</NewPortMappingIndex>");
  // atoi gives 0 for text that is not a number. The index stays -1 only when the element is absent
  // or empty.
  if (!index.empty()) request.index = std::atoi(index.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++request_count_;
    // Recorded before the script runs, so a test can see the request while its script is still
    // blocked.
    if (!count_only_) requests_.push_back(request);
  }
  // The script is called without the lock held. An empty script gives no pieces and no hold, so
  // the connection closes at once.
  const SoapFakeReply reply = script_ ? script_(request) : SoapFakeReply{};
  for (const SoapFakeReply::Piece& piece : reply.pieces) {
    // A stop or a failed write abandons the remaining pieces and the hold.
    if (!Pause(piece.delay_ms) || !send_all(client, piece.bytes)) return;
  }
  // Hold the connection until the time is up, the client closes its end, or the router stops.
  const Clock::time_point start = Clock::now();
  char sink[4096];
  while (!stop_) {
    const int left = reply.hold_ms - ms_since(start);
    // A hold_ms of 0 or less ends the hold at once.
    if (left <= 0) return;
    pollfd p{client, POLLIN, 0};
    // Data the client sends is read and discarded. recv returning 0 or less means the client
    // closed or failed, which ends the hold.
    if (poll(&p, 1, std::min(left, kStepMs)) == 1 && recv(client, sink, sizeof sink, 0) <= 0) {
      return;
    }
  }
}

// Content-Length counts the body's bytes, so callers must pass the body exactly as it will be
// sent.
std::string soap_fake_http(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nServer: fake/1.0 UPnP/1.1\r\n\r\n" + body;
}

std::string soap_fake_envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

std::string soap_fake_response(const std::string& action,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string inner =
      "<u:" + action + "Response xmlns:u=\"" + std::string(kSoapFakeServiceType) + "\">";
  // Names and values are inserted unescaped, in the given order.
  for (const auto& [name, value] : fields) inner += "<" + name + ">" + value + "</" + name + ">";
  return inner + "</u:" + action + "Response>";
}

std::string soap_fake_entry(const std::string& external_port, const std::string& protocol,
                            const std::string& internal_port, const std::string& internal_client,
                            const std::string& description) {
  return soap_fake_http(
      "200 OK", soap_fake_envelope(soap_fake_response("GetGenericPortMappingEntry",
                                                      {{"NewRemoteHost", ""},
                                                       {"NewExternalPort", external_port},
                                                       {"NewProtocol", protocol},
                                                       {"NewInternalPort", internal_port},
                                                       {"NewInternalClient", internal_client},
                                                       {"NewEnabled", "1"},
                                                       {"NewPortMappingDescription", description},
                                                       {"NewLeaseDuration", "0"}})));
}

std::string soap_fake_past_table() {
  return soap_fake_http(
      "500 Internal Server Error",
      soap_fake_envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                         "</faultstring><detail><UPnPError "
                         "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>713</errorCode>"
                         "<errorDescription>SpecifiedArrayIndexInvalid</errorDescription>"
                         "</UPnPError></detail></s:Fault>"));
}

// One piece with no delay and no hold, so the connection closes right after the write.
SoapFakeReply soap_fake_now(const std::string& bytes) {
  SoapFakeReply reply;
  reply.pieces.push_back({0, bytes});
  return reply;
}

// Binding to port 0 gets a free port, which is then released. Returns 0 when the socket, bind or
// lookup fails.
uint16_t soap_fake_closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

bool soap_fake_wait_until_waiting(pid_t tid, int deadline_ms) {
  // The system calls a thread waits in for an event or for time.
  static const long kWaits[] = {
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_select
      SYS_select,
#endif
#ifdef SYS_epoll_wait
      SYS_epoll_wait,
#endif
#ifdef SYS_nanosleep
      SYS_nanosleep,
#endif
      SYS_ppoll,         SYS_pselect6, SYS_epoll_pwait, SYS_clock_nanosleep,
  };
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const Clock::time_point start = Clock::now();
  while (ms_since(start) < deadline_ms) {
    // The number of the system call the thread is blocked in, or "running".
    std::ifstream file(path);
    std::string first;
    // An unreadable or empty file returns false at once, without retrying.
    if (!(file >> first)) return false;
    char* end = nullptr;
    const long call = std::strtol(first.c_str(), &end, 10);
    // The first field must be a number with nothing after it, so "running" fails this test and the
    // loop tries again 1 ms later.
    if (end != first.c_str() && *end == '\0' &&
        std::find(std::begin(kWaits), std::end(kWaits), call) != std::end(kWaits)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
