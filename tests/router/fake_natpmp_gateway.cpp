/*
 * Implements the scripted NAT-PMP gateway. The constructor binds one UDP socket to a 127.x
 * address, Receive waits with poll and records each request's sender in client_, and Reply sends
 * to that recorded sender, so a Reply only reaches anyone after a Receive has succeeded. Any setup
 * failure leaves fd_ at -1, and every later call then returns false.
 */
#include "tests/router/fake_natpmp_gateway.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "router/natpmp.h"

FakeNatpmpGateway::FakeNatpmpGateway(const char* address) {
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(NATPMP_PORT);
  if (inet_pton(AF_INET, address, &addr_.sin_addr) != 1) return;
  if ((ntohl(addr_.sin_addr.s_addr) >> 24) != 127) return;  // never outside loopback
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

FakeNatpmpGateway::~FakeNatpmpGateway() {
  if (fd_ >= 0) close(fd_);
}

bool FakeNatpmpGateway::Receive(std::vector<uint8_t>* bytes, int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  uint8_t buf[64];
  socklen_t len = sizeof client_;
  const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client_), &len);
  if (n < 0) return false;
  bytes->assign(buf, buf + n);
  return true;
}

bool FakeNatpmpGateway::Reply(const std::vector<uint8_t>& bytes) {
  // client_ keeps the zeroed sin_family from its initialiser until a Receive fills it, so a Reply
  // before any request sends nothing.
  if (fd_ < 0 || client_.sin_family != AF_INET) return false;
  const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
  return n == static_cast<ssize_t>(bytes.size());
}
