// A scriptable NAT-PMP gateway for tests: a UDP socket bound to one loopback address, port 5351.
// It answers only what a test tells it to, so silence, malformed and foreign replies can be shown.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

class FakeNatpmpGateway {
 public:
  // Binds address (dotted text, 127.0.0.0/8 only) port 5351; bound() says whether that worked.
  explicit FakeNatpmpGateway(const char* address);
  ~FakeNatpmpGateway();
  FakeNatpmpGateway(const FakeNatpmpGateway&) = delete;
  FakeNatpmpGateway& operator=(const FakeNatpmpGateway&) = delete;

  bool bound() const { return fd_ >= 0; }
  // The bound address, network byte order, as natpmp_init takes it.
  uint32_t address() const { return addr_.sin_addr.s_addr; }

  // Waits at most timeout_ms for one request and stores its sender as the client to answer.
  // True with the request's bytes, false when none came in time.
  bool Receive(std::vector<uint8_t>* bytes, int timeout_ms);
  // Sends bytes to the client of the last request received. True when all were sent.
  bool Reply(const std::vector<uint8_t>& bytes);

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
  sockaddr_in client_{};
};
