// NAT-PMP client towards one gateway (UDP port 5351): plain calls over a state record that the
// caller owns. The send calls return the bytes sent, the others 0; failures are the negative codes
// below, and NATPMP_TRY_AGAIN (-100) means no reply yet. The module never closes the state's
// socket: its owner does when it gives the state up. One thread at a time per state.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "router/time_of_day.h"

constexpr uint16_t NATPMP_PORT = 5351;
constexpr int NATPMP_PROTOCOL_UDP = 1;
constexpr int NATPMP_PROTOCOL_TCP = 2;

constexpr int NATPMP_BAD_ARGUMENT = -1;          // missing pointer, or protocol not 1 or 2
constexpr int NATPMP_SOCKET_FAILED = -2;         // creating the socket failed
constexpr int NATPMP_NO_GATEWAY = -3;            // no default gateway
constexpr int NATPMP_RECEIVE_FAILED = -5;        // the receive failed, or the reply was too short
constexpr int NATPMP_NOT_PENDING = -6;           // no request is pending
constexpr int NATPMP_NOT_SPOKEN = -7;            // refused, or three sends without a reply
constexpr int NATPMP_CONNECT_FAILED = -8;        // connecting to the gateway failed
constexpr int NATPMP_WRONG_SENDER = -9;          // the reply came from another address
constexpr int NATPMP_SEND_FAILED = -10;          // the send failed
constexpr int NATPMP_NONBLOCKING_FAILED = -11;   // making the socket non-blocking failed
constexpr int NATPMP_CLOCK_FAILED = -12;         // reading the clock failed
constexpr int NATPMP_UNSUPPORTED_VERSION = -14;  // version byte not 0, or result code 1
constexpr int NATPMP_UNSUPPORTED_OPCODE = -15;   // opcode outside 128 to 130, or result code 5
constexpr int NATPMP_UNDEFINED_ERROR = -49;      // result code 6 or above
constexpr int NATPMP_NOT_AUTHORISED = -51;       // result code 2
constexpr int NATPMP_NETWORK_FAILURE = -52;      // result code 3
constexpr int NATPMP_OUT_OF_RESOURCES = -53;     // result code 4
constexpr int NATPMP_TRY_AGAIN = -100;           // no reply has arrived yet

struct NatpmpState {
  int sock;                   // UDP, non-blocking, connected to gateway_addr port 5351
  in_addr gateway_addr;       // network byte order
  int32_t request_pending;    // 1 from a request's sending until its reply has been read
  uint8_t request_bytes[12];  // the last request as sent
  int32_t request_len;        // 2 or 12
  int32_t attempt;            // sends of the pending request, 1 to 3
  Timeval32 retry_deadline;   // from then on a missing reply leads to a resend
};

struct NatpmpResponse {
  uint16_t type;  // opcode less 128: 0 public address, 1 UDP mapping, 2 TCP mapping
  uint16_t result_code;
  uint32_t epoch;  // seconds since the gateway's mapping table started
  union {
    in_addr public_address;  // type 0, network byte order
    struct {
      uint16_t private_port;        // types 1 and 2: the internal port
      uint16_t mapped_public_port;  // the external port the gateway granted
      uint32_t lifetime;            // the granted lifetime in seconds
    };
  };
};

// The discovery probe's state and reply record.
extern NatpmpState g_natpmp_state;
extern NatpmpResponse g_natpmp_response;

// Zeroes *state, opens a non-blocking UDP socket and connects it to port 5351 of gateway (network
// byte order) when use_gateway is non-zero, else of the default gateway. 0, -1, -2, -11, -3 or -8;
// on a failure the socket is already closed and state->sock is INVALID_SOCKET.
int natpmp_init(NatpmpState* state, int32_t use_gateway, uint32_t gateway);

// Starts a public-address request, replacing any pending one: 2, -1 or -10.
int natpmp_send_public_address_request(NatpmpState* state);

// Starts a mapping request for protocol 1 (UDP) or 2 (TCP), replacing any pending one; lifetime
// 0 deletes the mapping. 12, -1 (the state untouched) or -10.
int natpmp_send_new_port_mapping_request(NatpmpState* state, int protocol, uint16_t private_port,
                                         uint16_t public_port, uint32_t lifetime);

// Writes the time left until the retry deadline (negative once it has passed). 0, -1, -6 or -12.
int natpmp_get_request_timeout(NatpmpState* state, Timeval32* timeout);

// Reads one reply into *response, or resends the pending request once its deadline has passed.
// 0, -100 (nothing yet; also after a resend), or a negative code above. At most three sends:
// then -7, with the request still pending.
int natpmp_read_response_or_retry(NatpmpState* state, NatpmpResponse* response);
