/*
 * Turns the text printed by upnpc -l into mapping rows, reading it line by line. Only lines that
 * scan as index, protocol, port->client and also carry a quoted description become rows.
 */
#include "tests/lab/upnpc_listing.h"

#include <cstdio>
#include <sstream>

std::vector<UpnpcMapping> parse_upnpc_listing(const std::string& output) {
  std::vector<UpnpcMapping> table;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    int index = 0;
    char protocol[16], port[8], client[40];
    // %7[0-9] stops at the arrow and %39[0-9.] stops at the colon; each width is one less than its
    // buffer, leaving room for the terminator.
    if (std::sscanf(line.c_str(), " %d %15s %7[0-9]->%39[0-9.]:", &index, protocol, port, client) !=
        4) {
      continue;
    }
    const size_t open = line.find('\'');
    // The description runs from the first quote to the first ' ' that follows it.
    const size_t close = line.find("' '", open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    table.push_back({line.substr(open + 1, close - open - 1), port, protocol, client});
  }
  return table;
}
