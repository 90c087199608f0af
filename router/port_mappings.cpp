#include "router/port_mappings.h"

#include <miniupnpc/upnpcommands.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "router/natpmp.h"

namespace {

// Capacities of the listing's buffers, terminator included. Each output buffer holds at least what
// the library copies into it (external port 6, internal client 16, internal port 6, protocol 4,
// description 80, enabled 4, remote host 64, lease duration 16); the index text needs at most 6.
constexpr size_t kIndexCapacity = 6;
constexpr size_t kExternalPortCapacity = 6;
constexpr size_t kInternalClientCapacity = 40;
constexpr size_t kInternalPortCapacity = 6;
constexpr size_t kProtocolCapacity = 4;
constexpr size_t kDescriptionCapacity = 80;
constexpr size_t kEnabledCapacity = 6;
constexpr size_t kRemoteHostCapacity = 64;
constexpr size_t kLeaseDurationCapacity = 16;

// A whole NAT-PMP mapping request.
constexpr int kMappingRequestBytes = 12;

// The NAT-PMP protocol for a row's protocol text: 2 (TCP) for exactly "TCP", else 1 (UDP).
int natpmp_protocol_of(const char* protocol_text) {
  return std::strcmp(protocol_text, "TCP") == 0 ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP;
}

// The port of a row's port text: its leading decimal digits, 0 when there are none; kept to 16 bits
// as the request carries it.
uint16_t port_of(const char* port_text) {
  uint32_t value = 0;
  for (const char* p = port_text; *p >= '0' && *p <= '9'; ++p) {
    // Saturates instead of overflowing; no port has that many digits anyway.
    value = value > 100000000 ? value : value * 10 + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<uint16_t>(value);
}

template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

int list_port_mappings(const char* control_url, const char* service_type,
                       const PortMappingSink& sink) {
  if (control_url == nullptr || service_type == nullptr) return 0;
  char index[kIndexCapacity];
  char external_port[kExternalPortCapacity];
  char internal_client[kInternalClientCapacity];
  char internal_port[kInternalPortCapacity];
  char protocol[kProtocolCapacity];
  char description[kDescriptionCapacity];
  char enabled[kEnabledCapacity];
  char remote_host[kRemoteHostCapacity];
  char lease_duration[kLeaseDurationCapacity];

  int rows = 0;
  for (int i = 0; i <= kLastMappingIndex; ++i) {
    std::snprintf(index, sizeof index, "%d", i);
    std::memset(external_port, 0, sizeof external_port);
    std::memset(internal_client, 0, sizeof internal_client);
    std::memset(internal_port, 0, sizeof internal_port);
    std::memset(protocol, 0, sizeof protocol);
    std::memset(description, 0, sizeof description);
    std::memset(enabled, 0, sizeof enabled);
    std::memset(remote_host, 0, sizeof remote_host);
    std::memset(lease_duration, 0, sizeof lease_duration);
    const int result = UPNP_GetGenericPortMappingEntry(
        control_url, service_type, index, external_port, internal_client, internal_port, protocol,
        description, enabled, remote_host, lease_duration);
    if (result != UPNPCOMMAND_SUCCESS) break;  // no entry here, an error, or no answer

    ++rows;
    const PortMappingRow row{field_text(description), field_text(external_port),
                             field_text(protocol), field_text(internal_client)};
    if (!sink(row)) break;
  }
  return rows;
}

bool delete_port_mapping(const char* control_url, const char* service_type,
                         const std::string& port_text, const std::string& protocol_text) {
  if (control_url == nullptr || service_type == nullptr) return false;
  const int result = UPNP_DeletePortMapping(control_url, service_type, port_text.c_str(),
                                            protocol_text.c_str(), nullptr);
  return result == UPNPCOMMAND_SUCCESS;
}

bool send_natpmp_deletion(NatpmpState* state, const std::string& port_text,
                          const std::string& protocol_text) {
  const uint16_t port = port_of(port_text.c_str());
  const int sent = natpmp_send_new_port_mapping_request(
      state, natpmp_protocol_of(protocol_text.c_str()), port, port, 0);
  return sent == kMappingRequestBytes;
}
