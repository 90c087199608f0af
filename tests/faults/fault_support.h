// Faults and load for the lab tests: the router's daemon killed and restarted, NAT-PMP silenced,
// many mappings made at once, and the process's thread and socket counts.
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

// Adds `count` TCP and UDP mappings (external ports first_port, first_port + 1, ...; described
// "<prefix> <port>") to the lab router for the lab's home host, through the UPnP client library
// from the calling thread (which must be in the lab's host namespace). Number added.
int add_mappings(int first_port, int count, const std::string& prefix);
// The router's table as the reference client upnpc lists it.
std::vector<UpnpcMapping> router_table();
// Deletes every mapping of the router (upnpc from the home host).
void clear_router_table();

// What this process holds now: its threads, and its open sockets.
int thread_count();
int socket_count();
// The names of this process's threads, for messages.
std::string thread_names();

}  // namespace gw_fault
