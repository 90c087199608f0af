// The main dialog's handlers and the state flags they share with the workers, on the offscreen
// platform. No thread runs: every routine a handler starts is recorded together with the busy
// flag as it stood at that moment, so the tests see what would run and in which state.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "router/discovery_thread.h"
#include "router/port_workers.h"
#include "router/router_devices.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/framework.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Discovery;
using gw_ui_test::Modal;

constexpr char kNoViewPorts[] = "Apple router does not support view ports in router.";
constexpr int kUpnpEntry = 0;     // "Lab Router"
constexpr int kGatewayEntry = 1;  // "AirPort Station"

struct Start {
  AFX_THREADPROC routine;
  bool busy_at_start;
  bool operator==(const Start&) const = default;
};
std::vector<Start> g_starts;  // the handlers run on the UI thread, and so does the test

void record_start(AFX_THREADPROC routine, void* /*param*/) {
  g_starts.push_back({routine, g_port_op_busy.load()});
}

// A UPnP record whose services sit on a closed loopback port: nothing here sends to it, and a
// request that went out by mistake would fail at once.
RouterDevice upnp_record() {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  std::snprintf(router.desc_url, sizeof router.desc_url, "http://127.0.0.1:9/rootDesc.xml");
  router.urls.controlURL = strdup("http://127.0.0.1:9/ctl/IPConn");
  router.urls.controlURL_CIF = strdup("http://127.0.0.1:9/ctl/CmnIfCfg");
  std::strcpy(router.data.first.servicetype, "urn:schemas-upnp-org:service:WANIPConnection:1");
  std::strcpy(router.data.CIF.servicetype,
              "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1");
  std::strcpy(router.friendly_name, "Lab Router");
  return router;
}

RouterDevice gateway_record() {
  RouterDevice router;
  std::memset(&router, 0, sizeof router);
  router.is_natpmp = 1;
  router.natpmp.sock = -1;  // no socket: nothing here sends through it
  return router;
}

enum class Action { Delete, Info, RefreshPorts, RefreshRouters, ChooseUpnp, ChooseGateway };

const char* name_of(Action a) {
  switch (a) {
    case Action::Delete:
      return "Delete";
    case Action::Info:
      return "Info";
    case Action::RefreshPorts:
      return "RefreshPorts";
    case Action::RefreshRouters:
      return "RefreshRouters";
    case Action::ChooseUpnp:
      return "ChooseUpnp";
    case Action::ChooseGateway:
      return "ChooseGateway";
  }
  return "?";
}

class StateMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg = gw_ui_test::open_main_dialog(Discovery::Recorded);
    ASSERT_NE(dlg, nullptr);
    kit_set_thread_starter_for_tests(&record_start);
    gw_ui_test::on_modal([](const Modal&) { return CloseWith::Ok; });
    MakeIdle();
  }
  void TearDown() override {
    gw_ui_test::on_modal(nullptr);
    if (dlg != nullptr) release_router_devices();
  }

  // Idle as a search that found a UPnP router and the NAT-PMP gateway leaves the window, with the
  // UPnP router chosen and three of its mappings listed, two of them selected.
  void MakeIdle() {
    release_router_devices();
    dlg->m_comboRouter.ResetContent();
    dlg->m_listPorts.DeleteAllItems();
    g_router_devices.push_back(upnp_record());
    g_router_devices.push_back(gateway_record());
    dlg->m_comboRouter.AddString("Lab Router");
    dlg->m_comboRouter.AddString("AirPort Station");
    dlg->m_comboRouter.SetCurSel(kUpnpEntry);
    const char* rows[][3] = {
        {"web", "8080", "TCP"}, {"voice", "5060", "UDP"}, {"game", "27015", "UDP"}};
    for (const auto& r : rows) {
      const int row = dlg->m_listPorts.InsertItem(dlg->m_listPorts.GetItemCount(), r[0]);
      dlg->m_listPorts.SetItem(row, 1, r[1]);
      dlg->m_listPorts.SetItem(row, 2, r[2]);
      dlg->m_listPorts.SetItem(row, 3, "10.77.0.2");
    }
    SelectRows({0, 2});
    dlg->m_progressScan.ShowWindow(SW_HIDE);
    dlg->m_comboRouter.ShowWindow(SW_SHOWNORMAL);
    dlg->m_btnInfo.ShowWindow(SW_SHOWNORMAL);
    dlg->m_btnRefreshRouters.ShowWindow(SW_SHOWNORMAL);
    dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
    g_port_op_busy = false;
    g_routers_ready = true;
    g_scan_finished = true;
    ASSERT_TRUE(gw_ui_test::wait_for_ticks(2));  // the timer has hidden the port bar
    g_starts.clear();
    modals_before = gw_ui_test::modals_seen().size();
  }

  void SelectRows(const std::vector<int>& rows) {
    for (int i = 0; i < dlg->m_listPorts.GetItemCount(); ++i) {
      dlg->m_listPorts.SetItemState(i, 0, LVIS_SELECTED);
    }
    for (int i : rows) dlg->m_listPorts.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
  }

  void Choose(int index) { gw_ui_test::choose(dlg->m_comboRouter, index); }

  // Runs an action as the user does it: a click on the button, a choice in the drop-down.
  void Do(Action action) {
    switch (action) {
      case Action::Delete:
        gw_ui_test::click(*dlg->GetDlgItem(IDC_BTN_DELETE));
        break;
      case Action::Info:
        gw_ui_test::click(dlg->m_btnInfo);
        break;
      case Action::RefreshPorts:
        gw_ui_test::click(dlg->m_btnRefreshPorts);
        break;
      case Action::RefreshRouters:
        gw_ui_test::click(dlg->m_btnRefreshRouters);
        break;
      case Action::ChooseUpnp:
        Choose(kUpnpEntry);
        break;
      case Action::ChooseGateway:
        Choose(kGatewayEntry);
        break;
    }
  }

  // Calls the action's handler itself: buttons hidden in a state are still tested by their guard.
  void Call(Action action) {
    switch (action) {
      case Action::Delete:
        dlg->OnBtnDelete();
        break;
      case Action::Info:
        dlg->OnBtnInfo();
        break;
      case Action::RefreshPorts:
        dlg->OnBtnRefreshPorts();
        break;
      case Action::RefreshRouters:
        dlg->OnBtnRefreshRouters();
        break;
      case Action::ChooseUpnp:
      case Action::ChooseGateway:
        Do(action);  // the drop-down reaches its handler only through the user's choice
        break;
    }
  }

  std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (int i = 0; i < dlg->m_listPorts.GetItemCount(); ++i) {
      names.push_back(dlg->m_listPorts.GetItemText(i, 0));
    }
    return names;
  }
  std::vector<Modal> NewModals() {
    const std::vector<Modal> all = gw_ui_test::modals_seen();
    return std::vector<Modal>(all.begin() + static_cast<long>(modals_before), all.end());
  }

  CBrisvaneDlg* dlg = nullptr;
  size_t modals_before = 0;
  const std::vector<std::string> kListed = {"web", "voice", "game"};
};

// Outside Idle no handler starts anything, shows anything or changes the list; a choice in the
// drop-down while a port operation runs puts the selection back to the operation's router.
TEST_F(StateMachine, OutsideIdleTheHandlersDoNothing) {
  enum class State { Searching, NoRouter, PortOperation };
  const struct {
    State state;
    const char* name;
  } states[] = {{State::Searching, "Searching"},
                {State::NoRouter, "NoRouter"},
                {State::PortOperation, "PortOperation"}};
  const Action actions[] = {Action::Delete,         Action::Info,       Action::RefreshPorts,
                            Action::RefreshRouters, Action::ChooseUpnp, Action::ChooseGateway};
  for (const auto& s : states) {
    for (Action action : actions) {
      // In No router the router controls are hidden under the Error dialog, and the routers
      // Refresh button's guard (busy, finished) would let it through: nothing to test there.
      if (s.state == State::NoRouter && action == Action::RefreshRouters) continue;
      SCOPED_TRACE(std::string(s.name) + " " + name_of(action));
      MakeIdle();
      switch (s.state) {
        case State::Searching:
          g_routers_ready = false;
          g_scan_finished = false;
          break;
        case State::NoRouter:
          g_routers_ready = false;
          break;
        case State::PortOperation:
          // A listing of the UPnP router runs (its worker recorded, never run).
          gw_ui_test::click(dlg->m_btnRefreshPorts);
          ASSERT_EQ(g_starts, (std::vector<Start>{{list_mappings_thread, true}}));
          dlg->m_listPorts.InsertItem(0, "listed so far");
          g_starts.clear();
          break;
      }
      const std::vector<std::string> rows_before = RowNames();
      const bool busy_before = g_port_op_busy;
      Call(action);
      EXPECT_TRUE(g_starts.empty());
      EXPECT_TRUE(NewModals().empty());
      EXPECT_EQ(RowNames(), rows_before);
      EXPECT_EQ(dlg->m_comboRouter.GetCount(), 2);
      EXPECT_EQ(g_port_op_busy.load(), busy_before);
      // (While searching the drop-down is hidden: no choice reaches it there.)
      if (s.state == State::PortOperation) {
        EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), kUpnpEntry);
      }
    }
  }
}

TEST_F(StateMachine, DeleteSetsTheBusyFlagBeforeItsWorkerAndASecondPressStartsNothing) {
  Do(Action::Delete);
  Do(Action::Delete);
  EXPECT_EQ(g_starts, (std::vector<Start>{{delete_mappings_thread, true}}));
  EXPECT_TRUE(g_port_op_busy);
  // The rows are the worker's to delete: the handler leaves them and their selection.
  EXPECT_EQ(RowNames(), kListed);
  EXPECT_EQ(dlg->m_listPorts.GetSelectedCount(), 2u);
  EXPECT_TRUE(NewModals().empty());
}

TEST_F(StateMachine, DeleteWithNoSelectedRowStartsNothing) {
  SelectRows({});
  Do(Action::Delete);
  EXPECT_TRUE(g_starts.empty());
  EXPECT_FALSE(g_port_op_busy);
  EXPECT_EQ(RowNames(), kListed);
}

// Choosing the UPnP router (again) and its ports Refresh both empty the list and start one list
// worker, with the port bar up and the ports Refresh button hidden until the worker ends.
TEST_F(StateMachine, ListingTheUpnpRouterStartsOneListWorker) {
  for (Action action : {Action::ChooseUpnp, Action::RefreshPorts}) {
    SCOPED_TRACE(name_of(action));
    MakeIdle();
    Do(action);
    EXPECT_EQ(g_starts, (std::vector<Start>{{list_mappings_thread, true}}));
    EXPECT_TRUE(RowNames().empty());
    EXPECT_FALSE(dlg->m_btnRefreshPorts.IsWindowVisible());
    EXPECT_TRUE(dlg->m_progressPorts.IsWindowVisible());
    const int position = dlg->m_progressPorts.GetPos();
    EXPECT_TRUE(
        gw_ui_test::wait_until([&] { return dlg->m_progressPorts.GetPos() != position; },
                               gw_ui_test::kEventDeadlineMs));
    EXPECT_FALSE(dlg->m_btnRefreshPorts.IsWindowVisible());
    Do(action);  // a second time while the first runs
    EXPECT_EQ(g_starts.size(), 1u);
    EXPECT_TRUE(NewModals().empty());
  }
}

TEST_F(StateMachine, TheGatewayEmptiesTheListSilentlyAndItsPortsRefreshSaysItCannotList) {
  Do(Action::ChooseGateway);
  EXPECT_TRUE(RowNames().empty());
  EXPECT_TRUE(NewModals().empty());
  EXPECT_TRUE(g_starts.empty());
  EXPECT_FALSE(g_port_op_busy);
  EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), kGatewayEntry);
  EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnInfo.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnRefreshRouters.IsWindowVisible());

  dlg->m_listPorts.InsertItem(0, "added meanwhile");  // as a web page can
  Do(Action::RefreshPorts);
  const std::vector<Modal> modals = NewModals();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_TRUE(modals[0].message_box);
  EXPECT_EQ(modals[0].text, kNoViewPorts);
  EXPECT_TRUE(modals[0].warning_icon);
  EXPECT_TRUE(RowNames().empty());
  EXPECT_TRUE(g_starts.empty());
  EXPECT_FALSE(g_port_op_busy);
  EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
}

// A choice in the drop-down while a port operation runs is refused: no second worker, the list
// left to the running one, and the selection back on the router that operation works on (the
// workers take their router from it). Once the operation has ended, a choice works again.
TEST_F(StateMachine, ARouterChangeDuringAPortOperationIsRefusedAndTheSelectionRestored) {
  const struct {
    Action starter;
    int op_router;
    int chosen;
    AFX_THREADPROC worker;
  } cases[] = {
      {Action::RefreshPorts, kUpnpEntry, kGatewayEntry, list_mappings_thread},
      {Action::RefreshPorts, kUpnpEntry, kUpnpEntry, list_mappings_thread},
      {Action::Delete, kGatewayEntry, kUpnpEntry, delete_mappings_thread},
      {Action::Delete, kUpnpEntry, kGatewayEntry, delete_mappings_thread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.starter)) + " on " + std::to_string(c.op_router) +
                 ", then choose " + std::to_string(c.chosen));
    MakeIdle();
    dlg->m_comboRouter.SetCurSel(c.op_router);
    Do(c.starter);
    ASSERT_EQ(g_starts, (std::vector<Start>{{c.worker, true}}));
    const std::vector<std::string> rows = RowNames();

    Choose(c.chosen);
    EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), c.op_router);
    EXPECT_EQ(g_starts.size(), 1u);
    EXPECT_EQ(RowNames(), rows);
    EXPECT_TRUE(g_port_op_busy);
    EXPECT_TRUE(NewModals().empty());

    // The worker ends as a worker does: flag cleared, ports Refresh shown.
    g_port_op_busy = false;
    dlg->m_btnRefreshPorts.ShowWindow(SW_SHOWNORMAL);
    Choose(kUpnpEntry);
    EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), kUpnpEntry);
    EXPECT_EQ(g_starts, (std::vector<Start>{{c.worker, true}, {list_mappings_thread, true}}));
  }
}

// Text typed into the drop-down's edit field leaves it without a selection, and an entry beyond
// the router list names no router: the handlers then act on nothing, without a word.
TEST_F(StateMachine, WithoutASelectedRouterTheHandlersDoNothing) {
  enum class Selection { Typed, BeyondTheList };
  for (Selection selection : {Selection::Typed, Selection::BeyondTheList}) {
    for (Action action : {Action::Delete, Action::Info, Action::RefreshPorts}) {
      SCOPED_TRACE(std::string(selection == Selection::Typed ? "typed " : "beyond ") +
                   name_of(action));
      MakeIdle();
      auto* combo = qobject_cast<QComboBox*>(gw_ui_test::widget_of(dlg->m_comboRouter));
      ASSERT_NE(combo, nullptr);
      if (selection == Selection::Typed) {
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "my router");
        ASSERT_EQ(dlg->m_comboRouter.GetCurSel(), CB_ERR);
      } else {
        dlg->m_comboRouter.SetCurSel(dlg->m_comboRouter.AddString("Not a router"));
      }
      Do(action);
      if (selection == Selection::BeyondTheList) Choose(2);
      EXPECT_TRUE(g_starts.empty());
      EXPECT_TRUE(NewModals().empty());
      EXPECT_EQ(RowNames(), kListed);
      EXPECT_FALSE(g_port_op_busy);
    }
  }
  // A selection change that finds no selection (none of the user's choices gives one, but the
  // handler must not read a record at index -1).
  MakeIdle();
  dlg->m_comboRouter.SetCurSel(-1);
  dlg->OnSelchangeRouter();
  EXPECT_TRUE(g_starts.empty());
  EXPECT_EQ(RowNames(), kListed);
}

}  // namespace
