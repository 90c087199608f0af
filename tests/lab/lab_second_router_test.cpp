// A lab with a second router on the same LAN: both answer a search, each keeps its own
// mappings, NAT-PMP goes to the default gateway, and one can stop while the other answers.
#include <gmock/gmock.h>

#include <set>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/lab_probe.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The whole suite shares one lab brought up once with a second router, so each test must leave
// both routers running and no extra mappings behind for the tests after it.
class LabSecondRouterTest : public LabTest {
 protected:
  static void SetUpTestSuite() { BringUp({.second_router = true}); }
};

// A set keeps one entry per source address, so a router that answers several times still counts
// once and the size counts routers, not replies.
std::set<std::string> senders(const std::vector<SsdpReply>& replies) {
  std::set<std::string> out;
  for (const SsdpReply& reply : replies) out.insert(reply.from);
  return out;
}

// For a search that waits until both routers have answered (the time only a deadline).
constexpr int kAnswersDeadlineMs = 30000;
// Passed to lab_ssdp_search as its stop condition: the search ends as soon as two distinct routers
// have replied, and the deadline only matters if an answer is lost.
bool both_answered(const std::vector<SsdpReply>& replies) {
  return senders(replies).size() >= 2;
}

TEST_F(LabSecondRouterTest, ASearchReachesBothRoutersAndEachHasItsOwnIdentity) {
  std::vector<SsdpReply> replies;
  ASSERT_TRUE(lab_ssdp_search("urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                              kAnswersDeadlineMs, &replies, both_answered));
  // ElementsAre on a std::set checks the set's sorted string order, so the expected addresses must
  // be listed in that order.
  EXPECT_THAT(senders(replies), ElementsAre(Lab::kRouterLan, Lab::kRouter2Lan));
  std::set<std::string> locations;
  std::set<std::string> usns;
  for (const SsdpReply& reply : replies) {
    locations.insert(reply.location);
    usns.insert(reply.usn);
  }
  EXPECT_THAT(locations, ElementsAre(Lab::root_description_url(1), Lab::root_description_url(2)));
  // Two distinct USNs show that each router announces its own identity, since repeated replies
  // from one router collapse in the set.
  EXPECT_EQ(usns.size(), 2u);

  // Each router's root description is fetched directly by its LAN address and must carry its own
  // friendly name.
  for (int which : {1, 2}) {
    std::string description;
    ASSERT_EQ(lab_http_get(which == 1 ? Lab::kRouterLan : Lab::kRouter2Lan, Lab::kHttpPort,
                           "/rootDesc.xml", &description),
              200);
    EXPECT_THAT(description,
                HasSubstr("<friendlyName>" + Lab::router_friendly_name(which) + "</friendlyName>"));
  }
}

TEST_F(LabSecondRouterTest, UpnpcSeesBothAndEachRouterKeepsItsOwnMappings) {
  std::string out;
  ASSERT_EQ(Lab::exec("host", "upnpc -l", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("desc: " + Lab::root_description_url(1)));
  EXPECT_THAT(out, HasSubstr("desc: " + Lab::root_description_url(2)));

  // The -u option sends the command to router two's description URL instead of the first device
  // found; the trailing space lets options be appended.
  const std::string second = "upnpc -u " + Lab::root_description_url(2) + " ";
  ASSERT_EQ(Lab::exec("host", second + "-e 'on two' -a 10.77.0.2 7000 17000 UDP", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("external 11.77.1.10:17000 UDP is redirected"));
  ASSERT_EQ(Lab::exec("host", second + "-l", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("17000->10.77.0.2:7000"));
  ASSERT_EQ(Lab::exec("host", "upnpc -u " + Lab::root_description_url(1) + " -l", &out), 0) << out;
  // The mapping made on router two must not appear in router one's list.
  EXPECT_THAT(out, Not(HasSubstr("17000->")));
  // Deleting the mapping keeps the shared lab's tables unchanged for later tests.
  EXPECT_EQ(Lab::exec("host", second + "-d 17000 UDP", &out), 0) << out;
}

TEST_F(LabSecondRouterTest, NatpmpAnswersFromEachRouterWithItsOwnPublicAddress) {
  std::string out;
  // Without -g, natpmpc asks the default gateway, which is router one at 10.77.0.1.
  ASSERT_EQ(Lab::exec("host", "natpmpc", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("using gateway : 10.77.0.1"));
  EXPECT_THAT(out, HasSubstr("Public IP address : 11.77.0.10"));
  ASSERT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.3", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("Public IP address : 11.77.1.10"));
}

TEST_F(LabSecondRouterTest, WithTheFirstRouterStoppedTheSecondStillAnswers) {
  ASSERT_EQ(Lab::stop_router(1), 0);
  std::vector<SsdpReply> replies;
  // This short search takes no stop condition, so the 3000 ms limit bounds it while only router
  // two is running.
  ASSERT_TRUE(lab_ssdp_search("upnp:rootdevice", 3000, &replies));
  // Because this check is an EXPECT rather than an ASSERT, a mismatch still lets the test go on
  // and restart router one.
  EXPECT_THAT(senders(replies), ElementsAre(Lab::kRouter2Lan));
  // Router one is restarted before the test ends, and the search that follows waits until both
  // routers answer again.
  ASSERT_EQ(Lab::start_router(1), 0);
  ASSERT_TRUE(lab_ssdp_search("upnp:rootdevice", kAnswersDeadlineMs, &replies, both_answered));
  EXPECT_THAT(senders(replies), ElementsAre(Lab::kRouterLan, Lab::kRouter2Lan));
}

}  // namespace
