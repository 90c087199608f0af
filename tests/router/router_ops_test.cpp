// The list and delete workers and the Info button against scripted peers on loopback: a UPnP
// router whose table and refusals the test writes, and a NAT-PMP gateway that records what it is
// sent. The main dialog is real (offscreen); no thread is started behind the test's back.
#include "router/port_mappings.h"
#include "router/port_workers.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "router/natpmp.h"
#include "router/router_info.h"
#include "tests/router/fake_natpmp_gateway.h"
#include "tests/router/router_ops_dialog.h"
#include "tests/router/router_ops_fake_igd.h"
#include "tests/ui/ui_test_support.h"
#include "ui/kit/ui_thread.h"
#include "ui/state_flags.h"

namespace {

using router_ops_test::Row;
using router_ops_test::rows;
using router_ops_test::run_worker;
using router_ops_test::select_rows;
using router_ops_test::selected_rows;

struct Mapping {
  std::string port, protocol, client, description;
};

// A router's mapping table by index (a missing index answers 713, as a real router's end does),
// the deletions it refuses, and what happens elsewhere while it handles a deletion. Its state is
// shared with the fake router's thread, which may still be answering when the test object goes.
class ScriptedRouter {
 public:
  using DeleteHook = std::function<void(const std::string& port)>;

  explicit ScriptedRouter(FakeIgd* igd) : state_(std::make_shared<State>()) {
    igd->set_handler(
        [state = state_](const FakeIgdRequest& request) { return state->Answer(request); });
  }
  void Set(int index, const Mapping& m) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->table[index] = m;
  }
  void Refuse(const std::string& port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refused.insert(port);
  }
  // Runs on the fake router's thread before each deletion is answered.
  void OnDelete(DeleteHook hook) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->on_delete = std::move(hook);
  }

 private:
  struct State {
    FakeIgdReply Answer(const FakeIgdRequest& request) {
      if (request.action == "DeletePortMapping") {
        DeleteHook hook;
        {
          std::lock_guard<std::mutex> lock(mutex);
          hook = on_delete;
        }
        if (hook) hook(request.arg("NewExternalPort"));
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (request.action == "GetGenericPortMappingEntry") {
        const auto it = table.find(std::stoi(request.arg("NewPortMappingIndex")));
        if (it == table.end()) return {713, {}};
        const Mapping& m = it->second;
        return {0,
                {{"NewRemoteHost", ""},
                 {"NewExternalPort", m.port},
                 {"NewProtocol", m.protocol},
                 {"NewInternalPort", m.port},
                 {"NewInternalClient", m.client},
                 {"NewEnabled", "1"},
                 {"NewPortMappingDescription", m.description},
                 {"NewLeaseDuration", "0"}}};
      }
      if (request.action == "DeletePortMapping") {
        return refused.count(request.arg("NewExternalPort")) != 0 ? FakeIgdReply{714, {}}
                                                                  : FakeIgdReply{0, {}};
      }
      return {401, {}};
    }
    std::mutex mutex;
    std::map<int, Mapping> table;
    std::set<std::string> refused;
    DeleteHook on_delete;
  };
  std::shared_ptr<State> state_;
};

const Mapping kFive[] = {
    {"5001", "TCP", "10.77.0.2", "web"},  {"5002", "UDP", "10.77.0.2", "voice"},
    {"5003", "TCP", "10.77.0.9", "game"}, {"5004", "UDP", "10.77.0.9", "camera"},
    {"5005", "TCP", "10.77.0.2", "mail"},
};

Row row_of(const Mapping& m) {
  return {m.description, m.port, m.protocol, m.client};
}

std::vector<std::string> actions_with_index(FakeIgd& igd) {
  std::vector<std::string> seen;
  for (const FakeIgdRequest& r : igd.requests()) {
    seen.push_back(r.action + " " + r.arg("NewPortMappingIndex"));
  }
  return seen;
}

class RouterOpsWorkers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gw_ui_test::init_app(); }
  void SetUp() override {
    dlg = router_ops_test::idle_dialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(igd.ready());
    modals_before = gw_ui_test::modals_seen().size();
  }
  // The modal windows shown since the test began.
  std::vector<gw_ui_test::Modal> NewModals() const {
    const std::vector<gw_ui_test::Modal> seen = gw_ui_test::modals_seen();
    return {seen.begin() + static_cast<std::ptrdiff_t>(modals_before), seen.end()};
  }
  void TearDown() override { router_ops_test::release_routers(); }

  void AddScriptedRouter(bool select = true) {
    router_ops_test::add_router(
        router_ops_test::upnp_router(igd.connection_url(), igd.interface_url()), "Scripted",
        select);
  }
  void ExpectOperationEnded() {
    EXPECT_FALSE(g_port_op_busy.load());
    EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
    // The progress timer hides the port bar once the flag is down.
    EXPECT_TRUE(
        gw_ui_test::wait_until([this] { return !dlg->m_progressPorts.IsWindowVisible(); },
                               gw_ui_test::kEventDeadlineMs));
  }

  CBrisvaneDlg* dlg = nullptr;
  size_t modals_before = 0;
  FakeIgd igd;
  ScriptedRouter router{&igd};
};

TEST_F(RouterOpsWorkers, ListingAppendsEntriesInIndexOrderUntilTheFirstFailure) {
  for (int i = 0; i < 5; ++i) router.Set(i, kFive[i]);
  router.Set(6, {"6000", "TCP", "10.77.0.2", "behind the gap"});  // never reached
  AddScriptedRouter();
  router_ops_test::add_row({"kept", "1", "TCP", "10.77.0.5"});  // the listing never clears
  router_ops_test::start_port_operation();

  ASSERT_TRUE(run_worker(list_mappings_thread));

  std::vector<Row> expected = {{"kept", "1", "TCP", "10.77.0.5"}};
  for (const Mapping& m : kFive) expected.push_back(row_of(m));
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(
      actions_with_index(igd),
      (std::vector<std::string>{"GetGenericPortMappingEntry 0", "GetGenericPortMappingEntry 1",
                                "GetGenericPortMappingEntry 2", "GetGenericPortMappingEntry 3",
                                "GetGenericPortMappingEntry 4", "GetGenericPortMappingEntry 5"}));
  EXPECT_EQ(igd.requests().front().path, "/ctl/IPConn");
  ExpectOperationEnded();
}

TEST_F(RouterOpsWorkers, AnEmptyTableLeavesTheListEmptyAndEndsTheOperation) {
  AddScriptedRouter();
  router_ops_test::start_port_operation();
  ASSERT_TRUE(run_worker(list_mappings_thread));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(igd.request_count(), 1u);
  ExpectOperationEnded();
}

// Texts longer than the library copies are cut by it (port 5, protocol 3, client 15, description
// 79 characters) and land in the list cut; the sanitizer build checks that no buffer overflows.
TEST_F(RouterOpsWorkers, OverlongEntryTextsAreCutAndOverrunNothing) {
  router.Set(0, {"1234567890", "TCPUDP", std::string(100, '9'), std::string(200, 'd')});
  AddScriptedRouter();
  router_ops_test::start_port_operation();
  ASSERT_TRUE(run_worker(list_mappings_thread));
  EXPECT_EQ(rows(),
            (std::vector<Row>{{std::string(79, 'd'), "12345", "TCP", std::string(15, '9')}}));
}

// A router that answers every index: the listing ends after index 99999, the last index text that
// fits five digits, and never asks for a sixth digit. Called on the UI thread itself, where the
// list is filled directly: 100000 rows through cross-thread calls would take minutes.
TEST_F(RouterOpsWorkers, ListingEndsAtTheLastFiveDigitIndex) {
#if defined(__SANITIZE_THREAD__)
  // One thread and 100000 connections: nothing for the race detector, whose slowdown only makes
  // a request time out. The other builds check the bound.
  GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
  igd.set_handler([](const FakeIgdRequest&) {
    return FakeIgdReply{0,
                        {{"NewExternalPort", "7"},
                         {"NewProtocol", "UDP"},
                         {"NewInternalClient", "10.77.0.2"},
                         {"NewPortMappingDescription", "x"}}};
  });
  AddScriptedRouter();
  list_router_mappings(g_router_devices[0]);
  const std::vector<FakeIgdRequest> requests = igd.requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kLastMappingIndex) + 1);
  EXPECT_EQ(requests.back().arg("NewPortMappingIndex"), "99999");
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), kLastMappingIndex + 1);
}

// No current selection (text typed into the drop-down's edit field) or an entry without a record:
// no router is read, nothing is sent, and the operation still ends.
TEST_F(RouterOpsWorkers, WithoutASelectedRouterTheWorkersDoNothingButEnd) {
  for (int i = 0; i < 5; ++i) router.Set(i, kFive[i]);
  AddScriptedRouter(/*select=*/false);
  dlg->m_comboRouter.AddString("entry without a record");
  for (const int selection : {CB_ERR, 1}) {
    dlg->m_comboRouter.SetCurSel(selection);
    router_ops_test::start_port_operation();
    ASSERT_TRUE(run_worker(list_mappings_thread));
    EXPECT_TRUE(rows().empty());
    ExpectOperationEnded();

    for (const Mapping& m : kFive) router_ops_test::add_row(row_of(m));
    select_rows({0, 1});
    g_port_op_busy.store(true);
    ASSERT_TRUE(run_worker(delete_mappings_thread));
    EXPECT_EQ(rows().size(), 5u);
    ExpectOperationEnded();
    dlg->m_listPorts.DeleteAllItems();
  }
  EXPECT_EQ(igd.request_count(), 0u);
}

TEST_F(RouterOpsWorkers, DeletingThreeSelectedRowsSendsThreeRequestsTopToBottom) {
  for (int i = 0; i < 5; ++i) router.Set(i, kFive[i]);
  AddScriptedRouter();
  for (const Mapping& m : kFive) router_ops_test::add_row(row_of(m));
  select_rows({4, 0, 2});
  g_port_op_busy.store(true);  // as Delete leaves it

  ASSERT_TRUE(run_worker(delete_mappings_thread));

  EXPECT_EQ(rows(), (std::vector<Row>{row_of(kFive[1]), row_of(kFive[3])}));
  std::vector<std::string> sent;
  for (const FakeIgdRequest& r : igd.requests()) {
    EXPECT_EQ(r.path, "/ctl/IPConn");
    EXPECT_EQ(r.arg("NewRemoteHost"), "");
    sent.push_back(r.action + " " + r.arg("NewExternalPort") + " " + r.arg("NewProtocol"));
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{"DeletePortMapping 5001 TCP", "DeletePortMapping 5003 TCP",
                                      "DeletePortMapping 5005 TCP"}));
  ExpectOperationEnded();
}

// The router refuses one of three: its row stays, unselected, and is asked for once only.
TEST_F(RouterOpsWorkers, ARefusedDeletionKeepsItsRowUnselected) {
  AddScriptedRouter();
  router.Refuse("5003");
  for (const Mapping& m : kFive) router_ops_test::add_row(row_of(m));
  select_rows({1, 2, 3});
  g_port_op_busy.store(true);

  ASSERT_TRUE(run_worker(delete_mappings_thread));

  EXPECT_EQ(rows(), (std::vector<Row>{row_of(kFive[0]), row_of(kFive[2]), row_of(kFive[4])}));
  EXPECT_TRUE(selected_rows().empty());
  std::vector<std::string> ports;
  for (const FakeIgdRequest& r : igd.requests()) ports.push_back(r.arg("NewExternalPort"));
  EXPECT_EQ(ports, (std::vector<std::string>{"5002", "5003", "5004"}));
  ExpectOperationEnded();
}

// What another thread (a web administration request, say) does to the port list: each change in
// one UI block, as the lock rules ask.
void insert_row_at(int index, const Row& row, bool selected = false) {
  kit::run_on_ui([&] {
    CListCtrl& list = g_main_dlg->m_listPorts;
    const int at = list.InsertItem(index, row[0].c_str());
    for (int column = 1; column < 4; ++column) list.SetItem(at, column, row[column].c_str());
    if (selected) list.SetItemState(at, LVIS_SELECTED, LVIS_SELECTED);
  });
}

void delete_row_named(const std::string& name) {
  kit::run_on_ui([&] {
    CListCtrl& list = g_main_dlg->m_listPorts;
    for (int i = 0; i < list.GetItemCount(); ++i) {
      if (list.GetItemText(i, 0) == name) {
        list.DeleteItem(i);
        return;
      }
    }
  });
}

// Rows move under the delete worker while each request is on its way: rows come in above its row,
// an unselected twin of its row appears, its row is taken away by someone else, and the router
// refuses one. After each answer the worker finds its row by content: exactly the rows meant go.
TEST_F(RouterOpsWorkers, DeletionFindsItsRowAgainWhileAnotherThreadChangesTheList) {
  AddScriptedRouter();
  router.Refuse("5005");
  const Row intruder_a = {"intruder A", "9001", "TCP", "10.77.0.7"};
  const Row intruder_b = {"intruder B", "9002", "UDP", "10.77.0.7"};
  const Row intruder_c = {"intruder C", "9003", "TCP", "10.77.0.7"};
  std::mutex asked_mutex;
  std::vector<std::string> asked;
  router.OnDelete([&](const std::string& port) {
    {
      std::lock_guard<std::mutex> lock(asked_mutex);
      asked.push_back(port);
      // Each port's meddling happens once: a worker that asks again must not loop forever.
      if (std::count(asked.begin(), asked.end(), port) > 1) return;
    }
    if (port == "5001") {
      insert_row_at(0, intruder_a);
      delete_row_named("voice");
    } else if (port == "5003") {
      insert_row_at(0, row_of(kFive[2]));  // an unselected twin of the row being deleted
      insert_row_at(0, intruder_b);
    } else if (port == "5004") {
      delete_row_named("camera");  // the worker's own row, gone before the answer
      insert_row_at(0, intruder_c);
    } else if (port == "5005") {
      delete_row_named("intruder A");
    }
  });
  for (const Mapping& m : kFive) router_ops_test::add_row(row_of(m));
  select_rows({0, 2, 3, 4});
  g_port_op_busy.store(true);

  ASSERT_TRUE(run_worker(delete_mappings_thread));

  router.OnDelete(nullptr);
  std::lock_guard<std::mutex> lock(asked_mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"5001", "5003", "5004", "5005"}));
  EXPECT_EQ(rows(), (std::vector<Row>{intruder_c, intruder_b, row_of(kFive[2]), row_of(kFive[4])}));
  EXPECT_TRUE(selected_rows().empty());  // the refused row stays, unselected
  ExpectOperationEnded();
}

// A thread that keeps inserting and removing rows of its own while a listing and then a deletion
// run: every listed row arrives whole, exactly the selected rows go, the other thread's rows are
// untouched.
TEST_F(RouterOpsWorkers, WorkersAndAnotherThreadShareThePortList) {
  for (int i = 0; i < 5; ++i) router.Set(i, kFive[i]);
  AddScriptedRouter();
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<int> churns{0};
  std::thread other([&] {
    // Bounded: it stops when told or after a few thousand turns.
    for (int turn = 0; turn < 5000 && !stop.load(); ++turn) {
      insert_row_at(0, {"churn", std::to_string(turn), "UDP", "10.77.0.8"});
      delete_row_named("churn");
      churns.fetch_add(1);
    }
    finished.store(true);
  });
  router_ops_test::start_port_operation();
  const bool listed = run_worker(list_mappings_thread);
  std::vector<Row> listed_rows;
  for (const Row& row : rows()) {
    if (row[0] != "churn") listed_rows.push_back(row);
  }
  std::vector<Row> expected;
  for (const Mapping& m : kFive) expected.push_back(row_of(m));

  // Selects web, game and mail wherever they stand now, in one block.
  kit::run_on_ui([] {
    CListCtrl& list = g_main_dlg->m_listPorts;
    for (int i = 0; i < list.GetItemCount(); ++i) {
      const std::string name = list.GetItemText(i, 0);
      const bool meant = name == "web" || name == "game" || name == "mail";
      list.SetItemState(i, meant ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
  });
  g_port_op_busy.store(true);
  const bool deleted = run_worker(delete_mappings_thread);
  stop.store(true);
  // Its last call needs the UI thread; it has ended once it says so.
  const bool other_ended =
      gw_ui_test::wait_until([&] { return finished.load(); }, gw_ui_test::kEventDeadlineMs);
  if (other_ended) {
    other.join();
  } else {
    other.detach();
  }
  ASSERT_TRUE(other_ended);

  ASSERT_TRUE(listed);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(listed_rows, expected);
  EXPECT_GT(churns.load(), 0);
  EXPECT_EQ(rows(), (std::vector<Row>{row_of(kFive[1]), row_of(kFive[3])}));
  ExpectOperationEnded();
}

// A router that does not answer at all refuses every deletion: every row stays.
TEST_F(RouterOpsWorkers, ADeadRouterKeepsEveryRow) {
  const int port = closed_loopback_port();
  ASSERT_NE(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  router_ops_test::add_router(
      router_ops_test::upnp_router(base + "/ctl/IPConn", base + "/ctl/CmnIfCfg"), "Dead", true);
  for (const Mapping& m : kFive) router_ops_test::add_row(row_of(m));
  select_rows({0, 4});
  g_port_op_busy.store(true);
  ASSERT_TRUE(run_worker(delete_mappings_thread));
  EXPECT_EQ(rows().size(), 5u);
  EXPECT_TRUE(selected_rows().empty());
  ExpectOperationEnded();
}

// A loopback address of this process's own for the scripted gateway (its port is fixed): test
// processes that run side by side do not take each other's.
std::string own_loopback_address() {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127.61." + std::to_string((pid / 250) % 250 + 1) + "." + std::to_string(pid % 250 + 1);
}

class RouterOpsNatpmpDelete : public RouterOpsWorkers {
 protected:
  // A NAT-PMP record talking to the scripted gateway, selected in the drop-down.
  void AddGatewayRecord(bool unusable_socket = false) {
    RouterDevice record;
    std::memset(&record, 0, sizeof record);
    record.is_natpmp = 1;
    ASSERT_EQ(natpmp_init(&record.natpmp, 1, gateway.address()), 0);
    if (unusable_socket) {
      close(record.natpmp.sock);
      record.natpmp.sock = -1;  // every send fails
    }
    router_ops_test::add_router(record, "AirPort Station", true);
  }
  FakeNatpmpGateway gateway{own_loopback_address().c_str()};
};

// One lifetime-0 request per selected row, top to bottom: private and suggested public port both
// the row's port, protocol 2 only for exactly "TCP". Every handled row goes.
TEST_F(RouterOpsNatpmpDelete, SendsALifetimeZeroRequestPerRow) {
  ASSERT_TRUE(gateway.bound());
  AddGatewayRecord();
  struct Case {
    const char* port;
    const char* protocol;
    uint8_t opcode;
    uint16_t wire_port;
  };
  const Case cases[] = {
      {"6001", "TCP", 2, 6001},   {"6002", "UDP", 1, 6002}, {"6003", "tcp", 1, 6003},
      {"6004", "", 1, 6004},      {"80abc", "TCP", 2, 80},  {"none", "TCP", 2, 0},
      {"65535", "TCP", 2, 65535},
  };
  for (const Case& c : cases) router_ops_test::add_row({"n", c.port, c.protocol, "10.77.0.2"});
  router_ops_test::add_row({"unselected", "7000", "TCP", "10.77.0.2"});
  std::vector<int> all;
  for (size_t i = 0; i < std::size(cases); ++i) all.push_back(static_cast<int>(i));
  select_rows(all);
  g_port_op_busy.store(true);

  ASSERT_TRUE(run_worker(delete_mappings_thread));

  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(gateway.Receive(&bytes, 2000)) << c.port;
    const std::vector<uint8_t> expected = {0,
                                           c.opcode,
                                           0,
                                           0,
                                           static_cast<uint8_t>(c.wire_port >> 8),
                                           static_cast<uint8_t>(c.wire_port & 0xFF),
                                           static_cast<uint8_t>(c.wire_port >> 8),
                                           static_cast<uint8_t>(c.wire_port & 0xFF),
                                           0,
                                           0,
                                           0,
                                           0};
    EXPECT_EQ(bytes, expected) << "row " << c.port << " " << c.protocol;
  }
  std::vector<uint8_t> extra;
  EXPECT_FALSE(gateway.Receive(&extra, 100));
  EXPECT_EQ(rows(), (std::vector<Row>{{"unselected", "7000", "TCP", "10.77.0.2"}}));
  EXPECT_TRUE(NewModals().empty());
  ExpectOperationEnded();
}

// A request that cannot be sent: one "apple delete error" box per row, the row removed after it.
TEST_F(RouterOpsNatpmpDelete, AnUnsentRequestShowsAppleDeleteErrorAndTheRowStillGoes) {
  AddGatewayRecord(/*unusable_socket=*/true);
  router_ops_test::add_row({"a", "6001", "TCP", "10.77.0.2"});
  router_ops_test::add_row({"b", "6002", "UDP", "10.77.0.2"});
  select_rows({0, 1});
  std::vector<size_t> rows_when_shown;
  gw_ui_test::on_modal([this, &rows_when_shown](const gw_ui_test::Modal&) {
    rows_when_shown.push_back(static_cast<size_t>(dlg->m_listPorts.GetItemCount()));
    return gw_ui_test::CloseWith::Ok;
  });
  g_port_op_busy.store(true);

  ASSERT_TRUE(run_worker(delete_mappings_thread));

  const std::vector<gw_ui_test::Modal> seen = NewModals();
  ASSERT_EQ(seen.size(), 2u);
  for (const gw_ui_test::Modal& m : seen) {
    EXPECT_TRUE(m.message_box);
    EXPECT_EQ(m.text, "apple delete error");
  }
  EXPECT_EQ(rows_when_shown, (std::vector<size_t>{2, 1}));  // each box before its row went
  EXPECT_TRUE(rows().empty());
  ExpectOperationEnded();
}

class RouterOpsInfoButton : public RouterOpsWorkers {};

FakeIgdReply info_answer(const FakeIgdRequest& request) {
  const std::string& a = request.action;
  if (a == "GetConnectionTypeInfo") return {0, {{"NewConnectionType", "IP_Routed"}}};
  if (a == "GetStatusInfo") {
    return {0, {{"NewConnectionStatus", "Connected"}, {"NewUptime", "77"}}};
  }
  if (a == "GetCommonLinkProperties") {
    return {
        0,
        {{"NewLayer1UpstreamMaxBitRate", "1000000"}, {"NewLayer1DownstreamMaxBitRate", "8000000"}}};
  }
  if (a == "GetExternalIPAddress") return {0, {{"NewExternalIPAddress", "11.77.0.10"}}};
  if (a.rfind("GetTotal", 0) == 0) return {0, {{"New" + a.substr(3), "1"}}};
  return {401, {}};
}

TEST_F(RouterOpsInfoButton, ShowsTheRouterInformationInARouterInfoBox) {
  igd.set_handler(info_answer);
  AddScriptedRouter();
  gw_ui_test::on_modal([](const gw_ui_test::Modal&) { return gw_ui_test::CloseWith::Ok; });
  dlg->OnBtnInfo();
  const std::vector<gw_ui_test::Modal> seen = NewModals();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Router Info");
  EXPECT_EQ(seen[0].text,
            "Connection Type : IP_Routed\n"
            "Status : Connected, uptime=77s\n"
            "MaxBitRateDown : 8000000 bps (8.0 Mbps)   MaxBitRateUp 1000000 bps (1.0 Mbps)\n"
            "\n"
            "ExternalIPAddress = 11.77.0.10\n"
            "Bytes:   Sent:        1\tRecv:        1\n"
            "Packets: Sent:        1\tRecv:        1\n");
  EXPECT_EQ(igd.request_count(), 8u);
}

TEST_F(RouterOpsInfoButton, NatpmpGatewayIsRefusedWithoutARequest) {
  RouterDevice record;
  std::memset(&record, 0, sizeof record);
  record.is_natpmp = 1;
  record.natpmp.sock = socket(AF_INET, SOCK_DGRAM, 0);
  router_ops_test::add_router(record, "AirPort Station", true);
  gw_ui_test::on_modal([](const gw_ui_test::Modal&) { return gw_ui_test::CloseWith::Ok; });
  dlg->OnBtnInfo();
  const std::vector<gw_ui_test::Modal> seen = NewModals();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].message_box);
  EXPECT_EQ(seen[0].text, "Apple router does not support view info.");
  EXPECT_NE(seen[0].title, "Router Info");
}

// The guards, and a drop-down naming no router: nothing is asked and nothing is shown.
TEST_F(RouterOpsInfoButton, DoesNothingWhenAGuardFailsOrNoRouterIsSelected) {
  igd.set_handler(info_answer);
  AddScriptedRouter();
  gw_ui_test::on_modal([](const gw_ui_test::Modal&) { return gw_ui_test::CloseWith::Ok; });
  struct Case {
    bool ready, busy, finished;
    int selection;
  };
  const Case cases[] = {
      {false, false, true, 0},
      {true, true, true, 0},
      {true, false, false, 0},
      {true, false, true, CB_ERR},
  };
  for (const Case& c : cases) {
    g_routers_ready.store(c.ready);
    g_port_op_busy.store(c.busy);
    g_scan_finished.store(c.finished);
    dlg->m_comboRouter.SetCurSel(c.selection);
    dlg->OnBtnInfo();
  }
  g_port_op_busy.store(false);
  gw_ui_test::pump_events(50);
  EXPECT_TRUE(NewModals().empty());
  EXPECT_EQ(igd.request_count(), 0u);
}

}  // namespace
