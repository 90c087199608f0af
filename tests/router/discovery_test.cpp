// The router list and the discovery run without a network: the list's release, the NAT-PMP probe
// against a scripted gateway on loopback, and a whole search in an empty network namespace.
#include "router/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "router/natpmp.h"
#include "router/router_devices.h"
#include "tests/lab/empty_network.h"
#include "tests/router/fake_natpmp_gateway.h"

namespace {

// Set by main when the whole binary runs in a network namespace of its own.
bool g_isolated = false;

using Bytes = std::vector<uint8_t>;

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

int open_descriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += is_open(fd) ? 1 : 0;
  return count;
}

RouterDevice upnp_record(const char* desc_url) {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  std::strcpy(router.desc_url, desc_url);
  // The five texts as the library hands them over: separately allocated, owned by the record.
  router.urls.controlURL = strdup("http://10.77.0.1:5000/ctl/IPConn");
  router.urls.ipcondescURL = strdup("http://10.77.0.1:5000/WANIPCn.xml");
  router.urls.controlURL_CIF = strdup("http://10.77.0.1:5000/ctl/CmnIfCfg");
  router.urls.controlURL_6FC = strdup("http://10.77.0.1:5000/ctl/IPv6FC");
  router.urls.rootdescURL = strdup(desc_url);
  return router;
}

RouterDevice natpmp_record() {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  router.is_natpmp = 1;
  router.natpmp.sock = socket(AF_INET, SOCK_DGRAM, 0);
  return router;
}

class RouterList : public ::testing::Test {
 protected:
  void SetUp() override { release_router_devices(); }
  void TearDown() override { release_router_devices(); }
};

// The URL texts are released by the sanitizer build's leak check, which fails the run otherwise.
TEST_F(RouterList, ReleaseFreesTheUrlsClosesTheNatpmpSocketAndEmptiesTheList) {
  g_router_devices.push_back(upnp_record("http://10.77.0.1:5000/rootDesc.xml"));
  g_router_devices.push_back(upnp_record("http://10.77.0.3:5000/rootDesc.xml"));
  g_router_devices.push_back(natpmp_record());
  const int sock = g_router_devices.back().natpmp.sock;
  ASSERT_TRUE(is_open(sock));

  release_router_devices();
  EXPECT_TRUE(g_router_devices.empty());
  EXPECT_FALSE(is_open(sock));
}

// What the probe makes of the gateway's answer to its public-address request.
enum class Answer { kAddress, kRefusal, kSilence };

struct ProbeCase {
  const char* what;
  const char* gateway;
  Answer answer;
  bool listed;
};

Bytes public_address_reply(uint16_t result_code) {
  return {0,
          128,
          static_cast<uint8_t>(result_code >> 8),
          static_cast<uint8_t>(result_code),
          0,
          0,
          0x01,
          0x02,
          11,
          77,
          0,
          10};
}

// Plays the gateway on its own thread while the probe waits for it, until the probe has ended;
// then takes what the probe sent before it ended (a moment's grace for a datagram still on its
// way through loopback), so that every request is counted however slowly either side ran.
void play_gateway(FakeNatpmpGateway* gateway, Answer answer, const std::atomic<bool>* probe_ended,
                  int* requests) {
  Bytes request;
  *requests = 0;
  for (;;) {
    const bool ended = probe_ended->load();
    if (!gateway->Receive(&request, ended ? 200 : 20)) {
      if (ended) break;
      continue;
    }
    ++*requests;
    if (request != Bytes{0, 0} || *requests > 1) continue;
    if (answer == Answer::kAddress) gateway->Reply(public_address_reply(0));
    if (answer == Answer::kRefusal) gateway->Reply(public_address_reply(2));
  }
}

TEST_F(RouterList, NatpmpProbeListsAGatewayThatAnswersAndClosesTheSocketOtherwise) {
  const ProbeCase cases[] = {
      {"answer", "127.0.77.1", Answer::kAddress, true},
      {"error reply (not authorised)", "127.0.77.2", Answer::kRefusal, false},
      {"silent gateway", "127.0.77.3", Answer::kSilence, false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    release_router_devices();
    g_router_devices.push_back(upnp_record("http://10.77.0.1:5000/rootDesc.xml"));
    FakeNatpmpGateway gateway(c.gateway);
    ASSERT_TRUE(gateway.bound()) << c.gateway;
    const int descriptors = open_descriptors();
    int requests = 0;
    std::atomic<bool> probe_ended{false};
    std::thread player(play_gateway, &gateway, c.answer, &probe_ended, &requests);

    EXPECT_EQ(discover_natpmp_router(1, gateway.address()), 0);
    probe_ended = true;
    player.join();

    if (!c.listed) {
      EXPECT_EQ(g_router_devices.size(), 1u);
      EXPECT_EQ(open_descriptors(), descriptors) << "the probe's socket stays open";
      if (c.answer == Answer::kSilence) {
        EXPECT_EQ(requests, 3);
      }
      continue;
    }
    ASSERT_EQ(g_router_devices.size(), 2u);
    const RouterDevice& router = g_router_devices.back();
    EXPECT_EQ(router.is_natpmp, 1);
    EXPECT_STREQ(router.desc_url, "");
    EXPECT_EQ(router.urls.controlURL, nullptr);
    EXPECT_EQ(router.friendly_name_set, 0);
    // The record owns the probe's socket, still connected to the gateway.
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(getpeername(router.natpmp.sock, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(peer.sin_addr.s_addr, gateway.address());
    EXPECT_EQ(ntohs(peer.sin_port), 5351);
    EXPECT_EQ(router.natpmp.gateway_addr.s_addr, gateway.address());
    EXPECT_EQ(open_descriptors(), descriptors + 1);
  }
}

TEST_F(RouterList, SearchOnAnEmptyNetworkFindsNothingAndDropsThePreviousRecords) {
  if (!g_isolated) GTEST_SKIP() << "needs root for a network namespace of its own";
  g_router_devices.push_back(upnp_record("http://10.77.0.1:5000/rootDesc.xml"));
  g_router_devices.push_back(natpmp_record());
  const int sock = g_router_devices.back().natpmp.sock;
  struct stat before {};
  ASSERT_EQ(fstat(sock, &before), 0);

  // No address but loopback (the host name does not resolve) and no gateway.
  EXPECT_EQ(find_routers(), 0u);
  EXPECT_TRUE(g_router_devices.empty());
  struct stat after {};
  EXPECT_TRUE(fstat(sock, &after) != 0 || after.st_ino != before.st_ino)
      << "the previous run's NAT-PMP socket is still open";
}

}  // namespace

// The whole binary leaves the machine's own network before any test runs when it can: nothing
// it sends can then reach a real network. Without root only the loopback tests run.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_isolated = enter_empty_network();
  return RUN_ALL_TESTS();
}
