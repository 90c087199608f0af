// The discovery run: fills g_router_devices with the UPnP Internet Gateway Devices that answer an
// SSDP search and the NAT-PMP gateway, then presents them in the main dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/kit/types.h"

// A framework worker's routine (param unused): one discovery run. With routers found it fills the
// router drop-down in list order, selects the first entry, lists the first router's mappings,
// shows the router controls and sets g_routers_ready and g_scan_finished. With none it sets
// g_scan_finished, shows the Error dialog modally, clears the flag again and starts a new run.
// Returns 0.
UINT discovery_thread(void* param);

// The search without the dialog: releases and empties g_router_devices, searches on the default
// interface, then on each of the host's IPv4 addresses, then probes the default gateway with
// NAT-PMP. Waits about 2 s per interface. Returns the number of records found.
size_t find_routers();

// One SSDP search for Internet Gateway Devices on the interface that carries interface_addr
// (dotted IPv4 text), or on the library's default interface when it is NULL; waits 2000 ms for
// answers. Appends each gateway whose root description could be read and that is not listed yet.
// Returns 0 in every case.
int discover_upnp_routers(const char* interface_addr);

// NAT-PMP probe of gateway (network byte order) when use_gateway is non-zero, else of the default
// gateway, through g_natpmp_state. A gateway that answers the public-address request is appended as
// the NAT-PMP record, which then owns the probe's socket; otherwise the socket is closed. Takes
// about 250 ms when the gateway is silent. Returns 0 in every case.
int discover_natpmp_router(int32_t use_gateway, uint32_t gateway);
