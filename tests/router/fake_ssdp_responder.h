// A scripted SSDP responder on loopback: answers the first search that reaches it from 127.0.0.0/8
// with the given answers, in order, so that the order of a search's answers can be fixed (real routers answer in an order of their own). Lives inside a lab's host
// namespace, whose loopback must carry multicast (ip link set lo multicast on).
#pragma once

#include <string>
#include <thread>
#include <vector>

// One answer to a search: the description URL and the search target it claims.
struct SsdpAnswer {
  std::string location;
  std::string st = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
};

class FakeSsdpResponder {
 public:
  // Joins the SSDP group on 127.0.0.1; ready() says whether that worked.
  FakeSsdpResponder();
  ~FakeSsdpResponder();  // waits for the answering thread
  FakeSsdpResponder(const FakeSsdpResponder&) = delete;
  FakeSsdpResponder& operator=(const FakeSsdpResponder&) = delete;

  bool ready() const { return fd_ >= 0; }

  // Starts a thread that waits for one search (for at most a minute), then sends the answers at
  // once, in order: the search's wait for answers has only just begun then.
  void AnswerOnce(std::vector<SsdpAnswer> answers);
  // Whether a search was answered (after the thread has ended).
  bool answered();

 private:
  void Answer(std::vector<SsdpAnswer> answers);

  int fd_ = -1;
  bool answered_ = false;
  std::thread thread_;
};
