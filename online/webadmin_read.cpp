/*
 * Reads one web administration request: it rejects a capacity below 1, switches the socket to
 * non-blocking and leaves the whole read to the shared HTTP message reader.
 */
#include "online/webadmin_read.h"

#include "net/sockets.h"
#include "online/http_message_reader.h"

namespace {
constexpr int kPieceSize = 255;
}  // namespace

int webadmin_read_request(int sock, char* buffer, int capacity, int* received,
                          int timeout_seconds) {
  if (capacity < 1) return -1;
  sock_set_blocking(sock, 0);
  const HttpReadShape shape{kPieceSize, capacity, capacity, capacity, false};
  HttpBodyKind kind = HTTP_BODY_NONE;
  return http_read_message(sock, buffer, received, shape, http_timeout_us(timeout_seconds), &kind);
}
