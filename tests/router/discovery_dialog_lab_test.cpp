// A whole discovery run in the main dialog, on the lab with two UPnP routers (router 1 also the
// NAT-PMP gateway): the drop-down, the router controls and the flags as the run leaves them.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/lab/lab_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/brisvanedlg.h"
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

}  // namespace
