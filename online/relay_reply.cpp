/*
 * Reads the relay's reply through http_read_message with 59-byte header pieces and tracing on. A
 * body-less reply must hold the established-connection text, and relay_read_status then takes the
 * status code from the first line.
 */
#include "online/relay_reply.h"

#include <cstring>

#include "net/trace.h"
#include "online/http_message_reader.h"
#include "online/http_numbers.h"

namespace {

constexpr int kPieceSize = 59;
// The working copy of the reply text (chunked replies are read through it).
constexpr int kTotalCapacity = 61440;
constexpr int kStatusChars = 9;

// memmem bounds the search by length, so the reply need not be terminated for it.
const char* find(const char* text, int length, const char* needle) {
  return static_cast<const char*>(
      memmem(text, static_cast<size_t>(length), needle, std::strlen(needle)));
}

}  // namespace

int relay_read_response(int sock, char* buff, int capacity, int* read_len, int seconds) {
  log_trace("start start.\n");
  if (capacity < 1) return -1;
  const HttpReadShape shape{kPieceSize, capacity, capacity - 1, kTotalCapacity, true};
  HttpBodyKind kind = HTTP_BODY_NONE;
  const int code = http_read_message(sock, buff, read_len, shape, http_timeout_us(seconds), &kind);
  // A failure, or a reply with an announced body, returns here; only a body-less reply is
  // searched.
  if (code != 0 || kind != HTTP_BODY_NONE) return code;
  return find(buff, *read_len, "Connection established") != nullptr ? 0 : -1;
}

int relay_read_status(int sock, char* buff, int capacity, int* read_len, int* status, int seconds) {
  if (relay_read_response(sock, buff, capacity, read_len, seconds) != 0) return -1;
  const int length = *read_len;
  const char* first_blank = find(buff, length, " ");
  if (find(buff, length, "\r\n") == nullptr || first_blank == nullptr) return -1;
  const char* after = first_blank + 1;
  // For "HTTP/1.1 200 OK", after points at "200 OK" and the second blank lies three characters on,
  // so at most 3 digits are read, giving 200.
  const char* second_blank = find(after, static_cast<int>(buff + length - after), " ");
  if (second_blank == nullptr) return -1;
  if (length >= 4 && std::memcmp(buff, "HTTP", 4) == 0) {
    *status = static_cast<int>(
        http_read_decimal(after, static_cast<int>(second_blank - after), kStatusChars));
  }
  return 0;
}
