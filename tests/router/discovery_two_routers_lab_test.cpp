// Discovery with two real routers on the lab's LAN, and with answers scripted on the host's
// loopback (tests/router/fake_ssdp_responder.h) where their order or content must be fixed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/discovery.h"
#include "router/router_devices.h"
#include "tests/lab/lab_fixture.h"
#include "tests/router/fake_ssdp_responder.h"

namespace {

constexpr char kIgd[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

class TwoRoutersLab : public LabTest {
 protected:
  static void SetUpTestSuite() { BringUp({.second_router = true}); }
  void TearDown() override {
    release_router_devices();
    if (router2_stopped_) Lab::start_router(2);  // for a test that failed while it was stopped
    router2_stopped_ = false;
  }

  // The records' description URLs in list order ("natpmp" for the NAT-PMP record).
  bool router2_stopped_ = false;

  static std::vector<std::string> listed() {
    std::vector<std::string> urls;
    for (const RouterDevice& router : g_router_devices) {
      urls.push_back(router.is_natpmp == 1 ? "natpmp" : router.desc_url);
    }
    return urls;
  }

  // A search on the host's loopback, which only the scripted responder answers.
  static void search_loopback(const std::vector<SsdpAnswer>& answers) {
    ASSERT_EQ(Lab::exec("host", "ip link set lo multicast on"), 0);
    FakeSsdpResponder responder;
    ASSERT_TRUE(responder.ready());
    // One socket's datagrams on loopback arrive in the order sent.
    responder.AnswerOnce(answers);
    EXPECT_EQ(discover_upnp_routers("127.0.0.1"), 0);
    ASSERT_TRUE(responder.answered()) << "the search did not reach the loopback responder";
  }
};

TEST_F(TwoRoutersLab, BothRoutersAreListedOnceEachUnderTheirNamesThenTheGateway) {
  ASSERT_EQ(find_routers(), 3u);
  std::vector<std::string> names;
  for (size_t i = 0; i < 2; ++i) {
    const RouterDevice& router = g_router_devices[i];
    ASSERT_EQ(router.is_natpmp, 0);
    const int which = std::string(router.desc_url) == Lab::root_description_url(2) ? 2 : 1;
    EXPECT_EQ(std::string(router.desc_url), Lab::root_description_url(which));
    EXPECT_EQ(std::string(router.friendly_name), Lab::router_friendly_name(which));
    names.push_back(router.friendly_name);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(g_router_devices[2].is_natpmp, 1);  // the default gateway, router 1
}

TEST_F(TwoRoutersLab, RoutersOfTheDefaultInterfaceComeBeforeThoseFoundLater) {
  release_router_devices();
  router2_stopped_ = true;
  ASSERT_EQ(Lab::stop_router(2), 0);
  discover_upnp_routers(nullptr);
  ASSERT_EQ(Lab::start_router(2), 0);
  router2_stopped_ = false;
  discover_upnp_routers(Lab::kHost);
  EXPECT_EQ(listed(),
            (std::vector<std::string>{Lab::root_description_url(1), Lab::root_description_url(2)}));
}

// The library lists the latest answer first: router 1, already listed, heads this search's list
// and router 2, which answers only here, comes after it.
TEST_F(TwoRoutersLab, ListedRouterHeadingALaterSearchDoesNotHideTheRoutersAfterIt) {
  release_router_devices();
  search_loopback({{Lab::root_description_url(1)}});
  ASSERT_EQ(listed(), (std::vector<std::string>{Lab::root_description_url(1)}));

  search_loopback({{Lab::root_description_url(2)}, {Lab::root_description_url(1)}});
  EXPECT_EQ(listed(),
            (std::vector<std::string>{Lab::root_description_url(1), Lab::root_description_url(2)}));
}

TEST_F(TwoRoutersLab, OnlyGatewayAnswersWithAUsableDescriptionUrlAreListed) {
  const std::string router1 = Lab::root_description_url(1);
  const std::string router2 = Lab::root_description_url(2);
  // Too long for a record's key: 1024 characters, the router's path padded with a query.
  std::string too_long = router2 + "?";
  too_long.resize(1024, 'a');
  release_router_devices();
  search_loopback({
      {router1, "urn:schemas-upnp-org:service:WANIPConnection:1"},
      {router1, "urn:schemas-upnp-org:device:InternetGatewayDevice:2"},
      {router1, "urn:schemas-upnp-org:device:internetgatewaydevice:1"},
      {"http://127.0.0.1:9/rootDesc.xml", kIgd},  // nobody there
      {too_long, kIgd},
      {router2, kIgd},
  });
  EXPECT_EQ(listed(), (std::vector<std::string>{router2}));
}

}  // namespace
