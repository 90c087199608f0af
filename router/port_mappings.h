// A UPnP router's port mappings through its WAN connection service (control URL and service type):
// listing them into a row sink that the caller gives, and deleting one. Plain blocking calls that
// wait for the router's answers (or the library's time-out): never call them on the UI thread.
#pragma once

#include <functional>
#include <string>

// The listing asks for no index beyond this one: the index text holds at most five digits.
constexpr int kLastMappingIndex = 99999;

// One mapping as the port list shows it.
struct PortMappingRow {
  std::string description;
  std::string external_port;
  std::string protocol;
  std::string internal_client;
};

// Receives the rows in index order; returns false to end the listing.
using PortMappingSink = std::function<bool(const PortMappingRow&)>;

// Hands sink one row per mapping, asking for the indices 0, 1, 2, ... until the first request that
// fails, and at most up to kLastMappingIndex. Does nothing when control_url or service_type is
// null. Returns the number of rows handed over.
int list_port_mappings(const char* control_url, const char* service_type,
                       const PortMappingSink& sink);

// Deletes the mapping of external port port_text and protocol_text ("TCP" or "UDP"); true when
// the router accepted it.
bool delete_port_mapping(const char* control_url, const char* service_type,
                         const std::string& port_text, const std::string& protocol_text);

struct NatpmpState;

// Sends a NAT-PMP deletion (lifetime 0) for port_text (its leading digits) and protocol_text
// (exactly "TCP" is TCP, anything else UDP) through state; the reply is not read. True when the
// request went out whole.
bool send_natpmp_deletion(NatpmpState* state, const std::string& port_text,
                          const std::string& protocol_text);
