/*
 * Builds the Info button's text for a UPnP router by querying its connection and interface
 * services in turn. Each answer is formatted into a local line buffer of kRouterInfoCapacity and
 * then appended to the caller's buffer by append_line, which cuts it to fit and empties the line
 * buffer. format_router_info runs format_router_status first and then adds the two counter lines,
 * so the status lines always come first. A failed query appends nothing and only prints a note to
 * standard output.
 */
#include "router/router_info.h"

#include <miniupnpc/upnpcommands.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Capacities of the query results, terminator included. Each is at least what the library writes
// (64 for the texts, 16 for the address).
constexpr size_t kConnectionTypeCapacity = 64;
constexpr size_t kStatusCapacity = 64;
constexpr size_t kLastConnectionErrorCapacity = 64;
constexpr size_t kExternalAddressCapacity = 40;
// ctime's fixed text: 24 characters, the line end and the terminator.
constexpr size_t kDateTextCapacity = 26;

// Appends line to info, cut to what info has room for, then empties line: a query that fails
// afterwards adds nothing.
void append_line(char* info, size_t info_capacity, char* line) {
  if (info_capacity > 0) {
    // Bounded by info_capacity - 1, so used never passes the last byte and snprintf always has
    // room for at least the terminator. With capacity 10 and "abc", used is 3 and at most 6 more
    // characters fit.
    const size_t used = strnlen(info, info_capacity - 1);
    std::snprintf(info + used, info_capacity - used, "%s", line);
  }
  line[0] = '\0';
}

// The bit rate lines' piece for one rate: "<label> %u bps" and the rate's suffix.
void append_rate(const char* label, uint32_t rate, char* info, size_t info_capacity,
                 char* info_temp, size_t temp_capacity) {
  std::snprintf(info_temp, temp_capacity, "%s %u bps", label, rate);
  append_line(info, info_capacity, info_temp);
  // The suffix is a second append, so a rate under 1000 contributes only the label and the number.
  format_rate_suffix(rate, info_temp, temp_capacity);
  append_line(info, info_capacity, info_temp);
}

}  // namespace

void format_rate_suffix(uint32_t rate, char* out, size_t capacity) {
  if (capacity == 0) return;
  if (rate > 999999) {
    // The decimal is cut, not rounded: 12399999 gives 12 and (123 % 10) = 3, so " (12.3 Mbps)".
    std::snprintf(out, capacity, " (%u.%u Mbps)", rate / 1000000, (rate / 100000) % 10);
  } else if (rate > 999) {
    // Again cut: 1999 gives " (1 Kbps)".
    std::snprintf(out, capacity, " (%u Kbps)", rate / 1000);
  } else {
    out[0] = '\0';
  }
}

void format_router_status(const UPNPUrls* urls, const IGDdatas* data, char* info,
                          size_t info_capacity) {
  char info_temp[kRouterInfoCapacity] = "";
  char connection_type[kConnectionTypeCapacity] = "";
  char status[kStatusCapacity] = "";
  char last_connection_error[kLastConnectionErrorCapacity] = "";
  char external_address[kExternalAddressCapacity] = "";
  unsigned int uptime = 0;
  unsigned int rate_down = 0;
  unsigned int rate_up = 0;

  if (UPNP_GetConnectionTypeInfo(urls->controlURL, data->first.servicetype, connection_type) ==
      UPNPCOMMAND_SUCCESS) {
    std::snprintf(info_temp, sizeof info_temp, "Connection Type : %s\n", connection_type);
    append_line(info, info_capacity, info_temp);
  } else {
    std::printf("GetConnectionTypeInfo failed.\n");
  }

  if (UPNP_GetStatusInfo(urls->controlURL, data->first.servicetype, status, &uptime,
                         last_connection_error) == UPNPCOMMAND_SUCCESS) {
    std::snprintf(info_temp, sizeof info_temp, "Status : %s, uptime=%us\n", status, uptime);
    append_line(info, info_capacity, info_temp);
  } else {
    std::printf("GetStatusInfo failed.\n");
    // Reset so that, after a failure, the start time below falls back to the current time instead
    // of using whatever the library left in uptime.
    uptime = 0;
  }

  // The start time is now minus uptime; an uptime of 3600 gives one hour ago. It is printed only
  // and never appended to info.
  const time_t started = std::time(nullptr) - static_cast<time_t>(uptime);
  char date[kDateTextCapacity] = "";
  // ctime's text already ends in a line break, so the format adds none.
  if (ctime_r(&started, date) != nullptr) std::printf("  Time started : %s", date);

  // The rates are read from the interface service, not from the connection service.
  if (UPNP_GetLinkLayerMaxBitRates(urls->controlURL_CIF, data->CIF.servicetype, &rate_down,
                                   &rate_up) == UPNPCOMMAND_SUCCESS) {
    append_rate("MaxBitRateDown :", rate_down, info, info_capacity, info_temp, sizeof info_temp);
    // The leading spaces keep the up rate on the same line after the down rate's suffix; the "\n"
    // appended next ends that line.
    append_rate("   MaxBitRateUp", rate_up, info, info_capacity, info_temp, sizeof info_temp);
    std::snprintf(info_temp, sizeof info_temp, "\n");
    append_line(info, info_capacity, info_temp);
  } else {
    std::printf("GetLinkLayerMaxBitRates failed.\n");
  }

  // Appended whether or not the rates were read, so it always separates the status block from the
  // address line.
  std::snprintf(info_temp, sizeof info_temp, "\n");
  append_line(info, info_capacity, info_temp);

  const int result =
      UPNP_GetExternalIPAddress(urls->controlURL, data->first.servicetype, external_address);
  if (result == UPNPCOMMAND_SUCCESS) {
    std::snprintf(info_temp, sizeof info_temp, "ExternalIPAddress = %s\n", external_address);
    append_line(info, info_capacity, info_temp);
  } else {
    std::printf("GetExternalIPAddress failed. (errorcode=%d)\n", result);
  }
}

void format_router_info(const UPNPUrls* urls, const IGDdatas* data, char* info,
                        size_t info_capacity) {
  // The counters are appended after whatever part of the status text fit.
  format_router_status(urls, data, info, info_capacity);

  char info_temp[kRouterInfoCapacity] = "";
  // The counters as the library returns them, a failure included: there is nothing to test.
  const auto bytes_sent =
      static_cast<uint32_t>(UPNP_GetTotalBytesSent(urls->controlURL_CIF, data->CIF.servicetype));
  const auto bytes_received = static_cast<uint32_t>(
      UPNP_GetTotalBytesReceived(urls->controlURL_CIF, data->CIF.servicetype));
  const auto packets_sent =
      static_cast<uint32_t>(UPNP_GetTotalPacketsSent(urls->controlURL_CIF, data->CIF.servicetype));
  const auto packets_received = static_cast<uint32_t>(
      UPNP_GetTotalPacketsReceived(urls->controlURL_CIF, data->CIF.servicetype));

  // %8u pads each count to eight columns, so the Sent and Recv columns line up across the Bytes
  // and Packets lines.
  std::snprintf(info_temp, sizeof info_temp, "Bytes:   Sent: %8u\tRecv: %8u\n", bytes_sent,
                bytes_received);
  append_line(info, info_capacity, info_temp);
  std::snprintf(info_temp, sizeof info_temp, "Packets: Sent: %8u\tRecv: %8u\n", packets_sent,
                packets_received);
  append_line(info, info_capacity, info_temp);
}
