// The relay server's reply to a registration, read by the relay client from its control link
// (a socket pair here): header in pieces, a Content-Length or chunked body, or the "Connection
// established" form, then the status code. Read twice: into the registration's 10240-byte
// buffer, and into a small one that most replies overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "net/sockets.h"
#include "online/relay_reply.h"

namespace {

void read_with_capacity(const uint8_t* data, size_t size, int capacity) {
  const int sock = fuzz_socket_with_input(data, size);
  // Exactly the room the reader is given, cleared as the caller must, so a write past it shows.
  std::unique_ptr<char[]> buffer(new char[capacity + 1]());
  int read_len = 0;
  int status = -12345;
  const int result = relay_read_status(sock, buffer.get(), capacity, &read_len, &status, 1);
  close(sock);
  fuzz_check(read_len >= 0 && read_len <= capacity);
  fuzz_check(buffer[capacity] == '\0');
  if (result != 0) return;
  // Accepted: the header came whole, and the text ends at the count (a chunked body rebuilt
  // over a longer first read leaves nothing of it behind).
  fuzz_check(memmem(buffer.get(), static_cast<size_t>(read_len), "\r\n\r\n", 4) != nullptr);
  for (int i = read_len; i < capacity; ++i) fuzz_check(buffer[i] == '\0');
  if (size >= 4 && memcmp(data, "HTTP", 4) != 0) fuzz_check(status == -12345);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return -1;  // past the reader's 61440-byte working copy
  read_with_capacity(data, size, 10240);
  read_with_capacity(data, size, 200);
  return 0;
}
