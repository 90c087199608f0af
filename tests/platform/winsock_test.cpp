/*
 * Checks the POSIX layer behind the Winsock names. It verifies that errno maps to the WSA codes
 * callers compare against and that the non-blocking switch changes how an empty receive ends. It
 * also checks that a second close reports WSAEBADF and that WSAStartup reports 2.2 unless a test
 * makes one version fail.
 */
#include "platform/winsock.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(Winsock, LastErrorUsesTheWindowsCodesTheCallersCompareWith) {
  const struct {
    int error_number;
    int code;
  } cases[] = {{EINTR, WSAEINTR},
               {EAGAIN, WSAEWOULDBLOCK},
               {ECONNREFUSED, WSAECONNREFUSED},
               {0, 0},
               {ECONNRESET, WSAECONNRESET}};
  for (const auto& c : cases) {
    // errno is set directly before each call, so the code is read from errno at that moment; the
    // zero case shows no error stays zero.
    errno = c.error_number;
    EXPECT_EQ(WSAGetLastError(), c.code) << "errno " << c.error_number;
  }
}

TEST(Winsock, NonBlockingSwitchMakesAnEmptyReceiveFailAsWouldBlock) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket_fionbio(pair[0], &on), 0);
  char byte;
  // Nothing has been sent yet, so with the switch on the receive fails at once instead of
  // blocking.
  EXPECT_EQ(recv(pair[0], &byte, 1, 0), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  unsigned long off = 0;
  ASSERT_EQ(ioctlsocket_fionbio(pair[0], &off), 0);
  ASSERT_EQ(send(pair[1], "x", 1, 0), 1);
  EXPECT_EQ(recv(pair[0], &byte, 1, 0), 1);
  EXPECT_EQ(closesocket(pair[0]), 0);
  // The descriptor was closed just above, so this second close must fail.
  EXPECT_EQ(closesocket(pair[0]), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEBADF);
  closesocket(pair[1]);
}

TEST(Winsock, StartupSucceedsUnlessATestMakesThatVersionFail) {
  WSADATA data{};
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  // Only the named version fails while 2.2 keeps succeeding, and a code of 0 lifts the failure
  // again.
  wsa_fail_startup_for_tests(MAKEWORD(1, 1), WSASYSNOTREADY);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSASYSNOTREADY);
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  wsa_fail_startup_for_tests(MAKEWORD(1, 1), 0);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
}
