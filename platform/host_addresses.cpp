/*
 * Lists the host's up, non-loopback IPv4 interface addresses through getifaddrs and frees that
 * list before returning.
 */
#include "platform/host_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>

int host_ipv4_addresses(std::vector<in_addr>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_LOOPBACK) != 0 || (it->ifa_flags & IFF_UP) == 0) continue;
    out->push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
  }
  freeifaddrs(list);
  // An empty result after a successful getifaddrs also gives -1.
  return out->empty() ? -1 : 0;
}
