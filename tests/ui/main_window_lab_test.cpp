// The main window on the lab's router (miniupnpd with UPnP and NAT-PMP): discovery lists the
// router's mappings, made with the reference client upnpc, before the router controls appear; the
// drop-down and the buttons then list, delete and refuse as the user drives them. Real threads
// throughout; the tests run in order on one dialog, each starting from Idle.
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lab/lab_fixture.h"
#include "tests/lab/upnpc_listing.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Modal;
using Row = std::vector<std::string>;  // Name, Port, Protocol, Internal IP

constexpr int kWaitMs = 90000;  // searches of 2 s each, generous for the sanitizer build

// Counts the port list's rows each time the drop-down is shown, on the UI thread at that moment.
class RowsWhenShown : public QObject {
 public:
  explicit RowsWhenShown(CBrisvaneDlg* dlg) : dlg_(dlg) {}
  std::vector<int> counts;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Show) counts.push_back(dlg_->m_listPorts.GetItemCount());
    return false;
  }

 private:
  CBrisvaneDlg* dlg_;
};

class MainWindowLab : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gw_ui_test::declare_lab_network();
    gw_ui_test::init_app();
    gw_ui_test::on_modal([](const Modal&) { return CloseWith::Ok; });
    modals_before = gw_ui_test::modals_seen().size();
  }
  void TearDown() override { gw_ui_test::on_modal(nullptr); }

  // Opens the dialog, or searches again with the routers Refresh button when it is open, and
  // waits for the search's end. The watcher has seen the drop-down shown.
  static CBrisvaneDlg* Discover(RowsWhenShown** watcher) {
    static RowsWhenShown* rows_when_shown = nullptr;
    if (dlg_ == nullptr) {
      // The search runs from here on; it waits 2 s for answers before anything is shown.
      dlg_ = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
      if (dlg_ == nullptr) return nullptr;
      rows_when_shown = new RowsWhenShown(dlg_);
      gw_ui_test::widget_of(dlg_->m_comboRouter)->installEventFilter(rows_when_shown);
    } else {
      rows_when_shown->counts.clear();
      gw_ui_test::click(dlg_->m_btnRefreshRouters);
    }
    *watcher = rows_when_shown;
    if (!gw_ui_test::wait_until([] { return g_scan_finished.load(); }, kWaitMs)) return nullptr;
    return dlg_;
  }
  // The dialog in Idle, after a search that found the router.
  static CBrisvaneDlg* IdleDialog() {
    RowsWhenShown* watcher = nullptr;
    if (dlg_ != nullptr && g_routers_ready.load() && !g_port_op_busy.load()) return dlg_;
    return Discover(&watcher);
  }

  std::string Upnpc(const std::string& args) {
    std::string out;
    const int status =
        Lab::exec("host", "upnpc -u " + Lab::root_description_url(1) + " " + args, &out);
    EXPECT_EQ(status, 0) << "upnpc " << args << "\n" << out;
    return out;
  }
  // The router's table as upnpc -l prints it, in the port list's columns and index order.
  std::vector<Row> RouterTable() {
    std::vector<Row> table;
    for (const UpnpcMapping& mapping : parse_upnpc_listing(Upnpc("-l"))) {
      table.emplace_back(mapping.begin(), mapping.end());
    }
    return table;
  }
  void AddMapping(const std::string& name, const std::string& port, const std::string& protocol) {
    Upnpc("-e '" + name + "' -a " + Lab::kHost + " " + port + " " + port + " " + protocol);
  }

  static std::vector<Row> Rows(CBrisvaneDlg* dlg) {
    std::vector<Row> rows;
    for (int i = 0; i < dlg->m_listPorts.GetItemCount(); ++i) {
      Row row;
      for (int c = 0; c < 4; ++c) row.push_back(dlg->m_listPorts.GetItemText(i, c));
      rows.push_back(row);
    }
    return rows;
  }
  static void Choose(CBrisvaneDlg* dlg, int index) {
    gw_ui_test::choose(dlg->m_comboRouter, index);
  }
  // Waits for the running port operation's end as the window shows it.
  static bool OperationEnded(CBrisvaneDlg* dlg) {
    return gw_ui_test::wait_until(
        [dlg] {
          return !g_port_op_busy.load() && dlg->m_btnRefreshPorts.IsWindowVisible() &&
                 !dlg->m_progressPorts.IsWindowVisible();
        },
        kWaitMs);
  }
  std::vector<Modal> NewModals() {
    const std::vector<Modal> all = gw_ui_test::modals_seen();
    return std::vector<Modal>(all.begin() + static_cast<long>(modals_before), all.end());
  }

  size_t modals_before = 0;
  static inline CBrisvaneDlg* dlg_ = nullptr;  // opened once, kept for the process
};

TEST_F(MainWindowLab, DiscoveryListsTheFirstRoutersMappingsBeforeTheControlsAppear) {
  AddMapping("lab web", "5001", "TCP");
  AddMapping("lab voice", "5002", "UDP");
  AddMapping("lab game", "5003", "TCP");
  const std::vector<Row> table = RouterTable();
  ASSERT_EQ(table.size(), 3u);

  RowsWhenShown* watcher = nullptr;
  CBrisvaneDlg* dlg = Discover(&watcher);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(g_routers_ready.load());
  EXPECT_FALSE(g_port_op_busy.load());
  ASSERT_EQ(dlg->m_comboRouter.GetCount(), 2);
  EXPECT_EQ(dlg->m_comboRouter.GetLBText(0), Lab::router_friendly_name(1));
  EXPECT_EQ(dlg->m_comboRouter.GetLBText(1), "AirPort Station");
  EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), 0);
  EXPECT_EQ(Rows(dlg), table);
  // All of them were listed when the drop-down appeared, by the search itself.
  EXPECT_EQ(watcher->counts, std::vector<int>{3});
  EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
  EXPECT_FALSE(dlg->m_progressPorts.IsWindowVisible());
  EXPECT_TRUE(NewModals().empty());

  // A second search lists them afresh into the emptied list.
  AddMapping("lab mail", "5004", "UDP");
  dlg = Discover(&watcher);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(Rows(dlg), RouterTable());
  EXPECT_EQ(watcher->counts, std::vector<int>{4});
}

TEST_F(MainWindowLab, ChoosingTheRouterAgainListsWhatItHoldsNow) {
  CBrisvaneDlg* dlg = IdleDialog();
  ASSERT_NE(dlg, nullptr);
  AddMapping("lab camera", "5005", "TCP");
  Upnpc("-d 5002 UDP");
  const std::vector<Row> table = RouterTable();
  ASSERT_FALSE(table.empty());
  ASSERT_NE(Rows(dlg), table);

  Choose(dlg, 0);
  // The list worker has started: the list is emptied and the ports Refresh button is hidden
  // until it ends.
  EXPECT_FALSE(dlg->m_btnRefreshPorts.IsWindowVisible());
  ASSERT_TRUE(OperationEnded(dlg));
  EXPECT_EQ(Rows(dlg), table);
  EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), 0);

  // The ports Refresh button lists the same.
  gw_ui_test::click(dlg->m_btnRefreshPorts);
  ASSERT_TRUE(OperationEnded(dlg));
  EXPECT_EQ(Rows(dlg), table);
  EXPECT_TRUE(NewModals().empty());
}

TEST_F(MainWindowLab, DeleteRemovesTheSelectedMappingsFromTheRouter) {
  CBrisvaneDlg* dlg = IdleDialog();
  ASSERT_NE(dlg, nullptr);
  gw_ui_test::click(dlg->m_btnRefreshPorts);
  ASSERT_TRUE(OperationEnded(dlg));
  const std::vector<Row> before = Rows(dlg);
  ASSERT_GE(before.size(), 3u);
  ASSERT_EQ(before, RouterTable());

  dlg->m_listPorts.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  dlg->m_listPorts.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  gw_ui_test::click(*dlg->GetDlgItem(IDC_BTN_DELETE));
  ASSERT_TRUE(OperationEnded(dlg));

  std::vector<Row> expected = before;
  expected.erase(expected.begin() + 2);
  expected.erase(expected.begin());
  EXPECT_EQ(Rows(dlg), expected);
  EXPECT_EQ(RouterTable(), expected);
  EXPECT_TRUE(NewModals().empty());
}

TEST_F(MainWindowLab, TheGatewayEntryCannotListItsPorts) {
  CBrisvaneDlg* dlg = IdleDialog();
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(dlg->m_comboRouter.GetLBText(1), "AirPort Station");
  ASSERT_GT(dlg->m_listPorts.GetItemCount(), 0);

  Choose(dlg, 1);
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), 0);
  EXPECT_TRUE(NewModals().empty());
  EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());
  EXPECT_FALSE(g_port_op_busy.load());

  gw_ui_test::click(dlg->m_btnRefreshPorts);
  const std::vector<Modal> modals = NewModals();
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0].text, "Apple router does not support view ports in router.");
  EXPECT_EQ(dlg->m_listPorts.GetItemCount(), 0);

  // Back on the UPnP router, its mappings are listed again.
  Choose(dlg, 0);
  ASSERT_TRUE(OperationEnded(dlg));
  EXPECT_EQ(Rows(dlg), RouterTable());
}

}  // namespace
