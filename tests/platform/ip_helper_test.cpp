/*
 * Tests best_route_from_table on route-table text: a header line, then tab-separated rows with
 * hexadecimal destination, gateway and mask. It reports a default route's gateway, or
 * ERROR_NOT_FOUND with the output left as it was.
 */
#include "platform/ip_helper.h"

#include <gtest/gtest.h>

namespace {
const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
}

TEST(BestRoute, DefaultRouteGatewayWithTheLowestMetricWins) {
  // Of the two default rows (destination 00000000), metric 100 beats 200, so gateway 01004D0A is
  // expected; the first row has no gateway.
  std::string table = std::string(kHeader) +
                      "eth0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                      "eth1\t00000000\t0200000A\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
                      "eth0\t00000000\t01004D0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  uint32_t hop = 0;
  ASSERT_EQ(best_route_from_table(table.c_str(), &hop), NO_ERROR);
  EXPECT_EQ(hop, 0x01004D0Au);  // 10.77.0.1 as it lies in memory
}

TEST(BestRoute, NoGatewayRouteIsNotFound) {
  std::string table = std::string(kHeader) +
                      "eth0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                      "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
  // Seeded with 7 to show that a failed search leaves the output alone.
  uint32_t hop = 7;
  EXPECT_EQ(best_route_from_table(table.c_str(), &hop), ERROR_NOT_FOUND);
  EXPECT_EQ(hop, 7u);
  // A header alone, or empty text, also yields no route.
  EXPECT_EQ(best_route_from_table(kHeader, &hop), ERROR_NOT_FOUND);
  EXPECT_EQ(best_route_from_table("", &hop), ERROR_NOT_FOUND);
}
