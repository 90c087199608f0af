// Probes for lab tests: HTTP GET, SSDP search, a TCP listener. Each refuses to run outside
// the lab's host namespace.
#include "tests/lab/lab_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tests/lab/lab_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, clamped at 0, so once the deadline has passed poll returns at
// once instead of getting a negative time-out, which would make it wait without end.
int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Fills address for IPv4 ip:port and returns false when ip is not a dotted IPv4 address; the port
// is cast to 16 bits, so a value outside 0..65535 wraps.
bool make_address(const std::string& ip, int port, sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, ip.c_str(), &address->sin_addr) == 1;
}

// Waits for fd to become ready for `events`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  // A signal that interrupts poll retries it with what is left of the same deadline, so
  // interruptions never lengthen the wait; readiness is not checked further, so an error or
  // hang-up also counts as ready and shows in the caller's next call.
  while (true) {
    pollfd p = {fd, events, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The value of header `name` (case-insensitive) in an SSDP or HTTP head; empty when absent.
std::string header_value(const std::string& head, const std::string& name) {
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
    // Steps past the CRLF; a last line without one sets end to head.size(), so start moves beyond
    // it and the loop ends.
    start = end + 2;
  }
  return {};
}

}  // namespace

int lab_http_get(const std::string& ip, int port, const std::string& path, std::string* body,
                 int timeout_ms) {
  if (!Lab::in_host()) return -1;
  sockaddr_in address;
  if (!make_address(ip, port, &address)) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The socket is non-blocking so that connect, send and every read stay within the one deadline
  // of the whole exchange.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  std::string reply;
  // A non-blocking connect usually fails with EINPROGRESS; the socket becomes writable once the
  // attempt has finished, whether it worked or not.
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
            (errno == EINPROGRESS && wait_for(s, POLLOUT, deadline));
  if (ok) {
    // SO_ERROR tells how the pending connect ended, e.g. ECONNREFUSED when nothing listens, which
    // fails the request.
    int error = 0;
    socklen_t length = sizeof error;
    ok = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (ok) {
    // HTTP/1.0 makes the server close after its reply, and that close is what ends the read loop
    // below.
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: " + ip + ":" + std::to_string(port) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE; a partial send also
    // counts as failure.
    ok = send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
  }
  // Reads until the peer closes (recv returns 0); a time-out or any other recv error fails the
  // request even when part of the reply came.
  while (ok) {
    if (!wait_for(s, POLLIN, deadline)) {
      ok = false;
      break;
    }
    char buffer[4096];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR || errno == EAGAIN;
      continue;
    }
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(s);
  int status = -1;
  // The reply needs a complete head and a status line such as "HTTP/1.1 200 OK", from which sscanf
  // takes 200; otherwise the result is -1.
  const size_t head_end = reply.find("\r\n\r\n");
  if (!ok || head_end == std::string::npos ||
      std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &status) != 1) {
    return -1;
  }
  // The body is everything after the blank line, not cut to any Content-Length.
  if (body != nullptr) *body = reply.substr(head_end + 4);
  return status;
}

bool lab_ssdp_search(const std::string& search_target, int wait_ms,
                     std::vector<SsdpReply>* replies,
                     const std::function<bool(const std::vector<SsdpReply>&)>& enough) {
  replies->clear();
  if (!Lab::in_host()) return false;
  sockaddr_in group;
  make_address("239.255.255.250", 1900, &group);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  // A multicast TTL of 2 lets the search pass at most one router.
  const unsigned char ttl = 2;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  const std::string request =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: " + search_target +
      "\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n";
  bool ok = true;
  // Sends stop at the first that fails, and ok then stays false, so the function returns false
  // without listening.
  for (int copy = 0; copy < 3 && ok; ++copy) {
    ok = sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&group),
                sizeof group) == static_cast<ssize_t>(request.size());
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  // enough is tested before each wait, so a predicate already true for no replies ends the search
  // right after sending.
  while (ok && !(enough && enough(*replies)) && wait_for(s, POLLIN, deadline)) {
    char buffer[2048];
    sockaddr_in from;
    socklen_t from_length = sizeof from;
    const ssize_t n =
        recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Empty or failed reads are skipped; a datagram longer than the buffer is cut to 2048 bytes.
    if (n <= 0) continue;
    const std::string head(buffer, static_cast<size_t>(n));
    char from_text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof from_text);
    // Headers a reply lacks are stored as empty strings.
    replies->push_back({from_text, header_value(head, "LOCATION"), header_value(head, "USN"),
                        header_value(head, "ST")});
  }
  close(s);
  return ok;
}

int lab_tcp_listen(const std::string& ip, int port) {
  if (!Lab::in_host()) return -1;
  sockaddr_in address;
  if (!make_address(ip, port, &address)) return -1;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int on = 1;
  // SO_REUSEADDR lets a test bind the port again while an earlier listener's connections linger in
  // TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Takes one connection only; the listener stays open and the caller closes it.
bool lab_accept_and_read(int listener, int timeout_ms, std::string* received) {
  received->clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!wait_for(listener, POLLIN, deadline)) return false;
  const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  // The deadline covers both the accept and the reads; the size check runs before each read, so up
  // to 4095 bytes past 64 KiB can be added.
  while (received->size() < 65536 && wait_for(c, POLLIN, deadline)) {
    char buffer[4096];
    const ssize_t n = recv(c, buffer, sizeof buffer, 0);
    if (n > 0) {
      received->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(c);
  // True once a connection was accepted, even if the read timed out or nothing arrived.
  return true;
}
