#include "platform/ip_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr unsigned kRouteUp = 0x1;       // RTF_UP
constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY
}  // namespace

uint32_t best_route_from_table(const char* table_text, uint32_t* next_hop) {
  if (table_text == nullptr) return ERROR_CAN_NOT_COMPLETE;
  // Lines: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; hex fields are the
  // addresses in network byte order as the host reads them, which is what callers expect.
  bool found = false;
  unsigned long best_metric = 0;
  uint32_t best_gateway = 0;
  const char* line = std::strchr(table_text, '\n');  // skip the header line
  while (line != nullptr && *line != '\0') {
    ++line;
    const char* end = std::strchr(line, '\n');
    std::string row(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
    char iface[64];
    unsigned long dest = 0, gateway = 0, flags = 0, refcnt = 0, use = 0, metric = 0, mask = 0;
    if (std::sscanf(row.c_str(), "%63s %lx %lx %lx %lu %lu %lu %lx", iface, &dest, &gateway, &flags,
                    &refcnt, &use, &metric, &mask) == 8 &&
        dest == 0 && mask == 0 && (flags & kRouteUp) && (flags & kRouteGateway) &&
        (!found || metric < best_metric)) {
      found = true;
      best_metric = metric;
      best_gateway = static_cast<uint32_t>(gateway);
    }
    line = end;
  }
  if (!found) return ERROR_NOT_FOUND;
  *next_hop = best_gateway;
  return NO_ERROR;
}

uint32_t GetBestRoute(uint32_t /*dest_addr*/, uint32_t /*source_addr*/, uint32_t* next_hop) {
  // The calling thread's own view: a thread may sit in another network namespace than the
  // process's main thread, and /proc/net follows the main thread.
  FILE* f = std::fopen("/proc/thread-self/net/route", "r");
  if (f == nullptr) f = std::fopen("/proc/net/route", "r");
  if (f == nullptr) return ERROR_CAN_NOT_COMPLETE;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  return best_route_from_table(text.c_str(), next_hop);
}
