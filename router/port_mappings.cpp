#include "router/port_mappings.h"

#include <miniupnpc/upnpcommands.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "router/natpmp.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/state_flags.h"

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

// Clears the busy flag after the worker's last change to the port list, then shows the ports
// Refresh button. In this order: while the flag is set the progress timer hides the button at
// every tick, so a button shown first could be hidden again for good.
void end_port_operation() {
  g_port_op_busy.store(false, std::memory_order_release);
  g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
}

// Deletes one mapping through the UPnP connection service; true when the router accepted it.
bool delete_upnp_mapping(const RouterDevice& router, const std::string& port,
                         const std::string& protocol) {
  const int result = UPNP_DeletePortMapping(router.urls.controlURL, router.data.first.servicetype,
                                            port.c_str(), protocol.c_str(), nullptr);
  return result == UPNPCOMMAND_SUCCESS;
}

// Sends a NAT-PMP deletion (lifetime 0) for the row's port and protocol. The gateway's reply is
// not read; a request not sent whole is reported in a box that the worker waits on.
void delete_natpmp_mapping(RouterDevice& router, const std::string& port_text,
                           const std::string& protocol_text) {
  const uint16_t port = port_of(port_text.c_str());
  const int sent = natpmp_send_new_port_mapping_request(
      &router.natpmp, natpmp_protocol_of(protocol_text.c_str()), port, port, 0);
  if (sent != kMappingRequestBytes) AfxMessageBox("apple delete error", MB_OK);
}

}  // namespace

RouterDevice* selected_router() {
  const int index = g_main_dlg->m_comboRouter.GetCurSel();
  if (index < 0 || static_cast<size_t>(index) >= g_router_devices.size()) return nullptr;
  return &g_router_devices[static_cast<size_t>(index)];
}

void list_router_mappings(const UPNPUrls* urls, const IGDdatas* data) {
  if (urls == nullptr || data == nullptr || urls->controlURL == nullptr) return;
  char index[kIndexCapacity];
  char external_port[kExternalPortCapacity];
  char internal_client[kInternalClientCapacity];
  char internal_port[kInternalPortCapacity];
  char protocol[kProtocolCapacity];
  char description[kDescriptionCapacity];
  char enabled[kEnabledCapacity];
  char remote_host[kRemoteHostCapacity];
  char lease_duration[kLeaseDurationCapacity];
  CListCtrl& list = g_main_dlg->m_listPorts;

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
        urls->controlURL, data->first.servicetype, index, external_port, internal_client,
        internal_port, protocol, description, enabled, remote_host, lease_duration);
    if (result != UPNPCOMMAND_SUCCESS) return;  // no entry here, an error, or no answer

    const int row = list.InsertItem(list.GetItemCount(), description);
    if (row < 0) return;  // the window is closing: there is no list left to fill
    list.SetItem(row, 1, external_port);
    list.SetItem(row, 2, protocol);
    list.SetItem(row, 3, internal_client);
  }
}

UINT list_mappings_thread(void* /*param*/) {
  RouterDevice* router = selected_router();
  if (router != nullptr && router->is_natpmp == 0) {
    list_router_mappings(&router->urls, &router->data);
  }
  end_port_operation();
  return 0;
}

UINT delete_mappings_thread(void* /*param*/) {
  // One router serves the whole pass, whatever the drop-down shows meanwhile.
  RouterDevice* router = selected_router();
  g_port_op_busy.store(true, std::memory_order_release);
  g_main_dlg->m_btnRefreshPorts.ShowWindow(SW_HIDE);
  g_main_dlg->m_progressPorts.ShowWindow(SW_SHOWNORMAL);

  CListCtrl& list = g_main_dlg->m_listPorts;
  // Every turn removes or unselects the topmost selected row, so the pass ends; a row that can
  // be neither (the window is closing) ends it at once.
  while (router != nullptr) {
    POSITION position = list.GetFirstSelectedItemPosition();
    if (position == 0) break;
    const int row = list.GetNextSelectedItem(position);
    if (row < 0) break;
    const std::string protocol = list.GetItemText(row, 2);
    const std::string port = list.GetItemText(row, 1);

    bool removed = true;
    if (router->is_natpmp == 0) {
      // A refused deletion keeps its row: the list must not claim a mapping gone that the
      // router still holds.
      removed = delete_upnp_mapping(*router, port, protocol);
    } else {
      delete_natpmp_mapping(*router, port, protocol);
    }
    const BOOL done = removed ? list.DeleteItem(row) : list.SetItemState(row, 0, LVIS_SELECTED);
    if (!done) break;
  }
  end_port_operation();
  return 0;
}
