/*
 * Builds the relay's binary frames, Base64-encodes them and wraps the text in an HTTP POST that is
 * sent on the transport's socket. A registration frame places the login record's cut texts, its
 * MD5 login digest and its timestamp at fixed offsets, while a heartbeat frame carries only length
 * and type. relay_format_request picks between them by whether a record is given, and both send
 * functions format into a stack buffer and pass it to sock_send_all.
 */
#include "online/relay_frames.h"

#include <cstdio>
#include <cstring>

#include "net/base64.h"
#include "net/format_zero_padded.h"
#include "net/md5.h"
#include "net/sockets.h"

namespace {

constexpr int kUserIdWidth = 50;
constexpr int kPasswordWidth = 16;
// The input capacity is 50 + 9 + 16 + 10 = 85 bytes, plus one.
constexpr int kTimestampDigits = 10;
// User id, the 9 zero bytes, password and timestamp at their widest.
constexpr int kDigestInputCapacity = kUserIdWidth + 9 + kPasswordWidth + kTimestampDigits;

// Frame offsets.
constexpr int kOffsetLength = 0;
constexpr int kOffsetType = 4;
constexpr int kOffsetUserId = 8;
// The 609 bytes are laid out as length 0-3, type 4-7, user id 8-57, digest 58-73, timestamp 74-77,
// then extras of 256, 255 and 20 bytes ending at 609.
constexpr int kOffsetDigest = 58;
constexpr int kOffsetTimestamp = 74;
constexpr int kOffsetExtra1 = 78;
constexpr int kOffsetExtra2 = 334;
constexpr int kOffsetExtra3 = 589;

void cut(char* text, size_t width) {
  // Writes the terminator at the width, so the buffer must hold width + 1 bytes.
  text[width] = '\0';
}

void put_u32_be(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

// A text field: the text, then zero bytes up to the width (no terminator when it fills it).
void put_text(unsigned char* at, const char* text, size_t width) {
  // Relies on the destination already being zeroed, so the bytes after the text stay zero.
  std::memcpy(at, text, strnlen(text, width));
}

int send_text(const RelayTransport* transport, const char* text, int length) {
  return sock_send_all(transport->sock, text, length, nullptr, kRelaySendTimeoutUs);
}

}  // namespace

void relay_put(char** cursor, const char* text) {
  const size_t length = std::strlen(text);
  std::memcpy(*cursor, text, length);
  *cursor += length;
}

int relay_login_digest(char* user_id, char* password, int32_t timestamp, unsigned char out[16]) {
  cut(user_id, kUserIdWidth);
  cut(password, kPasswordWidth);
  // Zero-initialized so the 9 bytes skipped after the user id are zeros; for example, user id "ab"
  // and password "pw" give 2 + 9 + 2 + 10 = 23 bytes hashed.
  unsigned char input[kDigestInputCapacity + 1] = {};
  size_t length = 0;
  const size_t user_length = std::strlen(user_id);
  std::memcpy(input, user_id, user_length);
  length = user_length + 9;  // the zero bytes are already there
  const size_t password_length = std::strlen(password);
  std::memcpy(input + length, password, password_length);
  length += password_length;
  char digits[kTimestampDigits + 1];
  format_zero_padded(digits, sizeof digits, "%10d", timestamp);
  std::memcpy(input + length, digits, kTimestampDigits);
  length += kTimestampDigits;
  md5_digest(out, input, static_cast<uint32_t>(length));
  return 0;
}

void relay_build_registration_frame(unsigned char frame[kRelayRegistrationFrameSize],
                                    LinkRequest* request, int type) {
  // Clearing the frame first supplies the zero padding that put_text leaves behind.
  std::memset(frame, 0, kRelayRegistrationFrameSize);
  put_u32_be(frame + kOffsetType, static_cast<uint32_t>(type));
  cut(request->user_id, kUserIdWidth);
  put_text(frame + kOffsetUserId, request->user_id, kUserIdWidth);
  unsigned char digest[16];
  // The digest covers the password, which itself never enters the frame.
  relay_login_digest(request->user_id, request->password, request->timestamp, digest);
  std::memcpy(frame + kOffsetDigest, digest, sizeof digest);
  put_u32_be(frame + kOffsetTimestamp, static_cast<uint32_t>(request->timestamp));
  cut(request->extra1, 256);
  cut(request->extra2, 255);
  cut(request->extra3, 20);
  put_text(frame + kOffsetExtra1, request->extra1, 256);
  put_text(frame + kOffsetExtra2, request->extra2, 255);
  put_text(frame + kOffsetExtra3, request->extra3, 20);
  put_u32_be(frame + kOffsetLength, kRelayRegistrationFrameSize);
}

int relay_format_request(char* out, const char* host, LinkRequest* request, int type) {
  unsigned char frame[kRelayRegistrationFrameSize];
  int frame_size = kRelayRegistrationFrameSize;
  if (request != nullptr) {
    relay_build_registration_frame(frame, request, type);
  } else {
    put_u32_be(frame, kRelayHeartbeatFrameSize);
    put_u32_be(frame + 4, RELAY_HEARTBEAT);
    frame_size = kRelayHeartbeatFrameSize;
  }
  char b64_buff[2048] = {};
  // A 609-byte frame gives 4 × 203 = 812 Base64 characters and a heartbeat gives 12, both well
  // inside b64_buff.
  const int b64_length = base64_encode(b64_buff, frame, static_cast<unsigned int>(frame_size));

  std::memset(out, 0, kRelayRequestCapacity + 1);
  // The host text is at most 155 characters (the transport's field), so everything fits.
  int head = std::snprintf(out, kRelayRequestCapacity + 1,
                           "POST /ovr-reverse-client HTTP/1.1\r\nHost:%.155s\r\n", host);
  char* total_buff_tail = out + head;
  // Only registrations ask to keep the connection open; a heartbeat request omits this header.
  if (request != nullptr) relay_put(&total_buff_tail, "Connection: keep-alive\r\n");
  relay_put(&total_buff_tail, "Content-Length:");
  char length_text[16];
  std::snprintf(length_text, sizeof length_text, "%d", b64_length);
  relay_put(&total_buff_tail, length_text);
  relay_put(&total_buff_tail, "\r\n\r\n");
  relay_put(&total_buff_tail, b64_buff);
  // The length is the distance the cursor covered; out was zeroed beforehand, so the text stays
  // terminated.
  return static_cast<int>(total_buff_tail - out);
}

int relay_send_link_request(RelayTransport* transport, LinkRequest* request, int type) {
  char total_buff[kRelayRequestCapacity + 1];
  const int length = relay_format_request(total_buff, transport->host, request, type);
  return send_text(transport, total_buff, length);
}

int relay_send_heartbeat(RelayTransport* transport) {
  char total_buff[kRelayRequestCapacity + 1];
  const int length = relay_format_request(total_buff, transport->host, nullptr, RELAY_HEARTBEAT);
  return send_text(transport, total_buff, length);
}
