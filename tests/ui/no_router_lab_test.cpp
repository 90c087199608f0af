// No router in the lab: its daemon (UPnP and NAT-PMP alike) stopped, so nothing answers the
// search. The Error dialog comes up over the main window with the scan bar resting at 0; however
// it is closed, a new search follows, and once the router runs again a search finds it.
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lab/lab_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/state_flags.h"

namespace {

using gw_ui_test::CloseWith;
using gw_ui_test::Modal;

constexpr int kWaitMs = 120000;  // several searches of 4 s each, generous for the sanitizer build

// What one showing of the Error dialog found in the main window while it was up.
struct Showing {
  bool bar_rested = false;  // visible, at 0, once the timer had a tick
  bool bar_stayed = true;   // and at 0 at every later look
  bool controls_hidden = false;
  bool search_over = false;  // g_scan_finished while it is up
  int looks = 0;
  int first_look_tick = -1;  // the main dialog's timer ticks at the first look
};

// Starts the router on a thread of its own, so that the UI thread keeps running meanwhile.
class RouterStarter {
 public:
  void Start() {
    thread_ = std::thread([this] {
      status_ = Lab::start_router(1);
      done_ = true;
    });
  }
  bool Done() const { return done_; }
  int Status() const { return status_; }
  ~RouterStarter() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> status_{-1};
};

class NoRouterLab : public LabTest {
 protected:
  void TearDown() override { gw_ui_test::on_modal(nullptr); }

  // Looks at the main window from inside the Error dialog's loop; false while it wants another
  // look before the dialog may close (the timer rests the bar at its next tick; two ticks after
  // the first look leave no doubt).
  static bool Look(CBrisvaneDlg* dlg, Showing* s) {
    const bool at_rest = dlg->m_progressScan.IsWindowVisible() && dlg->m_progressScan.GetPos() == 0;
    ++s->looks;
    if (s->first_look_tick < 0) s->first_look_tick = gw_ui_test::timer_ticks();
    if (!s->bar_rested) {
      if (!at_rest && gw_ui_test::timer_ticks() < s->first_look_tick + 2) return false;
      s->bar_rested = at_rest;
      s->controls_hidden =
          !dlg->m_comboRouter.IsWindowVisible() && !dlg->m_btnInfo.IsWindowVisible() &&
          !dlg->m_btnRefreshRouters.IsWindowVisible() && !dlg->m_btnRefreshPorts.IsWindowVisible();
      s->search_over = g_scan_finished.load();
    } else if (!at_rest) {
      s->bar_stayed = false;
    }
    return true;
  }

  static void ExpectFound(CBrisvaneDlg* dlg) {
    EXPECT_TRUE(g_routers_ready.load());
    ASSERT_EQ(dlg->m_comboRouter.GetCount(), 2);
    EXPECT_EQ(dlg->m_comboRouter.GetLBText(0), Lab::router_friendly_name(1));
    EXPECT_EQ(dlg->m_comboRouter.GetLBText(1), "AirPort Station");
    EXPECT_FALSE(dlg->m_progressScan.IsWindowVisible());
    EXPECT_TRUE(dlg->m_comboRouter.IsWindowVisible());
    EXPECT_FALSE(gw_ui_test::modal_up());
  }
};

// Each way of closing the Error dialog leads to a new search (the next showing proves it ran and
// found nothing again); the router started while the last showing is up is found once it is
// closed with OK.
TEST_F(NoRouterLab, EachWayOfClosingSearchesAgainAndTheRestartedRouterIsFound) {
  ASSERT_EQ(Lab::stop_router(1), 0);
  gw_ui_test::declare_lab_network();
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
  ASSERT_NE(dlg, nullptr);

  const size_t seen_before = gw_ui_test::modals_seen().size();
  const CloseWith closes[] = {CloseWith::Enter, CloseWith::Escape, CloseWith::CloseBox};
  const size_t last = std::size(closes);  // the showing during which the router starts
  std::vector<Showing> showings;
  RouterStarter starter;
  bool starting = false;
  gw_ui_test::on_modal([&](const Modal& m) {
    if (m.title != "Error") return CloseWith::Ok;
    // A new showing is a new widget: modals_seen() has grown.
    const size_t errors = gw_ui_test::modals_seen().size() - seen_before;
    if (showings.size() < errors) showings.resize(errors);
    Showing& s = showings[errors - 1];
    if (!Look(dlg, &s)) return CloseWith::Leave;
    if (errors - 1 < last) return closes[errors - 1];
    if (!starting) {
      starting = true;
      starter.Start();
    }
    // The bar stays at rest for as long as the dialog is up.
    return starter.Done() ? CloseWith::Ok : CloseWith::Leave;
  });
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_routers_ready.load(); }, kWaitMs));
  EXPECT_EQ(starter.Status(), 0);
  ASSERT_EQ(showings.size(), last + 1);
  for (size_t i = 0; i < showings.size(); ++i) {
    SCOPED_TRACE("showing " + std::to_string(i + 1));
    EXPECT_TRUE(showings[i].bar_rested);
    EXPECT_TRUE(showings[i].bar_stayed);
    EXPECT_TRUE(showings[i].controls_hidden);
    EXPECT_TRUE(showings[i].search_over);
  }
  EXPECT_GT(showings[last].looks, 2);  // it was looked at while the router started
  ExpectFound(dlg);
  const std::vector<Modal> seen = gw_ui_test::modals_seen();
  for (size_t i = seen_before; i < seen.size(); ++i) EXPECT_EQ(seen[i].title, "Error");
}

// OK pressed at once while the router is still starting: the searches go on, an Error dialog
// coming up meanwhile is answered too, and the router is found once it runs. The search starts
// from the routers Refresh button this time.
TEST_F(NoRouterLab, OkBeforeTheRouterRunsSearchesUntilItIsFound) {
  gw_ui_test::declare_lab_network();
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_routers_ready.load(); }, kWaitMs));
  ASSERT_EQ(Lab::stop_router(1), 0);
  const size_t seen_before = gw_ui_test::modals_seen().size();

  RouterStarter starter;
  bool starting = false;
  int errors = 0;
  gw_ui_test::on_modal([&](const Modal& m) {
    if (m.title == "Error") ++errors;
    if (!starting) {
      starting = true;
      starter.Start();
    }
    return CloseWith::Ok;
  });
  gw_ui_test::click(dlg->m_btnRefreshRouters);
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_routers_ready.load(); }, kWaitMs));
  ASSERT_TRUE(gw_ui_test::wait_until([&] { return starter.Done(); }, kWaitMs));
  EXPECT_EQ(starter.Status(), 0);
  EXPECT_GE(errors, 1);
  ASSERT_GE(dlg->m_comboRouter.GetCount(), 1);
  // A search that began while the router was still starting may have heard only one of its two
  // protocols (which one depends on the scheduler); one that begins once it runs hears both.
  if (dlg->m_comboRouter.GetCount() != 2) {
    gw_ui_test::click(dlg->m_btnRefreshRouters);
    ASSERT_TRUE(gw_ui_test::wait_until([] { return g_routers_ready.load(); }, kWaitMs));
  }
  ExpectFound(dlg);
  const std::vector<Modal> seen = gw_ui_test::modals_seen();
  for (size_t i = seen_before; i < seen.size(); ++i) EXPECT_EQ(seen[i].title, "Error");
}

}  // namespace
