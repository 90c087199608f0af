// The search: fills g_router_devices with the UPnP Internet Gateway Devices that answer an SSDP
// search and the NAT-PMP gateway. The dialog's discovery run (discovery_thread.h) presents them.
#pragma once

#include <cstddef>
#include <cstdint>

// The search without the dialog: releases and empties g_router_devices, searches on the default
// interface and on each of the host's IPv4 addresses, and probes the default gateway with
// NAT-PMP. The searches and the probe wait at the same time (each search 2000 ms), so a run
// takes about one search whatever the number of addresses; their results are taken one after
// another as if they had run in that order: default interface, each address in order, then the
// NAT-PMP record. Returns the number of records found.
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

// Test seam: observer is called on the searching thread as each SSDP search begins its wait
// (began true) and when the wait has ended (began false); interface_addr as the search got it.
// It must be safe to call from several threads at once. nullptr (the default) calls nothing.
void set_search_observer_for_tests(void (*observer)(bool began, const char* interface_addr));
