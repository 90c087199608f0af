// The process-wide list of discovered routers. Only a discovery run writes it; the dialog's
// handlers and workers read the record at the router drop-down's current selection, whose index
// equals the record's index here.
#pragma once

#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>

#include <cstdint>
#include <vector>

#include "router/friendly_name.h"
#include "router/natpmp.h"

// Capacity of a description URL: at most 1023 characters and the terminator.
constexpr size_t kDescUrlCapacity = 1024;

// One discovered router; plain data, copied by value into the list.
struct RouterDevice {
  char
      desc_url[kDescUrlCapacity];  // UPnP root description URL, the router's key; empty for NAT-PMP
  uint8_t is_natpmp;               // 1 for the NAT-PMP gateway, 0 for a UPnP router
  UPNPUrls urls;                   // owned by the record; zero for the NAT-PMP record
  IGDdatas data;                   // zero for the NAT-PMP record
  char friendly_name[kFriendlyNameCapacity];  // what the router drop-down shows
  int32_t friendly_name_set;                  // 1 once friendly_name was taken from the description
  NatpmpState natpmp;  // the NAT-PMP record's client state, its socket owned by the record
};

// UPnP routers in the order found, then at most one NAT-PMP record, last. One record per desc_url.
extern std::vector<RouterDevice> g_router_devices;

// Constructs the empty list and registers destroy_router_devices to run at exit. Called once
// during static initialisation.
void init_router_devices();
// Releases every record (release_router_devices) and the list's own storage.
void destroy_router_devices();

// Releases what the records own (a UPnP record's urls, the NAT-PMP record's socket), then empties
// the list.
void release_router_devices();
