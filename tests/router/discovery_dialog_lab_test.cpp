// A whole discovery run in the main dialog, on the lab with two UPnP routers (router 1 also the
// NAT-PMP gateway): the drop-down, the router controls and the flags as the run leaves them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "router/router_snapshot.h"
#include "tests/lab/lab_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
#include "ui/kit/ui_thread.h"
#include "ui/state_flags.h"

namespace {

class DiscoveryDialogLab : public LabTest {
 protected:
  static void SetUpTestSuite() { BringUp({.second_router = true}); }
};

TEST_F(DiscoveryDialogLab, RoutersFoundFillTheDropDownAndShowTheRouterControls) {
  gw_ui_test::declare_lab_network();
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->m_progressScan.IsWindowVisible());
  // Two searches of 2 s and the probe; generous for the sanitizer build.
  ASSERT_TRUE(gw_ui_test::wait_until([] { return g_scan_finished.load(std::memory_order_acquire); },
                                     60000));
  EXPECT_TRUE(g_routers_ready.load(std::memory_order_acquire));
  EXPECT_TRUE(gw_ui_test::modals_seen().empty());

  ASSERT_EQ(dlg->m_comboRouter.GetCount(), 3);
  const std::set<std::string> upnp = {dlg->m_comboRouter.GetLBText(0),
                                      dlg->m_comboRouter.GetLBText(1)};
  EXPECT_EQ(upnp,
            (std::set<std::string>{Lab::router_friendly_name(1), Lab::router_friendly_name(2)}));
  EXPECT_EQ(dlg->m_comboRouter.GetLBText(2), "AirPort Station");
  EXPECT_EQ(dlg->m_comboRouter.GetCurSel(), 0);

  EXPECT_FALSE(dlg->m_progressScan.IsWindowVisible());
  EXPECT_TRUE(dlg->m_comboRouter.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnInfo.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnRefreshRouters.IsWindowVisible());
  EXPECT_TRUE(dlg->m_btnRefreshPorts.IsWindowVisible());

  const std::string picture = gw_ui_test::save_main_window_png("main-window-discovery");
  EXPECT_FALSE(picture.empty());
  std::printf("main window after discovery: %s\n", picture.c_str());
}

// A thread outside the window's state machine (as a web administration request would) reads the
// drop-down first, then the router list's snapshot, over and over while discovery runs again from
// the Refresh button, with the second router gone and then back: every entry it read from the
// drop-down is in the snapshot it reads afterwards, as the same router.
TEST_F(DiscoveryDialogLab, EveryDropDownEntryHasItsRouterInTheSnapshotReadAfterIt) {
  gw_ui_test::declare_lab_network();
  CBrisvaneDlg* dlg = gw_ui_test::open_main_dialog(gw_ui_test::Discovery::Real);
  ASSERT_NE(dlg, nullptr);
  auto scan_finished = [] { return g_scan_finished.load(std::memory_order_acquire); };
  ASSERT_TRUE(gw_ui_test::wait_until(scan_finished, 60000));

  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<int> entries_checked{0};
  std::mutex problems_mutex;
  std::vector<std::string> problems;
  std::thread reader([&] {
    for (int turn = 0; turn < 100000 && !stop.load(); ++turn) {
      std::vector<std::string> entries;
      kit::run_on_ui([&] {  // the window first, in one block
        for (int i = 0; i < dlg->m_comboRouter.GetCount(); ++i) {
          entries.push_back(dlg->m_comboRouter.GetLBText(i));
        }
      });
      const std::shared_ptr<const RouterSnapshot> snapshot = router_list_snapshot();
      for (size_t i = 0; i < entries.size(); ++i) {
        const bool natpmp_entry = entries[i] == "AirPort Station";
        const bool same = i < snapshot->size() && (*snapshot)[i].is_natpmp == natpmp_entry &&
                          (natpmp_entry || (*snapshot)[i].friendly_name == entries[i]);
        if (!same) {
          std::lock_guard<std::mutex> lock(problems_mutex);
          problems.push_back("entry " + std::to_string(i) + " \"" + entries[i] + "\" of " +
                             std::to_string(entries.size()) + ", snapshot of " +
                             std::to_string(snapshot->size()));
        }
        entries_checked.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished.store(true);
  });

  // Each run's list differs from the one before: a snapshot published late would show.
  // The NAT-PMP probe waits 250 ms for the gateway; a lab router on a loaded machine has answered
  // later than that. A run that lacks the gateway's entry alone is run again (three runs at most,
  // each repeat said); it checks the snapshot as much as the others.
  for (const bool second_router : {false, true}) {
    ASSERT_EQ(second_router ? Lab::start_router(2) : Lab::stop_router(2), 0);
    const int expected = second_router ? 3 : 2;
    for (int run = 1; run <= 3; ++run) {
      ASSERT_TRUE(port_operation_allowed());
      dlg->OnBtnRefreshRouters();
      EXPECT_EQ(dlg->m_comboRouter.GetCount(), 0);
      ASSERT_TRUE(gw_ui_test::wait_until(scan_finished, 60000));
      ASSERT_TRUE(g_routers_ready.load(std::memory_order_acquire));
      std::string listed;
      bool gateway_listed = false;
      for (int i = 0; i < dlg->m_comboRouter.GetCount(); ++i) {
        listed += " \"" + dlg->m_comboRouter.GetLBText(i) + "\"";
        gateway_listed = gateway_listed || dlg->m_comboRouter.GetLBText(i) == "AirPort Station";
      }
      if (dlg->m_comboRouter.GetCount() + 1 != expected || gateway_listed || run == 3) break;
      std::printf(
          "run %d listed%s, all but the NAT-PMP gateway (it answered after the probe's "
          "wait); searching again\n",
          run, listed.c_str());
    }
    EXPECT_EQ(dlg->m_comboRouter.GetCount(), expected);
  }
  stop.store(true);
  ASSERT_TRUE(gw_ui_test::wait_until([&] { return finished.load(); }, gw_ui_test::kEventDeadlineMs));
  reader.join();

  std::lock_guard<std::mutex> lock(problems_mutex);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_GT(entries_checked.load(), 0);
  const std::shared_ptr<const RouterSnapshot> snapshot = router_list_snapshot();
  ASSERT_EQ(snapshot->size(), 3u);
  const std::set<std::string> descriptions = {(*snapshot)[0].desc_url, (*snapshot)[1].desc_url};
  EXPECT_EQ(descriptions,
            (std::set<std::string>{Lab::root_description_url(1), Lab::root_description_url(2)}));
  EXPECT_TRUE((*snapshot)[2].is_natpmp);
}

}  // namespace
