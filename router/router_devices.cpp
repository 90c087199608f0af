#include "router/router_devices.h"

#include <cstdlib>

#include "platform/winsock.h"

std::vector<RouterDevice> g_router_devices;

namespace {

// Runs after g_router_devices is constructed (same file, defined later), so the exit handler it
// registers runs before the list's own destructor.
struct RouterDevicesInit {
  RouterDevicesInit() { init_router_devices(); }
} g_router_devices_init;

}  // namespace

void init_router_devices() {
  g_router_devices.clear();
  std::atexit(destroy_router_devices);
}

void destroy_router_devices() {
  release_router_devices();
  g_router_devices.shrink_to_fit();
}

void release_router_devices() {
  for (RouterDevice& router : g_router_devices) {
    if (router.is_natpmp == 0) {
      FreeUPNPUrls(&router.urls);
    } else {
      closesocket(router.natpmp.sock);
    }
  }
  g_router_devices.clear();
}
