// POSIX stand-in for the parts of Windows Sockets the program relies on: start-up, closing,
// the non-blocking switch and the last socket error as the Windows code. The common calls
// (socket, connect, send, recv, select) are the POSIX ones, used as they are.
#pragma once

#include <cstdint>

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;

// The socket value that stands for "no socket".
constexpr int INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

struct WSADATA {
  uint16_t wVersion;      // version granted
  uint16_t wHighVersion;  // highest version the layer supports
};

constexpr uint16_t MAKEWORD(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(low | (high << 8));
}

// Starts the socket layer for the version asked (low byte major, high byte minor).
// Nothing needs starting on POSIX: 0 with the version granted, unless a test made it fail.
int WSAStartup(uint16_t version_requested, WSADATA* data);

// Closes a socket: 0, or SOCKET_ERROR with the last error set.
int closesocket(int s);

// The FIONBIO switch of ioctlsocket: *nonblocking != 0 makes the socket non-blocking.
// 0, or SOCKET_ERROR with the last error set.
int ioctlsocket_fionbio(int s, unsigned long* nonblocking);

// The calling thread's last socket error as the Windows code (10004 interrupted, 10035 would
// block, 10061 refused, ...), taken from the runtime error number of the last failed call.
// An error without a Windows counterpart is returned as 10000 + the runtime error number.
int WSAGetLastError();

// Maps one runtime error number to the Windows socket code (0 for 0).
int wsa_error_from_errno(int error_number);

// Test hook: makes WSAStartup for this exact version fail with the given code (0 ends the
// failure). Lets the start-up failure paths of the program run on a platform where start-up
// cannot fail.
void wsa_fail_startup_for_tests(uint16_t version, int error_code);
