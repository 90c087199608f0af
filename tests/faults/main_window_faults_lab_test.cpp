// Faults of the lab router while the main window works on it: the daemon killed in the middle of
// a listing and of a deletion, and NAT-PMP gone silent at a search and during a deletion. In each
// case the program keeps running, the state flags end as before the operation, the outcome is the
// one defined for a failing router (a listing keeps the rows read before the failure; a deletion
// the router did not make keeps its row), and no thread or socket is left behind. Real dialog,
// real threads, real discovery; each case runs in a process and a lab of its own. The router dies
// at a connection chosen by count (gw_fault::hold_router_port_after), so the fault lands in the
// middle of the work however slow the machine, and the rows it leaves are known exactly.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"
#include "tests/lab/lab_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Modal;

constexpr int kWaitMs = 120000;  // generous for the sanitizer build on a busy machine
constexpr int kMappings = 6;
// The router dies after this many rows of a listing or a deletion.
constexpr int kRowsBeforeFault = 2;

class MainWindowFaults : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gw_ui_test::declare_lab_network();
    gw_ui_test::init_app();
    gw_ui_test::on_modal([](const Modal&) { return CloseWith::Ok; });
    modals_before_ = gw_ui_test::modals_seen().size();
  }
  void TearDown() override {
    if (Lab::name().empty()) return;  // skipped or failed without a lab
    gw_ui_test::on_modal(nullptr);
    // Whatever a failed test left.
    gw_fault::unsilence_natpmp();
    gw_fault::release_router_port();
  }

  // The dialog after a search that found the router (searching again when asked).
  static CBrisvaneDlg* SearchedDialog(bool search_again) {
    if (dlg_ == nullptr) {
      dlg_ = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
      if (dlg_ == nullptr) return nullptr;
    } else if (search_again) {
      gw_ui_test::click(dlg_->m_btnRefreshRouters);
    }
    if (!gw_ui_test::wait_until([] { return g_scan_finished.load() && Idle(); }, kWaitMs)) {
      return nullptr;
    }
    return dlg_;
  }
  static bool Idle() {
    return g_routers_ready.load() && g_scan_finished.load() && !g_port_op_busy.load() &&
           dlg_->m_btnRefreshPorts.IsWindowVisible() && !dlg_->m_progressPorts.IsWindowVisible();
  }
  static bool OperationEnded() { return gw_ui_test::wait_until(Idle, kWaitMs); }

  static std::vector<UpnpcMapping> Rows() {
    std::vector<UpnpcMapping> rows;
    for (int i = 0; i < dlg_->m_listPorts.GetItemCount(); ++i) {
      UpnpcMapping row;
      for (int c = 0; c < 4; ++c) row[c] = dlg_->m_listPorts.GetItemText(i, c);
      rows.push_back(row);
    }
    return rows;
  }
  static int SelectedRows() {
    int selected = 0;
    for (int i = 0; i < dlg_->m_listPorts.GetItemCount(); ++i) {
      if (dlg_->m_listPorts.GetItemState(i, LVIS_SELECTED) != 0) ++selected;
    }
    return selected;
  }
  static void SelectAll() {
    for (int i = 0; i < dlg_->m_listPorts.GetItemCount(); ++i) {
      dlg_->m_listPorts.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    }
  }
  // Lists the UPnP router's mappings into the window with the ports Refresh button.
  static bool Relist() {
    gw_ui_test::click(dlg_->m_btnRefreshPorts);
    return OperationEnded();
  }
  // The router holds exactly kMappings mappings of this test, listed in the window.
  void MappingsListed() {
    gw_fault::clear_router_table();
    ASSERT_EQ(gw_fault::add_mappings(30000, kMappings, "fault"), kMappings);
    ASSERT_TRUE(Relist());
    ASSERT_EQ(Rows().size(), static_cast<size_t>(kMappings));
    ASSERT_EQ(Rows(), gw_fault::router_table());
  }
  // Threads end a little after their last control call: wait for the count to come back.
  static bool ThreadsBackTo(int threads) {
    return gw_ui_test::wait_until([threads] { return gw_fault::thread_count() <= threads; },
                                  kWaitMs);
  }
  size_t NewModals() const { return gw_ui_test::modals_seen().size() - modals_before_; }

  size_t modals_before_ = 0;
  static inline CBrisvaneDlg* dlg_ = nullptr;
};

TEST_F(MainWindowFaults, RouterKilledDuringAListingKeepsTheRowsReadBeforeIt) {
  ASSERT_NE(SearchedDialog(false), nullptr);
  MappingsListed();
  const std::vector<UpnpcMapping> table = gw_fault::router_table();
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  // One connection per entry: the router dies as the listing asks for the entry after them.
  ASSERT_TRUE(gw_fault::hold_router_port_after(kRowsBeforeFault));
  std::future<bool> fault = std::async(std::launch::async, gw_fault::kill_router_at_held_connection,
                                       gw_fault::RouterDeath::kBeforeTheConnection, kWaitMs);
  gw_ui_test::click(dlg_->m_btnRefreshPorts);
  ASSERT_TRUE(OperationEnded());
  ASSERT_TRUE(fault.get()) << "the router did not die in the middle of the listing";

  EXPECT_EQ(Rows(), std::vector<UpnpcMapping>(table.begin(), table.begin() + kRowsBeforeFault));
  EXPECT_EQ(NewModals(), 0u);
  EXPECT_TRUE(ThreadsBackTo(threads)) << threads << " before, now " << gw_fault::thread_names();
  EXPECT_EQ(gw_fault::socket_count(), sockets);

  // Back up with its leases, the router lists whole again.
  ASSERT_TRUE(gw_fault::restart_router());
  ASSERT_TRUE(Relist());
  EXPECT_EQ(Rows(), table);
  EXPECT_EQ(gw_fault::router_table(), table);
}

TEST_F(MainWindowFaults, RouterKilledDuringADeletionKeepsTheRowsItDidNotDelete) {
  ASSERT_NE(SearchedDialog(false), nullptr);
  MappingsListed();
  const std::vector<UpnpcMapping> table = Rows();
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  // One connection per deletion, from the top: the router dies as the pass asks for the one after.
  SelectAll();
  ASSERT_TRUE(gw_fault::hold_router_port_after(kRowsBeforeFault));
  std::future<bool> fault = std::async(std::launch::async, gw_fault::kill_router_at_held_connection,
                                       gw_fault::RouterDeath::kBeforeTheConnection, kWaitMs);
  gw_ui_test::click(*dlg_->GetDlgItem(IDC_BTN_DELETE));
  ASSERT_TRUE(OperationEnded());
  ASSERT_TRUE(fault.get()) << "the router did not die in the middle of the deletions";

  // The rows the router deleted are gone; those it could not delete stay, unselected.
  const std::vector<UpnpcMapping> rows = Rows();
  EXPECT_EQ(rows, std::vector<UpnpcMapping>(table.begin() + kRowsBeforeFault, table.end()));
  EXPECT_EQ(SelectedRows(), 0);
  EXPECT_EQ(NewModals(), 0u);
  EXPECT_TRUE(ThreadsBackTo(threads)) << threads << " before, now " << gw_fault::thread_names();
  EXPECT_EQ(gw_fault::socket_count(), sockets);

  // What the window keeps is what the router still holds.
  ASSERT_TRUE(gw_fault::restart_router());
  EXPECT_EQ(gw_fault::router_table(), rows);
  ASSERT_TRUE(Relist());
  EXPECT_EQ(Rows(), rows);
}

TEST_F(MainWindowFaults, SilentNatpmpGatewayIsLeftOutOfASearch) {
  ASSERT_NE(SearchedDialog(false), nullptr);
  ASSERT_EQ(dlg_->m_comboRouter.GetCount(), 2);
  ASSERT_EQ(dlg_->m_comboRouter.GetLBText(1), "AirPort Station");
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();  // the gateway's record holds one

  ASSERT_TRUE(gw_fault::silence_natpmp());
  ASSERT_NE(SearchedDialog(true), nullptr);
  EXPECT_EQ(dlg_->m_comboRouter.GetCount(), 1);
  EXPECT_EQ(dlg_->m_comboRouter.GetLBText(0), Lab::router_friendly_name(1));
  EXPECT_EQ(dlg_->m_comboRouter.GetCurSel(), 0);
  EXPECT_EQ(NewModals(), 0u);
  EXPECT_TRUE(ThreadsBackTo(threads)) << threads << " before, now " << gw_fault::thread_names();
  EXPECT_EQ(gw_fault::socket_count(), sockets - 1);  // the probe closed its socket

  ASSERT_TRUE(gw_fault::unsilence_natpmp());
  ASSERT_NE(SearchedDialog(true), nullptr);
  EXPECT_EQ(dlg_->m_comboRouter.GetCount(), 2);
  EXPECT_EQ(gw_fault::socket_count(), sockets);
}

TEST_F(MainWindowFaults, SilentNatpmpGatewayStillHasItsRowsDeleted) {
  ASSERT_NE(SearchedDialog(false), nullptr);
  ASSERT_EQ(dlg_->m_comboRouter.GetLBText(1), "AirPort Station");
  gw_fault::clear_router_table();
  for (const char* args : {"6100 6100 tcp", "6101 6101 udp"}) {
    std::string out;
    ASSERT_EQ(
        Lab::exec("host", std::string("natpmpc -g ") + Lab::kRouterLan + " -a " + args + " 3600",
                  &out),
        0)
        << out;
  }
  ASSERT_EQ(gw_fault::router_table().size(), 2u);
  gw_ui_test::choose(dlg_->m_comboRouter, 1);
  ASSERT_TRUE(OperationEnded());
  dlg_->m_listPorts.InsertItem(0, "a");
  dlg_->m_listPorts.SetItem(0, 1, "6100");
  dlg_->m_listPorts.SetItem(0, 2, "TCP");
  dlg_->m_listPorts.SetItem(0, 3, Lab::kHost);
  dlg_->m_listPorts.InsertItem(1, "b");
  dlg_->m_listPorts.SetItem(1, 1, "6101");
  dlg_->m_listPorts.SetItem(1, 2, "UDP");
  dlg_->m_listPorts.SetItem(1, 3, Lab::kHost);
  const int threads = gw_fault::thread_count();
  const int sockets = gw_fault::socket_count();

  ASSERT_TRUE(gw_fault::silence_natpmp());
  SelectAll();
  gw_ui_test::click(*dlg_->GetDlgItem(IDC_BTN_DELETE));
  ASSERT_TRUE(OperationEnded());

  // The gateway's answer is never read: each request went out whole, so each row goes, and no
  // message is shown; the gateway, which dropped them, still holds both mappings.
  EXPECT_EQ(dlg_->m_listPorts.GetItemCount(), 0);
  EXPECT_EQ(NewModals(), 0u);
  EXPECT_EQ(gw_fault::router_table().size(), 2u);
  EXPECT_TRUE(ThreadsBackTo(threads)) << threads << " before, now " << gw_fault::thread_names();
  EXPECT_EQ(gw_fault::socket_count(), sockets);
  ASSERT_TRUE(gw_fault::unsilence_natpmp());
  gw_fault::clear_router_table();
  gw_ui_test::choose(dlg_->m_comboRouter, 0);
  EXPECT_TRUE(OperationEnded());
}

}  // namespace
