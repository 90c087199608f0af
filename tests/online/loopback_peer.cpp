#include "tests/online/loopback_peer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Waits up to wait_ms for the first byte, then at most 100 ms for each later piece. It ends on a
// quiet gap, end of stream or error, never at a fixed size.
std::string drain(int fd, int wait_ms) {
  std::string out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, out.empty() ? wait_ms : 100) <= 0) break;
    char chunk[65536];
    const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  return out;
}

// Bytes queued on fd: received and unread (SIOCINQ) or sent and not yet acknowledged (SIOCOUTQ).
int queued(int fd, unsigned long which) {
  int bytes = 0;
  return ioctl(fd, which, &bytes) == 0 ? bytes : -1;
}

}  // namespace

LoopbackPair::LoopbackPair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the kernel for any free port. getsockname then writes the chosen port
  // back so connect can reach it.
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    return;
  }
  ours = socket(AF_INET, SOCK_STREAM, 0);
  if (ours >= 0 && connect(ours, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    // The single pending connection completes in the backlog before accept runs, so one thread can
    // do both. If connect failed, accept is skipped and peer stays -1.
    peer = accept(listener, nullptr, nullptr);
  }
  close(listener);
  // Scripted pieces should arrive as written, not merged by the sender.
  const int one = 1;
  if (peer >= 0) setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LoopbackPair::~LoopbackPair() {
  if (ours >= 0) close(ours);
  if (peer >= 0) close(peer);
}

void LoopbackPair::peer_write(const std::string& text) const {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a send to a closed end fail instead of raising SIGPIPE. The unsent rest
    // is then dropped.
    const ssize_t sent = send(peer, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

void LoopbackPair::peer_finish() const {
  shutdown(peer, SHUT_WR);
}

std::string LoopbackPair::peer_read(int wait_ms) const {
  return drain(peer, wait_ms);
}

std::string LoopbackPair::ours_unread(int wait_ms) const {
  return drain(ours, wait_ms);
}

bool LoopbackPair::all_taken() const {
  // Acknowledged bytes have reached our end's queue; an empty queue means they were read.
  return queued(peer, SIOCOUTQ) == 0 && queued(ours, SIOCINQ) == 0;
}

std::string LoopbackPair::ours_unread_now(int wait_ms) const {
  const auto start = std::chrono::steady_clock::now();
  // Waits until the peer has no unacknowledged bytes, or the ioctl fails. Everything it wrote is
  // then already queued on our end for the non-blocking reads below.
  while (queued(peer, SIOCOUTQ) > 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(wait_ms)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string out;
  char chunk[65536];
  ssize_t got;
  while ((got = recv(ours, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
    out.append(chunk, static_cast<size_t>(got));
  }
  return out;
}

std::string LoopbackPair::peer_read_to_end(int wait_ms, bool* closed) const {
  std::string out;
  *closed = false;
  for (;;) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return out;
    char chunk[65536];
    const ssize_t got = recv(peer, chunk, sizeof chunk, 0);
    if (got < 0) return out;
    if (got == 0) {
      *closed = true;
      return out;
    }
    out.append(chunk, static_cast<size_t>(got));
  }
}
