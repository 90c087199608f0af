// Stand-in for resolving the host's own name: the IPv4 addresses of the machine's interfaces,
// loopback excluded, in interface order.
#pragma once

#include <netinet/in.h>

#include <vector>

// Fills out with the addresses (network byte order). 0 when at least one address was found;
// -1 when there is none, which callers treat like a host name that does not resolve.
int host_ipv4_addresses(std::vector<in_addr>* out);
