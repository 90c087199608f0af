// The reference client's view of a router's mappings, for comparing with the program's port list.
#pragma once

#include <array>
#include <string>
#include <vector>

// One mapping in the port list's columns: description, external port, protocol, internal client.
using UpnpcMapping = std::array<std::string, 4>;

// The mappings in the text that `upnpc -l` prints, in index order. Lines look like
// " 0 TCP  5001->10.77.0.2:5001  'lab web' '' 604800"; other lines are skipped.
std::vector<UpnpcMapping> parse_upnpc_listing(const std::string& output);
