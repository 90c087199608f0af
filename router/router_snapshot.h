// The router list as threads outside the window's own state machine see it (the relay, web
// administration and SOAP client settings): an immutable copy that each discovery run publishes
// under the router list's lock before it fills the router drop-down. An index read from the
// drop-down therefore has its entry in every snapshot read afterwards, until a later run replaces
// it (check the index against the snapshot's size). A snapshot stays valid, and unchanged, while
// later runs release and refill g_router_devices.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct RouterSnapshotEntry {
  bool is_natpmp;             // the NAT-PMP gateway's record; the texts are empty then
  std::string desc_url;       // UPnP root description URL, the router's key
  std::string control_url;    // the WAN connection service's control URL
  std::string service_type;   // and its service type
  std::string friendly_name;  // what the router drop-down shows for a UPnP router
};

// Entries in drop-down order.
using RouterSnapshot = std::vector<RouterSnapshotEntry>;

// The latest published snapshot; never null, empty before the first run has published. Takes the
// router list's lock (an application lock) for a moment: not for the UI thread.
std::shared_ptr<const RouterSnapshot> router_list_snapshot();

// For the discovery run, which owns g_router_devices while it runs: copies the list into a new
// snapshot and publishes it under the router list's lock.
void publish_router_list_snapshot();
