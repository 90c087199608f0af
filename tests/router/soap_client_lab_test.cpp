// The SOAP client against the lab's real router (miniupnpd), cross-checked with the reference
// client upnpc from the lab's home host: additions, listing, the external address, deletion and
// refusals, as the web administration pages use them.
#include <miniupnpc/miniupnpc.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/soap_client.h"
#include "tests/lab/lab_fixture.h"
#include "tests/lab/upnpc_listing.h"

namespace {

class SoapClientLab : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    desc_url = Lab::root_description_url(1);
    UPNPUrls urls;
    IGDdatas data;
    char lan_address[64] = "";
    ASSERT_EQ(UPNP_GetIGDFromUrl(desc_url.c_str(), &urls, &data, lan_address, sizeof lan_address),
              1);
    client.control_url = urls.controlURL;
    client.control_url_text = client.control_url;
    client.service_type = data.first.servicetype;
    client.connect_attempts = 3;
    FreeUPNPUrls(&urls);
    ClearRouterTable();
  }

  std::string Upnpc(const std::string& args) {
    std::string out;
    const int status = Lab::exec("host", "upnpc -u " + desc_url + " " + args, &out);
    EXPECT_EQ(status, 0) << "upnpc " << args << "\n" << out;
    return out;
  }
  std::vector<UpnpcMapping> RouterTable() { return parse_upnpc_listing(Upnpc("-l")); }
  void ClearRouterTable() {
    for (const UpnpcMapping& row : RouterTable()) Upnpc("-d " + row[1] + " " + row[2]);
    ASSERT_TRUE(RouterTable().empty());
  }
  // The client's entries in the columns upnpc shows.
  std::vector<UpnpcMapping> Listed() {
    std::vector<UpnpcMapping> rows;
    for (const RouterPortMapping& m : client.entries) {
      rows.push_back({m.description, m.external_port, m.protocol, m.internal_client});
    }
    return rows;
  }

  std::string desc_url;
  UpnpSoapClient client;
};

// One name for the TCP and the UDP mapping of a port: both are listed, as upnpc lists them, and
// so is the mapping after them.
TEST_F(SoapClientLab, AddsAndListsTheTcpAndUdpMappingsOfOneName) {
  ASSERT_TRUE(client.add_port_mapping("lab pair", Lab::kHost, 5101, 5101, "TCP"));
  EXPECT_EQ(client.state, SOAP_STATE_DONE);
  ASSERT_TRUE(client.add_port_mapping("lab pair", Lab::kHost, 5101, 5101, "UDP"));
  ASSERT_TRUE(client.add_port_mapping("lab after", Lab::kHost, 5102, 8080, "TCP"));

  ASSERT_TRUE(client.get_port_mappings());
  EXPECT_EQ(client.last_error, "Totally 3 mapping entries.\n");
  const std::vector<UpnpcMapping> reference = RouterTable();
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_EQ(Listed(), reference);
  // The router lists in an order of its own; the internal ports come along.
  for (const RouterPortMapping& m : client.entries) {
    EXPECT_EQ(m.internal_port, m.external_port == "5102" ? "8080" : "5101");
  }
}

TEST_F(SoapClientLab, ReadsTheExternalAddressUpnpcReads) {
  const std::string status = Upnpc("-s");
  const size_t at = status.find("ExternalIPAddress = ");
  ASSERT_NE(at, std::string::npos) << status;
  const std::string reference = status.substr(at + 20, status.find('\n', at) - at - 20);
  char address[kExternalAddressCapacity] = "";
  ASSERT_TRUE(client.get_external_ip_address(address));
  EXPECT_EQ(std::string(address), reference);
  EXPECT_STREQ(address, Lab::kRouterWan);
  EXPECT_EQ(client.state, SOAP_STATE_READ);
}

TEST_F(SoapClientLab, DeletesOneMappingAndLeavesTheOther) {
  Upnpc(std::string("-e 'lab voice' -a ") + Lab::kHost + " 5002 5002 TCP");
  Upnpc(std::string("-e 'lab voice' -a ") + Lab::kHost + " 5002 5002 UDP");
  ASSERT_EQ(RouterTable().size(), 2u);
  EXPECT_TRUE(client.delete_port_mapping(5002, "UDP"));
  EXPECT_EQ(client.state, SOAP_STATE_DONE);
  EXPECT_EQ(RouterTable(), (std::vector<UpnpcMapping>{{"lab voice", "5002", "TCP", Lab::kHost}}));
}

TEST_F(SoapClientLab, ARefusedAddReturnsFalseWithItsMessage) {
  Upnpc(std::string("-e 'taken' -a ") + Lab::kHost + " 5201 5201 TCP");
  // The port is mapped to another host already.
  EXPECT_FALSE(client.add_port_mapping("thief", "10.77.0.9", 5201, 5201, "TCP"));
  EXPECT_EQ(client.state, SOAP_STATE_FAILED);
  EXPECT_EQ(client.last_error, "Fail to add port mapping (thief/TCP)\n");
  // An internal client outside the range the router allows.
  EXPECT_FALSE(client.add_port_mapping("outside", "192.168.9.9", 5202, 5202, "UDP"));
  EXPECT_EQ(client.last_error, "Fail to add port mapping (outside/UDP)\n");
  EXPECT_EQ(RouterTable(), (std::vector<UpnpcMapping>{{"taken", "5201", "TCP", Lab::kHost}}));
}

TEST_F(SoapClientLab, ADescriptionWithMarkupCharactersComesBackAsWritten) {
  const std::string description = "a&b <web> & more";
  ASSERT_TRUE(client.add_port_mapping(description, Lab::kHost, 5301, 5301, "TCP"));
  // This router keeps an element's content as it came on the wire, so upnpc shows the escaped
  // text the client sent.
  EXPECT_EQ(
      RouterTable(),
      (std::vector<UpnpcMapping>{{"a&amp;b &lt;web&gt; &amp; more", "5301", "TCP", Lab::kHost}}));
  ASSERT_TRUE(client.get_port_mappings());
  ASSERT_EQ(client.entries.size(), 1u);
  EXPECT_EQ(client.entries[0].description, description);
}

}  // namespace
