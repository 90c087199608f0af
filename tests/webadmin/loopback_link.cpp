/*
 * Gives a handler test both ends of one real TCP connection over loopback, so code that writes to
 * a socket descriptor can be checked byte for byte. The constructor makes the pair once. serve()
 * or reply() then closes the program end, and read_until_closed() collects everything up to that
 * close, which is the only sign that the reply is complete.
 */
#include "tests/webadmin/loopback_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

LoopbackLink::LoopbackLink() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so bind picks a free port and getsockname below reads it back into address
  // for the connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
    if (listener >= 0) close(listener);
    return;
  }
  browser = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // connect returns before accept4 runs because the kernel completes the handshake into the listen
  // backlog of one.
  if (connect(browser, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ADD_FAILURE() << "loopback connect: " << std::strerror(errno);
  }
  program = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
}

LoopbackLink::~LoopbackLink() {
  if (program >= 0) close(program);
  if (browser >= 0) close(browser);
}

std::string LoopbackLink::reply() {
  if (program >= 0) {
    close(program);
    program = -1;
  }
  return read_until_closed();
}

int LoopbackLink::take_program() {
  const int sock = program;
  program = -1;
  return sock;
}

std::string LoopbackLink::read_until_closed() {
  std::string received;
  char chunk[8192];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{browser, POLLIN, 0};
    // Short polls keep rechecking the 60 s deadline; a timeout or an interrupted poll just loops
    // again.
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = recv(browser, chunk, sizeof chunk, 0);
    // Zero means the program end was closed; an error also ends the read, with what arrived so
    // far.
    if (n <= 0) return received;
    received.append(chunk, static_cast<size_t>(n));
  }
  ADD_FAILURE() << "the program's end was not closed within 60 s";
  return received;
}

std::string LoopbackLink::serve(const std::function<void(int sock)>& handler) {
  const int sock = take_program();
  // handler is captured by reference, which holds because join runs before serve returns.
  std::thread server([&handler, sock] {
    handler(sock);
    close(sock);
  });
  std::string received = read_until_closed();
  server.join();
  return received;
}
