#include "net/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "platform/winsock.h"

namespace {

constexpr int kWritable = 0;

bool would_block() {
  return errno == EAGAIN || WSAGetLastError() == WSAEWOULDBLOCK;
}

// Repeats a send or receive call for as long as a signal interrupts it.
template <typename Call>
ssize_t call_uninterrupted(Call call) {
  ssize_t done;
  do {
    done = call();
  } while (done < 0 && WSAGetLastError() == WSAEINTR);
  return done;
}

// One send or receive with at most one readiness wait in the given direction.
template <typename Call>
int transfer_once(int s, int* count, int32_t timeout_us, int direction, bool zero_means_closed,
                  Call call) {
  // A negative amount would reach the system as a huge length, far past the caller's buffer.
  if (*count < 0) {
    *count = 0;
    return -1;
  }
  ssize_t done = call_uninterrupted(call);
  if (done < 0 && would_block() && timeout_us != 0) {
    int waited = sock_wait(s, direction, timeout_us);
    if (waited != 0) {
      *count = 0;
      return waited;
    }
    done = call_uninterrupted(call);
  }
  if (done < 0 || (zero_means_closed && done == 0)) {
    *count = 0;
    return -1;
  }
  *count = static_cast<int>(done);
  return 0;
}

// One-step transfers until count bytes are done or a step fails; the code of the last step. A
// failed step reports 0 done, so the total is what went through before the failure. A negative
// count is refused; nothing to transfer is done at once (a zero-length receive would read as a
// closed peer).
template <typename Byte, typename Step>
int transfer_all(Byte* next, int count, int* total, Step step) {
  int remaining = count;
  int done_total = 0;
  int code = count < 0 ? -1 : 0;
  while (code == 0 && remaining > 0) {
    int done = remaining;
    code = step(next, &done);
    next += done;
    remaining -= done;
    done_total += done;
  }
  if (total != nullptr) *total = done_total;
  return code;
}

}  // namespace

int sock_create(int* out, int family, int type) {
  *out = socket(family, type, 0);
  return *out == INVALID_SOCKET ? -1 : 0;
}

int sock_create_tcp(int* out) {
  return sock_create(out, AF_INET, SOCK_STREAM);
}

int sock_close(int s) {
  return closesocket(s) == SOCKET_ERROR ? -1 : 0;
}

int sock_set_blocking(int s, int blocking) {
  unsigned long nonblocking = blocking ? 0 : 1;
  return ioctlsocket_fionbio(s, &nonblocking) == SOCKET_ERROR ? -1 : 0;
}

int sock_connect(int s, const char* address, uint16_t port) {
  if (address == nullptr) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = inet_addr(address);
  // Not a dotted address (a host name, say): inet_addr gives the broadcast address, which a
  // TCP connect can never reach, so fail here without handing it to the system.
  if (peer.sin_addr.s_addr == INADDR_NONE) return -1;
  return connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : -1;
}

int sock_wait(int s, int direction, int32_t timeout_us) {
  // select's descriptor sets hold only sockets below FD_SETSIZE; anything else would be
  // written outside the set.
  if (s < 0 || s >= FD_SETSIZE) return -1;
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{};
    timeval* limit_ptr = nullptr;
    if (timeout_us >= 0) {
      limit.tv_sec = timeout_us / 1000000;
      limit.tv_usec = timeout_us % 1000000;
      limit_ptr = &limit;
    }
    const bool writable = direction == kWritable;
    int ready =
        select(s + 1, writable ? nullptr : &set, writable ? &set : nullptr, nullptr, limit_ptr);
    if (ready < 0 && WSAGetLastError() == WSAEINTR) continue;  // the full time-out again
    if (ready == 0) return SOCK_TIMED_OUT;
    return ready < 0 ? -1 : 0;
  }
}

int sock_send(int s, const void* data, int* count, int32_t timeout_us) {
  const size_t amount = *count > 0 ? static_cast<size_t>(*count) : 0;
  // MSG_NOSIGNAL: a peer that has gone must give an error, not end the process with SIGPIPE.
  return transfer_once(s, count, timeout_us, kWritable, false,
                       [&] { return send(s, data, amount, MSG_NOSIGNAL); });
}

int sock_recv(int s, void* buffer, int* count, int32_t timeout_us) {
  const size_t amount = *count > 0 ? static_cast<size_t>(*count) : 0;
  return transfer_once(s, count, timeout_us, !kWritable, true,
                       [&] { return recv(s, buffer, amount, 0); });
}

int sock_send_all(int s, const void* data, int count, int* total, int32_t timeout_us) {
  return transfer_all(
      static_cast<const char*>(data), count, total,
      [&](const char* next, int* done) { return sock_send(s, next, done, timeout_us); });
}

int sock_recv_all(int s, void* buffer, int count, int* total, int32_t timeout_us) {
  return transfer_all(static_cast<char*>(buffer), count, total,
                      [&](char* next, int* done) { return sock_recv(s, next, done, timeout_us); });
}

int sock_read_line(int s, char* buffer, int capacity, int* stored, int32_t timeout_us) {
  *stored = 0;
  if (capacity <= 0) return -1;  // no room for even one byte
  for (;;) {
    int got = 1;
    int code = sock_recv(s, buffer + *stored, &got, timeout_us);
    if (code != 0) return code;
    const char byte = buffer[*stored];
    ++*stored;
    if (byte == '\n') return 0;
    if (*stored >= capacity) return -1;
  }
}
