// The router information text without a window: the rate suffixes, and the whole text as a
// scripted router on loopback answers (exact line formats, query order and services, failing
// queries, overlong answers), or as nothing answers at all.
#include "router/router_info.h"

#include <miniupnpc/upnpcommands.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/router/router_ops_fake_igd.h"

namespace {

constexpr char kConnectionService[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr char kInterfaceService[] = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";

// urls and data of a router whose two services live at the given control URLs.
struct RouterRecord {
  RouterRecord(const std::string& connection_url, const std::string& interface_url) {
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
    urls.controlURL = strdup(connection_url.c_str());
    urls.controlURL_CIF = strdup(interface_url.c_str());
    std::strcpy(data.first.servicetype, kConnectionService);
    std::strcpy(data.CIF.servicetype, kInterfaceService);
  }
  ~RouterRecord() { FreeUPNPUrls(&urls); }
  std::string Info(size_t capacity = kRouterInfoCapacity) {
    std::vector<char> info(capacity, 'x');
    info[0] = '\0';
    format_router_info(&urls, &data, info.data(), capacity);
    return info.data();
  }
  UPNPUrls urls;
  IGDdatas data;
};

TEST(RouterInfoRateSuffix, FollowsTheRateTable) {
  struct Case {
    uint32_t rate;
    const char* suffix;
  };
  const Case cases[] = {
      {0, ""},
      {999, ""},
      {1000, " (1 Kbps)"},
      {999999, " (999 Kbps)"},
      {1000000, " (1.0 Mbps)"},
      {1290000, " (1.2 Mbps)"},  // the decimal is cut, not rounded
      {1999999, " (1.9 Mbps)"},
      {100000000, " (100.0 Mbps)"},
      {4294967295u, " (4294.9 Mbps)"},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    format_rate_suffix(c.rate, out, sizeof out);
    EXPECT_STREQ(out, c.suffix) << "rate " << c.rate;
  }
}

// What the scripted router says when a query is not failed on purpose.
FakeIgdReply lab_like_answer(const FakeIgdRequest& request) {
  const std::string& a = request.action;
  if (a == "GetConnectionTypeInfo") {
    return {0, {{"NewConnectionType", "IP_Routed"}, {"NewPossibleConnectionTypes", "IP_Routed"}}};
  }
  if (a == "GetStatusInfo") {
    return {0,
            {{"NewConnectionStatus", "Connected"},
             {"NewLastConnectionError", "ERROR_NONE"},
             {"NewUptime", "3600"}}};
  }
  if (a == "GetCommonLinkProperties") {
    return {0,
            {{"NewWANAccessType", "Cable"},
             {"NewLayer1UpstreamMaxBitRate", "999"},
             {"NewLayer1DownstreamMaxBitRate", "1290000"},
             {"NewPhysicalLinkStatus", "Up"}}};
  }
  if (a == "GetExternalIPAddress") return {0, {{"NewExternalIPAddress", "11.77.0.10"}}};
  if (a == "GetTotalBytesSent") return {0, {{"NewTotalBytesSent", "42"}}};
  if (a == "GetTotalBytesReceived") return {0, {{"NewTotalBytesReceived", "12345678"}}};
  if (a == "GetTotalPacketsSent") return {0, {{"NewTotalPacketsSent", "123456789"}}};
  if (a == "GetTotalPacketsReceived") return {0, {{"NewTotalPacketsReceived", "0"}}};
  return {401, {}};
}

class RouterInfoText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(igd.ready()); }
  FakeIgd igd;
  RouterRecord router{igd.connection_url(), igd.interface_url()};
};

TEST_F(RouterInfoText, EightQueriesInOrderGiveTheExactText) {
  igd.set_handler(lab_like_answer);
  // Counters of up to eight digits stand right-aligned in eight columns; longer ones take more.
  EXPECT_EQ(router.Info(),
            "Connection Type : IP_Routed\n"
            "Status : Connected, uptime=3600s\n"
            "MaxBitRateDown : 1290000 bps (1.2 Mbps)   MaxBitRateUp 999 bps\n"
            "\n"
            "ExternalIPAddress = 11.77.0.10\n"
            "Bytes:   Sent:       42\tRecv: 12345678\n"
            "Packets: Sent: 123456789\tRecv:        0\n");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/ctl/IPConn", "GetConnectionTypeInfo"},     {"/ctl/IPConn", "GetStatusInfo"},
      {"/ctl/CmnIfCfg", "GetCommonLinkProperties"}, {"/ctl/IPConn", "GetExternalIPAddress"},
      {"/ctl/CmnIfCfg", "GetTotalBytesSent"},       {"/ctl/CmnIfCfg", "GetTotalBytesReceived"},
      {"/ctl/CmnIfCfg", "GetTotalPacketsSent"},     {"/ctl/CmnIfCfg", "GetTotalPacketsReceived"},
  };
  std::vector<std::pair<std::string, std::string>> seen;
  for (const FakeIgdRequest& r : igd.requests()) seen.emplace_back(r.path, r.action);
  EXPECT_EQ(seen, expected);
}

// Each failing query leaves out its own line and nothing else.
TEST_F(RouterInfoText, AFailingQueryLeavesOutOnlyItsLine) {
  struct Case {
    const char* failing;
    const char* text;
  };
  const char* counters =
      "Bytes:   Sent:       42\tRecv: 12345678\n"
      "Packets: Sent: 123456789\tRecv:        0\n";
  const Case cases[] = {
      {"GetConnectionTypeInfo",
       "Status : Connected, uptime=3600s\n"
       "MaxBitRateDown : 1290000 bps (1.2 Mbps)   MaxBitRateUp 999 bps\n\n"
       "ExternalIPAddress = 11.77.0.10\n"},
      {"GetStatusInfo",
       "Connection Type : IP_Routed\n"
       "MaxBitRateDown : 1290000 bps (1.2 Mbps)   MaxBitRateUp 999 bps\n\n"
       "ExternalIPAddress = 11.77.0.10\n"},
      // Link properties failing alone: one empty line between status and address.
      {"GetCommonLinkProperties",
       "Connection Type : IP_Routed\n"
       "Status : Connected, uptime=3600s\n"
       "\n"
       "ExternalIPAddress = 11.77.0.10\n"},
      {"GetExternalIPAddress",
       "Connection Type : IP_Routed\n"
       "Status : Connected, uptime=3600s\n"
       "MaxBitRateDown : 1290000 bps (1.2 Mbps)   MaxBitRateUp 999 bps\n\n"},
  };
  for (const Case& c : cases) {
    const std::string failing = c.failing;
    igd.set_handler([failing](const FakeIgdRequest& request) {
      return request.action == failing ? FakeIgdReply{501, {}} : lab_like_answer(request);
    });
    EXPECT_EQ(router.Info(), std::string(c.text) + counters) << failing << " failing";
  }
}

// Refused queries: the router answers every one with a fault; the counters then read 0.
TEST_F(RouterInfoText, EveryQueryRefusedGivesTheEmptyLineAndZeroCounters) {
  igd.set_handler([](const FakeIgdRequest&) { return FakeIgdReply{501, {}}; });
  EXPECT_EQ(router.Info(),
            "\n"
            "Bytes:   Sent:        0\tRecv:        0\n"
            "Packets: Sent:        0\tRecv:        0\n");
  EXPECT_EQ(igd.request_count(), 8u);
}

// Nothing listens: every query fails, and the counters show what the library returns then.
TEST(RouterInfoNoAnswer, EveryQueryFailingGivesTheEmptyLineAndTheTwoCounterLines) {
  const int port = closed_loopback_port();
  ASSERT_NE(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  RouterRecord router(base + "/ctl/IPConn", base + "/ctl/CmnIfCfg");
  const std::string failed = std::to_string(static_cast<uint32_t>(
      UPNP_GetTotalBytesSent(router.urls.controlURL_CIF, router.data.CIF.servicetype)));
  EXPECT_EQ(router.Info(), "\nBytes:   Sent: " + failed + "\tRecv: " + failed +
                               "\nPackets: Sent: " + failed + "\tRecv: " + failed + "\n");
}

// Texts longer than the library's limits are cut by the library (63 characters for the type and
// the status, 15 for the address); no buffer is overrun (the sanitizer build checks the copies).
TEST_F(RouterInfoText, OverlongAnswersAreCutAndOverrunNothing) {
  const std::string long_text(120, 'L');
  // By value: the fake router's thread may still hold its handler when the test's locals go.
  igd.set_handler([long_text](const FakeIgdRequest& request) {
    FakeIgdReply reply = lab_like_answer(request);
    for (auto& [name, value] : reply.args) {
      if (name == "NewConnectionType" || name == "NewConnectionStatus" ||
          name == "NewLastConnectionError" || name == "NewExternalIPAddress") {
        value = long_text;
      }
    }
    return reply;
  });
  const std::string text = router.Info();
  EXPECT_NE(text.find("Connection Type : " + std::string(63, 'L') + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Status : " + std::string(63, 'L') + ", uptime=3600s\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ExternalIPAddress = " + std::string(15, 'L') + "\n"), std::string::npos)
      << text;
}

// The text never outgrows the caller's buffer: appends are cut to fit, and it stays terminated.
TEST_F(RouterInfoText, AppendsAreCutToTheCallersCapacity) {
  igd.set_handler(lab_like_answer);
  const std::string whole = router.Info();
  for (size_t capacity : {1u, 2u, 20u, 40u, 100u}) {
    EXPECT_EQ(router.Info(capacity), whole.substr(0, capacity - 1)) << "capacity " << capacity;
  }
}

}  // namespace
