/*
 * Implements the scripted SSDP responder. The constructor binds the SSDP port on the group address
 * and joins the group on 127.0.0.1. AnswerOnce hands the answers to a thread running Answer, and
 * answered() joins that thread before it reads answered_. That join is what lets the caller see
 * the thread's write without a lock, and the join at the start of AnswerOnce keeps at most one
 * answering thread alive. Answer waits for the first M-SEARCH from loopback, then sends one
 * unicast HTTP response per answer to that searcher, in the order given.
 */
#include "tests/router/fake_ssdp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;

}  // namespace

FakeSsdpResponder::FakeSsdpResponder() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kSsdpPort);
  inet_pton(AF_INET, kSsdpGroup, &addr.sin_addr);  // only datagrams sent to the group
  ip_mreq membership{};
  inet_pton(AF_INET, kSsdpGroup, &membership.imr_multiaddr);
  inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

FakeSsdpResponder::~FakeSsdpResponder() {
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void FakeSsdpResponder::AnswerOnce(std::vector<SsdpAnswer> answers) {
  if (thread_.joinable()) thread_.join();
  // Cleared before the new thread starts, so answered() cannot report an earlier search's result
  // for this one.
  answered_ = false;
  thread_ = std::thread(&FakeSsdpResponder::Answer, this, std::move(answers));
}

bool FakeSsdpResponder::answered() {
  if (thread_.joinable()) thread_.join();
  return answered_;
}

void FakeSsdpResponder::Answer(std::vector<SsdpAnswer> answers) {
  if (fd_ < 0) return;
  // The search is sent as soon as the test starts it: the deadline only catches one that is not.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  sockaddr_in searcher{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) return;
    char buf[1500];
    socklen_t len = sizeof searcher;
    const ssize_t n =
        recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&searcher), &len);
    // A failed or empty read does not end the wait; only the deadline or a failed poll does, and
    // either returns with answered_ still false.
    if (n <= 0) continue;
    const std::string request(buf, static_cast<size_t>(n));
    // Only a search from loopback is answered.
    if ((ntohl(searcher.sin_addr.s_addr) >> 24) == 127 && request.rfind("M-SEARCH ", 0) == 0) break;
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    const SsdpAnswer& a = answers[i];
    // The index makes each USN distinct, for example uuid:fake-0::urn:... for the first answer, so
    // no two answers of one search share a USN even when they claim the same target.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + a.st + "\r\nUSN: uuid:fake-" +
        std::to_string(i) + "::" + a.st +
        "\r\nEXT:\r\nSERVER: Test/1.0 UPnP/1.1 FakeSsdp/1.0\r\nLOCATION: " + a.location +
        "\r\n\r\n";
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&searcher),
           sizeof searcher);
  }
  answered_ = true;
}
