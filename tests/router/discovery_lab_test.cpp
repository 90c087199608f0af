// Discovery against the lab's one real router (miniupnpd with UPnP and NAT-PMP), run in the lab's
// host namespace.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "router/discovery.h"
#include "router/natpmp.h"
#include "router/router_devices.h"
#include "router/router_snapshot.h"
#include "tests/lab/lab_fixture.h"

namespace {

class DiscoveryLab : public LabTest {
 protected:
  void TearDown() override { release_router_devices(); }
};

std::string peer_of(int sock) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

TEST_F(DiscoveryLab, OneRouterGivesItsUpnpRecordThenTheNatpmpGateway) {
  ASSERT_EQ(find_routers(), 2u);
  const RouterDevice& upnp = g_router_devices[0];
  EXPECT_EQ(upnp.is_natpmp, 0);
  EXPECT_EQ(std::string(upnp.desc_url), Lab::root_description_url(1));
  EXPECT_EQ(upnp.friendly_name_set, 1);
  EXPECT_EQ(std::string(upnp.friendly_name), Lab::router_friendly_name(1));
  ASSERT_NE(upnp.urls.controlURL, nullptr);
  EXPECT_EQ(std::string(upnp.urls.controlURL).rfind("http://10.77.0.1:5000/", 0), 0u);
  EXPECT_STREQ(upnp.data.first.servicetype, "urn:schemas-upnp-org:service:WANIPConnection:2");
  EXPECT_NE(upnp.data.CIF.controlurl[0], '\0');

  // The reference client finds the same description, and the router describes itself by the
  // name the record shows.
  std::string listing;
  ASSERT_EQ(Lab::exec("host", "upnpc -l", &listing), 0) << listing;
  EXPECT_NE(listing.find(std::string(" desc: ") + upnp.desc_url + "\n"), std::string::npos)
      << listing;
  std::string description;
  ASSERT_EQ(Lab::exec("host", std::string("curl -sS --max-time 10 ") + upnp.desc_url, &description),
            0);
  EXPECT_NE(
      description.find("<friendlyName>" + std::string(upnp.friendly_name) + "</friendlyName>"),
      std::string::npos)
      << description;

  const RouterDevice& natpmp = g_router_devices[1];
  EXPECT_EQ(natpmp.is_natpmp, 1);
  EXPECT_STREQ(natpmp.desc_url, "");
  EXPECT_EQ(natpmp.urls.rootdescURL, nullptr);
  EXPECT_EQ(peer_of(natpmp.natpmp.sock), std::string(Lab::kRouterLan) + ":5351");
}

TEST_F(DiscoveryLab, ProbeFindsTheGatewayWithThePublicAddressTheReferenceClientGets) {
  ASSERT_EQ(find_routers(), 2u);
  char probed[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &g_natpmp_response.public_address, probed, sizeof probed);
  std::string reference;
  ASSERT_EQ(Lab::exec("host", "natpmpc", &reference), 0) << reference;  // its default gateway
  EXPECT_NE(reference.find(std::string("Public IP address : ") + probed + "\n"), std::string::npos)
      << "probe found " << probed << "; natpmpc said:\n"
      << reference;
}

TEST_F(DiscoveryLab, KeptNatpmpStateStillTalksToTheGateway) {
  ASSERT_EQ(find_routers(), 2u);
  RouterDevice& natpmp = g_router_devices.back();
  ASSERT_EQ(natpmp.is_natpmp, 1);
  ASSERT_EQ(natpmp_send_public_address_request(&natpmp.natpmp), 2);
  NatpmpResponse response{};
  int result = NATPMP_TRY_AGAIN;
  // Woken by the answer, as the probe is; the client's own retries end the wait otherwise (the
  // deadline only catches a client that never gives up).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result == NATPMP_TRY_AGAIN && std::chrono::steady_clock::now() < give_up) {
    pollfd readable = {natpmp.natpmp.sock, POLLIN, 0};
    poll(&readable, 1, 100);
    result = natpmp_read_response_or_retry(&natpmp.natpmp, &response);
  }
  ASSERT_EQ(result, 0);
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &response.public_address, address, sizeof address);
  EXPECT_STREQ(address, Lab::kRouterWan);
}

TEST_F(DiscoveryLab, RouterHeardOnTheDefaultInterfaceAndTheHostAddressIsListedOnce) {
  release_router_devices();
  EXPECT_EQ(discover_upnp_routers(nullptr), 0);
  ASSERT_EQ(g_router_devices.size(), 1u);
  EXPECT_EQ(discover_upnp_routers(Lab::kHost), 0);
  ASSERT_EQ(g_router_devices.size(), 1u);
  EXPECT_EQ(std::string(g_router_devices[0].desc_url), Lab::root_description_url(1));
}

// The first run's URL texts are checked by the sanitizer build's leak check; its NAT-PMP socket
// here.
TEST_F(DiscoveryLab, SecondRunReleasesTheFirstRunsRecords) {
  ASSERT_EQ(find_routers(), 2u);
  const int first_sock = g_router_devices.back().natpmp.sock;
  struct stat first {};
  ASSERT_EQ(fstat(first_sock, &first), 0);

  ASSERT_EQ(find_routers(), 2u);
  struct stat now {};
  EXPECT_TRUE(fstat(first_sock, &now) != 0 || now.st_ino != first.st_ino)
      << "the first run's NAT-PMP socket is still open";
  EXPECT_EQ(std::string(g_router_devices[0].friendly_name), Lab::router_friendly_name(1));
}

// What a thread outside the window reads: a reader walks the published snapshots in a loop while
// discovery runs twice and releases the first run's records in the second. Every snapshot it sees is
// empty (before the first run) or the lab's two routers, whole; one held from the first run is
// unchanged after the last (the sanitizer builds check the memory behind it).
TEST_F(DiscoveryLab, SnapshotsStayWholeWhileDiscoveryRunsAgain) {
  const std::string root_url = Lab::root_description_url(1);
  const std::string friendly_name = Lab::router_friendly_name(1);
  auto whole = [&](const RouterSnapshot& snapshot) {
    if (snapshot.empty()) return true;
    return snapshot.size() == 2 && !snapshot[0].is_natpmp && snapshot[0].desc_url == root_url &&
           snapshot[0].friendly_name == friendly_name &&
           snapshot[0].control_url.rfind("http://10.77.0.1:5000/", 0) == 0 &&
           snapshot[0].service_type == "urn:schemas-upnp-org:service:WANIPConnection:2" &&
           snapshot[1].is_natpmp && snapshot[1].desc_url.empty() && snapshot[1].control_url.empty();
  };

  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    // Bounded by the runs below; the turn limit only guards against a hang.
    for (int turn = 0; turn < 1000000 && !stop.load(); ++turn) {
      const std::shared_ptr<const RouterSnapshot> snapshot = router_list_snapshot();
      if (snapshot == nullptr || !whole(*snapshot)) broken.fetch_add(1);
      walks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  std::shared_ptr<const RouterSnapshot> held;
  for (int run = 0; run < 2; ++run) {
    find_routers();
    publish_router_list_snapshot();
    if (run == 0) held = router_list_snapshot();
  }
  stop.store(true);
  reader.join();

  EXPECT_GT(walks.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(whole(*held));
  EXPECT_EQ(held->size(), 2u);
  EXPECT_NE(held, router_list_snapshot());  // each run publishes a snapshot of its own
}

}  // namespace
