// Small probes for lab tests, run from the lab's host namespace only (they refuse elsewhere,
// so no test can search the machine's own network by mistake).
#pragma once

#include <functional>
#include <string>
#include <vector>

// GET http://ip:port/path with HTTP/1.0. The status code with the body in *body, or -1 on a
// connection error, a time-out (timeout_ms for the whole exchange, generous by default: only a
// router that never answers meets it) or outside the lab host.
int lab_http_get(const std::string& ip, int port, const std::string& path, std::string* body,
                 int timeout_ms = 30000);

struct SsdpReply {
  std::string from;      // the sender's address
  std::string location;  // LOCATION header
  std::string usn;       // USN header
  std::string st;        // ST header
};

// Sends an SSDP M-SEARCH for search_target to the multicast group and collects the replies
// that arrive within wait_ms (three copies of the request, as clients do on a lossy LAN).
// With `enough`, it stops as soon as enough(replies) holds: a search that waits for routers
// known to be there then ends when they have answered, and wait_ms is only its deadline.
// false outside the lab host or on a socket error.
bool lab_ssdp_search(const std::string& search_target, int wait_ms,
                     std::vector<SsdpReply>* replies,
                     const std::function<bool(const std::vector<SsdpReply>&)>& enough = nullptr);

// Opens a TCP listener on ip:port inside the lab host; the socket or -1.
int lab_tcp_listen(const std::string& ip, int port);

// Waits up to timeout_ms for a connection on listener and reads what the peer sends until it
// closes (at most 64 KiB). true when a connection came.
bool lab_accept_and_read(int listener, int timeout_ms, std::string* received);
