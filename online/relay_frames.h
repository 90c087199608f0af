// The relay protocol's requests: the registration frame (control link, data link, media data
// link), the heartbeat frame and the HTTP POST that carries each of them as Base64 text. Sends
// return the code of sock_send_all (0, -1 or SOCK_TIMED_OUT); nothing keeps state.
#pragma once

#include <cstdint>

// Frame types (the frame's type field).
constexpr int RELAY_CONTROL_LINK = 5;
constexpr int RELAY_DATA_LINK = 6;
constexpr int RELAY_HEARTBEAT = 7;
constexpr int RELAY_MEDIA_LINK = 8;

constexpr int kRelayRegistrationFrameSize = 609;
constexpr int kRelayHeartbeatFrameSize = 8;
// Room for one request text (the terminator not counted).
constexpr int kRelayRequestCapacity = 10240;
// Time-out of every send step, in microseconds.
constexpr int32_t kRelaySendTimeoutUs = 30000000;

// The login record every registration frame is built from. Building a frame cuts the texts in
// place at their widths (a zero byte at the width), so the cuts hold for every later frame.
struct LinkRequest {
  char user_id[51];
  char password[17];  // enters only the digest; never sent
  int32_t timestamp;  // seconds since 1970, taken when the control link registers
  char extra1[257];
  char extra2[256];
  char extra3[21];
};

// Where a message goes: the connected socket and the relay server's address text for "Host:".
struct RelayTransport {
  int sock;
  char host[156];
};

// Copies text without its terminator to *cursor and moves the cursor past it.
void relay_put(char** cursor, const char* text);

// MD5 over the user id (cut to 50), 9 zero bytes, the password (cut to 16) and the timestamp
// as ten zero-padded decimal digits. The cuts are made in the given buffers, which must hold at
// least 51 and 17 characters. Result 0.
int relay_login_digest(char* user_id, char* password, int32_t timestamp, unsigned char out[16]);

// The 609-byte registration frame of the given type, built from request (texts cut in place).
void relay_build_registration_frame(unsigned char frame[kRelayRegistrationFrameSize],
                                    LinkRequest* request, int type);

// The whole HTTP request that carries a registration frame (or, with request NULL, a heartbeat
// frame), written to out with a terminator; returns its length. out holds
// kRelayRequestCapacity + 1 characters.
int relay_format_request(char* out, const char* host, LinkRequest* request, int type);

// Builds and sends one registration request (type 5, 6 or 8) on the transport's socket.
int relay_send_link_request(RelayTransport* transport, LinkRequest* request, int type);

// Builds and sends one heartbeat request on the transport's socket.
int relay_send_heartbeat(RelayTransport* transport);
