// Stand-in for the IP Helper route query: the default gateway from the kernel's routing table.
#pragma once

#include <cstdint>

constexpr uint32_t NO_ERROR = 0;
constexpr uint32_t ERROR_NOT_FOUND = 1168;
constexpr uint32_t ERROR_CAN_NOT_COMPLETE = 1003;

// The next hop towards dest_addr (network byte order) as the kernel's main IPv4 table gives
// it. Only the default route is consulted, which is all the program asks for (destination 0).
// NO_ERROR with *next_hop set (network byte order), ERROR_NOT_FOUND without a default route
// through a gateway, ERROR_CAN_NOT_COMPLETE when the table cannot be read.
uint32_t GetBestRoute(uint32_t dest_addr, uint32_t source_addr, uint32_t* next_hop);

// The same, from a routing table in the kernel's /proc/net/route text form (for tests).
uint32_t best_route_from_table(const char* table_text, uint32_t* next_hop);
