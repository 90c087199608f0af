// The router information text of the main window's Info button, gathered from a UPnP router's
// connection service (urls->controlURL, data->first.servicetype) and interface service
// (urls->controlURL_CIF, data->CIF.servicetype). Each query blocks until the router has answered
// or the library has given up. Failed queries leave their lines out (and say so on standard
// output); the two counter lines are always there.
#pragma once

#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>

#include <cstddef>
#include <cstdint>

// Capacity of the information text and of each function's line buffer, terminator included.
constexpr size_t kRouterInfoCapacity = 2048;

// Appends the connection type, status and uptime, maximum bit rates, an empty line and the
// external address lines to info (a text of info_capacity characters, terminated; appends are cut
// to fit).
void format_router_status(const UPNPUrls* urls, const IGDdatas* data, char* info,
                          size_t info_capacity);

// format_router_status, then the Bytes and Packets counter lines.
void format_router_info(const UPNPUrls* urls, const IGDdatas* data, char* info,
                        size_t info_capacity);

// The readable form that follows a bit rate: " (%u.%u Mbps)" from 1000000 on (one decimal, cut
// off), " (%u Kbps)" from 1000 on, else nothing. Writes it terminated into out (cut to capacity).
void format_rate_suffix(uint32_t rate, char* out, size_t capacity);
