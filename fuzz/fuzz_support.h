// Helpers the fuzz targets share: a check that stops the run, and a socket pair that hands a
// reader the input as a peer would send it before closing its side.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken property is reported like a crash, with the input that broke it.
inline void fuzz_check(bool condition) {
  if (!condition) __builtin_trap();
}

[[noreturn]] inline void fuzz_fail(const char* what) {
  perror(what);
  abort();
}

// Returns the reading end of a stream socket pair whose other end has sent data and then shut its
// sending side, so a reader gets every byte and then the peer's close, never a wait. The caller
// closes the returned socket. The send room covers the largest input a target accepts (256 KiB).
inline int fuzz_socket_with_input(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) fuzz_fail("socketpair");
  const int room = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) fuzz_fail("send to the socket pair");
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  close(pair[1]);
  return pair[0];
}
