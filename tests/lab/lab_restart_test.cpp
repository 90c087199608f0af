// Stopping and restarting the router during a test: it goes silent, then comes back with the
// same identity, and (miniupnpd reloads its lease file) with the mappings it had.
#include <gmock/gmock.h>

#include <string>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/lab_probe.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The root device's UDN: the first in the description.
std::string udn_of(const std::string& description) {
  // 5 is the length of "<UDN>"; when "<UDN>" is absent, find from npos also yields npos, so the
  // result is empty rather than a bad substring.
  const size_t start = description.find("<UDN>");
  const size_t end = description.find("</UDN>", start);
  return start == std::string::npos || end == std::string::npos
             ? ""
             : description.substr(start + 5, end - start - 5);
}

using LabRestartTest = LabTest;

// The UDN and a mapping are taken before the stop, so the restart can be checked against both; the
// mapping is deleted at the end so later tests in the same lab do not see it.
TEST_F(LabRestartTest, AStoppedRouterIsSilentAndComesBackTheSame) {
  std::string before;
  ASSERT_EQ(lab_http_get(Lab::kRouterLan, Lab::kHttpPort, "/rootDesc.xml", &before), 200);
  const std::string udn = udn_of(before);
  ASSERT_FALSE(udn.empty());
  const std::string upnpc = "upnpc -u " + Lab::root_description_url() + " ";
  std::string out;
  ASSERT_EQ(Lab::exec("host", upnpc + "-e kept -a 10.77.0.2 6000 16000 TCP", &out), 0) << out;

  ASSERT_EQ(Lab::stop_router(), 0);
  // With the daemon stopped nothing answers on the HTTP port, so the probe returns -1.
  EXPECT_EQ(lab_http_get(Lab::kRouterLan, Lab::kHttpPort, "/rootDesc.xml", nullptr), -1);
  std::vector<SsdpReply> replies;
  // The search itself succeeds: only the replies are missing.
  ASSERT_TRUE(lab_ssdp_search("upnp:rootdevice", 1000, &replies));
  EXPECT_TRUE(replies.empty());
  // The short time-out of 20 bounds natpmpc, which keeps retrying while the router is silent.
  EXPECT_NE(Lab::exec("host", "natpmpc -g 10.77.0.1", &out, 20), 0) << out;
  EXPECT_EQ(Lab::stop_router(), 0) << "stopping a stopped router is no error";

  ASSERT_EQ(Lab::start_router(), 0);
  std::string after;
  // Success here also shows start_router waits until the daemon answers HTTP.
  ASSERT_EQ(lab_http_get(Lab::kRouterLan, Lab::kHttpPort, "/rootDesc.xml", &after), 200);
  EXPECT_EQ(udn_of(after), udn);
  ASSERT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.1", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("Public IP address : 11.77.0.10"));
  ASSERT_EQ(Lab::exec("host", upnpc + "-l", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("16000->10.77.0.2:6000"));

  ASSERT_EQ(Lab::exec("host", upnpc + "-d 16000 TCP", &out), 0) << out;
  ASSERT_EQ(Lab::exec("host", upnpc + "-l", &out), 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("16000->")));
}

// Commands naming a lab that is not up, a router the lab does not have, or a name with a slash all
// exit non-zero.
TEST_F(LabRestartTest, RouterCommandsWithoutALabFail) {
  const std::string name = Lab::name();
  std::string out;
  EXPECT_NE(Lab::script({"start-router", name + "-none"}, &out), 0) << out;
  EXPECT_NE(Lab::script({"exec", name + "-none", "host", "true"}, &out), 0) << out;
  EXPECT_NE(Lab::script({"exec", name, "router2", "true"}, &out), 0)
      << "no second router in this lab";
  EXPECT_NE(Lab::script({"up", "bad/name"}, &out), 0) << out;
}

}  // namespace
