#include "router/discovery.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpdev.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host_addresses.h"
#include "platform/winsock.h"
#include "router/friendly_name.h"
#include "router/natpmp.h"
#include "router/router_devices.h"

namespace {

constexpr char kIgdDeviceType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

bool is_listed(const char* desc_url) {
  for (const RouterDevice& router : g_router_devices) {
    if (std::strcmp(router.desc_url, desc_url) == 0) return true;
  }
  return false;
}

}  // namespace

size_t find_routers() {
  release_router_devices();
  discover_upnp_routers(nullptr);

  // The host's own addresses stand in for resolving its name; none means it did not resolve.
  std::vector<in_addr> addresses;
  if (host_ipv4_addresses(&addresses) == 0) {
    for (size_t i = 0; i < addresses.size(); ++i) {
      char temp[1024] = {};
      inet_ntop(AF_INET, &addresses[i], temp, sizeof temp);
      std::printf("Address %d : %s\n", static_cast<int>(i), temp);
      discover_upnp_routers(temp);
    }
  }

  discover_natpmp_router(0, 0);
  return g_router_devices.size();
}

int discover_upnp_routers(const char* interface_addr) {
  int error = 0;
  UPNPDev* devlist = upnpDiscover(2000, interface_addr, nullptr, 0, 0, 2, &error);
  if (devlist == nullptr) return 0;
  std::printf("List of UPNP devices found on the network :\n");
  for (UPNPDev* dev = devlist; dev != nullptr; dev = dev->pNext) {
    std::printf(" desc: %s\n st: %s\n\n", dev->descURL ? dev->descURL : "", dev->st ? dev->st : "");
    if (dev->st == nullptr || std::strcmp(dev->st, kIgdDeviceType) != 0) continue;
    if (dev->descURL == nullptr || dev->descURL[0] == '\0') continue;
    // A URL that does not fit desc_url could not serve as the router's key: such an answer is
    // not listed.
    const size_t url_length = std::strlen(dev->descURL);
    if (url_length >= kDescUrlCapacity) continue;

    RouterDevice router;
    std::memset(&router, 0, sizeof router);
    char lanaddr[64] = {};
    if (UPNP_GetIGDFromUrl(dev->descURL, &router.urls, &router.data, lanaddr, sizeof lanaddr) ==
        0) {
      continue;
    }
    std::printf("Local LAN ip address : %s\n", lanaddr);
    // A router heard again, on this interface or an earlier one, keeps its first record; the
    // answers after it may still come from routers not listed yet.
    if (is_listed(dev->descURL)) {
      FreeUPNPUrls(&router.urls);
      continue;
    }
    std::memcpy(router.desc_url, dev->descURL, url_length + 1);
    router.is_natpmp = 0;

    // The library keeps no friendly name, so the description is read once more for it.
    int size = 0;
    int status = 0;
    void* description = miniwget(dev->descURL, &size, 0, &status);
    if (description != nullptr) {
      capture_friendly_name(static_cast<const char*>(description),
                            size > 0 ? static_cast<size_t>(size) : 0, router.friendly_name,
                            &router.friendly_name_set);
      std::free(description);
    }
    g_router_devices.push_back(router);
  }
  freeUPNPDevlist(devlist);
  return 0;
}

int discover_natpmp_router(int32_t use_gateway, uint32_t gateway) {
  if (natpmp_init(&g_natpmp_state, use_gateway, gateway) != 0) return 0;  // socket already closed
  int result = -1;
  if (natpmp_send_public_address_request(&g_natpmp_state) == 2) {
    do {
      Timeval32 timeout;
      if (natpmp_get_request_timeout(&g_natpmp_state, &timeout) != 0) {
        result = -1;
        break;
      }
      // Wait until the socket is readable or the retry deadline; a deadline already past does
      // not wait. Whatever the wait gave, the read follows. poll has no descriptor-number limit.
      int64_t wait_ms = 0;
      if (timeout.tv_sec >= 0) {
        wait_ms = int64_t{timeout.tv_sec} * 1000 + (timeout.tv_usec + 999) / 1000;
        if (wait_ms > INT32_MAX) wait_ms = INT32_MAX;
      }
      pollfd fds = {g_natpmp_state.sock, POLLIN, 0};
      poll(&fds, 1, static_cast<int>(wait_ms));
      result = natpmp_read_response_or_retry(&g_natpmp_state, &g_natpmp_response);
    } while (result == NATPMP_TRY_AGAIN);
  }
  if (result != 0) {
    closesocket(g_natpmp_state.sock);
    g_natpmp_state.sock = INVALID_SOCKET;
    return 0;
  }

  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  router.is_natpmp = 1;
  router.natpmp = g_natpmp_state;  // the record owns the socket from here on
  g_router_devices.push_back(router);
  return 0;
}
