// Routers that speak one protocol only: the other is plainly absent, as on such a router.
#include <gmock/gmock.h>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/lab_probe.h"

namespace {

using ::testing::HasSubstr;

class LabNatpmpOnlyTest : public LabTest {
 protected:
  static void SetUpTestSuite() { BringUp({.upnp = false}); }
};

class LabUpnpOnlyTest : public LabTest {
 protected:
  static void SetUpTestSuite() { BringUp({.natpmp = false}); }
};

TEST_F(LabNatpmpOnlyTest, NatpmpAnswersAndUpnpIsAbsent) {
  std::string out;
  ASSERT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.1", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("Public IP address : 11.77.0.10"));

  std::vector<SsdpReply> replies;
  ASSERT_TRUE(lab_ssdp_search("ssdp:all", 1500, &replies));
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(lab_http_get(Lab::kRouterLan, Lab::kHttpPort, "/rootDesc.xml", nullptr), -1);
}

TEST_F(LabUpnpOnlyTest, UpnpAnswersAndNatpmpIsRefused) {
  std::string out;
  ASSERT_EQ(Lab::exec("host", "upnpc -s", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("ExternalIPAddress = 11.77.0.10"));

  // The router's port is closed: the client hears so at once instead of retrying for a minute.
  EXPECT_NE(Lab::exec("host", "natpmpc -g 10.77.0.1", &out, 20), 0) << out;
  EXPECT_THAT(out, HasSubstr("Connection refused"));
}

}  // namespace
