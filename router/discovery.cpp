#include "router/discovery.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpdev.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_addresses.h"
#include "platform/winsock.h"
#include "router/friendly_name.h"
#include "router/natpmp.h"
#include "router/router_devices.h"
#include "router/side_by_side.h"

namespace {

constexpr char kIgdDeviceType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

std::atomic<void (*)(bool, const char*)> g_search_observer{nullptr};

// One device answer of a search, with its root description read when it is a gateway's.
struct SearchAnswer {
  bool described = false;  // the description was read: urls and data are filled
  UPNPUrls urls{};         // owned until the answer is taken
  IGDdatas data{};
  char lanaddr[64] = {};
};

// One interface's search. The network part (search_interface) may run on any thread; its
// answers wait here until the run takes them in its own order (take_interface_search), so that
// the list, the de-duplication and the diagnostic lines come out as if the searches had run
// one after another.
struct InterfaceSearch {
  const char* interface_addr = nullptr;  // dotted IPv4 text, or NULL for the default interface
  UPNPDev* devlist = nullptr;            // owned; NULL when nothing answered
  std::vector<SearchAnswer> answers;     // one per device answer, in the list's order
};

bool is_listed(const char* desc_url) {
  for (const RouterDevice& router : g_router_devices) {
    if (std::strcmp(router.desc_url, desc_url) == 0) return true;
  }
  return false;
}

// An answer that claims to be a gateway and gives a description URL that can serve as the
// router's key. A URL that does not fit desc_url could not: such an answer is not listed.
bool is_usable_gateway_answer(const UPNPDev* dev) {
  if (dev->st == nullptr || std::strcmp(dev->st, kIgdDeviceType) != 0) return false;
  if (dev->descURL == nullptr || dev->descURL[0] == '\0') return false;
  return std::strlen(dev->descURL) < kDescUrlCapacity;
}

// Waits for the answers (2000 ms) and reads the description of each gateway that answered.
// Touches nothing shared.
void search_interface(InterfaceSearch* search) {
  void (*observer)(bool, const char*) = g_search_observer.load();
  if (observer != nullptr) observer(true, search->interface_addr);
  int error = 0;
  search->devlist = upnpDiscover(2000, search->interface_addr, nullptr, 0, 0, 2, &error);
  if (observer != nullptr) observer(false, search->interface_addr);
  for (UPNPDev* dev = search->devlist; dev != nullptr; dev = dev->pNext) {
    SearchAnswer& answer = search->answers.emplace_back();
    if (!is_usable_gateway_answer(dev)) continue;
    answer.described = UPNP_GetIGDFromUrl(dev->descURL, &answer.urls, &answer.data, answer.lanaddr,
                                          sizeof answer.lanaddr) != 0;
  }
}

// Appends the search's new gateways to g_router_devices and writes its diagnostic lines; the
// discovery run's thread only, one search at a time in the run's order. Releases what the
// search holds.
void take_interface_search(InterfaceSearch* search) {
  if (search->devlist == nullptr) return;
  std::printf("List of UPNP devices found on the network :\n");
  size_t i = 0;
  for (UPNPDev* dev = search->devlist; dev != nullptr; dev = dev->pNext, ++i) {
    SearchAnswer& answer = search->answers[i];
    std::printf(" desc: %s\n st: %s\n\n", dev->descURL ? dev->descURL : "", dev->st ? dev->st : "");
    if (!answer.described) continue;
    answer.described = false;  // its urls go to a record or are released here
    std::printf("Local LAN ip address : %s\n", answer.lanaddr);
    // A router heard again, on this interface or an earlier one, keeps its first record; the
    // answers after it may still come from routers not listed yet.
    if (is_listed(dev->descURL)) {
      FreeUPNPUrls(&answer.urls);
      continue;
    }
    RouterDevice router;
    std::memset(&router, 0, sizeof router);
    std::memcpy(router.desc_url, dev->descURL, std::strlen(dev->descURL) + 1);
    router.is_natpmp = 0;
    router.urls = answer.urls;
    router.data = answer.data;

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
  freeUPNPDevlist(search->devlist);
  search->devlist = nullptr;
}

// The probe on g_natpmp_state and g_natpmp_response: true with *record filled as the NAT-PMP
// record (owning the probe's socket) when the gateway answered; otherwise the socket is closed.
// Touches no router list.
bool probe_natpmp_gateway(int32_t use_gateway, uint32_t gateway, RouterDevice* record) {
  if (natpmp_init(&g_natpmp_state, use_gateway, gateway) != 0) return false;  // already closed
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
    return false;
  }
  std::memset(record, 0, sizeof *record);
  record->is_natpmp = 1;
  record->natpmp = g_natpmp_state;  // the record owns the socket from here on
  return true;
}

}  // namespace

size_t find_routers() {
  release_router_devices();

  // The host's own addresses stand in for resolving its name; none means it did not resolve.
  std::vector<in_addr> addresses;
  if (host_ipv4_addresses(&addresses) != 0) addresses.clear();
  std::vector<std::string> address_texts;
  for (const in_addr& address : addresses) {
    char temp[1024] = {};
    inet_ntop(AF_INET, &address, temp, sizeof temp);
    address_texts.emplace_back(temp);
  }

  // Searches[0] is the default interface's. Every search and the probe wait side by side; each
  // touches only its own slot until all have ended.
  std::vector<InterfaceSearch> searches(1 + address_texts.size());
  for (size_t i = 0; i < address_texts.size(); ++i) {
    searches[i + 1].interface_addr = address_texts[i].c_str();
  }
  RouterDevice natpmp_record;
  bool natpmp_found = false;
  std::vector<std::function<void()>> jobs;
  for (InterfaceSearch& search : searches) jobs.push_back([&search] { search_interface(&search); });
  jobs.push_back([&] { natpmp_found = probe_natpmp_gateway(0, 0, &natpmp_record); });
  run_side_by_side(jobs);

  take_interface_search(&searches[0]);
  for (size_t i = 0; i < address_texts.size(); ++i) {
    std::printf("Address %d : %s\n", static_cast<int>(i), address_texts[i].c_str());
    take_interface_search(&searches[i + 1]);
  }
  if (natpmp_found) g_router_devices.push_back(natpmp_record);
  return g_router_devices.size();
}

int discover_upnp_routers(const char* interface_addr) {
  InterfaceSearch search;
  search.interface_addr = interface_addr;
  search_interface(&search);
  take_interface_search(&search);
  return 0;
}

int discover_natpmp_router(int32_t use_gateway, uint32_t gateway) {
  RouterDevice record;
  if (probe_natpmp_gateway(use_gateway, gateway, &record)) g_router_devices.push_back(record);
  return 0;
}

void set_search_observer_for_tests(void (*observer)(bool began, const char* interface_addr)) {
  g_search_observer.store(observer);
}
