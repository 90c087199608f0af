// The default lab, checked with the reference clients: discovery, mappings, NAT-PMP,
// forwarding through the router, the host namespace, and labs side by side.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/lab_probe.h"
#include "tests/lab/lab_processes.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// upnpc with the router's description URL: no discovery where discovery is not what is tested.
std::string upnpc(const std::string& args) {
  // Example: upnpc("-l") gives "upnpc -u <url> -l"; args are joined unquoted, so arguments with
  // spaces carry their own quotes, as 'lab tcp' below.
  return "upnpc -u " + Lab::root_description_url() + " " + args;
}

// The IPv4 addresses of the interfaces the calling thread sees.
std::vector<std::string> visible_addresses() {
  // getifaddrs sees the network namespace of the calling thread, which is what the namespace test
  // relies on; a failure gives an empty list, and interfaces without an IPv4 address are skipped.
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

using LabRouterTest = LabTest;

TEST_F(LabRouterTest, UpnpcFindsTheRouterBySsdpAndItsDescriptionNamesIt) {
  std::string out;
  // Plain upnpc -l without -u must find the router by SSDP, so this is the one test of discovery
  // through the client.
  ASSERT_EQ(Lab::exec("host", "upnpc -l", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("desc: " + Lab::root_description_url()));
  EXPECT_THAT(out, HasSubstr("Local LAN ip address : 10.77.0.2"));
  EXPECT_THAT(out, HasSubstr("ExternalIPAddress = 11.77.0.10"));

  std::string description;
  ASSERT_EQ(lab_http_get(Lab::kRouterLan, Lab::kHttpPort, "/rootDesc.xml", &description), 200);
  EXPECT_THAT(description,
              HasSubstr("<friendlyName>" + Lab::router_friendly_name() + "</friendlyName>"));
  EXPECT_THAT(description, HasSubstr("urn:schemas-upnp-org:device:InternetGatewayDevice:"));
}

TEST_F(LabRouterTest, UpnpcAddsListsAndDeletesTcpAndUdpMappings) {
  std::string out;
  ASSERT_EQ(Lab::exec("host", upnpc("-e 'lab tcp' -a 10.77.0.2 8080 18080 TCP"), &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("external 11.77.0.10:18080 TCP is redirected to internal"));
  // The trailing 3600 gives the UDP mapping a lease in seconds; the TCP one has none.
  ASSERT_EQ(Lab::exec("host", upnpc("-e 'lab udp' -a 10.77.0.2 27015 27015 UDP 3600"), &out), 0)
      << out;

  ASSERT_EQ(Lab::exec("host", upnpc("-l"), &out), 0) << out;
  // The regex allows columns of any width between protocol, mapping and description.
  EXPECT_THAT(out, ContainsRegex("TCP +18080->10\\.77\\.0\\.2:8080 +'lab tcp'"));
  EXPECT_THAT(out, ContainsRegex("UDP +27015->10\\.77\\.0\\.2:27015 +'lab udp'"));

  ASSERT_EQ(Lab::exec("host", upnpc("-d 18080 TCP"), &out), 0) << out;
  ASSERT_EQ(Lab::exec("host", upnpc("-l"), &out), 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("18080")));
  EXPECT_THAT(out, HasSubstr("'lab udp'"));
  // Deleting the last mapping leaves the shared lab as later tests expect it.
  EXPECT_EQ(Lab::exec("host", upnpc("-d 27015 UDP"), &out), 0) << out;
}

TEST_F(LabRouterTest, NatpmpcGetsThePublicAddressAndItsMappingsShowInUpnp) {
  std::string out;
  // Explicitly, and from the default gateway as a NAT-PMP client finds it.
  for (const char* command : {"natpmpc -g 10.77.0.1", "natpmpc"}) {
    ASSERT_EQ(Lab::exec("host", command, &out), 0) << command << "\n" << out;
    EXPECT_THAT(out, HasSubstr("Public IP address : 11.77.0.10")) << command;
  }
  // Maps public port 15555 to the host's 5555 for 120 seconds; the same request with lifetime 0 at
  // the end removes it.
  ASSERT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.1 -a 15555 5555 tcp 120", &out), 0) << out;
  ASSERT_EQ(Lab::exec("host", upnpc("-l"), &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("15555->10.77.0.2:5555"));
  EXPECT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.1 -a 15555 5555 tcp 0", &out), 0) << out;
}

TEST_F(LabRouterTest, AMappedPortForwardsFromTheInternetToTheHost) {
  // The listener is opened before the mapping so the forwarded connection finds it; the net
  // namespace stands for the internet side.
  const int listener = lab_tcp_listen(Lab::kHost, 8081);
  ASSERT_GE(listener, 0);
  std::string out;
  // Without a mapping the router refuses.
  EXPECT_NE(Lab::exec("net", "bash -c 'echo x > /dev/tcp/11.77.0.10/18081'", &out), 0) << out;

  ASSERT_EQ(Lab::exec("host", upnpc("-e probe -a 10.77.0.2 8081 18081 TCP"), &out), 0) << out;
  ASSERT_EQ(Lab::exec("net", "bash -c 'echo through-the-router > /dev/tcp/11.77.0.10/18081'", &out),
            0)
      << out;
  std::string received;
  // The 30 s covers both accept and read, and echo's trailing newline arrives with the text.
  EXPECT_TRUE(lab_accept_and_read(listener, 30000, &received));
  EXPECT_EQ(received, "through-the-router\n");
  close(listener);
  EXPECT_EQ(Lab::exec("host", upnpc("-d 18081 TCP"), &out), 0) << out;
}

TEST_F(LabRouterTest, TheMainThreadAndTheThreadsItStartsAreInTheLabHost) {
  EXPECT_TRUE(Lab::in_host());
  // Only loopback and the LAN address: none of the machine's own interfaces are visible in the lab
  // host.
  EXPECT_THAT(visible_addresses(), UnorderedElementsAre("127.0.0.1", "10.77.0.2"));
  std::vector<std::string> from_thread;
  bool thread_in_host = false;
  // A new thread starts in the network namespace of the thread that creates it, so it must see the
  // same two addresses.
  std::thread([&] {
    from_thread = visible_addresses();
    thread_in_host = Lab::in_host();
  }).join();
  EXPECT_TRUE(thread_in_host);
  EXPECT_THAT(from_thread, UnorderedElementsAre("127.0.0.1", "10.77.0.2"));
  // The default route is the router's LAN address (gateway 10.77.0.1 = 0x01004D0A).
  EXPECT_THAT(file_text("/proc/thread-self/net/route"), ContainsRegex("lan0\t00000000\t01004D0A"));

  ASSERT_TRUE(Lab::leave_host());
  EXPECT_FALSE(Lab::in_host());
  EXPECT_THAT(visible_addresses(), Not(::testing::Contains("10.77.0.2")));
  EXPECT_EQ(lab_http_get(Lab::kRouterLan, Lab::kHttpPort, "/rootDesc.xml", nullptr), -1)
      << "probes refuse to run outside the lab host";
  ASSERT_TRUE(Lab::enter_host());
  EXPECT_TRUE(Lab::in_host());
}

// Both labs use the same addresses and description URL, so a mapping made in one must be absent
// from the other.
TEST_F(LabRouterTest, TwoLabsUpAtOnceDoNotDisturbEachOther) {
  const std::string other = Lab::name() + "-b";
  std::string out;
  ASSERT_EQ(Lab::script({"up", other}, &out), 0) << out;
  // The script gets each argument as its own word, so "other lab" needs no quotes, unlike the
  // upnpc string below.
  ASSERT_EQ(Lab::script({"exec", other, "host", "upnpc", "-u", Lab::root_description_url(), "-e",
                         "other lab", "-a", "10.77.0.2", "9000", "19000", "TCP"},
                        &out),
            0)
      << out;
  ASSERT_EQ(Lab::exec("host", upnpc("-e 'this lab' -a 10.77.0.2 9001 19001 TCP"), &out), 0) << out;

  ASSERT_EQ(Lab::exec("host", upnpc("-l"), &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("19001->"));
  EXPECT_THAT(out, Not(HasSubstr("19000->")));
  ASSERT_EQ(
      Lab::script({"exec", other, "host", "upnpc", "-u", Lab::root_description_url(), "-l"}, &out),
      0)
      << out;
  EXPECT_THAT(out, HasSubstr("19000->"));
  EXPECT_THAT(out, Not(HasSubstr("19001->")));

  // Only this lab's router answers a search here.
  std::vector<SsdpReply> replies;
  // With no enough predicate the search waits the whole 3000 ms, gathering every reply that
  // arrives.
  ASSERT_TRUE(lab_ssdp_search("upnp:rootdevice", 3000, &replies));
  ASSERT_FALSE(replies.empty());
  for (const SsdpReply& reply : replies) EXPECT_EQ(reply.from, Lab::kRouterLan);

  // Taking the other lab down leaves this one working.
  ASSERT_EQ(Lab::script({"down", other}, &out), 0) << out;
  ASSERT_EQ(Lab::exec("host", "natpmpc -g 10.77.0.1", &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("Public IP address : 11.77.0.10"));
  EXPECT_EQ(Lab::exec("host", upnpc("-d 19001 TCP"), &out), 0) << out;
}

// A test that dies leaves its lab up; the next up of the same name must clear it, and down
// must end everything the lab ran, the daemons and whatever tests started inside.
TEST_F(LabRouterTest, UpReplacesALeftoverLabAndDownLeavesNothing) {
  const std::string other = Lab::name() + "-c";
  std::string out;
  ASSERT_EQ(Lab::script({"up", other}, &out), 0) << out;
  const pid_t first_router = lab_router_pid(other);
  ASSERT_GT(first_router, 0);
  // A second up of a name that is already up replaces it: a new router pid, and the first daemon
  // no longer running.
  ASSERT_EQ(Lab::script({"up", other}, &out), 0) << out;
  const pid_t second_router = lab_router_pid(other);
  EXPECT_NE(second_router, first_router);
  EXPECT_FALSE(process_running(first_router));
  EXPECT_TRUE(process_running(second_router));

  // echo $! prints the background sleep's pid; its output is redirected so the sleep does not hold
  // the command's output open.
  ASSERT_EQ(
      Lab::script({"exec", other, "net", "sh", "-c", "sleep 300 >/dev/null 2>&1 & echo $!"}, &out),
      0)
      << out;
  // atoi reads the leading number of the output and gives 0 when there is none, which the next
  // assertion catches.
  const pid_t stray = static_cast<pid_t>(std::atoi(out.c_str()));
  ASSERT_GT(stray, 0);
  EXPECT_TRUE(process_running(stray));

  // down must end the stray sleep too, not only the daemons.
  ASSERT_EQ(Lab::script({"down", other}, &out), 0) << out;
  EXPECT_FALSE(process_running(second_router));
  EXPECT_FALSE(process_running(stray));
  ASSERT_EQ(Lab::script({"status", other}, &out), 0) << out;
  EXPECT_THAT(out, Not(HasSubstr("namespace")));
  EXPECT_THAT(out, HasSubstr("(absent)"));
  // A down of a lab that is already down still exits 0.
  EXPECT_EQ(Lab::script({"down", other}, &out), 0) << out;
}

}  // namespace
