// The NAT-PMP client's reply decoder, fed the way a gateway feeds it: each input is one UDP
// datagram sent over loopback to the client's socket while a request is pending. The decoded
// result is compared with the protocol's rules (RFC 6886 replies, the client's result codes).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/winsock.h"
#include "router/natpmp.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void fail(const char* what) {
  perror(what);
  abort();
}

struct Loopback {
  int gateway;  // sends the replies
  int client;   // the NAT-PMP state's socket
};

int bound_udp_socket(sockaddr_in* address) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) fail("socket");
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = 0;
  if (bind(sock, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0) fail("bind");
  socklen_t length = sizeof *address;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(address), &length) != 0) fail("getsockname");
  return sock;
}

const Loopback& loopback() {
  static const Loopback pair = [] {
    sockaddr_in gateway_address{}, client_address{};
    Loopback made{bound_udp_socket(&gateway_address), bound_udp_socket(&client_address)};
    if (connect(made.gateway, reinterpret_cast<sockaddr*>(&client_address),
                sizeof client_address) != 0 ||
        connect(made.client, reinterpret_cast<sockaddr*>(&gateway_address),
                sizeof gateway_address) != 0) {
      fail("connect");
    }
    unsigned long non_blocking = 1;
    if (ioctlsocket_fionbio(made.client, &non_blocking) != 0) fail("non-blocking");
    return made;
  }();
  return pair;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// What the client must answer for a datagram (at most 16 bytes of it are read).
int expected_result(const uint8_t* data, size_t size) {
  if (size > 16) size = 16;
  if (size < 8) return NATPMP_RECEIVE_FAILED;
  if (data[0] != 0) return NATPMP_UNSUPPORTED_VERSION;
  if (data[1] < 128 || data[1] > 130) return NATPMP_UNSUPPORTED_OPCODE;
  if (size < (data[1] == 128 ? 12u : 16u)) return NATPMP_RECEIVE_FAILED;
  switch (be16(data + 2)) {
    case 0:
      return 0;
    case 1:
      return NATPMP_UNSUPPORTED_VERSION;
    case 2:
      return NATPMP_NOT_AUTHORISED;
    case 3:
      return NATPMP_NETWORK_FAILURE;
    case 4:
      return NATPMP_OUT_OF_RESOURCES;
    case 5:
      return NATPMP_UNSUPPORTED_OPCODE;
    default:
      return NATPMP_UNDEFINED_ERROR;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return -1;  // one datagram; the client reads 16 bytes of it
  const Loopback& sockets = loopback();

  NatpmpState state{};
  state.sock = sockets.client;
  state.gateway_addr.s_addr = htonl(INADDR_LOOPBACK);
  state.request_pending = 1;
  state.request_len = 2;
  state.attempt = 1;
  state.retry_deadline = {0x7fffffff, 0};  // never resend: only the fuzzed reply is read

  check(send(sockets.gateway, data, size, 0) == static_cast<ssize_t>(size));
  NatpmpResponse response;
  memset(&response, 0xa5, sizeof response);
  const int result = natpmp_read_response_or_retry(&state, &response);

  check(result == expected_result(data, size));
  check(state.request_pending == (result == 0 ? 0 : 1));
  if (size >= 8) {
    check(response.result_code == be16(data + 2));
    check(response.epoch == be32(data + 4));
  }
  if (result == 0) {
    check(response.type == (data[1] & 127));
    if (data[1] == 128) {
      check(memcmp(&response.public_address.s_addr, data + 8, 4) == 0);
    } else {
      check(response.private_port == be16(data + 8));
      check(response.mapped_public_port == be16(data + 10));
      check(response.lifetime == be32(data + 12));
    }
  }
  // Nothing may stay queued for the next input.
  uint8_t leftover[1];
  check(recv(sockets.client, leftover, sizeof leftover, MSG_DONTWAIT) < 0);
  return 0;
}
