// The session the web administration pages use g_soap_client in: which router it describes, its
// settings, and that sessions never overlap.
#include "router/soap_session.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_lock.h"
#include "router/router_devices.h"
#include "router/router_snapshot.h"
#include "tests/router/soap_fake_router.h"

namespace {

// Builds a zeroed UPnP RouterDevice: the description URL is control_url with "/rootDesc.xml"
// appended, controlURL is a strdup'd heap copy of control_url, and the first service type is
// service_type; snprintf truncates anything too long for the fixed arrays.
RouterDevice upnp_router(const std::string& control_url, const char* service_type) {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  std::snprintf(router.desc_url, sizeof router.desc_url, "%s/rootDesc.xml", control_url.c_str());
  router.urls.controlURL = strdup(control_url.c_str());
  std::snprintf(router.data.first.servicetype, sizeof router.data.first.servicetype, "%s",
                service_type);
  return router;
}

// A NAT-PMP entry with its socket set to -1 and every UPnP field left zeroed, so it offers no
// control URL or service type to a SOAP session.
RouterDevice natpmp_gateway() {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  router.is_natpmp = 1;
  router.natpmp.sock = -1;
  return router;
}

constexpr const char* kIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";

class SoapSessionTest : public ::testing::Test {
 protected:
  // Publishes these routers as a discovery run would.
  static void Publish(const std::vector<RouterDevice>& routers) {
    // Releasing first makes each call replace the whole list instead of appending to routers left
    // by an earlier call.
    release_router_devices();
    for (const RouterDevice& router : routers) g_router_devices.push_back(router);
    publish_router_list_snapshot();
  }
  // Publishing an empty list after every test keeps one test's routers out of the next.
  void TearDown() override { Publish({}); }

  // Copies of the client's fields, taken inside the session callback while the session still holds
  // the client.
  struct Seen {
    std::string control_url, control_url_text, service_type;
    int connect_attempts = 0;
    int locks_held = 0;
  };
  static Seen SessionFor(int selected) {
    // Zeroed before the session so the expected value of 3 proves that the session itself set the
    // count.
    g_soap_client.connect_attempts = 0;
    Seen seen;
    soap_client_session(selected, [&](UpnpSoapClient& client) {
      // The callback receives the single global client, not a copy of it.
      EXPECT_EQ(&client, &g_soap_client);
      seen = {client.control_url, client.control_url_text, client.service_type,
              client.connect_attempts, app_locks_held()};
    });
    return seen;
  }
};

TEST_F(SoapSessionTest, DescribesTheSelectedUpnpRouterElseTheFirstOne) {
  Publish({upnp_router("http://10.77.0.1:5000/ctl/IPConn", kIp),
           upnp_router("http://10.77.0.3:5000/ctl/PPPConn", kPpp), natpmp_gateway()});
  struct Case {
    int selected;
    const char* url;
    const char* service;
  };
  // Indexes 2, -1 and 7 select no UPnP router, so each falls back to the first UPnP router, which
  // is at index 0. Only indexes 0 and 1 pick their own router.
  const Case cases[] = {
      {0, "http://10.77.0.1:5000/ctl/IPConn", kIp},  {1, "http://10.77.0.3:5000/ctl/PPPConn", kPpp},
      {2, "http://10.77.0.1:5000/ctl/IPConn", kIp},   // the NAT-PMP gateway: the first UPnP router
      {-1, "http://10.77.0.1:5000/ctl/IPConn", kIp},  // nothing selected
      {7, "http://10.77.0.1:5000/ctl/IPConn", kIp},   // an index from an older list
  };
  for (const Case& c : cases) {
    const Seen seen = SessionFor(c.selected);
    EXPECT_EQ(seen.control_url, c.url) << c.selected;
    EXPECT_EQ(seen.control_url_text, c.url) << c.selected;
    EXPECT_EQ(seen.service_type, c.service) << c.selected;
    EXPECT_EQ(seen.connect_attempts, 3);
    EXPECT_EQ(seen.locks_held, 1);  // the client's lock, and only it, is held around the work
  }
  EXPECT_EQ(app_locks_held(), 0);
}

// A session on a UPnP router runs first, and the NAT-PMP-only list then leaves the URL and service
// type empty. The session therefore clears the previous router's settings instead of keeping them,
// and a request fails while splitting the empty URL.
TEST_F(SoapSessionTest, WithoutAUpnpRouterTheRequestsFailToSplitTheirUrl) {
  Publish({upnp_router("http://10.77.0.1:5000/ctl/IPConn", kIp)});
  SessionFor(0);
  Publish({natpmp_gateway()});
  soap_client_session(0, [](UpnpSoapClient& client) {
    EXPECT_TRUE(client.control_url.empty());
    EXPECT_TRUE(client.service_type.empty());
    EXPECT_FALSE(client.delete_port_mapping(80, "TCP"));
    EXPECT_EQ(client.last_error, "Fail to parseURl: \n");
  });
}

// The page's requests in one session go to the router the session chose.
TEST_F(SoapSessionTest, APagesRequestsAskTheChosenRouter) {
  // Each fake router answers every request with its own external address, so the address that
  // comes back shows which router was asked.
  auto answering = [](const char* address) {
    return [address](const SoapFakeRequest&) {
      return soap_fake_now(soap_fake_http(
          "200 OK", soap_fake_envelope(soap_fake_response("GetExternalIPAddress",
                                                          {{"NewExternalIPAddress", address}}))));
    };
  };
  SoapFakeRouter first(answering("11.77.0.10"));
  SoapFakeRouter second(answering("11.77.1.10"));
  Publish({upnp_router(first.control_url(), kIp), upnp_router(second.control_url(), kIp)});
  char address[kExternalAddressCapacity] = "";
  soap_client_session(
      1, [&](UpnpSoapClient& client) { EXPECT_TRUE(client.get_external_ip_address(address)); });
  EXPECT_STREQ(address, "11.77.1.10");
  // Session 1 chose the second router, so the first router never received a request.
  EXPECT_EQ(first.request_count(), 0u);
}

TEST_F(SoapSessionTest, SessionsOfManyThreadsNeverOverlap) {
  Publish({upnp_router("http://10.77.0.1:5000/ctl/IPConn", kIp)});
  // inside counts the callbacks that are running. If fetch_add returns a value other than zero,
  // another session was inside at the same moment, and that counts as an overlap.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> sessions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        soap_client_session(0, [&](UpnpSoapClient& client) {
          if (inside.fetch_add(1) != 0) ++overlaps;
          client.entries.push_back(RouterPortMapping{});  // plain writes, checked by TSan
          client.entries.clear();
          std::this_thread::yield();
          inside.fetch_sub(1);
          ++sessions;
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 4 threads running 50 sessions each gives 200 sessions.
  EXPECT_EQ(sessions.load(), 200);
}

}  // namespace
