// The list and delete workers and the information text against the lab's real router (miniupnpd
// with UPnP and NAT-PMP), its mappings made and checked with the reference clients upnpc and
// natpmpc from the lab's home host. The main dialog is real (offscreen); the router records are
// made by the test as discovery would make them, so no search runs.
#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/natpmp.h"
#include "router/port_workers.h"
#include "router/router_info.h"
#include "tests/lab/lab_fixture.h"
#include "tests/lab/upnpc_listing.h"
#include "tests/router/router_ops_dialog.h"
#include "tests/ui/ui_test_support.h"
#include "ui/state_flags.h"

namespace {

using router_ops_test::Row;
using router_ops_test::rows;
using router_ops_test::run_worker;
using router_ops_test::select_rows;

class RouterOpsLab : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gw_ui_test::init_app();
    dlg = router_ops_test::idle_dialog();
    ASSERT_NE(dlg, nullptr);
    modals_before = gw_ui_test::modals_seen().size();
    desc_url = Lab::root_description_url(1);

    RouterDevice router;
    std::memset(&router, 0, sizeof router);
    std::snprintf(router.desc_url, sizeof router.desc_url, "%s", desc_url.c_str());
    char lan_address[64] = "";
    ASSERT_EQ(UPNP_GetIGDFromUrl(desc_url.c_str(), &router.urls, &router.data, lan_address,
                                 sizeof lan_address),
              1);
    router_ops_test::add_router(router, Lab::router_friendly_name(1).c_str(), true);
    ClearRouterTable();
  }
  void TearDown() override { router_ops_test::release_routers(); }

  // Runs upnpc on the router's description (no search) from the home host.
  std::string Upnpc(const std::string& args) {
    std::string out;
    const int status = Lab::exec("host", "upnpc -u " + desc_url + " " + args, &out);
    EXPECT_EQ(status, 0) << "upnpc " << args << "\n" << out;
    return out;
  }
  // The router's table as upnpc lists it, in the columns of the port list.
  std::vector<Row> RouterTable() { return parse_upnpc_listing(Upnpc("-l")); }
  void AddMapping(const Row& row) {
    Upnpc("-e '" + row[0] + "' -a " + row[3] + " " + row[1] + " " + row[1] + " " + row[2]);
  }
  void ClearRouterTable() {
    for (const Row& row : RouterTable()) Upnpc("-d " + row[1] + " " + row[2]);
    ASSERT_TRUE(RouterTable().empty());
  }
  void ExpectOperationEnded() {
    EXPECT_FALSE(g_port_op_busy.load());
    EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
    EXPECT_TRUE(
        gw_ui_test::wait_until([this] { return !dlg->m_progressPorts.IsWindowVisible(); },
                               gw_ui_test::kEventDeadlineMs));
  }
  void AddFive() {
    for (const Row& row : kFive) AddMapping(row);
    ASSERT_EQ(RouterTable().size(), 5u);
  }
  void ListIntoTheWindow() {
    dlg->m_listPorts.DeleteAllItems();
    router_ops_test::start_port_operation();
    ASSERT_TRUE(run_worker(list_mappings_thread));
  }

  static inline const Row kFive[] = {
      {"lab web", "5001", "TCP", "10.77.0.2"},  {"lab voice", "5002", "UDP", "10.77.0.2"},
      {"lab game", "5003", "TCP", "10.77.0.2"}, {"lab camera", "5004", "UDP", "10.77.0.2"},
      {"lab mail", "5005", "TCP", "10.77.0.2"},
  };
  CBrisvaneDlg* dlg = nullptr;
  size_t modals_before = 0;
  std::string desc_url;
};

TEST_F(RouterOpsLab, ListsTheMappingsAsTheReferenceClientDoes) {
  AddFive();
  ListIntoTheWindow();
  const std::vector<Row> listed = rows();
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed, RouterTable());  // the same texts, in index order
  ExpectOperationEnded();

  const std::string picture = gw_ui_test::save_main_window_png("main-window-listing");
  EXPECT_FALSE(picture.empty());
  std::printf("main window listing the lab router's mappings: %s\n", picture.c_str());
}

TEST_F(RouterOpsLab, ARouterWithoutMappingsLeavesTheListEmpty) {
  ListIntoTheWindow();
  EXPECT_TRUE(rows().empty());
  ExpectOperationEnded();
}

TEST_F(RouterOpsLab, DeletingThreeOfFiveLeavesTheOtherTwoOnTheRouter) {
  AddFive();
  ListIntoTheWindow();
  ASSERT_EQ(rows().size(), 5u);
  const std::vector<Row> before = rows();
  select_rows({0, 2, 4});
  g_port_op_busy.store(true);
  ASSERT_TRUE(run_worker(delete_mappings_thread));

  EXPECT_EQ(rows(), (std::vector<Row>{before[1], before[3]}));
  EXPECT_EQ(RouterTable(), rows());
  ExpectOperationEnded();
}

// The router does not answer (its daemon restarting): no deletion happens, so every row stays,
// unselected, and the list still matches what the router holds once it is back. (This router
// accepts the deletion of a mapping it does not hold, so an absent answer is its refusal here;
// the scripted router of the unit tests refuses single rows.)
TEST_F(RouterOpsLab, DeletionsTheRouterDoesNotMakeKeepTheirRows) {
  AddFive();
  ListIntoTheWindow();
  const std::vector<Row> before = rows();
  ASSERT_EQ(before.size(), 5u);
  ASSERT_EQ(Lab::stop_router(1), 0);
  select_rows({1, 2, 3});
  g_port_op_busy.store(true);
  const bool ended = run_worker(delete_mappings_thread);
  ASSERT_EQ(Lab::start_router(1), 0);
  ASSERT_TRUE(ended);

  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(router_ops_test::selected_rows().empty());
  EXPECT_EQ(RouterTable(), before);
  ExpectOperationEnded();
}

// Mappings made with natpmpc go with the program's lifetime-0 requests; the row's protocol decides
// the request's, and only "TCP" names TCP: a TCP mapping on a "tcp" row is not touched.
TEST_F(RouterOpsLab, NatpmpDeletionRemovesTheGatewaysMapping) {
  for (const char* args : {"6100 6100 tcp", "6101 6101 udp", "6102 6102 tcp"}) {
    std::string out;
    ASSERT_EQ(
        Lab::exec("host", std::string("natpmpc -g ") + Lab::kRouterLan + " -a " + args + " 3600",
                  &out),
        0)
        << out;
  }
  ASSERT_EQ(RouterTable().size(), 3u);

  RouterDevice gateway;
  std::memset(&gateway, 0, sizeof gateway);
  gateway.is_natpmp = 1;
  ASSERT_EQ(natpmp_init(&gateway.natpmp, 1, inet_addr(Lab::kRouterLan)), 0);
  router_ops_test::add_router(gateway, "AirPort Station", true);
  router_ops_test::add_row({"a", "6100", "TCP", Lab::kHost});
  router_ops_test::add_row({"b", "6101", "UDP", Lab::kHost});
  router_ops_test::add_row({"c", "6102", "tcp", Lab::kHost});
  select_rows({0, 1, 2});
  g_port_op_busy.store(true);
  ASSERT_TRUE(run_worker(delete_mappings_thread));

  EXPECT_TRUE(rows().empty());
  const std::vector<Row> left = {{"NAT-PMP 6102 tcp", "6102", "TCP", Lab::kHost}};
  // The gateway's replies are not read: its table shows when it has acted on the requests.
  std::vector<Row> table;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gw_ui_test::kEventDeadlineMs);
  while ((table = RouterTable()) != left && std::chrono::steady_clock::now() < give_up) {
    gw_ui_test::pump_events(20);
  }
  EXPECT_EQ(table, left);
  EXPECT_EQ(gw_ui_test::modals_seen().size(), modals_before);
  ExpectOperationEnded();
}

// What `upnpc -s` reports: the lines the information text shares with it, and the values.
struct ReferenceInfo {
  std::string connection_type, rates, address;  // whole lines
  std::string status;
  unsigned uptime = 0;
  unsigned bytes_sent = 0, bytes_received = 0, packets_sent = 0, packets_received = 0;
};

ReferenceInfo parse_reference(const std::string& out) {
  ReferenceInfo info;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    char status[64] = "";
    if (line.rfind("Connection Type : ", 0) == 0) info.connection_type = line;
    if (std::sscanf(line.c_str(), "Status : %63[^,], uptime=%us", status, &info.uptime) == 2) {
      info.status = status;
    }
    if (line.rfind("MaxBitRateDown : ", 0) == 0) info.rates = line;
    if (line.rfind("ExternalIPAddress = ", 0) == 0) info.address = line;
    std::sscanf(line.c_str(), "Bytes:   Sent: %u\tRecv: %u", &info.bytes_sent,
                &info.bytes_received);
    std::sscanf(line.c_str(), "Packets: Sent: %u\tRecv: %u", &info.packets_sent,
                &info.packets_received);
  }
  return info;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A counter line as it must read: both counts right-aligned in eight columns.
std::string counter_line(const char* head, unsigned sent, unsigned received) {
  char line[128];
  std::snprintf(line, sizeof line, "%sSent: %8u\tRecv: %8u", head, sent, received);
  return line;
}

TEST_F(RouterOpsLab, InformationTextCarriesWhatTheReferenceClientReports) {
  const ReferenceInfo before = parse_reference(Upnpc("-s"));
  ASSERT_FALSE(before.connection_type.empty());
  ASSERT_FALSE(before.rates.empty());

  const RouterDevice& router = g_router_devices[0];
  char info[kRouterInfoCapacity] = "";
  format_router_info(&router.urls, &router.data, info, sizeof info);
  const ReferenceInfo after = parse_reference(Upnpc("-s"));

  const std::string text = info;
  ASSERT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[0], before.connection_type);
  char status[64] = "";
  unsigned uptime = 0;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "Status : %63[^,], uptime=%us", status, &uptime), 2)
      << lines[1];
  EXPECT_EQ(lines[1], "Status : " + before.status + ", uptime=" + std::to_string(uptime) + "s");
  EXPECT_GE(uptime, before.uptime);
  EXPECT_LE(uptime, after.uptime);
  EXPECT_EQ(lines[2], before.rates);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], before.address);
  EXPECT_EQ(lines[4], std::string("ExternalIPAddress = ") + Lab::kRouterWan);

  // The counters move with traffic: between what upnpc saw before and after, and laid out alike.
  ReferenceInfo ours;
  ASSERT_EQ(std::sscanf(lines[5].c_str(), "Bytes:   Sent: %u\tRecv: %u", &ours.bytes_sent,
                        &ours.bytes_received),
            2);
  ASSERT_EQ(std::sscanf(lines[6].c_str(), "Packets: Sent: %u\tRecv: %u", &ours.packets_sent,
                        &ours.packets_received),
            2);
  EXPECT_EQ(lines[5], counter_line("Bytes:   ", ours.bytes_sent, ours.bytes_received));
  EXPECT_EQ(lines[6], counter_line("Packets: ", ours.packets_sent, ours.packets_received));
  const unsigned counters[][3] = {
      {before.bytes_sent, ours.bytes_sent, after.bytes_sent},
      {before.bytes_received, ours.bytes_received, after.bytes_received},
      {before.packets_sent, ours.packets_sent, after.packets_sent},
      {before.packets_received, ours.packets_received, after.packets_received},
  };
  for (const auto& c : counters) {
    EXPECT_LE(c[0], c[1]);
    EXPECT_LE(c[1], c[2]);
  }
}

TEST_F(RouterOpsLab, InfoButtonShowsTheTextInARouterInfoBox) {
  std::string picture;
  gw_ui_test::on_modal([&picture](const gw_ui_test::Modal&) {
    picture = gw_ui_test::save_main_window_png("main-window-router-info");
    return gw_ui_test::CloseWith::Ok;
  });
  dlg->OnBtnInfo();
  const std::vector<gw_ui_test::Modal> seen = gw_ui_test::modals_seen();
  ASSERT_EQ(seen.size(), modals_before + 1);
  EXPECT_EQ(seen.back().title, "Router Info");
  EXPECT_EQ(seen.back().text.rfind("Connection Type : IP_Routed\nStatus : Connected, uptime=", 0),
            0u)
      << seen.back().text;
  EXPECT_NE(seen.back().text.find(std::string("\n\nExternalIPAddress = ") + Lab::kRouterWan + "\n"),
            std::string::npos)
      << seen.back().text;
  EXPECT_FALSE(picture.empty());
  std::printf("router information box: %s\n", picture.c_str());
}

}  // namespace
