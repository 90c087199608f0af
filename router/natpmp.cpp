/*
 * Implements a NAT-PMP client over a state record the caller owns. natpmp_init opens a UDP socket
 * and connects it to the gateway. A send call stores its request bytes in the state, marks them
 * pending and sets a retry deadline 250 ms ahead. natpmp_read_response_or_retry then polls: it
 * either decodes a reply into the response record or, after the deadline, resends the stored bytes
 * unchanged, up to three sends in all.
 */
#include "router/natpmp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/ip_helper.h"
#include "platform/winsock.h"

NatpmpState g_natpmp_state;
NatpmpResponse g_natpmp_response;

namespace {

// Only the first wait lasts this long: after the second send the deadline is already past, so
// later sends follow at once.
constexpr int32_t kRetryDelayMicroseconds = 250000;
constexpr int32_t kMaxAttempts = 3;
// Holds the longest reply, a mapping reply of 16 bytes.
constexpr size_t kReplyBufferSize = 16;
constexpr size_t kReplyHeaderSize = 8;  // version, opcode, result code, epoch
constexpr size_t kPublicAddressReplySize = 12;
constexpr size_t kMappingReplySize = 16;
// A reply's opcode is the request's plus 128: 128 public address, 129 UDP mapping, 130 TCP
// mapping.
constexpr uint8_t kOpcodePublicAddressReply = 128;
constexpr uint8_t kOpcodeLastReply = 130;

// After the second send the deadline is pinned to 1970-01-01 00:00:10, long past, so the third
// send goes out at the next read that finds nothing.
constexpr Timeval32 kPastDeadline = {10, 0};

// Big-endian: bytes 0x13 0x8F give 0x138F, 5007.
uint16_t read_be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void write_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void write_be32(uint8_t* p, uint32_t v) {
  write_be16(p, static_cast<uint16_t>(v >> 16));
  write_be16(p + 2, static_cast<uint16_t>(v));
}

int natpmp_get_default_gateway(in_addr* addr) {
  if (addr == nullptr) return -1;
  uint32_t next_hop = 0;  // the route row's next hop
  if (GetBestRoute(inet_addr("0.0.0.0"), 0, &next_hop) != NO_ERROR) return -1;
  addr->s_addr = next_hop;
  return 0;
}

// The socket is connected, so no address is given. The byte count is returned so callers can
// compare it with 2 or 12.
int natpmp_send_pending_request(NatpmpState* state) {
  const ssize_t sent =
      send(state->sock, state->request_bytes, static_cast<size_t>(state->request_len), 0);
  if (sent < 0) return NATPMP_SEND_FAILED;
  return static_cast<int>(sent);
}

int natpmp_send_request(NatpmpState* state) {
  // Set before sending, so a failed send still leaves the request pending and due for a resend.
  // attempt restarts at 1, so a request that replaces a pending one gets its own three sends.
  state->request_pending = 1;
  state->attempt = 1;
  const int result = natpmp_send_pending_request(state);
  Timeval32 now{};
  get_time_of_day(&now, nullptr);
  state->retry_deadline = timeval_add_microseconds(now, kRetryDelayMicroseconds);
  return result;
}

int natpmp_read_response(NatpmpState* state, NatpmpResponse* response) {
  uint8_t buf[kReplyBufferSize];
  sockaddr_in addr{};
  socklen_t addrlen = sizeof addr;  // 16
  const ssize_t received =
      recvfrom(state->sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&addr), &addrlen);
  if (received < 0) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return NATPMP_TRY_AGAIN;
    // The gateway's host answered the request with "port unreachable".
    if (error == WSAECONNREFUSED) return NATPMP_NOT_SPOKEN;
    return NATPMP_RECEIVE_FAILED;
  }
  // Returned without clearing the pending flag, so a later read can still take the gateway's
  // reply.
  if (addr.sin_addr.s_addr != state->gateway_addr.s_addr) return NATPMP_WRONG_SENDER;

  // Nothing is decoded beyond the bytes that arrived: a reply too short for the fields of its
  // opcode counts as a failed receive.
  const size_t length = static_cast<size_t>(received);
  if (length < kReplyHeaderSize) return NATPMP_RECEIVE_FAILED;
  // Stored before the version and opcode checks, so a rejected reply still leaves these fields in
  // *response.
  response->result_code = read_be16(buf + 2);
  response->epoch = read_be32(buf + 4);
  if (buf[0] != 0) return NATPMP_UNSUPPORTED_VERSION;
  const uint8_t opcode = buf[1];
  if (opcode < kOpcodePublicAddressReply || opcode > kOpcodeLastReply) {
    return NATPMP_UNSUPPORTED_OPCODE;
  }
  // Opcodes 129 and 130 both carry ports and a lifetime and need all 16 bytes.
  const size_t needed =
      opcode == kOpcodePublicAddressReply ? kPublicAddressReplySize : kMappingReplySize;
  if (length < needed) return NATPMP_RECEIVE_FAILED;
  switch (response->result_code) {
    case 0:
      break;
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
  // For example, 130 & 127 gives 2, a TCP mapping.
  response->type = opcode & 127;
  if (opcode == kOpcodePublicAddressReply) {
    std::memcpy(&response->public_address.s_addr, buf + 8, 4);  // kept in network byte order
  } else {
    response->private_port = read_be16(buf + 8);
    response->mapped_public_port = read_be16(buf + 10);
    response->lifetime = read_be32(buf + 12);
  }
  return 0;
}

}  // namespace

int natpmp_init(NatpmpState* state, int32_t use_gateway, uint32_t gateway) {
  if (state == nullptr) return NATPMP_BAD_ARGUMENT;
  // Zeroing clears request_pending, so the read and timeout calls return NATPMP_NOT_PENDING until
  // a request is sent.
  std::memset(state, 0, sizeof *state);
  state->sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (state->sock == INVALID_SOCKET) return NATPMP_SOCKET_FAILED;

  int result = 0;
  // A value of 1 turns non-blocking mode on, so an empty receive returns WSAEWOULDBLOCK instead of
  // waiting.
  unsigned long ioctlArg = 1;
  if (ioctlsocket_fionbio(state->sock, &ioctlArg) != 0) {
    result = NATPMP_NONBLOCKING_FAILED;
  } else if (use_gateway != 0) {
    state->gateway_addr.s_addr = gateway;
  } else if (natpmp_get_default_gateway(&state->gateway_addr) != 0) {
    result = NATPMP_NO_GATEWAY;
  }
  if (result == 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(NATPMP_PORT);
    addr.sin_addr = state->gateway_addr;
    // Connecting fixes the destination for send. It also lets an ICMP port-unreachable reply
    // surface as WSAECONNREFUSED on the next receive.
    if (connect(state->sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      result = NATPMP_CONNECT_FAILED;
    }
  }
  if (result != 0) {
    // Leave no stale number behind: an owner that closes the state's socket after a failed
    // set-up must not close a descriptor that has since been reused.
    closesocket(state->sock);
    state->sock = INVALID_SOCKET;
  }
  return result;
}

int natpmp_send_public_address_request(NatpmpState* state) {
  if (state == nullptr) return NATPMP_BAD_ARGUMENT;
  state->request_bytes[0] = 0;  // version
  state->request_bytes[1] = 0;  // opcode: public address
  state->request_len = 2;
  return natpmp_send_request(state);
}

int natpmp_send_new_port_mapping_request(NatpmpState* state, int protocol, uint16_t private_port,
                                         uint16_t public_port, uint32_t lifetime) {
  if (state == nullptr) return NATPMP_BAD_ARGUMENT;
  // Checked before any byte is written, so a rejected call leaves the stored request as it was.
  if (protocol != NATPMP_PROTOCOL_UDP && protocol != NATPMP_PROTOCOL_TCP) {
    return NATPMP_BAD_ARGUMENT;
  }
  uint8_t* bytes = state->request_bytes;
  bytes[0] = 0;  // version
  bytes[1] = static_cast<uint8_t>(protocol);
  write_be16(bytes + 2, 0);  // reserved
  write_be16(bytes + 4, private_port);
  write_be16(bytes + 6, public_port);
  write_be32(bytes + 8, lifetime);
  // The 12 bytes are version, opcode, a reserved field, private port, public port and lifetime.
  state->request_len = 12;
  return natpmp_send_request(state);
}

int natpmp_get_request_timeout(NatpmpState* state, Timeval32* timeout) {
  if (state == nullptr || timeout == nullptr) return NATPMP_BAD_ARGUMENT;
  if (!state->request_pending) return NATPMP_NOT_PENDING;
  Timeval32 now{};
  if (get_time_of_day(&now, nullptr) < 0) return NATPMP_CLOCK_FAILED;
  *timeout = timeval_subtract(state->retry_deadline, now);
  return 0;
}

int natpmp_read_response_or_retry(NatpmpState* state, NatpmpResponse* response) {
  if (state == nullptr || response == nullptr) return NATPMP_BAD_ARGUMENT;
  if (!state->request_pending) return NATPMP_NOT_PENDING;
  const int result = natpmp_read_response(state, response);
  // natpmp_read_response returns either 0 or a negative code, so only a fully decoded reply clears
  // the pending flag.
  if (result >= 0) {
    state->request_pending = 0;
    return result;
  }
  if (result != NATPMP_TRY_AGAIN) return result;  // the request stays pending

  Timeval32 now{};
  get_time_of_day(&now, nullptr);
  // Before the deadline the call just reports that it is still waiting.
  if (timeval_before(now, state->retry_deadline)) return NATPMP_TRY_AGAIN;
  // Trace: the first resend runs with attempt 1 and the second with attempt 2, which sets attempt
  // to 3. The next empty read then ends here.
  if (state->attempt >= kMaxAttempts) return NATPMP_NOT_SPOKEN;
  state->retry_deadline = kPastDeadline;
  state->attempt += 1;
  const int sent = natpmp_send_pending_request(state);
  if (sent < 0) return sent;
  return NATPMP_TRY_AGAIN;
}
