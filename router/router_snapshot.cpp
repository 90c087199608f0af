#include "router/router_snapshot.h"

#include <cstring>
#include <mutex>

#include "platform/app_lock.h"
#include "router/router_devices.h"

namespace {

// The router list's lock; guards the published pointer (not what it points to).
AppMutex g_router_list_mutex;

// Never destroyed: threads the window does not start may still read it while the process exits.
std::shared_ptr<const RouterSnapshot>& published_snapshot() {
  static auto* snapshot =
      new std::shared_ptr<const RouterSnapshot>(std::make_shared<const RouterSnapshot>());
  return *snapshot;
}

std::string text_or_empty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// A fixed-size text field, terminated or not.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::shared_ptr<const RouterSnapshot> router_list_snapshot() {
  std::lock_guard<AppMutex> lock(g_router_list_mutex);
  return published_snapshot();
}

void publish_router_list_snapshot() {
  auto snapshot = std::make_shared<RouterSnapshot>();
  snapshot->reserve(g_router_devices.size());
  for (const RouterDevice& router : g_router_devices) {
    RouterSnapshotEntry entry{router.is_natpmp != 0, {}, {}, {}, {}};
    if (!entry.is_natpmp) {
      entry.desc_url = field_text(router.desc_url);
      entry.control_url = text_or_empty(router.urls.controlURL);
      entry.service_type = field_text(router.data.first.servicetype);
      entry.friendly_name = field_text(router.friendly_name);
    }
    snapshot->push_back(std::move(entry));
  }
  std::shared_ptr<const RouterSnapshot> published = std::move(snapshot);
  {
    std::lock_guard<AppMutex> lock(g_router_list_mutex);
    published_snapshot().swap(published);
  }
  // The previous snapshot is let go here, outside the lock: a reader may still hold it.
}
