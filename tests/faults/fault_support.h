// Faults and load for the lab tests: the router's daemon killed and restarted, NAT-PMP silenced,
// many mappings made at once, and the process's thread and socket counts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/lab/upnpc_listing.h"

namespace gw_fault {

// The router's daemon ends by SIGKILL, with no clean-up of its own; returns once it is gone.
// True on success.
bool kill_router();
// Starts the killed daemon again with its configuration and lease file (the mappings it held
// come back); returns once it answers. True on success.
bool restart_router();

// The router drops every NAT-PMP request from now on (an nftables rule in its namespace), or
// answers again.
bool silence_natpmp();
bool unsilence_natpmp();

// Adds `count` TCP and UDP mappings (external ports first_port, first_port + 1, ...; described
// "<prefix> <port>") to the lab router for the lab's home host, through the UPnP client library
// from the calling thread (which must be in the lab's host namespace). Number added.
int add_mappings(int first_port, int count, const std::string& prefix);
// The router's table as the reference client upnpc lists it.
std::vector<UpnpcMapping> router_table();
// Deletes every mapping of the router (upnpc from the home host).
void clear_router_table();

// The router daemon's log (requests it served, one block each), and its size now, so that a
// test can wait for what the daemon does after a given point.
std::string router_log();

// Kills (SIGKILL) this process's child whose command line holds `name_part`, e.g. the test relay
// server; its owner still reaps it. The pid, or -1 when there is none.
int kill_child(const std::string& name_part);

// Browser requests as they go on the wire.
std::string http_get(const std::string& path);
std::string http_post(const std::string& path, const std::string& form_body);

// What one browser got: a reply (possibly empty), and how the connection ended.
struct BrowserOutcome {
  bool connected = false;
  bool reset = false;      // the connection was reset instead of closed
  bool timed_out = false;  // nothing ended it within the time-out
  std::string reply;
};

// Sends each request on a connection of its own to address:port from the network namespace
// /run/netns/<netns>, at most `concurrency` at a time, and reads each reply until the server
// closes the connection (each at most timeout_ms). The UI thread is pumped meanwhile (call from
// it), and `meanwhile`, when given, runs on it between pumps (to strike a fault). Outcomes in the
// order of the requests.
std::vector<BrowserOutcome> browse(const std::string& netns, const std::string& address, int port,
                                   const std::vector<std::string>& requests, int concurrency,
                                   int timeout_ms,
                                   const std::function<void()>& meanwhile = nullptr);
// The lab's network namespace name for a role.
std::string lab_netns(const std::string& role);

// What this process holds now: its threads (Qt's own thread pool aside), and its open sockets.
int thread_count();
int socket_count();
// The names of this process's threads, for messages.
std::string thread_names();

}  // namespace gw_fault
