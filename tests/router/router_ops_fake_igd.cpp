/*
 * A loopback HTTP server that stands in for a UPnP router. The constructor binds a kernel-chosen
 * port and starts Serve on a thread. Serve takes one connection at a time: it reads the request,
 * records its path, SOAP action and arguments, and sends back the current handler's reply as a
 * SOAP response or fault. The handler and the request log are shared with the test thread under
 * mutex_. closed_loopback_port gives a port that was bound and then closed without ever listening.
 */
#include "tests/router/router_ops_fake_igd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// A request that reaches this size without being complete makes read_request give up.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// Clients send their request as soon as they have connected: the limit only ends a connection
// that never brings one, and must not cut off a client slowed down by a sanitizer on a busy machine.
constexpr int kReadTimeoutMs = 30000;

// Reads one HTTP request (headers and a Content-Length body) within the time limit.
bool read_request(int client, std::string* request) {
  char buf[4096];
  // Both stay npos until the blank line after the headers has arrived.
  size_t body_needed = std::string::npos;
  size_t header_end = std::string::npos;
  while (request->size() < kMaxRequestBytes) {
    if (header_end == std::string::npos) {
      header_end = request->find("\r\n\r\n");
      if (header_end != std::string::npos) {
        header_end += 4;
        // Content-Length counts only when it appears before the end of the headers. The 15 skips
        // "Content-Length:", and strtoul skips the space, so "Content-Length: 12" gives 12.
        const size_t at = request->find("Content-Length:");
        body_needed = at == std::string::npos || at > header_end
                          ? 0
                          : std::strtoul(request->c_str() + at + 15, nullptr, 10);
      }
    }
    // Complete once headers plus body are buffered; any extra bytes are kept but ignored.
    if (header_end != std::string::npos && request->size() >= header_end + body_needed) {
      return true;
    }
    pollfd p{client, POLLIN, 0};
    // A timeout (0) or an error (-1) from poll ends the read as failed.
    if (poll(&p, 1, kReadTimeoutMs) != 1) return false;
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    // 0 means the client closed before the request was complete.
    if (n <= 0) return false;
    request->append(buf, static_cast<size_t>(n));
  }
  return false;
}

// The action of the SOAPAction header: the text between '#' and the closing quote.
std::string action_of(const std::string& request) {
  const size_t header = request.find("SOAPAction:");
  if (header == std::string::npos) return "";
  // For SOAPAction: "urn:...:WANIPConnection:1#GetStatusInfo", the text between '#' and the quote
  // is GetStatusInfo. A missing '#' makes the next find return npos too, so one check covers both.
  const size_t hash = request.find('#', header);
  const size_t end = request.find('"', hash);
  if (hash == std::string::npos || end == std::string::npos) return "";
  return request.substr(hash + 1, end - hash - 1);
}

// The flat child elements of the action element: <Name>value</Name>, in order.
std::vector<std::pair<std::string, std::string>> args_of(const std::string& request,
                                                         const std::string& action) {
  std::vector<std::pair<std::string, std::string>> args;
  // The first ":" + action match, such as "<u:GetStatusInfo", starts the action element; the
  // following '>' ends its opening tag.
  size_t at = request.find(":" + action);
  if (at == std::string::npos) return args;
  at = request.find('>', at);
  while (at != std::string::npos) {
    const size_t open = request.find('<', at);
    // A closing tag here is the action element's own end, so the arguments are over.
    if (open == std::string::npos || request.compare(open, 2, "</") == 0) break;
    const size_t name_end = request.find('>', open);
    if (name_end == std::string::npos) break;
    const std::string name = request.substr(open + 1, name_end - open - 1);
    const size_t close = request.find("</" + name + ">", name_end);
    if (close == std::string::npos) break;
    args.emplace_back(name, request.substr(name_end + 1, close - name_end - 1));
    // Moves past "</name>": 3 is the length of "</" plus ">".
    at = close + name.size() + 3;
  }
  return args;
}

std::string soap_reply(const std::string& action, const FakeIgdReply& reply) {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n<s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  std::string status;
  // A nonzero upnp_error becomes a 500 fault carrying that code in UPnPError. Otherwise the
  // arguments go out in order inside a response element that always names the WANIPConnection
  // service, whichever control URL was asked.
  if (reply.upnp_error != 0) {
    status = "500 Internal Server Error";
    body +=
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        std::to_string(reply.upnp_error) +
        "</errorCode><errorDescription>Refused</errorDescription></UPnPError></detail></s:Fault>";
  } else {
    status = "200 OK";
    body += "<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">";
    for (const auto& [name, value] : reply.args)
      body += "<" + name + ">" + value + "</" + name + ">";
    body += "</u:" + action + "Response>";
  }
  body += "</s:Body></s:Envelope>\r\n";
  // Connection: close with an exact Content-Length lets the client know where the body ends.
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has already closed into an error return instead of a
    // SIGPIPE for the process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// The first argument with that name wins. An absent argument and an empty value both give "".
std::string FakeIgdRequest::arg(const std::string& name) const {
  for (const auto& [n, v] : args) {
    if (n == name) return v;
  }
  return "";
}

FakeIgd::FakeIgd() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // sin_port stays 0, so bind picks a free port, and getsockname reads it back. On any failure fd_
  // is -1 and no thread starts.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeIgd::~FakeIgd() {
  // Serve checks stop_ after each 100 ms poll, so the join waits for that plus any connection
  // being answered.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::string FakeIgd::connection_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/ctl/IPConn";
}

std::string FakeIgd::interface_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/ctl/CmnIfCfg";
}

void FakeIgd::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<FakeIgdRequest> FakeIgd::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t FakeIgd::request_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void FakeIgd::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    Answer(client);
    close(client);
  }
}

void FakeIgd::Answer(int client) {
  std::string raw;
  if (!read_request(client, &raw)) return;
  FakeIgdRequest request;
  // The path runs from after "POST " to the next space.
  const size_t path_end = raw.find(' ', 5);
  if (raw.compare(0, 5, "POST ") == 0 && path_end != std::string::npos) {
    request.path = raw.substr(5, path_end - 5);
  }
  request.action = action_of(raw);
  request.args = args_of(raw, request.action);
  Handler handler;
  {
    // The request is logged and the handler copied under the lock. The handler then runs unlocked,
    // so set_handler from the test thread never waits on it.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }
  // Without a handler every query is refused with a 401 fault.
  const FakeIgdReply reply = handler ? handler(request) : FakeIgdReply{401, {}};
  send_all(client, soap_reply(request.action, reply));
}

int closed_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Stays 0 when the socket cannot be made, bound or read back.
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}
