#include "router/soap_session.h"

#include <memory>
#include <mutex>

#include "platform/app_lock.h"
#include "router/router_snapshot.h"

namespace {

constexpr int kConnectAttempts = 3;

// Serialises every use of g_soap_client. Never taken by the UI thread.
AppMutex g_soap_client_mutex;

// The entry the client describes: the selected one when it is a UPnP router, else the first UPnP
// router; null when there is none.
const RouterSnapshotEntry* chosen_router(const RouterSnapshot& routers, int selected) {
  if (selected >= 0 && static_cast<size_t>(selected) < routers.size() &&
      !routers[static_cast<size_t>(selected)].is_natpmp) {
    return &routers[static_cast<size_t>(selected)];
  }
  for (const RouterSnapshotEntry& entry : routers) {
    if (!entry.is_natpmp) return &entry;
  }
  return nullptr;
}

}  // namespace

void soap_client_session(int selected_router_index,
                         const std::function<void(UpnpSoapClient&)>& work) {
  std::lock_guard<AppMutex> lock(g_soap_client_mutex);
  const std::shared_ptr<const RouterSnapshot> routers = router_list_snapshot();
  const RouterSnapshotEntry* router = chosen_router(*routers, selected_router_index);
  UpnpSoapClient& client = g_soap_client;
  client.control_url = router != nullptr ? router->control_url : std::string();
  client.control_url_text = client.control_url;
  client.service_type = router != nullptr ? router->service_type : std::string();
  client.connect_attempts = kConnectAttempts;
  work(client);
}
