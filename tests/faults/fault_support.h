// Faults and load for the lab tests: the router's daemon killed (at a chosen connection) and
// restarted, NAT-PMP silenced, mappings made at once, and the process's thread and socket counts.
#pragma once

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

// Strikes the router in the middle of a run of requests to its UPnP port, at a connection chosen
// by count rather than by time, so that the fault lands inside the work however slow the machine.
// hold_router_port_after(n): the next n connections to the port go through; from the one after
// them on, the router drops the connecting packets (an nftables rule in its namespace), so that
// connection waits in connect, its client's kernel trying again after a second. The count is of
// connections made after the call: nothing else may connect to the port meanwhile.
bool hold_router_port_after(int passing);
// How the router dies at the held connection.
enum class RouterDeath {
  // The daemon is stopped (SIGSTOP), the held connection let through and its request queued
  // unread, then the daemon killed: the client's connection is reset with no answer, and the
  // request was never carried out. For a client that waits in connect for a few seconds, as the
  // SOAP client does; the UPnP client library gives up after about three (use the other).
  kWithARequestUnread,
  // The daemon is killed first, then the held connection let through: it is refused.
  kBeforeTheConnection,
};
// Waits (at most timeout_ms) until a connection is held, then kills the router's daemon as `how`
// says; the hold ends in any case. True when the fault struck as described. It blocks: a test
// whose work needs the UI thread runs it on a thread of its own (std::async) and pumps meanwhile.
bool kill_router_at_held_connection(RouterDeath how, int timeout_ms);
// Waits (at most timeout_ms) until a connection is held. True when one is.
bool wait_for_held_connection(int timeout_ms);
// Ends a hold (whatever a failed test left).
bool release_router_port();

// Adds `count` TCP and UDP mappings (external ports first_port, first_port + 1, ...; described
// "<prefix> <port>") to the lab router for the lab's home host, through the UPnP client library
// from the calling thread (which must be in the lab's host namespace). Number added.
int add_mappings(int first_port, int count, const std::string& prefix);
// The router's table as the reference client upnpc lists it.
std::vector<UpnpcMapping> router_table();
// Deletes every mapping of the router (upnpc from the home host).
void clear_router_table();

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
// it). Outcomes in the order of the requests.
std::vector<BrowserOutcome> browse(const std::string& netns, const std::string& address, int port,
                                   const std::vector<std::string>& requests, int concurrency,
                                   int timeout_ms);
// The lab's network namespace name for a role.
std::string lab_netns(const std::string& role);

// What this process holds now: its threads (Qt's own thread pool aside), and its open sockets.
int thread_count();
int socket_count();
// The names of this process's threads, for messages.
std::string thread_names();

}  // namespace gw_fault
