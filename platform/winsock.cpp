#include "platform/winsock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> g_fail_version{-1};
std::atomic<int> g_fail_code{0};
}  // namespace

int WSAStartup(uint16_t version_requested, WSADATA* data) {
  // The code and the version must both match: after wsa_fail_startup_for_tests(MAKEWORD(2, 2),
  // WSASYSNOTREADY), a request for 2.2 returns that code while a request for 1.1 still succeeds.
  if (g_fail_code.load() != 0 && g_fail_version.load() == version_requested) {
    return g_fail_code.load();
  }
  if (data != nullptr) {
    data->wVersion = version_requested;
    data->wHighVersion = MAKEWORD(2, 2);
  }
  return 0;
}

void wsa_fail_startup_for_tests(uint16_t version, int error_code) {
  g_fail_version = version;
  g_fail_code = error_code;
}

int closesocket(int s) {
  return close(s) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket_fionbio(int s, unsigned long* nonblocking) {
  // The current flags are read first so that only O_NONBLOCK changes and every other flag is kept.
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0) return SOCKET_ERROR;
  flags = (*nonblocking != 0) ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
}

int wsa_error_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
      return WSAEMFILE;
    case EAGAIN:
      return WSAEWOULDBLOCK;  // EWOULDBLOCK is the same number on Linux
    case EINPROGRESS:
      return WSAEWOULDBLOCK;  // Windows reports a pending connect so
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    case EPIPE:
      // A send to a closed peer (EPIPE) is reported as a reset, the same as ECONNRESET.
      return WSAECONNRESET;
    case ENOBUFS:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      // An unmapped number n becomes 10000 + n; ENOENT, for example, becomes 10002.
      return 10000 + error_number;
  }
}

int WSAGetLastError() {
  // errno is per thread, so this reads the calling thread's last failure and must run before
  // another failing call overwrites it.
  return wsa_error_from_errno(errno);
}
