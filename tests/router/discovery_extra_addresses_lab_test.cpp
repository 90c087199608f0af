// Discovery on a host that holds more addresses than its own on the lab's LAN: the searches of a
// run wait side by side, yet the run lists what a run of one search after another lists.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/discovery.h"
#include "router/router_devices.h"
#include "tests/lab/lab_fixture.h"

namespace {

// Two more than its own: every run holds several searches of the host's addresses, one of them
// the only way to the second router below; each more costs a one-by-one run 2 s.
constexpr int kExtraAddresses = 2;

// What a run's records say, in list order: the key, the name and the control URL of each.
std::vector<std::string> records() {
  std::vector<std::string> out;
  for (const RouterDevice& router : g_router_devices) {
    if (router.is_natpmp == 1) {
      out.push_back("natpmp");
    } else {
      out.push_back(std::string(router.desc_url) + " | " + router.friendly_name + " | " +
                    (router.urls.controlURL != nullptr ? router.urls.controlURL : "(none)"));
    }
  }
  return out;
}

// The records one a line, for a run that listed fewer than expected.
std::string listed() {
  std::string out = "listed:\n";
  for (const std::string& record : records()) out += "  " + record + "\n";
  return out;
}

// The host's addresses in the order the host lists them.
std::vector<std::string> host_addresses() {
  std::vector<std::string> addresses = {Lab::kHost};
  for (int i = 1; i <= kExtraAddresses; ++i) addresses.push_back(Lab::extra_host_address(i));
  return addresses;
}

// The run as it was before its searches overlapped: each interface's search, then the probe.
size_t find_routers_one_by_one() {
  release_router_devices();
  discover_upnp_routers(nullptr);
  const std::vector<std::string> addresses = host_addresses();
  for (size_t i = 0; i < addresses.size(); ++i) {
    std::printf("Address %d : %s\n", static_cast<int>(i), addresses[i].c_str());
    discover_upnp_routers(addresses[i].c_str());
  }
  discover_natpmp_router(0, 0);
  return g_router_devices.size();
}

// Runs find() with standard output caught; its diagnostic lines in *lines.
size_t with_stdout_caught(size_t (*find)(), std::string* lines) {
  std::fflush(stdout);
  FILE* caught = std::tmpfile();
  if (caught == nullptr) return find();
  const int saved = dup(1);
  dup2(fileno(caught), 1);
  const size_t found = find();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  lines->clear();
  std::rewind(caught);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, caught)) > 0) lines->append(buffer, n);
  std::fclose(caught);
  return found;
}

// The NAT-PMP probe waits 250 ms for the gateway (its resends follow at once); the lab router on
// a loaded machine has answered after that (275 ms after the first request), and the run then
// lacks the NAT-PMP record alone. Such a run is repeated, three runs at most, each repeat said
// with what it listed; a run that lacks anything else stands as it is. The diagnostic lines of
// the run that stands in *lines.
size_t find_with_late_gateway_repeats(size_t (*find)(), size_t expected, std::string* lines) {
  size_t found = 0;
  for (int run = 1; run <= 3; ++run) {
    found = with_stdout_caught(find, lines);
    const bool natpmp_listed =
        std::any_of(g_router_devices.begin(), g_router_devices.end(),
                    [](const RouterDevice& router) { return router.is_natpmp == 1; });
    if (found + 1 != expected || natpmp_listed || run == 3) break;
    std::printf(
        "run %d listed %zu of %zu records, all but the NAT-PMP one (the gateway answered "
        "after the probe's wait); running again\n%s",
        run, found, expected, listed().c_str());
  }
  return found;
}

// The searches' begin and end, as the searching threads report them.
struct SearchEvent {
  bool began;
  std::string interface;
};
std::mutex g_events_mutex;
std::vector<SearchEvent> g_events;

void record_search_event(bool began, const char* interface_addr) {
  std::lock_guard<std::mutex> lock(g_events_mutex);
  g_events.push_back({began, interface_addr != nullptr ? interface_addr : "default"});
}

class ExtraAddressesLab : public LabTest {
 protected:
  static void SetUpTestSuite() { BringUp({.extra_host_addresses = kExtraAddresses}); }
  void SetUp() override {
    LabTest::SetUp();
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.clear();
  }
  void TearDown() override {
    set_search_observer_for_tests(nullptr);
    release_router_devices();
  }
};

TEST_F(ExtraAddressesLab, RunListsAndSaysWhatARunOfOneSearchAfterAnotherDoes) {
  std::string one_by_one_lines;
  ASSERT_EQ(find_with_late_gateway_repeats(find_routers_one_by_one, 2, &one_by_one_lines), 2u)
      << listed() << one_by_one_lines;
  const std::vector<std::string> one_by_one = records();
  ASSERT_EQ(one_by_one.size(), 2u);
  EXPECT_EQ(one_by_one[0].rfind(Lab::root_description_url(1) + " | " +
                                    Lab::router_friendly_name(1) + " | http://10.77.0.1:5000/",
                                0),
            0u)
      << one_by_one[0];
  EXPECT_EQ(one_by_one[1], "natpmp");

  std::string lines;
  ASSERT_EQ(find_with_late_gateway_repeats(find_routers, 2, &lines), 2u) << listed() << lines;
  EXPECT_EQ(records(), one_by_one);
  // Every interface's search was heard (the router answers each) and said so in the same order.
  EXPECT_EQ(lines, one_by_one_lines);
  for (const std::string& address : host_addresses()) {
    EXPECT_NE(lines.find(" : " + address + "\nList of UPNP devices found on the network :\n"),
              std::string::npos)
        << address << " was not searched or found nothing:\n"
        << lines;
  }
}

// A run with the events of its own searches only (a repeated run's events replace the last's).
size_t find_routers_with_fresh_events() {
  {
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.clear();
  }
  return find_routers();
}

TEST_F(ExtraAddressesLab, EverySearchBeginsBeforeAnySearchEnds) {
  set_search_observer_for_tests(record_search_event);
  std::string lines;
  const size_t found = find_with_late_gateway_repeats(find_routers_with_fresh_events, 2, &lines);
  set_search_observer_for_tests(nullptr);
  ASSERT_EQ(found, 2u) << listed() << lines;

  std::lock_guard<std::mutex> lock(g_events_mutex);
  std::vector<std::string> began;
  size_t ended = 0;
  for (const SearchEvent& event : g_events) {
    if (event.began) {
      EXPECT_EQ(ended, 0u) << "the search on " << event.interface << " began after " << ended
                           << " search(es) had ended";
      began.push_back(event.interface);
    } else {
      ++ended;
    }
  }
  std::vector<std::string> expected = host_addresses();
  expected.insert(expected.begin(), "default");
  std::sort(began.begin(), began.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(began, expected);
  EXPECT_EQ(ended, expected.size());
}

// A second router that does not hear the host's own address: found only by the searches on
// the extra addresses, it comes after the first router, which the first searches found.
class ExtraAddressesTwoRoutersLab : public LabTest {
 protected:
  static void SetUpTestSuite() {
    BringUp({.second_router = true, .extra_host_addresses = kExtraAddresses});
  }
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(Lab::exec("router2",
                        "nft add table inet deaf && nft add chain inet deaf input '{ type filter "
                        "hook input priority -10; }' && nft add rule inet deaf input ip saddr " +
                            std::string(Lab::kHost) + " udp dport 1900 drop",
                        &output),
              0)
        << output;
  }
  void TearDown() override {
    release_router_devices();
    Lab::exec("router2", "nft delete table inet deaf");
  }
};

TEST_F(ExtraAddressesTwoRoutersLab, RouterHeardOnlyOnALaterAddressIsListedInTheRunsOrder) {
  // A run that lists fewer shows which record it lacks and what its searches heard.
  std::string lines;
  ASSERT_EQ(find_with_late_gateway_repeats(find_routers_one_by_one, 3, &lines), 3u)
      << listed() << lines;
  const std::vector<std::string> one_by_one = records();
  ASSERT_EQ(find_with_late_gateway_repeats(find_routers, 3, &lines), 3u) << listed() << lines;
  EXPECT_EQ(records(), one_by_one);
  ASSERT_EQ(g_router_devices.size(), 3u);
  EXPECT_EQ(std::string(g_router_devices[0].desc_url), Lab::root_description_url(1));
  EXPECT_EQ(std::string(g_router_devices[1].desc_url), Lab::root_description_url(2));
  EXPECT_EQ(std::string(g_router_devices[1].friendly_name), Lab::router_friendly_name(2));
  EXPECT_EQ(g_router_devices[2].is_natpmp, 1);
}

}  // namespace
